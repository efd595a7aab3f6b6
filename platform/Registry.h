// The registry calls that the configuration code makes, with their Win32
// meaning. On Windows they are the system's. Elsewhere the registry is a file
// in the Windows ".reg" export format, named by the environment variable
// P11ZEMA_REGISTRY (default /etc/halvordin/pkcs11.reg); no file means an empty
// registry. Only HKEY_LOCAL_MACHINE exists and it is read-only.
//
// The file is read only when it is a regular file of at most
// kMaxRegistryFileBytes; one that is there and cannot be read so (another
// kind of file, a larger one, one the process may not read) is a registry
// whose keys cannot be opened, as a key without read access on Windows. A
// value line whose data the file does not give in a known form is a value
// whose data cannot be read (ERROR_REGISTRY_CORRUPT); the others are read
// as they are.
#pragma once

#include "platform/WinTypes.h"

#ifdef _WIN32
// The registry constants are macros in the Windows headers, which cannot be
// named plat::X. Their values are kept here, the macros removed, and the
// constants below take their place (checked against the system's values).
#define ZEMA_REGISTRY_SYSTEM_MACROS(X) \
    X(ERROR_SUCCESS) \
    X(ERROR_FILE_NOT_FOUND) \
    X(ERROR_ACCESS_DENIED) \
    X(ERROR_INVALID_HANDLE) \
    X(ERROR_INVALID_PARAMETER) \
    X(ERROR_MORE_DATA) \
    X(ERROR_NO_MORE_ITEMS) \
    X(ERROR_BAD_NETPATH) \
    X(ERROR_REGISTRY_CORRUPT) \
    X(ERROR_REGISTRY_IO_FAILED) \
    X(REG_NONE) \
    X(REG_SZ) \
    X(REG_EXPAND_SZ) \
    X(REG_BINARY) \
    X(REG_DWORD) \
    X(REG_MULTI_SZ) \
    X(REG_QWORD) \
    X(KEY_QUERY_VALUE) \
    X(KEY_READ)
#define ZEMA_REGISTRY_KEEP(name) constexpr long long system_##name = name;
namespace plat::system_values {
ZEMA_REGISTRY_SYSTEM_MACROS(ZEMA_REGISTRY_KEEP)
inline const ::HKEY system_HKEY_LOCAL_MACHINE = HKEY_LOCAL_MACHINE;
}  // namespace plat::system_values
#undef ZEMA_REGISTRY_KEEP
#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_INVALID_PARAMETER
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_BAD_NETPATH
#undef ERROR_REGISTRY_CORRUPT
#undef ERROR_REGISTRY_IO_FAILED
#undef REG_NONE
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_MULTI_SZ
#undef REG_QWORD
#undef KEY_QUERY_VALUE
#undef KEY_READ
#undef HKEY_LOCAL_MACHINE

namespace plat {
using ::HKEY;
using ::PHKEY;
using ::REGSAM;
using ::RegCloseKey;
using ::RegConnectRegistryA;
using ::RegEnumValueA;
using ::RegOpenKeyExA;
using ::RegQueryValueExA;
inline namespace registry_constants {
inline const HKEY HKEY_LOCAL_MACHINE = system_values::system_HKEY_LOCAL_MACHINE;
}  // namespace registry_constants
}  // namespace plat
#else
#include <cstddef>
#include <string>

namespace plat {

// The largest registry file read: room for every setting many times over
// (a device-authentication value of 2048 bytes takes about 6.5 KB as a
// regedit hex line, twice that in regedit's UTF-16 files).
constexpr std::size_t kMaxRegistryFileBytes = std::size_t(1) << 20;

struct RegistryKey;
using HKEY = RegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The predefined root key; never freed.
extern RegistryKey* const HKEY_LOCAL_MACHINE;

// Connects to a machine's registry: only the local one (machineName null).
LONG RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result);

// Opens a subkey, path parts separated by backslashes, compared without
// regard to case. Asking for more than read access is refused; a registry
// file that cannot be read gives ERROR_ACCESS_DENIED (the process may not
// read it) or ERROR_REGISTRY_IO_FAILED.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Enumerates the values of a key in the order of the file. nameLength holds
// the room for the name in characters (with its NUL) and receives its length
// without the NUL; a name that does not fit gives ERROR_MORE_DATA, and the
// next index goes on with the next value. Data, when asked for, follows
// RegQueryValueExA.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataLength);

// Reads a value's type and data. dataLength holds the room in bytes and
// receives the data's length; data that does not fit gives ERROR_MORE_DATA
// and the length needed. String data is handed out as stored: with its NUL
// when the file gave one. A value whose data cannot be read gives
// ERROR_REGISTRY_CORRUPT.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataLength);

LONG RegCloseKey(HKEY key);

// The path of the registry file in use (for messages and tests).
std::string RegistryFilePath();

}  // namespace plat
#endif

namespace plat {
inline namespace registry_constants {

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BAD_NETPATH = 53;
constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_READ = 0x20019;

}  // namespace registry_constants
}  // namespace plat

#ifdef _WIN32
// Code written against the Windows headers names the constants unqualified.
using namespace plat::registry_constants;

#define ZEMA_REGISTRY_CHECK(name) \
    static_assert(static_cast<long long>(plat::name) == plat::system_values::system_##name, #name);
ZEMA_REGISTRY_SYSTEM_MACROS(ZEMA_REGISTRY_CHECK)
#undef ZEMA_REGISTRY_CHECK
#endif
