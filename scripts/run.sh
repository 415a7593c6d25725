#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)"
if [ ! -x build/release/bin/chipwright ]; then
  echo "The libraries are built; the program itself is not part of the tree yet." >&2
  exit 1
fi
exec build/release/bin/chipwright "$@"
