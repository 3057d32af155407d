// Bytes, the one byte-string type of every test (unit, black-box and hostile-client), and its
// hexadecimal text: Hex prints bytes so that a failed comparison shows readable values, FromHex
// reads a hex text (a test vector, a table row) back into bytes. Plain values and functions
// without state, safe from any thread. Portable: the unit tests that run on Windows use it too.
#ifndef TOLVANEER_TESTS_SUPPORT_BYTES_H_
#define TOLVANEER_TESTS_SUPPORT_BYTES_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// The bytes of a text, one byte for each character.
Bytes BytesOf(const std::string& text);

// Letters of the hex digits above 9: lower case unless a text to compare with is in upper case
// (what the programs and the openssl tool print).
enum class HexCase { kLower, kUpper };

// Two hex digits for each byte, nothing between them; "" for no bytes.
std::string Hex(const void* bytes, size_t count, HexCase letters = HexCase::kLower);
std::string Hex(const Bytes& bytes, HexCase letters = HexCase::kLower);
std::string Hex(const std::string& bytes, HexCase letters = HexCase::kLower);

// The bytes of hex digits of either case, read as a big-endian number: an odd count of digits
// has a zero in front (the P-521 values of the NIST vectors). A character that is no hex digit
// throws std::invalid_argument, so that a mistyped table row fails its test.
Bytes FromHex(const std::string& digits);

}  // namespace test_support

#endif  // TOLVANEER_TESTS_SUPPORT_BYTES_H_
