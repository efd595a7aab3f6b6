// One cached file content: its name, when it was stored and for how long it
// answers. A slot with lifetime 0 never answers. Contents of 4,096 bytes or
// more are never kept.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "minidriver/MdClock.h"
#include "platform/Pcsc.h"

class MdFileCacheSlot {
public:
    static constexpr std::uint32_t kMaxName = 23;
    static constexpr std::uint32_t kMaxContent = 4095;

    explicit MdFileCacheSlot(MdClock clock = MdSystemTime) : clock_(std::move(clock)) {}

    // The content while fresh (up to and including stamp + lifetime):
    // SCARD_E_TIMEOUT when nothing is held or it is stale;
    // SCARD_E_INSUFFICIENT_BUFFER (length unchanged) when length is below the
    // content's size. length is in/out.
    plat::LONG Get(std::uint8_t* buffer, std::uint32_t* length) const;
    // Drops what was held and stamps the slot; keeps a copy of the data.
    // Length 0 only drops; no data or 4,096 bytes or more:
    // SCARD_E_INVALID_PARAMETER, with nothing held.
    plat::LONG Set(const std::uint8_t* data, std::uint32_t length);

    const char* Name() const { return name_; }
    bool Named() const { return name_[0] != '\0'; }
    // At most kMaxName characters of name are kept.
    void SetName(const char* name);
    std::uint32_t Lifetime() const { return lifetime_; }
    void SetLifetime(std::uint32_t seconds) { lifetime_ = seconds; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(data_.size()); }

private:
    MdClock clock_;
    char name_[kMaxName + 1] = {};
    std::int64_t stamp_ = 0;
    std::uint32_t lifetime_ = 0;
    std::vector<std::uint8_t> data_;
};
