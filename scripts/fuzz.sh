#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz, replays every committed regression input, then
# runs each harness for a bounded time over its seed corpus. Fails on any finding: a crash,
# a sanitizer report, a leak, an input slower than 10 s, or a regression input that fails
# again. A new failing input is copied into fuzz/regressions/<harness>/, to be committed and
# replayed by every later run.
#
#   FUZZ_SECONDS  time per harness (60 by default); the three harnesses run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
harnesses=(kx_intake server_args encoders)

bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DTOLVANEER_FUZZ=ON -DTOLVANEER_TESTS=OFF \
  -DTOLVANEER_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target "${harnesses[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1

# Replay: each committed input runs once and must pass.
for h in "${harnesses[@]}"; do
  reg=fuzz/regressions/$h
  inputs=()
  if [ -d "$reg" ]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$reg" -type f -print0 | sort -z)
  fi
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "== replaying ${#inputs[@]} regression input(s) of $h"
    "build-fuzz/fuzz/fuzz_$h" "${inputs[@]}" >"build-fuzz/replay_$h.log" 2>&1 || {
      tail -n 60 "build-fuzz/replay_$h.log"
      echo "FAIL: a regression input of $h fails again"
      exit 1
    }
  fi
done

# Fuzzing: the harnesses run side by side; new corpus entries stay in build-fuzz.
declare -A pids
for h in "${harnesses[@]}"; do
  work=build-fuzz/corpus/$h
  artifacts=build-fuzz/artifacts/$h
  mkdir -p "$work" "$artifacts"
  rm -f "$artifacts"/*
  flags=(-max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1
         -artifact_prefix="$artifacts/")
  [ -f "fuzz/$h.dict" ] && flags+=("-dict=fuzz/$h.dict")
  dirs=("$work" "fuzz/corpus/$h")  # the first one receives the new entries
  [ -d "fuzz/regressions/$h" ] && dirs+=("fuzz/regressions/$h")
  echo "== fuzzing $h for ${seconds}s"
  "build-fuzz/fuzz/fuzz_$h" "${flags[@]}" "${dirs[@]}" >"build-fuzz/fuzz_$h.log" 2>&1 &
  pids[$h]=$!
done

failed=0
for h in "${harnesses[@]}"; do
  status=0
  wait "${pids[$h]}" || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "build-fuzz/fuzz_$h.log" |
    sed "s/^/   $h /" || true
  found=()
  while IFS= read -r -d '' f; do found+=("$f"); done < <(
    find "build-fuzz/artifacts/$h" -type f \( -name 'crash-*' -o -name 'leak-*' \
      -o -name 'timeout-*' -o -name 'oom-*' \) -print0)
  if [ "$status" -ne 0 ] || [ ${#found[@]} -gt 0 ]; then
    failed=1
    tail -n 60 "build-fuzz/fuzz_$h.log"
    mkdir -p "fuzz/regressions/$h"
    for f in "${found[@]}"; do cp "$f" "fuzz/regressions/$h/"; done
    echo "FAIL: $h found ${#found[@]} failing input(s) (exit $status); copied to fuzz/regressions/$h/"
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: ${#harnesses[@]} harnesses, no finding"
