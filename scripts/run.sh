#!/usr/bin/env bash
# Sets up what is missing, builds the 64-bit Windows program (Release) and starts it under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The project's own Wine prefix unless another is named: set-up makes only that one.
export ALTROVO_WINEPREFIX="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix}"
bash scripts/setup.sh
cmake --preset win64-release >/dev/null
cmake --build --preset win64-release -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: there is no display (DISPLAY is not set). Start Altrovo from a graphical session," >&2
  echo "     or under a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec cmake/wine-run.sh build/win64-release/app/Altrovo.exe "$@"
