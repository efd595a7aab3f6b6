// Certificates written to the card: into a key pair's open slot (found by
// the certificate's public key, taking the slot's label), under the label of
// a certificate the pair holds (replacing it), into a known CA place, and
// copied; the pair's ID becomes the certificate's. What the module shows
// afterwards is what a new detection reads from the card, also when the card
// refuses a step.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/ZEMA_Card.h"
#include "sim/engine/Keys.h"
#include "sim/images/Builder.h"
#include "tests/support/DerBytes.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class CertificateWriteTest : public ObjectWriteFixture {
protected:
    Bytes Issue(CK_OBJECT_HANDLE publicKey) {
        const Bytes der = IssueFor(publicKey);
        const Bytes point = Attribute(publicKey, CKA_EC_POINT);
        lastKey_ = point.empty() ? sim::CardKey::RsaPublic(Attribute(publicKey, CKA_MODULUS),
                                                          Attribute(publicKey, CKA_PUBLIC_EXPONENT))
                                 : sim::CardKey::EcPublic(Attribute(publicKey, CKA_EC_PARAMS),
                                                          Bytes(point.begin() + 2, point.end()));
        return der;
    }
    std::optional<sim::CardKey> lastKey_;
};

TEST_F(CertificateWriteTest, Certificate_without_label_fills_the_open_slot_of_its_key_and_gives_the_pair_its_id) {
    const struct {
        const char* kind;
        const char* publicKey;
        const char* slotLabel;
        const char* aid;
        std::uint16_t fid;
    } cases[] = {
        // ZEMA 4.0: the pair's record in the certificate file.
        {"porvid-z4", "PuK.ICC.EX3.RSA", "EF.C.ICC.EX3.RSA", "D276000003 0D01", 0xC000},
        // Other cards: the slot's file, created for the certificate.
        {"porvid-z3-full", "MSCP Public Encryption Key 2", "MSCP Encryption Certificate 2", "D276000003 0C01", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        StartLoggedIn(c.kind);
        const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, c.publicKey);
        ASSERT_NE(publicKey, 0u);
        const Bytes der = Issue(publicKey);
        const Bytes id = sim::KeyIdentifier(*lastKey_);
        Template t = Certificate(der);
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, made), CKR_OK);
        ASSERT_NE(made, 0u);
        // The slot's label, as a new process shows it: a search by it finds
        // the certificate.
        EXPECT_EQ(Label(made), c.slotLabel);
        EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, c.slotLabel), made);
        EXPECT_EQ(Attribute(made, CKA_VALUE), der);
        EXPECT_EQ(Attribute(publicKey, CKA_ID), id);

        // Read from the card anew: the certificate, and the key with its ID.
        Redetect();
        const CK_OBJECT_HANDLE reread = FindLabelled(CKO_CERTIFICATE, c.slotLabel);
        ASSERT_NE(reread, 0u);
        EXPECT_EQ(Attribute(reread, CKA_VALUE), der);
        EXPECT_EQ(Attribute(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), CKA_ID), id);
        // The slot is taken: a second certificate for the key finds none.
        Template again = Certificate(der);
        EXPECT_EQ(Create(again, made), CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

TEST_F(CertificateWriteTest, Certificate_under_a_held_label_replaces_that_certificate) {
    StartLoggedIn("porvid-z3");
    const std::string label = "Porvid Signature Certificate 2";
    const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, label);
    ASSERT_NE(held, 0u);
    const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, "Porvid Public Signature Key"), "Renewed");
    Template t = Certificate(der, label);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    EXPECT_EQ(made, held);  // the same file
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as written" : "detected anew");
        Template labelled = Template().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, label);
        const std::vector<CK_OBJECT_HANDLE> found = Find(labelled);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Attribute(found[0], CKA_VALUE), der);
        if (pass == 0) Redetect();
    }
}

