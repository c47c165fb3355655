#!/usr/bin/env bash
# Sets up what is missing, builds and tests the native and the 64-bit Windows builds (with
# the benchmarks, built but not run), builds the 32-bit Windows build beside the tests, and
# ends with CTest's summaries. Each phase's wall time is printed as it ends and once more,
# all together, at the end; the last line names the phases that failed ("== FAILED: ...",
# and the exit status is 1) or says that all passed. A run stopped by a signal (Ctrl-C, a
# cancelled CI job) stops what it started and says so instead ("== STOPPED ...", the exit
# status 128 + the signal's number).
set -euo pipefail

# This run's mark: every process the run starts carries it in its environment, and that is
# how the run tells its own processes (also those that outlive their parent, such as Wine's
# servers and the processes that make a Wine prefix) from those it did not start: a helper
# that its caller started before it (also one left to it by a caller that execs the run),
# or orphans that it adopts as a container's first process. The run starts itself once more
# with the mark in its own environment, so that its subshells carry it too; a run inside
# another (a test of the run itself) makes a mark of its own.
run_mark=${ALTROVO_TEST_RUN:-}
if [ "$run_mark" = "${run_mark#$$:}" ]; then
  ALTROVO_TEST_RUN="$$:$(date +%s%N)" exec bash "${BASH_SOURCE[0]}" "$@"
fi
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The Windows tests run in a Wine prefix of their own, so that ending its Wine servers at
# the start and the end never ends an Altrovo that scripts/run.sh started in the project's
# prefix. ALTROVO_WINEPREFIX names another prefix; setup.sh makes it, and the Wine runner
# cmake/wine-run.sh runs the tests in it.
export ALTROVO_WINEPREFIX="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"

# One run at a time in a checkout (two would build in the same folders) and in a Wine
# prefix (each ends the prefix's Wine servers before and after its Windows tests, and so
# the other's tests with them, also from another clone that uses the same prefix). A
# second run waits for the first. The locks go with the processes that hold their files
# open: the kernel lets go when the last ends, so a killed run leaves none behind; what it
# started and left running (Wine's servers end a few seconds after their last program)
# holds them until it ends too, and a run never starts beside it.
run_lock=build/.test-run.lock
prefix_lock=${ALTROVO_WINEPREFIX%/}.lock
mkdir -p build "$(dirname "$prefix_lock")"

