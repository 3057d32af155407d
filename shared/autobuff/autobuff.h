// AutoBuff: a growable byte buffer that owns one heap block.
//
// Every subsystem passes its data in an AutoBuff: protocol messages, DER keys, the derived
// secret, ciphertext, encoded text and library error text. The buffer records how many bytes
// at the start of the block are content and, after Assign, Append and Terminate, keeps a NUL
// right after the content, so text can be printed directly while binary data is handled by
// its length.
//
// Rules that every operation keeps:
//   - Data() is null exactly when Capacity() is 0, and then Len() is 0.
//   - 0 <= Len() <= Capacity() <= 65535 (the per-object limit).
//   - Growth is exact: the block becomes precisely the size an operation needs, with no
//     headroom, and is never zero-filled.
//   - Nothing throws: storage comes from the non-throwing array allocation, and exhausted
//     memory or a size above the limit shows as a false result, which the caller must check
//     (the fallible operations are [[nodiscard]]).
//   - A growth copies the content into a new block and releases the old one as it is: a
//     buffer that holds a secret is reserved at its final size before the secret goes in.
//
// Ownership: the block belongs to the buffer alone; AutoBuff is neither copied nor assigned.
// Threads: one buffer must not be used by two threads at once.
#ifndef TOLVANEER_SHARED_AUTOBUFF_AUTOBUFF_H_
#define TOLVANEER_SHARED_AUTOBUFF_AUTOBUFF_H_

#include <cstdint>

class AutoBuff {
  public:
    AutoBuff() = default;
    virtual ~AutoBuff();

    AutoBuff(const AutoBuff&) = delete;
    AutoBuff& operator=(const AutoBuff&) = delete;

    // Makes the block exactly `size` bytes. A size of 0 or less releases the block. With
    // `keep`, the leading min(Len(), size) bytes survive; otherwise Len() becomes 0. No
    // terminator is written. On failure (size above the limit, no memory) nothing changes.
    [[nodiscard]] bool Resize(int32_t size, bool keep);

    // Resize(size, keep) when Capacity() is below size; otherwise true with no change.
    [[nodiscard]] bool Reserve(int32_t size, bool keep);

    // The content becomes a copy of the n bytes followed by a NUL. A null pointer or n < 1
    // releases the block and succeeds. On failure the buffer is left empty (Len() 0).
    // `bytes` must not point into this buffer's own block.
    [[nodiscard]] bool Assign(const void* bytes, int32_t n);

    // Adds a copy of the n bytes after the content, followed by a NUL. A null pointer or
    // n < 1 fails. On failure nothing changes. `bytes` must not point into this buffer.
    [[nodiscard]] bool Append(const void* bytes, int32_t n);

    // Len() becomes 0 and, when there is a block, its first byte becomes 0.
    void Clear();

    // Sets Len() to n when there is a block and 0 <= n <= Capacity(); otherwise no change.
    // No terminator is written: producers call Terminate() next.
    void SetLen(int32_t n);

    // Writes a NUL after the content, first growing the block by one byte when it is full.
    // On failure nothing is written.
    [[nodiscard]] bool Terminate();

    // Releases the block: Data() null, Capacity() 0, Len() 0.
    void Free();

    uint8_t* Data() const { return data; }
    int32_t Len() const { return len; }
    int32_t Capacity() const { return capacity; }
    int32_t Limit() const { return limit; }

    // The content as text; never null (an empty text when Len() is 0).
    const char* CStr() const;

    static constexpr int32_t kLimit = 65535;

  private:
    int32_t limit = kLimit;
    int32_t capacity = 0;
    int32_t len = 0;
    uint8_t* data = nullptr;
};

#endif  // TOLVANEER_SHARED_AUTOBUFF_AUTOBUFF_H_
