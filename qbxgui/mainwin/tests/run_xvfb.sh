#!/usr/bin/env bash
# Runs the main window's driver under a private Xvfb (skips, exit 77,
# without Xvfb, xdotool, xclip or ImageMagick's import).
#
# The display is picked as the GUI program's tests pick theirs
# (app/tests/gui_desktop.h): under the same flock, a number whose lock file,
# socket file and abstract socket are all absent, kept only when the server
# answers and its lock file names it. xvfb-run -a looks at lock files only,
# which servers in other PID namespaces delete for stale.
set -u
driver=$1
out=$2
for tool in Xvfb xdpyinfo xdotool xclip import flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool not installed (apt-get install xvfb x11-utils xdotool xclip imagemagick util-linux)"
    exit 77
  fi
done
mkdir -p "$out"
shift 2

taken() {
  [ -e "/tmp/.X$1-lock" ] || [ -e "/tmp/.X11-unix/X$1" ] || grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix
}

xpid=
display=
exec 9>>/tmp/.qbx-xdisplay-pick.lock
flock 9
# Clear of the test network's desktops (160-359), whose servers run in other PID
# namespaces and take a lock whose holder they cannot see for stale.
for n in $(seq 440 489); do
  taken "$n" && continue
  # -noreset: a server resetting after its last client (the probe) refuses
  # the clients that connect meanwhile.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >>"$out/xvfb.log" 2>&1 9>&- &
  xpid=$!
  for _ in $(seq 1 300); do
    kill -0 "$xpid" 2>/dev/null || break
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xpid" ] && display=":$n"
      break
    fi
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  xpid=
done
exec 9>&-
if [ -z "$display" ]; then
  echo "no display could be started; $out/xvfb.log:"
  tail -n 40 "$out/xvfb.log"
  exit 1
fi
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null' EXIT
NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory DISPLAY=$display "$driver" "$@"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  # The driver's own messages came above; the server's tell whether it was there.
  echo "driver ended with $status on $display; $out/xvfb.log:"
  tail -n 40 "$out/xvfb.log"
fi
exit $status
