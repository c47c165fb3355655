#!/usr/bin/env bash
# Two runs of a test that leaves files (screenshots) in one build folder: each writes and checks a folder of its
# own, a running one's folder is never cleared by another, folders of runs that ended go
# when the next run starts, and the program's status is the run's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake" && pwd)
work=$(mktemp -d)
trap 'touch "$work/go"; wait; rm -rf "$work"' EXIT
base="$work/shots"
# The program: writes its picture into the folder the runner names, waits where told to.
cat > "$work/program" <<'STAND_IN'
#!/bin/sh
dir=${SHOTS#Z:}
for name in "$@"; do echo picture > "$dir/$name.png"; done
if [ -n "${WAIT_FOR:-}" ]; then
  touch "$WAIT_FOR.waiting"
  while [ ! -e "$WAIT_FOR" ]; do sleep 0.05; done
fi
exit "${STATUS:-0}"
STAND_IN
# The check: exactly one picture, and the one this run wrote.
cat > "$work/check" <<'STAND_IN'
#!/bin/sh
n=$(ls "$1"/*.png | wc -l)
[ "$n" -eq 1 ] || { echo "check: $n pictures in $1"; exit 1; }
echo "$1" >> "$(dirname "$1")/../checked"
STAND_IN
chmod +x "$work/program" "$work/check"
run() { sh "$here/run-with-own-folder.sh" "$base" SHOTS "$work/check" "$work/program" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

WAIT_FOR="$work/go" run first &
first=$!
while [ ! -e "$work/go.waiting" ]; do sleep 0.05; done
run second || fail "a run beside a running one failed its check"
[ "$(ls -d "$base"/run-* | wc -l)" -eq 2 ] || fail "the running run's folder was cleared"
touch "$work/go"
wait $first || fail "the first run failed its check after the second ran"
run third || fail "a third run failed"
[ "$(ls -d "$base"/run-* | wc -l)" -eq 1 ] || fail "folders of runs that ended were kept"
[ -f "$(ls -d "$base"/run-*)/third.png" ] || fail "the folder kept is not the latest run's"
set +e
STATUS=3 run fourth
rc=$?
set -e
[ $rc -eq 3 ] || fail "the program's status 3 came back as $rc"
[ "$(wc -l < "$work/checked")" -eq 3 ] || fail "a failed program's pictures were checked"
run fifth extra >/dev/null 2>&1 && fail "a run whose check failed passed"
echo "own folders: ok"
