// A ZEMA 4.0 certificate replaced under its label: before the write, the
// record is confirmed to hold the certificate the token shows by its first
// piece (length, serial number, issuer) and its last (the signature), two
// READ RECORDs however long the certificate is. A record that differs in
// either, was cut short, or whose last piece is answered oddly, is written
// over by nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

constexpr const char* kApplication = "D276000003 0D01";
constexpr std::uint16_t kCertificateFile = 0xC000;
constexpr const char* kLabel = "EF.C.ICC.EX1.RSA";
// READ RECORD (odd instruction) of the label's record, by number.
constexpr const char* kReadItsRecord = "00B30104";
constexpr const char* kSelectItsFile = "00A4020C02C000";

class CertificateRecordCheckTest : public ObjectWriteFixture {
protected:
    // The card as made, A's view loaded and the renewed certificate issued.
    void Prepare() {
        StartLoggedIn("porvid-z4");
        FindClass(CKO_PRIVATE_KEY);  // every object loaded
        held_ = FindLabelled(CKO_CERTIFICATE, kLabel);
        ASSERT_NE(held_, 0u);
        shown_ = Attribute(held_, CKA_VALUE);
        ASSERT_EQ(Record(), shown_);
        renewed_ = IssueFor(FindLabelled(CKO_PUBLIC_KEY, "PuK.ICC.EX1.RSA"), "Renewed");
    }
    Bytes& Record() {
        sim::File* file = CardFile(kApplication, kCertificateFile);
        EXPECT_NE(file, nullptr);
        return file->records.at(0);
    }
    CK_RV Replace() {
        Template t = Certificate(renewed_, kLabel);
        CK_OBJECT_HANDLE made = 0;
        Readers().ClearTrace(kReader);
        return Create(t, made);
    }
    // The label's record as a new process reads it.
    Bytes Reread() {
        Redetect();
        return Attribute(FindLabelled(CKO_CERTIFICATE, kLabel), CKA_VALUE);
    }
    // The reads of the label's record after its file's selection.
    std::size_t ReadsOfItsRecord() {
        const std::vector<std::string> sent = Sent();
        const auto selected = std::find(sent.begin(), sent.end(), kSelectItsFile);
        return static_cast<std::size_t>(std::count_if(selected, sent.end(), [](const std::string& command) {
            return command.rfind(kReadItsRecord, 0) == 0;
        }));
    }

    CK_OBJECT_HANDLE held_ = 0;
    Bytes shown_;
    Bytes renewed_;
};

TEST_F(CertificateRecordCheckTest, Record_holding_the_shown_certificate_is_confirmed_in_two_reads_and_replaced) {
    // Longer than two pieces: the reads do not grow with it.
    Prepare();
    ASSERT_GT(shown_.size(), 2u * 0xE7);
    ASSERT_EQ(Replace(), CKR_OK);
    EXPECT_EQ(ReadsOfItsRecord(), 2u);
    EXPECT_EQ(Reread(), renewed_);
}

// Another certificate in the record (another application's), even one that
// starts as the shown one does, is not written over: the token shows it, and
// the replacement is refused. A record cut short holds no certificate a
// process shows: the place is free, and the renewed certificate goes there.
TEST_F(CertificateRecordCheckTest, Record_that_differs_in_its_first_or_last_piece_is_not_written_over) {
    const struct {
        const char* what;
        void (*change)(Bytes& record);
        bool written;
    } cases[] = {
        {"a byte of the serial number", [](Bytes& r) { r[16] ^= 0x01; }, false},
        {"the signature's last byte", [](Bytes& r) { r.back() ^= 0x01; }, false},
        {"a byte of the signature's first piece", [](Bytes& r) { r[r.size() - 0xF0] ^= 0x01; }, false},
        {"cut before its last byte", [](Bytes& r) { r.pop_back(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        c.change(Record());
        const Bytes before = Record();
        if (c.written) {
            EXPECT_EQ(Replace(), CKR_OK);
            EXPECT_EQ(Reread(), renewed_);
            continue;
        }
        EXPECT_EQ(Replace(), CKR_TOKEN_WRITE_PROTECTED);
        EXPECT_EQ(Writes(), std::vector<std::string>{});
        EXPECT_EQ(Record(), before);
        EXPECT_EQ(Reread(), before);
    }
}

// The first read tells that the record starts as the certificate does; the
// answer to the second cannot tell how it ends: nothing is written.
TEST_F(CertificateRecordCheckTest, Odd_answer_to_the_read_of_the_last_piece_writes_nothing) {
    const struct {
        const char* what;
        sim::CommandFault fault;
    } cases[] = {
        {"DEADBEEF 9000", sim::CommandFault::AnsweredWith(0)},
        {"9000 without data", sim::CommandFault::AnsweredWith(0, {0x90, 0x00})},
        {"6A83", sim::CommandFault::RefusedWith(0, 0x6A83)},
        {"6982", sim::CommandFault::RefusedWith(0, 0x6982)},
    };
    // Where the second read of the record goes in the call.
    Prepare();
    ASSERT_EQ(Replace(), CKR_OK);
    const std::vector<std::string> sent = Sent();
    int tail = 0;
    std::size_t reads = 0;
    for (std::size_t i = std::find(sent.begin(), sent.end(), kSelectItsFile) - sent.begin();
         i < sent.size() && tail == 0; ++i)
        if (sent[i].rfind(kReadItsRecord, 0) == 0 && ++reads == 2) tail = static_cast<int>(i + 1);
    ASSERT_GT(tail, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        sim::CommandFault fault = c.fault;
        fault.at = tail;
        Readers().ClearTrace(kReader);
        Readers().InjectFault(kReader, fault);
        Template t = Certificate(renewed_, kLabel);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_NE(Create(t, made), CKR_OK);
        EXPECT_EQ(Writes(), std::vector<std::string>{});
        EXPECT_EQ(Reread(), shown_);
    }
}

}  // namespace
