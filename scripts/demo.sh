#!/usr/bin/env bash
# One-command demo: builds Tolvaneer and TolvaneerClient, then, for each of the four methods,
# runs the server and the client on 127.0.0.1 in a temporary folder (passphrase and seed on
# their command lines), recovers both keys with the openssl command lines of their .bat
# files and shows whether the two keys are equal. The secret itself is never printed.
set -euo pipefail
cd "$(dirname "$0")/.."

PASS="demo-passphrase"
SEED="demo-seed"

bash scripts/install-deps.sh
echo "Building Tolvaneer and TolvaneerClient..."
cmake -S . -B build >/dev/null
cmake --build build -j2 --target Tolvaneer TolvaneerClient >/dev/null
server_bin="$PWD/build/Tolvaneer"
client_bin="$PWD/build/TolvaneerClient"

work="$(mktemp -d /tmp/tolvaneer-demo-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# A loopback port on which nothing listens yet.
free_port() {
  local port
  for port in $(seq 46600 46699); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Recovers the .key file in folder $1 from base name $2 with the second line of its .bat
# (the openssl command that asks for the passphrase), given the passphrase with -pass.
recover() {
  local dir="$1" name="$2" line
  line="$(sed -n 2p "$dir/$name.bat")"
  (cd "$dir" && eval "$line -pass pass:$PASS") >/dev/null 2>&1
}

size_of() { if [ -f "$1" ]; then stat -c %s "$1"; else echo "-"; fi; }

results=()
failed=0
for method in DH EC X25519 X448; do
  dir="$work/$method"
  mkdir -p "$dir/server" "$dir/client"
  port="$(free_port)"
  echo
  echo "== $method on 127.0.0.1 port $port =="
  # Both start at once: the client retries its connect until the server listens.
  (cd "$dir/server" && exec "$server_bin" "-LisPort=$port" -ClientIP=127.0.0.1 -TimeOut=10 \
     "-$method" "-Seed=$SEED" "-Pass=$PASS" >server.log 2>&1) &
  server_pid=$!
  client_code=0
  (cd "$dir/client" && exec "$client_bin" -Host=127.0.0.1 "-Port=$port" -TimeOut=10 \
     "-$method" "-Seed=$SEED" "-Pass=$PASS" -Out=Tolvaneer >client.log 2>&1) || client_code=$?
  server_code=0
  wait "$server_pid" || server_code=$?
  sed 's/^/  server | /' "$dir/server/server.log"
  sed 's/^/  client | /' "$dir/client/client.log"
  echo "  keys   | in each folder: $(sed -n 2p "$dir/client/Tolvaneer.bat" 2>/dev/null) -pass pass:$PASS"

  same="no"
  if [ "$server_code" -eq 0 ] && [ "$client_code" -eq 0 ] &&
     recover "$dir/server" Tolvaneer && recover "$dir/client" Tolvaneer &&
     cmp -s "$dir/server/Tolvaneer.key" "$dir/client/Tolvaneer.key"; then
    same="yes"
  else
    failed=1
  fi
  results+=("$(printf '%-8s %11s %11s %13s %13s   %s' "$method" "$server_code" "$client_code" \
    "$(size_of "$dir/server/Tolvaneer.key")" "$(size_of "$dir/client/Tolvaneer.key")" "$same")")
done

echo
echo "Summary (seed \"$SEED\", passphrase given on the command line):"
printf '%-8s %11s %11s %13s %13s   %s\n' "method" "server exit" "client exit" \
  "server .key" "client .key" "same key"
for line in "${results[@]}"; do echo "$line"; done
if [ "$failed" -eq 0 ]; then
  echo "Both programs recovered the same 32-byte key for every method."
else
  echo "At least one method did not give the same key on both sides." >&2
  exit 1
fi
