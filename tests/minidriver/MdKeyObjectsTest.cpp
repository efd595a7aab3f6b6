// The card-type tables of keys, and a key's certificate file read and
// written on the simulated Mavik cards.
#include <gtest/gtest.h>

#include <cstring>

#include "minidriver/MdCard.h"
#include "minidriver/MdKeyTables.h"
#include "minidriver/MdPcscCalls.h"
#include "minidriver/MdResults.h"
#include "sim/engine/Card.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::Cat;
using mdtest::FromHex;
using mdtest::Pattern;
using mdtest::ToHex;

// The three application identifiers the key tables point into; kFinds compares each found key's
// aid and certificate aid with one of them.
const Bytes kPorvidAid = FromHex("D2760000030102");
const Bytes kWqAid = FromHex("D2760000030C01");
const Bytes kExtAid = FromHex("D2760000030D01");

// A ZEMA 4.0 Mavik card that also holds the Porvid application with a
// 2,048-byte certificate file C000 (1,200 bytes of old content).
std::shared_ptr<sim::Card> Mavik4WithPorvid() {
    namespace img = sim::images;
    auto image = sim::MakeImage("mavik-z4");
    // The Porvid application is added to the card image under DF 0xDF01, its rules built on PIN
    // reference 0x00.
    sim::File& app = img::AddDf(*image->mf, 0xDF01, kPorvidAid, img::DfRules(img::Pins({0x00})));
    // 1,200 bytes of pattern 7 in a file that holds 2,048. The remaining 848 bytes are zero, which
    // is what writes_that_cannot_fit_are_refused checks is left untouched.
    img::AddBinary(app, 0xC000, Pattern(1200, 7), img::PublicRead(img::Pins({0x00})), 2048);
    return std::make_shared<sim::Card>(std::move(*image));
}

// A ZEMA 3.0 card whose answer-to-reset image is the signature card's.
std::shared_ptr<sim::Card> SignatureCard() {
    auto image = sim::MakeImage("mavik-z3");
    // Starts from the fixed answer-to-reset and changes two of its bytes; kTables expects the
    // resulting card to be typed MdCardZema3Signature.
    Bytes atr(kMdFixedAtr, kMdFixedAtr + kMdFixedAtrLength);
    atr[11] = 0x03;
    atr[12] = 0x04;
    image->mf->Child(0x2F01)->records[0] = atr;
    return std::make_shared<sim::Card>(std::move(*image));
}

// Takes ownership of what sim::MakeCard returns so it can be kept in card_ and handed to Insert.
std::shared_ptr<sim::Card> Kind(const char* kind) { return std::shared_ptr<sim::Card>(sim::MakeCard(kind)); }

class MdKeyObjectsTest : public mdtest::MdSimTest {
protected:
    // Keeps the card in card_ so FileOf can look into its files after the minidriver has written
    // them.
    std::unique_ptr<MdCard> On(std::shared_ptr<sim::Card> card) {
        card_ = card;
        Insert(card);
        return MakeCard();
    }
    // Empties the reader list and forgets handle and context, so the next On() in a loop inserts
    // its card into a fresh reader instead of the previous one.
    void Reinsert() {
        Readers().Clear();
        Readers().AddReader(mdtest::kReader);
        handle_ = context_ = 0;
    }
    sim::File& FileOf(const Bytes& aid, std::uint16_t fid) {
        sim::File* app = card_->Mf().FindByName(aid);
        EXPECT_NE(app, nullptr);
        sim::File* file = app ? app->Child(fid) : nullptr;
        EXPECT_NE(file, nullptr);
        return *file;
    }
    // Fails the test, but still returns the default-built key, when the reference is not in the
    // card's table.
    MdKeyObject Find(MdCard& card, std::uint16_t reference) {
        MdKeyObject key;
        EXPECT_EQ(card.FindKeyObject(reference, key), SCARD_S_SUCCESS);
        return key;
    }

    std::shared_ptr<sim::Card> card_;
};

struct TableCase {
    const char* what;
    std::function<std::shared_ptr<sim::Card>()> make;
    MdCardType type;
    std::uint32_t count;
    const char* first;
    const char* last;
};

