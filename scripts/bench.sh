#!/usr/bin/env bash
# Builds the native benchmarks in Release and runs them; then the Windows ones under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The Windows benchmarks run in the project's own Wine prefix unless another is named:
# set-up makes only that one.
export ALTROVO_WINEPREFIX="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix}"
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for b in build/bench/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
cmake --preset win64-release >/dev/null
cmake --build --preset win64-release -j "$(nproc)"
for b in build/win64-release/bench/*.exe; do
  [ -f "$b" ] || continue
  [ "$(basename "$b")" = AltrovoLiveBench.exe ] && continue
  echo "== $(basename "$b")"
  # Some make windows (the grid's): a virtual display when there is none.
  cmake/wine-run.sh --gui "$b"
done
# The real program with its window, driven by its controls' names: it needs a display.
echo "== AltrovoLiveBench.exe"
cmake/wine-run.sh --gui build/win64-release/bench/AltrovoLiveBench.exe
# The same program's review page: a click on a saved analysis of 100,000 rows to the filled grid.
echo "== AltrovoLiveBench.exe --review"
cmake/wine-run.sh --gui build/win64-release/bench/AltrovoLiveBench.exe --review
