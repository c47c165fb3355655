#!/usr/bin/env bash
# Checks scripts/test.sh (what .ci/run runs) itself, with stand-ins for cmake, ctest,
# xvfb-run and wineserver on PATH and a set-up that does nothing, in a copy of the scripts:
#   - every failure (a build, a test phase, the 32-bit build beside the tests, several at
#     once) gives exit status 1 and a last line that names it; a run that passes says so;
#   - a run stopped by SIGTERM while its tests and the 32-bit build run leaves no process
#     of theirs behind (the stand-in for cmake ignores SIGTERM, as cmake --build does while
#     it waits for ninja);
#   - a second run in the same checkout, or in another with the same Wine prefix, waits
#     for the first instead of running beside it.
# Nothing waits on a fixed time: each step waits (with a generous bound) for a file that
# the stand-ins write when they reach a point.
#   scripts/check-test-run.sh
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids_to_end=()
cleanup() {
  local p
  for p in "${pids_to_end[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# wait_for <seconds> <command...>: polls until the command succeeds; false after the bound.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

mkdir -p "$work/bin"
# cmake --preset <p> | cmake --build --preset <p> -j <n>. CONF_FAIL_<p>, BUILD_FAIL_<p> make
# it fail; HOLD_<p> makes the build write its pid and that of its child (a long sleep) to
# $STATE/<p>.pids and wait, ignoring SIGTERM as cmake --build does.
cat > "$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >> "$STATE/calls"
if [ "$1" = --preset ]; then
  v="CONF_FAIL_$2"; [ -z "${!v:-}" ] || { echo "CMake Error: configure $2 fails" >&2; exit 1; }
  exit 0
fi
p=$3
v="HOLD_$p"
if [ -n "${!v:-}" ]; then
  trap '' TERM
  (trap - TERM; exec sleep 600) &
  echo "$$ $!" > "$STATE/$p.pids"
  wait
fi
v="BUILD_FAIL_$p"; [ -z "${!v:-}" ] || { echo "error: $p does not compile" >&2; exit 1; }
echo "built $p"
EOF
# ctest --preset <p> ...: TEST_FAIL_<p> fails; HOLD_T_<p> writes $STATE/tests-<p>.pids and
# waits for the file $STATE/release-<p> (or is stopped).
cat > "$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >> "$STATE/calls"
p=$2
v="HOLD_T_$p"
if [ -n "${!v:-}" ]; then
  echo "$PPID" > "$STATE/script"
  echo "$$" > "$STATE/tests-$p.pids"
  until [ -e "$STATE/release-$p" ]; do sleep 0.1; done
fi
v="TEST_FAIL_$p"
if [ -n "${!v:-}" ]; then echo "50% tests passed, 1 tests failed out of 2"; exit 8; fi
echo "100% tests passed, 0 tests failed out of 2"
EOF
cat > "$work/bin/xvfb-run" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do case $1 in -a) shift;; -s) shift 2;; *) break;; esac; done
exec "$@"
EOF
printf '#!/bin/sh\nexit 0\n' > "$work/bin/wineserver"
chmod +x "$work/bin/"*

# checkout <dir>: a copy of the scripts that the run needs, with a set-up that does nothing.
checkout() {
  mkdir -p "$1/scripts" "$1/.ci"
  cp "$here/test.sh" "$1/scripts/"
  cp "$here/../.ci/run" "$1/.ci/"
  printf 'exit 0\n' > "$1/scripts/setup.sh"
}
checkout "$work/a"
checkout "$work/b"

