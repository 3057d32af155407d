#!/usr/bin/env bash
# Runs the programs and the whole test suite under memory checkers:
#   1. the CMake preset asan-ubsan (build-asan): every target and test built with
#      AddressSanitizer and UndefinedBehaviorSanitizer, and the whole test suite run with them
#      (an error aborts the process, which the tests see as a death by signal);
#   2. valgrind memcheck of complete runs of both programs, server and client talking to each
#      other on 127.0.0.1, for the four methods: no error and no definitely lost memory.
#
#   SANITIZE_SKIP_ASAN=1  only the valgrind part
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ "${SANITIZE_SKIP_ASAN:-0}" != 1 ]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
  cmake --preset asan-ubsan >/dev/null
  cmake --build --preset asan-ubsan
  ctest --preset asan-ubsan
fi

echo "== valgrind memcheck of complete runs (build)"
cmake -S . -B build >/dev/null
cmake --build build -j2 --target Tolvaneer TolvaneerClient

logs=build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite)
server=$PWD/build/Tolvaneer
client=$PWD/build/TolvaneerClient

# run_pair NAME SERVER_OPTIONS... -- CLIENT_OPTIONS...: both programs under memcheck in a
# folder of their own; both must end with 0 and store the same secret.
run_pair() {
  local name=$1
  shift
  local sargs=() cargs=()
  while [ "$1" != "--" ]; do sargs+=("$1"); shift; done
  shift
  cargs=("$@")
  local dir="$logs/$name"
  mkdir -p "$dir"
  local attempt port spid
  for attempt in 1 2 3; do
    port=$(shuf -i 20000-60999 -n 1)
    (cd "$dir" && exec "${memcheck[@]}" --log-file=server.vg "$server" -LisPort="$port" \
      -TimeOut=60 "${sargs[@]}" >server.out 2>server.err) &
    spid=$!
    for _ in $(seq 1 600); do
      grep -q "Listening on port" "$dir/server.out" 2>/dev/null && break
      kill -0 "$spid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q "Listening on port" "$dir/server.out" 2>/dev/null && break
    wait "$spid" || true
    if [ "$attempt" = 3 ]; then
      echo "FAIL $name: the server did not listen"; cat "$dir/server.err"; return 1
    fi
  done
  local crc=0 src=0
  (cd "$dir" && exec "${memcheck[@]}" --log-file=client.vg "$client" -Port="$port" \
    -TimeOut=60 -Out=Client "${cargs[@]}" >client.out 2>client.err) || crc=$?
  wait "$spid" || src=$?
  if [ "$src" -ne 0 ] || [ "$crc" -ne 0 ]; then
    echo "FAIL $name: server exit $src, client exit $crc"
    for f in server.err server.vg client.err client.vg; do echo "--- $f"; cat "$dir/$f"; done
    return 1
  fi
  local ours theirs
  ours=$(decode "$dir/Tolvaneer.dat" "${sargs[@]}")
  theirs=$(decode "$dir/Client.dat" "${sargs[@]}")
  if [ "$(echo "$ours" | wc -w)" -ne 32 ] || [ "$ours" != "$theirs" ]; then
    echo "FAIL $name: the two programs did not store the same 32-byte secret"
    return 1
  fi
  echo "ok   $name"
}

# decode FILE OPTIONS...: the secret of a .dat file as hex, opened as the .bat file says.
decode() {
  local file=$1 pass=""
  shift
  for a in "$@"; do case $a in -Pass=*) pass=${a#-Pass=} ;; esac; done
  if [ -n "$pass" ]; then
    openssl enc -d -a -A -aes-256-cbc -md sha256 -in "$file" -pass "pass:$pass" 2>/dev/null | od -An -tx1
  else
    openssl base64 -d -A -in "$file" | od -An -tx1
  fi
}

failed=0
run_pair dh -DH -- -DH || failed=1
run_pair ec -EC=secp384r1 -Seed=valgrind -- -EC=secp384r1 -Seed=valgrind || failed=1
run_pair x25519 -X25519 -Pass=memcheck -- -X25519 -Pass=memcheck || failed=1
run_pair x448 -X448 -- -X448 || failed=1
[ "$failed" -eq 0 ] || exit 1
echo "sanitize: sanitized test suite and memcheck runs clean"
