// Smoke test of one Windows library, run under Wine or on Windows:
//
//   zema_win_smoke <library.dll> <Vemo|RVX|Porvid> <expected slot ids: 5,7 or none>
//
// Loads the library as an application does, checks its exports and function
// list, initialises and finalises it in every locking mode and repeatedly,
// reads the module information and the slot list made from the registry
// configuration, and unloads it with and without C_Finalize. Prints one line
// per failed check and a closing line "N passed, M failed"; the exit code is
// 0 only when nothing failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"

namespace {

// The Windows ABI of the Cryptoki structures: packed to 1 byte, 32-bit CK_ULONG.
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG is 32 bits on Windows");
// CK_VERSION holds a major and a minor byte, with no padding.
static_assert(sizeof(CK_VERSION) == 2, "CK_VERSION");
// Packed: a 2-byte version, a 32-byte manufacturer field, 4-byte flags, a 32-byte description and
// a 2-byte library version, 72 bytes in all.
static_assert(sizeof(CK_INFO) == 2 + 32 + 4 + 32 + 2, "CK_INFO is packed");
// The type and length fields take 4 bytes each, plus one pointer: 8 + 8 = 16 on x64.
static_assert(sizeof(CK_ATTRIBUTE) == 8 + sizeof(void*), "CK_ATTRIBUTE: 16 bytes on x64, 12 on x86");
static_assert(sizeof(CK_RSA_PKCS_OAEP_PARAMS) == 16 + sizeof(void*),
              "CK_RSA_PKCS_OAEP_PARAMS: 24 bytes on x64, 20 on x86");
static_assert(sizeof(CK_ECDH1_DERIVE_PARAMS) == 12 + 2 * sizeof(void*),
              "CK_ECDH1_DERIVE_PARAMS: 28 bytes on x64, 20 on x86");
static_assert(sizeof(CK_RSA_PKCS_PSS_PARAMS) == 12, "CK_RSA_PKCS_PSS_PARAMS");
// The 68 pointers follow the 2-byte version with no gap, for example 2 + 68 * 8 = 546 bytes on
// x64.
static_assert(sizeof(CK_FUNCTION_LIST) == sizeof(CK_VERSION) + 68 * sizeof(void*),
              "version and 68 entries, packed");

// Counters for every check. Main prints them and derives the exit code from g_failed.
int g_passed = 0;
int g_failed = 0;

// Only failures print a line. Flushing keeps each failure line on stdout even if a later step
// hangs or ends the process.
void Check(bool ok, const std::string& what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAIL: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

// The result code is printed in uppercase hex, for example 400 becomes "0x190".
std::string Hex(CK_RV rv) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(rv));
    return text;
}

void CheckRv(CK_RV got, CK_RV want, const std::string& what) {
    Check(got == want, what + ": got " + Hex(got) + ", want " + Hex(want));
}

// The 68 standard entry points in the standard's order, then the vendor ones.
const char* const kListNames[] = {
    "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList",
    "C_GetSlotInfo", "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken",
    "C_InitPIN", "C_SetPIN", "C_OpenSession", "C_CloseSession", "C_CloseAllSessions",
    "C_GetSessionInfo", "C_GetOperationState", "C_SetOperationState", "C_Login", "C_Logout",
    "C_CreateObject", "C_CopyObject", "C_DestroyObject", "C_GetObjectSize", "C_GetAttributeValue",
    "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
    "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate", "C_EncryptFinal", "C_DecryptInit",
    "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal", "C_DigestInit", "C_Digest",
    "C_DigestUpdate", "C_DigestKey", "C_DigestFinal", "C_SignInit", "C_Sign", "C_SignUpdate",
    "C_SignFinal", "C_SignRecoverInit", "C_SignRecover", "C_VerifyInit", "C_Verify",
    "C_VerifyUpdate", "C_VerifyFinal", "C_VerifyRecoverInit", "C_VerifyRecover",
    "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate", "C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey",
    "C_DeriveKey", "C_SeedRandom", "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction",
    "C_WaitForSlotEvent"};
// These must be exported by name but must not appear in the function list, as checked in
// CheckExportsAndList.
const char* const kVendorNames[] = {"C_ResetPIN", "C_ResetPINCR", "C_ChangeCRKey", "C_GetCardInfo"};
// The count comes from the array itself, and the assertion ties the name table to the 68 pointers
// assumed for CK_FUNCTION_LIST above.
constexpr int kListCount = sizeof kListNames / sizeof kListNames[0];
static_assert(kListCount == 68, "68 standard functions");

