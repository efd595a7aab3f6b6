#include "tests/support/RegistryFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

RegistryFile RegistryFile::WithValues(const std::string& values) {
    return RegistryFile("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n" +
                        values);
}

RegistryFile::RegistryFile(const std::string& wholeFile) {
    char name[] = "/tmp/zema-registry-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << wholeFile;
    setenv("P11ZEMA_REGISTRY", path_.c_str(), 1);
}

RegistryFile::RegistryFile(RegistryFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

RegistryFile::~RegistryFile() {
    if (path_.empty()) return;
    std::remove(path_.c_str());
    // A newer file may be in force already; only our own choice is undone.
    const char* current = std::getenv("P11ZEMA_REGISTRY");
    if (current != nullptr && path_ == current) PointRegistryAtNothing();
}

void PointRegistryAtNothing() { setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-test-registry.reg", 1); }
