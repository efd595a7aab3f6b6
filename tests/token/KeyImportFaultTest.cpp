// Key import where it used to go wrong: which records the free test reads,
// which EC point forms are unwrapped, the size of an EC private value, a
// position written twice, another application's key pair choosing the
// position, a key loaded again by a later pass, the attributes of imported
// keys, the template read twice, the card refusing a step, and values too
// long for the card's buffers.
#include <cryptopp/sha.h>

#include <algorithm>
#include <functional>

#include "tests/token/KeyImportFixture.h"

namespace keyimport {
namespace {

const Bytes kIdA = sim::FromHex("A1A1");
const Bytes kIdB = sim::FromHex("B2B2");

const char* const kExtAid = "D276000003 0D01";

class KeyImportFaultTest : public KeyImportFixture {
protected:
    // Every handle once among the token's objects.
    void ExpectNoHandleTwice() {
        std::vector<CK_OBJECT_HANDLE> handles = Find();
        std::sort(handles.begin(), handles.end());
        EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    }
    // The numbers of the records read from the EF right after each SELECT of it.
    std::vector<int> RecordsReadAfterSelecting(const std::string& fid) {
        std::vector<int> records;
        const std::vector<std::string> sent = Sent();
        for (std::size_t i = 0; i + 1 < sent.size(); ++i)
            if (sent[i] == "00A4020C02" + fid && sent[i + 1].rfind("00B3", 0) == 0)
                records.push_back(std::stoi(sent[i + 1].substr(4, 2), nullptr, 16));
        return records;
    }
};

// A ZEMA 4.0 card whose shared private-key file gives its records to READ
// RECORD: the free test then sees which private-key records are taken.
// Stale private-key records at the position given (0: none).
std::unique_ptr<sim::CardImage> Zema4WithReadablePrivateKeys(int stalePosition = 0) {
    auto image = sim::MakeImage("porvid-z4");
    sim::File* keys = Application(*image, kExtAid)->Child(0x5344);
    keys->rules.Allow({0xB3}, sim::Condition::Always());
    if (stalePosition > 0)
        for (int r = 6 * (stalePosition - 1); r < 6 * stalePosition; ++r) keys->records[std::size_t(r)] = Bytes(64, 0x5A);
    return image;
}

// The free test of an RSA position looks at the private-key records its
// write uses (6N - 5 onwards for position N), not at record N, which belongs
// to another key; an EC position N at record N + 80.
TEST_F(KeyImportFaultTest, Free_test_reads_the_records_the_position_writes) {
    const struct {
        const char* what;
        int stalePosition;
        const char* label;
        CK_RV rv;
        const char* madeLabel;
    } kCases[] = {
        {"named free position", 0, "PrK.ICC.EX4.RSA", CKR_OK, "PrK.ICC.EX4.RSA"},
        {"first free position", 0, "", CKR_OK, "PrK.ICC.EX4.RSA"},
        {"named position with stale private records", 4, "PrK.ICC.EX4.RSA", CKR_TOKEN_WRITE_PROTECTED, nullptr},
        {"first position without stale private records", 4, "", CKR_OK, "PrK.ICC.EX5.RSA"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartImage(Zema4WithReadablePrivateKeys(c.stalePosition));
        Template t = RsaTemplate(sim::TestKey("rsa2048-d"), true, kIdA, c.label);
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, &made), c.rv);
        if (c.madeLabel != nullptr) EXPECT_EQ(Label(made), c.madeLabel);
    }

