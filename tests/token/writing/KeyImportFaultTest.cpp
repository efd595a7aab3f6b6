// Key import where it used to go wrong: which records the free test reads,
// which EC point forms are unwrapped, the size of an EC private value, a
// position written twice, another application's key pair choosing the
// position, a key loaded again by a later pass, the attributes of imported
// keys, the template read twice, the card refusing a step, and values too
// long for the card's buffers.
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/token/writing/KeyImportFixture.h"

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
        for (int r = 6 * (stalePosition - 1); r < 6 * stalePosition; ++r)
            keys->records[std::size_t(r)] = Bytes(64, 0x5A);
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
        if (c.madeLabel != nullptr) {
            EXPECT_EQ(Label(made), c.madeLabel);
        }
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

// A position whose key pair already holds a key of the kind is not written
// again, whether the pair is found by CKA_ID, by the position a label names,
// by the key's public value, or is the ECC card's fourth key; no key pair or
// handle ends up twice. On a ZEMA 4.0 card the same key again (its public
// key the pair's, a private key beside it) is the pair's: CKR_OK with its
// key, nothing written, and never a second copy in another position.
TEST_F(KeyImportFaultTest, A_position_holding_a_key_of_the_kind_is_not_written_again) {
    const sim::CardKey p256 = sim::TestKey("p256-c");
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const struct {
        const char* what;
        std::function<std::shared_ptr<sim::Card>()> card;
        std::function<std::vector<Template>()> first;  // imported first, each taken
        std::function<Template()> again;
        CK_RV rv;
        const char* label = nullptr;  // of the key answered with CKR_OK
        bool writes = false;          // CKR_OK by a write
    } kCases[] = {
        {"ECC card, its own fourth key", [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-ecc")); },
         [] { return std::vector<Template>{}; }, [&] { return EcTemplate(p256, true, kIdA); },
         CKR_TEMPLATE_INCONSISTENT},
        {"ECC card, its own fourth key's public half",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-ecc")); }, [] { return std::vector<Template>{}; },
         [&] { return EcTemplate(p256, false, kIdA); }, CKR_TEMPLATE_INCONSISTENT},
        {"ECC card, an imported key, another CKA_ID",
         [] { return std::make_shared<sim::Card>(std::move(*EccCardWithFreeFourthKey())); },
         [&] { return std::vector<Template>{EcTemplate(p256, true, kIdA)}; },
         [&] { return EcTemplate(sim::TestKey("bp256-a"), true, kIdB); }, CKR_TEMPLATE_INCONSISTENT},
        {"ECC card, an imported key, the same CKA_ID",
         [] { return std::make_shared<sim::Card>(std::move(*EccCardWithFreeFourthKey())); },
         [&] { return std::vector<Template>{EcTemplate(p256, true, kIdA)}; },
         [&] { return EcTemplate(p256, true, kIdA); }, CKR_TEMPLATE_INCONSISTENT},
        {"ZEMA 4.0, the same CKA_ID, the same key", [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kIdA)}; },
         [&] { return RsaTemplate(rsa, true, kIdA); }, CKR_OK, "PrK.ICC.EX4.RSA"},
        {"ZEMA 4.0, the same CKA_ID, another key",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kIdA)}; },
         [&] { return RsaTemplate(sim::TestKey("rsa1024-b"), true, kIdA); }, CKR_TEMPLATE_INCONSISTENT},
        {"ZEMA 4.0, the card's own pair, by its public value",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); }, [] { return std::vector<Template>{}; },
         [&] { return RsaTemplate(sim::TestKey("rsa3072-a"), true, kIdB); }, CKR_OK, "PrK.ICC.EX2.RSA"},
        {"ZEMA 4.0, the label of an imported key",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kIdA)}; },
         [&] { return RsaTemplate(sim::TestKey("rsa1024-b"), true, kIdB, "PrK.ICC.EX4.RSA"); },
         CKR_TOKEN_WRITE_PROTECTED},
        {"ZEMA 4.0, EC, the label of an imported key",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{EcTemplate(p256, true, kIdA)}; },
         [&] { return EcTemplate(sim::TestKey("bp256-b"), true, kIdB, "PrK.ICC.EX18.ECC"); },
         CKR_TOKEN_WRITE_PROTECTED},
        {"ZEMA 3.0, the same CKA_ID, another key",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z3-ext")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, false, kIdA)}; },
         [&] { return RsaTemplate(sim::TestKey("rsa1024-b"), false, kIdA); }, CKR_TEMPLATE_INCONSISTENT},
        {"ZEMA 4.0, the same key, no label, another CKA_ID",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kIdA)}; },
         [&] { return RsaTemplate(rsa, true, kIdB); }, CKR_OK, "PrK.ICC.EX4.RSA"},
        // The card shows an imported private key's position as free (its
        // private-key records cannot be read): the key pair there keeps it.
        {"ZEMA 4.0, another key, no label, another CKA_ID",
         [] { return std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")); },
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kIdA)}; },
         [&] { return RsaTemplate(sim::TestKey("rsa1024-b"), true, kIdB); }, CKR_OK, "PrK.ICC.EX5.RSA", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartWith(c.card(), Edition::Porvid);
        for (Template& t : c.first()) ASSERT_EQ(Create(t), CKR_OK);
        const std::multiset<ObjectView> before = Objects();
        ClearSent();
        Template t = c.again();
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, &made), c.rv);
        if (c.rv == CKR_OK) {
            EXPECT_EQ(Label(made), c.label);
        }
        if (!c.writes) {
            EXPECT_FALSE(SentAnyWrite());
            EXPECT_EQ(Objects(), before);
        }
        ExpectNoHandleTwice();
    }
}

