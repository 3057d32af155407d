#!/usr/bin/env bash
# Checks with readelf that ELF programs carry the protections of the hardened build
# (cmake/Hardening.cmake), so that a flag dropped from the build fails a test:
#   - position-independent executable: ELF type DYN;
#   - full RELRO: a GNU_RELRO segment and immediate binding (BIND_NOW in FLAGS, or NOW in
#     FLAGS_1);
#   - non-executable stack: a GNU_STACK segment without E (no such segment means an
#     executable stack);
#   - stack protector: __stack_chk_fail is referenced;
#   - with FORTIFY=1 (optimised builds with _FORTIFY_SOURCE): some fortified __*_chk function
#     is called, and no function of the printf family is called unfortified (at level 2 every
#     call of them goes through its __*_chk variant, so a plain one means an object that was
#     built without _FORTIFY_SOURCE).
#
# Usage: check_hardening.sh FORTIFY(0|1) PROGRAM...   (READELF=... picks another readelf)
# Exits 0 when every program passes every check, 1 otherwise (each failure on one line), 2 on
# a usage error.
set -uo pipefail

readelf=${READELF:-readelf}
if [ $# -lt 2 ] || { [ "$1" != 0 ] && [ "$1" != 1 ]; }; then
  echo "usage: $0 FORTIFY(0|1) PROGRAM..." >&2
  exit 2
fi
fortify=$1
shift

failures=0
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

for program in "$@"; do
  name=$(basename "$program")
  if ! header=$("$readelf" -hW "$program" 2>&1); then
    fail "$name" "readelf cannot read it: $header"
    continue
  fi
  dynamic=$("$readelf" -dW "$program")
  segments=$("$readelf" -lW "$program")
  # Symbol names of every table, without their version; and those the program imports.
  symbols=$("$readelf" -sW "$program" | awk 'NF >= 8 { sub(/@.*/, "", $8); print $8 }')
  imports=$("$readelf" -W --dyn-syms "$program" |
    awk 'NF >= 8 && $7 == "UND" { sub(/@.*/, "", $8); print $8 }')

  if ! grep -Eq '^ *Type: +DYN ' <<<"$header"; then
    type=$(grep -E '^ *Type:' <<<"$header" | xargs)
    fail "$name" "not a position-independent executable ($type)"
  fi
  grep -Eq '^ *GNU_RELRO ' <<<"$segments" || fail "$name" "no GNU_RELRO segment"
  grep -Eq '\(FLAGS\) .*\bBIND_NOW\b|\(FLAGS_1\) .*\bNOW\b' <<<"$dynamic" ||
    fail "$name" "symbols are bound lazily (no BIND_NOW / NOW)"
  stack=$(grep -E '^ *GNU_STACK ' <<<"$segments")
  if [ -z "$stack" ]; then
    fail "$name" "no GNU_STACK segment (the stack is executable)"
  elif grep -Eq ' RWE ' <<<"$stack"; then
    fail "$name" "the stack is executable (GNU_STACK RWE)"
  fi
  grep -qx '__stack_chk_fail' <<<"$symbols" ||
    fail "$name" "the stack protector is not linked (no __stack_chk_fail)"
  if [ "$fortify" = 1 ]; then
    grep -Eq '^__[a-z_]+_chk$' <<<"$imports" ||
      fail "$name" "no fortified function (__*_chk) is called"
    plain=$(grep -Ex '(v?(f|s|sn|d)?printf)' <<<"$imports" | sort -u | xargs)
    [ -z "$plain" ] || fail "$name" "unfortified calls of: $plain"
  fi
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "ok: $# program(s) hardened$([ "$fortify" = 1 ] && echo ', fortified')"
