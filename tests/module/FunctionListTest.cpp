/*
 * Checks the function table the module hands out and the calls that answer before initialisation.
 * The table test reads the 68 pointer fields of CK_FUNCTION_LIST as one array and compares them
 * with the standard order. None of the fields may hold one of the four extra entry points. The
 * other tests fix the codes of the unsupported calls, the not-initialised answer of the other
 * calls before C_Initialize, and the CK_INFO text for each edition chosen with SetTestEdition.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/support/ModuleFixture.h"

namespace {

using FunctionListTest = ModuleFixture;

// No C_Initialize comes before these calls, so the table must be available on its own.
TEST_F(FunctionListTest, List_is_version_2_20_with_the_68_functions_in_standard_order_before_initialisation) {
    CK_FUNCTION_LIST_PTR list = nullptr;
    ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 20);

    // The entries in the order the standard lists them.
    const void* expected[] = {
        reinterpret_cast<void*>(C_Initialize),        reinterpret_cast<void*>(C_Finalize),
        reinterpret_cast<void*>(C_GetInfo),           reinterpret_cast<void*>(C_GetFunctionList),
        reinterpret_cast<void*>(C_GetSlotList),       reinterpret_cast<void*>(C_GetSlotInfo),
        reinterpret_cast<void*>(C_GetTokenInfo),      reinterpret_cast<void*>(C_GetMechanismList),
        reinterpret_cast<void*>(C_GetMechanismInfo),  reinterpret_cast<void*>(C_InitToken),
        reinterpret_cast<void*>(C_InitPIN),           reinterpret_cast<void*>(C_SetPIN),
        reinterpret_cast<void*>(C_OpenSession),       reinterpret_cast<void*>(C_CloseSession),
        reinterpret_cast<void*>(C_CloseAllSessions),  reinterpret_cast<void*>(C_GetSessionInfo),
        reinterpret_cast<void*>(C_GetOperationState), reinterpret_cast<void*>(C_SetOperationState),
        reinterpret_cast<void*>(C_Login),             reinterpret_cast<void*>(C_Logout),
        reinterpret_cast<void*>(C_CreateObject),      reinterpret_cast<void*>(C_CopyObject),
        reinterpret_cast<void*>(C_DestroyObject),     reinterpret_cast<void*>(C_GetObjectSize),
        reinterpret_cast<void*>(C_GetAttributeValue), reinterpret_cast<void*>(C_SetAttributeValue),
        reinterpret_cast<void*>(C_FindObjectsInit),   reinterpret_cast<void*>(C_FindObjects),
        reinterpret_cast<void*>(C_FindObjectsFinal),  reinterpret_cast<void*>(C_EncryptInit),
        reinterpret_cast<void*>(C_Encrypt),           reinterpret_cast<void*>(C_EncryptUpdate),
        reinterpret_cast<void*>(C_EncryptFinal),      reinterpret_cast<void*>(C_DecryptInit),
        reinterpret_cast<void*>(C_Decrypt),           reinterpret_cast<void*>(C_DecryptUpdate),
        reinterpret_cast<void*>(C_DecryptFinal),      reinterpret_cast<void*>(C_DigestInit),
        reinterpret_cast<void*>(C_Digest),            reinterpret_cast<void*>(C_DigestUpdate),
        reinterpret_cast<void*>(C_DigestKey),         reinterpret_cast<void*>(C_DigestFinal),
        reinterpret_cast<void*>(C_SignInit),          reinterpret_cast<void*>(C_Sign),
        reinterpret_cast<void*>(C_SignUpdate),        reinterpret_cast<void*>(C_SignFinal),
        reinterpret_cast<void*>(C_SignRecoverInit),   reinterpret_cast<void*>(C_SignRecover),
        reinterpret_cast<void*>(C_VerifyInit),        reinterpret_cast<void*>(C_Verify),
        reinterpret_cast<void*>(C_VerifyUpdate),      reinterpret_cast<void*>(C_VerifyFinal),
        reinterpret_cast<void*>(C_VerifyRecoverInit), reinterpret_cast<void*>(C_VerifyRecover),
        reinterpret_cast<void*>(C_DigestEncryptUpdate), reinterpret_cast<void*>(C_DecryptDigestUpdate),
        reinterpret_cast<void*>(C_SignEncryptUpdate), reinterpret_cast<void*>(C_DecryptVerifyUpdate),
        reinterpret_cast<void*>(C_GenerateKey),       reinterpret_cast<void*>(C_GenerateKeyPair),
        reinterpret_cast<void*>(C_WrapKey),           reinterpret_cast<void*>(C_UnwrapKey),
        reinterpret_cast<void*>(C_DeriveKey),         reinterpret_cast<void*>(C_SeedRandom),
        reinterpret_cast<void*>(C_GenerateRandom),    reinterpret_cast<void*>(C_GetFunctionStatus),
        reinterpret_cast<void*>(C_CancelFunction),    reinterpret_cast<void*>(C_WaitForSlotEvent),
    };
    // Together with the offset check below, this guards the memcpy: 68 entries whose first and
    // last fields lie 67 pointer widths apart can only be pointers packed together.
    static_assert(sizeof expected / sizeof expected[0] == 68, "68 standard functions");
    ASSERT_EQ(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) - offsetof(CK_FUNCTION_LIST, C_Initialize),
              67 * sizeof(void*));

    const void* entries[68];
    // Copies the 68 function pointers as one block, starting at the first field.
    std::memcpy(entries, &list->C_Initialize, sizeof entries);
    // Entry points the module exports beyond the standard; none may take up a standard slot.
    const void* vendor[] = {reinterpret_cast<void*>(C_ResetPIN), reinterpret_cast<void*>(C_ResetPINCR),
                            reinterpret_cast<void*>(C_ChangeCRKey), reinterpret_cast<void*>(C_GetCardInfo)};
    for (int i = 0; i < 68; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i], expected[i]);
        for (const void* v : vendor) EXPECT_NE(entries[i], v);
    }

    // A second call must return the same table, and a null destination is refused.
    CK_FUNCTION_LIST_PTR again = nullptr;
    ASSERT_EQ(C_GetFunctionList(&again), CKR_OK);
    EXPECT_EQ(again, list);
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

// Called with null and zero arguments and no initialisation. Unsupported functions answer
// CKR_FUNCTION_NOT_SUPPORTED, and the two parallel-function calls answer
// CKR_FUNCTION_NOT_PARALLEL.
TEST_F(FunctionListTest, Fixed_code_stubs_answer_without_initialisation) {
    EXPECT_EQ(C_InitToken(0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_GetOperationState(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_SetOperationState(0, nullptr, 0, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_DigestKey(0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_DigestEncryptUpdate(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_DecryptDigestUpdate(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_SignEncryptUpdate(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_DecryptVerifyUpdate(0, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_GenerateKey(0, nullptr, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_UnwrapKey(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_GetFunctionStatus(0), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(C_CancelFunction(0), CKR_FUNCTION_NOT_PARALLEL);
}

// Null PINs and zero lengths show that each call reports the missing initialisation before it
// looks at its arguments. This covers the extra calls C_ResetPIN and C_GetCardInfo and a
// non-blocking C_WaitForSlotEvent.
TEST_F(FunctionListTest, Locked_calls_before_initialisation_report_it) {
    CK_INFO info;
    CK_ULONG count = 0;
    CK_SLOT_ID slot = 0;
    CK_SLOT_INFO slotInfo;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_GetSlotInfo(0, &slotInfo), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Login(1, CKU_USER, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_SeedRandom(1, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_ResetPIN(1, 0, nullptr, 0, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_GetCardInfo(1, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// An edition and the 32-character libraryDescription expected for it, padded with spaces.
struct EditionText {
    Edition edition;
    const char* description;
};

// The edition is set before each C_Initialize and finalised after checking, so the next edition
// starts a new module.
TEST_F(FunctionListTest, Module_information_names_the_edition) {
    const EditionText kEditions[] = {
        {Edition::Vemo, "ZEMA 3.0 PKCS#11 Vemo 1.19.0.0  "},
        {Edition::RVX, "ZEMA 4.0 PKCS#11 RVX 1.19.0.0   "},
        {Edition::Porvid, "ZEMA PKCS#11 Porvid 1.19.0.0    "},
    };
    for (const auto& e : kEditions) {
        SCOPED_TRACE(e.description);
        SetTestEdition(e.edition);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        CK_INFO info;
        // Fills info with 0xEE so a byte that C_GetInfo leaves unwritten shows up. The text fields
        // are compared over all 32 bytes, with space padding and no terminator.
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(C_GetInfo(&info), CKR_OK);
        EXPECT_EQ(info.cryptokiVersion.major, 2);
        EXPECT_EQ(info.cryptokiVersion.minor, 20);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32),
                  "NORDWALL CHIPWARE SOLUTION AG   ");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32), e.description);
        EXPECT_EQ(info.flags, 0u);
        // The library version 2.2 is separate from the Cryptoki version 2.20 checked above.
        EXPECT_EQ(info.libraryVersion.major, 2);
        EXPECT_EQ(info.libraryVersion.minor, 2);
        // Null is refused while the module is initialised, before the finalisation.
        EXPECT_EQ(C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

}  // namespace
