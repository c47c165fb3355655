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
printf '#!/bin/sh\nexit 0\n' > "$work/bin/wineserver"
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
    left=$(ls -A "$tmp")
    [ -z "$left" ] || { echo "FAIL: TMPDIR '$tmp': left behind: $left" >&2; exit 1; }
  done
done
echo "wine-run: ok"
