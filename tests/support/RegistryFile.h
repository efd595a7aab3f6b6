// A registry file for one test: written to a temporary path that
// P11ZEMA_REGISTRY names while the object lives.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class RegistryFile {
public:
    // Writes the given values under the module's key, after the header.
    static RegistryFile WithValues(const std::string& values);
    // Writes the text as the whole file.
    explicit RegistryFile(const std::string& wholeFile);
    RegistryFile(RegistryFile&& other) noexcept;
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;
    ~RegistryFile();

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Points P11ZEMA_REGISTRY, while the object lives, at a path that is there
// and is no registry file the module reads: a FIFO (whose write end is
// opened over and over, so that a reading blocked on it would be let go and
// find it empty), a directory, a device, or a regular file one byte larger
// than the module reads, which holds "ReadOnly"="true" and the transport PIN
// 314159.
class UnreadableRegistry {
public:
    enum class Kind { Fifo, Directory, Device, Oversized };
    explicit UnreadableRegistry(Kind kind);
    UnreadableRegistry(const UnreadableRegistry&) = delete;
    UnreadableRegistry& operator=(const UnreadableRegistry&) = delete;
    ~UnreadableRegistry();

    // The file of the given size, with the values of an Oversized one.
    static std::string FileOfSize(std::size_t size);

private:
    Kind kind_;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// Removes P11ZEMA_REGISTRY's file choice: the default path, which tests never create.
void PointRegistryAtNothing();