# run <name> <checkout> [VAR=value...]: runs .ci/run there in the background; its output
# goes to $work/<name>.out, its status to $work/<name>.rc, its state to $work/<name>.state.
run() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$work/$name.state"
  (
    export PATH="$work/bin:$PATH" STATE="$work/$name.state" ALTROVO_WINEPREFIX="$work/prefix"
    for a in "$@"; do export "${a?}"; done
    bash "$dir/.ci/run" > "$work/$name.out" 2>&1
    echo $? > "$work/$name.rc"
  ) 2> "$work/$name.err" &
}
finished() { [ -s "$work/$1.rc" ]; }
# gone <pid>: the process has ended (a zombie that no one has reaped yet has ended too).
gone() {
  local line
  read -r line 2>/dev/null < "/proc/$1/stat" || return 0
  line=${line##*) }
  [ "${line%% *}" = Z ]
}
none_alive() { local p; for p in "${held[@]}"; do gone "$p" || return 1; done; }
# expect <name> <status> <last line>
expect() {
  wait_for 120 finished "$1" || { fail "$1: did not end"; return; }
  local rc last
  rc=$(cat "$work/$1.rc")
  last=$(tail -n 1 "$work/$1.out")
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, not $2"
  [ "$last" = "$3" ] || fail "$1: last line '$last', not '$3'"
}

# Outcomes, one run after another in one checkout.
run pass "$work/a";                                          expect pass 0 "== passed: every build and every test"
run win32 "$work/a" BUILD_FAIL_win32=1;                      expect win32 1 "== FAILED: build win32"
grep -q "error: win32 does not compile" "$work/win32.out" || fail "win32: its build's log is not shown"
run win32conf "$work/a" CONF_FAIL_win32=1;                   expect win32conf 1 "== FAILED: build win32"
run both "$work/a" TEST_FAIL_linux=1 BUILD_FAIL_win32=1;     expect both 1 "== FAILED: linux tests, build win32"
run win64 "$work/a" TEST_FAIL_win64=1;                       expect win64 1 "== FAILED: win64 tests"
run all "$work/a" TEST_FAIL_linux=1 TEST_FAIL_win64=1 BUILD_FAIL_win32=1
expect all 1 "== FAILED: linux tests, win64 tests, build win32"
run build "$work/a" BUILD_FAIL_linux=1;                      expect build 1 "== FAILED: build linux"
grep -qs "^ctest" "$work/build.state/calls" && fail "build: tests ran after the native build failed"

# Stopped with SIGTERM while the native tests and the 32-bit build run.
run stop "$work/a" HOLD_win32=1 HOLD_T_linux=1
if wait_for 60 test -s "$work/stop.state/win32.pids" && wait_for 60 test -s "$work/stop.state/tests-linux.pids"; then
  read -r -a held < <(cat "$work/stop.state/win32.pids" "$work/stop.state/tests-linux.pids" | tr '\n' ' ')
  pids_to_end+=("${held[@]}")
  script=$(cat "$work/stop.state/script")
  kill -TERM "$script"
  wait_for 60 finished stop || fail "stop: the run did not end after SIGTERM"
  wait_for 60 none_alive || fail "stop: left running: $(for p in "${held[@]}"; do gone "$p" || ps -o pid=,args= -p "$p"; done | tr '\n' ';')"
else
  fail "stop: the stand-ins did not start"
fi

# Two runs at once: in one checkout, then in two checkouts with one Wine prefix.
for second in a b; do
  run first "$work/a" HOLD_T_linux=1
  if ! wait_for 60 test -s "$work/first.state/tests-linux.pids"; then
    fail "turns ($second): the first run's tests did not start"
    touch "$work/first.state/release-linux"
  else
    run second "$work/$second"
    wait_for 60 grep -qs "^== waiting for" "$work/second.out" || fail "turns ($second): the second run did not wait"
    [ -e "$work/second.state/calls" ] && fail "turns ($second): the second run ran beside the first"
    touch "$work/first.state/release-linux"
  fi
  expect first 0 "== passed: every build and every test"
  expect second 0 "== passed: every build and every test"
  rm -rf "$work/first.state" "$work/second.state" "$work/first.rc" "$work/second.rc"
done

if [ $failures -gt 0 ]; then
  echo "$failures check(s) of the test run failed"
  exit 1
fi
echo "the test run: every check passed"
