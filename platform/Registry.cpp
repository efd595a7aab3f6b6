/*
 * Stands in for the Win32 registry read calls on other systems by parsing a regedit export file
 * into an in-memory map. LoadSnapshot reads the file through ReadRegistryFile, narrows its text,
 * joins continued hex lines and files each value under its lower-case key path below
 * HKEY_LOCAL_MACHINE. RegConnectRegistryA and RegOpenKeyExA hand out heap RegistryKey handles, and
 * a key opened from such a handle shares its snapshot, so it sees the file as it was when that
 * snapshot was read. RegEnumValueA and RegQueryValueExA find values in the snapshot and copy them
 * out through CopyData, and RegCloseKey frees every handle but the predefined root.
 */
#include "platform/Registry.h"

#ifndef _WIN32
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// One value as parsed: its name as written (empty for the default value), its registry type and
// the bytes CopyData hands out.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LONG error = ERROR_SUCCESS;  // what reading the data answers, when it cannot be read
};

// One reading of the registry file: every key by its lower-case path, or
// why the file could not be read.
struct Snapshot {
    // Values per key, in file order; a key that only appears as the parent of deeper sections has
    // no entry. Map nodes keep their addresses when others are inserted, which LoadSnapshot relies
    // on while it holds a pointer into one.
    std::map<std::string, std::vector<RegValue>> keys;
    // Set when the file is there but could not be read; keys is then empty and RegOpenKeyExA
    // answers with this code.
    LONG readError = ERROR_SUCCESS;

    // True for the root (empty path), for a key of its own, or when the first key sorting at or
    // after path starts with path and a backslash, so a section for a\b makes a exist.
    bool HasKey(const std::string& path) const {
        if (path.empty()) return true;
        auto it = keys.lower_bound(path);
        if (it == keys.end()) return false;
        return it->first == path ||
               (it->first.size() > path.size() && it->first.compare(0, path.size(), path) == 0 &&
                it->first[path.size()] == '\\');
    }
    // Null when the path has no section of its own, which the callers treat as a key without
    // values.
    const std::vector<RegValue>* Values(const std::string& path) const {
        auto it = keys.find(path);
        return it == keys.end() ? nullptr : &it->second;
    }
};

// The unsigned char cast keeps bytes above 0x7F from reaching tolower as negative values.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Only spaces and tabs are trimmed; a carriage return is left for JoinedLines to remove.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Normalises a key path: no leading or trailing backslashes, lower case.
std::string NormalisePath(const std::string& path) {
    // Only backslashes at the ends are stripped, so "\Software\" and "software" name the same key,
    // while doubled backslashes inside are kept.
    size_t b = 0, e = path.size();
    while (b < e && path[b] == '\\') ++b;
    while (e > b && path[e - 1] == '\\') --e;
    return Lower(path.substr(b, e - b));
}

// Regedit 5 files are UTF-16LE; registry text is handed out as 8-bit
// characters, anything outside ASCII as '?'.
std::string Narrow(const std::string& bytes) {
    // After the mark each two-byte unit becomes one character and an odd last byte is dropped: FF
    // FE 41 00 E9 00 gives "A?".
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            unsigned code = static_cast<unsigned char>(bytes[i]) |
                            (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
            out.push_back(code < 0x80 ? static_cast<char>(code) : '?');
        }
        return out;
    }
    // A leading UTF-8 byte order mark is dropped; other text is kept as it is.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
}

// Reads a quoted string starting at text[pos] == '"'; \\ and \" are escapes.
bool ReadQuoted(const std::string& text, size_t& pos, std::string& out) {
    // On success pos is left just past the closing quote, where the caller looks for '='; a string
    // with no closing quote gives false.
    if (pos >= text.size() || text[pos] != '"') return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        // The escaped character is kept without its backslash, so "a\"b" reads as a"b.
        if (c == '\\' && pos + 1 < text.size()) {
            out.push_back(text[++pos]);
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// Takes groups of one or two hex digits separated by commas, spaces or tabs; empty groups are
// skipped, so "0a,,ff" gives {0x0A, 0xFF}, while "123" or any other character fails.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>& out) {
    out.clear();
    std::string digits;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!digits.empty()) {
                if (digits.size() > 2) return false;
                out.push_back(static_cast<BYTE>(std::strtoul(digits.c_str(), nullptr, 16)));
                digits.clear();
            }
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else {
            return false;
        }
    }
    if (!digits.empty()) {
        if (digits.size() > 2) return false;
        out.push_back(static_cast<BYTE>(std::strtoul(digits.c_str(), nullptr, 16)));
    }
    return true;
}

