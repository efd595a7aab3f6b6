// File creation and key storage: the templates and key-description records
// byte for byte, the command sequences on scripted cards, and applications,
// keys and records made on the simulated cards and used there.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "card/FcpTemplates.h"
#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "sim/engine/Card.h"
#include "sim/engine/Keys.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FromHex;
using cardtest::Pattern;
using cardtest::ScriptedCard;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;
using KeyPart = CardStorage::KeyPart;

// Seven bytes, the DF name used throughout; the application-DF templates carry it after 84 07, so
// a 1-byte prefix of it gives 84 01 D2.
const Bytes kRecoveryAid = FromHex("D276000105 0002");

// Builds a full simulated card of the kind only to take its ATR, so that a StorageCard can pose as
// that kind; the porvid-z3 and porvid-z4 cases below show ZEMA_Card sending different commands for
// the two ATRs.
Bytes AtrOf(const char* kind) { return sim::MakeCard(kind)->Atr(); }

// Points at the Bytes' own storage without copying, so the Bytes must outlive the call that takes
// the KeyPart.
KeyPart Part(const Bytes& b) { return KeyPart{b.data(), static_cast<std::uint32_t>(b.size())}; }

// Every template and record as it goes to the card, from the fixed layouts.
TEST(FcpTemplates, each_template_and_key_description_is_built_byte_for_byte) {
    // Each row pairs a built template with its expected bytes and its total size, tag and length
    // bytes included; for the application DF, 0x2B content bytes plus the two bytes of 62 2B give
    // 45, the 43 + 7 - 5 of the row.
    const struct {
        const char* what;
        Bytes built;
        const char* expected;
        std::size_t length;
    } cases[] = {
        {"application DF, 7-byte name", fcp::ApplicationDF(0x4101, kRecoveryAid.data(), 7),
         "622B 83024101 8A0105 820138 AB16 8401A4 8401E0 8401A2 9000 8401E4 A406950108830100 8407 D2760001050002",
         43 + 7 - 5},
        {"application DF, 1-byte name", fcp::ApplicationDF(0xDF44, kRecoveryAid.data(), 1),
         "6225 8302DF44 8A0105 820138 AB16 8401A4 8401E0 8401A2 9000 8401E4 A406950108830100 8401 D2", 43 + 1 - 5},
        {"security-environment file", fcp::SecurityEnvironmentFile(0x5345),
         "622C 80020080 82050441004002 83025345 85010C 8800 8A0101 AB13 8401B2 8401B3 9000 8401E4 A406950108830100",
         51 - 5},
        {"security-environment record", fcp::SecurityEnvironmentRecord(), "7B0E 800101 8A0105 A406950108830100", 16},
        {"key-description record file", fcp::KeyRecordFile(0x5183, 0x03),
         "6236 80020250 82050441008003 83025183 85020500 8800 8A0105 "
         "AB1C 8401B2 8401B3 8401A2 9000 8401E2 8401DC 8401E4 A406950108830100",
         61 - 5},
        {"RSA private-key file", fcp::RsaPrivateKeyFile(0x5103),
         "621F 80020610 82051441008006 83025103 85020040 8800 8A0103 AB05 8401E4 9000", 38 - 5},
        {"public-key file", fcp::PublicKeyFile(0x4E03),
         "6221 80020210 82051441010206 83024E03 8800 8A0103 AB0B 8401B2 8401B3 8401E4 9000", 40 - 5},
        {"data-object file, protected", fcp::DataObjectFile(0x4400, 0x0123, true),
         "6229 80020123 820101 83024400 8800 8A0103 AB17 8401B0 8401B1 8401D6 8401D7 8401E4 A406950108830100",
         48 - 5},
        {"data-object file, unprotected", fcp::DataObjectFile(0x4401, 0x0013, false),
         "6223 80020013 820101 83024401 8800 8A0103 AB11 8401B0 8401B1 8401D6 8401D7 8401E4 9000", 42 - 5},
        {"transparent file", fcp::BinaryFile(0xC001, 0x0800),
         "623D 80020800 820101 8302C001 8800 8A0105 AB2B 8401B0 8401B1 9000 8401D6 8401D7 8401E4 "
         "A018 A406950108830100 A406950108830101 A406950108830182",
         63},
        {"RSA key description", fcp::RsaKeyDescription(0x03, 0x5103, 0x80, 0x03, 0x01, false),
         "A03C 830183 8A0105 9425 0300 8180605103 01 8180605103 02 8180605103 03 8180605103 04 8180605103 05 "
         "03605103 06 A10D AB0B 84012A A406950108830100 B80B 950140 7B06800101 89011D B60B 950140 7B06800101 890102",
         88},
        {"RSA key description, ZEMA 4.0", fcp::RsaKeyDescription(0x86, 0x5344, 0xC0, 0x08, 0x11, true),
         "A03C 830186 8A0105 9425 0300 81C0605344 11 81C0605344 12 81C0605344 13 81C0605344 14 81C0605344 15 "
         "08605344 16 A10D AB0B 84012A A406950108830100 B80B 950140 7B06800101 89011D B60B 950140 7B06800101 890101",
         88},
        {"EC key description", fcp::EcKeyDescription(0x05, 0x5344, 0x10, 0x00, 0x61),
         "A020 830185 8A0105 9409 0840 00 10 00 605344 61 A10D AB0B 84012A A406950108830100 "
         "B80B 950140 7B06800101 890147 B60B 950140 7B06800101 890130",
         60},
        {"free key description", fcp::FreeKeyDescription(), "A0038301FE", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToHex(c.built), ToHex(FromHex(c.expected)));
        EXPECT_EQ(c.built.size(), c.length);
    }
    // Names that ApplicationDF refuses give an empty vector rather than a template: a zero length,
    // a null pointer, or 17 bytes.
    EXPECT_TRUE(fcp::ApplicationDF(0x4101, kRecoveryAid.data(), 0).empty());
    EXPECT_TRUE(fcp::ApplicationDF(0x4101, nullptr, 7).empty());
    const Bytes seventeen = Pattern(17);
    EXPECT_TRUE(fcp::ApplicationDF(0x4101, seventeen.data(), 17).empty());
}

// A card that keeps the files that CREATE FILE names (83 02 FID) and
// answers SELECT of an EF 6A82 for any other; SEARCH RECORD gets the
// prepared answers in turn (6A83 once they are used up), a command whose
// INS has an answer of its own gets that, every other command 9000.
class StorageCard : public sim::CardPeer {
public:
    // The ATR is stored and handed back as given; Reset does nothing, so the card keeps its files
    // and prepared answers across a reset.
    explicit StorageCard(Bytes atr) : atr_(std::move(atr)) {}
    Bytes Atr() const override { return atr_; }
    void Reset() override {}
    // Every command is logged before it is answered, so refused and failing commands appear in
    // Sent() too.
    Bytes Transmit(const Bytes& c) override {
        commands.push_back(c);
        // A prepared answer for the INS wins over everything below: a SELECT then ignores `files`,
        // and a CREATE FILE answered this way records no FID.
        if (answerTo.count(c[1]) != 0) return answerTo[c[1]];
        const Bytes data = cardtest::FileCard::Body(c);
        // Only SELECT with P1 02 is looked up, by the first two data bytes; data too short for a
        // FID gives FID 0, which is found only if a test put 0 into `files`.
        if (c[1] == 0xA4 && c[2] == 0x02) return Sw(files.count(Fid(data, 0)) ? 0x9000 : 0x6A82);
        if (c[1] == 0xE0) {
            // The bound i + 3 < size keeps both FID bytes after 83 02 inside the data; only the
            // first 83 02 is taken.
            for (std::size_t i = 0; i + 3 < data.size(); ++i)
                if (data[i] == 0x83 && data[i + 1] == 0x02) {
                    files.insert(Fid(data, i + 2));
                    break;
                }
        }
        // Each SEARCH RECORD takes the next prepared answer, status word included, and an empty
        // queue answers 6A83.
        if (c[1] == 0xA2) {
            if (searchAnswers.empty()) return Sw(0x6A83);
            Bytes answer = searchAnswers.front();
            searchAnswers.erase(searchAnswers.begin());
            return answer;
        }
        // CREATE FILE, ACTIVATE, APPEND RECORD, UPDATE RECORD and every other INS with no prepared
        // answer end here with 9000.
        return Sw(0x9000);
    }
    // Hex strings so that a mismatch in EXPECT_EQ shows readable commands.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(ToHex(c));
        return out;
    }

    // FIDs that a SELECT of an EF finds; tests insert one to make a file exist before the call
    // under test.
    std::set<std::uint16_t> files;
    // Whole answers, data and status word, given to SEARCH RECORD in order.
    std::vector<Bytes> searchAnswers;
    // Whole answers keyed by INS byte, given to every command with that INS for as long as the
    // entry stays.
    std::map<std::uint8_t, Bytes> answerTo;
    // Every command in the order sent; tests clear it to look at one call alone.
    std::vector<Bytes> commands;

