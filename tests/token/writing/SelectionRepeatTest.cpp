// No call sends a SELECT of the file that the command before selected (or
// found missing): the answer is known. Each row is a call whose commands
// once did so: an RSA import probing its key files, the native container
// store's files around a certificate written or destroyed, the master file
// of device authentication at a Vemo login, the data-object files at
// detection.
#include <functional>

#include "tests/support/CommandBudgets.h"
#include "tests/token/writing/KeyImportFixture.h"

namespace keyimport {
namespace {

// The file a SELECT names, as the card reads it: how (P1) and what (the
// data); the answer asked for (P2, Le) does not change the file. Empty for
// any other command.
std::string SelectedFile(const std::string& command) {
    if (command.size() < 8 || command.substr(2, 2) != "A4") return "";
    std::string file = command.substr(4, 2);
    if (command.size() >= 10) {
        const std::size_t length = std::stoul(command.substr(8, 2), nullptr, 16);
        file += ":" + command.substr(10, 2 * length);
    }
    return file;
}

struct SelectionCase {
    const char* what;
    const char* kind;
    // Run after the token is loaded and the trace cleared.
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
};

class SelectionRepeatTest : public KeyImportFixture {};

TEST_F(SelectionRepeatTest, No_call_selects_the_file_the_command_before_selected) {
    const auto importRsa = [](CK_SESSION_HANDLE s) {
        Template t = RsaTemplate(sim::TestKey("rsa2048-d"), true, sim::FromHex("3A01"));
        CK_OBJECT_HANDLE made = 0;
        return C_CreateObject(s, t.Entries(), t.Count(), &made);
    };
    const char* const mscpCertificate = "MSCP Encryption Certificate 1";
    const SelectionCase cases[] = {
        {"RSA import", "porvid-z3", importRsa},
        {"RSA import", "porvid-z3-full", importRsa},
        {"RSA import", "mavik-z3", importRsa},
        {"certificate written over one", "mavik-z3",
         [&](CK_SESSION_HANDLE s) {
             return budgets::Creating(s, CKO_CERTIFICATE,
                                      {{CKA_VALUE, budgets::CertificateFor(s, "MSCP Public Encryption Key 1")},
                                       {CKA_LABEL, Bytes(mscpCertificate, mscpCertificate + 29)}})();
         }},
        {"certificate destroyed", "mavik-z3",
         [&](CK_SESSION_HANDLE s) {
             return C_DestroyObject(s, budgets::Labelled(s, CKO_CERTIFICATE, mscpCertificate));
         }},
        {"login with device authentication", "vemo-rsa",
         [](CK_SESSION_HANDLE s) {
             C_Logout(s);
             Readers().ClearTrace(kReader);
             return C_Login(s, CKU_USER, Pin(sim::images::kUserPin), 6);
         }},
        {"detection with data objects", "porvid-z3-full",
         [](CK_SESSION_HANDLE) {
             C_Finalize(nullptr);
             Readers().ClearTrace(kReader);
             return C_Initialize(nullptr);
         }},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.what);
        StartKind(c.kind);
        LoadAll();
        ClearSent();
        ASSERT_EQ(c.call(session_), CKR_OK);
        const std::vector<std::string> sent = Sent();
        ASSERT_FALSE(sent.empty());
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const std::string file = SelectedFile(sent[i]);
            EXPECT_TRUE(file.empty() || file != SelectedFile(sent[i - 1]))
                << "command " << i << " selects again: " << sent[i];
        }
    }
}

}  // namespace
}  // namespace keyimport