// A key pair of another application with the caller's CKA_ID chooses no
// position: the key goes to the import's own application, and the other
// pair stays as it was.
TEST_F(KeyImportFaultTest, A_pair_of_another_application_chooses_no_position) {
    StartKind("porvid-z4");
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const std::vector<CK_OBJECT_HANDLE> mscpKey = FindByLabel("PrK.ICC.WQ4.RSA");
    ASSERT_EQ(mscpKey.size(), 1u);
    const Bytes mscpId = Attribute(mscpKey[0], CKA_ID);
    ASSERT_FALSE(mscpId.empty());

    // The MSCP pair holds a private key only: its position (4) must not
    // take an Ext. public key, nor its pair the object.
    Template publicHalf = RsaTemplate(rsa, false, mscpId);
    const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
    EXPECT_EQ(Label(publicKey), "PuK.ICC.EX4.RSA");
    EXPECT_EQ(publicKey >> 16, 0xDF08u);
    EXPECT_FALSE(Slot().Objects().FindBundleByHandle(mscpKey[0])->HasPublicKey());
    // Its private half follows into the same Ext. pair.
    Template privateHalf = RsaTemplate(rsa, true, mscpId);
    EXPECT_EQ(Label(Import(privateHalf)), "PrK.ICC.EX4.RSA");
    ExpectNoHandleTwice();
}

// A key made by an import is marked as loaded in its application's store: a
// later loading pass (here the one a failed application selection left to
// do) does not make it again.
TEST_F(KeyImportFaultTest, An_imported_key_is_not_loaded_again_by_a_later_pass) {
    StartKind("porvid-z3-ext");
    // The creation's loading: the key-information scan selects the Ext.
    // application, then the loading pass does and is refused; the import's
    // own selection goes through.
    Readers().InjectFault(kReader, {0xA4, 0x04, 0x0C, 2, 0x6A82, 0});
    Template publicHalf = RsaTemplate(sim::TestKey("rsa2048-d"), false, kIdA);
    const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
    ASSERT_EQ(Label(publicKey), "Ext. Public Encryption Key 6");
    const std::vector<CK_OBJECT_HANDLE> all = Find();
    EXPECT_EQ(std::count(all.begin(), all.end(), publicKey), 1);
    EXPECT_EQ(FindByLabel("Ext. Public Encryption Key 6").size(), 1u);
    ExpectNoHandleTwice();
}