// GetProcAddress gives null when the name is not exported, so callers test the result before
// calling it.
CK_C_GetFunctionList ExportedGetFunctionList(HMODULE library) {
    FARPROC proc = GetProcAddress(library, "C_GetFunctionList");
    return reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void (*)()>(proc));
}

struct EditionText {
    const char* edition;
    const char* description;
};
// An edition's description is compared with CK_INFO's libraryDescription after padding to 32
// characters.
const EditionText kEditions[] = {
    {"Vemo", "ZEMA 3.0 PKCS#11 Vemo 1.19.0.0"},
    {"RVX", "ZEMA 4.0 PKCS#11 RVX 1.19.0.0"},
    {"Porvid", "ZEMA PKCS#11 Porvid 1.19.0.0"},
};

// resize pads with spaces up to 32 and would cut longer text, matching the blank-padded,
// unterminated Cryptoki text fields.
std::string Padded(const char* text) {
    std::string s(text);
    s.resize(32, ' ');
    return s;
}

// Exactly 32 bytes are read, because the field has no terminator.
std::string Field(const CK_UTF8CHAR* field) {
    return std::string(reinterpret_cast<const char*>(field), 32);
}

// The application's own locking callbacks, over Win32 mutexes, counting their calls.
LONG g_callbackCalls = 0;

// The count is interlocked, so calls from several module threads are not lost. CheckInitCase
// resets it before each case.
CK_RV AppCreateMutex(CK_VOID_PTR_PTR mutex) {
    InterlockedIncrement(&g_callbackCalls);
    *mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The mutex is unnamed and created unowned, and a failure to create it is reported as
    // CKR_HOST_MEMORY.
    return *mutex != nullptr ? CKR_OK : CKR_HOST_MEMORY;
}
CK_RV AppDestroyMutex(CK_VOID_PTR mutex) {
    InterlockedIncrement(&g_callbackCalls);
    return CloseHandle(mutex) ? CKR_OK : CKR_MUTEX_BAD;
}
CK_RV AppLockMutex(CK_VOID_PTR mutex) {
    InterlockedIncrement(&g_callbackCalls);
    // This waits without a timeout. Any result other than WAIT_OBJECT_0 is reported as
    // CKR_MUTEX_NOT_LOCKED.
    return WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? CKR_OK : CKR_MUTEX_NOT_LOCKED;
}
CK_RV AppUnlockMutex(CK_VOID_PTR mutex) {
    InterlockedIncrement(&g_callbackCalls);
    return ReleaseMutex(mutex) ? CKR_OK : CKR_MUTEX_NOT_LOCKED;
}

// withArgs chooses between passing args and passing null. appCallbacksUsed is the expectation
// checked after the case.
struct InitCase {
    const char* name;
    bool withArgs;
    bool callbacks;
    CK_FLAGS flags;
    bool appCallbacksUsed;
};
// With CKF_OS_LOCKING_OK set next to the callbacks, the module is expected to lock by itself and
// never call them.
const InitCase kInitCases[] = {
    {"NULL arguments", false, false, 0, false},
    {"application callbacks", true, true, 0, true},
    {"application callbacks with CKF_OS_LOCKING_OK", true, true, CKF_OS_LOCKING_OK, false},
    {"CKF_OS_LOCKING_OK alone", true, false, CKF_OS_LOCKING_OK, false},
    {"no callbacks, no flags", true, false, 0, false},
};

// Zeroing leaves every unset callback and pReserved null, as C_Initialize requires.
CK_C_INITIALIZE_ARGS MakeArgs(bool callbacks, CK_FLAGS flags) {
    CK_C_INITIALIZE_ARGS args;
    std::memset(&args, 0, sizeof args);
    if (callbacks) {
        args.CreateMutex = AppCreateMutex;
        args.DestroyMutex = AppDestroyMutex;
        args.LockMutex = AppLockMutex;
        args.UnlockMutex = AppUnlockMutex;
    }
    args.flags = flags;
    return args;
}

// "5,7" gives {5, 7}; "none" gives no slot.
std::vector<CK_SLOT_ID> ParseSlots(const std::string& text) {
    std::vector<CK_SLOT_ID> slots;
    if (text == "none") return slots;
    // The loop runs while pos <= size. For "5,7": pos 0 reads "5", pos 2 reads "7", and pos 4 ends
    // it. An empty text yields a single slot 0, and "5," yields {5, 0}.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        slots.push_back(std::strtoul(text.substr(pos, comma - pos).c_str(), nullptr, 10));
        pos = comma + 1;
    }
    return slots;
}

std::string SlotText(const std::vector<CK_SLOT_ID>& slots) {
    std::string s;
    // For example {5, 7} gives "[5,7]" and no slots give "[]".
    for (CK_SLOT_ID id : slots) s += (s.empty() ? "" : ",") + std::to_string(id);
    return "[" + s + "]";
}

