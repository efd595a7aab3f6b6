#include "settings/RegistryConfig.h"

#include <cctype>
#include <cstring>
#include <new>

#include "platform/Registry.h"
#include "settings/DeviceAuthDefaults.h"

// The configuration lives in this one place, made and released in it.
RegistryConfig* RegistryConfig::instance_ = nullptr;

namespace {

constexpr const char* kKeyPath = "SOFTWARE\\Halvordin\\PKCS11";
constexpr plat::DWORD kNameRoom = 512;  // names of up to 511 characters
constexpr plat::DWORD kDataRoom = 128;  // the room for every other value
// The values of device authentication are longer.
constexpr plat::DWORD kSecretRoom = RegistryConfig::kMaxDeviceAuthValue;
const char* const kLongSettings[] = {"DeviceAuthHostKey", "DeviceAuthCertificate1", "DeviceAuthCertificate2"};

bool SameText(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Exactly count ASCII digits.
bool IsDigits(const char* text, std::size_t count) {
    std::size_t n = 0;
    for (; text[n] != '\0'; ++n)
        if (n >= count || text[n] < '0' || text[n] > '9') return false;
    return n == count;
}

// A card access number: exactly six ASCII digits.
bool IsCardAccessNumber(const char* text) { return IsDigits(text, 6); }

bool IsLongSetting(const char* name) {
    for (const char* longName : kLongSettings)
        if (SameText(name, longName)) return true;
    return false;
}

// Closes a registry handle when it goes out of scope.
// Clears a buffer that held a setting's data, which may be a secret.
void Wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- != 0) *p++ = 0;
}

struct KeyCloser {
    plat::HKEY key = nullptr;
    ~KeyCloser() {
        if (key != nullptr) plat::RegCloseKey(key);
    }
};

}  // namespace

namespace {
alignas(RegistryConfig) unsigned char g_storage[sizeof(RegistryConfig)];
}  // namespace

RegistryConfig::RegistryConfig()
    : hostKey_(DefaultDeviceAuthHostKey()),
      certificate1_(DefaultDeviceAuthCertificate1()),
      certificate2_(DefaultDeviceAuthCertificate2()) {}

RegistryConfig& RegistryConfig::Instance() {
    if (instance_ == nullptr) {
        instance_ = new (g_storage) RegistryConfig;
        instance_->Load();
    }
    return *instance_;
}

const unsigned char* RegistryConfig::StorageForTest(std::size_t& size) {
    size = sizeof g_storage;
    return g_storage;
}

// A secret setting that the reading did not reach, when the key could not
// be read whole, is malformed: its call fails rather than use the default
// in place of a value the registry may hold.
void RegistryConfig::Load() {
    if (ReadKey()) return;
    transportPin_.MalformedUnlessRead();
    eccTransportPin_.MalformedUnlessRead();
    hostKey_.MalformedUnlessRead();
    certificate1_.MalformedUnlessRead();
    certificate2_.MalformedUnlessRead();
}

