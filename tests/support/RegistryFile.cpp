/*
 * Writes temporary registry files and points P11ZEMA_REGISTRY at them: RegistryFile holds a file
 * of given text, UnreadableRegistry a path the module cannot read as one, and both point the
 * variable at a missing file again when destroyed.
 */
#include "tests/support/RegistryFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"

RegistryFile RegistryFile::WithValues(const std::string& values) {
    return RegistryFile("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n" +
                        values);
}

RegistryFile::RegistryFile(const std::string& wholeFile) {
    char name[] = "/tmp/zema-registry-XXXXXX";
    // mkstemp creates the uniquely named file; the descriptor is closed and the text written
    // through a stream that truncates it.
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << wholeFile;
    setenv("P11ZEMA_REGISTRY", path_.c_str(), 1);
}

// The emptied path makes the moved-from object's destructor do nothing.
RegistryFile::RegistryFile(RegistryFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

RegistryFile::~RegistryFile() {
    if (path_.empty()) return;
    std::remove(path_.c_str());
    // A newer file may be in force already; only our own choice is undone.
    const char* current = std::getenv("P11ZEMA_REGISTRY");
    if (current != nullptr && path_ == current) PointRegistryAtNothing();
}

std::string UnreadableRegistry::FileOfSize(std::size_t size) {
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n"
        "\"ReadOnly\"=\"true\"\r\n\"TransportPin\"=\"314159\"\r\n";
    // Each comment line is 80 bytes; whole lines are added while they fit and spaces fill the
    // rest, so with 200 bytes to go two lines and 40 spaces follow. size must be at least the
    // values' length.
    const std::string comment = "; " + std::string(76, '-') + "\r\n";
    while (text.size() + comment.size() <= size) text += comment;
    text += std::string(size - text.size(), ' ');
    return text;
}

UnreadableRegistry::UnreadableRegistry(Kind kind) : kind_(kind) {
    char name[] = "/tmp/zema-registry-XXXXXX";
    switch (kind) {
        case Kind::Device:
            path_ = "/dev/null";
            break;
        case Kind::Directory:
            path_ = mkdtemp(name);
            break;
        case Kind::Fifo:
            path_ = mkdtemp(name);
            path_ += "/fifo";
            mkfifo(path_.c_str(), 0600);
            // Opening the write end non-blocking succeeds only while a reader waits, and closing
            // it at once gives that reader end of file.
            writer_ = std::thread([this] {
                while (!stop_) {
                    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            break;
        case Kind::Oversized: {
            const int fd = mkstemp(name);
            if (fd >= 0) close(fd);
            path_ = name;
            std::ofstream(path_, std::ios::binary) << FileOfSize(plat::kMaxRegistryFileBytes + 1);
            break;
        }
    }
    setenv("P11ZEMA_REGISTRY", path_.c_str(), 1);
}

UnreadableRegistry::~UnreadableRegistry() {
    // The writer thread stops before the FIFO is unlinked.
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    PointRegistryAtNothing();
    switch (kind_) {
        case Kind::Device:
            break;
        case Kind::Directory:
            rmdir(path_.c_str());
            break;
        case Kind::Fifo:
            unlink(path_.c_str());
            // The FIFO's parent is the directory mkdtemp made.
            rmdir(path_.substr(0, path_.rfind('/')).c_str());
            break;
        case Kind::Oversized:
            unlink(path_.c_str());
            break;
    }
}

void PointRegistryAtNothing() { setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-test-registry.reg", 1); }
