#include "card/Terminal_PCSC.h"

#include <cstring>
#include <vector>

using namespace plat;

namespace {

// A system-scope context for one helper call, released when it goes.
class TemporaryContext {
public:
    TemporaryContext() {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            context_ = 0;
    }
    ~TemporaryContext() {
        if (context_ != 0) SCardReleaseContext(context_);
    }
    TemporaryContext(const TemporaryContext&) = delete;
    TemporaryContext& operator=(const TemporaryContext&) = delete;
    SCARDCONTEXT get() const { return context_; }
    bool ok() const { return context_ != 0; }

private:
    SCARDCONTEXT context_ = 0;
};

// The reader multi-string, empty when there is none or it cannot be read.
std::vector<char> ReaderList() {
    DWORD length = 0;
    if (Terminal_PCSC::ListReaders(nullptr, &length) != SCARD_S_SUCCESS || length == 0) return {};
    // The list may grow between the two calls; ask again with the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<char> buffer(length + 1, '\0');
        DWORD got = length;
        LONG rv = Terminal_PCSC::ListReaders(buffer.data(), &got);
        if (rv == SCARD_S_SUCCESS) {
            buffer.resize(got < buffer.size() ? got : buffer.size());
            buffer.push_back('\0');
            buffer.push_back('\0');
            return buffer;
        }
        if (rv != SCARD_E_INSUFFICIENT_BUFFER || got <= length) return {};
        length = got;
    }
    return {};
}

template <class F>
void ForEachName(const std::vector<char>& list, F&& f) {
    size_t pos = 0;
    while (pos < list.size() && list[pos] != '\0') {
        const char* name = &list[pos];
        size_t len = strnlen(name, list.size() - pos);
        if (!f(name)) return;
        pos += len + 1;
    }
}

}  // namespace

LONG Terminal_PCSC::ListReaders(char* buffer, DWORD* length) {
    if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
    TemporaryContext context;
    if (!context.ok()) {
        *length = 0;
        return SCARD_E_NO_SERVICE;
    }
    LONG rv = SCardListReadersA(context.get(), nullptr, buffer, length);
    if (rv != SCARD_S_SUCCESS) *length = 0;
    return rv;
}

std::uint32_t Terminal_PCSC::CountReaders() {
    std::uint32_t count = 0;
    ForEachName(ReaderList(), [&](const char*) {
        ++count;
        return true;
    });
    return count;
}

bool Terminal_PCSC::IsReaderListed(const char* name) {
    if (name == nullptr) return false;
    bool found = false;
    ForEachName(ReaderList(), [&](const char* listed) {
        found = std::strcmp(listed, name) == 0;
        return !found;
    });
    return found;
}

bool Terminal_PCSC::IsCardInReader(const char* name) {
    if (name == nullptr || !IsReaderListed(name)) return false;
    TemporaryContext context;
    if (!context.ok()) return false;
    SCARD_READERSTATEA state = {};
    state.szReader = name;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChangeA(context.get(), 0, &state, 1) != SCARD_S_SUCCESS) return false;
    return (state.dwEventState & (SCARD_STATE_EMPTY | SCARD_STATE_MUTE)) == 0;
}

LONG Terminal_PCSC::WaitForStatusChange(SCARD_READERSTATEA* states, DWORD count, DWORD timeout) {
    if (states == nullptr || count == 0 || !IsReaderListed(states[0].szReader))
        return SCARD_E_NO_READERS_AVAILABLE;
    TemporaryContext context;
    if (!context.ok()) return SCARD_E_NO_SERVICE;
    return WaitForStatusChangeIn(states, count, timeout, context.get());
}

LONG Terminal_PCSC::WaitForStatusChangeIn(SCARD_READERSTATEA* states, DWORD count, DWORD timeout,
                                          SCARDCONTEXT context) {
    if (states == nullptr || count == 0 || !IsReaderListed(states[0].szReader))
        return SCARD_E_NO_READERS_AVAILABLE;
    return SCardGetStatusChangeA(context, timeout, states, count);
}

SCARDCONTEXT Terminal_PCSC::EstablishSystemContext() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    return context;
}