# stop_started ends what this run started and what is still running, when the run ends
# (an error, a signal such as Ctrl-C or a cancelled CI job, or the end of a run): a build,
# whose ninja would otherwise go on in the build folder that the next run builds in, the
# 32-bit build beside the tests, the Wine processes of the tests' prefix, and a second
# run's wait for its turn.
# Killing the background subshell alone is not enough: cmake --build ignores SIGTERM while
# it waits for ninja, and ninja and the compilers go on. Every process of the run is sent
# SIGTERM (ninja then stops its commands and removes their half-written outputs), and the
# run waits a bounded time for them to end. The processes are read from /proc: those that
# carry the run's mark (see above), but for this shell, and what they started (a child
# that clears its environment, as sudo does, still counts).
started=()
list_started() {
  local -A children=() seen=()
  local f line pid ppid
  for f in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$f" || continue
    pid=${line%% *}
    line=${line##*) }
    line=${line#* }
    ppid=${line%% *}
    children[$ppid]+=" $pid"
  done
  local queue=() next
  for f in $(grep -lzxF "ALTROVO_TEST_RUN=$ALTROVO_TEST_RUN" /proc/[0-9]*/environ 2>/dev/null || true); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || queue+=("$pid")
  done
  started=()
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    # (Not those that ended meanwhile: the search itself, for one.)
    [ -z "${seen[$next]:-}" ] && [ -e "/proc/$next" ] || continue
    seen[$next]=1
    started+=("$next")
    for pid in ${children[$next]:-}; do queue+=("$pid"); done
  done
}
stop_started() {
  list_started
  [ ${#started[@]} -gt 0 ] || return 0
  echo "== stopping the ${#started[@]} processes this run left running" >&2
  kill -TERM "${started[@]}" 2>/dev/null || true
  local pid alive line
  for _ in $(seq 100); do
    alive=()
    for pid in "${started[@]}"; do
      # Ended, or a zombie (ended; its parent has not collected it yet).
      read -r line 2>/dev/null < "/proc/$pid/stat" || continue
      line=${line##*) }
      [ "${line%% *}" = Z ] || alive+=("$pid")
    done
    [ ${#alive[@]} -gt 0 ] || return 0
    sleep 0.2
  done
  kill -KILL "${alive[@]}" 2>/dev/null || true
}

# The run's temporary files and folders, also those of the programs and tests it runs
# (TMPDIR: the Wine runner's output files, the private copies of the Wine prefix, the
# virtual display's authority file), are in one folder that goes when the run ends, however
# it ends.
# xvfb-run passes the authority file's name to Xvfb unquoted: in a folder whose name holds
# a space the display does not start and every windowed test fails. Such a TMPDIR, or one
# where no folder can be made, gives way to /tmp.
tmp_base=${TMPDIR:-/tmp}
case $tmp_base in *[[:space:]]*) tmp_base=/tmp ;; esac
if ! run_tmp=$(mktemp -d "$tmp_base/altrovo-run.XXXXXX" 2>/dev/null); then
  run_tmp=$(mktemp -d /tmp/altrovo-run.XXXXXX)
fi
[ "${run_tmp%/*}" = "${TMPDIR:-/tmp}" ] || echo "== temporary files in $run_tmp (not under TMPDIR '$TMPDIR')"
export TMPDIR=$run_tmp
# A signal stops the run: the shell's own traps (the shell would otherwise go on after a
# Ctrl-C that its running command survived, and report the phases that the interrupt cut
# short as failed).
stopped_by=
phase_name="waiting for its turn"
on_exit() {
  local status=$?
  # A second signal (Ctrl-C pressed again while the run waits for its processes to end)
  # would end the shell here, leaving what it is stopping and its folder: the stop is
  # bounded (SIGKILL after 20 s), so it is let finish.
  trap '' INT TERM HUP
  stop_started
  rm -rf "$run_tmp"
  [ -z "$stopped_by" ] || echo "== STOPPED by $stopped_by during $phase_name"
  exit $status
}
trap on_exit EXIT
trap 'stopped_by=SIGINT; exit 130' INT
trap 'stopped_by=SIGTERM; exit 143' TERM
trap 'stopped_by=SIGHUP; exit 129' HUP
# run_step <command...>: runs a command of the run and waits for it. In the background, so
# that a signal is acted on at once (the shell holds a trapped signal back until a command
# it runs in front ends), with SIGINT and SIGQUIT as a command in front has them (a shell's
# background commands ignore them): a Ctrl-C reaches it too.
#   run_step -q <command...>: the same, without the command's output. (Not a redirection of
#   run_step itself: a signal's trap runs inside it, and the run's last line, "== STOPPED
#   ...", would go where the command's output goes.)
run_step() {
  if [ "$1" = -q ]; then
    shift
    env --default-signal=INT,QUIT "$@" >/dev/null &
  else
    env --default-signal=INT,QUIT "$@" &
  fi
  wait $!
}

exec 8>>"$run_lock" 9>>"$prefix_lock"
wait_for_lock() {
  flock -n "$1" && return
  echo "== waiting for $2: another test run (or what it left running) holds it"
  run_step flock "$1"
}
wait_for_lock 8 "$run_lock"
wait_for_lock 9 "$prefix_lock"

# The cores this run may use, not the machine's: nproc counts those that taskset (or a
# container's set of cores) allows, and a processor quota (a container's --cpus, a CPU
# limit of a CI job) cuts that further. Debian's nproc does not read the quota, and a job
# limited to 2 of 32 cores would build and test 32 at a time. The quota is read where the
# container sees its own group (the root of the cgroup file system) and in this process's
# group: cpu.max (version 2) or cpu.cfs_quota_us (version 1), rounded up to whole cores.
cgroup_fs=/sys/fs/cgroup
allowed_cores() {
  local n q p f own2 own1
  n=$(nproc)
  own2=$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null || true)
  own1=$(sed -n 's/^[0-9]*:\([^:]*,\)*cpu\(,[^:]*\)*://p' /proc/self/cgroup 2>/dev/null || true)
  for f in "$cgroup_fs/cpu.max" "$cgroup_fs${own2%/}/cpu.max" \
           "$cgroup_fs/cpu/cpu.cfs_quota_us" "$cgroup_fs/cpu${own1%/}/cpu.cfs_quota_us"; do
    [ -r "$f" ] || continue
    if [ "${f##*/}" = cpu.max ]; then
      read -r q p < "$f" || continue
    else
      read -r q < "$f" || continue
      read -r p < "${f%/*}/cpu.cfs_period_us" || continue
    fi
    [[ "$q" =~ ^[0-9]+$ && "$p" =~ ^[1-9][0-9]*$ ]] || continue
    q=$(((q + p - 1) / p))
    [ "$q" -ge 1 ] && [ "$q" -lt "$n" ] && n=$q
  done
  echo "$n"
}
jobs=$(allowed_cores)

# cpu_seconds sets cpu_now to the processor time (user + system) that this script's
# finished children have used, in seconds: beside each phase's wall time, what the phase
# costs on any number of cores. (times must run in this shell: in a pipe or $(...) it
# would run in a fresh subshell, which has no children yet.)
cpu_file=$run_tmp/cpu
cpu_seconds() {
  times > "$cpu_file"
  cpu_now=$(awk 'NR == 2 {
    s = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
    printf "%d\n", s }' "$cpu_file")
}

phases=()
phase_name="set-up"
phase_start=$SECONDS
cpu_seconds
phase_cpu=$cpu_now
phase_end() {
  local took=$((SECONDS - phase_start))
  cpu_seconds
  local cpu=$((cpu_now - phase_cpu))
  phases+=("$(printf '%-22s %4dm%02ds   cpu %4dm%02ds' "$1" $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60)))")
  echo "== phase: $1 took $((took / 60))m$((took % 60))s (processor time $((cpu / 60))m$((cpu % 60))s)"
  phase_start=$SECONDS
  phase_cpu=$cpu_now
  phase_name=${2:-}
}

run_step bash scripts/setup.sh --tests
phase_end "set-up" "build linux"

# The phases that failed, named once more in the run's last line: CTest's own summaries
# come before the 32-bit build's output and the table of times, and the last of them may say
# "100% tests passed" after an earlier phase failed.
failed=()
# Every preset builds with warnings as errors in our own targets (ALTROVO_WERROR). Without
# these builds nothing can be tested: a failed one ends the run at once.
for preset in linux win64; do
  phase_name="build $preset"
  run_step -q cmake --preset "$preset" || { echo "== FAILED: configuring $preset"; exit 1; }
  run_step cmake --build --preset "$preset" -j "$jobs" || { echo "== FAILED: build $preset"; exit 1; }
  phase_end "build $preset" "linux tests"
done

# The benchmarks are built (not run: their timings belong to scripts/bench.sh, in Release
# builds of their own) by the linux and win64 builds above, so that one that no longer
# compiles or links shows here. The 32-bit Windows build has no tests here: it only must
# compile and link. It builds beside the tests at the lowest priority, on the processor
# time that the tests leave idle (their programs wait on child processes, on Wine and on
# windows much of the time), and the run waits for it at its end. Its output follows the
# tests'.
side_log=$run_tmp/win32.log
side_start=$SECONDS
(
  set -e
  cmake --preset win32 >/dev/null
  nice -n 19 cmake --build --preset win32 -j "$jobs"
  echo "== build win32 took $((SECONDS - side_start))s from the start of the tests"
) > "$side_log" 2>&1 &
side_pid=$!

echo "== linux tests"
run_step ctest --preset linux -j "$jobs" || failed+=("linux tests")
phase_end "linux tests" "win64 tests"

echo "== win64 tests (Wine, one virtual display for the whole run)"
# Only the tests' own prefix: its servers are ended before and after the run. The test
# programs run side by side (each has its own temporary folders and registry keys); those
# that make windows take turns on the one display (a resource lock of theirs), so that
# focus and foreground never pass between two of them.
export WINEPREFIX="$ALTROVO_WINEPREFIX"
wineserver -k 2>/dev/null || true
# (The display's authority file in the run's folder: xvfb-run's own folder for it would
# stay behind when the run is stopped.)
run_step xvfb-run -a -f "$run_tmp/Xauthority" -s "-screen 0 1280x1024x24" ctest --preset win64 -j "$jobs" ||
  failed+=("win64 tests")
wineserver -k 2>/dev/null || true
phase_end "win64 tests" "build win32 (rest)"

echo "== win32 build (beside the tests)"
side_status=0
wait "$side_pid" || side_status=$?
side_pid=
cat "$side_log"
if [ "$side_status" -ne 0 ]; then
  echo "== the win32 build failed (exit status $side_status)"
  failed+=("build win32")
fi
# (Its own time, when it succeeds, is its log's last line; the phase below is how long the
# run waited for it after the tests.)
phase_end "build win32 (rest)"

echo "== wall time and processor time of each phase"
printf '%s\n' "${phases[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  failed_list=$(printf '%s, ' "${failed[@]}")
  echo "== FAILED: ${failed_list%, }"
  exit 1
fi
echo "== passed: every build and every test"