// Parses the data part of a value line; false for a form that is not known.
bool ParseData(const std::string& text, bool unicodeFile, RegValue& value) {
    // A quoted string becomes REG_SZ with a NUL appended; text after the closing quote is not
    // looked at.
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!ReadQuoted(text, pos, s)) return false;
        value.type = REG_SZ;
        value.data.assign(s.begin(), s.end());
        value.data.push_back(0);
        return true;
    }
    std::string lower = Lower(text);
    // One to eight hex digits, stored low byte first: "dword:0000012c" gives 2c 01 00 00.
    if (lower.compare(0, 6, "dword:") == 0) {
        std::string digits = Trim(text.substr(6));
        if (digits.empty() || digits.size() > 8 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return false;
        DWORD v = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
        value.type = REG_DWORD;
        value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                      static_cast<BYTE>(v >> 24)};
        return true;
    }
    // "hex:" is REG_BINARY; "hex(N):" takes N as a hexadecimal type number of up to eight digits,
    // so "hex(7):" gives REG_MULTI_SZ.
    if (lower.compare(0, 3, "hex") == 0) {
        size_t colon = lower.find(':');
        if (colon == std::string::npos) return false;
        DWORD type = REG_BINARY;
        if (colon > 3) {
            if (lower[3] != '(' || lower[colon - 1] != ')') return false;
            std::string t = lower.substr(4, colon - 5);
            if (t.empty() || t.size() > 8) return false;
            type = static_cast<DWORD>(std::strtoul(t.c_str(), nullptr, 16));
        }
        if (!ParseHexBytes(text.substr(colon + 1), value.data)) return false;
        value.type = type;
        // String types are stored as UTF-16 in regedit 5 files; the A calls
        // hand them out as 8-bit text.
        if (unicodeFile && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
            // Each two-byte unit becomes one byte, anything outside ASCII '?': hex(2):41,00,00,00
            // gives 'A' and a NUL.
            std::vector<BYTE> narrow;
            for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
                unsigned code = value.data[i] | (static_cast<unsigned>(value.data[i + 1]) << 8);
                narrow.push_back(code < 0x80 ? static_cast<BYTE>(code) : static_cast<BYTE>('?'));
            }
            value.data.swap(narrow);
        }
        return true;
    }
    return false;
}

// Splits the text into lines; the hex data of a value may go on over
// several lines, each but the last ending in a backslash.
std::vector<std::string> JoinedLines(const std::string& text) {
    std::vector<std::string> lines;
    bool continuing = false;
    size_t start = 0;
    // The <= lets the text after the last newline become a line too; text ending in a newline thus
    // adds one empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        // Trim leaves the carriage return of CRLF endings, so it is removed here and the rest
        // trimmed again.
        if (!line.empty() && line.back() == '\r') line = Trim(line.substr(0, line.size() - 1));
        if (continuing)
            lines.back() += line;
        else
            lines.push_back(line);
        std::string& joined = lines.back();
        // Only lines containing "=hex" go on, so a quoted string ending in a backslash is not
        // joined to the next line; the backslash is dropped before that line is appended.
        continuing = !joined.empty() && joined.back() == '\\' &&
                     Lower(joined).find("=hex") != std::string::npos;
        if (continuing) joined.pop_back();
        start = end + 1;
    }
    return lines;
}

// The registry file's bytes: ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when there
// is no file; or, for a file that is there, ERROR_ACCESS_DENIED when the
// process may not open it and ERROR_REGISTRY_IO_FAILED when it is no regular
// file (a FIFO would block the reading, a device might never end it), is
// larger than kMaxRegistryFileBytes, or fails to read.
LONG ReadRegistryFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the S_ISREG test below then
    // turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ERROR_FILE_NOT_FOUND;
        return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
    // Closes the descriptor on every return that follows.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxRegistryFileBytes)
        return ERROR_REGISTRY_IO_FAILED;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) return ERROR_SUCCESS;
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        // A file that grew past the bound while it was read is not read either.
        if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxRegistryFileBytes)
            return ERROR_REGISTRY_IO_FAILED;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

