#!/usr/bin/env bash
# Builds qubrix twice more, each into a build directory of its own, and runs
# the whole suite in each: with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), then with ThreadSanitizer (build-tsan). Any sanitizer report
# fails its test and so the run; the script ends non-zero when either suite
# had a failure. Run it before closing an issue that touches code reading
# outside input.
#
# Leaks are checked in every process, those in the tests' namespaces too. A
# process that makes a PID namespace does it in a child that ends with _exit:
# the leak check at exit forks a helper, and after unshare(CLONE_NEWPID) that
# helper would go into the new namespace, where it cannot be made once the
# namespace's init has ended ("LeakSanitizer has encountered a fatal error").
# A forked child runs a thread of the sanitizer's runtime, so it takes its own
# file-system attributes (unshare(CLONE_FS)) before it joins a mount namespace.
# A program joins the threads that used OpenSSL (a facade's among them)
# before main returns: one still running while exit() tears OpenSSL down
# frees its thread-local state twice or leaks its per-thread generators.
#
#   JOBS      parallel compiles (default 2: the machine is shared)
#   PARALLEL  parallel tests (default 6)
#   SANITIZERS which builds, in order (default "asan tsan")
# Extra arguments go to ctest (for example -R Tcp to run a part only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh

export JOBS=${JOBS:-2}
parallel=${PARALLEL:-6}
sanitizers=${SANITIZERS:-asan tsan}

# A report ends the process at the first finding with a status that CTest
# counts as a failure. Programs the tests start (the daemon, the operator
# node, the front ends) inherit the same options; their output often goes to
# a log nobody reads, so every report is also written to a file of its own
# (log_path, one per process), and any such file fails the run.
supp=$root/scripts/sanitizers
common="halt_on_error=1:exitcode=86"
sanitizer_env() {
  local reports=$1
  export UBSAN_OPTIONS="$common:print_stacktrace=1:log_path=$reports/ubsan:suppressions=$supp/ubsan.supp"
  export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:log_path=$reports/asan"
  # print_suppressions=0: a process whose only leaks were suppressed writes
  # no file (its statistics would read as a report).
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export TSAN_OPTIONS="$common:second_deadlock_stack=1:log_path=$reports/tsan:suppressions=$supp/tsan.supp"
}

failed=()
for s in $sanitizers; do
  case $s in
    asan) option=-DQBX_SANITIZE_ADDRESS=ON
          skip=() ;;
    # The GUI's tests stay out of the TSan build: GTK, GLib, pango and
    # fontconfig are not built with it, and their own threads share state
    # through synchronisation it cannot see, so it reports races inside them
    # (and unlocks it never saw locked). ASan and UBSan still run them.
    tsan) option=-DQBX_SANITIZE_THREAD=ON
          skip=(-LE gui) ;;
    *) echo "unknown sanitizer build: $s (asan or tsan)" >&2; exit 2 ;;
  esac
  dir=build-$s
  echo "== $s: building in $dir"
  BUILD_DIR=$dir bash scripts/build.sh "$option"
  reports=$root/$dir/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  chmod 1777 "$reports"  # programs a test runs as another user report too
  echo "== $s: the whole suite (reports in $reports)"
  # QBX_CTEST_CASES=0: the build's own exclusion by name must not turn the
  # whole run into one test per case (a selection given on the command line
  # still does).
  if ! (sanitizer_env "$reports" && cd "$dir" && QBX_CTEST_OVERLAP=${QBX_CTEST_OVERLAP:-1} \
          QBX_CTEST_CASES=${QBX_CTEST_CASES:-$([ ${#skip[@]} -gt 0 ] && [ $# -eq 0 ] && echo 0)} \
          ctest --output-on-failure --parallel "$parallel" --timeout 1800 "${skip[@]}" "$@"); then
    failed+=("$s")
  fi
  if [ -n "$(ls -A "$reports")" ]; then
    for f in "$reports"/*; do
      echo "---- $f"
      head -n 60 "$f"
    done
    echo "== $s: $(ls "$reports" | wc -l) sanitizer report(s)" >&2
    [[ " ${failed[*]} " == *" $s "* ]] || failed+=("$s")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "sanitizer suites with failures: ${failed[*]}" >&2
  exit 1
fi
echo "sanitizer suites passed: $sanitizers"
