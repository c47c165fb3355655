#!/usr/bin/env bash
# Sets up what is missing, builds and tests the native and the 64-bit Windows builds,
# builds the 32-bit Windows build, and ends with CTest's summaries.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The Windows tests run in a Wine prefix of their own, so that ending its Wine servers at
# the start and the end never ends an Altrovo that scripts/run.sh started in the project's
# prefix. ALTROVO_WINEPREFIX names another prefix; setup.sh makes it, and the Wine runner
# cmake/wine-run.sh runs the tests in it.
export ALTROVO_WINEPREFIX="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"

bash scripts/setup.sh
jobs=$(nproc)

status=0
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

echo "== linux tests"
ctest --preset linux -j "$jobs" || status=1
echo "== win64 tests (Wine, one virtual display for the whole run)"
# Only the tests' own prefix: its servers are ended before and after the run.
export WINEPREFIX="$ALTROVO_WINEPREFIX"
wineserver -k 2>/dev/null || true
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win64 || status=1
wineserver -k 2>/dev/null || true
exit $status
