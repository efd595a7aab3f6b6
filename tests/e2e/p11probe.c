/* A minimal Cryptoki client: loads a module, prints its information and
 * slot list. Built for both word sizes, so that the 32-bit libraries are
 * loaded by a 32-bit process. With --unload-initialised it unloads the
 * module without C_Finalize, as a careless application would. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoki/pkcs11.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s MODULE [--unload-initialised]\n", argv[0]);
        return 2;
    }
    const int finalize = argc == 2 || strcmp(argv[2], "--unload-initialised") != 0;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR f = NULL;
    if (getList == NULL || getList(&f) != CKR_OK || f == NULL) return 1;

    CK_RV rv = f->C_Initialize(NULL);
    if (rv != CKR_OK) {
        fprintf(stderr, "C_Initialize: 0x%lx\n", (unsigned long)rv);
        return 1;
    }
    CK_INFO info;
    rv = f->C_GetInfo(&info);
    if (rv != CKR_OK) return 1;
    printf("cryptoki %d.%d\n", info.cryptokiVersion.major, info.cryptokiVersion.minor);
    printf("manufacturer \"%.32s\"\n", (const char*)info.manufacturerID);
    printf("library \"%.32s\" %d.%d\n", (const char*)info.libraryDescription, info.libraryVersion.major,
           info.libraryVersion.minor);

    CK_ULONG count = 0;
    rv = f->C_GetSlotList(CK_FALSE, NULL, &count);
    if (rv != CKR_OK) return 1;
    CK_SLOT_ID slots[64];
    if (count > 64) count = 64;
    rv = f->C_GetSlotList(CK_FALSE, slots, &count);
    if (rv != CKR_OK) return 1;
    printf("slots");
    for (CK_ULONG i = 0; i < count; ++i) printf(" %lu", (unsigned long)slots[i]);
    printf("\n");
    rv = finalize ? f->C_Finalize(NULL) : CKR_OK;
    dlclose(lib);
    printf("unloaded\n");
    return rv == CKR_OK ? 0 : 1;
}
