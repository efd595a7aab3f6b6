// Basic Win32 types under their Windows names. On Windows they are the
// system's own; elsewhere they have the Windows widths (DWORD and LONG are
// always 32 bits), so code written against the Win32 interfaces reads and
// behaves the same on both.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Generic-text macros of the Windows headers that would rename the module's
// own names (CK_C_INITIALIZE_ARGS::CreateMutex, card file commands) in some
// translation units and not in others. The module calls the A-suffixed
// functions by their full names.
#undef CreateMutex
#undef CreateFile
#undef DeleteFile
namespace plat {
using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::LONG;
using ::LPBYTE;
using ::LPCSTR;
using ::LPDWORD;
using ::LPSTR;
using ::LPVOID;
using ::WORD;
}  // namespace plat
#else
#include <cstddef>
#include <cstdint>

namespace plat {
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HANDLE = void*;
using LPVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPSTR = char*;
using LPCSTR = const char*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
}  // namespace plat
#endif
