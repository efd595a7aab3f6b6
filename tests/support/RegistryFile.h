// A registry file for one test: written to a temporary path that
// P11ZEMA_REGISTRY names while the object lives.
#pragma once

#include <string>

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

// Removes P11ZEMA_REGISTRY's file choice: the default path, which tests never create.
void PointRegistryAtNothing();
