#!/usr/bin/env bash
# Checks scripts/test.sh (what .ci/run runs) itself, with stand-ins for cmake, ctest,
# xvfb-run and wineserver on PATH and a set-up that does nothing, in a copy of the scripts:
#   - every failure (a build, a test phase, the 32-bit build beside the tests, several at
#     once) gives exit status 1 and a last line that names it; a run that passes says so;
#   - a run stopped by SIGTERM while its tests and the 32-bit build run, or by a Ctrl-C
#     (SIGINT to its process group) in each of its phases, ends at once and says that it
#     was stopped (not that phases failed), and leaves no process of its own behind (also
#     none that outlived its parent, as Wine's do) and no temporary file or folder (the
#     stand-in for cmake ignores SIGTERM, as cmake --build does while it waits for ninja;
#     the one for ctest goes on after a SIGINT, as CTest does);
#   - a process that its caller started before it (the caller then exec'ing the run) is
#     there after every run: passed, failed or stopped;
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
  for p in "${pids_to_end[@]}" $(cat "$work"/*.helper 2>/dev/null); do kill "$p" 2>/dev/null; done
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
# it fail; HOLD_<p> makes the build write its pid and that of its child (ninja's stand-in,
# which waits for the file $STATE/release-<p>) to $STATE/<p>.pids and wait for the child,
# ignoring SIGTERM as cmake --build does; when a Ctrl-C ended the child, the build fails.
cat > "$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >> "$STATE/calls"
if [ "$1" = --preset ]; then
  v="CONF_FAIL_$2"; [ -z "${!v:-}" ] || { echo "CMake Error: configure $2 fails" >&2; exit 1; }
  # HOLD_CONF_<p>: writes its pid to $STATE/conf-<p>.pids and waits (a Ctrl-C ends it).
  v="HOLD_CONF_$2"
  if [ -n "${!v:-}" ]; then
    echo "$$" > "$STATE/conf-$2.pids"
    until [ -e "$STATE/release-$2" ]; do sleep 0.1; done
  fi
  exit 0
fi
p=$3
v="HOLD_$p"
if [ -n "${!v:-}" ]; then
  trap '' TERM
  trap 'interrupted=1' INT
  (trap - TERM INT; until [ -e "$STATE/release-$p" ]; do sleep 0.1; done) &
  echo "$$ $!" > "$STATE/$p.pids"
  wait
  # ninja ends its commands at a Ctrl-C, and the build fails.
  [ -z "${interrupted:-}" ] || { echo "ninja: build stopped: interrupted by user." >&2; exit 1; }
fi
v="BUILD_FAIL_$p"; [ -z "${!v:-}" ] || { echo "error: $p does not compile" >&2; exit 1; }
echo "built $p"
EOF
# ctest --preset <p> ...: TEST_FAIL_<p> fails; HOLD_T_<p> writes $STATE/tests-<p>.pids,
# leaves a temporary file (as a Wine test's output file) and waits for the file
# $STATE/release-<p> (or is stopped); a SIGINT only fails the tests then running (it goes on).
cat > "$work/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >> "$STATE/calls"
p=$2
v="HOLD_T_$p"
if [ -n "${!v:-}" ]; then
  trap 'TEST_FAIL_'$p'=1' INT
  mktemp > /dev/null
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
# As xvfb-run: it hands the authority file's name to Xvfb unquoted.
while [ $# -gt 0 ]; do
  case $1 in
    -a) shift;;
    -f) case $2 in *" "*) echo "Unrecognized option: ${2#* }" >&2; exit 1;; esac; shift 2;;
    -s) shift 2;;
    *) break;;
  esac
done
exec "$@"
EOF
printf '#!/bin/sh\nexit 0\n' > "$work/bin/wineserver"
chmod +x "$work/bin/"*

# checkout <dir>: a copy of the scripts that the run needs, with a set-up that does nothing
# but with HOLD_setup: then it leaves a process that outlives it (as Wine's prefix-making
# processes do) and a temporary folder, writes $STATE/setup.pids and waits.
checkout() {
  mkdir -p "$1/scripts" "$1/.ci"
  cp "$here/test.sh" "$1/scripts/"
  cp "$here/../.ci/run" "$1/.ci/"
  cat > "$1/scripts/setup.sh" <<'EOS'
if [ -n "${HOLD_setup:-}" ]; then
  (trap '' INT; exec sleep 600) &
  # STUBBORN: one more that survives SIGINT and SIGTERM (the run ends it with SIGKILL).
  if [ -n "${STUBBORN:-}" ]; then (trap '' INT TERM; exec sleep 600) & echo $! > "$STATE/stubborn.pid"; fi
  mktemp -d > /dev/null
  echo "$$ $!" > "$STATE/setup.pids"
  sleep 600
fi
exit 0
EOS
}
checkout "$work/a"
checkout "$work/b"

# run <name> <checkout> [VAR=value...]: runs .ci/run there in the background, in a process
# group of its own (as a terminal runs a command: a Ctrl-C goes to the group) with SIGINT as
# a command in front has it, after a helper that its caller started before it and keeps
# (the caller execs the run); its output goes to $work/<name>.out, its status to
# $work/<name>.rc, its state to $work/<name>.state, its temporary files to $work/<name>.tmp,
# the helper's pid to $work/<name>.helper.
run() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$work/$name.state" "$work/$name.tmp"
  (
    export PATH="$work/bin:$PATH" STATE="$work/$name.state" ALTROVO_WINEPREFIX="$work/prefix"
    export TMPDIR="$work/$name.tmp"
    for a in "$@"; do export "${a?}"; done
    (
      sleep 600 &
      echo $! > "$work/$name.helper"
      exec env --default-signal=INT,QUIT setsid bash "$dir/.ci/run"
    ) > "$work/$name.out" 2>&1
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
# left_of <name>: prints the processes of the run that are still running: those with its
# state folder in their environment, but for the helper.
left_of() {
  local f pid helper
  helper=$(cat "$work/$1.helper" 2>/dev/null)
  for f in $(grep -lzxF "STATE=$work/$1.state" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$helper" ] && ! gone "$pid" && ps -o pid=,args= -p "$pid"
  done
}
none_left() { [ -z "$(left_of "$1")" ]; }
# expect <name> <status> <last line>: also, that the helper is there; then ends it.
expect() {
  wait_for 300 finished "$1" || { fail "$1: did not end"; return; }
  local rc last helper
  rc=$(cat "$work/$1.rc")
  last=$(tail -n 1 "$work/$1.out")
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, not $2"
  [ "$last" = "$3" ] || fail "$1: last line '$last', not '$3'"
  helper=$(cat "$work/$1.helper")
  gone "$helper" && fail "$1: the helper that its caller started before it was ended"
  kill "$helper" 2>/dev/null
}
# expect_stopped <name> <signal> <phase>: the run ended as stopped, and left nothing.
expect_stopped() {
  local status=130
  [ "$2" = SIGTERM ] && status=143
  expect "$1" "$status" "== STOPPED by $2 during $3"
  grep -q "^== FAILED" "$work/$1.out" && fail "$1: a phase that the stop cut short is reported as failed"
  wait_for 300 none_left "$1" || fail "$1: left running: $(left_of "$1" | tr '\n' ';')"
  [ -z "$(ls -A "$work/$1.tmp")" ] || fail "$1: left in the temporary folder: $(ls -A "$work/$1.tmp" | tr '\n' ' ')"
}
# group_of <pid>: its process group.
group_of() { local line; read -r line < "/proc/$1/stat"; line=${line##*) }; set -- $line; echo "$3"; }
# interrupt <name> <file>: once the file (written by a stand-in) is there, a Ctrl-C to the
# run's process group; the stand-ins that go on after it are then let go, so that a run
# that does not stop still ends.
interrupt() {
  if ! wait_for 300 test -s "$work/$1.state/$2"; then
    fail "$1: the stand-ins did not start"
  else
    local pid
    read -r pid _ < "$work/$1.state/$2"
    kill -INT -- "-$(group_of "$pid")"
    wait_for 60 finished "$1"
  fi
  touch "$work/$1.state/release-linux" "$work/$1.state/release-win64" "$work/$1.state/release-win32"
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
# A TMPDIR whose name holds a space, or that is not there: the run passes all the same.
mkdir -p "$work/with space"
run tmp-space "$work/a" TMPDIR="$work/with space";     expect tmp-space 0 "== passed: every build and every test"
run tmp-missing "$work/a" TMPDIR="$work/missing";      expect tmp-missing 0 "== passed: every build and every test"
run build "$work/a" BUILD_FAIL_linux=1;                      expect build 1 "== FAILED: build linux"
grep -qs "^ctest" "$work/build.state/calls" && fail "build: tests ran after the native build failed"

# Stopped with SIGTERM while the native tests and the 32-bit build run.
run stop "$work/a" HOLD_win32=1 HOLD_T_linux=1
if wait_for 300 test -s "$work/stop.state/win32.pids" && wait_for 300 test -s "$work/stop.state/tests-linux.pids"; then
  read -r -a held < <(cat "$work/stop.state/win32.pids" "$work/stop.state/tests-linux.pids" | tr '\n' ' ')
  pids_to_end+=("${held[@]}")
  kill -TERM "$(cat "$work/stop.state/script")"
  expect_stopped stop SIGTERM "linux tests"
else
  fail "stop: the stand-ins did not start"
fi

# A Ctrl-C in each phase.
run int-setup "$work/a" HOLD_setup=1;                interrupt int-setup setup.pids
expect_stopped int-setup SIGINT "set-up"
run int-conf "$work/a" HOLD_CONF_linux=1;           interrupt int-conf conf-linux.pids
expect_stopped int-conf SIGINT "build linux"
run int-build "$work/a" HOLD_linux=1;                interrupt int-build linux.pids
expect_stopped int-build SIGINT "build linux"
run int-linux "$work/a" HOLD_T_linux=1 HOLD_win32=1; interrupt int-linux tests-linux.pids
expect_stopped int-linux SIGINT "linux tests"
run int-win64 "$work/a" HOLD_T_win64=1;              interrupt int-win64 tests-win64.pids
expect_stopped int-win64 SIGINT "win64 tests"
run int-win32 "$work/a" HOLD_win32=1
wait_for 300 grep -qs "^== win32 build (beside the tests)" "$work/int-win32.out" || fail "int-win32: the tests did not end"
interrupt int-win32 win32.pids
expect_stopped int-win32 SIGINT "build win32 (rest)"
# A second Ctrl-C while the stopped run stops what it started (a person who presses it
# again, impatient) neither cuts the stop short nor leaves what it was stopping.
run int-twice "$work/a" HOLD_setup=1 STUBBORN=1
if wait_for 300 test -s "$work/int-twice.state/stubborn.pid"; then
  stubborn=$(cat "$work/int-twice.state/stubborn.pid")
  pids_to_end+=("$stubborn")
  group=$(group_of "$stubborn")
  kill -INT -- "-$group"
  if wait_for 300 grep -qs "^== stopping the" "$work/int-twice.out"; then
    kill -INT -- "-$group"
  else
    fail "int-twice: the run did not stop what it started"
  fi
  expect_stopped int-twice SIGINT "set-up"
  kill -KILL "$stubborn" 2>/dev/null
else
  fail "int-twice: the stand-ins did not start"
fi
# Stopped with SIGTERM while it waits for its turn (it waits in a child process).
run first "$work/a" HOLD_T_linux=1
if wait_for 300 test -s "$work/first.state/tests-linux.pids"; then
  run term-wait "$work/a"
  if wait_for 300 grep -qs "^== waiting for" "$work/term-wait.out"; then
    # The run is the parent of its caller's helper.
    read -r line < "/proc/$(cat "$work/term-wait.helper")/stat"
    line=${line##*) }
    set -- $line
    kill -TERM "$2"
    expect_stopped term-wait SIGTERM "waiting for its turn"
  else
    fail "term-wait: the second run did not wait"
  fi
fi
touch "$work/first.state/release-linux"
expect first 0 "== passed: every build and every test"
rm -rf "$work/first.state" "$work/first.rc"

# Two runs at once: in one checkout, then in two checkouts with one Wine prefix.
for second in a b; do
  run first "$work/a" HOLD_T_linux=1
  if ! wait_for 300 test -s "$work/first.state/tests-linux.pids"; then
    fail "turns ($second): the first run's tests did not start"
    touch "$work/first.state/release-linux"
  else
    run second "$work/$second"
    wait_for 300 grep -qs "^== waiting for" "$work/second.out" || fail "turns ($second): the second run did not wait"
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
