// Another application resets the card under the module: the card forgets
// every PIN verified, its secure messaging, its logical channels and its
// PACE channel. The module's next command finds the reset and brings the
// token back in step before it goes on: every session public, secure
// messaging off, the key-directory card's channel and a PACE channel opened
// again; the token is not detected again, and the application logs in anew.
#include <gtest/gtest.h>

#include "module/ModuleState.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/PinPadReader.h"

namespace {

constexpr std::uint8_t kExecutePace = 0x20;

class ResetByAnotherApplicationTest : public LoginFixture {
protected:
    unsigned Detections() const { return State().module.load()->FindSlotById(kSlot)->DetectionCount(); }
    int PaceEstablishments() const {
        int n = 0;
        for (const sim::Bytes& in : reader_.CallsTo(PinPadReader::CodeOf(kExecutePace))) n += in.at(0) == 0x02;
        return n;
    }
    // The card of the kind in slot 5, behind a reader that offers PACE when asked.
    void StartWith(const std::string& kind, Edition edition, bool pace) {
        if (!pace) return Start(kind, edition);
        Stop();
        Readers().AddReader(kReader);
        reader_ = PinPadReader();
        reader_.features = {kExecutePace};
        reader_.paceCapabilities = {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
        reader_.Install(kReader);
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard(kind));
        Readers().InsertCard(kReader, card_);
        SetTestEdition(edition);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        ASSERT_GE(PaceEstablishments(), 1);
    }
    void TearDown() override {
        Readers().SetControlHandler(kReader, nullptr);
        LoginFixture::TearDown();
    }
    PinPadReader reader_;
};

// (kind, edition, a reader with PACE): logged in, then reset by another
// application. The calls that follow work on the card as it is now.
TEST_F(ResetByAnotherApplicationTest, Token_is_brought_back_in_step_and_its_sessions_are_public) {
    const struct {
        const char* kind;
        Edition edition;
        bool pace;
        const char* what;
    } cases[] = {
        {"vemo-rsa", Edition::Vemo, false, "under secure messaging after device authentication"},
        {"keydir", Edition::Porvid, false, "on the key-directory card's logical channel"},
        {"porvid-z3", Edition::Porvid, true, "behind a reader with a PACE channel"},
        {"porvid-z3", Edition::Porvid, false, "on a plain card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ", " + c.what);
        StartWith(c.kind, c.edition, c.pace);
        int appA = 0, appB = 0;
        const CK_SESSION_HANDLE a = Open(kRw, &appA), b = Open(kRo, &appB);
        ASSERT_EQ(C_Login(a, CKU_USER, Pin("123456"), 6), CKR_OK);
        ASSERT_EQ(C_Login(b, CKU_USER, Pin("123456"), 6), CKR_OK);
        CK_BYTE random[16];
        ASSERT_EQ(C_GenerateRandom(a, random, sizeof random), CKR_OK);
        const unsigned detections = Detections();
        const int establishments = PaceEstablishments();

        ResetByAnotherApplication();
        // The next call's command finds the reset; the PIN state it reads is
        // the card's own.
        const CK_FLAGS flags = TokenFlags();
        EXPECT_NE(flags & CKF_USER_PIN_INITIALIZED, 0u);
        EXPECT_EQ(flags & CKF_USER_PIN_LOCKED, 0u);
        // The card forgot the PIN: every application's sessions are public.
        EXPECT_EQ(StateOf(a), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
        EXPECT_EQ(StateOf(b), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
        if (c.pace) {
            EXPECT_EQ(PaceEstablishments(), establishments + 1);
        }
        // The application logs in again and the card works as before.
        ASSERT_EQ(C_Login(a, CKU_USER, Pin("123456"), 6), CKR_OK);
        EXPECT_EQ(C_GenerateRandom(a, random, sizeof random), CKR_OK);
        EXPECT_EQ(StateOf(a), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
        EXPECT_EQ(StateOf(b), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
        EXPECT_EQ(Detections(), detections);
        if (std::string(c.kind) == "vemo-rsa") {
            // Secure messaging again, after the new device authentication.
            Readers().ClearTrace(kReader);
            ASSERT_EQ(C_GenerateRandom(a, random, sizeof random), CKR_OK);
            ASSERT_FALSE(Sent().empty());
            EXPECT_EQ(std::stoi(Sent().front().substr(0, 2), nullptr, 16) & 0x0C, 0x0C);
        }
        Stop();
        Readers().SetControlHandler(kReader, nullptr);
    }
}

// A command with data that was to go under secure messaging does not go
// again in plain after the reset (what it carries may be what secure
// messaging hides): the call fails, and the module is in step for the next.
TEST_F(ResetByAnotherApplicationTest, Protected_command_with_data_is_not_sent_again_in_plain) {
    Start("vemo-rsa", Edition::Vemo);
    const CK_SESSION_HANDLE h = Open(kRw);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &privateKey, sizeof privateKey}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(C_FindObjectsInit(h, templ, 1), CKR_OK);
    ASSERT_EQ(C_FindObjects(h, &key, 1, &found), CKR_OK);
    ASSERT_EQ(found, 1u);
    C_FindObjectsFinal(h);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_SignInit(h, &mechanism, key), CKR_OK);

    ResetByAnotherApplication();
    Readers().ClearTrace(kReader);
    CK_BYTE data[] = {'a', 'b', 'c'}, signature[256];
    CK_ULONG length = sizeof signature;
    EXPECT_EQ(C_Sign(h, data, sizeof data, signature, &length), CKR_FUNCTION_FAILED);
    // Only the slot application's selection went out, in plain.
    EXPECT_EQ(Sent(), std::vector<std::string>{"00A4040C06D27600006601"});
    EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    CK_BYTE random[8];
    EXPECT_EQ(C_GenerateRandom(h, random, sizeof random), CKR_OK);
}

// The card reset (another application's reset, or the card powered off
// and on) at each command in turn of the first search, which reads the
// token's objects: the command that met the reset goes again to the file
// it was meant for, so that no object is lost to a read of the wrong file.
// Logged in again, the application finds every object a clean load finds.
TEST_F(ResetByAnotherApplicationTest, A_reset_during_loading_loses_no_object) {
    const auto everything = [](CK_SESSION_HANDLE h) {
        std::vector<CK_OBJECT_HANDLE> found(256);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_OK);
        EXPECT_EQ(C_FindObjects(h, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(h), CKR_OK);
        found.resize(count);
        return found;
    };
    Start("porvid-z3", Edition::Porvid);
    CK_SESSION_HANDLE h = Open(kRw);
    ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
    Readers().ClearTrace(kReader);
    const std::vector<CK_OBJECT_HANDLE> clean = everything(h);
    const std::size_t commands = Sent().size();
    ASSERT_GT(commands, 0u);
    for (std::size_t at = 1; at <= commands; ++at) {
        SCOPED_TRACE(testing::Message() << "reset at command " << at << " of " << commands);
        Start("porvid-z3", Edition::Porvid);
        h = Open(kRw);
        ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
        sim::CommandFault reset;
        reset.kind = sim::CommandFaultKind::CardReset;
        reset.at = static_cast<int>(at);
        Readers().InjectFault(kReader, reset);
        everything(h);
        EXPECT_EQ(StateOf(h), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
        ASSERT_EQ(C_Login(h, CKU_USER, Pin("123456"), 6), CKR_OK);
        EXPECT_EQ(everything(h), clean);
    }
}

}  // namespace
