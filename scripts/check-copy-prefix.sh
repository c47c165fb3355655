#!/usr/bin/env bash
# A prefix copy made while other tests add and remove their temporary files in the shared
# prefix: cp reports the files that vanished and ends with a failure, and the copy still
# counts as made when its registry came over. A cp stand-in copies for real and then
# reports such a file, as the real one does when it loses that race.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/from/drive_c"
touch "$work/from/system.reg" "$work/from/drive_c/file"
cat > "$work/bin/cp" <<'STAND_IN'
#!/bin/sh
/bin/cp "$@" || exit
echo "cp: cannot stat 'from/drive_c/users/root/Temp/gone': No such file or directory" >&2
exit 1
STAND_IN
chmod +x "$work/bin/cp"
if ! PATH="$work/bin:$PATH" TMPDIR="$work" sh "$here/cmake/copy-prefix.sh" "$work/from" "$work/to"; then
  echo "FAIL: a copy that lost only a vanished file was refused" >&2
  exit 1
fi
[ -f "$work/to/system.reg" ] || { echo "FAIL: the copy has no registry" >&2; exit 1; }
# A copy that lacks the registry is refused.
rm -rf "$work/to" "$work/from/system.reg"
if PATH="$work/bin:$PATH" TMPDIR="$work" sh "$here/cmake/copy-prefix.sh" "$work/from" "$work/to" 2>/dev/null; then
  echo "FAIL: a copy without its registry counted as made" >&2
  exit 1
fi
echo "copy-prefix: ok"
