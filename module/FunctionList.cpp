// C_GetFunctionList and the static list it hands out: version 2.20 and the
// 68 standard entry points in the standard's order. The vendor functions are
// exported by name only.
#include "cryptoki/pkcs11.h"
#include "module/ModuleState.h"

namespace {

#define ZEMA_LIST_ENTRY(name, args) name,
const CK_FUNCTION_LIST kFunctionList = {{2, 20}, ZEMA_CK_FUNCTIONS(ZEMA_LIST_ENTRY)};
#undef ZEMA_LIST_ENTRY

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&kFunctionList);
    return CKR_OK;
}

#ifndef _WIN32
// What the DLL entry point does on unload: a monitor thread still running
// without C_Finalize is stopped before the library's code goes away.
__attribute__((destructor)) static void OnLibraryUnload() { StopMonitorOnUnload(); }
#endif
