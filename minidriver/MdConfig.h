// The settings that a container updater hands, by value, to the card object
// it makes and on to that card object's reader. Of its fields only the file
// cache's lifetime is read; the updaters fill the record with zeros but for
// the second byte, which they set to 1.
#pragma once

#include <cstdint>

struct MdConfig {
    std::uint8_t reserved0 = 0;
    std::uint8_t updaterFlag = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    // Seconds that the card object's own file cache keeps a content; 0 keeps
    // the cache off.
    std::uint32_t cacheLifetime = 0;
};
