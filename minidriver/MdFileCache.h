// File contents kept by name for a fixed number of seconds: a table of 256
// slots. A name, once given to a slot, keeps it for the cache's life; names
// compare exactly (case counts), on their first 23 characters, which is all
// a slot keeps.
#pragma once

#include <array>
#include <cstdint>

#include "minidriver/MdFileCacheSlot.h"

class MdFileCache {
public:
    static constexpr std::size_t kSlots = 256;

    explicit MdFileCache(MdClock clock = MdSystemTime);

    // The lifetime given to each slot when it is first named.
    void SetLifetime(std::uint32_t seconds) { lifetime_ = seconds; }
    std::uint32_t Lifetime() const { return lifetime_; }

    // The named slot's Get; SCARD_E_FILE_NOT_FOUND when no slot has the name.
    plat::LONG LookupByName(const char* name, std::uint8_t* buffer, std::uint32_t* length) const;
    // Sets the named slot, or names the first free one; 0 whatever the slot's
    // Set answered (a content it refused is simply not kept).
    // SCARD_E_NO_MEMORY when every slot has another name.
    plat::LONG StoreByName(const char* name, const std::uint8_t* data, std::uint32_t length);

private:
    // The index of the slot named name; kSlots when none is.
    std::size_t IndexOf(const char* name) const;

    std::uint32_t lifetime_ = 0;
    std::array<MdFileCacheSlot, kSlots> slots_;
};
