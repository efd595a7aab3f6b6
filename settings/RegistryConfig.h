// The module's settings, read once from the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Halvordin\PKCS11 on first use and kept until
// Release (C_Finalize), so that the next C_Initialize reads them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "settings/SecretText.h"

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

    // The secrets of the PIN calls and of device authentication, each with
    // its default where the registry names none. A registry value of another
    // type or size, one too long or unreadable, and every one the reading did
    // not reach when the key could not be read whole, is malformed: the call
    // that needs it fails, everything else keeps working. Never logged, and
    // wiped when the configuration is released.
    struct Secret {
        std::string_view value;  // the bytes; empty when malformed
        bool malformed;
    };
    // The user PIN's transport value that C_InitPIN presents as the old one:
    // "TransportPin", six bytes (REG_SZ of six characters or REG_BINARY of
    // six bytes), default "000000", on all cards but ECC cards, and
    // "TransportPinEcc", five ASCII digits (REG_SZ), default "00000", on those.
    static Secret GetTransportPin();
    static Secret GetEccTransportPin();
    static constexpr const char* kDefaultTransportPin = "000000";
    static constexpr const char* kDefaultEccTransportPin = "00000";
    // Device authentication, each REG_BINARY of at most kMaxDeviceAuthValue
    // bytes: "DeviceAuthHostKey", the host's RSA key pair (PKCS #8 DER), and
    // "DeviceAuthCertificate1" and "DeviceAuthCertificate2", the
    // card-verifiable certificates of its public key (DO 5F37, then DO
    // 5F38). What they hold is judged by device authentication. Defaults:
    // the values that the simulated Vemo RSA cards accept.
    static Secret GetDeviceAuthHostKey();
    static Secret GetDeviceAuthCertificate1();
    static Secret GetDeviceAuthCertificate2();
    static constexpr std::size_t kMaxDeviceAuthValue = 2048;
    static void Release();
    // The memory the configuration lives in, whether loaded or not: what a
    // release leaves there can be looked at.
    static const unsigned char* StorageForTest(std::size_t& size);

private:
    RegistryConfig();
    static RegistryConfig& Instance();
    void Load();
    // Reads the key's values; false when it is there and could not be read
    // to its end.
    bool ReadKey();
    // Takes a value read: its data has one byte of room after length.
    void TakeValue(const char* name, plat::DWORD type, unsigned char* data, plat::DWORD length);
    // Takes a value of a secret setting; false when the name is none of them.
    bool TakeSecret(const char* name, plat::DWORD type, const unsigned char* data, plat::DWORD length);

    bool pinPad_ = true;
    bool whiteList_ = false;
    bool readOnly_ = false;
    bool threading_ = true;
    std::string logPath_;
    SecretText<6> paceCan_{kDefaultPaceCan};
    // A secret setting and whether the registry's value was malformed.
    template <std::size_t Capacity>
    struct SecretSetting {
        explicit SecretSetting(std::string_view initial) : value(initial) {}
        SecretText<Capacity> value;
        bool malformed = false;
        bool read = false;  // the registry's value was taken
        Secret Get() const { return {value.View(), malformed}; }
        void Set(std::string_view bytes) {
            value.Assign(bytes);
            malformed = false;
            read = true;
        }
        void SetMalformed() {
            value.Wipe();
            malformed = true;
            read = true;
        }
        void MalformedUnlessRead() {
            if (!read) SetMalformed();
        }
    };
    SecretSetting<6> transportPin_{kDefaultTransportPin};
    SecretSetting<5> eccTransportPin_{kDefaultEccTransportPin};
    SecretSetting<kMaxDeviceAuthValue> hostKey_;
    SecretSetting<kMaxDeviceAuthValue> certificate1_;
    SecretSetting<kMaxDeviceAuthValue> certificate2_;
    std::vector<ConfiguredReader> readers_;

    static RegistryConfig* instance_;
};