// The ZEMA 4.0 count of 51 is the 12 WQ, 7 Porvid and 32 EXT references listed in the next test.
const TableCase kTables[] = {
    {"signature card", SignatureCard, MdCardZema3Signature, 3, "Advanced Signature Key", "Private Auth. Key"},
    {"ZEMA 3.0 Mavik", [] { return Kind("mavik-z3"); }, MdCardZema3Mavik, 12, "WQ RSA Key 1", "EXT RSA Key 6"},
    {"ZEMA 4.0 Mavik", [] { return Kind("mavik-z4"); }, MdCardZema4Mavik16, 51, "WQ RSA Key 1", "EXT ECC Key 32"},
};

TEST_F(MdKeyObjectsTest, each_card_type_has_its_table_of_keys) {
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.what);
        Reinsert();
        auto card = On(c.make());
        EXPECT_EQ(card->GetCardType(), c.type);
        // The list is given its full capacity, kMdMaxKeyObjects, so the whole table must fit.
        std::vector<MdKeyObject> keys(kMdMaxKeyObjects);
        std::uint32_t count = 0;
        ASSERT_EQ(card->EnumKeyObjects(keys.data(), kMdMaxKeyObjects, count), SCARD_S_SUCCESS);
        EXPECT_EQ(count, c.count);
        EXPECT_STREQ(keys[0].name, c.first);
        // keys[count - 1] assumes count is not 0; each case here expects at least 3 keys.
        EXPECT_STREQ(keys[count - 1].name, c.last);
    }
}

TEST_F(MdKeyObjectsTest, the_zema4_table_lists_wq_then_porvid_then_ext_keys) {
    std::vector<std::uint16_t> expected;
    // Order matters: WQ references 0x0901 to 0x090C come first, then the seven Porvid references
    // (0x0804 to 0x0806 are not among them), then EXT references 0x0601 to 0x0620.
    for (int n = 1; n <= 12; ++n) expected.push_back(static_cast<std::uint16_t>(0x0900 + n));
    for (std::uint16_t r : {0x0801, 0x0802, 0x0803, 0x0807, 0x0808, 0x0809, 0x080A}) expected.push_back(r);
    for (int n = 1; n <= 32; ++n) expected.push_back(static_cast<std::uint16_t>(0x0600 + n));
    std::vector<MdKeyObject> keys(kMdMaxKeyObjects);
    std::uint32_t count = 0;
    ASSERT_EQ(MdKeyTable(MdCardZema4Mavik16, keys.data(), kMdMaxKeyObjects, count), SCARD_S_SUCCESS);
    ASSERT_EQ(count, expected.size());
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(keys[i].name);
        EXPECT_EQ(keys[i].keyReference, expected[i]);
        EXPECT_EQ(keys[i].certificate.recreate, 0);
        EXPECT_EQ(keys[i].certificate.readOnly, 0);
        // Positions 0 to 11 (WQ) and 19 to 50 (EXT) name one certificate record each; positions 12
        // to 18 (Porvid) name none.
        EXPECT_EQ(keys[i].certificate.recordCount, i < 12 || i >= 19 ? 1 : 0);
    }
    // Index 6 is the seventh WQ key, the first one named ECC.
    EXPECT_STREQ(keys[6].name, "WQ ECC Key 7");
    EXPECT_STREQ(keys[18].name, "PrK.ICC.ENC.RSA2K");
    EXPECT_EQ(keys[18].certificate.fid, 0xC900);
    // Index 34 is the sixteenth EXT key (34 − 19 + 1) and the last named RSA; index 35 is the
    // first named ECC.
    EXPECT_STREQ(keys[34].name, "EXT RSA Key 16");
    EXPECT_STREQ(keys[35].name, "EXT ECC Key 17");
}

// The list's capacity is given: a short one is refused, nothing written.
TEST_F(MdKeyObjectsTest, the_key_list_must_hold_the_whole_table) {
    std::vector<MdKeyObject> keys(kMdMaxKeyObjects);
    std::uint32_t count = 0;
    // A capacity of 50 is one short of 51. The call fails but sets count to the size needed, and
    // keys[0] keeps its zeroed reference because nothing is written.
    EXPECT_EQ(MdKeyTable(MdCardZema4Mavik16, keys.data(), 50, count), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 51u);
    EXPECT_EQ(keys[0].keyReference, 0u);
    EXPECT_EQ(MdKeyTable(MdCardZema3Mavik, keys.data(), 12, count), SCARD_S_SUCCESS);
    EXPECT_EQ(count, 12u);
    count = 77;
    // A card type with no table leaves count at the 77 it was given.
    EXPECT_EQ(MdKeyTable(MdCardZema4Mavik10, keys.data(), 51, count), SCARD_E_UNKNOWN_CARD);
    EXPECT_EQ(count, 77u);
}

