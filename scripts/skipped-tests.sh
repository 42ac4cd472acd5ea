#!/usr/bin/env bash
# Lists the test cases of the last CTest run in a build directory that
# skipped, each with the reason it gave, from CTest's log of that run
# (Testing/Temporary/LastTest.log). A case skips for want of root, of
# namespaces, of a display or of a program (jelvan/testsupport/JprSkip.h);
# CTest shows a case of its own that skipped as "Skipped", but a shard of
# several cases passes when some of them skipped, so this list is what
# names them all. scripts/test.sh prints it at the end of its run.
#
#   scripts/skipped-tests.sh [BUILD_DIR (default: the source tree's build)]
set -euo pipefail
dir=${1:-$(dirname "$0")/../build}
log=$dir/Testing/Temporary/LastTest.log
if [ ! -f "$log" ]; then
  echo "skipped-tests: no $log (run ctest in $dir first)" >&2
  exit 2
fi
# GoogleTest writes "<file>:<line>: Skipped", the reason's lines up to a
# blank one or its next "[ ... ]" line, then "[  SKIPPED ] Suite.Case (n ms)".
# A skip in a suite's set-up comes before its cases and holds for each.
awk '
  function endReason() {
    grab = 0
    if (running) why = text; else suiteWhy = text
  }
  grab && (/^$/ || /^\[[^]]*\] /) { endReason(); if (/^$/) next }
  grab { text = text == "" ? $0 : text " " $0; next }
  /^\[----------\] [0-9]+ tests? from / { suiteWhy = ""; next }
  /^\[ RUN      \] / { name = $4; why = ""; running = 1; next }
  /: Skipped$/ { grab = 1; text = ""; next }
  /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
    reason = why != "" ? why : suiteWhy
    if (reason == "") reason = "(no reason given)"
    print $4 ": " reason
    running = 0
    next
  }
  /^\[       OK \] |^\[  FAILED  \] / { running = 0 }
' "$log" | sort -u