std::shared_ptr<Snapshot> LoadSnapshot() {
    auto snapshot = std::make_shared<Snapshot>();
    std::string raw;
    const LONG read = ReadRegistryFile(RegistryFilePath(), raw);
    // Missing file: an empty snapshot with no readError, so keys below the root are simply not
    // found.
    if (read == ERROR_FILE_NOT_FOUND) return snapshot;  // an empty registry
    if (read != ERROR_SUCCESS) {
        snapshot->readError = read;
        return snapshot;
    }
    std::vector<std::string> lines = JoinedLines(Narrow(raw));

    size_t first = 0;
    while (first < lines.size() && Trim(lines[first]).empty()) ++first;
    // A file of only blank lines is an empty registry.
    if (first == lines.size()) return snapshot;
    std::string header = Trim(lines[first]);
    // The header is compared exactly, case included; only the version 5 header turns on narrowing
    // of hex string data.
    bool unicodeFile = header == "Windows Registry Editor Version 5.00";
    // A file with any other first line is read as an empty registry with no error.
    if (!unicodeFile && header != "REGEDIT4") return snapshot;

    // Points at the value list of the current section; null under a section that is skipped, so
    // its value lines are ignored.
    std::vector<RegValue>* current = nullptr;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = nullptr;
            size_t close = line.rfind(']');
            // Removal sections ("[-...]") and "[]" are skipped together with their lines; nothing
            // is deleted.
            if (close == std::string::npos || line.size() < 3 || line[1] == '-') continue;
            std::string path = NormalisePath(line.substr(1, close - 1));
            const std::string root = "hkey_local_machine";
            // Only sections under HKEY_LOCAL_MACHINE are kept, and the next test turns away names
            // such as "hkey_local_machine2". "[HKEY_LOCAL_MACHINE\Software\X]" is stored as
            // "software\x", the root itself as "".
            if (path.compare(0, root.size(), root) != 0) continue;
            if (path.size() > root.size() && path[root.size()] != '\\') continue;
            path = path.size() > root.size() ? path.substr(root.size() + 1) : std::string();
            // A section named twice reuses the same list, so its values merge.
            current = &snapshot->keys[path];
            continue;
        }
        if (current == nullptr) continue;
        RegValue value;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!ReadQuoted(line, pos, value.name)) {
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') continue;
        std::string data = Trim(line.substr(pos + 1));
        // Names match without regard to case; a later line for the same name replaces the earlier
        // value in its place, so enumeration keeps the order of first appearance.
        auto same = std::find_if(current->begin(), current->end(),
                                 [&](const RegValue& v) { return EqualNoCase(v.name, value.name); });
        if (data == "-") {  // regedit's removal of the value
            if (same != current->end()) current->erase(same);
            continue;
        }
        // A value whose data is in no known form is there, and cannot be read.
        if (!ParseData(data, unicodeFile, value)) {
            value.type = REG_NONE;
            value.data.clear();
            value.error = ERROR_REGISTRY_CORRUPT;
        }
        if (same != current->end())
            *same = std::move(value);
        else
            current->push_back(std::move(value));
    }
    return snapshot;
}

LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD dataLength) {
    if (data != nullptr && dataLength == nullptr) return ERROR_INVALID_PARAMETER;
    // A value that cannot be read answers with its error only when something about it is asked
    // for; with all three pointers null the call just confirms it exists.
    if (value.error != ERROR_SUCCESS && (type != nullptr || data != nullptr || dataLength != nullptr))
        return value.error;
    if (type != nullptr) *type = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    // Without dataLength only the type is given.
    if (dataLength == nullptr) return ERROR_SUCCESS;
    // A buffer that is too small gets nothing copied and dataLength gets the size needed; with
    // data null dataLength just receives the size, 3 for the string "ab" with its NUL.
    if (data != nullptr && *dataLength < size) {
        *dataLength = size;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && size != 0) std::memcpy(data, value.data.data(), size);
    *dataLength = size;
    return ERROR_SUCCESS;
}

}  // namespace