// Imported keys are sensitive but were never always sensitive nor never
// extractable, and were not made on the card (CKA_LOCAL false), unlike the
// card's own keys; the other attributes come from the position's entry.
TEST_F(KeyImportFaultTest, Imported_keys_are_neither_local_nor_always_sensitive) {
    const std::vector<CK_MECHANISM_TYPE> kRsaMechanisms = {
        CKM_RSA_PKCS,           CKM_RSA_PKCS_OAEP,       CKM_RSA_9796,        CKM_SHA1_RSA_PKCS_PSS,
        CKM_SHA1_RSA_PKCS,      CKM_SHA_1,               CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS,
        CKM_SHA256,             CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS, CKM_SHA384,
        CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS,    CKM_SHA512,          CKM_RIPEMD160_RSA_PKCS,
        CKM_RIPEMD160,          CKM_RSA_X_509};
    StartKind("porvid-z4");
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    Template privateHalf = RsaTemplate(rsa, true, kIdA, "PrK.ICC.EX6.RSA");
    Template publicHalf = RsaTemplate(rsa, false, kIdA);
    const CK_OBJECT_HANDLE privateKey = Import(privateHalf);
    const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
    const CK_OBJECT_HANDLE cardKey = FindByLabel("PrK.ICC.EX1.RSA").at(0);
    const CK_OBJECT_HANDLE cardPublicKey = FindByLabel("PuK.ICC.EX1.RSA").at(0);

    const Bytes kTrue = {CK_TRUE}, kFalse = {CK_FALSE};
    const struct {
        CK_ATTRIBUTE_TYPE type;
        Bytes imported;
        Bytes cardOwn;
    } kPrivate[] = {
        {CKA_LOCAL, kFalse, kTrue},           {CKA_ALWAYS_SENSITIVE, kFalse, kTrue},
        {CKA_NEVER_EXTRACTABLE, kFalse, kTrue}, {CKA_SENSITIVE, kTrue, kTrue},
        {CKA_EXTRACTABLE, kFalse, kFalse},     {CKA_UNWRAP, kFalse, kFalse},
        {CKA_WRAP_WITH_TRUSTED, kFalse, kFalse}, {CKA_ALWAYS_AUTHENTICATE, kFalse, kFalse},
        {CKA_MODIFIABLE, kTrue, kTrue},        {CKA_DECRYPT, kTrue, kTrue},
        {CKA_SIGN, kTrue, kTrue},              {CKA_SIGN_RECOVER, kTrue, kTrue},
    };
    for (const auto& a : kPrivate) {
        SCOPED_TRACE(testing::Message() << "private key attribute 0x" << std::hex << a.type);
        EXPECT_EQ(Attribute(privateKey, a.type), a.imported);
        EXPECT_EQ(Attribute(cardKey, a.type), a.cardOwn);
    }
    EXPECT_EQ(Attribute(publicKey, CKA_LOCAL), kFalse);
    EXPECT_EQ(Attribute(cardPublicKey, CKA_LOCAL), kTrue);
    for (CK_ATTRIBUTE_TYPE flag : {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_MODIFIABLE})
        EXPECT_EQ(Attribute(publicKey, flag), kTrue) << flag;
    for (CK_ATTRIBUTE_TYPE flag : {CKA_WRAP, CKA_TRUSTED, CKA_DERIVE})
        EXPECT_EQ(Attribute(publicKey, flag), kFalse) << flag;
    for (CK_OBJECT_HANDLE key : {privateKey, publicKey}) {
        EXPECT_EQ(Attribute(key, CKA_ID), kIdA);
        EXPECT_EQ(Attribute(key, CKA_MODULUS), rsa.Modulus());
        const Bytes mechanisms = Attribute(key, CKA_ALLOWED_MECHANISMS);
        std::vector<CK_MECHANISM_TYPE> allowed(mechanisms.size() / sizeof(CK_MECHANISM_TYPE));
        std::memcpy(allowed.data(), mechanisms.data(), mechanisms.size());
        EXPECT_EQ(allowed, kRsaMechanisms);
    }
    // The label is the position's, not the template's name for it.
    EXPECT_EQ(Label(publicKey), "PuK.ICC.EX6.RSA");
}