TEST_F(MdKeyObjectsTest, a_card_of_no_known_type_has_no_keys) {
    auto card = On(Kind("unknown"));
    std::vector<MdKeyObject> keys(kMdMaxKeyObjects);
    std::uint32_t count = 77;
    EXPECT_EQ(card->EnumKeyObjects(keys.data(), kMdMaxKeyObjects, count), SCARD_E_UNKNOWN_CARD);
    EXPECT_EQ(count, 77u);
    MdKeyObject key;
    EXPECT_EQ(card->FindKeyObject(0x0000, key), SCARD_E_NO_KEY_CONTAINER);
}

struct FindCase {
    const char* what;
    std::function<std::shared_ptr<sim::Card>()> make;
    std::uint16_t reference;
    LONG rv;
    const char* name;
    const Bytes* aid;
    std::uint16_t fid;
    // The record number is also expected in certificate.records[0]; 0 also means recordCount is
    // expected to be 0.
    std::uint8_t record;  // 0: transparent
    bool recreate;
    std::uint8_t keyType;
};

const FindCase kFinds[] = {
    {"fifth WQ RSA key", [] { return Kind("mavik-z4"); }, 0x0905, 0, "WQ RSA Key 5", &kWqAid, 0xC000, 5, false, 22},
    {"EXT ECC key 32", [] { return Kind("mavik-z4"); }, 0x0620, 0, "EXT ECC Key 32", &kExtAid, 0xC000, 32, false, 23},
    {"no key 0804", [] { return Kind("mavik-z4"); }, 0x0804, SCARD_E_NO_KEY_CONTAINER, "", nullptr, 0, 0, false, 0},
    {"0801 on type 6", [] { return Kind("mavik-z4"); }, 0x0801, 0, "PrK.ICC.ADS.ECC", &kPorvidAid, 0xC000, 0, false, 25},
    {"0801 on type 2", [] { return Kind("mavik-z3"); }, 0x0801, 0, "EXT RSA Key 1", &kExtAid, 0x4331, 0, true, 12},
    {"third WQ key on type 2", [] { return Kind("mavik-z3"); }, 0x0703, 0, "WQ RSA Key 3", &kWqAid, 0x4333, 0, true, 11},
    {"0801 on type 3", SignatureCard, 0x0801, SCARD_E_NO_KEY_CONTAINER, "", nullptr, 0, 0, false, 0},
    {"0000 on type 3", SignatureCard, 0x0000, 0, "Advanced Signature Key", &kPorvidAid, 0xC000, 0, false, 10},
};

TEST_F(MdKeyObjectsTest, keys_are_found_by_reference_in_the_card_types_table) {
    for (const FindCase& c : kFinds) {
        SCOPED_TRACE(c.what);
        Reinsert();
        auto card = On(c.make());
        MdKeyObject key;
        ASSERT_EQ(card->FindKeyObject(c.reference, key), c.rv);
        // On a refused reference only the return value is checked; the key's fields are not looked
        // at.
        if (c.rv != SCARD_S_SUCCESS) continue;
        EXPECT_EQ(key.keyReference, c.reference);
        EXPECT_STREQ(key.name, c.name);
        EXPECT_EQ(key.keyType, c.keyType);
        EXPECT_EQ(ToHex(key.aid, key.aidLength), ToHex(*c.aid));
        EXPECT_EQ(ToHex(key.certificate.aid, key.certificate.aidLength), ToHex(*c.aid));
        EXPECT_EQ(key.certificate.fid, c.fid);
        EXPECT_EQ(key.certificate.recordCount, c.record ? 1 : 0);
        EXPECT_EQ(key.certificate.records[0], c.record);
        EXPECT_EQ(key.certificate.recreate, c.recreate ? 1 : 0);
        // An fcpBuilder is expected exactly when recreate is set.
        EXPECT_EQ(key.certificate.fcpBuilder != nullptr, c.recreate);
    }
}

