// The registry calls that the configuration code makes, with their Win32
// meaning. On Windows they are the system's. Elsewhere the registry is a file
// in the Windows ".reg" export format, named by the environment variable
// P11ZEMA_REGISTRY (default /etc/halvordin/pkcs11.reg); no file means an empty
// registry. Only HKEY_LOCAL_MACHINE exists and it is read-only.
#pragma once

#include "platform/WinTypes.h"

#ifdef _WIN32
namespace plat {
using ::HKEY;
using ::PHKEY;
using ::REGSAM;
using ::RegCloseKey;
using ::RegConnectRegistryA;
using ::RegEnumValueA;
using ::RegOpenKeyExA;
using ::RegQueryValueExA;
}  // namespace plat
#else
#include <string>

namespace plat {

struct RegistryKey;
using HKEY = RegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The predefined root key; never freed.
extern RegistryKey* const HKEY_LOCAL_MACHINE;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BAD_NETPATH = 53;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_READ = 0x20019;

// Connects to a machine's registry: only the local one (machineName null).
LONG RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result);

// Opens a subkey, path parts separated by backslashes, compared without
// regard to case. Asking for more than read access is refused.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Enumerates the values of a key in the order of the file. nameLength holds
// the room for the name in characters (with its NUL) and receives its length
// without the NUL; a name that does not fit gives ERROR_MORE_DATA. Data, when
// asked for, follows RegQueryValueExA.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataLength);

// Reads a value's type and data. dataLength holds the room in bytes and
// receives the data's length; data that does not fit gives ERROR_MORE_DATA
// and the length needed. String data is handed out as stored: with its NUL
// when the file gave one.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataLength);

LONG RegCloseKey(HKEY key);

// The path of the registry file in use (for messages and tests).
std::string RegistryFilePath();

}  // namespace plat
#endif
