#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build and one
# under AddressSanitizer + UndefinedBehaviorSanitizer; then the fuzz targets for a bounded
# time. GUI tests run under Xvfb; the batch tests that need no display unset DISPLAY.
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

run_suite() {
  local dir=$1
  # A random first display number keeps parallel runs on one machine from racing for :99.
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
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

# The lock and thread tests once more under ThreadSanitizer; only these executables are built.
tsan_tests="velmutex_test velthread_test"
echo "== thread sanitizer ($tsan_tests)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCHIPWRIGHT_TSAN=ON >/dev/null
cmake --build build/tsan -j"$jobs" --target $tsan_tests
for t in $tsan_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/bin/"$t" --gtest_brief=1
done

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (${fuzz_seconds} s each)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCHIPWRIGHT_FUZZ=ON >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzzers
  for f in build/fuzz/bin/*_fuzz; do
    name=$(basename "$f")
    corpus=fuzz/corpus/${name%_fuzz}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "-- $name"
    # A crashing input is kept under build/, never in the work tree.
    mkdir -p build/fuzz/artifacts
    "$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ "$work" 2>&1 |
      tail -n 12
    rm -rf "$work"
  done
fi
echo "== all tests passed"
