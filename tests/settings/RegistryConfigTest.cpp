/*
 * Checks RegistryConfig, which reads settings, reader entries and secrets from a registry file on
 * first use and keeps them until Release. Each test writes a .reg-format file with RegistryFile,
 * or makes the file missing or unreadable. It then calls Release so the next getter reads that
 * file, and checks what the getters return. Setting names match without regard to case, and a
 * value that cannot be read or has no room is dropped alone while the rest is still read. Release
 * must wipe every secret from the storage StorageForTest exposes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/DeviceAuthDefaults.h"
#include "settings/RegistryConfig.h"
#include "tests/support/RegistryFile.h"

namespace {

class RegistryConfigTest : public ::testing::Test {
protected:
    // Release before each test so that values cached by an earlier test are not reused.
    void SetUp() override { RegistryConfig::Release(); }
    // Leaves the cache empty and the registry pointing at no file, so no later test reads this
    // test's file.
    void TearDown() override {
        RegistryConfig::Release();
        PointRegistryAtNothing();
    }
};

// Expected values of the four boolean settings, in the order of the table's columns.
struct Settings {
    bool pinPad, readOnly, whiteList, threading;
};

struct SettingsCase {
    const char* name;
    std::string values;
    Settings expected;
};

// (registry values, PinPad, ReadOnly, WhiteList, Threading)
const SettingsCase kSettingsCases[] = {
    {"no values", "", {true, false, false, true}},
    {"threading upper case", "\"Threading\"=\"TRUE\"\r\n", {true, false, false, true}},
    {"threading 1 is off", "\"Threading\"=\"1\"\r\n", {true, false, false, false}},
    {"threading yes is off", "\"threading\"=\"yes\"\r\n", {true, false, false, false}},
    {"pinpad no stays on", "\"PinPad\"=\"no\"\r\n", {true, false, false, true}},
    {"pinpad False is off", "\"PinPad\"=\"False\"\r\n", {false, false, false, true}},
    {"usePinPad alias", "\"usePinPad\"=\"false\"\r\n", {false, false, false, true}},
    {"later of two aliases wins", "\"PinPad\"=\"false\"\r\n\"usePinPad\"=\"true\"\r\n", {true, false, false, true}},
    {"read only", "\"ReadOnly\"=\"true\"\r\n", {true, true, false, true}},
    {"white list alias", "\"UseWhiteList\"=\"TRUE\"\r\n", {true, false, true, true}},
    {"setting as dword is a reader", "\"ReadOnly\"=dword:00000001\r\n", {true, false, false, true}},
    {"text neither true nor false", "\"ReadOnly\"=\"maybe\"\r\n\"WhiteList\"=\"\"\r\n\"PinPad\"=\"\"\r\n",
     {true, false, false, true}},
    // A value too long for its room is lost alone: what comes after it is read.
    {"too long a value of an ignored setting",
     "\"LogPath\"=\"" + std::string(140, 'x') + "\"\r\n\"ReadOnly\"=\"true\"\r\n",
     {true, true, false, true}},
    {"too long a value of no setting",
     "\"Comment\"=\"" + std::string(4000, 'x') + "\"\r\n\"WhiteList\"=\"true\"\r\n",
     {true, false, true, true}},
    {"too long a value of a setting", "\"Threading\"=\"false" + std::string(200, ' ') + "\"\r\n",
     {true, false, false, true}},
    {"unreadable value", "\"Comment\"=hex:zz\r\n\"ReadOnly\"=\"true\"\r\n", {true, true, false, true}},
};

// From the cases: PinPad and its alias usePinPad turn off only for the text false in any case.
// Threading stays on only for the text true, so 1 and yes turn it off. ReadOnly and WhiteList
// (alias UseWhiteList) turn on only for true. Of two aliases the later in the file wins, and a
// DWORD or a value too long for its room leaves the setting at its default.
TEST_F(RegistryConfigTest, Settings_follow_the_values_read) {
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        RegistryFile file = RegistryFile::WithValues(c.values);
        // Drops what the previous case cached so the getters read this case's file.
        RegistryConfig::Release();
        EXPECT_EQ(RegistryConfig::IsPinPadEnabled(), c.expected.pinPad);
        EXPECT_EQ(RegistryConfig::IsReadOnly(), c.expected.readOnly);
        EXPECT_EQ(RegistryConfig::IsWhiteListEnabled(), c.expected.whiteList);
        EXPECT_EQ(RegistryConfig::IsThreadingEnabled(), c.expected.threading);
    }
}

// The card access number of a PACE channel: six ASCII digits, or the default.
TEST_F(RegistryConfigTest, Card_access_number_is_six_digits_or_the_default) {
    // (registry values, card access number)
    const struct {
        // Only exactly six ASCII digits are taken, leading zeros included as in 000042. Five or
        // seven characters, a letter, empty text or a DWORD all give 000000.
        const char* values;
        const char* can;
    } cases[] = {
        {"", "000000"},
        {"\"PaceCan\"=\"314159\"\r\n", "314159"},
        {"\"pacecan\"=\"271828\"\r\n", "271828"},
        {"\"PaceCan\"=\"31415\"\r\n", "000000"},
        {"\"PaceCan\"=\"3141592\"\r\n", "000000"},
        {"\"PaceCan\"=\"31415a\"\r\n", "000000"},
        {"\"PaceCan\"=\"\"\r\n", "000000"},
        {"\"PaceCan\"=dword:00031415\r\n", "000000"},
        {"\"PaceCan\"=\"000042\"\r\n", "000042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        RegistryFile file = RegistryFile::WithValues(c.values);
        RegistryConfig::Release();
        // GetPaceCan returns a character pointer, copied to std::string for the comparison.
        EXPECT_EQ(std::string(RegistryConfig::GetPaceCan()), c.can);
    }
}

TEST_F(RegistryConfigTest, Card_access_number_leaves_no_trace_once_released) {
    RegistryFile file = RegistryFile::WithValues("\"PaceCan\"=\"314159\"\r\n");
    RegistryConfig::Release();
    ASSERT_EQ(std::string(RegistryConfig::GetPaceCan()), "314159");
    // The second Release must overwrite the digits in the storage, not only mark the settings
    // unread, for the search below to find nothing.
    RegistryConfig::Release();
    std::size_t size = 0;
    // StorageForTest exposes the raw bytes where the settings are kept and writes their length
    // into size.
    const unsigned char* storage = RegistryConfig::StorageForTest(size);
    const std::string memory(reinterpret_cast<const char*>(storage), size);
    EXPECT_EQ(memory.find("314159"), std::string::npos);
}

TEST_F(RegistryConfigTest, Missing_file_keeps_defaults_and_names_no_reader) {
    // Called before any getter, so the first read finds no file and every value keeps its default.
    PointRegistryAtNothing();
    EXPECT_TRUE(RegistryConfig::IsPinPadEnabled());
    EXPECT_FALSE(RegistryConfig::IsReadOnly());
    EXPECT_FALSE(RegistryConfig::IsWhiteListEnabled());
    EXPECT_TRUE(RegistryConfig::IsThreadingEnabled());
    EXPECT_TRUE(RegistryConfig::GetConfiguredReaders().empty());
}

// Every DWORD value names a reader, in file order, with the value's low byte as slot id: 00000105
// gives slot 5 and 000000ff gives 255. This holds even for a setting's name: ReadOnly as a DWORD
// becomes a reader and leaves ReadOnly false, while the text Threading value still turns threading
// off.
TEST_F(RegistryConfigTest, Dword_values_name_readers_with_the_low_byte_as_slot_id) {
    RegistryFile file = RegistryFile::WithValues(
        "\"Virtual PCD 00 00\"=dword:00000105\r\n"
        "\"ReadOnly\"=dword:000000ff\r\n"
        "\"Threading\"=\"false\"\r\n"
        "\"Second Reader\"=dword:00000000\r\n"
        "\"TransportPin\"=dword:00000007\r\n");
    // No Release here: SetUp emptied the cache, so this first getter reads the file just written.
    const auto& readers = RegistryConfig::GetConfiguredReaders();
    ASSERT_EQ(readers.size(), 4u);
    EXPECT_EQ(readers[0].readerName, "Virtual PCD 00 00");
    EXPECT_EQ(readers[0].slotId, 5);
    EXPECT_EQ(readers[1].readerName, "ReadOnly");
    EXPECT_EQ(readers[1].slotId, 255);
    EXPECT_EQ(readers[2].slotId, 0);
    // A secret setting's name with a DWORD: a reader, and a secret of the wrong type.
    EXPECT_EQ(readers[3].readerName, "TransportPin");
    EXPECT_TRUE(RegistryConfig::GetTransportPin().malformed);
    EXPECT_FALSE(RegistryConfig::IsReadOnly());
    EXPECT_FALSE(RegistryConfig::IsThreadingEnabled());
}

TEST_F(RegistryConfigTest, Reader_names_too_long_for_a_reader_are_skipped_and_reading_goes_on) {
    // A 300-character name is too long for a reader while a 255-character one is kept; the long
    // entry is skipped and the values after it are still read.
    const std::string longName(300, 'R');
    const std::string maxName(255, 'M');
    RegistryFile file = RegistryFile::WithValues("\"" + longName + "\"=dword:00000001\r\n\"" + maxName +
                                                 "\"=dword:00000002\r\n\"ReadOnly\"=\"true\"\r\n");
    const auto& readers = RegistryConfig::GetConfiguredReaders();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers[0].readerName, maxName);
    EXPECT_TRUE(RegistryConfig::IsReadOnly());
}

TEST_F(RegistryConfigTest, A_name_longer_than_511_characters_is_skipped_and_reading_goes_on) {
    // A 512-character name is not even taken as a reader, yet the ReadOnly value after it still
    // applies.
    RegistryFile file = RegistryFile::WithValues("\"" + std::string(512, 'N') +
                                                 "\"=dword:00000001\r\n\"ReadOnly\"=\"true\"\r\n");
    EXPECT_TRUE(RegistryConfig::GetConfiguredReaders().empty());
    EXPECT_TRUE(RegistryConfig::IsReadOnly());
}

// Text of exactly 128 bytes stored without its NUL (hex(1), UTF-16 in the
// file) is taken as text and not read past.
TEST_F(RegistryConfigTest, Text_of_128_bytes_without_nul_is_read_within_its_bytes) {
    std::string hex;
    // Builds 128 UTF-16LE code units of A, each written as 41,00, with no terminating 00,00, so
    // the reader must stop at the value's own length.
    for (int i = 0; i < 128; ++i) hex += std::string(i ? "," : "") + "41,00";
    RegistryFile file = RegistryFile::WithValues("\"LogPath\"=hex(1):" + hex + "\r\n\"WhiteList\"=\"true\"\r\n");
    EXPECT_EQ(RegistryConfig::GetLogPath(), std::string(128, 'A'));
    EXPECT_TRUE(RegistryConfig::IsWhiteListEnabled());
}

TEST_F(RegistryConfigTest, Release_makes_the_next_use_read_the_registry_again) {
    {
        RegistryFile file = RegistryFile::WithValues("\"ReadOnly\"=\"true\"\r\n");
        // This first getter reads and caches ReadOnly as true.
        EXPECT_TRUE(RegistryConfig::IsReadOnly());
    }
    RegistryFile changed = RegistryFile::WithValues("\"ReadOnly\"=\"false\"\r\n");
    EXPECT_TRUE(RegistryConfig::IsReadOnly());  // still the values read first
    RegistryConfig::Release();
    EXPECT_FALSE(RegistryConfig::IsReadOnly());
}

// A .reg binary value of the bytes.
std::string Hex(const std::string& bytes) {
    // Lower-case hex pairs joined by commas: the bytes 0 and _ give hex:30,5f, and an empty string
    // gives hex: alone.
    std::string out = "hex:";
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ',';
        // Cast to unsigned char so that bytes above 0x7f index the digit table by their high and
        // low nibbles instead of going negative.
        out += kDigits[static_cast<unsigned char>(bytes[i]) >> 4];
        out += kDigits[static_cast<unsigned char>(bytes[i]) & 0x0F];
    }
    return out;
}

// What a secret setting came to: its bytes, or malformed.
std::string Outcome(RegistryConfig::Secret secret) {
    // Collapses a Secret to one string for comparison: the word malformed, or the value's bytes.
    return secret.malformed ? "malformed" : std::string(secret.value);
}

// The secrets of the PIN calls and of device authentication: the registry's
// value when it has the form, the default when there is none, malformed
// otherwise (another type, a DWORD too, a value too long or unreadable).
TEST_F(RegistryConfigTest, Secret_settings_take_values_of_their_form) {
    // The 700-byte key is larger than the 128-byte room of ordinary values, so it exercises the
    // larger room of device authentication values.
    const std::string key(700, '\x30'), certificate(199, '\x5f');
    // Built-in defaults that these secrets take when the file has no value for them.
    const std::string defaultKey(DefaultDeviceAuthHostKey()), defaultCertificate(DefaultDeviceAuthCertificate1());
    // (registry values, TransportPin, TransportPinEcc, DeviceAuthHostKey, DeviceAuthCertificate1)
    const struct {
        const char* name;
        std::string values;
        std::string transport, eccTransport, hostKey, certificate1;
    } cases[] = {
        {"none", "", "000000", "00000", defaultKey, defaultCertificate},
        {"six characters", "\"TransportPin\"=\"314159\"\r\n", "314159", "00000", defaultKey, defaultCertificate},
        {"six bytes", "\"transportpin\"=hex:00,01,02,ff,fe,30\r\n", std::string("\0\1\2\xff\xfe\x30", 6), "00000",
         defaultKey, defaultCertificate},
        {"five characters", "\"TransportPin\"=\"31415\"\r\n", "malformed", "00000", defaultKey, defaultCertificate},
        {"seven bytes", "\"TransportPin\"=hex:01,02,03,04,05,06,07\r\n", "malformed", "00000", defaultKey,
         defaultCertificate},
        {"a dword", "\"TransportPin\"=dword:00000001\r\n", "malformed", "00000", defaultKey,
         defaultCertificate},
        {"too long", "\"TransportPin\"=\"" + std::string(200, '3') + "\"\r\n", "malformed", "00000", defaultKey,
         defaultCertificate},
        {"unreadable", "\"TransportPin\"=hex:31,32,3g\r\n", "malformed", "00000", defaultKey, defaultCertificate},
        {"after a value too long",
         "\"Comment\"=\"" + std::string(300, 'c') + "\"\r\n\"TransportPin\"=\"314159\"\r\n", "314159", "00000",
         defaultKey, defaultCertificate},
        {"ECC digits", "\"TransportPinEcc\"=\"27182\"\r\n", "000000", "27182", defaultKey, defaultCertificate},
        {"ECC letter", "\"TransportPinEcc\"=\"2718a\"\r\n", "000000", "malformed", defaultKey, defaultCertificate},
        {"ECC six digits", "\"TransportPinEcc\"=\"271828\"\r\n", "000000", "malformed", defaultKey,
         defaultCertificate},
        {"ECC bytes", "\"TransportPinEcc\"=hex:32,37,31,38,32\r\n", "000000", "malformed", defaultKey,
         defaultCertificate},
        {"ECC too long", "\"TransportPinEcc\"=\"" + std::string(129, '2') + "\"\r\n", "000000", "malformed",
         defaultKey, defaultCertificate},
        {"host key of 700 bytes", "\"DeviceAuthHostKey\"=" + Hex(key) + "\r\n", "000000", "00000", key,
         defaultCertificate},
        {"host key as text", "\"DeviceAuthHostKey\"=\"3082\"\r\n", "000000", "00000", "malformed",
         defaultCertificate},
        {"empty host key", "\"DeviceAuthHostKey\"=hex:\r\n", "000000", "00000", "malformed", defaultCertificate},
        {"unreadable host key", "\"DeviceAuthHostKey\"=hex:30,82,\\\r\n  zz\r\n", "000000", "00000", "malformed",
         defaultCertificate},
        {"certificate", "\"DeviceAuthCertificate1\"=" + Hex(certificate) + "\r\n", "000000", "00000", defaultKey,
         certificate},
        {"certificate beyond the room", "\"DeviceAuthCertificate1\"=" + Hex(std::string(2049, 'c')) + "\r\n",
         "000000", "00000", defaultKey, "malformed"},
    };
    // From the cases: TransportPin takes exactly six bytes, as text or as binary including NUL and
    // high bytes, and defaults to 000000. TransportPinEcc takes only text of exactly five digits
    // and defaults to 00000. The host key and first certificate take only non-empty binary within
    // 2048 bytes. Another type, a DWORD, a wrong length, or an overlong or unreadable value makes
    // that secret malformed. An overlong value under another name leaves the secret read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryFile file = RegistryFile::WithValues(c.values);
        RegistryConfig::Release();
        EXPECT_EQ(Outcome(RegistryConfig::GetTransportPin()), c.transport);
        EXPECT_EQ(Outcome(RegistryConfig::GetEccTransportPin()), c.eccTransport);
        EXPECT_EQ(Outcome(RegistryConfig::GetDeviceAuthHostKey()), c.hostKey);
        EXPECT_EQ(Outcome(RegistryConfig::GetDeviceAuthCertificate1()), c.certificate1);
        // No case sets DeviceAuthCertificate2, so it keeps its default in every case.
        EXPECT_EQ(Outcome(RegistryConfig::GetDeviceAuthCertificate2()), std::string(DefaultDeviceAuthCertificate2()));
    }
}

// Other values have room for 128 bytes; the values of device
// authentication for 2048, and a longer one is malformed alone.
TEST_F(RegistryConfigTest, Long_values_of_device_authentication_leave_the_reading_going) {
    const struct {
        const char* name;
        std::size_t length;
        bool malformed;
    } cases[] = {{"2048 bytes", 2048, false}, {"2049 bytes", 2049, true}, {"129 bytes", 129, false}};
    // 2048 bytes fit and 2049 are malformed, while 129 bytes, past the room of ordinary values,
    // are still read in full. In each case the ReadOnly value after it applies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryFile file = RegistryFile::WithValues("\"DeviceAuthCertificate2\"=" + Hex(std::string(c.length, 'z')) +
                                                     "\r\n\"ReadOnly\"=\"true\"\r\n");
        RegistryConfig::Release();
        EXPECT_EQ(RegistryConfig::GetDeviceAuthCertificate2().malformed, c.malformed);
        if (!c.malformed) {
            EXPECT_EQ(RegistryConfig::GetDeviceAuthCertificate2().value.size(), c.length);
        }
        EXPECT_TRUE(RegistryConfig::IsReadOnly());
    }
}

// A registry file that is there and is not read (no regular file, or too
// large) holds settings the module cannot know: the others keep their
// defaults, and every secret setting is malformed, so that its call fails
// instead of using the built-in value in place of the deployment's.
TEST_F(RegistryConfigTest, Unreadable_file_makes_every_secret_malformed) {
    using Kind = UnreadableRegistry::Kind;
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"FIFO", Kind::Fifo}, {"directory", Kind::Directory}, {"one byte over the bound", Kind::Oversized}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadableRegistry unreadable(c.kind);
        // Release so the getters try this unreadable file instead of reusing a cache.
        RegistryConfig::Release();
        EXPECT_FALSE(RegistryConfig::IsReadOnly());
        EXPECT_TRUE(RegistryConfig::IsThreadingEnabled());
        EXPECT_TRUE(RegistryConfig::GetConfiguredReaders().empty());
        EXPECT_EQ(std::string(RegistryConfig::GetPaceCan()), "000000");
        // Each secret must come back malformed and with an empty value, not the built-in default.
        for (const RegistryConfig::Secret secret :
             {RegistryConfig::GetTransportPin(), RegistryConfig::GetEccTransportPin(),
              RegistryConfig::GetDeviceAuthHostKey(), RegistryConfig::GetDeviceAuthCertificate1(),
              RegistryConfig::GetDeviceAuthCertificate2()}) {
            EXPECT_TRUE(secret.malformed);
            EXPECT_TRUE(secret.value.empty());
        }
    }
}

TEST_F(RegistryConfigTest, Secret_settings_leave_no_trace_once_released) {
    const std::string key = "host-key-bytes-" + std::string(40, 'k');
    RegistryFile file = RegistryFile::WithValues("\"TransportPin\"=\"271828\"\r\n\"TransportPinEcc\"=\"14142\"\r\n"
                                                 "\"DeviceAuthHostKey\"=" + Hex(key) + "\r\n");
    // Release so the getters below read this file; calling them forces that read.
    RegistryConfig::Release();
    ASSERT_EQ(std::string(RegistryConfig::GetTransportPin().value), "271828");
    ASSERT_EQ(std::string(RegistryConfig::GetDeviceAuthHostKey().value), key);
    // After this Release the storage may hold none of the secret bytes.
    RegistryConfig::Release();
    std::size_t size = 0;
    const unsigned char* storage = RegistryConfig::StorageForTest(size);
    const std::string memory(reinterpret_cast<const char*>(storage), size);
    // Searches for both PINs, the start of the host key from the file, and a 16-byte slice of the
    // built-in host key at offset 100. TransportPinEcc is searched for too, although its getter
    // was never called.
    for (const std::string& secret : {std::string("271828"), std::string("14142"), key.substr(0, 16),
                                     std::string(DefaultDeviceAuthHostKey().substr(100, 16))}) {
        EXPECT_EQ(memory.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
