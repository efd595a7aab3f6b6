// The card commands of certificate and data-object writes, command by
// command: nothing goes to the card whose answer the call knows already (the
// card's serial number, read at detection; a file the command before found
// missing). What stays are the steps that write, that make a write safe
// against a cut (the file written first byte last) or that judge an answer.
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class WriteCommandsTest : public ObjectWriteFixture {
protected:
    // The commands sent since the trace was cleared, each cut to the length
    // of the expected one at its place (its header, or its header and data).
    std::vector<std::string> SentAsExpected(const std::vector<std::string>& expected) {
        std::vector<std::string> sent = Sent();
        for (std::size_t i = 0; i < sent.size() && i < expected.size(); ++i)
            sent[i] = sent[i].substr(0, expected[i].size());
        return sent;
    }
    CK_RV WriteCertificate(const std::string& label, const Bytes& der) {
        Template t = Certificate(der, label);
        CK_OBJECT_HANDLE made = 0;
        return Create(t, made);
    }
    CK_RV DestroyCertificate(const std::string& label) { return Destroy(FindLabelled(CKO_CERTIFICATE, label)); }
    // The certificate destroyed, its value kept, so that a write puts it into
    // the place it left.
    void FreePlace(const std::string& label) {
        const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, label);
        freed_ = Attribute(held, CKA_VALUE);
        ASSERT_EQ(Destroy(held), CKR_OK);
    }
    void LoadEverything() { FindClass(CKO_DATA); }
    CK_RV CreateDataObject(const std::string& label) {
        Template t = Template().Ulong(CKA_CLASS, CKO_DATA).Text(CKA_LABEL, label).Text(CKA_VALUE, "v");
        CK_OBJECT_HANDLE made = 0;
        return Create(t, made);
    }

    Bytes freed_;
};

// The commands of a call, on a card whose objects are loaded already.
struct WriteCase {
    const char* what;
    const char* kind;
    // Run before the trace is cleared.
    std::function<void()> before;
    // The call whose commands are looked at.
    std::function<CK_RV()> call;
    std::vector<std::string> expected;
};

constexpr const char* kSelectMf = "00A4000C";
constexpr const char* kSelectPorvid = "00A4040C07D2760000030102";
constexpr const char* kSelectMscpApplication = "00A4040C07D2760000030C01";
// The native container store's directory, its key list and container map.
constexpr const char* kSelectStore = "00A4040C044D534350";
constexpr const char* kSelectKeyList = "00A402040280FF00";
constexpr const char* kSelectMap = "00A4020402000200";
constexpr const char* kReadFile = "00B00000";
// The rest of a certificate after its first 256 bytes.
constexpr const char* kReadRest = "00B00100";
constexpr const char* kSelectData = "00A4040C07D2760000030E01";
constexpr const char* kListFiles = "80AA020000";
constexpr const char* kDeleteFile = "00E40000";
constexpr const char* kCreateFile = "00E00000";
constexpr const char* kActivateFile = "00440000";
// UPDATE BINARY from byte 1, a further piece, and the first byte (the tag 30) last.
constexpr const char* kUpdateFromByte1 = "00D60001";
constexpr const char* kUpdatePiece = "00D6";
constexpr const char* kUpdateTag = "00D600000130";

TEST_F(WriteCommandsTest, Writes_send_no_command_whose_answer_the_call_knows) {
    const char* const signature = "Porvid Signature Certificate 1";
    const char* const mscp = "MSCP Encryption Certificate 1";
    const WriteCase cases[] = {
        // The application and the file, the certificate read (it must be the
        // one the token shows: its first piece, then the rest of it in one
        // read), then the deletion: the card's serial number is not read
        // again to tell the card's container store.
        {"certificate destroyed", "porvid-z3", [&] { LoadEverything(); }, [&] { return DestroyCertificate(signature); },
         {kSelectMf, kSelectPorvid, "00A4020C02C000", kReadFile, kReadRest, kDeleteFile}},
        // The place's file made (its SELECT found it missing), selected, and
        // the certificate written first byte last.
        {"certificate written into a free place", "porvid-z3", [&] { FreePlace(signature); },
         [&] { return WriteCertificate(signature, freed_); },
         {kSelectMf, kSelectPorvid, "00A4020C02C000", kCreateFile, "00A4020C02C000", kUpdateFromByte1, kUpdatePiece,
          kUpdatePiece, kUpdatePiece, kUpdateTag}},
        // A card with the native container store: its key list and map read
        // first (the key has no container to take away), then the
        // certificate read and, still selected, deleted; the serial number
        // that tells the store's card is not read again.
        {"certificate destroyed with its container", "mavik-z3", [&] { LoadEverything(); },
         [&] { return DestroyCertificate(mscp); },
         {kSelectStore, kSelectKeyList, kReadFile, kSelectMap, kReadFile, kSelectMf, kSelectMscpApplication,
          "00A4020C024331", kReadFile, kReadRest, kDeleteFile}},
        // The file chosen is missing: the card makes it without a second
        // SELECT that would find it missing again.
        {"data object created", "porvid-z3-full", [&] { LoadEverything(); }, [&] { return CreateDataObject("note"); },
         {kSelectData, kListFiles, "00A4020C024405", kCreateFile, "00A4020C024405", kUpdatePiece, kActivateFile}},
        {"data object created after another", "porvid-z3-full",
         [&] {
             LoadEverything();
             ASSERT_EQ(CreateDataObject("first"), CKR_OK);
         },
         [&] { return CreateDataObject("second"); },
         {kSelectData, kListFiles, "00A4020C024406", kCreateFile, "00A4020C024406", kUpdatePiece, kActivateFile}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn(c.kind);
        c.before();
        Readers().ClearTrace(kReader);
        ASSERT_EQ(c.call(), CKR_OK);
        EXPECT_EQ(SentAsExpected(c.expected), c.expected);
    }
}

}  // namespace
