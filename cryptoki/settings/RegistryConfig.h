// The module's settings, read once from the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Halvordin\PKCS11 on first use and kept until
// Release (C_Finalize), so that the next C_Initialize reads them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cryptoki/settings/SecretText.h"

// A reader named in the registry: a REG_DWORD value whose name is the reader
// name and whose low byte is the slot id.
struct ConfiguredReader {
    std::int32_t slotId;
    std::string readerName;  // at most 255 characters, compared exactly
};

class RegistryConfig {
public:
    static constexpr std::size_t kMaxReaderName = 255;
    static constexpr std::size_t kMaxLogPath = 259;

    static const std::vector<ConfiguredReader>& GetConfiguredReaders();
    static bool IsPinPadEnabled();
    static bool IsWhiteListEnabled();
    static bool IsThreadingEnabled();
    static bool IsReadOnly();
    static const std::string& GetLogPath();
    // The card access number that opens a PACE channel through the reader:
    // the REG_SZ value "PaceCan", six ASCII digits; any other value keeps the
    // default kDefaultPaceCan ("000000"). It is a secret: never logged, and
    // wiped when the configuration is released.
    static std::string_view GetPaceCan();
    static constexpr const char* kDefaultPaceCan = "000000";
    static void Release();
    // The memory the configuration lives in, whether loaded or not: what a
    // release leaves there can be looked at.
    static const unsigned char* StorageForTest(std::size_t& size);

private:
    RegistryConfig() = default;
    static RegistryConfig& Instance();
    void Load();

    bool pinPad_ = true;
    bool whiteList_ = false;
    bool readOnly_ = false;
    bool threading_ = true;
    std::string logPath_;
    SecretText<6> paceCan_{kDefaultPaceCan};
    std::vector<ConfiguredReader> readers_;

    static RegistryConfig* instance_;
};