// A handle to an open key; the shared_ptr keeps a snapshot alive until the last handle reading it
// is closed.
struct RegistryKey {
    std::shared_ptr<const Snapshot> snapshot;  // null for the predefined root
    std::string path;
};

namespace {
// The root has no snapshot, so the value calls reject it; a key must first be opened from it.
RegistryKey g_localMachine;
}  // namespace

RegistryKey* const HKEY_LOCAL_MACHINE = &g_localMachine;

std::string RegistryFilePath() {
    // A set, non-empty variable wins; otherwise the fixed default path is used.
    const char* path = std::getenv("P11ZEMA_REGISTRY");
    return (path != nullptr && *path != '\0') ? path : "/etc/halvordin/pkcs11.reg";
}

LONG RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (machineName != nullptr && *machineName != '\0') return ERROR_BAD_NETPATH;
    if (key != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    // The file is read once here; a read error stays in the snapshot and shows when keys are
    // opened through this handle. A failed allocation is answered with ERROR_ACCESS_DENIED.
    auto* handle = new (std::nothrow) RegistryKey{LoadSnapshot(), std::string()};
    if (handle == nullptr) return ERROR_ACCESS_DENIED;
    *result = handle;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (key == nullptr || result == nullptr) return ERROR_INVALID_PARAMETER;
    // Any bit outside KEY_READ is refused: KEY_QUERY_VALUE and KEY_READ pass, a mask with 0x2 set
    // does not.
    if ((desired & ~KEY_READ) != 0) return ERROR_ACCESS_DENIED;
    // From the root every open reads the file afresh; a key opened from an opened key shares its
    // parent's snapshot.
    std::shared_ptr<const Snapshot> snapshot =
        key->snapshot ? key->snapshot : std::shared_ptr<const Snapshot>(LoadSnapshot());
    if (snapshot->readError != ERROR_SUCCESS) return snapshot->readError;
    std::string path = key->path;
    std::string sub = subKey != nullptr ? NormalisePath(subKey) : std::string();
    // A null or empty subKey opens the same key again; path "software" with subKey "\X\" gives
    // "software\x".
    if (!sub.empty()) path = path.empty() ? sub : path + "\\" + sub;
    if (!snapshot->HasKey(path)) return ERROR_FILE_NOT_FOUND;
    auto* handle = new (std::nothrow) RegistryKey{snapshot, path};
    if (handle == nullptr) return ERROR_ACCESS_DENIED;
    *result = handle;
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataLength) {
    if (key == nullptr || key->snapshot == nullptr) return ERROR_INVALID_HANDLE;
    if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
    // A key that exists only as a parent has no list and enumerates as empty.
    const std::vector<RegValue>* values = key->snapshot->Values(key->path);
    if (values == nullptr || index >= values->size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = (*values)[index];
    // The room must include the NUL: a four-character name needs *nameLength of at least 5 and
    // gets 4 back. The name is copied before CopyData, so it is filled even when the data then
    // answers with an error.
    if (value.name.size() >= *nameLength) return ERROR_MORE_DATA;
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameLength = static_cast<DWORD>(value.name.size());
    return CopyData(value, type, data, dataLength);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataLength) {
    if (key == nullptr || key->snapshot == nullptr) return ERROR_INVALID_HANDLE;
    const std::vector<RegValue>* values = key->snapshot->Values(key->path);
    if (values == nullptr) return ERROR_FILE_NOT_FOUND;
    // A null name asks for the default value, which is stored with an empty name.
    const std::string wanted = valueName != nullptr ? valueName : "";
    for (const RegValue& value : *values)
        if (EqualNoCase(value.name, wanted)) return CopyData(value, type, data, dataLength);
    return ERROR_FILE_NOT_FOUND;
}

LONG RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    // Handles from the open calls belong to the caller and are freed here; the static root is
    // never deleted.
    if (key != HKEY_LOCAL_MACHINE) delete key;
    return ERROR_SUCCESS;
}

}  // namespace plat
#endif
