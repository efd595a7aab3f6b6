/*
 * Holds one cache slot's name and content, with the clock reading taken at the last Set. Get
 * serves the content only while the clock is at most the stamp plus the lifetime.
 */
#include "minidriver/MdFileCacheSlot.h"

#include <cstring>

using namespace plat;

LONG MdFileCacheSlot::Get(std::uint8_t* buffer, std::uint32_t* length) const {
    if (lifetime_ == 0 || data_.empty() || buffer == nullptr || length == nullptr) return SCARD_E_TIMEOUT;
    // With stamp 1000 and lifetime 60, the content is served up to 1060 and times out at 1061.
    if (clock_() > stamp_ + static_cast<std::int64_t>(lifetime_)) return SCARD_E_TIMEOUT;
    if (*length < data_.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, data_.data(), data_.size());
    *length = static_cast<std::uint32_t>(data_.size());
    return SCARD_S_SUCCESS;
}

LONG MdFileCacheSlot::Set(const std::uint8_t* data, std::uint32_t length) {
    // The old content is dropped before the checks, and the stamp is renewed even when Set is
    // refused.
    data_.clear();
    data_.shrink_to_fit();
    stamp_ = clock_();
    // Empty content is allowed, but Get then answers SCARD_E_TIMEOUT.
    if (length == 0) return SCARD_S_SUCCESS;
    if (data == nullptr || length > kMaxContent) return SCARD_E_INVALID_PARAMETER;
    data_.assign(data, data + length);
    return SCARD_S_SUCCESS;
}

void MdFileCacheSlot::SetName(const char* name) {
    std::memset(name_, 0, sizeof name_);
    // Longer names are cut at kMaxName characters, the same count that IndexOf compares with
    // strncmp.
    if (name != nullptr) std::strncpy(name_, name, kMaxName);
}
