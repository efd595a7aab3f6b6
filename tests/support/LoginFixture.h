// A fixture for the tests of login, the PIN calls and device authentication
// through the exports: one simulated card of a kind in "Reader A", which the
// registry makes slot 5, and the module of an edition initialised for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

class LoginFixture : public ModuleFixture {
protected:
    static constexpr const char* kReader = "Reader A";
    static constexpr CK_SLOT_ID kSlot = 5;
    static constexpr CK_FLAGS kRo = CKF_SERIAL_SESSION;
    static constexpr CK_FLAGS kRw = CKF_SERIAL_SESSION | CKF_RW_SESSION;

    // A new card of the kind and the module of the edition, with these
    // registry values besides the reader's.
    void Start(const std::string& kind, Edition edition, const sim::CardOptions& options = {},
               const std::string& values = "") {
        Stop();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n" + values));
        Readers().AddReader(kReader);
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard(kind, options));
        ASSERT_NE(card_, nullptr);
        Readers().InsertCard(kReader, card_);
        SetTestEdition(edition);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    void Stop() {
        C_Finalize(nullptr);
        Readers().Clear();
        file_.reset();
    }

    CK_SESSION_HANDLE Open(CK_FLAGS flags, void* application = nullptr) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(C_OpenSession(kSlot, flags, application, nullptr, &h), CKR_OK);
        return h;
    }
    static CK_STATE StateOf(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info = {};
        EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
    static CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info = {};
        EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        return info.flags;
    }
    static CK_UTF8CHAR_PTR Pin(const char* text) {
        return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
    }
    // The commands that went to the card since the trace was cleared, in hex.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const auto& line : Readers().Trace(kReader))
            if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
        return out;
    }
    sim::Card& Card() { return *card_; }
    // The first key of the class and type with the usage flag that a search
    // of the session finds; 0 when there is none.
    static CK_OBJECT_HANDLE FirstRsaKey(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE usage) {
        return FirstKey(h, cls, CKK_RSA, usage);
    }
    static CK_OBJECT_HANDLE FirstKey(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, CK_KEY_TYPE type,
                                     CK_ATTRIBUTE_TYPE usage) {
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {usage, &yes, 1}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        EXPECT_EQ(C_FindObjectsInit(h, templ, 3), CKR_OK);
        EXPECT_EQ(C_FindObjects(h, &key, 1, &found), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(h), CKR_OK);
        return found == 1 ? key : 0;
    }
    // Another application connects to the card in "Reader A" and leaves it reset.
    static void ResetByAnotherApplication() {
        plat::SCARDCONTEXT context = 0;
        ASSERT_EQ(plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context),
                  plat::SCARD_S_SUCCESS);
        plat::SCARDHANDLE card = 0;
        plat::DWORD protocol = 0;
        ASSERT_EQ(plat::SCardConnectA(context, kReader, plat::SCARD_SHARE_SHARED, plat::SCARD_PROTOCOL_T1, &card,
                                      &protocol),
                  plat::SCARD_S_SUCCESS);
        plat::SCardDisconnect(card, plat::SCARD_RESET_CARD);
        plat::SCardReleaseContext(context);
    }

    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<RegistryFile> file_;
};
