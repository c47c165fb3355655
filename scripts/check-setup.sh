#!/usr/bin/env bash
# Checks scripts/setup.sh as root, as a user with sudo and as one without, with stand-ins
# for apt-get, apt-cache, sudo, dpkg-query, id, the MinGW compilers and Wine on PATH, in a
# mount namespace of its own whose /etc/apt is the check's:
#   - on a machine without the deb-src entry, with the one an earlier set-up left readable
#     by root alone (0600), or with only the old sources.list: every apt command that needs
#     root runs as root (through sudo for another user), the others as the user, none of
#     them fails, and the entry ends readable by every user (0644); a user without sudo is
#     told what the set-up needs;
#   - the tests' prefix (setup.sh --tests) leaves its windows unmanaged; the program's (the
#     project's or one named for scripts/run.sh) has them managed, also after an earlier
#     set-up made it unmanaged;
#   - every prefix gets Wine's fonts, also one made before; a font of the user's own under
#     the same name is kept, and no Wine server is stopped for them (it may serve a
#     person's programs or another run's tests).
# The stand-in for apt-get fails, as apt does, when a user who is not root runs a command
# that needs root or reads a sources file that only root can read.
#   scripts/check-setup.sh
# A user who is not root gets the mount namespace inside a user namespace of its own.
# Exit code 77: neither is allowed here, and the check is skipped; in CI (CI=true), where
# every test must run, that is a failure.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${ALTROVO_SETUP_CHECK_NS:-}" != 1 ]; then
  for ns in "-m" "-r -m"; do
    # shellcheck disable=SC2086
    if unshare $ns true 2>/dev/null; then ALTROVO_SETUP_CHECK_NS=1 exec unshare $ns bash "$0" "$@"; fi
  done
  if [ "${CI:-}" = true ]; then
    echo "mount namespaces are not allowed here, and CI runs every test: the set-up check fails"
    exit 1
  fi
  echo "mount namespaces are not allowed here: the set-up check is skipped"
  exit 77
