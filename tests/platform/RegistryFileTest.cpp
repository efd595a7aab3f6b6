/*
 * Exercises the file-backed registry of platform/Registry.h. RegistryFile writes text in the form
 * regedit exports and makes it the current registry file, and the Win32-style calls
 * RegConnectRegistryA, RegOpenKeyExA, RegEnumValueA and RegQueryValueExA read it back. The tests
 * cover value order and types, string escapes, UTF-16 files, rejected headers and files,
 * unreadable values and short buffers. TearDown points the registry at no file, so no test sees
 * another test's file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/RegistryFile.h"

using namespace plat;

namespace {

constexpr const char* kKey = "SOFTWARE\\Halvordin\\PKCS11";

// Opens the module's key of the current registry file; null when absent.
HKEY OpenModuleKey() {
    HKEY machine = nullptr, key = nullptr;
    if (RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &machine) != ERROR_SUCCESS) return nullptr;
    LONG rv = RegOpenKeyExA(machine, kKey, 0, KEY_READ, &key);
    // The module key is used after its parent handle is closed here.
    RegCloseKey(machine);
    return rv == ERROR_SUCCESS ? key : nullptr;
}

struct Value {
    std::string name;
    DWORD type;
    std::string data;  // bytes as stored
};

std::vector<Value> EnumerateAll(HKEY key) {
    std::vector<Value> values;
    // Goes index by index until the first call that fails for any reason. That ends the list at
    // ERROR_NO_MORE_ITEMS, but also at an unreadable value or at one whose name or data exceeds
    // these buffers.
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[256];
        // The lengths are reset each round because RegEnumValueA writes back the lengths it used.
        DWORD nameLength = sizeof name, type = 0, dataLength = sizeof data;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
        values.push_back({std::string(name, nameLength), type, std::string(reinterpret_cast<char*>(data), dataLength)});
    }
    return values;
}

// The values of the module's key in the current registry file; the test
// fails (and none come back) when the key cannot be opened.
std::vector<Value> ModuleKeyValues() {
    HKEY key = OpenModuleKey();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and can
    // only be used in one returning void.
    EXPECT_NE(key, nullptr);
    if (key == nullptr) return {};
    auto values = EnumerateAll(key);
    RegCloseKey(key);
    return values;
}

class RegistryFileTest : public ::testing::Test {
protected:
    void TearDown() override { PointRegistryAtNothing(); }
};

TEST_F(RegistryFileTest, Values_come_back_in_file_order_with_their_types) {
    RegistryFile file(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
        "\"Elsewhere\"=\"x\"\r\n"
        "[hkey_local_machine\\software\\halvordin\\pkcs11]\r\n"
        "\"Text\"=\"a \\\"quoted\\\" \\\\ path\"\r\n"
        "\"Number\"=dword:0000A0b1\r\n"
        "\"Binary\"=hex:01,02,\\\r\n"
        "  03\r\n"
        "\"Removed\"=\"x\"\r\n"
        "\"Text\"=\"replaced\"\r\n"
        "\"Removed\"=-\r\n");
    // The value under the other key is not listed, and the lower-case section header still names
    // the module key. The second Text replaces the data but keeps the first position, and
    // Removed=- deletes that value, which leaves Text, Number and Binary.
    auto values = ModuleKeyValues();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "Text");
    EXPECT_EQ(values[0].type, REG_SZ);
    // String data keeps its terminating NUL: eight letters and the NUL make 9 bytes.
    EXPECT_EQ(values[0].data, std::string("replaced\0", 9));
    EXPECT_EQ(values[1].type, REG_DWORD);
    // dword:0000A0b1, written in mixed case, is stored little-endian as B1 A0 00 00.
    EXPECT_EQ(values[1].data, std::string("\xB1\xA0\0\0", 4));
    EXPECT_EQ(values[2].type, REG_BINARY);
    // The hex list, continued with a backslash onto the next line, gives 01 02 03.
    EXPECT_EQ(values[2].data, std::string("\x01\x02\x03", 3));
}

TEST_F(RegistryFileTest, Escapes_in_strings_are_undone) {
    RegistryFile file = RegistryFile::WithValues("\"Path\"=\"C:\\\\dir\\\\\"\r\n\"Quote\"=\"say \\\"hi\\\"\"\r\n");
    auto values = ModuleKeyValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].data, std::string("C:\\dir\\\0", 8));
    EXPECT_EQ(values[1].data, std::string("say \"hi\"\0", 9));
}

TEST_F(RegistryFileTest, Utf16_files_as_regedit_writes_them_are_read) {
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n"
        "\"Reader\"=dword:00000007\r\n";
    // A little-endian byte-order mark, then each ASCII character followed by a zero byte, as
    // UTF-16LE stores it.
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    RegistryFile file(utf16);
    auto values = ModuleKeyValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Reader");
    EXPECT_EQ(values[0].data, std::string("\x07\0\0\0", 4));
}

TEST_F(RegistryFileTest, Missing_file_wrong_header_or_missing_key_give_no_key) {
    PointRegistryAtNothing();
    EXPECT_EQ(OpenModuleKey(), nullptr);
    {
        // Without the header line the file gives no key, even though it names the module key.
        RegistryFile noHeader("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n\"A\"=\"b\"\r\n");
        EXPECT_EQ(OpenModuleKey(), nullptr);
    }
    RegistryFile otherKey("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin]\r\n\"A\"=\"b\"\r\n");
    HKEY parent = nullptr, machine = nullptr;
    ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &machine), ERROR_SUCCESS);
    // The REGEDIT4 header is accepted, since the parent key opens, but the file holds no module
    // key.
    EXPECT_EQ(RegOpenKeyExA(machine, "SOFTWARE\\Halvordin", 0, KEY_READ, &parent), ERROR_SUCCESS);
    RegCloseKey(parent);
    EXPECT_EQ(OpenModuleKey(), nullptr);
    RegCloseKey(machine);
}

// A value line whose data is in no known form is a value whose data cannot
// be read: it is listed, reading it fails, and the values after it are read.
TEST_F(RegistryFileTest, Value_in_no_known_form_is_there_and_unreadable_alone) {
    RegistryFile file = RegistryFile::WithValues(
        "\"Before\"=\"a\"\r\n"
        "\"Broken\"=hex:zz\r\n"
        "\"Unclosed\"=\"text\r\n"
        "\"After\"=dword:00000002\r\n");
    HKEY key = OpenModuleKey();
    ASSERT_NE(key, nullptr);
    const char* const names[] = {"Before", "Broken", "Unclosed", "After"};
    for (DWORD i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        char name[64];
        DWORD nameLength = sizeof name;
        // Enumerating the name alone succeeds for every value, the broken ones included.
        ASSERT_EQ(RegEnumValueA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::string(name, nameLength), names[i]);
        BYTE data[16];
        DWORD type = 0, dataLength = sizeof data;
        const bool readable = i == 0 || i == 3;
        EXPECT_EQ(RegQueryValueExA(key, names[i], nullptr, &type, data, &dataLength),
                  readable ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT);
        // Reset, because RegQueryValueExA wrote the lengths back.
        nameLength = sizeof name;
        dataLength = sizeof data;
        EXPECT_EQ(RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength),
                  readable ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT);
    }
    RegCloseKey(key);
}

// The file is read only when it is a regular file of at most
// kMaxRegistryFileBytes: anything else there gives a key that cannot be
// opened, at once (a FIFO without a writer does not block the reading).
TEST_F(RegistryFileTest, File_that_is_no_regular_file_of_a_sane_size_is_not_read) {
    using Kind = UnreadableRegistry::Kind;
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"FIFO", Kind::Fifo},
                 {"directory", Kind::Directory},
                 {"device", Kind::Device},
                 {"one byte over the bound", Kind::Oversized}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadableRegistry unreadable(c.kind);
        HKEY machine = nullptr, key = nullptr;
        ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &machine), ERROR_SUCCESS);
        EXPECT_EQ(RegOpenKeyExA(machine, kKey, 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED);
        RegCloseKey(machine);
    }
    // A file of the bound itself is read.
    RegistryFile largest(UnreadableRegistry::FileOfSize(kMaxRegistryFileBytes));
    auto values = ModuleKeyValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].name, "TransportPin");
}

TEST_F(RegistryFileTest, Small_buffers_get_more_data_and_the_size_needed) {
    RegistryFile file = RegistryFile::WithValues("\"LongerName\"=\"0123456789\"\r\n\"Next\"=\"\"\r\n");
    HKEY key = OpenModuleKey();
    ASSERT_NE(key, nullptr);

    char name[10];  // room for 9 characters and the NUL: one short
    DWORD nameLength = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    nameLength = sizeof name;
    // The failure at index 0 does not stop the next index from being read.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameLength), "Next");

    BYTE data[4];
    DWORD type = 0, dataLength = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "longername", nullptr, &type, data, &dataLength), ERROR_MORE_DATA);
    // The needed size comes back in dataLength: ten digits and the NUL make 11. The lookup by name
    // ignored case.
    EXPECT_EQ(dataLength, 11u);
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, data, &dataLength), ERROR_FILE_NOT_FOUND);

    char exact[11];
    nameLength = sizeof exact;
    EXPECT_EQ(RegEnumValueA(key, 0, exact, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success the length counts the characters without the NUL.
    EXPECT_EQ(nameLength, 10u);
    // Index 2 is past the two values in the file.
    EXPECT_EQ(RegEnumValueA(key, 2, exact, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryFileTest, Only_the_local_machine_and_read_access_are_offered) {
    HKEY machine = nullptr, key = nullptr;
    EXPECT_EQ(RegConnectRegistryA("\\\\other", HKEY_LOCAL_MACHINE, &machine), ERROR_BAD_NETPATH);
    ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &machine), ERROR_SUCCESS);
    // Asking for more than KEY_READ is refused, just as a remote machine name is refused when
    // connecting.
    EXPECT_EQ(RegOpenKeyExA(machine, "SOFTWARE", 0, KEY_READ | 0x0002, &key), ERROR_ACCESS_DENIED);
    RegCloseKey(machine);
}

}  // namespace
