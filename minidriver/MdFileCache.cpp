/*
 * Maps file names to cache slots by a linear scan of a fixed table. A name claims the first
 * unnamed slot and keeps it; later stores to that name replace the slot's content and stamp.
 */
#include "minidriver/MdFileCache.h"

#include <cstring>

using namespace plat;

MdFileCache::MdFileCache(MdClock clock) {
    // Every slot shares the cache's clock.
    for (MdFileCacheSlot& slot : slots_) slot = MdFileCacheSlot(clock);
}

std::size_t MdFileCache::IndexOf(const char* name) const {
    // A null or empty name never matches, so it can be neither looked up nor stored.
    if (name == nullptr || name[0] == '\0') return kSlots;
    for (std::size_t i = 0; i < kSlots; ++i)
        if (slots_[i].Named() && std::strncmp(slots_[i].Name(), name, MdFileCacheSlot::kMaxName) == 0) return i;
    return kSlots;
}

LONG MdFileCache::LookupByName(const char* name, std::uint8_t* buffer, std::uint32_t* length) const {
    const std::size_t i = IndexOf(name);
    return i < kSlots ? slots_[i].Get(buffer, length) : SCARD_E_FILE_NOT_FOUND;
}

LONG MdFileCache::StoreByName(const char* name, const std::uint8_t* data, std::uint32_t length) {
    const std::size_t i = IndexOf(name);
    if (i < kSlots) {
        // Set's own result is ignored; a refused content leaves the slot empty.
        slots_[i].Set(data, length);
        return SCARD_S_SUCCESS;
    }
    // This check runs only after the lookup fails, because a null or empty name also makes IndexOf
    // return kSlots.
    if (name == nullptr || name[0] == '\0') return SCARD_E_INVALID_PARAMETER;
    for (MdFileCacheSlot& slot : slots_) {
        if (slot.Named()) continue;
        slot.SetName(name);
        // The lifetime is applied only when a slot is named, so a later SetLifetime leaves slots
        // already named unchanged.
        slot.SetLifetime(lifetime_);
        slot.Set(data, length);
        return SCARD_S_SUCCESS;
    }
    return SCARD_E_NO_MEMORY;
}