// The longest certificate a place holds is the longest content the card
// object writes and reads back whole: written so long into a free place's
// file, a new process reads it back as it was; one byte longer, nothing is
// sent to the card.
TEST_F(CertificateWriteTest, Certificate_as_long_as_a_place_holds_is_read_back_whole_and_a_longer_one_refused) {
    // A ZEMA 4.0 card's certificate records are as long as its file lets
    // them be, which the card answers for; the longest certificate is
    // refused there too before any command.
    const struct {
        const char* kind;
        const char* label;
        bool longestFits;
    } cases[] = {{"porvid-z3", "Porvid Signature Certificate 2", true}, {"porvid-z4", "EF.C.ICC.EX1.RSA", false}};
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const Bytes longest = testsupport::CertificateOfLength(key, ZEMA_Card::kMaxStoredContent);
    const Bytes tooLong = testsupport::CertificateOfLength(key, ZEMA_Card::kMaxStoredContent + 1);
    ASSERT_EQ(longest.size(), 20480u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        StartLoggedIn(c.kind);
        FindClass(CKO_PRIVATE_KEY);  // every object loaded
        // A free place, whose file or record takes a certificate of any size.
        ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, c.label)), CKR_OK);
        CK_OBJECT_HANDLE made = 0;
        Readers().ClearTrace(kReader);
        Template refused = Certificate(tooLong, c.label);
        EXPECT_EQ(Create(refused, made), CKR_DEVICE_MEMORY);
        EXPECT_TRUE(Sent().empty());
        if (!c.longestFits) continue;
        Template written = Certificate(longest, c.label);
        ASSERT_EQ(Create(written, made), CKR_OK);
        Redetect();
        EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, c.label), CKA_VALUE), longest);
    }
}

TEST_F(CertificateWriteTest, Ca_certificate_goes_into_its_place_zero_padded_in_a_file_of_that_size) {
    StartLoggedIn("porvid-ecc");
    const Bytes der = sim::TestCaCertificate();
    Template tooLong = Certificate(Bytes(2049, 0x30), "EF.C.CSP.RCA2");
    CK_OBJECT_HANDLE made = 0;
    EXPECT_EQ(Create(tooLong, made), CKR_DEVICE_MEMORY);

    // The file the module makes for the place lets only the PINs 00, 01 and
    // 82 update it, which this card's user PIN is not: the card refuses the
    // certificate, and nothing shows it.
    Template refused = Certificate(der, "EF.C.CSP.RCA2");
    EXPECT_EQ(Create(refused, made), CKR_FUNCTION_FAILED);
    EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2"), 0u);

    // A place whose file is there already and open to the user takes it.
    sim::File* application = Card().Mf().FindByName(sim::FromHex("D276000003 0102"));
    ASSERT_NE(application, nullptr);
    application->Remove(application->Child(0xC10E));
    sim::AccessRules open;
    open.Allow({0xB0, 0xD6}, sim::Condition::Always());
    sim::images::AddBinary(*application, 0xC10E, {}, open, 2048);
    Template t = Certificate(der, "EF.C.CSP.RCA2");
    ASSERT_EQ(Create(t, made), CKR_OK);
    const sim::File* file = CardFile("D276000003 0102", 0xC10E);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->data.size(), 2048u);
    EXPECT_EQ(Bytes(file->data.begin(), file->data.begin() + static_cast<long>(der.size())), der);
    EXPECT_EQ(Bytes(file->data.begin() + static_cast<long>(der.size()), file->data.end()),
              Bytes(2048 - der.size(), 0x00));
    EXPECT_EQ(Attribute(made, CKA_VALUE), der);
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2"), CKA_VALUE), der);
}

TEST_F(CertificateWriteTest, Refused_write_leaves_pair_slot_and_store_as_they_were) {
    const struct {
        const char* what;
        const char* kind;
        const char* publicKey;
        sim::InjectedFault fault;
    } cases[] = {
        {"record refused", "porvid-z4", "PuK.ICC.EX3.RSA", {0xDC, -1, -1, 1, 0x6581, 0}},
        {"record piece refused", "porvid-z4", "PuK.ICC.EX3.RSA", {0xDD, -1, -1, 2, 0x6581, 0}},
        {"file not created", "porvid-z3-full", "MSCP Public Encryption Key 2", {0xE0, -1, -1, 1, 0x6A84, 0}},
        {"application not selected", "porvid-z3-full", "MSCP Public Encryption Key 2", {0xA4, 0x04, -1, 1, 0x6A82, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn(c.kind);
        const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, c.publicKey);
        ASSERT_NE(publicKey, 0u);
        const Bytes der = IssueFor(publicKey);
        const Bytes idBefore = Attribute(publicKey, CKA_ID);
        const std::size_t certificates = FindClass(CKO_CERTIFICATE).size();
        Readers().InjectFault(kReader, c.fault);
        Template t = Certificate(der);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), CKR_FUNCTION_FAILED);
        EXPECT_EQ(made, 0u);
        EXPECT_EQ(FindClass(CKO_CERTIFICATE).size(), certificates);
        EXPECT_EQ(Attribute(publicKey, CKA_ID), idBefore);
        // The slot is still open: the certificate goes in at the next try.
        Template retry = Certificate(der);
        EXPECT_EQ(Create(retry, made), CKR_OK);
        EXPECT_EQ(FindClass(CKO_CERTIFICATE).size(), certificates + 1);
    }
}