// Run's steps depend on one another: the later ones free and reload the library and leave it
// initialised at exit, so they come last.
class SmokeTest {
public:
    SmokeTest(const char* path, const EditionText& edition, std::vector<CK_SLOT_ID> slots)
        : path_(path), edition_(edition), slots_(std::move(slots)) {}

    void Run() {
        library_ = LoadLibraryA(path_);
        Check(library_ != nullptr, std::string("LoadLibrary ") + path_ + " (error " +
                                       std::to_string(GetLastError()) + ")");
        // Without a loaded library no other check can run.
        if (library_ == nullptr) return;
        CheckExportsAndList();
        // list_ is set only when the function list checks reach their end, so every later step
        // relies on it.
        if (list_ == nullptr) return;
        CheckBeforeInitialize();
        for (const InitCase& c : kInitCases) CheckInitCase(c);
        CheckPartialCallbacks();
        CheckRepeatedInitialize();
        CheckUnloadWithoutFinalize();
        CheckExitWhileInitialised();
    }

private:
    void CheckExportsAndList() {
        // Each export is kept so that entry i of the function list can be compared with the export
        // of name i.
        FARPROC listed[kListCount];
        for (int i = 0; i < kListCount; ++i) {
            listed[i] = GetProcAddress(library_, kListNames[i]);
            Check(listed[i] != nullptr, std::string("export by name: ") + kListNames[i]);
        }
        auto getList = ExportedGetFunctionList(library_);
        // A missing C_GetFunctionList leaves list_ null, and Run stops.
        if (getList == nullptr) return;
        CK_FUNCTION_LIST_PTR list = nullptr;
        CheckRv(getList(&list), CKR_OK, "C_GetFunctionList");
        Check(list != nullptr, "function list returned");
        if (list == nullptr) return;
        CK_FUNCTION_LIST_PTR again = nullptr;
        getList(&again);
        // A second request must return the very same list pointer.
        Check(again == list, "C_GetFunctionList returns the same list every time");
        Check(list->version.major == 2 && list->version.minor == 20,
              "function list version 2.20, got " + std::to_string(list->version.major) + "." +
                  std::to_string(list->version.minor));

        // The entries in the standard's order: entry i is the export of name i.
        // The list is packed: the entries are copied out rather than read in place.
        FARPROC entries[kListCount];
        // Entry i starts at byte 2 + i * sizeof(void*) of the list, right after the version.
        std::memcpy(entries, reinterpret_cast<const unsigned char*>(list) + sizeof(CK_VERSION), sizeof entries);
        for (int i = 0; i < kListCount; ++i)
            Check(entries[i] != nullptr && entries[i] == listed[i],
                  std::string("function list entry ") + std::to_string(i) + " is " + kListNames[i]);
        for (const char* name : kVendorNames) {
            FARPROC vendor = GetProcAddress(library_, name);
            Check(vendor != nullptr, std::string("vendor export by name: ") + name);
            bool inList = false;
            // A vendor function found at any list position fails its check.
            for (int i = 0; i < kListCount; ++i) inList = inList || entries[i] == vendor;
            Check(!inList, std::string("vendor function not in the list: ") + name);
        }
        list_ = list;
    }

