// Directory entries of the emulated file system as the card stores them,
// for the tests that put a directory of their own on the simulated ZEMA 4.0
// Mavik card.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/engine/Apdu.h"

namespace mdtest {

inline const sim::Bytes kFsAid = sim::FromHex("D2760000030B01");
constexpr std::size_t kDirectorySize = 3402;

// A directory entry as the card stores it.
struct E {
    std::string directory;
    std::string name;
    std::uint32_t size = 0;
    std::uint8_t access = 1;
    std::uint8_t type = 0;
    std::uint8_t record = 0;
    std::uint8_t flags = 0;
    std::uint16_t keyReference = 0;
    std::uint8_t container = 0;

    sim::Bytes Bytes34() const {
        sim::Bytes e(34, 0x00);
        e[0] = 0x01;
        for (int i = 0; i < 4; ++i) e[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        e[5] = flags;
        e[6] = access;
        e[7] = type;
        e[8] = record;
        e[9] = container;
        e[10] = static_cast<std::uint8_t>(keyReference);
        e[11] = static_cast<std::uint8_t>(keyReference >> 8);
        std::copy(name.begin(), name.end(), e.begin() + 16);
        std::copy(directory.begin(), directory.end(), e.begin() + 25);
        return e;
    }
};
inline const sim::Bytes kFreeEntry(34, 0x00);

inline E Dir(const std::string& name) {
    E e;
    e.name = name;
    e.flags = 0x08;
    return e;
}
inline E Plain(const std::string& directory, const std::string& name, std::uint32_t size, std::uint8_t record) {
    E e;
    e.directory = directory;
    e.name = name;
    e.size = size;
    e.record = record;
    return e;
}

// 01, the count, the entries, zeros to the file's size.
inline sim::Bytes DirectoryFile(const std::vector<sim::Bytes>& entries, std::size_t fileSize = kDirectorySize) {
    sim::Bytes file{0x01, static_cast<std::uint8_t>(entries.size())};
    for (const sim::Bytes& e : entries) file.insert(file.end(), e.begin(), e.end());
    if (file.size() < fileSize) file.resize(fileSize, 0x00);
    return file;
}

}  // namespace mdtest
