#!/usr/bin/env bash
# Runs the main window's driver under a private Xvfb (skips, exit 77,
# without Xvfb, xdotool, xclip or ImageMagick's import).
set -u
driver=$1
out=$2
for tool in xvfb-run xdotool xclip import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool not installed (apt-get install xvfb xdotool xclip imagemagick)"
    exit 77
  fi
done
mkdir -p "$out"
shift 2
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$driver" "$@"
