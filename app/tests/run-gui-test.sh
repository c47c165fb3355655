#!/bin/sh
# Runs a GUI test program under Wine in a private copy of the test prefix, so that what
# the program writes there (settings in the common application-data folder, registry
# keys) never reaches the shared prefix; the copy and its Wine server go afterwards.
#   run-gui-test.sh <wine-run.sh> program.exe [args]
# In a mount namespace of the run's own, where the system allows one: a test may then mount
# a small file system over a folder of its own (a full disk) that only this run's Wine
# server sees, and that goes with the run however it ends. A user who is not root gets it
# inside a user namespace of the run's own (as itself with the rights over the run's
# namespaces; where util-linux cannot keep those rights, as its root).
if [ -z "${ALTROVO_GUI_PRIVATE_MOUNTS:-}" ]; then
  if unshare -m true 2>/dev/null; then
    ALTROVO_GUI_PRIVATE_MOUNTS=1 exec unshare -m "$0" "$@"
  elif unshare -c --keep-caps -m true 2>/dev/null; then
    ALTROVO_GUI_PRIVATE_MOUNTS=1 exec unshare -c --keep-caps -m "$0" "$@"
  elif unshare -r -m true 2>/dev/null; then
    ALTROVO_GUI_PRIVATE_MOUNTS=1 exec unshare -r -m "$0" "$@"
  fi
  ALTROVO_GUI_PRIVATE_MOUNTS=0
  export ALTROVO_GUI_PRIVATE_MOUNTS
fi
wine_run="$1"
shift
base="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"
if [ ! -f "$base/system.reg" ]; then
  echo "run-gui-test: no Wine prefix at $base (run scripts/setup.sh)" >&2
  exit 1
fi
# Stopped, the runner stops the test and removes the copy (see run-child.sh).
. "$(dirname "$wine_run")/run-child.sh"
tmp=
finish() {
  [ -n "$tmp" ] || return 0
  # Only the private prefix's own server.
  WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null
  rm -rf "$tmp"
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/altrovo-gui-XXXXXX") || exit 1
run_child sh "$(dirname "$wine_run")/copy-prefix.sh" "$base" "$tmp/prefix"
if [ $rc -ne 0 ]; then
  finish
  exit 1
fi
ALTROVO_WINEPREFIX="$tmp/prefix"
export ALTROVO_WINEPREFIX
run_child "$wine_run" --gui "$@"
finish
exit $rc
