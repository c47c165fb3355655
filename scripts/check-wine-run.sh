#!/usr/bin/env bash
# The Windows test runner started without a display makes a virtual one of its own, passes
# the program's arguments and status on, and leaves nothing in the temporary folder, also
# when that folder's path holds a blank. Stand-ins take Wine's place; the display is real.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run missing (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/system.reg"
cat > "$work/bin/wine64" <<'STAND_IN'
#!/bin/sh
echo "ran on ${DISPLAY:-no display}: $*"
exit "${STAND_IN_STATUS:-0}"
STAND_IN
# The Wine server's stand-in notes how it was called: a runner must wait for a server of
# another display (it may serve another run's programs), never stop it.
cat > "$work/bin/wineserver" <<STAND_IN
#!/bin/sh
echo "\$*" >> "$work/wineserver.calls"
# A server that serves another run ends only when that run does.
if [ "\$1" = -w ] && [ -e "$work/busy" ]; then sleep 2; rm -f "$work/busy"; fi
exit 0
STAND_IN
chmod +x "$work/bin/wine64" "$work/bin/wineserver"
for tmp in "$work/tmp" "$work/tmp dir"; do
  mkdir -p "$tmp"
  for status in 0 3; do
    set +e
    out=$(env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$tmp" ALTROVO_WINEPREFIX="$work/prefix" \
          STAND_IN_STATUS=$status sh "$here/cmake/wine-run.sh" --gui prog.exe "one two" 2>&1)
    rc=$?
    set -e
    case $out in
      *"ran on :"[0-9]*": prog.exe one two"*) ;;
      *) echo "FAIL: TMPDIR '$tmp': the program did not run on a display of its own: $out" >&2; exit 1 ;;
    esac
    [ "$rc" -eq "$status" ] || { echo "FAIL: TMPDIR '$tmp': status $rc, the program's was $status" >&2; exit 1; }
    if grep -q -- -k "$work/wineserver.calls"; then
      echo "FAIL: TMPDIR '$tmp': the runner stopped the prefix's Wine server" >&2; exit 1
    fi
    grep -q -- -w "$work/wineserver.calls" || { echo "FAIL: the runner did not wait for the Wine server" >&2; exit 1; }
    rm -f "$work/wineserver.calls"
    left=$(ls -A "$tmp")
    [ -z "$left" ] || { echo "FAIL: TMPDIR '$tmp': left behind: $left" >&2; exit 1; }
  done
done
touch "$work/busy"
out=$(env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$work/tmp" ALTROVO_WINEPREFIX="$work/prefix" \
      sh "$here/cmake/wine-run.sh" --gui prog.exe 2>&1)
case $out in
  *"waiting for the Wine programs running in"*"ran on :"[0-9]*": prog.exe"*) ;;
  *) echo "FAIL: a busy Wine server was not waited for before the program ran: $out" >&2; exit 1 ;;
esac
if grep -q -- -k "$work/wineserver.calls"; then echo "FAIL: a busy Wine server was stopped" >&2; exit 1; fi
echo "wine-run: ok"
