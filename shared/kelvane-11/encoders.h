// The program's own text encoders: standard base64 (RFC 4648 alphabet, "=" padding, never
// broken into lines) and upper-case hexadecimal, and the strict base64 decoder that reads
// back exactly what the encoder writes. The raw functions write into a caller's area; the
// AutoBuff wrappers size their output themselves. No state is kept, so
// any thread may call them on its own buffers. All lengths are signed 32-bit; 0 is failure.
#ifndef TOLVANEER_SHARED_KELVANE_ENCODERS_H_
#define TOLVANEER_SHARED_KELVANE_ENCODERS_H_

#include <cstdint>

#include "shared/autobuff/autobuff.h"

namespace Kelvane {

// Length of the base64 text for n bytes, without terminator: 4 * ceil(n / 3); 0 for a
// negative n and for an n whose text would not fit a signed 32-bit length.
[[nodiscard]] int32_t Base64Size(int32_t n);

// Writes the base64 text of inLength bytes at in into out and returns its length, adding a
// NUL only when outCapacity is larger than the text. Returns 0 and writes nothing when a
// pointer is null, out and in are the same address, inLength < 1 or too large, or
// outCapacity < Base64Size(inLength).
[[nodiscard]] int32_t Base64Encode(char* out, int32_t outCapacity, const uint8_t* in,
                                   int32_t inLength);

// Replaces out by the base64 text of in's content, NUL-terminated. out is grown to the text
// and its NUL before anything is written, so the text never moves to another block (a buffer
// that already has that room keeps its block). Returns the text length; 0 (out empty) when
// in is empty or out cannot grow.
[[nodiscard]] int32_t Base64EncodeBuff(AutoBuff& out, const AutoBuff& in);

// Decodes the base64 text of inLength characters at in into out and returns the number of
// bytes, 3 * inLength / 4 less one per "=". Only the canonical text is accepted, as the
// encoder writes it: whole groups of four characters of the alphabet, "=" only as the last
// one or two characters, and the bits that a padded group leaves over all zero; no line
// ends, blanks or other characters. Returns 0 and writes nothing when a pointer is null, out
// and in are the same address, the text is empty or not canonical, or outCapacity is below
// the byte count. No terminator is written.
int32_t Base64Decode(uint8_t* out, int32_t outCapacity, const char* in, int32_t inLength);

// Replaces out by the bytes that in's content decodes to, NUL-terminated. out's old block is
// wiped first, since the decoded bytes are often secret and so may be what it held. Returns
// the byte count; 0 (out empty) when the text is empty or not canonical, or out cannot grow.
int32_t Base64DecodeBuff(AutoBuff& out, const AutoBuff& in);

// Writes two upper-case hex digits per input byte into out and returns 2 * inLength, adding a
// NUL only when outCapacity is larger than that. Returns 0 and writes nothing when a pointer
// is null, out and in are the same address, inLength < 1 or too large, or outCapacity <
// 2 * inLength.
[[nodiscard]] int32_t HexEncode(char* out, int32_t outCapacity, const uint8_t* in,
                                int32_t inLength);

// Replaces out by the 16-digit hex text of exactly 8 bytes at in, NUL-terminated. Returns 16;
// 0 (out empty) when in is null or out cannot grow.
[[nodiscard]] int32_t HexEncode8(AutoBuff& out, const uint8_t* in);

}  // namespace Kelvane

#endif  // TOLVANEER_SHARED_KELVANE_ENCODERS_H_
