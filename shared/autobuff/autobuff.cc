/*
 * Implements AutoBuff, where Resize is the only place that allocates. It builds a new block of
 * exactly the asked size, copies any kept content into it and deletes the old one. Reserve,
 * Assign, Append and Terminate grow through Resize, then write their bytes and a trailing NUL.
 */
#include "shared/autobuff/autobuff.h"

#include <new>

AutoBuff::~AutoBuff() {
    delete[] data;
}

bool AutoBuff::Resize(int32_t size, bool keep) {
    if (size <= 0) {
        Free();
        return true;
    }
    if (size == capacity)
        return true;
    if (size > limit)
        return false;

    // The non-throwing new gives null when memory runs out, so failure is a false result and the
    // old block stays as it was.
    uint8_t* block = new (std::nothrow) uint8_t[size];
    if (block == nullptr)
        return false;

    if (data != nullptr) {
        int32_t kept = 0;
        // Example: with Len() 10, Resize(4, true) keeps 4 bytes and Len() becomes 4; with keep
        // false, Len() becomes 0.
        if (keep && len > 0) {
            kept = len < size ? len : size;
            for (int32_t i = 0; i < kept; ++i)
                block[i] = data[i];
        }
        len = kept;
        delete[] data;
    }
    data = block;
    capacity = size;
    return true;
}

bool AutoBuff::Reserve(int32_t size, bool keep) {
    if (capacity < size)
        return Resize(size, keep);
    return true;
}

bool AutoBuff::Assign(const void* bytes, int32_t n) {
    if (bytes == nullptr || n < 1) {
        Free();
        return true;
    }
    Clear();
    // 64-bit sum: a request near INT32_MAX must fail against the limit, not wrap.
    const int64_t need = int64_t{n} + 1;
    if (need > capacity) {
        if (need > limit || !Resize(static_cast<int32_t>(need), false))
            return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < n; ++i)
        data[i] = src[i];
    len = n;
    data[n] = 0;
    return true;
}

bool AutoBuff::Append(const void* bytes, int32_t n) {
    if (bytes == nullptr || n < 1)
        return false;
    // Example: Len() 65000 plus n 600 plus 1 is 65601, above the 65535 limit, so the call fails
    // with no change.
    const int64_t need = int64_t{len} + n + 1;
    if (need > capacity) {
        if (need > limit || !Resize(static_cast<int32_t>(need), true))
            return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < n; ++i)
        data[len + i] = src[i];
    len += n;
    data[len] = 0;
    return true;
}

void AutoBuff::Clear() {
    len = 0;
    if (data != nullptr)
        data[0] = 0;
}

void AutoBuff::SetLen(int32_t n) {
    if (data != nullptr && n >= 0 && n <= capacity)
        len = n;
}

bool AutoBuff::Terminate() {
    // A full block has no room for the NUL, so it grows by one byte and keeps the content.
    if (len == capacity) {
        if (!Resize(capacity + 1, true))
            return false;
    }
    data[len] = 0;
    return true;
}

void AutoBuff::Free() {
    delete[] data;
    data = nullptr;
    capacity = 0;
    len = 0;
}

const char* AutoBuff::CStr() const {
    // With Len() 0 a literal is returned, so even a null block gives valid text.
    if (len > 0)
        return reinterpret_cast<const char*>(data);
    return "";
}