// ---- Reading and writing a key's certificate file -------------------------

TEST_F(MdKeyObjectsTest, a_certificate_record_is_read_whole) {
    auto card = On(Kind("mavik-z4"));
    const MdKeyObject key = Find(*card, 0x0901);
    const Bytes expected = FileOf(kWqAid, 0xC000).records[0];
    // More than 512 bytes, so the record cannot come back in a single read.
    ASSERT_GT(expected.size(), 512u);
    ClearTrace();
    std::vector<std::uint8_t> buffer(4096);
    DWORD length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadKeyObjectFile(key, buffer.data(), &length), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), expected);
    const auto sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], "00A4040C07D2760000030C01");
    EXPECT_EQ(sent[1], "00A4020C02C000");
    EXPECT_EQ(sent[2], "00B30104045402000000");
    // The two selects plus one read per 252 bytes, rounded up. A 700-byte record, for example,
    // would take 2 + (700 + 251) / 252 = 2 + 3 = 5 commands.
    EXPECT_EQ(sent.size(), 2 + (expected.size() + 251) / 252);
}

TEST_F(MdKeyObjectsTest, a_certificate_record_is_written_and_read_back) {
    auto card = On(Kind("mavik-z4"));
    // Writing the certificate requires the user's PIN; reading in the previous test did not.
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0903);
    const Bytes certificate = Pattern(700, 3);
    ASSERT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 700), SCARD_S_SUCCESS);
    // Key 0x0903 names record 3, which is records[2] in the simulator's zero-based list.
    EXPECT_EQ(FileOf(kWqAid, 0xC000).records[2], certificate);
    std::vector<std::uint8_t> buffer(4096);
    DWORD length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadKeyObjectFile(key, buffer.data(), &length), SCARD_S_SUCCESS);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), certificate);
}

TEST_F(MdKeyObjectsTest, a_transparent_certificate_file_is_rewritten_whole) {
    auto card = On(Mavik4WithPorvid());
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0801);
    const Bytes certificate = Pattern(100, 5);
    ClearTrace();
    ASSERT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 100), SCARD_S_SUCCESS);
    // The whole 2,048-byte file is rewritten: the 100 new bytes, then zeros over the rest of the
    // old 1,200.
    EXPECT_EQ(FileOf(kPorvidAid, 0xC000).data, Cat(certificate, Bytes(1948, 0x00)));
    const auto sent = Sent();
    // 2,048 / 255 needs 9 pieces: eight of 255 bytes and a last one of 8.
    ASSERT_EQ(sent.size(), 2u + 9u);  // two SELECTs, 2,048 bytes in 255-byte pieces
    EXPECT_EQ(sent[0], "00A4040C07D2760000030102");
    EXPECT_EQ(sent[1], "00A4020402C00000");
    // The ninth piece starts at 8 × 255 = 2040 (0x07F8) and carries the remaining 8 bytes.
    EXPECT_EQ(sent[10].substr(0, 10), "00D607F808");

    std::vector<std::uint8_t> buffer(4096);
    DWORD length = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(card->ReadKeyObjectFile(key, buffer.data(), &length), SCARD_S_SUCCESS);
    // A transparent file reads back at the file's full size, not at the 100 bytes written.
    EXPECT_EQ(length, 2048u);
}

