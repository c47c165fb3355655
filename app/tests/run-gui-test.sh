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
# The copy goes when the runner ends, also when it is stopped.
. "$(dirname "$wine_run")/private-prefix.sh"
private_prefix altrovo-gui
run_child "$wine_run" --gui "$@"
finish
exit $rc
