#include "shared/autobuff/autobuff.h"

#include <new>

AutoBuff::~AutoBuff() {
    delete[] data_;
}

bool AutoBuff::Resize(int32_t size, bool keep) {
    if (size <= 0) {
        Free();
        return true;
    }
    if (size == capacity_)
        return true;
    if (size > limit_)
        return false;

    uint8_t* block = new (std::nothrow) uint8_t[size];
    if (block == nullptr)
        return false;

    if (data_ != nullptr) {
        int32_t kept = 0;
        if (keep && len_ > 0) {
            kept = len_ < size ? len_ : size;
            for (int32_t i = 0; i < kept; ++i)
                block[i] = data_[i];
        }
        len_ = kept;
        delete[] data_;
    }
    data_ = block;
    capacity_ = size;
    return true;
}

bool AutoBuff::Reserve(int32_t size, bool keep) {
    if (capacity_ < size)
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
    if (need > capacity_) {
        if (need > limit_ || !Resize(static_cast<int32_t>(need), false))
            return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < n; ++i)
        data_[i] = src[i];
    len_ = n;
    data_[n] = 0;
    return true;
}

bool AutoBuff::Append(const void* bytes, int32_t n) {
    if (bytes == nullptr || n < 1)
        return false;
    const int64_t need = int64_t{len_} + n + 1;
    if (need > capacity_) {
        if (need > limit_ || !Resize(static_cast<int32_t>(need), true))
            return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < n; ++i)
        data_[len_ + i] = src[i];
    len_ += n;
    data_[len_] = 0;
    return true;
}

void AutoBuff::Clear() {
    len_ = 0;
    if (data_ != nullptr)
        data_[0] = 0;
}

void AutoBuff::SetLen(int32_t n) {
    if (data_ != nullptr && n >= 0 && n <= capacity_)
        len_ = n;
}

bool AutoBuff::Terminate() {
    if (len_ == capacity_) {
        if (!Resize(capacity_ + 1, true))
            return false;
    }
    data_[len_] = 0;
    return true;
}

void AutoBuff::Free() {
    delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    len_ = 0;
}

const char* AutoBuff::CStr() const {
    if (len_ > 0)
        return reinterpret_cast<const char*>(data_);
    return "";
}
