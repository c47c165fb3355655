#!/bin/sh
# Runs a test program that leaves files for a later look (screenshots, reports), in a folder
# of this run's own under <base>, then checks that folder with <check> (- for no check; it is
# given the folder). Two runs in one build folder (two suites, or a suite beside a hand run)
# thus never remove, overwrite or count each other's files. Folders of earlier runs that
# ended go first, so <base> keeps the files of the latest runs as the run's artifacts.
#   run-with-own-folder.sh <base> <variable> <check|-> command [args]
# The program finds its folder in the environment variable <variable>, as a Windows path.
base="$1"
var="$2"
check="$3"
shift 3
mkdir -p "$base" || exit 1
# A run holds the lock of its folder while it runs; only the clear-up and the making of a
# new folder take the base's lock, so a folder is never taken between its making and its
# lock.
exec 8>"$base/.lock" && flock 8 || exit 1
for old in "$base"/run-*; do
  [ -d "$old" ] || continue
  if flock -n "$old/.running" true 2>/dev/null; then rm -rf "$old"; fi
done
dir=$(mktemp -d "$base/run-XXXXXX") || exit 1
exec 9>"$dir/.running" && flock 9 || exit 1
exec 8>&-
export "$var=Z:$dir"
# Stopped, the runner stops the program (see run-child.sh); the program and what it starts
# (Wine's server lives on) do not hold the run's lock.
. "$(dirname "$0")/run-child.sh"
run_child "$@" 9>&-
if [ $rc -eq 0 ] && [ "$check" != - ]; then
  sh "$check" "$dir"
  rc=$?
fi
exit $rc
