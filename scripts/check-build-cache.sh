#!/usr/bin/env bash
# Checks that the compiler cache, run as the build runs it, never serves an object made
# from other text than the one it is asked for when a source changes while it compiles.
#
#   scripts/check-build-cache.sh <compiler> <launcher...>
#
# (the build's test passes its own compiler and launcher). A source is included into a
# batch file, as the unity build includes its sources, and compiled through the launcher
# into a cache of its own (with a dependency file, as the build compiles); a stand-in for
# the compiler changes the source's text at one of three moments of that compile:
#   after-cpp       when a preprocessor run has read it, before the compiler proper (only
#                   where the cache runs the preprocessor apart);
#   before-compile  when the cache has begun, before the compiler proper reads it;
#   after-compile   when the compiler has read it, before the cache stores the result.
# Then the batch is compiled twice more, with the changed text and with the text put
# back; every later object must hold the text its source held. Takes a few seconds.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <compiler> <launcher...>" >&2; exit 2; }
compiler=$1
shift
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export CCACHE_DIR="$work/cache"

# The compiler, but the source's text changes at the moment $EDIT_AT names.
cat > compiler.sh <<'EOF'
#!/usr/bin/env bash
cpp=0; compile=0
for a in "$@"; do
  case "$a" in -E) cpp=1;; -c) compile=1;; esac
done
edit() { if [ "${EDIT_AT:-}" = "$1" ]; then sed -i 's/old-text/new-text/' unit.cpp; fi; }
if [ $cpp = 0 ] && [ $compile = 1 ]; then edit before-compile; fi
"$REAL_COMPILER" "$@"
rc=$?
if [ $cpp = 1 ]; then edit after-cpp; fi
if [ $cpp = 0 ] && [ $compile = 1 ]; then edit after-compile; fi
exit $rc
EOF
chmod +x compiler.sh
export REAL_COMPILER="$compiler"
echo '#include "unit.cpp"' > batch.cpp

text_of() { grep -ao -m1 '[a-z]*-text' "$1" || echo none; }

failures=0
build() {  # <what> <object> <expected text, or "old-text|new-text">
  local got
  "${launcher[@]}" ./compiler.sh -O0 -MD -MT "$2" -MF "$2.d" -c batch.cpp -o "$2"
  got=$(text_of "$2")
  if [[ "$got" =~ ^($3)$ ]]; then
    echo "  $1: object holds $got"
  else
    echo "  $1: object holds $got, but the source held ${3}: a stale object was served" >&2
    failures=$((failures + 1))
  fi
}

for moment in after-cpp before-compile after-compile; do
  rm -rf cache
  echo 'const char* Version() { return "old-text"; }' > unit.cpp
  echo "source changed $moment:"
  EDIT_AT=$moment build "the compile during which the text changed" first.o 'old-text|new-text'
  if [ "$(text_of unit.cpp)" != new-text ]; then
    echo "  (no such moment: the cache runs no preprocessor apart)"
    continue
  fi
  build "a later build of the changed text" second.o new-text
  sed -i 's/new-text/old-text/' unit.cpp
  build "a later build of the text put back" third.o old-text
done
if [ $failures -ne 0 ]; then
  echo "FAILED: $failures stale object(s)" >&2
  exit 1
fi
echo "no stale object"