    // Before initialisation only the listed codes are accepted: C_InitToken is expected to be
    // unsupported even then, and C_CancelFunction to report not parallel.
    void CheckBeforeInitialize() {
        CK_INFO info;
        CheckRv(list_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED, "C_GetInfo before C_Initialize");
        CheckRv(list_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED, "C_Finalize before C_Initialize");
        CK_ULONG count = 0;
        CheckRv(list_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED,
                "C_GetSlotList before C_Initialize");
        CheckRv(list_->C_InitToken(0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED,
                "C_InitToken before C_Initialize");
        CheckRv(list_->C_CancelFunction(0), CKR_FUNCTION_NOT_PARALLEL, "C_CancelFunction before C_Initialize");
    }

    void CheckInfo(const std::string& when) {
        CK_INFO info;
        // The fill keeps any field the call leaves unwritten from matching the expected text by
        // chance.
        std::memset(&info, 0xA5, sizeof info);
        CheckRv(list_->C_GetInfo(&info), CKR_OK, "C_GetInfo " + when);
        Check(info.cryptokiVersion.major == 2 && info.cryptokiVersion.minor == 20,
              "Cryptoki version 2.20 " + when);
        Check(Field(info.manufacturerID) == Padded("NORDWALL CHIPWARE SOLUTION AG"),
              "manufacturer " + when + ": '" + Field(info.manufacturerID) + "'");
        Check(Field(info.libraryDescription) == Padded(edition_.description),
              "library description " + when + ": '" + Field(info.libraryDescription) + "'");
        Check(info.libraryVersion.major == 2 && info.libraryVersion.minor == 2, "library version 2.2 " + when);
        Check(info.flags == 0, "CK_INFO flags 0 " + when);
    }

    void CheckSlots(const std::string& when) {
        CK_ULONG count = 0;
        CheckRv(list_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK, "C_GetSlotList count " + when);
        // One extra place is allowed. The call sets room to the number written, and resize drops
        // the rest; for example, count 2 gives room 3 in, 2 out.
        std::vector<CK_SLOT_ID> got(count + 1);
        CK_ULONG room = static_cast<CK_ULONG>(got.size());
        CheckRv(list_->C_GetSlotList(CK_FALSE, got.data(), &room), CKR_OK, "C_GetSlotList " + when);
        got.resize(room);
        Check(got == slots_, "slot list " + when + ": got " + SlotText(got) + ", want " + SlotText(slots_));

        // The configured readers are not attached: no token anywhere.
        CK_ULONG present = 99;
        // Starting from 99 means a call that never writes the count fails the check.
        CheckRv(list_->C_GetSlotList(CK_TRUE, nullptr, &present), CKR_OK,
                "C_GetSlotList tokens present " + when);
        Check(present == 0, "no token present " + when + ": got " + std::to_string(present));
        for (CK_SLOT_ID id : got) {
            CK_SLOT_INFO info;
            CheckRv(list_->C_GetSlotInfo(id, &info), CKR_OK, "C_GetSlotInfo " + std::to_string(id) + " " + when);
        }
    }

    void CheckInitCase(const InitCase& c) {
        const std::string when = std::string("(") + c.name + ")";
        CK_C_INITIALIZE_ARGS args = MakeArgs(c.callbacks, c.flags);
        // The counter is reset, so each case counts only its own callback calls.
        g_callbackCalls = 0;
        CheckRv(list_->C_Initialize(c.withArgs ? &args : nullptr), CKR_OK, "C_Initialize " + when);
        // A second C_Initialize with the same arguments must be refused as already initialised.
        CheckRv(list_->C_Initialize(c.withArgs ? &args : nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED,
                "second C_Initialize " + when);
        CheckInfo(when);
        CheckSlots(when);
        CheckRv(list_->C_Finalize(nullptr), CKR_OK, "C_Finalize " + when);
        // After C_Finalize, the next C_Finalize must find the module uninitialised.
        CheckRv(list_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED, "second C_Finalize " + when);
        // Four is the least number of calls accepted as proof that the application's locking was
        // used.
        if (c.appCallbacksUsed)
            Check(g_callbackCalls >= 4, "application callbacks called " + when);
        else
            Check(g_callbackCalls == 0, "application callbacks not called " + when + ": " +
                                            std::to_string(g_callbackCalls) + " calls");
    }

    void CheckPartialCallbacks() {
        CK_C_INITIALIZE_ARGS args = MakeArgs(true, 0);
        args.LockMutex = nullptr;
        args.UnlockMutex = nullptr;
        // Only two of the four callbacks are set, which must be refused as bad arguments.
        CheckRv(list_->C_Initialize(&args), CKR_ARGUMENTS_BAD, "C_Initialize with two of four callbacks");
        CK_INFO info;
        // A refused C_Initialize must leave the module uninitialised, which the pReserved case
        // below also relies on.
        CheckRv(list_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED, "not initialised after a refused C_Initialize");

        CK_C_INITIALIZE_ARGS reserved = MakeArgs(false, 0);
        // Any non-null pReserved must be refused, and this points it at a local.
        reserved.pReserved = &info;
        CheckRv(list_->C_Initialize(&reserved), CKR_ARGUMENTS_BAD, "C_Initialize with pReserved set");
    }

    void CheckRepeatedInitialize() {
        constexpr int kRounds = 25;
        int ok = 0;
        for (int round = 0; round < kRounds; ++round) {
            CK_ULONG count = 0;
            // A round counts only if all three steps succeed and the slot count matches the
            // configured list.
            if (list_->C_Initialize(nullptr) == CKR_OK &&
                list_->C_GetSlotList(CK_FALSE, nullptr, &count) == CKR_OK && count == slots_.size() &&
                list_->C_Finalize(nullptr) == CKR_OK)
                ++ok;
        }
        Check(ok == kRounds, "repeated initialise and finalise: " + std::to_string(ok) + " of " +
                                 std::to_string(kRounds) + " rounds");
        // Whatever the rounds did, the module must end up finalised.
        CheckRv(list_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED, "finalised after the rounds");
    }

    // FreeLibrary while the module is initialised: the running monitor thread
    // keeps the library loaded, so no thread is left on unmapped code. A new
    // LoadLibrary finds the same module, still initialised; C_Finalize ends
    // the thread, and the last FreeLibrary then unloads the library.
    void CheckUnloadWithoutFinalize() {
        CheckRv(list_->C_Initialize(nullptr), CKR_OK, "C_Initialize before FreeLibrary");
        Check(FreeLibrary(library_) != FALSE, "FreeLibrary of an initialised module");
        // The pointers into the freed library are cleared before anything can use them.
        list_ = nullptr;
        library_ = nullptr;
        // A short pause before checking that the module is still mapped.
        Sleep(200);
        Check(ModuleLoaded(), "library kept while its monitor thread runs");
        // This stops if the library is gone or cannot be loaded again, since the remaining checks
        // need the same module.
        if (!ModuleLoaded() || !Reload()) return;
        CheckRv(list_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED,
                "still initialised after FreeLibrary and LoadLibrary");
        CheckInfo("(after FreeLibrary and LoadLibrary)");
        CheckRv(list_->C_Finalize(nullptr), CKR_OK, "C_Finalize after FreeLibrary and LoadLibrary");
        Check(FreeLibrary(library_) != FALSE, "FreeLibrary of a finalised module");
        list_ = nullptr;
        library_ = nullptr;
        bool unloaded = false;
        // Polls every 50 ms for up to 5000 ms, at most 100 polls, until the module is no longer
        // mapped.
        for (int waited = 0; waited < 5000 && !unloaded; waited += 50) {
            Sleep(50);
            unloaded = !ModuleLoaded();
        }
        Check(unloaded, "library unloaded once finalised and freed");
    }

    // Loaded and initialised at process exit: the process must end cleanly
    // (the caller sees the exit code and the time it took).
    void CheckExitWhileInitialised() {
        // The module is left initialised and loaded on purpose. Nothing finalises it, and main
        // then ends the process.
        if (!Reload()) return;
        CheckRv(list_->C_Initialize(nullptr), CKR_OK, "C_Initialize after reloading (fresh state)");
        CheckInfo("(after reloading)");
    }

    bool Reload() {
        library_ = LoadLibraryA(path_);
        Check(library_ != nullptr, "LoadLibrary again");
        if (library_ == nullptr) return false;
        auto getList = ExportedGetFunctionList(library_);
        CK_FUNCTION_LIST_PTR list = nullptr;
        // The list is taken only when the export exists, the call succeeds and the pointer is
        // non-null.
        const bool ok = getList != nullptr && getList(&list) == CKR_OK && list != nullptr;
        Check(ok, "function list after LoadLibrary again");
        // list_ becomes null on failure, so callers must check the returned flag before using it.
        list_ = ok ? list : nullptr;
        return ok;
    }

    // Whether the library's module is still mapped, by its file name.
    bool ModuleLoaded() const {
        // The name is cut after the last slash or backslash, for example "C:\\x\\lib.dll" becomes
        // "lib.dll".
        const char* base = path_;
        for (const char* p = path_; *p != '\0'; ++p)
            if (*p == '\\' || *p == '/') base = p + 1;
        // GetModuleHandleA does not add a reference, so checking does not keep the library loaded.
        return GetModuleHandleA(base) != nullptr;
    }

    // path_ points into argv and lives as long as the process.
    const char* path_;
    EditionText edition_;
    std::vector<CK_SLOT_ID> slots_;
    // library_ and list_ are cleared whenever the library is freed, and set again by Reload.
    HMODULE library_ = nullptr;
    CK_FUNCTION_LIST_PTR list_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // Usage errors exit with 2, which keeps them apart from exit 1 for failed checks.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <library.dll> <Vemo|RVX|Porvid> <slot ids, e.g. 5,7>\n", argv[0]);
        return 2;
    }
    const EditionText* edition = nullptr;
    // The edition must match one of the three names exactly, with case counting.
    for (const EditionText& e : kEditions)
        if (std::strcmp(e.edition, argv[2]) == 0) edition = &e;
    if (edition == nullptr) {
        std::fprintf(stderr, "unknown edition %s\n", argv[2]);
        return 2;
    }
    // The pointer width is printed so the output shows which build ran.
    std::printf("%s (%s, %d-bit)\n", argv[1], edition->edition, static_cast<int>(sizeof(void*) * 8));
    SmokeTest(argv[1], *edition, ParseSlots(argv[3])).Run();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