fi
mount --make-rprivate / || exit 1
work=$(mktemp -d)
trap 'umount /etc/apt 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs tmpfs /etc/apt || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The system's programs but sudo (so that a user without it can be played) and chmcmd (so
# that the set-up asks apt for it); the stand-ins
# come first.
mkdir -p "$work/bin" "$work/sys"
ln -s /usr/local/bin/* /usr/sbin/* /usr/bin/* "$work/sys/" 2>/dev/null
rm -f "$work/sys/sudo" "$work/sys/chmcmd"
stub() { cat > "$work/bin/$1"; chmod +x "$work/bin/$1"; }
# As whom a stand-in runs: root when the played user is root or it runs under sudo.
as_whom='as=user; { [ "$PLAYED_UID" = 0 ] || [ -n "${UNDER_SUDO:-}" ]; } && as=root'
stub id <<'EOF2'
#!/bin/sh
if [ "$1" = -u ]; then echo "$PLAYED_UID"; else exec /usr/bin/id "$@"; fi
EOF2
stub sudo-present <<'EOF2'
#!/bin/sh
echo "sudo $*" >> "$LOG"
UNDER_SUDO=1 exec "$@"
EOF2
readable_check='
if [ $as = user ]; then
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [ -e "$f" ] || continue
    case $(stat -c %a "$f") in
      ??[4567]) ;;
      *) echo "E: Unable to read $f - open (13: Permission denied)" >&2; echo "FAILED $as $me $*" >> "$LOG"; exit 100 ;;
    esac
  done
fi'
stub apt-get <<EOF2
#!/bin/sh
me=apt-get
$as_whom
echo "\$as apt-get \$*" >> "\$LOG"
$readable_check
case \$1 in
  update|install)
    if [ \$as = user ]; then
      echo "E: Could not open lock file - open (13: Permission denied)" >&2; echo "FAILED \$as \$me \$*" >> "\$LOG"; exit 100
    fi ;;
  source)
    if [ "\$2" = --print-uris ]; then
      grep -qs "deb-src" /etc/apt/sources.list.d/altrovo-src.* || exit 100
    else
      for p; do :; done
      mkdir -p "\$p-1.0"
      touch "\$p-1.0/bzlib.h" "\$p-1.0/zip.h" "\$p-1.0/unzip.h" "\$p-1.0/ioapi.h" "\$p-1.0/iowin32.h"
    fi ;;
esac
exit 0
EOF2
stub apt-cache <<EOF2
#!/bin/sh
me=apt-cache
$as_whom
echo "\$as apt-cache \$*" >> "\$LOG"
$readable_check
exit 0
EOF2
stub dpkg-query <<'EOF2'
#!/bin/sh
for p; do :; done
case " $MISSING " in *" $p "*) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac
EOF2
for t in x86_64-w64-mingw32 i686-w64-mingw32; do
  stub "$t-gcc-posix" <<'EOF2'
#!/bin/sh
while [ $# -gt 1 ]; do [ "$1" = -o ] && touch "$2"; shift; done
EOF2
  stub "$t-ar" <<'EOF2'
#!/bin/sh
touch "$2"
EOF2
done
stub wineboot <<'EOF2'
#!/bin/sh
# HOLD: with the prefix half made, writes its pid to $HOLD and waits for $HOLD.go,
# surviving a Ctrl-C as wineboot does.
if [ -n "${HOLD:-}" ]; then
  trap '' INT
  mkdir "$WINEPREFIX" && touch "$WINEPREFIX/system.reg"
  echo $$ > "$HOLD"
  until [ -e "$HOLD.go" ]; do sleep 0.1; done
  exit 0
fi
# As Wine: the prefix's own folder is made, not the folders above it.
mkdir "$WINEPREFIX" 2>/dev/null || [ -d "$WINEPREFIX" ] || { echo "wine: chdir to $WINEPREFIX : No such file or directory" >&2; exit 1; }
touch "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg"
EOF2
stub wineserver <<'EOF2'
#!/bin/sh
echo "wineserver $*" >> "$LOG"
# HOLD: -k writes $HOLD.k and waits for $HOLD.k.go.
if [ -n "${HOLD:-}" ] && [ "$1" = -k ]; then
  touch "$HOLD.k"
  until [ -e "$HOLD.k.go" ]; do sleep 0.1; done
fi
exit 0
EOF2
stub wine <<'EOF2'
#!/bin/sh
case "$1 $2 $4 $5" in
  "reg add /v Managed") echo '"Managed"="N"' >> "$WINEPREFIX/user.reg" ;;
  "reg delete /v Managed") sed -i '/^"Managed"="N"/d' "$WINEPREFIX/user.reg" ;;
esac
EOF2

debian_sources='Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main'

# check <name> <uid> <sudo: yes|no> <apt sources: new|old> <earlier entry: none|0600>
#       <missing packages> <prefix: none|tests|named|named-deep|named-unmanaged> [setup arguments...]
# runs the set-up so (in a home and cache of its own) and checks the apt side.
check() {
  local name=$1 uid=$2 sudo=$3 layout=$4 earlier=$5 missing=$6 prefix=$7
  shift 7
  local dir="$work/$name"
  mkdir -p "$dir/home"
  rm -rf /etc/apt/*
  mkdir -p /etc/apt/sources.list.d
  if [ "$layout" = new ]; then
    printf '%s\n' "$debian_sources" > /etc/apt/sources.list.d/debian.sources
  else
    echo "deb http://deb.debian.org/debian bookworm main" > /etc/apt/sources.list
  fi
  chmod 0644 /etc/apt/sources.list.d/* /etc/apt/sources.list 2>/dev/null
  local entry=/etc/apt/sources.list.d/altrovo-src.sources
  [ "$layout" = new ] || entry=/etc/apt/sources.list.d/altrovo-src.list
  if [ "$earlier" = 0600 ]; then
    echo "deb-src http://deb.debian.org/debian bookworm main" > "$entry"
    chmod 0600 "$entry"
  fi
  rm -f "$work/bin/sudo"
  [ "$sudo" = no ] || cp "$work/bin/sudo-present" "$work/bin/sudo"
  local prefix_var=()
  case $prefix in
    tests|named) prefix_var=(ALTROVO_WINEPREFIX="$dir/prefix") ;;
    # As the README's $HOME/wine/altrovo on an account that has no such folder yet.
    named-deep) prefix_var=(ALTROVO_WINEPREFIX="$dir/home/wine/altrovo") ;;
    named-unmanaged)
      prefix_var=(ALTROVO_WINEPREFIX="$dir/prefix")
      mkdir -p "$dir/prefix/drive_c/windows/Fonts"
      touch "$dir/prefix/system.reg"
      echo '"Managed"="N"' > "$dir/prefix/user.reg"
      echo "the user's own" > "$dir/prefix/drive_c/windows/Fonts/tahoma.ttf" ;;
  esac
  (
    cd "$dir" || exit 1
    env -i PATH="$work/bin:$work/sys" HOME="$dir/home" XDG_CACHE_HOME="$dir/cache" LOG="$dir/log" \
      PLAYED_UID="$uid" MISSING="$missing" "${prefix_var[@]}" bash "$here/setup.sh" "$@"
  ) > "$dir/out" 2>&1
  echo $? > "$dir/rc"
  touch "$dir/log"
  if [ "$sudo" = no ] && [ "$uid" != 0 ]; then return; fi
  [ "$(cat "$dir/rc")" = 0 ] || fail "$name: the set-up failed: $(tail -n 3 "$dir/out" | tr '\n' ' ')"
  grep -q "^FAILED" "$dir/log" && fail "$name: apt failed: $(grep "^FAILED" "$dir/log" | tr '\n' ';')"
  [ "$(stat -c %a "$entry" 2>/dev/null)" = 644 ] ||
    fail "$name: $entry has mode $(stat -c %a "$entry" 2>&1), not 644"
  grep -q "^user apt-get \(update\|install\)" "$dir/log" && fail "$name: apt-get update or install ran without root"
  [ "$uid" = 0 ] || ! grep -q "^root apt-get source\|^root apt-cache" "$dir/log" ||
    fail "$name: what the set-up fetches for the user ran as root: $(grep "^root apt-get source\|^root apt-cache" "$dir/log" | tr '\n' ';')"
  if [ "$uid" = 0 ]; then
    grep -q "^sudo" "$dir/log" && fail "$name: root ran sudo"
  fi
  [ "$earlier" = none ] || ! grep -q "apt-get update" "$dir/log" ||
    fail "$name: the entry an earlier set-up left was written anew"
}
# managed <name>: whether the prefix of the case leaves its windows to the window manager.
managed() { ! grep -qs '^"Managed"="N"' "$1/user.reg"; }

check user-new      1000 yes new none "" tests --tests
check user-earlier  1000 yes new 0600 "" named
check root-earlier  0    yes new 0600 "" named-unmanaged
check user-old-list 1000 yes old none "fonts-wine" none
check user-nosudo   1000 no  new none "fonts-wine" tests --tests
check user-deep     1000 yes new none "" named-deep

grep -q "^sudo install -m 0644" "$work/user-new/log" || fail "user-new: the entry was not installed through sudo"
grep -q "^sudo chmod 0644" "$work/user-earlier/log" || fail "user-earlier: the entry was not made readable through sudo"
grep -q "^root apt-get install .*fonts-wine" "$work/user-old-list/log" || fail "user-old-list: fonts-wine was not installed as root"
# The fonts: in a prefix made before them too, the user's own kept, no server stopped.
fonts="$work/root-earlier/prefix/drive_c/windows/Fonts"
cmp -s /usr/share/wine/fonts/marlett.ttf "$fonts/marlett.ttf" || fail "root-earlier: Wine's Marlett font is not in the prefix"
[ "$(cat "$fonts/tahoma.ttf")" = "the user's own" ] || fail "root-earlier: the user's own tahoma.ttf was replaced"
ls -A "$fonts" | grep -q '^\.' && fail "root-earlier: left in the fonts folder: $(ls -A "$fonts" | grep '^\.')"
for name in user-new user-earlier root-earlier user-old-list user-deep; do
  grep -q "^wineserver -k" "$work/$name/log" && fail "$name: the set-up stopped a Wine server"
done
[ "$(cat "$work/user-nosudo/rc")" != 0 ] && grep -q "needs root: run the set-up as root, or install sudo" "$work/user-nosudo/out" ||
  fail "user-nosudo: a user without sudo is not told what the set-up needs: $(tail -n 2 "$work/user-nosudo/out")"

# A Ctrl-C while the set-up makes a prefix, and a second one while it cleans up: the
# half-made prefix (whose system.reg the next set-up would take for a made one) goes.
# wait_for <command...>: polls until the command succeeds, for at most 300 s.
wait_for() { local end=$((SECONDS + 300)); until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done; }
dir="$work/int-twice"
mkdir -p "$dir/home"
rm -rf /etc/apt/*
mkdir -p /etc/apt/sources.list.d
printf '%s\n' "$debian_sources" > /etc/apt/sources.list.d/debian.sources
(
  cd "$dir" || exit 1
  exec env -i PATH="$work/bin:$work/sys" HOME="$dir/home" XDG_CACHE_HOME="$dir/cache" LOG="$dir/log" PLAYED_UID=0 \
    MISSING="" ALTROVO_WINEPREFIX="$dir/prefix" HOLD="$dir/hold" setsid env --default-signal=INT bash "$here/setup.sh"
) > "$dir/out" 2>&1 &
setup_pid=$!
if wait_for test -s "$dir/hold"; then
  kill -INT -- "-$setup_pid"
  touch "$dir/hold.go"
  wait_for test -e "$dir/hold.k" && kill -INT -- "-$setup_pid"
  touch "$dir/hold.k.go"
else
  fail "int-twice: the prefix was not being made"
  touch "$dir/hold.go" "$dir/hold.k.go"
fi
wait "$setup_pid"
rc=$?
[ "$rc" = 130 ] || fail "int-twice: exit status $rc, not 130"
[ -e "$dir/prefix" ] && fail "int-twice: the half-made prefix was left"

# The prefixes: the tests' unmanaged; the named one and the project's program prefix managed
# (the one an earlier set-up made unmanaged too); the project's tests' prefix unmanaged.
managed "$work/user-new/prefix" && fail "user-new: the tests' prefix manages its windows"
managed "$work/user-earlier/prefix" || fail "user-earlier: the prefix named for the program leaves its windows unmanaged"
managed "$work/root-earlier/prefix" || fail "root-earlier: the prefix an earlier set-up made unmanaged stays so"
managed "$work/user-old-list/cache/altrovo/wineprefix" || fail "user-old-list: the project's prefix leaves its windows unmanaged"
[ -f "$work/user-deep/home/wine/altrovo/system.reg" ] || fail "user-deep: the named prefix under a missing folder was not made"
managed "$work/user-old-list/cache/altrovo/wineprefix-tests" && fail "user-old-list: the tests' own prefix manages its windows"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) of the set-up failed"
  exit 1
fi
echo "the set-up: every check passed"
