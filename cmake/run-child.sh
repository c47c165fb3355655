# Sourced by the Windows test runners (cmake/wine-run.sh and the scripts that run it in a
# private prefix copy, namespace or display): a runner that is stopped (Ctrl-C, SIGTERM
# from a stopped test run, SIGHUP) stops the command it waits for, cleans up (the function
# finish, which a runner defines, and its EXIT trap) and ends with 128 + the signal's
# number: a stopped test run leaves none of the runners' files and folders behind.
#   run_child [-o file] command...: runs the command and waits for it; rc is its status
#   (it sets no other variable of the caller but child and run_child_out).
# The command runs in the background, so that a signal is acted on at once (the shell
# holds a trapped signal back until a command it runs in front ends), with SIGINT and
# SIGQUIT as a command in front has them (a background command ignores them).
child=
finish() { :; }
# tree <pid>: the process and those under it (xvfb-run, stopped, would leave its display
# server running).
tree() {
  set -- "$1"
  found=" $1 "
  while [ $# -gt 0 ]; do
    for f in /proc/[0-9]*/stat; do
      read -r line 2>/dev/null <"$f" || continue
      pid=${line%% *}
      line=${line##*) }
      line=${line#* }
      [ "${line%% *}" = "$1" ] || continue
      case $found in *" $pid "*) continue ;; esac
      found="$found$pid "
      set -- "$@" "$pid"
    done
    shift
  done
  echo $found
}
stop() {
  if [ -n "$child" ]; then
    kill -TERM $(tree "$child") 2>/dev/null
    wait "$child"
  fi
  finish
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
run_child() {
  if [ "$1" = -o ]; then
    run_child_out=$2
    shift 2
    env --default-signal=INT,QUIT "$@" >"$run_child_out" 2>&1 &
  else
    env --default-signal=INT,QUIT "$@" &
  fi
  child=$!
  wait "$child"
  rc=$?
  child=
}