TEST_F(CertificateWriteTest, Copy_of_a_pair_certificate_fills_the_pairs_open_slots_until_none_is_left) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE first = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 1");
    const CK_OBJECT_HANDLE second = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(Destroy(second), CKR_OK);

    // Copies go into the pair's open places, each taking the place's label,
    // until none is left.
    std::vector<CK_OBJECT_HANDLE> copies;
    CK_OBJECT_HANDLE copy = 0;
    CK_RV rv = CKR_OK;
    while (copies.size() < 10 && (rv = C_CopyObject(session_, first, nullptr, 0, &copy)) == CKR_OK) copies.push_back(copy);
    EXPECT_EQ(rv, CKR_ATTRIBUTE_VALUE_INVALID);
    ASSERT_FALSE(copies.empty());
    // The freed place is among them, under its own label.
    ASSERT_NE(std::find(copies.begin(), copies.end(), second), copies.end());
    EXPECT_EQ(Label(second), "Porvid Signature Certificate 2");
    EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2"), second);

    // The caller's template applies to the copy, in memory.
    ASSERT_EQ(Destroy(copies.back()), CKR_OK);
    copies.pop_back();
    char label[] = "Copied";
    CK_ATTRIBUTE relabel[] = {{CKA_LABEL, label, 6}};
    ASSERT_EQ(C_CopyObject(session_, first, relabel, 1, &copy), CKR_OK);
    EXPECT_EQ(Label(copy), "Copied");
    EXPECT_EQ(Attribute(copy, CKA_VALUE), Attribute(first, CKA_VALUE));
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2"), CKA_VALUE),
              Attribute(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 1"), CKA_VALUE));

    // Keys are not copied, nor is what the token does not hold.
    const CK_OBJECT_HANDLE key = FindLabelled(CKO_PUBLIC_KEY, "Porvid Public Signature Key");
    EXPECT_EQ(C_CopyObject(session_, key, nullptr, 0, &copy), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(C_CopyObject(session_, 0xDF02FFFF, nullptr, 0, &copy), CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace

namespace {

using namespace writetest;

class KeyDirectoryCertificateTest : public ObjectWriteFixture {
protected:
    // The write commands sent since the trace was cleared while the card's
    // current file was EF 2F02 (the identification file, which the call
    // reads to tell whether the card keeps container data).
    std::vector<std::string> WritesTo2F02() {
        std::vector<std::string> writes;
        bool current = false;
        for (const std::string& command : Sent()) {
            const std::string ins = command.substr(2, 2);
            if (ins == "A4") current = command.substr(4, 4) == "020C" && command.substr(10, 4) == "2F02";
            if (ins == "D6" || ins == "DC" || ins == "E4" || ins == "E0") {
                if (current) writes.push_back(command.substr(0, 8));
            }
        }
        return writes;
    }
    Bytes Identification() { return Card().Mf().Child(0x2F02)->data; }
};

// The key-directory card keeps no container data, which a certificate's
// write or destruction finds out by reading the card's identification file
// EF 2F02 under the master file, the first time in a process: the
// certificate's own file is selected again after that, so that the first
// replacement or destruction of a process goes to the certificate's file,
// never to EF 2F02 (which a card that lets the user write it would lose).
TEST_F(KeyDirectoryCertificateTest, The_first_certificate_write_of_a_process_goes_to_its_own_file) {
    StartLoggedIn("keydir");
    const Bytes identification = Identification();

    // A replacement under the label of a certificate the card holds.
    const Bytes replacement = IssueFor(FindLabelled(CKO_PUBLIC_KEY, "Signature Public"), "Replacement");
    Readers().ClearTrace(kReader);
    Template t = Certificate(replacement, "Signature Certificate 1");
    CK_OBJECT_HANDLE made = 0;
    EXPECT_EQ(Create(t, made), CKR_OK);
    EXPECT_EQ(WritesTo2F02(), std::vector<std::string>{});
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, "Signature Certificate 1"), CKA_VALUE), replacement);

    // A destruction, in a process of its own.
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, "Encryption Certificate 2")), CKR_OK);
    EXPECT_EQ(WritesTo2F02(), std::vector<std::string>{});
    Redetect();
    EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "Encryption Certificate 2"), 0u);

    EXPECT_EQ(Identification(), identification);
}

}  // namespace
