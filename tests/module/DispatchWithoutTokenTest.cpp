/*
 * Checks the answers of slot and session calls when the registry names "Empty Reader" with value 5
 * but SetUp adds no simulated reader and no card. Slot calls go to slot 5 and to slot 77, which
 * the registry does not name. Session calls use a handle for which no session was opened. Each
 * case is a lambda with its expected code, and each table ends by checking its output variables.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ModuleFixture.h"

namespace {

// A reader named in the registry with slot id 5, and no card anywhere.
class DispatchWithoutTokenTest : public ModuleFixture {
protected:
    // Calls the base SetUp first, then writes the registry and initialises, so every test starts
    // with the module running.
    void SetUp() override {
        ModuleFixture::SetUp();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Empty Reader\"=dword:00000005\r\n"));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    std::unique_ptr<RegistryFile> file_;
};

struct CallCase {
    const char* name;
    std::function<CK_RV()> call;
    CK_RV expected;
};

// Each slot call is tried on the unnamed slot, on the empty reader, and with a null output where
// the call has one.
TEST_F(DispatchWithoutTokenTest, Slot_calls_answer_for_an_absent_token_or_an_unknown_slot) {
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_MECHANISM_TYPE mechanisms[4];
    // Starts at the array size, 4. The empty-reader mechanism list succeeds with no mechanism and
    // sets it to 0, which the end of the test checks.
    CK_ULONG count = 4;
    CK_SESSION_HANDLE session = 0;
    // Example: slot 77 gets CKR_TOKEN_NOT_PRESENT from C_GetTokenInfo, CKR_FUNCTION_FAILED from
    // the mechanism calls and C_OpenSession, and CKR_SLOT_ID_INVALID from C_CloseAllSessions.
    const CallCase kCases[] = {
        {"token info, no such slot", [&] { return C_GetTokenInfo(77, &tokenInfo); }, CKR_TOKEN_NOT_PRESENT},
        {"token info, empty reader", [&] { return C_GetTokenInfo(5, &tokenInfo); }, CKR_TOKEN_NOT_PRESENT},
        {"token info, null", [&] { return C_GetTokenInfo(5, nullptr); }, CKR_ATTRIBUTE_VALUE_INVALID},
        {"mechanisms, no such slot", [&] { return C_GetMechanismList(77, mechanisms, &count); }, CKR_FUNCTION_FAILED},
        // An empty reader's token counts as recognised, with no mechanism.
        {"mechanisms, empty reader", [&] { return C_GetMechanismList(5, mechanisms, &count); }, CKR_OK},
        {"mechanisms, null count", [&] { return C_GetMechanismList(5, mechanisms, nullptr); }, CKR_ARGUMENTS_BAD},
        {"mechanism info, no such slot", [&] { return C_GetMechanismInfo(77, CKM_RSA_PKCS, &mechanismInfo); },
         CKR_FUNCTION_FAILED},
        {"mechanism info, empty reader", [&] { return C_GetMechanismInfo(5, CKM_RSA_PKCS, &mechanismInfo); },
         CKR_TOKEN_NOT_PRESENT},
        {"mechanism info, null", [&] { return C_GetMechanismInfo(5, CKM_RSA_PKCS, nullptr); }, CKR_ARGUMENTS_BAD},
        {"open session, no such slot",
         [&] { return C_OpenSession(77, CKF_SERIAL_SESSION, nullptr, nullptr, &session); }, CKR_FUNCTION_FAILED},
        {"open session, empty reader",
         [&] { return C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &session); }, CKR_TOKEN_NOT_PRESENT},
        {"open session, null handle",
         [&] { return C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"close all, no such slot", [&] { return C_CloseAllSessions(77); }, CKR_SLOT_ID_INVALID},
        {"close all, empty reader", [&] { return C_CloseAllSessions(5); }, CKR_TOKEN_NOT_PRESENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
    EXPECT_EQ(session, 0u);  // never written
    // Set to 0 by the only case that succeeds with a count.
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchWithoutTokenTest, Session_calls_find_no_session) {
    CK_SESSION_INFO sessionInfo;
    CK_ULONG length = 0;
    CK_BYTE buffer[16];
    CK_OBJECT_HANDLE object = 0;
    CK_MECHANISM mechanism = {CKM_SHA_1, nullptr, 0};
    // Slot id 5 shifted left 16 bits, with 1 in the low bits. No session was ever opened, so every
    // lookup must fail.
    const CK_SESSION_HANDLE h = (5u << 16) | 1u;
    // Null outputs are checked before the session. Session info with null answers
    // CKR_ARGUMENTS_BAD, and card info with null answers CKR_ATTRIBUTE_VALUE_INVALID, instead of
    // the invalid handle.
    const CallCase kCases[] = {
        {"login", [&] { return C_Login(h, CKU_USER, buffer, 6); }, CKR_SESSION_HANDLE_INVALID},
        {"logout", [&] { return C_Logout(h); }, CKR_SESSION_HANDLE_INVALID},
        {"close", [&] { return C_CloseSession(h); }, CKR_SESSION_HANDLE_INVALID},
        {"session info", [&] { return C_GetSessionInfo(h, &sessionInfo); }, CKR_SESSION_HANDLE_INVALID},
        {"session info, null", [&] { return C_GetSessionInfo(h, nullptr); }, CKR_ARGUMENTS_BAD},
        {"init PIN", [&] { return C_InitPIN(h, buffer, 6); }, CKR_SESSION_HANDLE_INVALID},
        {"set PIN", [&] { return C_SetPIN(h, buffer, 6, buffer, 6); }, CKR_SESSION_HANDLE_INVALID},
        {"find init", [&] { return C_FindObjectsInit(h, nullptr, 0); }, CKR_SESSION_HANDLE_INVALID},
        {"create", [&] { return C_CreateObject(h, nullptr, 0, &object); }, CKR_SESSION_HANDLE_INVALID},
        {"digest init", [&] { return C_DigestInit(h, &mechanism); }, CKR_SESSION_HANDLE_INVALID},
        {"sign", [&] { return C_Sign(h, buffer, 4, buffer, &length); }, CKR_SESSION_HANDLE_INVALID},
        {"digest final", [&] { return C_DigestFinal(h, buffer, &length); }, CKR_SESSION_HANDLE_INVALID},
        {"random", [&] { return C_GenerateRandom(h, buffer, 8); }, CKR_SESSION_HANDLE_INVALID},
        {"seed", [&] { return C_SeedRandom(h, buffer, 8); }, CKR_SESSION_HANDLE_INVALID},
        {"reset PIN", [&] { return C_ResetPIN(h, 1, buffer, 8, buffer, 6); }, CKR_SESSION_HANDLE_INVALID},
        {"reset PIN by challenge", [&] { return C_ResetPINCR(h, buffer, 16, buffer, 6); }, CKR_SESSION_HANDLE_INVALID},
        {"change key", [&] { return C_ChangeCRKey(h, buffer, 16, buffer, 16); }, CKR_SESSION_HANDLE_INVALID},
        {"card info, null", [&] { return C_GetCardInfo(h, nullptr); }, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
    // No call wrote object or length, so both keep their starting 0.
    EXPECT_EQ(object, 0u);
    EXPECT_EQ(length, 0u);
}

}  // namespace