private:
    // Reads two bytes big-endian at `at`, and gives 0 when the data ends before them.
    static std::uint16_t Fid(const Bytes& d, std::size_t at) {
        return d.size() >= at + 2 ? static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]) : 0;
    }
    Bytes atr_;
};

class ZemaCardStorageTest : public cardtest::SimReaderTest {
protected:
    // The shared pointer is kept by the test, so the log and the file set can be inspected after
    // ZEMA_Card has talked to the card.
    std::shared_ptr<StorageCard> Insert(const char* kind) {
        auto peer = std::make_shared<StorageCard>(AtrOf(kind));
        Readers().InsertCard(kReader, peer);
        return peer;
    }
    // Expected commands in the same hex form as Sent(), so the two vectors compare directly.
    static std::vector<std::string> Hex(std::initializer_list<Bytes> commands) {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(ToHex(c));
        return out;
    }
};

// Every command goes on the card object's logical channel: the templates of
// CREATE FILE and ACTIVATE keep class byte 00 otherwise (the channel's bits
// alone: none of the class byte's secure-messaging bits), as SELECT and
// APPEND RECORD keep the card object's.
TEST_F(ZemaCardStorageTest, an_application_is_created_selected_and_given_its_files_on_the_cards_channel) {
    // (the card object's class byte, the class byte of the templates)
    const std::pair<std::uint8_t, std::uint8_t> kClasses[] = {{0x00, 0x00}, {0x01, 0x01}, {0x0D, 0x01}, {0x0F, 0x03}};
    // The templates' class byte is the card object's class masked to its low two bits: 0x0D gives
    // 0x01 and 0x0F gives 0x03, while SELECT and APPEND RECORD keep 0x0D and 0x0F whole.
    for (const auto& [classByte, channel] : kClasses) {
        SCOPED_TRACE(static_cast<int>(classByte));
        const Bytes cla = {classByte};
        const Bytes plain = {channel};
        // Lc 2D is the 45-byte template that follows it.
        const Bytes createDf =
            Cat(Cat(plain, FromHex("E000002D")), fcp::ApplicationDF(0x4101, kRecoveryAid.data(), 7));
        // SELECT by name, P1 04 and P2 0C, with the 7-byte name.
        const Bytes selectByName = Cat(cla, FromHex("A4040C07 D2760001050002"));
        const Bytes createSe = Cat(Cat(plain, FromHex("E000002E")), fcp::SecurityEnvironmentFile(0x5345));
        const Bytes appendSe = Cat(Cat(cla, FromHex("E2000010")), fcp::SecurityEnvironmentRecord());
        const Bytes activate = Cat(plain, FromHex("440000"));
        const Bytes createRecords = Cat(Cat(plain, FromHex("E0000038")), fcp::KeyRecordFile(0x5183, 0x03));
        // A FID of 0 leaves out that file. ACTIVATE is sent only where the security environment is
        // made, right after its record is appended, and the record file always comes last.
        const struct {
            const char* what;
            std::uint16_t seFid, recordFid;
            std::vector<std::string> sent;
        } cases[] = {
            {"both files", 0x5345, 0x5183, Hex({createDf, selectByName, createSe, appendSe, activate, createRecords})},
            {"security environment only", 0x5345, 0, Hex({createDf, selectByName, createSe, appendSe, activate})},
            {"record file only", 0, 0x5183, Hex({createDf, selectByName, createRecords})},
            {"the DF alone", 0, 0, Hex({createDf, selectByName})},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A new StorageCard for each case, so its log holds only that call's commands.
            auto peer = Insert("porvid-z3");
            ZEMA_Card card(kReader);
            card.SetCla(classByte);
            EXPECT_EQ(CardStorage(card).CreateApplicationDF(0x4101, kRecoveryAid.data(), 7, c.seFid, c.recordFid, 3),
                      SCARD_S_SUCCESS);
            EXPECT_EQ(peer->Sent(), c.sent);
        }
    }
    // A null name and a zero length are both refused before anything is sent, as the empty log
    // shows.
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    EXPECT_EQ(CardStorage(card).CreateApplicationDF(0x4101, nullptr, 7, 0x5345, 0x5183, 3), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(CardStorage(card).CreateApplicationDF(0x4101, kRecoveryAid.data(), 0, 0x5345, 0x5183, 3),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(peer->commands.empty());
}

TEST_F(ZemaCardStorageTest, transparent_and_data_object_files_go_out_as_laid_out) {
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    card.SetCla(0x01);
    // Lc 3F is the 63-byte transparent-file template; a FID of 0 or a size of 0 is refused, and
    // the log stays at that one command.
    EXPECT_EQ(card.CreateBinaryFile(0xC001, 0x0800), SCARD_S_SUCCESS);
    EXPECT_EQ(peer->Sent(), Hex({Cat(FromHex("01E000003F"), fcp::BinaryFile(0xC001, 0x0800))}));
    EXPECT_EQ(card.CreateBinaryFile(0, 0x0800), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(card.CreateBinaryFile(0xC001, 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(peer->commands.size(), 1u);

    const Bytes content = Pattern(0x13);
    for (const std::uint8_t channel : {0x00, 0x01}) {
        card.SetCla(channel);
        const Bytes cla = {channel};
        // Clearing the file set makes both FIDs new again for each channel, since the CREATE FILEs
        // of the last channel recorded them.
        peer->files.clear();
        for (bool protect : {true, false}) {
            SCOPED_TRACE(testing::Message() << "channel " << int(channel) << (protect ? ", protected" : ""));
            peer->commands.clear();
            const std::uint16_t fid = protect ? 0x4400 : 0x4401;
            // A new data file takes SELECT (answered 6A82), CREATE FILE, SELECT again, UPDATE
            // BINARY of the content and ACTIVATE, all with the channel's class.
            const Bytes selectEf = Cat(cla, FromHex(protect ? "A4020C024400" : "A4020C024401"));
            const Bytes create =
                Cat(Cat(cla, FromHex(protect ? "E000002B" : "E0000025")), fcp::DataObjectFile(fid, 0x13, protect));
            // 48 = 5 header bytes + 43 template bytes; 42 = 5 + 37.
            EXPECT_EQ(create.size(), protect ? 48u : 42u);
            EXPECT_EQ(CardStorage(card).CreateDataFile(fid, content.data(), 0x13, protect), SCARD_S_SUCCESS);
            EXPECT_EQ(peer->Sent(), Hex({selectEf, create, selectEf, Cat(Cat(cla, FromHex("D6000013")), content),
                                         Cat(cla, FromHex("440000"))}));
            // A second time the file is there: nothing more is sent after the SELECT.
            peer->commands.clear();
            // The CREATE FILE above put the FID into `files`, so the opening SELECT now finds it
            // and the call ends with SCARD_F_UNKNOWN_ERROR.
            EXPECT_EQ(CardStorage(card).CreateDataFile(fid, content.data(), 0x13, protect), SCARD_F_UNKNOWN_ERROR);
            EXPECT_EQ(peer->Sent(), Hex({selectEf}));
        }
    }
    peer->commands.clear();
    // A null content pointer and a zero length are refused before any SELECT.
    EXPECT_EQ(CardStorage(card).CreateDataFile(0x4402, nullptr, 4, false), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(CardStorage(card).CreateDataFile(0x4402, content.data(), 0, false), SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(peer->commands.empty());
}

// The components of a 16-byte modulus: each record takes 8 bytes of the
// caller's value, left-padded; exact-size buffers so that a read past one
// shows under the sanitizers.
TEST_F(ZemaCardStorageTest, components_are_taken_within_their_buffers_and_left_padded) {
    // With a 16-byte modulus each part gets 8 bytes: q's 2 bytes are padded to 8, dP's 11 bytes
    // have 3 leading zeros and so 8 significant ones, and qInv's three zero bytes become eight.
    const Bytes p = FromHex("8102030405060708"), q = FromHex("0203"), dP = FromHex("00000091929394959697 98");
    const Bytes dQ = FromHex("A1"), qInv = FromHex("000000"), e = FromHex("010001");
    const struct {
        const char* kind;
        std::uint8_t recordBase;
        std::vector<std::string> sent;  // after the key file's SELECT (and creation)
    } cases[] = {
        {"porvid-z3", 0x00,
         {"00E2000008 0000000000000203", "00E2000008 8102030405060708", "00E2000008 0000000000000000",
          "00E2000008 00000000000000A1", "00E2000008 9192939495969798", "00E2000003 010001", "00440000"}},
        {"porvid-z4", 0x05,
         {"00DC050408 0000000000000203", "00DC060408 8102030405060708", "00DC070408 0000000000000000",
          "00DC080408 00000000000000A1", "00DC090408 9192939495969798", "00DC0A0408 0000000000010001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto peer = Insert(c.kind);
        // The key file exists for the ZEMA 4.0 rewrite; the ZEMA 3.0 case clears it so that the
        // file is made first.
        peer->files.insert(0x5344);
        if (c.recordBase == 0) peer->files.clear();
        ZEMA_Card card(kReader);
        EXPECT_EQ(CardStorage(card).WriteRsaPrivateKey(0x5344, 16, 3, Part(p), Part(q), Part(dP), Part(dQ), Part(qInv),
                                                       e.data(), false, nullptr, c.recordBase),
                  SCARD_S_SUCCESS);
        std::vector<std::string> sent;
        // Round-tripping through FromHex and ToHex drops the grouping spaces of the expected
        // strings.
        for (const auto& s : c.sent) sent.push_back(ToHex(FromHex(s)));
        std::vector<std::string> tail = peer->Sent();
        ASSERT_GE(tail.size(), sent.size());
        // Only the tail is compared; the SELECT and CREATE FILE before it are checked in the next
        // test.
        tail.erase(tail.begin(), tail.end() - static_cast<long>(sent.size()));
        EXPECT_EQ(tail, sent);
    }

    // A value whose significant bytes do not fit half the modulus is refused
    // before anything goes to the card.
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    // Nine significant bytes do not fit the 8 of half a 16-byte modulus; an empty KeyPart for q is
    // refused as well.
    const Bytes tooLong = FromHex("010203040506070809");
    EXPECT_EQ(CardStorage(card).WriteRsaPrivateKey(0x5103, 16, 3, Part(p), Part(q), Part(tooLong), Part(dQ), Part(qInv),
                                                   e.data(), false, nullptr, 0),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(CardStorage(card).WriteRsaPrivateKey(0x5103, 16, 3, Part(p), KeyPart{}, Part(dP), Part(dQ), Part(qInv),
                                                   e.data(), false, nullptr, 0),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(peer->commands.empty());
}

TEST_F(ZemaCardStorageTest, private_key_file_is_made_where_it_must_not_exist_and_rewritten_where_it_does) {
    const Bytes part = Pattern(8), e = FromHex("010001"), e9 = Pattern(9);
    const Bytes select = FromHex("00A4020C025103");
    const Bytes create = Cat(FromHex("00E0000021"), fcp::RsaPrivateKeyFile(0x5103));
    const struct {
        const char* what;
        const char* kind;
        bool exists;
        std::uint8_t recordBase;
        // Points at the exponent to pass, so one table can try both the 3-byte and the 9-byte
        // value.
        const Bytes* exponent;
        LONG result;
        std::size_t commands;    // all that were sent
        // Null entries are not compared; a row with {} checks no command at all.
        const Bytes* firstTwo[2];  // the first two of them, where checked
    } cases[] = {
        {"ZEMA 3.0, the file is made and filled", "porvid-z3", false, 0x00, &e, SCARD_S_SUCCESS, 10, {&select, &create}},
        {"ZEMA 3.0, record base 1 is the new file's first record", "porvid-z3", false, 0x01, &e, SCARD_S_SUCCESS, 10,
         {&select, &create}},
        {"ZEMA 3.0, record base FF is none", "porvid-z3", false, 0xFF, &e, SCARD_S_SUCCESS, 10, {&select, &create}},
        {"ZEMA 3.0, an existing file is left alone", "porvid-z3", true, 0x00, &e, SCARD_F_UNKNOWN_ERROR, 1,
         {&select, nullptr}},
        {"ZEMA 3.0, with a record base the file still must not exist", "porvid-z3", true, 0x01, &e,
         SCARD_F_UNKNOWN_ERROR, 1, {&select, nullptr}},
        {"ZEMA 3.0, a new file has no record 3", "porvid-z3", false, 0x03, &e, SCARD_E_INVALID_PARAMETER, 0, {}},
        {"ZEMA 4.0 with a record base rewrites the records", "porvid-z4", true, 0x03, &e, SCARD_S_SUCCESS, 7,
         {&select, nullptr}},
        {"ZEMA 4.0 refuses a 9-byte exponent", "porvid-z4", true, 0x03, &e9, SCARD_F_UNKNOWN_ERROR, 0, {}},
        {"ZEMA 4.0 without a record base makes the file", "porvid-z4", false, 0x00, &e9, SCARD_S_SUCCESS, 9,
         {&create, &select}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Insert(c.kind);
        if (c.exists) peer->files.insert(0x5103);
        ZEMA_Card card(kReader);
        EXPECT_EQ(CardStorage(card).WriteRsaPrivateKey(0x5103, 16, static_cast<std::uint32_t>(c.exponent->size()),
                                                       Part(part), Part(part), Part(part), Part(part), Part(part),
                                                       c.exponent->data(), false, nullptr, c.recordBase),
                  c.result);
        // An assertion rather than an expectation, so the indexing of the first two commands below
        // stays within the log.
        ASSERT_EQ(peer->commands.size(), c.commands);
        for (std::size_t i = 0; i < 2; ++i) {
            if (c.firstTwo[i] != nullptr) {
                EXPECT_EQ(ToHex(peer->commands[i]), ToHex(*c.firstTwo[i]));
            }
        }
    }
}

// The raw value is 32 bytes, starting at 0x11 (Pattern's second argument), and goes whole into
// record 0x61: UPDATE RECORD 61 04 with Lc 20 after the SELECT, with no parts and no exponent.
TEST_F(ZemaCardStorageTest, raw_value_goes_into_the_record_of_the_record_base) {
    const Bytes value = Pattern(32, 0x11);
    auto peer = Insert("porvid-z4");
    peer->files.insert(0x5344);
    ZEMA_Card card(kReader);
    EXPECT_EQ(
        CardStorage(card).WriteRsaPrivateKey(0x5344, 32, 10, {}, {}, {}, {}, {}, nullptr, true, value.data(), 0x61),
        SCARD_S_SUCCESS);
    EXPECT_EQ(peer->Sent(), Hex({FromHex("00A4020C025344"), Cat(FromHex("00DC610420"), value)}));
    // Without the raw flag the value alone is not a key.
    EXPECT_EQ(
        CardStorage(card).WriteRsaPrivateKey(0x5344, 32, 10, {}, {}, {}, {}, {}, nullptr, false, value.data(), 0x61),
        SCARD_E_INVALID_PARAMETER);
    // The refused call sent nothing, not even its SELECT, so the log still holds the first call's
    // two commands.
    EXPECT_EQ(peer->commands.size(), 2u);
}

TEST_F(ZemaCardStorageTest, public_key_goes_into_a_new_file_or_as_der_into_its_record) {
    const Bytes modulus = Cat(FromHex("C1"), Pattern(15)), exponent = FromHex("010001");
    {
        auto peer = Insert("porvid-z3");
        ZEMA_Card card(kReader);
        EXPECT_EQ(CardStorage(card).WritePublicKey(0x4E03, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 0),
                  SCARD_S_SUCCESS);
        const Bytes select = FromHex("00A4020C024E03");
        // ZEMA 3.0 makes the file (Lc 23 is its 35-byte template), appends the 16-byte modulus (Lc
        // 10) and the exponent, then activates it.
        EXPECT_EQ(peer->Sent(), Hex({select, Cat(FromHex("00E0000023"), fcp::PublicKeyFile(0x4E03)), select,
                                     Cat(FromHex("00E2000010"), modulus), FromHex("00E2000003010001"),
                                     FromHex("00440000")}));
        peer->commands.clear();
        // A second write finds the file through its SELECT and stops there with
        // SCARD_F_UNKNOWN_ERROR.
        EXPECT_EQ(CardStorage(card).WritePublicKey(0x4E03, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 0),
                  SCARD_F_UNKNOWN_ERROR);
        EXPECT_EQ(peer->Sent(), Hex({select}));
    }
    {
        auto peer = Insert("porvid-z4");
        ZEMA_Card card(kReader);
        // The file is not made here: its failed selection is the result.
        EXPECT_EQ(CardStorage(card).WritePublicKey(0x4531, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 4),
                  SCARD_E_FILE_NOT_FOUND);
        EXPECT_EQ(peer->Sent(), Hex({FromHex("00A4020C024531")}));
        // Nor is an EC key put into a file of the other cards.
        EXPECT_EQ(CardStorage(card).WritePublicKey(0x4531, 16, 3, nullptr, nullptr, modulus.data(), exponent.data(), 4),
                  SCARD_E_FILE_NOT_FOUND);
        peer->files.insert(0x4531);
        peer->commands.clear();
        EXPECT_EQ(CardStorage(card).WritePublicKey(0x4531, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 4),
                  SCARD_S_SUCCESS);
        // The modulus starts with C1, whose top bit is set, so its INTEGER gets a leading 00: 02
        // 11 00 + 16 bytes is 19 bytes, 02 03 010001 is 5, and 30 18 wraps their 24 bytes into 26,
        // the Lc 1A of record 4's UPDATE RECORD.
        const Bytes der = Cat(Cat(FromHex("3018 0211 00"), modulus), FromHex("0203010001"));
        EXPECT_EQ(peer->Sent(), Hex({FromHex("00A4020C024531"), Cat(FromHex("00DC04041A"), der)}));
    }
}

// A record is rewritten only when SEARCH RECORD ended with 9000 and named
// it; every other answer moves on to the free record, then to APPEND RECORD.
TEST_F(ZemaCardStorageTest, key_record_overwrites_only_a_record_the_card_named) {
    // The description is 88 bytes, hence Lc 58 on APPEND RECORD and UPDATE RECORD.
    const Bytes record = fcp::RsaKeyDescription(0x03, 0x5103, 0x08, 0x03, 0x01, false);
    // The key reference 0x03 appears in the description as 83 01 83, so the search looks for those
    // bytes and the trailing 00 is Le.
    const Bytes searchNamed = FromHex("00A2000003 830183 00");
    const Bytes searchFree = FromHex("00A2000005 A0038301FE 00");
    const Bytes append = Cat(FromHex("00E2000058"), record);
    // UPDATE RECORD of record n, with P1 the record number and P2 04.
    auto update = [&](std::uint8_t n) { return Cat(Bytes{0x00, 0xDC, n, 0x04, 0x58}, record); };
    // The search for the key's own record must be answered with a record or
    // 6A83 (none): any other answer says nothing of where it is, and nothing
    // is written, for a second description of the key would tell the card
    // and the token different things.
    const struct {
        const char* what;
        std::vector<Bytes> answers;  // to the searches in turn
        bool searchesFree;
        Bytes write;  // none: the call fails
    } cases[] = {
        {"the key's own record", {FromHex("03 9000")}, false, update(3)},
        {"the first of several", {FromHex("0407 9000")}, false, update(4)},
        {"a record number with a warning is no answer", {FromHex("03 6300")}, false, {}},
        {"an empty 9000 names no record", {FromHex("9000")}, false, {}},
        {"record 0 is no found record", {FromHex("00 9000")}, false, {}},
        {"a free record", {FromHex("6A83"), FromHex("05 9000")}, true, update(5)},
        {"a free record's number with an error", {FromHex("6A83"), FromHex("05 6A80")}, true, append},
        {"a free record 0", {FromHex("6A83"), FromHex("00 9000")}, true, append},
        {"neither", {FromHex("6A83"), FromHex("6A83")}, true, append},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Insert("porvid-z3");
        peer->files.insert(0x5183);
        peer->searchAnswers = c.answers;
        ZEMA_Card card(kReader);
        const plat::LONG rv = CardStorage(card).WriteKeyRecord(0x5103, 0x5183, 0x03, 16, 3, 0x00, 0x00, false);
        // The call succeeds exactly in the cases that write something.
        EXPECT_EQ(rv == SCARD_S_SUCCESS, !c.write.empty());
        std::vector<std::string> sent = Hex({FromHex("00A4020C025183"), searchNamed});
        if (c.searchesFree) sent.push_back(ToHex(searchFree));
        // Writes of the free record and APPEND RECORD come only after the search for the key's own
        // record has answered 6A83.
        if (!c.write.empty()) sent.push_back(ToHex(c.write));
        EXPECT_EQ(peer->Sent(), sent);
    }
    // Without the record file nothing is searched or written.
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    // WriteKeyRecord reports a missing record file as SCARD_F_UNKNOWN_ERROR after the SELECT
    // alone; RetireKeyRecord below reports it as SCARD_E_FILE_NOT_FOUND.
    EXPECT_EQ(CardStorage(card).WriteKeyRecord(0x5103, 0x5183, 0x03, 16, 3, 0x00, 0x00, false), SCARD_F_UNKNOWN_ERROR);
    EXPECT_EQ(peer->Sent(), Hex({FromHex("00A4020C025183")}));
}

// ---- On the simulated cards ---------------------------------------------------

sim::File* Path(sim::File& mf, std::initializer_list<std::uint16_t> fids) {
    // Walks down from the MF one FID at a time. Once a level is missing the rest stay null, so a
    // missing file gives nullptr rather than a crash, and an empty list gives the MF itself.
    sim::File* f = &mf;
    for (auto fid : fids) {
        f = f ? f->Child(fid) : nullptr;
    }
    return f;
}

class SimulatedStorageTest : public cardtest::SimReaderTest {
protected:
    // Uses a full simulated card and verifies the user PIN from its images, passing 6 as the
    // length, before any test step; every test of this fixture starts here.
    void Start(const char* kind) {
        peer = std::shared_ptr<sim::Card>(sim::MakeCard(kind));
        Readers().InsertCard(kReader, peer);
        card = std::make_unique<ZEMA_Card>(kReader);
        const std::string pin = sim::images::kUserPin;
        ASSERT_EQ(card->Verify(0x00, reinterpret_cast<const std::uint8_t*>(pin.data()), 6), SCARD_S_SUCCESS);
        ASSERT_EQ(card->GetStatusWord(), 0x9000);
    }
    // A signature of the card with key ref over a DigestInfo, checked with
    // the public key.
    void ExpectSignsWith(std::uint8_t ref, const sim::CardKey& key) {
        const Bytes environment = {0x84, 0x01, ref};
        // MANAGE SECURITY ENVIRONMENT with P1 41 and P2 B6 names the key through 84 01 ref before
        // SignRaw.
        ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB6, environment.data(), 3), SCARD_S_SUCCESS);
        const Bytes digestInfo = Cat(FromHex("3031300D060960864801650304020105000420"), Pattern(32, 3));
        ASSERT_EQ(card->SignRaw(digestInfo.data(), static_cast<std::uint32_t>(digestInfo.size())), SCARD_S_SUCCESS);
        ASSERT_EQ(card->GetStatusWord(), 0x9000);
        const auto block = key.RsaPublicRaw(card->Response());
        ASSERT_TRUE(block.has_value());
        Bytes expected = {0x00, 0x01};
        expected.insert(expected.end(), key.ModulusBytes() - digestInfo.size() - 3, 0xFF);
        expected.push_back(0x00);
        expected.insert(expected.end(), digestInfo.begin(), digestInfo.end());
        EXPECT_EQ(ToHex(*block), ToHex(expected));
    }
    // Each part as sim::IntegerBytes gives it at the stated length.
    static Bytes Component(const CryptoPP::Integer& i, std::size_t length) { return sim::IntegerBytes(i, length); }

    // The card is held as sim::Card, not CardPeer, so the tests can walk its file tree through
    // Mf().
    std::shared_ptr<sim::Card> peer;
    std::unique_ptr<ZEMA_Card> card;
};

TEST_F(SimulatedStorageTest, a_zema3_application_is_made_and_a_key_imported_into_it_signs) {
    Start("porvid-z3");
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    ASSERT_EQ(CardStorage(*card).CreateApplicationDF(0x4101, kRecoveryAid.data(), 7, 0x5345, 0x5183, 3),
              SCARD_S_SUCCESS);
    // The DF, its security environment and its record file are checked in the simulated card's own
    // tree, not through commands.
    sim::File* app = Path(peer->Mf(), {0x4101});
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->name, kRecoveryAid);
    sim::File* se = app->Child(0x5345);
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->lcs, sim::kLcsActivated);
    ASSERT_EQ(se->records.size(), 1u);
    EXPECT_EQ(se->records[0], fcp::SecurityEnvironmentRecord());
    ASSERT_NE(app->Child(0x5183), nullptr);
    EXPECT_EQ(app->Child(0x5183)->maxRecords, 3u);

    const sim::CardKey key = sim::TestKey("rsa2048-b");
    const auto& r = key.rsa();
    const std::size_t half = key.ModulusBytes() / 2;
    // The primes come with a leading zero byte, as a signed encoding gives them.
    const Bytes p = Cat(Bytes{0x00}, Component(r.GetPrime1(), half)), q = Cat(Bytes{0x00}, Component(r.GetPrime2(), half));
    const Bytes dP = Component(r.GetModPrime1PrivateExponent(), half), dQ = Component(r.GetModPrime2PrivateExponent(), half);
    const Bytes qInv = Component(r.GetMultiplicativeInverseOfPrime2ModPrime1(), half), e = key.Exponent();
    const auto n = static_cast<std::uint32_t>(key.ModulusBytes());
    ASSERT_EQ(CardStorage(*card).WriteRsaPrivateKey(0x5103, n, static_cast<std::uint32_t>(e.size()), Part(p), Part(q),
                                                    Part(dP), Part(dQ), Part(qInv), e.data(), false, nullptr, 0),
              SCARD_S_SUCCESS);
    sim::File* keyFile = app->Child(0x5103);
    ASSERT_NE(keyFile, nullptr);
    EXPECT_TRUE(keyFile->internal);
    EXPECT_EQ(keyFile->lcs, sim::kLcsActivated);
    // The order the records hold: q, p, qInv, dQ, dP, e.
    const std::vector<Bytes> stored = {Component(r.GetPrime2(), half), Component(r.GetPrime1(), half), qInv, dQ, dP, e};
    EXPECT_EQ(keyFile->records, stored);

    ASSERT_EQ(CardStorage(*card).WritePublicKey(0x4E03, n, static_cast<std::uint32_t>(e.size()), key.Modulus().data(),
                                                e.data(), nullptr, nullptr, 0),
              SCARD_S_SUCCESS);
    ASSERT_NE(app->Child(0x4E03), nullptr);
    EXPECT_EQ(app->Child(0x4E03)->records, (std::vector<Bytes>{key.Modulus(), e}));

    ASSERT_EQ(
        CardStorage(*card).WriteKeyRecord(0x5103, 0x5183, 0x03, n, static_cast<std::uint32_t>(e.size()), 0, 0, false),
        SCARD_S_SUCCESS);
    // A record base of 0 is described as 1 in the key description, the last argument being the
    // record base and the second-last the exponent's length.
    const Bytes description = fcp::RsaKeyDescription(0x03, 0x5103, static_cast<std::uint8_t>(half),
                                                     static_cast<std::uint8_t>(e.size()), 1, false);
    EXPECT_EQ(app->Child(0x5183)->records, std::vector<Bytes>{description});
    ExpectSignsWith(0x03, key);

    // Written again, the key's record is found and rewritten in its place.
    ASSERT_EQ(
        CardStorage(*card).WriteKeyRecord(0x5103, 0x5183, 0x03, n, static_cast<std::uint32_t>(e.size()), 0, 0, false),
        SCARD_S_SUCCESS);
    EXPECT_EQ(app->Child(0x5183)->records.size(), 1u);

    // A key file that exists is not written over.
    Readers().ClearTrace(kReader);
    EXPECT_EQ(CardStorage(*card).WriteRsaPrivateKey(0x5103, n, static_cast<std::uint32_t>(e.size()), Part(p), Part(q),
                                                    Part(dP), Part(dQ), Part(qInv), e.data(), false, nullptr, 0),
              SCARD_F_UNKNOWN_ERROR);
    EXPECT_EQ(Sent(kReader), std::vector<std::string>{"00A4020C025103"});
    EXPECT_EQ(keyFile->records, stored);
}

TEST_F(SimulatedStorageTest, key_records_take_the_keys_own_record_then_a_free_one_then_a_new_one) {
    Start("porvid-z3");
    // A record file of 4 records with no security environment (FID 0).
    ASSERT_EQ(CardStorage(*card).CreateApplicationDF(0x4101, kRecoveryAid.data(), 7, 0, 0x5183, 4), SCARD_S_SUCCESS);
    sim::File* records = Path(peer->Mf(), {0x4101, 0x5183});
    ASSERT_NE(records, nullptr);
    const Bytes other = fcp::RsaKeyDescription(0x04, 0x5104, 0x80, 0x03, 1, false);
    const Bytes free = fcp::FreeKeyDescription();
    // stale has the key's reference but names another file; since the search matches 83 01 83
    // alone, it counts as the key's own record and is overwritten.
    const Bytes own = fcp::RsaKeyDescription(0x03, 0x5103, 0x40, 0x03, 1, false);
    const Bytes stale = fcp::RsaKeyDescription(0x03, 0x5199, 0x40, 0x03, 1, false);
    const struct {
        const char* what;
        std::vector<Bytes> before, after;
    } cases[] = {
        {"the key's own record", {other, free, stale}, {other, free, own}},
        {"the first free record", {other, free, free}, {other, own, free}},
        {"appended", {other}, {other, own}},
        {"into an empty file", {}, {own}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records->records = c.before;
        // 128 modulus bytes give the half of 0x40 that `own` carries.
        EXPECT_EQ(CardStorage(*card).WriteKeyRecord(0x5103, 0x5183, 0x03, 128, 3, 0, 0, false), SCARD_S_SUCCESS);
        EXPECT_EQ(records->records, c.after);
    }
    // A full file: APPEND RECORD is refused and its result comes back.
    records->records = {other, other, other, other};
    EXPECT_EQ(CardStorage(*card).WriteKeyRecord(0x5103, 0x5183, 0x03, 128, 3, 0, 0, false), SCARD_E_NO_MEMORY);
}

TEST_F(SimulatedStorageTest, zema4_key_rewrites_records_from_the_record_base_and_signs) {
    Start("porvid-z4");
    const Bytes mscp = FromHex("D276000003 0C01");
    ASSERT_EQ(card->SelectByName(mscp.data(), 7), SCARD_S_SUCCESS);
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const auto& r = key.rsa();
    const std::size_t half = key.ModulusBytes() / 2;
    const Bytes p = Component(r.GetPrime1(), half), q = Component(r.GetPrime2(), half);
    const Bytes dP = Component(r.GetModPrime1PrivateExponent(), half), dQ = Component(r.GetModPrime2PrivateExponent(), half);
    const Bytes qInv = Component(r.GetMultiplicativeInverseOfPrime2ModPrime1(), half), e = key.Exponent();
    ASSERT_EQ(ToHex(e), "11");
    const auto n = static_cast<std::uint32_t>(key.ModulusBytes());
    ASSERT_EQ(CardStorage(*card).WriteRsaPrivateKey(0x5344, n, 1, Part(p), Part(q), Part(dP), Part(dQ), Part(qInv),
                                                    e.data(), false, nullptr, 5),
              SCARD_S_SUCCESS);
    sim::File* keyFile = Path(peer->Mf(), {0xDF07, 0x5344});
    ASSERT_NE(keyFile, nullptr);
    ASSERT_GE(keyFile->records.size(), 10u);
    // Record base 5 fills records 5 to 10, which are vector entries 4 to 9; the 1-byte exponent 11
    // is stored padded to 8 bytes.
    const std::vector<Bytes> stored = {q, p, qInv, dQ, dP, FromHex("0000000000000011")};
    EXPECT_EQ(std::vector<Bytes>(keyFile->records.begin() + 4, keyFile->records.begin() + 10), stored);

    ASSERT_EQ(CardStorage(*card).WriteKeyRecord(0x5344, 0x5349, 0x06, n, 1, 5, 0, false), SCARD_S_SUCCESS);
    sim::File* infos = Path(peer->Mf(), {0xDF07, 0x5349});
    ASSERT_NE(infos, nullptr);
    // The ZEMA 4.0 description gives the exponent's length as 8, its padded size, though 1 was
    // passed.
    EXPECT_EQ(infos->records.back(), fcp::RsaKeyDescription(0x06, 0x5344, static_cast<std::uint8_t>(half), 8, 5, true));
    ExpectSignsWith(0x06, key);

    // Its public key as DER in record 3 of the public-key file.
    ASSERT_EQ(CardStorage(*card).WritePublicKey(0x4531, n, 1, key.Modulus().data(), e.data(), nullptr, nullptr, 3),
              SCARD_S_SUCCESS);
    // Record 3 is vector entry 2; the expected DER comes from BuildRsaPublicKeyDer with the same
    // modulus and exponent.
    const Bytes der = BuildRsaPublicKeyDer(card.get(), key.Modulus().data(), n, e.data(), 1);
    EXPECT_EQ(Path(peer->Mf(), {0xDF07, 0x4531})->records[2], der);
}

TEST_F(SimulatedStorageTest, zema4_ec_key_in_raw_mode_signs_and_its_public_key_is_a_subject_public_key_info) {
    Start("porvid-z4");
    const Bytes mscp = FromHex("D276000003 0C01");
    ASSERT_EQ(card->SelectByName(mscp.data(), 7), SCARD_S_SUCCESS);
    const sim::CardKey key = sim::TestKey("p256-a");
    const Bytes value = key.EcPrivateValue(), curve = key.CurveOidDer(), point = key.EcPoint();
    const auto length = static_cast<std::uint32_t>(value.size());
    // In raw mode WriteRsaPrivateKey takes the EC private value as the whole key: its length goes
    // in the modulus-length slot, the curve's DER length in the exponent-length slot, and it lands
    // in record 9 (entry 8).
    ASSERT_EQ(CardStorage(*card).WriteRsaPrivateKey(0x5344, length, static_cast<std::uint32_t>(curve.size()), {}, {},
                                                    {}, {}, {}, nullptr, true, value.data(), 9),
              SCARD_S_SUCCESS);
    EXPECT_EQ(Path(peer->Mf(), {0xDF07, 0x5344})->records[8], value);
    ASSERT_EQ(CardStorage(*card).WriteKeyRecord(0x5344, 0x5349, 0x07, 256, static_cast<std::uint32_t>(curve.size()), 9,
                                                16, true),
              SCARD_S_SUCCESS);
    EXPECT_EQ(Path(peer->Mf(), {0xDF07, 0x5349})->records.back(), fcp::EcKeyDescription(0x07, 0x5344, 16, 0x00, 9));

    const Bytes environment = FromHex("840107");
    ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB6, environment.data(), 3), SCARD_S_SUCCESS);
    const Bytes hash = Pattern(32, 5);
    ASSERT_EQ(card->SignRaw(hash.data(), 32), SCARD_S_SUCCESS);
    ASSERT_EQ(card->GetStatusWord(), 0x9000);
    // The signature is checked with the key's own ECDSA verification over the same 32 bytes.
    EXPECT_TRUE(key.EcdsaVerify(hash, card->Response()));

    // For an EC key the curve and the point take the EC slots and their lengths the modulus and
    // exponent ones; record 6 (entry 5) must hold the key's SubjectPublicKeyInfo.
    ASSERT_EQ(CardStorage(*card).WritePublicKey(0x4531, static_cast<std::uint32_t>(curve.size()),
                                                static_cast<std::uint32_t>(point.size()), nullptr, nullptr,
                                                curve.data(), point.data(), 6),
              SCARD_S_SUCCESS);
    EXPECT_EQ(Path(peer->Mf(), {0xDF07, 0x4531})->records[5], key.SubjectPublicKeyInfo());
}

TEST_F(SimulatedStorageTest, data_object_and_transparent_files_are_created_and_filled) {
    Start("porvid-z3");
    const Bytes data = FromHex("D276000003 0E01");
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    // A record-file FID and a count of 0 make the DF with a security environment only.
    ASSERT_EQ(CardStorage(*card).CreateApplicationDF(0xDF44, data.data(), 7, 0x5345, 0, 0), SCARD_S_SUCCESS);
    // 300 bytes is more than the 255 data bytes of one short command, yet the file and a whole
    // ReadBinary must both equal it.
    const Bytes content = Pattern(300, 9);
    for (bool protect : {true, false}) {
        SCOPED_TRACE(protect);
        const std::uint16_t fid = protect ? 0x4400 : 0x4401;
        ASSERT_EQ(CardStorage(*card).CreateDataFile(fid, content.data(), 300, protect), SCARD_S_SUCCESS);
        sim::File* f = Path(peer->Mf(), {0xDF44, fid});
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->data, content);
        EXPECT_EQ(f->lcs, sim::kLcsActivated);
        ASSERT_EQ(card->SelectEF(fid), SCARD_S_SUCCESS);
        ASSERT_EQ(card->ReadBinary(0), SCARD_S_SUCCESS);
        EXPECT_EQ(card->Response(), content);
    }
    ASSERT_EQ(card->CreateBinaryFile(0xC001, 0x0800), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetStatusWord(), 0x9000);
    sim::File* binary = Path(peer->Mf(), {0xDF44, 0xC001});
    ASSERT_NE(binary, nullptr);
    // 0x800 is 2048, and the simulated file is made that large.
    EXPECT_EQ(binary->data.size(), 0x800u);
    // Its size is enforced: a write past the end is refused.
    ASSERT_EQ(card->SelectEF(0xC001), SCARD_S_SUCCESS);
    // Two bytes at 0x07FF would end at 0x801, one byte past the end.
    EXPECT_NE(card->UpdateBinaryAt(0x07FF, content.data(), 2), SCARD_S_SUCCESS);
}

}  // namespace

namespace {

// The INS bytes of the commands sent.
std::string Instructions(const std::vector<Bytes>& commands) {
    // The INS of each command in hex with a trailing space, so "A4 E0 " lists a SELECT and then a
    // CREATE FILE.
    std::string out;
    for (const Bytes& c : commands) out += ToHex(Bytes{c[1]}) + " ";
    return out;
}

}  // namespace

// A command that returns no data, answered 9000 with data, was not done as
// asked: every write stops there as at a refusal, and nothing that would
// make its file usable (ACTIVATE, the next record) follows.
TEST_F(ZemaCardStorageTest, a_write_step_answered_with_data_stops_the_write_as_a_refusal_does) {
    const Bytes content = Pattern(0x13), modulus = Cat(FromHex("C1"), Pattern(15)), exponent = FromHex("010001");
    const Bytes p = Pattern(8, 3), q = Pattern(8, 5);
    const Bytes record = fcp::RsaKeyDescription(0x03, 0x5103, 0x08, 0x03, 0x01, false);
    const struct {
        const char* what;
        std::uint8_t ins;
        std::function<LONG(ZEMA_Card&)> write;
        const char* sent;  // the instructions that went out
    } kCases[] = {
        {"data object, UPDATE BINARY", 0xD6,
         [&](ZEMA_Card& c) { return CardStorage(c).CreateDataFile(0x4400, content.data(), 0x13, true); },
         "A4 E0 A4 D6 "},
        {"data object, ACTIVATE", 0x44,
         [&](ZEMA_Card& c) { return CardStorage(c).CreateDataFile(0x4400, content.data(), 0x13, true); },
         "A4 E0 A4 D6 44 "},
        {"private key, APPEND RECORD", 0xE2,
         [&](ZEMA_Card& c) {
             return CardStorage(c).WriteRsaPrivateKey(0x5103, 16, 3, {p.data(), 8}, {q.data(), 8}, {p.data(), 8},
                                                      {q.data(), 8}, {p.data(), 8}, exponent.data(), false, nullptr, 0);
         },
         "A4 E0 A4 E2 "},
        {"public key, APPEND RECORD", 0xE2,
         [&](ZEMA_Card& c) {
             return CardStorage(c).WritePublicKey(0x4E03, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 0);
         },
         "A4 E0 A4 E2 "},
        {"key description, APPEND RECORD", 0xE2,
         [&](ZEMA_Card& c) { return CardStorage(c).WriteKeyRecord(0x5103, 0x5183, 0x03, 16, 3, 0x01, 0, false); },
         "A4 A2 A2 E2 "},
        {"application, SELECT by name", 0xA4,
         [&](ZEMA_Card& c) {
             return CardStorage(c).CreateApplicationDF(0x4101, kRecoveryAid.data(), 7, 0x5345, 0x5183, 3);
         },
         "E0 A4 "},
        {"update binary in pieces, the first", 0xD6,
         [&](ZEMA_Card& c) {
             const Bytes data = Pattern(600);
             return c.UpdateBinaryAt(0, data.data(), 600);
         },
         "D6 "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto peer = Insert("porvid-z3");
        // The record file must exist for WriteKeyRecord to get past its SELECT; the other writes
        // use other FIDs, which are still new.
        peer->files.insert(0x5183);
        peer->answerTo[c.ins] = FromHex("DEADBEEF 9000");
        ZEMA_Card card(kReader);
        EXPECT_NE(c.write(card), SCARD_S_SUCCESS);
        EXPECT_EQ(Instructions(peer->commands), c.sent);
    }
}

// A file made unfinished is left in the state it is made in; FinishFile
// activates it, DeleteChildFile deletes it, each after selecting it.
TEST_F(ZemaCardStorageTest, files_made_unfinished_are_activated_or_deleted_by_identifier) {
    const Bytes modulus = Cat(FromHex("C1"), Pattern(15)), exponent = FromHex("010001");
    const Bytes p = Pattern(8, 3), q = Pattern(8, 5);
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    card.SetCla(0x01);
    EXPECT_EQ(CardStorage(card).WriteRsaPrivateKey(0x5103, 16, 3, {p.data(), 8}, {q.data(), 8}, {p.data(), 8},
                                                   {q.data(), 8}, {p.data(), 8}, exponent.data(), false, nullptr, 0,
                                                   CardStorage::NewFile::Unfinished),
              SCARD_S_SUCCESS);
    EXPECT_EQ(CardStorage(card).WritePublicKey(0x4E03, 16, 3, modulus.data(), exponent.data(), nullptr, nullptr, 0,
                                               CardStorage::NewFile::Unfinished),
              SCARD_S_SUCCESS);
    // Unfinished files get no ACTIVATE (INS 44): six APPEND RECORDs for the private key and two
    // for the public key end each write.
    EXPECT_EQ(Instructions(peer->commands), "A4 E0 A4 E2 E2 E2 E2 E2 E2 A4 E0 A4 E2 E2 ");
    peer->commands.clear();
    EXPECT_EQ(CardStorage(card).FinishFile(0x5103), SCARD_S_SUCCESS);
    EXPECT_EQ(CardStorage(card).DeleteChildFile(0x4E03), SCARD_S_SUCCESS);
    // Both use class 01: FinishFile sends SELECT and ACTIVATE, DeleteChildFile sends SELECT and
    // DELETE FILE (E4).
    EXPECT_EQ(peer->Sent(), (std::vector<std::string>{"01A4020C025103", "01440000", "01A4020C024E03", "01E40000"}));

    peer->commands.clear();
    // ACTIVATE answered 6985 makes FinishFile fail, and a FID that SELECT cannot find ends
    // DeleteChildFile with SCARD_E_FILE_NOT_FOUND and no DELETE FILE.
    peer->answerTo[0x44] = FromHex("6985");
    EXPECT_EQ(CardStorage(card).FinishFile(0x5103), SCARD_F_UNKNOWN_ERROR);
    EXPECT_EQ(CardStorage(card).DeleteChildFile(0x5555), SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(Instructions(peer->commands), "A4 44 A4 ");
}

// The life-cycle byte of a selected EF comes from 8A in the FCP template of
// the answer; an answer that is no whole template is a failure.
TEST_F(ZemaCardStorageTest, life_cycle_of_a_file_comes_from_its_control_parameters) {
    const struct {
        const char* answer;
        LONG rv;
        std::uint8_t lifeCycle;
        bool unfinished;
    } kCases[] = {
        {"620B 80020010 8202 0101 8A0103 9000", SCARD_S_SUCCESS, 0x03, true},
        {"6203 8A0101 9000", SCARD_S_SUCCESS, 0x01, true},
        {"6207 8002 0010 8A0105 9000", SCARD_S_SUCCESS, 0x05, false},
        {"6204 80020010 9000", SCARD_S_SUCCESS, 0x00, false},
        {"6209 8A0103 9000", SCARD_F_UNKNOWN_ERROR, 0x00, false},     // the template runs past the answer
        {"6F03 8A0103 9000", SCARD_F_UNKNOWN_ERROR, 0x00, false},     // no FCP template
        {"6203 8A0103 00 9000", SCARD_F_UNKNOWN_ERROR, 0x00, false},  // more than the template
        {"9000", SCARD_F_UNKNOWN_ERROR, 0x00, false},
        {"6A82", SCARD_E_FILE_NOT_FOUND, 0x00, false},
    };
    // SELECT with P2 04 and Le 00, so the card answers with the FCP; answerTo replaces every
    // SELECT answer here.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        auto peer = Insert("porvid-z3");
        peer->answerTo[0xA4] = FromHex(c.answer);
        ZEMA_Card card(kReader);
        std::uint8_t lifeCycle = 0xEE;
        EXPECT_EQ(card.SelectEFLifeCycle(0x4400, lifeCycle), c.rv);
        EXPECT_EQ(lifeCycle, c.lifeCycle);
        EXPECT_EQ(ZEMA_Card::IsUnfinished(lifeCycle), c.unfinished);
        EXPECT_EQ(peer->Sent(), (std::vector<std::string>{"00A40204024400" "00"}));
    }
}

// A key's description is retired where the card names it; a file that names
// none is left as it is, and an answer that is neither is a failure.
TEST_F(ZemaCardStorageTest, a_key_description_is_retired_only_where_the_card_names_it) {
    const struct {
        const char* search;  // the answer to SEARCH RECORD
        LONG rv;
        const char* sent;
    } kCases[] = {
        {"02 9000", SCARD_S_SUCCESS, "A4 A2 DC "},
        {"6A83", SCARD_S_SUCCESS, "A4 A2 "},
        {"6581", SCARD_F_INTERNAL_ERROR, "A4 A2 "},
        {"9000", SCARD_F_UNKNOWN_ERROR, "A4 A2 "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.search);
        auto peer = Insert("porvid-z3");
        peer->files.insert(0x5183);
        peer->searchAnswers = {FromHex(c.search)};
        ZEMA_Card card(kReader);
        EXPECT_EQ(CardStorage(card).RetireKeyRecord(0x5183, 0x05), c.rv);
        EXPECT_EQ(Instructions(peer->commands), c.sent);
        // Every row sends at least the SELECT and the search, so entry 1 is always the SEARCH
        // RECORD.
        EXPECT_EQ(ToHex(peer->commands[1]), "00A2000003830185" "00");
        if (peer->commands.size() == 3) {
            EXPECT_EQ(ToHex(peer->commands[2]), ToHex(Cat(FromHex("00DC020405"), fcp::FreeKeyDescription())));
        }
    }
    auto peer = Insert("porvid-z3");
    ZEMA_Card card(kReader);
    // A missing record file ends the call after its SELECT with SCARD_E_FILE_NOT_FOUND.
    EXPECT_EQ(CardStorage(card).RetireKeyRecord(0x5183, 0x05), SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(Instructions(peer->commands), "A4 ");

    peer->commands.clear();
    card.SetCla(0x01);
    // CreateRecordFile sends CREATE FILE and then SELECT, in that order, with the class 01 set
    // just above.
    EXPECT_EQ(CardStorage(card).CreateRecordFile(0x5183, 3), SCARD_S_SUCCESS);
    EXPECT_EQ(peer->Sent(),
              Hex({Cat(FromHex("01E0000038"), fcp::KeyRecordFile(0x5183, 3)), FromHex("01A4020C025183")}));
}

namespace {

// A ZEMA 4.0 key place that holds a public key or a certificate alone keeps
// a description that names the key and no records; the key's full
// description takes its place later, and either is retired by the key's
// reference. The card then holds no key under the reference.
TEST_F(SimulatedStorageTest, key_description_names_a_key_alone_and_is_retired_by_its_reference) {
    Start("porvid-z4");
    const Bytes ext = FromHex("D276000003 0D01");
    ASSERT_EQ(card->SelectByName(ext.data(), 7), SCARD_S_SUCCESS);
    sim::File* records = Path(peer->Mf(), {0xDF08, 0x5349});
    ASSERT_NE(records, nullptr);
    const std::vector<Bytes> stock = records->records;
    // A naming description is A0 03 83 01 followed by the reference with its top bit set: 0x03
    // gives 83.
    const Bytes naming = {0xA0, 0x03, 0x83, 0x01, 0x83};
    std::vector<Bytes> withNaming = stock;
    withNaming.push_back(naming);
    EXPECT_EQ(fcp::NamingKeyDescription(0x03), naming);

    ASSERT_EQ(CardStorage(*card).WriteKeyNaming(0x5349, 0x03), SCARD_S_SUCCESS);
    EXPECT_EQ(records->records, withNaming);
    // Written again: the same record.
    ASSERT_EQ(CardStorage(*card).WriteKeyNaming(0x5349, 0x03), SCARD_S_SUCCESS);
    EXPECT_EQ(records->records.size(), stock.size() + 1);
    // The full description takes the naming one's record.
    ASSERT_EQ(CardStorage(*card).WriteKeyRecord(0x5344, 0x5349, 0x03, 256, 3, 19, 0, false), SCARD_S_SUCCESS);
    // A 256-byte modulus gives 128 per part, and the padded exponent gives 8 though 3 was passed.
    EXPECT_EQ(records->records.back(), fcp::RsaKeyDescription(0x03, 0x5344, 128, 8, 19, true));

    ASSERT_EQ(CardStorage(*card).RetireKeyRecord(0x5349, 0x03), SCARD_S_SUCCESS);
    // Retiring writes the free description over the key's record, so the file keeps its length.
    EXPECT_EQ(records->records.back(), fcp::FreeKeyDescription());
    // None left to retire: the card's 6A83.
    ASSERT_EQ(CardStorage(*card).RetireKeyRecord(0x5349, 0x03), SCARD_S_SUCCESS);
    // The naming description in the free record, then a search answered with
    // another key's record and a warning: nothing is written.
    ASSERT_EQ(CardStorage(*card).WriteKeyNaming(0x5349, 0x03), SCARD_S_SUCCESS);
    EXPECT_EQ(records->records.back(), naming);
    // A fault injected for INS A2 answers the next search with data 01 and status 6300, a record
    // number with a warning, so nothing is retired and the records stay as they were.
    sim::InjectedFault warning = {0xA2, -1, -1, 1, 0x6300, 0};
    warning.data = {0x01};
    Readers().InjectFault(kReader, warning);
    EXPECT_NE(CardStorage(*card).RetireKeyRecord(0x5349, 0x03), SCARD_S_SUCCESS);
    EXPECT_EQ(records->records, withNaming);
}

}  // namespace
