/* C_CopyObject through a module, which the Python and command-line clients
 * do not offer: logs in, finds the certificate with the label, copies it
 * with an empty template and prints the copy's CKA_LABEL (up to a zero
 * byte) and the call's result. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoki/pkcs11.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s MODULE SLOT PIN LABEL\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    CK_C_GetFunctionList getList = lib != NULL ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
    CK_FUNCTION_LIST_PTR f = NULL;
    if (getList == NULL || getList(&f) != CKR_OK || f->C_Initialize(NULL) != CKR_OK) return 1;
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = f->C_OpenSession(strtoul(argv[2], NULL, 10), CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &session);
    if (rv == CKR_OK) rv = f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)argv[3], strlen(argv[3]));
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &certificate, sizeof certificate}, {CKA_LABEL, argv[4], strlen(argv[4])}};
    CK_OBJECT_HANDLE source = 0, copy = 0;
    CK_ULONG found = 0;
    if (rv == CKR_OK) rv = f->C_FindObjectsInit(session, find, 2);
    if (rv == CKR_OK) rv = f->C_FindObjects(session, &source, 1, &found);
    if (rv == CKR_OK) rv = f->C_FindObjectsFinal(session);
    if (rv == CKR_OK && found != 1) rv = CKR_OBJECT_HANDLE_INVALID;
    if (rv == CKR_OK) rv = f->C_CopyObject(session, source, NULL, 0, &copy);
    char label[256] = {0};
    CK_ATTRIBUTE read = {CKA_LABEL, label, sizeof label - 1};
    if (rv == CKR_OK) rv = f->C_GetAttributeValue(session, copy, &read, 1);
    printf("%s 0x%lx\n", rv == CKR_OK ? label : "-", (unsigned long)rv);
    f->C_Finalize(NULL);
    return rv == CKR_OK ? 0 : 1;
}
