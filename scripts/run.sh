#!/usr/bin/env bash
# Builds the program and starts it with the given arguments (its usage text when none).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target Tolvaneer
if [ $# -eq 0 ]; then set -- -h; fi
exec ./build/Tolvaneer "$@"
