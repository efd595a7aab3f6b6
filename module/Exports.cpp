// The Cryptoki entry points and the function list that C_GetFunctionList
// hands out. Every export is made from its row of ZEMA_CK_FUNCTIONS or
// ZEMA_CK_VENDOR_FUNCTIONS as one line, Export<entry>::Run with its
// arguments, and is a thin shell: check, lock, let the module refresh its
// slots where the call needs it, call the one P11Module method, release, and
// stop every exception at the boundary.
//
// An export whose name has a row in the dispatch table (CallRules.h) takes
// the road of that row to the P11Module method of the same name; the exports
// with steps of their own are written out at the end; the others are listed
// as unsupported. The compiler checks that every row names an export and its
// P11Module method, that every export is one of the three, and that the export
// map (exports.map) makes exactly the exports global.
#include <cstddef>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cryptoki/pkcs11.h"
#include "module/CallRules.h"
#include "module/ExportMapNames.h"
#include "module/ModuleState.h"
#include "module/P11Module.h"

namespace {

enum class Entry {
#define ZEMA_ENTRY(name, args, names) name,
    ZEMA_CK_FUNCTIONS(ZEMA_ENTRY) ZEMA_CK_VENDOR_FUNCTIONS(ZEMA_ENTRY)
#undef ZEMA_ENTRY
};
template <Entry entry>
using EntryTag = std::integral_constant<Entry, entry>;

constexpr std::string_view kEntryNames[] = {
#define ZEMA_ENTRY_NAME(name, args, names) #name,
    ZEMA_CK_FUNCTIONS(ZEMA_ENTRY_NAME) ZEMA_CK_VENDOR_FUNCTIONS(ZEMA_ENTRY_NAME)
#undef ZEMA_ENTRY_NAME
};
constexpr std::string_view kCallNames[] = {
#define ZEMA_CALL_NAME(call, ...) #call,
    ZEMA_CALLS(ZEMA_CALL_NAME)
#undef ZEMA_CALL_NAME
};
constexpr std::size_t kNoCall = sizeof kCallNames / sizeof kCallNames[0];

// The exports the module does not support: each answers
// CKR_FUNCTION_NOT_SUPPORTED, whatever its arguments and whether or not the
// module is initialised. An export needs a row of the dispatch table, steps
// of its own (below) or a place here; one with none of them does not compile.
constexpr std::string_view kUnsupported[] = {
    "InitToken",           "GetOperationState", "SetOperationState",   "DigestKey",
    "DigestEncryptUpdate", "DecryptDigestUpdate", "SignEncryptUpdate", "DecryptVerifyUpdate",
    "GenerateKey",         "WrapKey",           "UnwrapKey",
};

template <std::size_t N>
constexpr bool Listed(const std::string_view (&names)[N], std::string_view name) {
    for (const std::string_view listed : names)
        if (listed == name) return true;
    return false;
}

// The call of the export's name, or kNoCall.
constexpr std::size_t CallIndexOf(Entry entry) {
    for (std::size_t i = 0; i < kNoCall; ++i)
        if (kCallNames[i] == kEntryNames[static_cast<std::size_t>(entry)]) return i;
    return kNoCall;
}

// ---- Checks made while compiling ----

// Every row names an export and the P11Module method of that name.
#define ZEMA_CHECK_ROW(call, ...)                                                                     \
    static_assert(Listed(kEntryNames, #call), "the dispatch row " #call " names no export C_" #call); \
    static_assert(std::is_member_function_pointer_v<decltype(&P11Module::call)>,                      \
                  "the dispatch row " #call " needs the method P11Module::" #call);
ZEMA_CALLS(ZEMA_CHECK_ROW)
#undef ZEMA_CHECK_ROW

// An unsupported export is an export, and has no row.
constexpr bool UnsupportedHaveNoRow() {
    for (const std::string_view name : kUnsupported)
        if (!Listed(kEntryNames, name) || Listed(kCallNames, name)) return false;
    return true;
}
static_assert(UnsupportedHaveNoRow(), "an unsupported export is not an export, or has a dispatch row");

// The export map (module/exports.map) makes exactly the exports global: each
// of its names is C_ and an entry point, each entry point is in it once.
constexpr bool ExportMapMatchesEntries() {
    constexpr std::string_view kPrefix = "C_";
    std::size_t count = 0;
    for (const std::string_view name : kExportMapNames) {
        if (name.substr(0, kPrefix.size()) != kPrefix || !Listed(kEntryNames, name.substr(kPrefix.size())))
            return false;
        ++count;
    }
    for (const std::string_view entry : kEntryNames) {
        std::size_t times = 0;
        for (const std::string_view name : kExportMapNames)
            if (name.substr(kPrefix.size()) == entry) ++times;
        if (times != 1) return false;
    }
    return count == sizeof kEntryNames / sizeof kEntryNames[0];
}
static_assert(ExportMapMatchesEntries(), "module/exports.map and the entry points differ");

P11Module& Module() { return *State().module.load(); }

// Runs work, turning an exception into a Cryptoki result.
template <class Work>
CK_RV Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// The road of a locked call, by its row of the dispatch table. argCheck is
// the result of the export's own argument check, reported once the lock is
// held and before the refresh. Where the row says so, a lost security status
// (CKR_DEVICE_REMOVED) re-detects the session's token.
template <class Work>
CK_RV Road(Call call, CK_RV argCheck, Work&& work, CK_SESSION_HANDLE session = 0) noexcept {
    const CallRule& rule = RuleOf(call);
    CK_RV rv = EnterApi();
    if (rv != CKR_OK) return rv;
    if (argCheck != CKR_OK) return LeaveApi(argCheck);
    rv = Guarded([&] {
        plat::ForkSection section;
        if (rule.look == Look::Readers) Module().RefreshSlots();
        CK_RV result = work(Module());
        if (result == CKR_DEVICE_REMOVED && rule.deviceRemovedMap) return HandleDeviceRemoved(session);
        return result;
    });
    return LeaveApi(rv);
}

template <class T>
bool IsNull(T value) {
    if constexpr (std::is_pointer_v<T>)
        return value == nullptr;
    else
        return false;
}

// The P11Module method of an export's name; made for every export below and
// called for those with a row only.
template <Entry entry, class Module, class... Args>
CK_RV Method(EntryTag<entry>, Module& module, Args... args);

// What an export does, by default: the road of the call of its name, with
// the row's check of the last argument and, for a call by session, the
// session whose token a lost security status re-detects.
template <Entry entry>
struct Export {
    template <class First, class... Rest>
    static CK_RV Run(First first, Rest... rest) noexcept {
        constexpr std::size_t index = CallIndexOf(entry);
        if constexpr (index == kNoCall) {
            static_assert(Listed(kUnsupported, kEntryNames[static_cast<std::size_t>(entry)]),
                          "an export without a dispatch row or steps of its own must be listed as unsupported");
            return CKR_FUNCTION_NOT_SUPPORTED;
        } else {
            constexpr Call call = static_cast<Call>(index);
            const CallRule& rule = RuleOf(call);
            const bool lastIsNull = IsNull(std::get<sizeof...(Rest)>(std::make_tuple(first, rest...)));
            const CK_RV argCheck = lastIsNull ? rule.nullLast : CKR_OK;
            const CK_SESSION_HANDLE session = rule.slotBy == SlotBy::Session ? first : 0;
            return Road(
                call, argCheck,
                [&](P11Module& module) { return Method(EntryTag<entry>(), module, first, rest...); }, session);
        }
    }
};

// ---- The exports with steps of their own ----

template <>
struct Export<Entry::Initialize> {
    static CK_RV Run(CK_VOID_PTR pInitArgs) noexcept {
        return Guarded([&] { return InitializeModule(pInitArgs); });
    }
};

template <>
struct Export<Entry::Finalize> {
    static CK_RV Run(CK_VOID_PTR pReserved) noexcept {
        return Guarded([&] { return FinalizeModule(pReserved); });
    }
};

// Built from the edition alone: C_Finalize may be deleting the module object.
template <>
struct Export<Entry::GetInfo> {
    static CK_RV Run(CK_INFO_PTR pInfo) noexcept {
        if (!State().IsInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        *pInfo = P11Module::InfoOf(BuildEdition());
        return CKR_OK;
    }
};

// Version 2.20 and the 68 standard entry points in the standard's order. The
// vendor functions are exported by name only.
#define ZEMA_LIST_ENTRY(name, args, names) C_##name,
const CK_FUNCTION_LIST kFunctionList = {{2, 20}, ZEMA_CK_FUNCTIONS(ZEMA_LIST_ENTRY)};
#undef ZEMA_LIST_ENTRY

template <>
struct Export<Entry::GetFunctionList> {
    static CK_RV Run(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) noexcept {
        if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
        *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&kFunctionList);
        return CKR_OK;
    }
};

// Without the API mutex, but inside the gate: C_Finalize ends a blocking wait
// and lets it leave before the next C_Initialize can begin another life.
template <>
struct Export<Entry::WaitForSlotEvent> {
    static CK_RV Run(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) noexcept {
        if (!EnterCall()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        const CK_RV rv =
            pSlot == nullptr
                ? CKR_ARGUMENTS_BAD
                : Guarded([&] { return P11Module::WaitForSlotEvent((flags & CKF_DONT_BLOCK) == 0, pSlot); });
        LeaveCall();
        return rv;
    }
};

template <>
struct Export<Entry::GetFunctionStatus> {
    static CK_RV Run(CK_SESSION_HANDLE) noexcept { return CKR_FUNCTION_NOT_PARALLEL; }
};

template <>
struct Export<Entry::CancelFunction> {
    static CK_RV Run(CK_SESSION_HANDLE) noexcept { return CKR_FUNCTION_NOT_PARALLEL; }
};

// C_ResetPIN with the challenge-response type.
template <>
struct Export<Entry::ResetPINCR> {
    static CK_RV Run(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pKey, CK_ULONG ulKeyLen, CK_BYTE_PTR pNewPin,
                     CK_ULONG ulNewPinLen) noexcept {
        return Road(Call::ResetPIN, CKR_OK,
                    [&](P11Module& m) { return m.ResetPIN(hSession, 2, pKey, ulKeyLen, pNewPin, ulNewPinLen); });
    }
};

#define ZEMA_ARGUMENTS(...) __VA_ARGS__
#define ZEMA_METHOD(name, args, names)                                        \
    template <class Module, class... Args>                                    \
    CK_RV Method(EntryTag<Entry::name>, Module& module, Args... arguments) { \
        return module.name(arguments...);                                     \
    }
ZEMA_CK_FUNCTIONS(ZEMA_METHOD)
ZEMA_CK_VENDOR_FUNCTIONS(ZEMA_METHOD)
#undef ZEMA_METHOD

}  // namespace

// Declared extern "C" by cryptoki/pkcs11.h.
#define ZEMA_EXPORT(name, args, names) \
    CK_RV C_##name args { return Export<Entry::name>::Run(ZEMA_ARGUMENTS names); }
ZEMA_CK_FUNCTIONS(ZEMA_EXPORT)
ZEMA_CK_VENDOR_FUNCTIONS(ZEMA_EXPORT)
#undef ZEMA_EXPORT
#undef ZEMA_ARGUMENTS

#ifndef _WIN32
// What the DLL entry point does on unload: a monitor thread still running
// without C_Finalize is stopped before the library's code goes away.
__attribute__((destructor)) static void OnLibraryUnload() { StopMonitorOnUnload(); }
#endif
