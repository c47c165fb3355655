# Sourced by the runners that run a GUI test in a private copy of the tests' Wine prefix
# (app/tests/run-gui-test.sh, the dialogs' run-at-dpi.sh), after they set wine_run and base:
#   private_prefix <name>: copies the prefix $base into a new folder under TMPDIR named
#   after <name> and points ALTROVO_WINEPREFIX at the copy; a failed copy ends the runner.
# finish, when the runner ends or is stopped (see run-child.sh), ends the copy's own Wine
# server and removes the copy.
. "$(dirname "$wine_run")/run-child.sh"
tmp=
finish() {
  [ -n "$tmp" ] || return 0
  WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null
  rm -rf "$tmp"
}
private_prefix() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX") || exit 1
  run_child sh "$(dirname "$wine_run")/copy-prefix.sh" "$base" "$tmp/prefix"
  if [ $rc -ne 0 ]; then
    finish
    exit 1
  fi
  ALTROVO_WINEPREFIX="$tmp/prefix"
  export ALTROVO_WINEPREFIX
}
