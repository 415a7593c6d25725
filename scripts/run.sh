#!/usr/bin/env bash
# Installs what is missing, builds the program with what it needs at run time (the German
# catalogues, the help file, the stand-in adapter for trying it without hardware) and starts
# it with the given arguments. Tests and benchmarks are built by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target chipwright catalogues helpfile standin-adapter
exec build/release/bin/chipwright "$@"
