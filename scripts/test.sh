#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build and one
# under AddressSanitizer + UndefinedBehaviorSanitizer; then the fuzz targets for a bounded
# time. GUI tests run under Xvfb (and the run fails when any of them skipped for want of a
# display); the batch tests that need no display unset DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

echo "== format check"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [ -n "$files" ]; then
  clang-format --dry-run --Werror $files
fi

# Tests that open windows skip, with this marker in their output, where there is no X display.
# Here there always is one: a skip for want of it means the GUI tests did not run, and fails.
no_display_marker='[no X display]'
check_no_display_skips() {
  if grep -qF "$no_display_marker" "$@"; then
    echo "tests were skipped for want of an X display:" >&2
    grep -F "$no_display_marker" "$@" | sort -u >&2
    exit 1
  fi
}

run_suite() {
  local dir=$1
  # A random first display number keeps parallel runs on one machine from racing for :99.
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
  # ctest keeps every test's output there.
  check_no_display_skips "$dir/Testing/Temporary/LastTest.log"
}

echo "== normal build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$jobs"
run_suite build/release

echo "== sanitized build (ASan + UBSan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCHIPWRIGHT_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build/asan

# The concurrency-heavy tests once more under ThreadSanitizer: locks and threads, the TCP
# connections with their threads and their server pool, the trace server, the adapter clients
# against the stand-in adapter, the toolkit's message channel, the job worker and the progress
# handover from it to the windows, the run's signal hand-off and its outcome, the descriptors held for a
# batch read's save (and the end of a run while a step of theirs saves, or while saves are stuck in their file system) and the digital-I/O panel's
# polling thread and session. Only these executables are built. The suppressions cover glibc internals only, never our code.
tsan_tests="velmutex_test velthread_test veltcpipbase_test veltcpipserver_test veltraceserver_test veltraceservercontainer_test
  norvexclient_test norvexclientad_test norvexclienti2c_test norvexclientstream_test standinadapter_test fxcompat_test
  progresshandover_test progressdialogex_test digitalwindow_test digitaliosession_test signalhandoff_test
  iprogressdialog_test mainbatchwindow_test descriptorreserve_test descriptorreserve_end_test velapplication_test velunfinishedfile_test hexsave_stuckend_test
  runoutcome_test"
echo "== thread sanitizer"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCHIPWRIGHT_TSAN=ON >/dev/null
# shellcheck disable=SC2086
cmake --build build/tsan -j"$jobs" --target $tsan_tests
# One virtual display for the whole loop, for the tests that open windows.
# shellcheck disable=SC2016,SC2086
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" \
  bash -c 'set -e; for t in "$@"; do echo "-- $t"; build/tsan/bin/"$t" --gtest_brief=1; done' tsan $tsan_tests |
  tee build/tsan/tests.log
check_no_display_skips build/tsan/tests.log

echo "== fuzz targets (${fuzz_seconds} s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCHIPWRIGHT_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs" --target fuzzers
for f in build/fuzz/bin/*_fuzz; do
  name=$(basename "$f")
  corpus=fuzz/corpus/${name%_fuzz}
  # A target's own libFuzzer options, one a line (fuzz/NAME_fuzz.options): a length bound, say,
  # for a target whose seeds are far longer than the inputs worth trying.
  options=()
  [ -f "fuzz/$name.options" ] && mapfile -t options < <(grep -v '^#' "fuzz/$name.options")
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name ${options[*]}"
  # A crashing input is kept under build/, never in the work tree.
  mkdir -p build/fuzz/artifacts
  # Each seed once as it is, whole: under a length bound the fuzzing sees only its beginning.
  if [ -n "$(ls -A "$work")" ]; then
    if ! "$f" "$work"/* >"$work.seeds" 2>&1; then
      cat "$work.seeds"
      echo "a seed of $name fails" >&2
      exit 1
    fi
    grep '^Executed' "$work.seeds"
    rm -f "$work.seeds"
  fi
  "$f" "${options[@]}" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
    "$work" 2>&1 | tail -n 12
  rm -rf "$work"
done
echo "== all tests passed"
