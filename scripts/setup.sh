#!/usr/bin/env bash
# Prepares this machine for building and testing Altrovo. Idempotent: every step
# checks whether its work is already done. Everything comes from Debian's packages.
#   setup.sh [--tests]
# --tests: the Wine prefix is one the tests run in (scripts/test.sh passes it); see below.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/altrovo"
mkdir -p "$cache"

tests_prefix=0
for arg in "$@"; do
  case $arg in
    --tests) tests_prefix=1 ;;
    *) echo "setup: unknown argument $arg (usage: setup.sh [--tests])" >&2; exit 2 ;;
  esac
done

# What only root may do (install packages, update apt's lists, write its sources) runs
# through sudo for another user; everything else runs as the user, so that what it
# fetches into the cache belongs to the user.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: '$*' needs root: run the set-up as root, or install sudo" >&2
    exit 1
  fi
}

# A set-up that is stopped (Ctrl-C, a stopped test run) leaves none of its temporary files
# and folders, and no half-made Wine prefix with Wine's processes running in it.
temporary=()
making_prefix=
making_prefix_is_new=0
clean_up() {
  # A second Ctrl-C here would end the shell before the half-made prefix goes; the
  # clean-up is short.
  trap '' INT TERM HUP
  if [ -n "$making_prefix" ]; then
    WINEPREFIX="$making_prefix" wineserver -k 2>/dev/null || true
    if [ "$making_prefix_is_new" = 1 ]; then rm -rf "$making_prefix"; else rm -f "$making_prefix/system.reg"; fi
  fi
  [ ${#temporary[@]} -eq 0 ] || rm -rf "${temporary[@]}"
}
trap clean_up EXIT
# A Ctrl-C stops the set-up also when the command it cut short ends without dying of it (as
# wineboot does): the shell would otherwise go on, and call a half-made prefix ready.
trap 'exit 130' INT

packages=(
  cmake ninja-build g++ make ccache dpkg-dev lld llvm
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix binutils-mingw-w64
  googletest libbenchmark-dev libspdlog-dev libssl-dev libicu-dev libsqlite3-dev
  wine64 wine xvfb xauth
  zlib1g-dev libbz2-dev libminizip-dev libz-mingw-w64-dev
  fonts-wine
  unicode-data libxml2-utils pngcheck imagemagick
  g++-multilib qemu-user
  iproute2 util-linux openssl unzip
  python3 python3-aiosmtpd python3-pyftpdlib python3-dnslib
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages: add a deb-src entry copied from the machine's own apt sources. Every
# user's apt reads it: an entry that only root can read makes every apt command of another
# user fail ("Unable to read ... Permission denied"). Earlier set-ups wrote it so: such a
# file is made readable again, whatever the set-up needs this time.
deb_src_dir=/etc/apt/sources.list.d
for f in "$deb_src_dir/altrovo-src.sources" "$deb_src_dir/altrovo-src.list"; do
  if [ -e "$f" ] && [ "$(stat -c %a "$f")" != 644 ]; then as_root chmod 0644 "$f"; fi
done
ensure_deb_src() {
  if apt-get source --print-uris bzip2 >/dev/null 2>&1; then return; fi
  local out=$deb_src_dir/altrovo-src.sources
  local tmp; tmp=$(mktemp)
  temporary+=("$tmp")
  if [ -f "$deb_src_dir/debian.sources" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$deb_src_dir/debian.sources" > "$tmp"
  elif [ -f /etc/apt/sources.list ]; then
    out=$deb_src_dir/altrovo-src.list
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > "$tmp"
  else
    echo "setup: no apt sources found to derive a deb-src entry from" >&2; exit 1
  fi
  as_root install -m 0644 "$tmp" "$out"
  as_root apt-get update -qq
}

# bzip2 and minizip have no MinGW packages: build them from Debian's sources, into a folder
# named after the checksum of their flags file (cmake/Dependencies.cmake names the same one).
deps_flags="$here/mingw-deps.flags"
deps_key=$(sha1sum "$deps_flags" | cut -c1-12)
deps_flag() { sed -n "s/^$1=//p" "$deps_flags"; }
build_mingw_deps() {
  local triplet=$1
  local prefix="$cache/deps/$deps_key/$triplet"
  if [ -f "$prefix/.done" ]; then return; fi
  local bzflags mzflags
  read -r -a bzflags <<< "$(deps_flag bzip2)"
  read -r -a mzflags <<< "$(deps_flag minizip)"
  ensure_deb_src
  local src="$cache/src"
  mkdir -p "$src"
  local pkg
  for pkg in bzip2 minizip; do
    if ! ls -d "$src/$pkg"-*/ >/dev/null 2>&1; then
      (cd "$src" && apt-get source -qq "$pkg" >/dev/null) || { echo "setup: could not fetch the source package $pkg" >&2; exit 1; }
    fi
  done
  local bz; bz=$(ls -d "$src"/bzip2-*/ | head -1)
  local mz; mz=$(ls -d "$src"/minizip-*/ | head -1)
  mkdir -p "$prefix/include" "$prefix/lib"
  local cc="$triplet-gcc-posix"
  local ar="$triplet-ar"
  local work; work=$(mktemp -d)
  temporary+=("$work")
  # bzip2: the library objects only.
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" "${bzflags[@]}" -c "$bz/$f.c" -o "$work/bz_$f.o"
  done
  "$ar" rcs "$prefix/lib/libbz2.a" "$work"/bz_*.o
  cp "$bz/bzlib.h" "$prefix/include/"
  # minizip: zip writing and reading, with the Win32 file functions.
  for f in zip unzip ioapi iowin32; do
    "$cc" "${mzflags[@]}" -I"$mz" -I/usr/$triplet/include -c "$mz/$f.c" -o "$work/mz_$f.o"
  done
  "$ar" rcs "$prefix/lib/libminizip.a" "$work"/mz_*.o
  mkdir -p "$prefix/include/minizip"
  cp "$mz"/zip.h "$mz"/unzip.h "$mz"/ioapi.h "$mz"/iowin32.h "$prefix/include/minizip/"
  rm -rf "$work"
  touch "$prefix/.done"
}
build_mingw_deps x86_64-w64-mingw32
build_mingw_deps i686-w64-mingw32

# The help file compiler, chmcmd, from Debian's fp-utils. Only the one program is taken out
# of the package (apt-get download + dpkg -x into the cache folder, where the build looks
# for it); installing the package would pull in the Pascal compiler's sources. Without it
# the build still succeeds and leaves the help file out.
get_chmcmd() {
  local dir="$cache/chmcmd"
  if [ -x "$dir/usr/bin/chmcmd" ] || command -v chmcmd >/dev/null 2>&1; then return; fi
  local work; work=$(mktemp -d)
  temporary+=("$work")
  # fp-utils itself is empty: the program sits in the versioned package it depends on.
  local pkg; pkg=$(apt-cache depends fp-utils 2>/dev/null | awk '/Depends: fp-utils-/ {print $2; exit}')
  local bin=""
  if [ -n "$pkg" ] && (cd "$work" && apt-get download -qq "$pkg" >/dev/null 2>&1); then
    dpkg -x "$work"/*.deb "$work/x"
    bin=$(ls "$work"/x/usr/bin/chmcmd* 2>/dev/null | head -1 || true)
  fi
  if [ -n "$bin" ]; then
    mkdir -p "$dir/usr/bin"
    cp "$bin" "$dir/usr/bin/chmcmd"
    chmod +x "$dir/usr/bin/chmcmd"
  else
    echo "setup: chmcmd not available; Altrovo.chm will not be built" >&2
  fi
  rm -rf "$work"
}
get_chmcmd

# The Wine prefixes, each created once. The scripts name the one they need in
# ALTROVO_WINEPREFIX (the Wine runner cmake/wine-run.sh takes the same): scripts/run.sh
# the project's own, where it starts the program, scripts/test.sh the tests' own, where it
# runs the Windows tests, or either the one the user named; then only that one is made.
# Run by hand without it, both of the project's prefixes are made.
export WINEDEBUG=-all
wine_fonts=/usr/share/wine/fonts
if [ ! -f "$wine_fonts/marlett.ttf" ]; then
  echo "setup: Wine's fonts are missing from $wine_fonts (the package fonts-wine)" >&2
  exit 1
fi
if [ -n "${ALTROVO_WINEPREFIX:-}" ]; then
  prefixes=("$ALTROVO_WINEPREFIX")
  roles=("$tests_prefix")
else
  prefixes=("$cache/wineprefix" "$cache/wineprefix-tests")
  roles=(0 1)
fi
for i in "${!prefixes[@]}"; do
  prefix=${prefixes[$i]}
  if [ ! -f "$prefix/system.reg" ]; then
    echo "setup: creating the Wine prefix $prefix"
    making_prefix_is_new=0
    [ -e "$prefix" ] || making_prefix_is_new=1
    making_prefix=$prefix
    # Wine makes the prefix's own folder but not the folders above it ("wine: chdir to ...:
    # No such file or directory"), as in a named $HOME/wine/altrovo on a fresh account.
    mkdir -p "$(dirname "$prefix")"
    WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
    if [ ! -f "$prefix/system.reg" ]; then
      echo "setup: Wine could not create the prefix $prefix (WINEPREFIX=$prefix wineboot -i tells why)" >&2
      exit 1
    fi
    making_prefix=
  fi
  # The tests' virtual display has no window manager, and Wine waits up to 2 s for one to
  # withdraw every top-level window it hides: a test that closes a dozen dialogs waited
  # most of its time. The tests' prefixes leave their windows unmanaged; where a person
  # runs the program (the project's prefix or one they name for scripts/run.sh), the
  # desktop's window manager frames them, lists them in its taskbar and switches between
  # them. Earlier set-ups left every named prefix unmanaged: that is undone here.
  managed_n=0
  grep -q '^"Managed"="N"' "$prefix/user.reg" 2>/dev/null && managed_n=1
  if [ "${roles[$i]}" = 1 ] && [ $managed_n = 0 ]; then
    WINEPREFIX="$prefix" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
  elif [ "${roles[$i]}" = 0 ] && [ $managed_n = 1 ]; then
    WINEPREFIX="$prefix" wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w || true
  fi
  # Wine draws the caption's buttons, check marks and scroll arrows with its Marlett font and
  # the dialogs' text with Tahoma. This Wine takes them only from the prefix's own Fonts
  # folder, which it leaves empty: without them the caption's buttons read "0 1 r". The
  # fonts Wine ships are put there, also into a prefix made before they were installed; each
  # goes in under its name only when whole, so that a stopped set-up leaves no cut font.
  # Every Wine program reads the folder when it starts: the prefix's running programs (a
  # person's session, another run's tests) are left alone, and the next one has the fonts.
  fonts=$prefix/drive_c/windows/Fonts
  mkdir -p "$fonts"
  for font in "$wine_fonts"/*; do
    name=$(basename "$font")
    [ -e "$fonts/$name" ] && continue
    temporary+=("$fonts/.$name.part")
    cp "$font" "$fonts/.$name.part"
    mv "$fonts/.$name.part" "$fonts/$name"
  done
done
echo "setup: ready"
