#!/bin/sh
# Runs a Windows test program under Wine with two full disks at hand: small memory file
# systems mounted in a private mount namespace, one for the report log's folder (its Windows
# path in ERRVANE_FULL_DISK) and one on the per-user folder of a private copy of the test
# prefix (its Errvane folder). Wine's server, which opens the files, runs in that namespace
# too: the shared prefix's server is never disturbed.
#   run-with-full-disk.sh WINE_RUN PROGRAM [args]
# A user who is not root gets the namespace inside a user namespace of the run's own (as
# itself with the rights over the run's namespaces; where util-linux cannot keep those
# rights, as its root). Exit code 77: neither is allowed here, and the test is skipped;
# in CI (CI=true), where every test must run, that is a failure (exit code 1).
set -u
if [ "${ERRVANE_IN_PRIVATE_MOUNTS:-}" != 1 ]; then
  if unshare -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_MOUNTS=1 exec unshare -m "$0" "$@"
  elif unshare -c --keep-caps -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_MOUNTS=1 exec unshare -c --keep-caps -m "$0" "$@"
  elif unshare -r -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_MOUNTS=1 exec unshare -r -m "$0" "$@"
  fi
  if [ "${CI:-}" = true ]; then
    echo "mount namespaces are not allowed here, and CI runs every test: the full-disk test fails"
    exit 1
  fi
  echo "mount namespaces are not allowed here: the full-disk test is skipped"
  exit 77
fi
wine_run=$1
shift

mount --make-rprivate / || exit 1
# Stopped, the runner stops the test and its EXIT trap cleans up (see run-child.sh).
. "$(dirname "$wine_run")/run-child.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/errvane-fulldisk-XXXXXX") || exit 1
disk="$work/disk"
user_folder=
cleanup() {
  [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  [ -n "$user_folder" ] && umount "$user_folder" 2>/dev/null
  umount "$disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
src="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"
run_child sh "$(dirname "$wine_run")/copy-prefix.sh" "$src" "$work/prefix"
[ $rc -eq 0 ] || exit 1
roaming="$work/prefix/drive_c/users/$(id -un)/AppData/Roaming"
[ -d "$roaming" ] || { echo "the prefix copy has no $roaming"; exit 1; }
mkdir -p "$disk" "$roaming/Errvane" || exit 1
mount -t tmpfs -o size=256k tmpfs "$disk" || exit 1
user_folder="$roaming/Errvane"
mount -t tmpfs -o size=256k tmpfs "$user_folder" || exit 1
ALTROVO_WINEPREFIX="$work/prefix"
ERRVANE_FULL_DISK="Z:$(printf '%s' "$disk" | tr / '\\')"
export ALTROVO_WINEPREFIX ERRVANE_FULL_DISK
run_child "$wine_run" "$@"
exit $rc