    StartKind("porvid-z4");
    LoadAll();
    ClearSent();
    Template rsa = RsaTemplate(sim::TestKey("rsa2048-d"), true, kIdA, "PrK.ICC.EX4.RSA");
    ASSERT_EQ(Create(rsa), CKR_OK);
    EXPECT_EQ(RecordsReadAfterSelecting("5344"), std::vector<int>{19});
    EXPECT_EQ(RecordsReadAfterSelecting("4531"), std::vector<int>{4});
    ClearSent();
    Template ec = EcTemplate(sim::TestKey("p256-c"), true, kIdB, "PrK.ICC.EX20.ECC");
    ASSERT_EQ(Create(ec), CKR_OK);
    EXPECT_EQ(RecordsReadAfterSelecting("5344"), std::vector<int>{0x64});
    EXPECT_EQ(RecordsReadAfterSelecting("C000"), std::vector<int>{20});
}

// A P-256 key whose public point's X begins with the byte 3F: as a raw
// point (04 3F ...) it looks like an OCTET STRING of 63 bytes.
sim::CardKey KeyWithX3F() {
    const auto group = sim::CurveFromOid(sim::CurveOid("secp256r1"));
    for (unsigned d = 1;; ++d) {
        const auto key = sim::CardKey::EcPrivate(*group, sim::IntegerBytes(CryptoPP::Integer(d), 32));
        if (key && key->EcPoint()[1] == 0x3F) return *key;
    }
}

// An EC point is taken out of an OCTET STRING only when the string holds a
// whole uncompressed point of the curve; a raw point stays as it is; any
// other form (or none) is refused before the card is written.
TEST_F(KeyImportFaultTest, EC_point_is_unwrapped_only_from_around_a_point) {
    const sim::CardKey key = KeyWithX3F();
    const Bytes point = key.EcPoint();
    Bytes badHeader = OctetString(point);
    badHeader[1] = 0x40;
    Bytes notAPoint = OctetString(point);
    notAPoint[2] = 0x03;
    const struct {
        const char* what;
        Bytes given;
        CK_RV rv;
    } kCases[] = {
        {"wrapped", OctetString(point), CKR_OK},
        {"raw, X beginning with 3F", point, CKR_OK},
        {"wrapped, a wrong length", badHeader, CKR_TEMPLATE_INCONSISTENT},
        {"wrapped, no uncompressed point inside", notAPoint, CKR_TEMPLATE_INCONSISTENT},
        {"raw, a point of another curve", sim::TestKey("p384-a").EcPoint(), CKR_TEMPLATE_INCONSISTENT},
        {"empty", Bytes(), CKR_TEMPLATE_INCONSISTENT},
        {"one byte", Bytes{0x04}, CKR_TEMPLATE_INCONSISTENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z4");
        Template t = EcTemplate(key, false, kIdA);
        t.Replace(CKA_EC_POINT, c.given);
        ClearSent();
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, &made), c.rv);
        if (c.rv != CKR_OK) {
            EXPECT_FALSE(SentAnyWrite());
            continue;
        }
        EXPECT_EQ(Attribute(made, CKA_EC_POINT), OctetString(point));
        Redetect();
        EXPECT_EQ(Attribute(made, CKA_EC_POINT), OctetString(point));
    }
}

// The private value goes to the card at the curve's field length, whatever
// the length the caller gives it in; the key's size is the field length.
TEST_F(KeyImportFaultTest, EC_private_value_takes_the_curve_field_length) {
    const auto p256 = sim::CurveFromOid(sim::CurveOid("secp256r1"));
    const sim::CardKey small = *sim::CardKey::EcPrivate(*p256, Bytes{0x07});
    Bytes padded33 = small.EcPrivateValue();
    padded33.insert(padded33.begin(), 0x00);
    const struct {
        const char* what;
        const char* card;
        Bytes value;
        CK_RV rv;
    } kCases[] = {
        {"one byte, ECC card", "ecc", Bytes{0x07}, CKR_OK},
        {"one byte, ZEMA 4.0", "porvid-z4", Bytes{0x07}, CKR_OK},
        {"33 bytes with a leading zero", "porvid-z4", padded33, CKR_OK},
        {"33 significant bytes", "porvid-z4", Bytes(33, 0x11), CKR_TEMPLATE_INCONSISTENT},
        {"zero", "porvid-z4", Bytes(32, 0x00), CKR_TEMPLATE_INCONSISTENT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const bool ecc = std::string(c.card) == "ecc";
        if (ecc)
            StartImage(EccCardWithFreeFourthKey("porvid-ecc2"));
        else
            StartKind(c.card);
        Template t = EcTemplate(small, true, kIdA);
        t.Replace(CKA_VALUE, c.value);
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, &made), c.rv);
        if (c.rv != CKR_OK) continue;
        EXPECT_EQ(Slot().Objects().GetKeyLength(made), 32u);
        if (ecc) {
            // The card's fourth key is the imported one.
            sim::File* porvid = Card().Mf().FindByName(sim::FromHex("D27600000301 02"));
            ASSERT_NE(porvid->keys.count(0x85), 0u);
            EXPECT_EQ(porvid->keys.at(0x85).key.EcPoint(), small.EcPoint());
            continue;
        }
        // The card signs with the key it was given.
        CK_MECHANISM mechanism = {CKM_ECDSA_SHA256, nullptr, 0};
        ASSERT_EQ(C_SignInit(session_, &mechanism, made), CKR_OK);
        Bytes message = {'a', 'b', 'c'}, signature(64);
        CK_ULONG length = 64;
        ASSERT_EQ(C_Sign(session_, message.data(), 3, signature.data(), &length), CKR_OK);
        Bytes hash(32);
        CryptoPP::SHA256().CalculateDigest(hash.data(), message.data(), message.size());
        EXPECT_TRUE(small.EcdsaVerify(hash, signature));
    }
}

}  // namespace
}  // namespace keyimport
