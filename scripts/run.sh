#!/usr/bin/env bash
# Without arguments: the demo (scripts/demo.sh), which builds the server and the client and
# runs one exchange per method on 127.0.0.1. With arguments: builds the server and starts it
# with them (for example `bash scripts/run.sh -Pass`).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  exec bash scripts/demo.sh
fi
bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target Tolvaneer
exec ./build/Tolvaneer "$@"
