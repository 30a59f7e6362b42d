#!/bin/sh
# Runs a Linux program for a Windows test program under Wine, which starts a
# program that is not a Windows one as a Linux process of its own but hands it
# neither its pipes nor a handle to wait on. Everything goes through <folder>:
#
#   unix_process.sh <folder> <program> [arguments...]
#
#   stdout, stderr   the program's output
#   pid              its process id, once it runs
#   status           its exit status, once it ended
#   parent           written by the test program: its own Linux process id
#   stop             made by the test program: the program's input ends (the
#                    HTTP peer's signal to stop), then SIGTERM, then SIGKILL
#
# The program is stopped the same way when the Windows program that started
# this script goes away without saying so.
dir=$1
shift
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
cd "$dir" || exit 1
# The Linux process of the Windows program, when it wrote it down (Wine
# starts this script through a process that is gone at once).
parent=$(cat parent 2>/dev/null)
[ -n "$parent" ] || parent=$PPID
mkfifo stdin || exit 1
(
  "$@" <stdin >stdout 2>stderr &
  echo $! >pid.tmp && mv pid.tmp pid
  wait $!
  echo $? >status.tmp && mv status.tmp status
) &
exec 3>stdin

ended() { [ -e status ]; }
wait_end() {
  i=0
  while ! ended && [ $i -lt 20 ]; do sleep 0.1; i=$((i + 1)); done
  ended
}

while ! ended; do
  if [ -e stop ] || ! kill -0 "$parent" 2>/dev/null; then
    exec 3>&-
    wait_end && break
    kill -TERM "$(cat pid 2>/dev/null)" 2>/dev/null
    wait_end && break
    kill -KILL "$(cat pid 2>/dev/null)" 2>/dev/null
    wait_end
    break
  fi
  sleep 0.05
done
