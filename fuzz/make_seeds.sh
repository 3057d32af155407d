#!/usr/bin/env bash
# Writes the seed corpus of the harnesses into fuzz/corpus/ (committed; run again only to
# renew it). KX seeds are valid client messages of the four methods, made with the openssl
# tool, each behind the byte that picks the server's method (0 DH, 1 EC, 2 X25519, 3 X448;
# +4 adds a seed to the derivation).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# kx_message SELECTOR CODE DERFILE OUT: the selector byte, "KX", the code, the big-endian
# length and the DER key.
kx_message() {
  local len
  len=$(stat -c %s "$3")
  {
    printf "\\x$(printf %02x "$1")KX%s" "$2"
    printf "\\x$(printf %02x $((len >> 8)))\\x$(printf %02x $((len & 255)))"
    cat "$3"
  } >"$4"
}

public_der() {  # public_der PRIVATE.pem OUT.der
  openssl pkey -in "$1" -pubout -outform DER -out "$2"
}

mkdir -p corpus/kx_intake corpus/server_args corpus/encoders
rm -f corpus/kx_intake/* corpus/server_args/* corpus/encoders/*

openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:3 -out "$work/dh.param" 2>/dev/null
openssl genpkey -paramfile "$work/dh.param" -out "$work/dh.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$work/ec.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp384r1 -out "$work/ec384.pem"
openssl genpkey -algorithm X25519 -out "$work/x25519.pem"
openssl genpkey -algorithm X448 -out "$work/x448.pem"
for k in dh ec ec384 x25519 x448; do public_der "$work/$k.pem" "$work/$k.der"; done

kx_message 0 DH "$work/dh.der" corpus/kx_intake/dh
kx_message 1 EC "$work/ec.der" corpus/kx_intake/ec
kx_message 6 X2 "$work/x25519.der" corpus/kx_intake/x25519_seeded
kx_message 3 X4 "$work/x448.der" corpus/kx_intake/x448
# Accepted by the checks, refused by the derivation: another curve, another key type.
kx_message 1 EC "$work/ec384.der" corpus/kx_intake/ec_other_curve
kx_message 2 X2 "$work/x448.der" corpus/kx_intake/x25519_with_x448_key

# Argument vectors, NUL between the arguments.
printf -- '-LisPort=6600\0-TimeOut=7\0-DH' >corpus/server_args/dh
printf -- '-EC=secp384r1\0-Pass=secret\0-Seed=abc\0-ClientIP=127.0.0.1' >corpus/server_args/ec
printf -- '-X448\0-LisPort= +65535\0-TimeOut=-3' >corpus/server_args/x448
printf -- '-EC\0-Pass\0-h' >corpus/server_args/help
printf -- '-X25519\0-X448' >corpus/server_args/conflict

# Bytes to encode, behind the capacity byte (4: exactly the text's length).
printf '\x04abc' >corpus/encoders/abc
printf '\x05Salted__\x01\x02\x03\x04\x05\x06\x07\x08' >corpus/encoders/salted
head -c 32 /dev/urandom | { printf '\x03'; cat; } >corpus/encoders/secret32
# Texts for the decoder: a secret file's base64 text, and one with bits left over.
printf '\x04AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=' >corpus/encoders/base64_secret
printf '\x04YR==' >corpus/encoders/base64_loose_bits