// The kind of key an import makes is the one kind the template names, as
// for the route the creation took: a class given twice is one class, two
// classes are no kind at all, and nothing is written.
TEST_F(KeyImportFaultTest, The_kind_of_key_is_the_one_the_template_names) {
    const struct {
        const char* what;
        bool rsa;
        CK_OBJECT_CLASS first;
        CK_OBJECT_CLASS last;
    } kCases[] = {
        {"RSA, public then private", true, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY},
        {"RSA, private then public", true, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY},
        {"EC, public then private", false, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY},
        {"EC, private then public", false, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z4");
        const sim::CardKey key = sim::TestKey(c.rsa ? "rsa2048-d" : "p256-c");
        Template t = c.rsa ? RsaTemplate(key, c.last == CKO_PRIVATE_KEY, kIdA)
                           : EcTemplate(key, c.last == CKO_PRIVATE_KEY, kIdA);
        t.Remove(CKA_CLASS);
        Template twoKinds = t;
        twoKinds.Ulong(CKA_CLASS, c.first).Ulong(CKA_CLASS, c.last);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(twoKinds, &made), CKR_TEMPLATE_INCONSISTENT);
        EXPECT_EQ(made, 0u);
        t.Ulong(CKA_CLASS, c.last).Ulong(CKA_CLASS, c.last);
        ASSERT_EQ(Create(t, &made), CKR_OK);
        EXPECT_EQ(Ulong(made, CKA_CLASS), c.last);
    }
}

// Every value taken from the template fits 1,024 bytes: a longer one is
// refused before any card command writes, never cut to fit.
TEST_F(KeyImportFaultTest, Template_values_longer_than_1024_bytes_are_refused) {
    const Bytes kLong(1025, 0x01);
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const sim::CardKey p256 = sim::TestKey("p256-c");
    const struct {
        const char* what;
        std::function<Template()> make;
        CK_ATTRIBUTE_TYPE type;
    } kCases[] = {
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA); }, CKA_ID},
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA, "PrK.ICC.EX6.RSA"); }, CKA_LABEL},
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA); }, CKA_MODULUS},
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA); }, CKA_PUBLIC_EXPONENT},
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA); }, CKA_PRIME_1},
        {"RSA private", [&] { return RsaTemplate(rsa, true, kIdA); }, CKA_COEFFICIENT},
        {"RSA public", [&] { return RsaTemplate(rsa, false, kIdA); }, CKA_PUBLIC_EXPONENT},
        {"EC private", [&] { return EcTemplate(p256, true, kIdA); }, CKA_ID},
        {"EC private", [&] { return EcTemplate(p256, true, kIdA); }, CKA_EC_PARAMS},
        {"EC private", [&] { return EcTemplate(p256, true, kIdA); }, CKA_VALUE},
        {"EC public", [&] { return EcTemplate(p256, false, kIdA); }, CKA_EC_POINT},
    };
    StartKind("porvid-z4");
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.what << ", attribute 0x" << std::hex << c.type);
        Template t = c.make();
        t.Replace(c.type, kLong);
        ClearSent();
        ASSERT_EQ(Create(t), CKR_TEMPLATE_INCONSISTENT);
        EXPECT_FALSE(SentAnyWrite());
    }
    // 1,024 bytes are taken whole.
    const Bytes longest(1024, 0x1D);
    Template t = RsaTemplate(rsa, true, longest);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, &made), CKR_OK);
    EXPECT_EQ(Attribute(made, CKA_ID), longest);
}

}  // namespace
}  // namespace keyimport
