#!/usr/bin/env bash
# Configures, builds and runs every test. Extra arguments go to CMake's configure step
# (.ci/run adds -DTOLVANEER_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build "$@"
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2 --timeout 300