TEST_F(MdKeyObjectsTest, writes_that_cannot_fit_are_refused) {
    auto card = On(Mavik4WithPorvid());
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0801);
    const Bytes big = Pattern(5000);
    ClearTrace();
    // 5,000 bytes are refused before any command is sent, while the file's size is not yet known.
    EXPECT_EQ(card->WriteKeyObjectFile(key, big.data(), 5000), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(Sent().empty());
    // Larger than the file: refused after the file's size is known, unwritten.
    EXPECT_EQ(card->WriteKeyObjectFile(key, big.data(), 3000), SCARD_E_INSUFFICIENT_BUFFER);
    // Only the two selects go out; the size they reveal (2,048) is smaller than the 3,000 bytes,
    // so no update follows.
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(FileOf(kPorvidAid, 0xC000).data, Cat(Pattern(1200, 7), Bytes(848, 0x00)));

    MdKeyObject readOnly = key;
    readOnly.certificate.readOnly = 1;
    ClearTrace();
    // A certificate marked read-only is refused as SCARD_E_NO_FILE, and a null buffer as
    // SCARD_E_INVALID_PARAMETER, both before any command.
    EXPECT_EQ(card->WriteKeyObjectFile(readOnly, big.data(), 10), SCARD_E_NO_FILE);
    EXPECT_EQ(card->WriteKeyObjectFile(key, nullptr, 10), SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(Sent().empty());
}

// A refused piece in the middle of the rewrite is the answer, and no piece
// after it is sent.
TEST_F(MdKeyObjectsTest, a_refused_piece_cancels_the_write) {
    auto card = On(Mavik4WithPorvid());
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0801);
    // Refuses the update addressed at offset 255, the second of the pieces.
    Refuse(0xD6, 0x00, 0xFF, 1, 0x6581);
    ClearTrace();
    const Bytes certificate = Pattern(600, 9);
    EXPECT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 600), SCARD_E_CANCELLED);
    // The two selects, the accepted first piece and the refused second. The full rewrite would
    // otherwise have sent nine pieces.
    EXPECT_EQ(Sent().size(), 2u + 2u);
}

// Card type 2: the certificate file is deleted and created anew for the
// data's length, then written from offset 0.
TEST_F(MdKeyObjectsTest, a_recreated_certificate_file_is_deleted_created_and_written) {
    auto card = On(Kind("mavik-z3"));
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0701);
    const Bytes certificate = Pattern(300, 4);
    ClearTrace();
    ASSERT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 300), SCARD_S_SUCCESS);
    std::uint8_t fcp[MdCard::kKeyFileTemplateLength];
    DWORD n = sizeof fcp;
    // Builds the same template the write must have sent for file 4331 and 300 bytes, so sent[3]
    // can be compared with it byte for byte.
    ASSERT_EQ(MdCard::CreateKeyFile(0x4331, 300, fcp, &n), SCARD_S_SUCCESS);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], "00A4040C07D2760000030C01");
    EXPECT_EQ(sent[1], "00A40204024331" "00");
    EXPECT_EQ(sent[2], "00E40000");
    EXPECT_EQ(sent[3], ToHex(Cat(FromHex("00E000003F"), Bytes(fcp, fcp + n))));
    // 300 bytes go as 255 (0xFF) at offset 0, then the remaining 45 (0x2D) at offset 255 (0x00FF).
    EXPECT_EQ(sent[4].substr(0, 14), "00D600000000FF");
    EXPECT_EQ(sent[5].substr(0, 10), "00D600FF2D");
    // The recreated file holds exactly the 300 bytes, with nothing left of its earlier size.
    EXPECT_EQ(FileOf(kWqAid, 0x4331).data, certificate);

    // Absent, the file is created without a delete.
    const MdKeyObject third = Find(*card, 0x0703);
    ClearTrace();
    ASSERT_EQ(card->WriteKeyObjectFile(third, certificate.data(), 300), SCARD_S_SUCCESS);
    const auto again = Sent();
    // Key 0x0703's file 4333 is not on the card, so the sequence has one command fewer than
    // before, and the create takes the delete's place as the third command.
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[2].substr(0, 8), "00E00000");
    EXPECT_EQ(FileOf(kWqAid, 0x4333).data, certificate);
}

// Before, a refused DELETE went unnoticed: CREATE then failed on the file
// that was still there, and the data went into the old, larger file, whose
// tail stayed behind. Now the refusal is the answer and nothing is written.
TEST_F(MdKeyObjectsTest, a_refused_delete_leaves_the_old_certificate_and_is_the_answer) {
    auto card = On(Kind("mavik-z3"));
    VerifyUserPin();
    const MdKeyObject key = Find(*card, 0x0701);
    const Bytes old = FileOf(kWqAid, 0x4331).data;
    // The delete of file 4331 is refused with 0x6982, which the test expects to come back as
    // SCARD_E_NO_ACCESS.
    Refuse(0xE4, 0x00, 0x00, 1, 0x6982);
    ClearTrace();
    const Bytes certificate = Pattern(300, 4);
    EXPECT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 300), SCARD_E_NO_ACCESS);
    // Select application, select file, refused delete: nothing after the refusal is sent.
    EXPECT_EQ(Sent().size(), 3u) << "no CREATE FILE, no UPDATE BINARY";
    EXPECT_EQ(FileOf(kWqAid, 0x4331).data, old);
}

