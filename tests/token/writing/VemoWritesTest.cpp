// The cards of the Vemo slots take no write of the user's: their keys are
// fixed, their certificate files (like those the module makes, whose updates
// need the references 00, 01 or 82) are their SO's to change, and the token
// shows only its own application's objects. Every object creation, copy and
// destruction is answered before any card command, and the card and the
// token keep what they held.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/token/writing/KeyImportFixture.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class VemoWritesTest : public ObjectWriteFixture {
protected:
    // Every object the token shows, with its label.
    std::vector<std::pair<CK_OBJECT_HANDLE, std::string>> Shown() {
        std::vector<std::pair<CK_OBJECT_HANDLE, std::string>> shown;
        Template all;
        for (CK_OBJECT_HANDLE handle : Find(all)) shown.emplace_back(handle, Label(handle));
        return shown;
    }
    CK_OBJECT_HANDLE First(CK_OBJECT_CLASS objectClass) {
        const std::vector<CK_OBJECT_HANDLE> found = FindClass(objectClass);
        return found.empty() ? 0 : found.front();
    }
    CK_RV CreateFrom(Template t) {
        CK_OBJECT_HANDLE made = 0;
        const CK_RV rv = Create(t, made);
        EXPECT_EQ(made, 0u);
        return rv;
    }
};

TEST_F(VemoWritesTest, Every_write_is_answered_before_any_card_command) {
    using Write = std::function<CK_RV()>;
    // A certificate for the card's own key: a place for it exists (vemo-rsa
    // has a free third place), only the card would not take it.
    const auto certificate = [this](bool withLabel) {
        const CK_OBJECT_HANDLE held = First(CKO_CERTIFICATE);
        return CreateFrom(Certificate(IssueFor(First(CKO_PUBLIC_KEY)), withLabel ? Label(held) : ""));
    };
    const struct {
        const char* what;
        Write write;
        CK_RV vemoRsa;
        CK_RV vemoEcc;
    } kWrites[] = {
        {"a certificate into a place by its label", [&] { return certificate(true); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"a certificate into the key's free place", [&] { return certificate(false); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"a copy of a certificate",
         [this] {
             CK_OBJECT_HANDLE made = 0;
             return C_CopyObject(session_, First(CKO_CERTIFICATE), nullptr, 0, &made);
         },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"a certificate destroyed", [this] { return Destroy(First(CKO_CERTIFICATE)); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"the private key destroyed", [this] { return Destroy(First(CKO_PRIVATE_KEY)); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"the public key destroyed", [this] { return Destroy(First(CKO_PUBLIC_KEY)); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"a data object",
         [this] { return CreateFrom(Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_VALUE, "v")); },
         CKR_FUNCTION_NOT_SUPPORTED, CKR_TOKEN_WRITE_PROTECTED},
        {"an RSA private key",
         [this] { return CreateFrom(keyimport::RsaTemplate(sim::TestKey("rsa2048-d"), true, sim::FromHex("01"))); },
         CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
        {"an EC private key",
         [this] { return CreateFrom(keyimport::EcTemplate(sim::TestKey("bp256-a"), true, sim::FromHex("01"))); },
         CKR_TEMPLATE_INCONSISTENT, CKR_FUNCTION_FAILED},
    };
    for (const char* kind : {"vemo-rsa", "vemo-ecc"}) {
        SCOPED_TRACE(kind);
        for (const auto& w : kWrites) {
            SCOPED_TRACE(w.what);
            StartLoggedIn(kind);
            const auto shown = Shown();
            const std::string cardBefore = Card().SaveState();
            const int transmits = Readers().Counters(kReader).transmits;
            EXPECT_EQ(w.write(), std::string(kind) == "vemo-rsa" ? w.vemoRsa : w.vemoEcc);
            EXPECT_EQ(Readers().Counters(kReader).transmits, transmits);
            EXPECT_EQ(Card().SaveState(), cardBefore);
            EXPECT_EQ(Shown(), shown);
        }
    }
}

}  // namespace