// Every value is read on its own: one that is too long or cannot be read
// is lost alone (a secret setting is malformed then), and the next value
// is read. False when the key is there and could not be read to its end.
bool RegistryConfig::ReadKey() {
    KeyCloser machine, key;
    if (plat::RegConnectRegistryA(nullptr, plat::HKEY_LOCAL_MACHINE, &machine.key) != plat::ERROR_SUCCESS) {
        machine.key = nullptr;
        return false;
    }
    const plat::LONG opened = plat::RegOpenKeyExA(machine.key, kKeyPath, 0, plat::KEY_READ, &key.key);
    if (opened != plat::ERROR_SUCCESS) {
        key.key = nullptr;
        return opened == plat::ERROR_FILE_NOT_FOUND;  // no key: no settings
    }
    for (plat::DWORD index = 0;; ++index) {
        char name[kNameRoom];
        plat::DWORD nameLength = kNameRoom;
        const plat::LONG listed =
            plat::RegEnumValueA(key.key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (listed == plat::ERROR_NO_MORE_ITEMS) return true;
        // A longer name is no setting's and no reader's.
        if (listed == plat::ERROR_MORE_DATA) continue;
        if (listed != plat::ERROR_SUCCESS) return false;
        name[nameLength < kNameRoom ? nameLength : kNameRoom - 1] = '\0';

        // One byte more than the data room, so that text stored without its
        // NUL is still read as text and never past what came back.
        const plat::DWORD room = IsLongSetting(name) ? kSecretRoom : kDataRoom;
        plat::BYTE data[kSecretRoom + 1] = {};
        plat::DWORD type = 0, dataLength = room;
        if (plat::RegQueryValueExA(key.key, name, nullptr, &type, data, &dataLength) == plat::ERROR_SUCCESS)
            TakeValue(name, type, data, dataLength < room ? dataLength : room);
        else  // too long for its room (ERROR_MORE_DATA), or unreadable
            TakeSecret(name, plat::REG_NONE, nullptr, 0);
        Wipe(data, sizeof data);
    }
}

void RegistryConfig::TakeValue(const char* name, plat::DWORD type, unsigned char* data, plat::DWORD length) {
    data[length] = '\0';
    const char* text = reinterpret_cast<const char*>(data);

    // A DWORD value names a reader, whatever its name; under a secret
    // setting's name it is a secret of the wrong type as well.
    const bool secret = TakeSecret(name, type, data, length);
    if (type == plat::REG_DWORD) {
        // A name too long for a reader name can name no reader: skipped.
        if (length >= 1 && std::strlen(name) <= kMaxReaderName) readers_.push_back({data[0], name});
    } else if (!secret && type == plat::REG_SZ) {
        if (SameText(name, "PinPad") || SameText(name, "usePinPad")) {
            pinPad_ = !SameText(text, "false");
        } else if (SameText(name, "LogPath") || SameText(name, "Log")) {
            logPath_.assign(text, strnlen(text, kMaxLogPath));
        } else if (SameText(name, "ReadOnly")) {
            readOnly_ = SameText(text, "true");
        } else if (SameText(name, "WhiteList") || SameText(name, "UseWhiteList")) {
            whiteList_ = SameText(text, "true");
        } else if (SameText(name, "Threading")) {
            threading_ = SameText(text, "true");
        } else if (SameText(name, "PaceCan")) {
            if (IsCardAccessNumber(text)) paceCan_.Assign(text);
        }
    }
}

bool RegistryConfig::TakeSecret(const char* name, plat::DWORD type, const unsigned char* data, plat::DWORD length) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string_view bytes(text, length);
    if (SameText(name, "TransportPin")) {
        // Six characters of text, or six bytes.
        if (type == plat::REG_SZ && strnlen(text, length) == 6)
            transportPin_.Set(bytes.substr(0, 6));
        else if (type == plat::REG_BINARY && length == 6)
            transportPin_.Set(bytes);
        else
            transportPin_.SetMalformed();
        return true;
    }
    if (SameText(name, "TransportPinEcc")) {
        if (type == plat::REG_SZ && IsDigits(text, 5))
            eccTransportPin_.Set(bytes.substr(0, 5));
        else
            eccTransportPin_.SetMalformed();
        return true;
    }
    SecretSetting<kMaxDeviceAuthValue>* const settings[] = {&hostKey_, &certificate1_, &certificate2_};
    for (std::size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
        if (!SameText(name, kLongSettings[i])) continue;
        if (type == plat::REG_BINARY && length > 0)
            settings[i]->Set(bytes);
        else
            settings[i]->SetMalformed();
        return true;
    }
    return false;
}

const std::vector<ConfiguredReader>& RegistryConfig::GetConfiguredReaders() { return Instance().readers_; }
bool RegistryConfig::IsPinPadEnabled() { return Instance().pinPad_; }
bool RegistryConfig::IsWhiteListEnabled() { return Instance().whiteList_; }
bool RegistryConfig::IsThreadingEnabled() { return Instance().threading_; }
bool RegistryConfig::IsReadOnly() { return Instance().readOnly_; }
const std::string& RegistryConfig::GetLogPath() { return Instance().logPath_; }
std::string_view RegistryConfig::GetPaceCan() { return Instance().paceCan_.View(); }
RegistryConfig::Secret RegistryConfig::GetTransportPin() { return Instance().transportPin_.Get(); }
RegistryConfig::Secret RegistryConfig::GetEccTransportPin() { return Instance().eccTransportPin_.Get(); }
RegistryConfig::Secret RegistryConfig::GetDeviceAuthHostKey() { return Instance().hostKey_.Get(); }
RegistryConfig::Secret RegistryConfig::GetDeviceAuthCertificate1() { return Instance().certificate1_.Get(); }
RegistryConfig::Secret RegistryConfig::GetDeviceAuthCertificate2() { return Instance().certificate2_.Get(); }

void RegistryConfig::Release() {
    if (instance_ == nullptr) return;
    instance_->~RegistryConfig();
    instance_ = nullptr;
}