// A CREATE refused after the DELETE leaves no file: that is reported as the
// create's own error, and nothing is written anywhere.
TEST_F(MdKeyObjectsTest, a_refused_create_after_the_delete_is_the_answer) {
    for (const std::uint16_t refusal : {0x6A84, 0x6A89, 0x6985}) {
        SCOPED_TRACE(::testing::Message() << std::hex << refusal);
        Reinsert();
        auto card = On(Kind("mavik-z3"));
        VerifyUserPin();
        const MdKeyObject key = Find(*card, 0x0701);
        Refuse(0xE0, 0x00, 0x00, 1, refusal);
        ClearTrace();
        const Bytes certificate = Pattern(300, 4);
        const LONG rv = card->WriteKeyObjectFile(key, certificate.data(), 300);
        // Each refusal has its own answer: 0x6A84 becomes SCARD_F_INTERNAL_ERROR, 0x6A89 becomes
        // kMdErrorFileExists, and any other status, here 0x6985, becomes SCARD_F_UNKNOWN_ERROR.
        EXPECT_EQ(rv, refusal == 0x6A84   ? SCARD_F_INTERNAL_ERROR
                      : refusal == 0x6A89 ? kMdErrorFileExists
                                          : SCARD_F_UNKNOWN_ERROR);
        // Select application, select file, delete, refused create.
        EXPECT_EQ(Sent().size(), 4u) << "no UPDATE BINARY after the refused create";
    }
}

TEST_F(MdKeyObjectsTest, a_certificate_file_that_cannot_be_selected_is_not_written) {
    auto card = On(Mavik4WithPorvid());
    VerifyUserPin();
    MdKeyObject key = Find(*card, 0x0801);
    // Without the recreate flag, a file that cannot be selected is not created.
    key.certificate.fid = 0xC0FF;  // no such file, and no recreate flag
    const Bytes certificate = Pattern(10);
    ClearTrace();
    EXPECT_EQ(card->WriteKeyObjectFile(key, certificate.data(), 10), SCARD_E_FILE_NOT_FOUND);
    // The application select and the failed file select; no update is sent.
    EXPECT_EQ(Sent().size(), 2u);
    std::uint8_t buffer[64];
    DWORD length = sizeof buffer;
    EXPECT_EQ(card->ReadKeyObjectFile(key, buffer, &length), SCARD_E_FILE_NOT_FOUND);
    // A failed read sets the length to 0 rather than leaving the 64 it was given.
    EXPECT_EQ(length, 0u);
}

TEST(MdKeyFileTemplate, fills_in_size_and_file_identifier) {
    std::uint8_t buffer[100];
    // The 0xEE fill shows whether anything is written past the template's length.
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD length = sizeof buffer;
    ASSERT_EQ(MdCard::CreateKeyFile(0x4333, 1200, buffer, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(length, 63u);
    EXPECT_EQ(ToHex(buffer, length),
              ToHex(FromHex("62 3D 80 02 04 B0 82 01 01 83 02 43 33 88 00 8A 01 05 AB 2B 84 01 B0 84 01 B1 90 00"
                            "84 01 D6 84 01 D7 84 01 E4 A0 18 A4 06 95 01 08 83 01 00 A4 06 95 01 08 83 01 01"
                            "A4 06 95 01 08 83 01 82")));
    // The byte right after the 63-byte template is untouched.
    EXPECT_EQ(buffer[63], 0xEE);
    // length still holds the 63 set by the first call, exactly enough room; only the first six
    // bytes are compared here.
    ASSERT_EQ(MdCard::CreateKeyFile(0x4331, 0, buffer, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(buffer, 6), "623D80020000");
    // 62 is one byte short of the template, so the call is refused.
    length = 62;
    EXPECT_EQ(MdCard::CreateKeyFile(0x4331, 0, buffer, &length), SCARD_E_INSUFFICIENT_BUFFER);
}

}  // namespace
