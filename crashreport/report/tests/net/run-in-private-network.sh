#!/bin/sh
# Runs a Windows test program under Wine inside a private network of its own, beside the
# loopback servers it talks to; nothing it sends can leave the machine.
#   run-in-private-network.sh WINE_RUN PROGRAM [args]
# The program finds the servers through ERRVANE_NET_PORTS ("http https ftp"; SMTP listens on
# 25 and DNS on 53) and the folder where they store what they received through
# ERRVANE_NET_FOLDER (a Windows path), the misbehaving servers through ERRVANE_NET_HOSTILE
# ("name=port ..."). Afterwards every stored zip archive must pass
# "unzip -t" with the tests' archive password, and hold what an expect.txt beside it names.
# A user who is not root gets the namespaces inside a user namespace of the run's own (as
# itself with the rights over the run's namespaces; where util-linux cannot keep those
# rights, as its root). Exit code 77: neither is allowed here, and the test is skipped;
# in CI (CI=true), where every test must run, that is a failure (exit code 1).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${ERRVANE_IN_PRIVATE_NET:-}" != 1 ]; then
  if unshare -n -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_NET=1 exec unshare -n -m "$0" "$@"
  elif unshare -c --keep-caps -n -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_NET=1 exec unshare -c --keep-caps -n -m "$0" "$@"
  elif unshare -r -n -m true 2>/dev/null; then
    ERRVANE_IN_PRIVATE_NET=1 exec unshare -r -n -m "$0" "$@"
  fi
  if [ "${CI:-}" = true ]; then
    echo "network namespaces are not allowed here, and CI runs every test: the Wine delivery tests fail"
    exit 1
  fi
  echo "network namespaces are not allowed here: the Wine delivery tests are skipped"
  exit 77
fi
wine_run=$1
shift
password=ErrvaneZip#1
ftp_user=reporter
ftp_password=ftp-secret

mount --make-rprivate / || exit 1
ip link set lo up || exit 1
# Stopped, the runner stops the test and its EXIT trap cleans up (see run-child.sh).
. "$(dirname "$wine_run")/run-child.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/errvane-winenet-XXXXXX") || exit 1
servers=
cleanup() {
  [ -n "$servers" ] && kill "$servers" 2>/dev/null
  [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf || exit 1

# The servers' certificate, made for this run.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || { echo "openssl failed"; exit 1; }

# The servers read their stdin until it closes: a fifo kept open by this script.
mkfifo "$work/in" "$work/ports"
/usr/bin/python3 "$here/errvane_web_servers.py" "$work/store" "$work/cert.pem" "$work/key.pem" \
  "$ftp_user" "$ftp_password" <"$work/in" >"$work/ports" &
servers=$!
exec 3>"$work/in"
{ read -r http_port https_port ftp_port && read -r hostile; } <"$work/ports" ||
  { echo "the servers did not start"; exit 1; }

# Wine in a private copy of the test prefix: its server runs in this network, and the
# shared prefix's server is never disturbed.
src="${ALTROVO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/altrovo/wineprefix-tests}"
run_child sh "$(dirname "$wine_run")/copy-prefix.sh" "$src" "$work/prefix"
[ $rc -eq 0 ] || exit 1
ALTROVO_WINEPREFIX="$work/prefix"
ERRVANE_NET_PORTS="$http_port $https_port $ftp_port"
ERRVANE_NET_FOLDER="Z:$(printf '%s' "$work/store" | tr / '\\')"
ERRVANE_NET_SECRETS="$password $ftp_user $ftp_password"
ERRVANE_NET_HOSTILE="$hostile"
export ALTROVO_WINEPREFIX ERRVANE_NET_PORTS ERRVANE_NET_FOLDER ERRVANE_NET_SECRETS ERRVANE_NET_HOSTILE
run_child "$wine_run" "$@"
exec 3>&-

# The archives as the servers stored them, checked by an outside reader.
found=0
for zip in "$work"/store/*/*.zip; do
  [ -f "$zip" ] || continue
  found=$((found + 1))
  if ! unzip -t -P "$password" "$zip" >/dev/null; then
    echo "unzip -t failed on the stored archive $zip"
    rc=1
  fi
  if unzip -t -P wrong "$zip" >/dev/null 2>&1; then
    echo "the stored archive $zip opens with a wrong password"
    rc=1
  fi
done
# What the crash tests expect inside the archive their server stored: each folder's
# expect.txt has "member NAME", "contains NAME TEXT" and "row NAME WORD..." lines (a row:
# one line of the member holds every word).
for expect in "$work"/store/*/expect.txt; do
  [ -f "$expect" ] || continue
  dir=$(dirname "$expect")
  zip=$(ls "$dir"/*.zip 2>/dev/null | head -n 1)
  if [ -z "$zip" ]; then
    echo "no archive reached $dir"
    rc=1
    continue
  fi
  names=$(unzip -Z1 "$zip")
  while read -r kind member text; do
    case $kind in
      member)
        printf '%s\n' "$names" | grep -qxF "$member" || { echo "$zip holds no $member ($names)"; rc=1; } ;;
      contains)
        unzip -p -P "$password" "$zip" "$member" | grep -qF "$text" || { echo "$member in $zip lacks \"$text\""; rc=1; } ;;
      row)
        rows=$(unzip -p -P "$password" "$zip" "$member")
        set -f
        for word in $text; do rows=$(printf '%s\n' "$rows" | grep -F -- "$word"); done
        set +f
        [ -n "$rows" ] || { echo "$member in $zip has no line holding all of: $text"; rc=1; } ;;
    esac
  done <"$expect"
done
if [ "$rc" = 0 ] && [ "$found" -lt 3 ]; then
  echo "only $found archives reached the servers"
  rc=1
fi
exit $rc
