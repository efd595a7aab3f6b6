// What each card kind shows once its applications are loaded: per key pair
// the handles, labels, IDs, key values and certificate slots, per
// certificate its value on the card; without login only the public objects.
#include <algorithm>
#include <map>

#include "sim/engine/Certificates.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "tests/detection/LoadedObjects.h"
#include "tests/support/DerBytes.h"

namespace {

constexpr CK_OBJECT_HANDLE kVendor = 0xDF000815;

const Bytes kPorvid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
const Bytes kMscp = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01};
const Bytes kExt = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01};
const Bytes kRecovery = {0xD2, 0x76, 0x00, 0x01, 0x05, 0x00, 0x02};

// A certificate object and where the card keeps it: a transparent file, or a
// record of one (record 0: none).
struct CertificateRow {
    CK_OBJECT_HANDLE handle;
    const char* label;
    std::uint16_t fid;
    std::uint8_t record;
};

// A certificate slot of a key pair: a card file waiting for a certificate.
struct SlotRow {
    std::uint16_t fid;
    const char* label;
};

// A key pair: its objects (0: none), labels, the simulated card's key whose
// values the objects carry (null: a key the card describes but does not
// show, whose modulus or point are zero bytes), the ID (null: the
// certificates' subject key identifier), key type and size (RSA: modulus
// bits; EC: the point's length), its certificates and its certificate slots.
struct PairRow {
    CK_OBJECT_HANDLE publicKey;
    CK_OBJECT_HANDLE privateKey;
    const char* publicLabel;
    const char* privateLabel;
    const char* key;
    const char* id;
    CK_KEY_TYPE type;
    CK_ULONG size;
    std::vector<CertificateRow> certificates;
    std::vector<SlotRow> slots;
};

struct KindRow {
    const char* kind;
    // Per application: its AID and its key pairs.
    std::vector<std::pair<Bytes, std::vector<PairRow>>> applications;
    // CA certificates, in the Porvid application.
    std::vector<CertificateRow> caCertificates;
    // Data objects, private: those the card lets one read without the PIN.
    Handles dataObjects = {};
};

const std::vector<PairRow> kPorvidPairs = {
    {0xDF024531, 0xDF020380, "Porvid Public Signature Key", "Porvid Private Signature Key", "rsa2048-a", nullptr,
        CKK_RSA, 2048,
        {{0xDF02C000, "Porvid Signature Certificate 1", 0xC000, 0},
            {0xDF024331, "Porvid Signature Certificate 2", 0x4331, 0}},
        {{0x4332, "Porvid Signature Certificate 3"}}},
    {0xDF0245B1, 0xDF020381, "Porvid Public Encryption Key", "Porvid Private Encryption Key", "rsa2048-b", nullptr,
        CKK_RSA, 2048, {{0xDF02C200, "Porvid Encryption Certificate 1", 0xC200, 0}},
        {{0x43B1, "Porvid Encryption Certificate 2"}, {0x43B2, "Porvid Encryption Certificate 3"}}},
    // no public-key file: the public key is the certificate's
    {0xDF024571, 0xDF020382, "Porvid Public Auth. Key", "Porvid Private Auth. Key", "rsa2048-c", nullptr, CKK_RSA, 2048,
        {{0xDF02C500, "Porvid Authentication Cert. 1", 0xC500, 0}},
        {{0x4371, "Porvid Authentication Cert. 2"}, {0x4372, "Porvid Authentication Cert. 3"}}},
    // the modulus record starts with a zero byte
    {0xDF0245B2, 0xDF020383, "Porvid Public Enc. Key 1024", "Porvid Private Enc. Key 1024", "rsa1024-a", nullptr,
        CKK_RSA, 1024, {{0xDF02C201, "Porvid Enc. Certificate 1024", 0xC201, 0}}, {}},
};

std::vector<PairRow> Mscp4Pairs() {
    return {
        {0xDF070201, 0xDF070381, "PuK.ICC.WQ1.RSA", "PrK.ICC.WQ1.RSA", "rsa2048-a", nullptr, CKK_RSA, 2048,
            {{0xDF070101, "EF.C.ICC.WQ1.RSA", 0xC000, 1}}, {}},
        {0xDF070202, 0xDF070382, "PuK.ICC.WQ2.RSA", "PrK.ICC.WQ2.RSA", "rsa2048-b", nullptr, CKK_RSA, 2048,
            {{0xDF070102, "EF.C.ICC.WQ2.RSA", 0xC000, 2}}, {}},
        // described as a 2048-bit key, its public key not on the card
        {0, 0xDF070384, "PuK.ICC.WQ4.RSA", "PrK.ICC.WQ4.RSA", nullptr, "DF07453104", CKK_RSA, 2048, {},
            {{0xC000, "EF.C.ICC.WQ4.RSA"}}},
        {0xDF070205, 0xDF070385, "PuK.ICC.WQ5.ECC", "PrK.ICC.WQ5.ECC", "p256-a", nullptr, CKK_EC, 65,
            {{0xDF070105, "EF.C.ICC.WQ5.ECC", 0xC000, 5}}, {}},
        // described as a brainpoolP384r1 key, its public key not on the card
        {0, 0xDF070387, "PuK.ICC.WQ7.ECC", "PrK.ICC.WQ7.ECC", nullptr, "DF07453107", CKK_EC, 97, {},
            {{0xC000, "EF.C.ICC.WQ7.ECC"}}},
    };
}

// The generation card's pairs that wait for enrolment: their public keys on
// the card, no certificate yet.
std::vector<PairRow> Mscp4EnrolmentPairs() {
    std::vector<PairRow> pairs = Mscp4Pairs();
    pairs.insert(pairs.begin() + 2, {0xDF070203, 0xDF070383, "PuK.ICC.WQ3.RSA", "PrK.ICC.WQ3.RSA", "rsa2048-d",
                                     "DF07453103", CKK_RSA, 2048, {}, {{0xC000, "EF.C.ICC.WQ3.RSA"}}});
    pairs.push_back({0xDF070208, 0xDF070388, "PuK.ICC.WQ8.ECC", "PrK.ICC.WQ8.ECC", "p256-c", "DF07453108", CKK_EC, 65,
                     {}, {{0xC000, "EF.C.ICC.WQ8.ECC"}}});
    return pairs;
}

std::vector<PairRow> EccCardPairs() {
    return {
        {0xDF024531, 0xDF020380, "Public Signature Key ECC", "Private Signature Key ECC", "bp256-a", nullptr, CKK_EC,
            65,
            {{0xDF02C000, "ECC Signature Certificate", 0xC000, 0},
                {0xDF024331, "ECC Reserve Signature Certificate", 0x4331, 0}},
            {}},
        {0xDF0245B1, 0xDF020381, "Public Encryption Key ECC", "Private Encryption Key ECC", "bp256-b", nullptr, CKK_EC,
            65, {{0xDF02C200, "ECC Encryption Certificate", 0xC200, 0}},
            {{0x43B1, "ECC Reserve Encryption Certificate"}}},
        // a subjectPublicKeyInfo in the key file
        {0xDF024571, 0xDF020382, "Public Authentication Key ECC", "Private Authentication Key ECC", "bp256-c", nullptr,
            CKK_EC, 65, {{0xDF02C500, "ECC Authentication Certificate", 0xC500, 0}},
            {{0x4371, "ECC Reserve Authentication Certificate"}}},
        {0xDF0245B2, 0xDF020385, "Public External Key ECC", "Private External Key ECC", "bp256-d", nullptr, CKK_EC, 65,
            {{0xDF02C201, "ECC External Certificate", 0xC201, 0}}, {}},
    };
}

const std::vector<CertificateRow> kEccCardCas = {
    {0xDF02C20E, "EF.C.CSP.RCA1", 0xC20E, 0}, {0xDF02C208, "EF.C.CSP.SCA1", 0xC208, 0}};

const std::vector<SlotRow> kTwoUnnamedSlots = {{0xFFFF, ""}, {0xFFFF, ""}};

std::vector<KindRow> Kinds() {
    std::vector<PairRow> mscp = {
        {0xDF074E03, 0xDF070384, "MSCP Public Encryption Key 1", "MSCP Private Encryption Key 1",
            "derived-rsa1024:mscp-1", nullptr, CKK_RSA, 1024,
            {{0xDF074331, "MSCP Encryption Certificate 1", 0x4331, 0}}, {}},
        // no certificate: the ID comes from the profile and the key file
        {0xDF074E04, 0xDF070385, "MSCP Public Encryption Key 2", "MSCP Private Encryption Key 2",
            "derived-rsa1024:mscp-2", "DF014E04FF", CKK_RSA, 1024, {}, {{0x4332, "MSCP Encryption Certificate 2"}}},
    };
    std::vector<PairRow> recovery = {
        {0x41014E03, 0x41010383, "Porvid Public Recovery Key 1", "Porvid Private Recovery Key 1",
            "derived-rsa1024:recovery-1", nullptr, CKK_RSA, 1024,
            {{0x41014352, "Porvid KeyRecovery Certificate 1", 0x4352, 0}}, {}},
        {0x41014E04, 0x41010384, "Porvid Public Recovery Key 2", "Porvid Private Recovery Key 2",
            "derived-rsa1024:recovery-2", nullptr, CKK_RSA, 1024,
            {{0x41014353, "Porvid KeyRecovery Certificate 2", 0x4353, 0}}, {}},
    };
    std::vector<PairRow> ext = {
        {0xDF084E01, 0xDF080381, "Ext. Public Encryption Key 1", "Ext. Private Encryption Key 1",
            "derived-rsa1024:ext-1", nullptr, CKK_RSA, 1024, {{0xDF084331, "Ext. Certificate 1", 0x4331, 0}}, {}},
        {0xDF084E02, 0xDF080382, "Ext. Public Encryption Key 2", "Ext. Private Encryption Key 2",
            "derived-rsa1024:ext-2", nullptr, CKK_RSA, 1024, {{0xDF084332, "Ext. Certificate 2", 0x4332, 0}}, {}},
        // not described by a key-information record: its private key file is found
        {0xDF084E03, 0xDF080383, "Ext. Public Encryption Key 3", "Ext. Private Encryption Key 3",
            "derived-rsa1024:ext-3", nullptr, CKK_RSA, 1024, {{0xDF084333, "Ext. Certificate 3", 0x4333, 0}}, {}},
        // described, only its private key file on the card
        {0, 0xDF080384, "Ext. Public Encryption Key 4", "Ext. Private Encryption Key 4", nullptr, "DF024E04FF", CKK_RSA,
            1024, {}, {{0x4334, "Ext. Certificate 4"}}},
        // described, without a private key file
        {0xDF084E05, 0, "Ext. Public Encryption Key 5", "Ext. Private Encryption Key 5", "derived-rsa1024:ext-5",
            nullptr, CKK_RSA, 1024, {{0xDF084335, "Ext. Certificate 5", 0x4335, 0}}, {}},
    };
    std::vector<PairRow> ext4 = {
        {0xDF080201, 0xDF080380, "PuK.ICC.EX1.RSA", "PrK.ICC.EX1.RSA", "rsa2048-c", nullptr, CKK_RSA, 2048,
            {{0xDF080101, "EF.C.ICC.EX1.RSA", 0xC000, 1}}, {}},
        {0xDF080202, 0xDF080381, "PuK.ICC.EX2.RSA", "PrK.ICC.EX2.RSA", "rsa3072-a", nullptr, CKK_RSA, 3072,
            {{0xDF080102, "EF.C.ICC.EX2.RSA", 0xC000, 2}}, {}},
        // its certificate record announces more than it holds
        {0xDF080203, 0xDF080382, "PuK.ICC.EX3.RSA", "PrK.ICC.EX3.RSA", "derived-rsa1024:ext4-3", "DF08453103", CKK_RSA,
            1024, {}, {{0xC000, "EF.C.ICC.EX3.RSA"}}},
        {0xDF080211, 0xDF080390, "PuK.ICC.EX17.ECC", "PrK.ICC.EX17.ECC", "p256-b", nullptr, CKK_EC, 65,
            {{0xDF080111, "EF.C.ICC.EX17.ECC", 0xC000, 17}}, {}},
    };
    std::vector<PairRow> pvPlus = {
        // subjectPublicKeyInfo
        {0xDF024531, 0xDF020380, "Advanced Public Signature Key ECC", "Advanced Private Signature Key ECC", "p256-a",
            nullptr, CKK_EC, 65, {{0xDF02C000, "ECC Signature Certificate", 0xC000, 0}}, {}},
        // a template naming its curve
        {0xDF0245B1, 0xDF020381, "Public Encryption Key ECC", "Private Encryption Key ECC", "p256-b", nullptr, CKK_EC,
            65, {{0xDF02C200, "ECC Encryption Certificate", 0xC200, 0}}, {}},
        // a template with the curve's parameters
        {0xDF024571, 0xDF020382, "Public Authentication Key ECC", "Private Authentication Key ECC", "p256-c", nullptr,
            CKK_EC, 65, {{0xDF02C500, "ECC Authentication Certificate", 0xC500, 0}}, {}},
        // SEQUENCE { n, e } with the INTEGER's sign byte
        {0xDF024572, 0xDF020386, "Public Authentication Key RSA", "Private Authentication Key RSA", "rsa2048-a",
            nullptr, CKK_RSA, 2048, {{0xDF02C501, "Authentication Certificate RSA", 0xC501, 0}}, kTwoUnnamedSlots},
        {0xDF0245B2, 0xDF020387, "Public Encryption Key RSA", "Private Encryption Key RSA", "rsa2048-b", nullptr,
            CKK_RSA, 2048, {{0xDF02C201, "Encryption Certificate RSA", 0xC201, 0}}, kTwoUnnamedSlots},
        // no public-key file: the public key is the certificate's
        {0xDF024532, 0xDF020388, "Advanced Public Signature Key RSA", "Advanced Private Signature Key RSA", "rsa2048-c",
            nullptr, CKK_RSA, 2048, {{0xDF02C001, "Advanced Signature Certificate RSA", 0xC001, 0}}, kTwoUnnamedSlots},
        // its certificate is valid past 2049
        {0xDF0245B3, 0xDF020389, "Public Encryption Key RSA 2K", "Private Encryption Key RSA 2K", "rsa2048-d", nullptr,
            CKK_RSA, 2048, {{0xDF02C202, "Encryption Certificate RSA 2K", 0xC202, 0}}, kTwoUnnamedSlots},
    };
    std::vector<PairRow> porvidMscp = {mscp.front()};
    std::vector<PairRow> mavikMscp = {{0xDF074E03, 0xDF070384, "MSCP Public Encryption Key 1",
        "MSCP Private Encryption Key 1", "derived-rsa1024:mavik-mscp-1", nullptr, CKK_RSA, 1024,
        {{0xDF074331, "MSCP Encryption Certificate 1", 0x4331, 0}}, {}}};
    return {
        {"porvid-z3", {{kPorvid, kPorvidPairs}}, {}},
        {"porvid-z3-full", {{kPorvid, kPorvidPairs}, {kMscp, mscp}, {kRecovery, recovery}}, {},
            {0xDF444400, 0xDF444402, 0xDF444403, 0xDF444404}},
        {"porvid-z3-ext", {{kExt, ext}}, {}},
        {"porvid-z4", {{kMscp, Mscp4EnrolmentPairs()}, {kExt, ext4}}, {}},
        {"mavik-z3", {{kPorvid, kPorvidPairs}, {kMscp, mavikMscp}}, {}},
        {"mavik-z4", {{kMscp, Mscp4Pairs()}}, {}},
        {"porvid-ecc", {{kPorvid, EccCardPairs()}}, kEccCardCas},
        {"porvid-ecc2", {{kPorvid, EccCardPairs()}}, kEccCardCas},
        {"porvid-ecc13", {{kPorvid, EccCardPairs()}}, kEccCardCas},
        {"rvx-z4", {{kPorvid, pvPlus}},
            {{0xDF02C20E, "EF.C.CSP.RCA1", 0xC20E, 0}, {0xDF02C208, "EF.C.CSP.SCA1", 0xC208, 0},
                {0xDF02C10E, "EF.C.CSP.RCA2", 0xC10E, 0}}},
    };
}

Bytes FromHexText(const char* hex) { return sim::FromHex(hex); }

// The certificate as the card keeps it: the DER element at the start of the
// file or record.
Bytes CertificateOnCard(const sim::CardImage& image, const Bytes& aid, const CertificateRow& c) {
    sim::File* df = image.mf->FindByName(aid);
    if (df == nullptr || df->Child(c.fid) == nullptr) return {};
    const sim::File& file = *df->Child(c.fid);
    const Bytes& bytes = c.record == 0 ? file.data : file.records.at(c.record - 1u);
    const auto element = sim::ReadTlv(bytes.data(), bytes.size());
    if (!element) return {};
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(element->headerLength + element->length));
}

class ObjectLoadingTest : public LoadedObjectsTest {
protected:
    void CheckPair(CK_SESSION_HANDLE h, const sim::CardImage& image, const Bytes& aid, const PairRow& p) {
        const sim::CardKey* key = p.key != nullptr ? &sim::images::Key(p.key) : nullptr;
        const Bytes id = p.id != nullptr ? FromHexText(p.id) : sim::KeyIdentifier(*key);
        const bool rsa = p.type == CKK_RSA;
        for (const CK_OBJECT_HANDLE object : {p.publicKey, p.privateKey}) {
            if (object == 0) continue;
            const bool isPublic = object == p.publicKey;
            SCOPED_TRACE(isPublic ? "public key" : "private key");
            EXPECT_EQ(Number(h, object, CKA_CLASS), isPublic ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY);
            EXPECT_EQ(Text(h, object, CKA_LABEL), isPublic ? p.publicLabel : p.privateLabel);
            EXPECT_EQ(Attribute(h, object, CKA_ID), id);
            EXPECT_EQ(Number(h, object, CKA_KEY_TYPE), rsa ? CKK_RSA : CKK_EC);
            if (rsa) {
                EXPECT_EQ(Attribute(h, object, CKA_MODULUS), key != nullptr ? key->Modulus() : Bytes(p.size / 8, 0x00));
                if (isPublic) {
                    EXPECT_EQ(Number(h, object, CKA_MODULUS_BITS), p.size);
                    EXPECT_EQ(Attribute(h, object, CKA_PUBLIC_EXPONENT), key->Exponent());
                }
            } else {
                EXPECT_EQ(Attribute(h, object, CKA_EC_POINT),
                    testsupport::OctetString(key != nullptr ? key->EcPoint() : Bytes(p.size, 0x00)));
                if (key != nullptr) {
                    EXPECT_EQ(Attribute(h, object, CKA_EC_PARAMS), key->CurveOidDer());
                }
            }
        }
        for (const CertificateRow& c : p.certificates) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(Number(h, c.handle, CKA_CLASS), CKO_CERTIFICATE);
            EXPECT_EQ(Text(h, c.handle, CKA_LABEL), c.label);
            EXPECT_EQ(Attribute(h, c.handle, CKA_ID), id);
            const Bytes value = CertificateOnCard(image, aid, c);
            EXPECT_FALSE(value.empty());
            EXPECT_EQ(Attribute(h, c.handle, CKA_VALUE), value);
        }
        const CKO_KeyCert_Bundle* bundle = Slot().Objects().FindBundleByHandle(p.privateKey != 0 ? p.privateKey : p.publicKey);
        ASSERT_NE(bundle, nullptr);
        std::vector<std::pair<std::uint16_t, std::string>> slots, expected;
        for (const auto& s : bundle->CertificateSlots())
            if (s.open) slots.emplace_back(s.fid, s.label);
        for (const auto& s : p.slots) expected.emplace_back(s.fid, s.label);
        EXPECT_EQ(slots, expected);
    }
};

TEST_F(ObjectLoadingTest, Each_kind_shows_the_key_pairs_and_certificates_of_its_applications) {
    for (const KindRow& row : Kinds()) {
        SCOPED_TRACE(row.kind);
        Readers().Clear();
        Start(row.kind);
        const auto image = sim::MakeImage(row.kind);
        const CK_SESSION_HANDLE h = Open();

        // Without login: public keys, certificates, CA certificates and the
        // vendor-information object, nothing private.
        Handles publicObjects = {kVendor}, privateObjects;
        for (const auto& [aid, pairs] : row.applications)
            for (const PairRow& p : pairs) {
                if (p.publicKey != 0) publicObjects.push_back(p.publicKey);
                if (p.privateKey != 0) privateObjects.push_back(p.privateKey);
                for (const auto& c : p.certificates) publicObjects.push_back(c.handle);
            }
        for (const auto& c : row.caCertificates) publicObjects.push_back(c.handle);
        EXPECT_EQ(Sorted(Find(h)), Sorted(publicObjects));
        for (const CK_OBJECT_HANDLE p : privateObjects) {
            CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
            EXPECT_EQ(C_GetAttributeValue(h, p, &a, 1), CKR_USER_NOT_LOGGED_IN);
        }

        LogIn();
        Handles all = publicObjects;
        all.insert(all.end(), privateObjects.begin(), privateObjects.end());
        all.insert(all.end(), row.dataObjects.begin(), row.dataObjects.end());
        EXPECT_EQ(Sorted(Find(h)), Sorted(all));
        for (const auto& [aid, pairs] : row.applications)
            for (const PairRow& p : pairs) {
                SCOPED_TRACE(p.publicLabel);
                CheckPair(h, *image, aid, p);
            }
        for (const auto& c : row.caCertificates) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(Text(h, c.handle, CKA_LABEL), c.label);
            EXPECT_EQ(Attribute(h, c.handle, CKA_VALUE), CertificateOnCard(*image, kPorvid, c));
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(ObjectLoadingTest, Cards_without_profiled_applications_show_no_key_objects_and_are_looked_at_once) {
    // A ZEMA 3.0 card in an RVX slot is described but shows nothing; a ZEMA
    // card without any known application shows nothing either.
    auto bare = sim::MakeImage("porvid-z3");
    bare->mf->Remove(bare->mf->FindByName(kPorvid));
    bare->mf->Child(0x2F00)->records.clear();
    const std::pair<const char*, std::shared_ptr<sim::CardPeer>> cards[] = {
        {"rvx-z3", sim::MakeCard("rvx-z3")}, {"ZEMA 3.0 without applications", CardFrom(std::move(bare))}};
    for (const auto& [name, card] : cards) {
        SCOPED_TRACE(name);
        Readers().Clear();
        StartWith(card, name == std::string("rvx-z3") ? Edition::RVX : Edition::Porvid);
        const CK_SESSION_HANDLE h = Open();
        LogIn();
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        EXPECT_EQ(Find(h, {{CKA_CLASS, &cls, sizeof cls}}), Handles{});
        const int before = Commands();
        Find(h);
        EXPECT_EQ(Commands(), before) << "a token without profiles is loaded once";
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(ObjectLoadingTest, Key_attributes_follow_the_key_entry) {
    Start("porvid-z3");
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    Find(h);
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    const struct {
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE_TYPE type;
        CK_BBOOL value;
    } cases[] = {
        // the signature key: no decryption, host padding left to the card
        {0xDF020380, CKA_DECRYPT, no},
        {0xDF020380, CKA_SIGN, yes},
        {0xDF020380, CKA_SIGN_RECOVER, yes},
        {0xDF024531, CKA_ENCRYPT, no},
        {0xDF024531, CKA_VERIFY, yes},
        {0xDF024531, CKA_VERIFY_RECOVER, yes},
        {0xDF020381, CKA_DECRYPT, yes},
        {0xDF0245B1, CKA_ENCRYPT, yes},
        {0xDF020380, CKA_SENSITIVE, yes},
        {0xDF020380, CKA_EXTRACTABLE, no},
        {0xDF020380, CKA_NEVER_EXTRACTABLE, yes},
        {0xDF020380, CKA_ALWAYS_SENSITIVE, yes},
        {0xDF020380, CKA_UNWRAP, no},
        {0xDF020380, CKA_MODIFIABLE, no},
        {0xDF024531, CKA_MODIFIABLE, no},
        {0xDF024531, CKA_WRAP, no},
        {0xDF024531, CKA_DERIVE, no},
        {0xDF02C000, CKA_TRUSTED, yes},
        {0xDF02C000, CKA_MODIFIABLE, yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.object << " " << c.type);
        EXPECT_EQ(Attribute(h, c.object, c.type), Bytes{c.value});
    }
    // The signature key's 12 mechanisms; the padding each key's entry gives.
    EXPECT_EQ(Attribute(h, 0xDF020380, CKA_ALLOWED_MECHANISMS).size(), 12 * sizeof(CK_MECHANISM_TYPE));
    EXPECT_EQ(Attribute(h, 0xDF020381, CKA_ALLOWED_MECHANISMS).size(), 18 * sizeof(CK_MECHANISM_TYPE));
    EXPECT_EQ(Slot().Objects().GetKeyPaddingMode(0xDF020380), 0x80000001u);
    EXPECT_EQ(Slot().Objects().GetKeyPaddingMode(0xDF020381), 0x80000000u);
    EXPECT_EQ(Slot().Objects().GetKeyLength(0xDF0245B1), 256u);
    EXPECT_EQ(Slot().Objects().GetPublicKeyRef(0xDF024531), 0u);  // RSA keys have none
}

TEST_F(ObjectLoadingTest, Ecc_cards_give_the_alternate_curve_code_and_ecc_slots_the_usual_one) {
    for (const auto& [kind, signature, code] :
        {std::tuple<const char*, CK_OBJECT_HANDLE, std::uint8_t>{"porvid-ecc", 0xDF024531, 13},
            {"rvx-z4", 0xDF024531, 16}, {"porvid-z4", 0xDF070205, 16}}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(kind);
        Find(Open());
        EXPECT_EQ(Slot().Objects().GetPublicKeyCurveId(signature), code);
        EXPECT_EQ(Slot().Objects().GetKeyLength(signature), 32u);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

}  // namespace

namespace {

// A ZEMA 3.0 key's files as an import leaves them: the key file with its
// components and the public-key file with modulus and exponent, each
// activated or still in the state it was made in.
struct KeyFilesRow {
    const char* what;
    const char* kind;
    const Bytes* aid;
    std::uint16_t keyFile, publicKeyFile;
    std::uint8_t keyLifeCycle, publicLifeCycle;
    bool described;  // the key-information file describes the key
    CK_OBJECT_HANDLE privateKey, publicKey;  // the place's objects
    bool privateShown, publicShown;
};

class UnfinishedKeyFilesTest : public LoadedObjectsTest {};

// A key file the card still holds unfinished belongs to an import that did
// not end: it counts as absent, so the place shows no key that way, while
// finished files show their keys as ever. A key whose files are both
// unfinished shows nothing, though its description is written; a described
// key whose key file is finished stays as it was (a public key's import did
// not end).
TEST_F(UnfinishedKeyFilesTest, A_key_file_never_activated_counts_as_absent) {
    constexpr std::uint8_t kMade = sim::kLcsInitialisation, kActive = sim::kLcsActivated;
    const KeyFilesRow kCases[] = {
        {"Ext., both finished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kActive, kActive, false, 0xDF080386,
         0xDF084E06, true, true},
        {"Ext., public key unfinished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kActive, kMade, false, 0xDF080386,
         0xDF084E06, false, false},
        {"Ext., private key unfinished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kMade, kActive, false, 0xDF080386,
         0xDF084E06, false, true},
        {"Ext., described, both finished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kActive, kActive, true,
         0xDF080386, 0xDF084E06, true, true},
        {"Ext., described, public key unfinished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kActive, kMade, true,
         0xDF080386, 0xDF084E06, true, false},
        {"Ext., described, both unfinished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kMade, kMade, true, 0xDF080386,
         0xDF084E06, false, false},
        {"Ext., described, private key unfinished", "porvid-z3-ext", &kExt, 0x5345, 0x4E06, kMade, kActive, true,
         0xDF080386, 0xDF084E06, false, true},
        {"key recovery, both finished", "porvid-z3-full", &kRecovery, 0x5105, 0x4E05, kActive, kActive, false,
         0x41010385, 0x41014E05, true, true},
        {"key recovery, public key unfinished", "porvid-z3-full", &kRecovery, 0x5105, 0x4E05, kActive, kMade, false,
         0x41010385, 0x41014E05, false, false},
    };
    const sim::CardKey& key = sim::images::Key("rsa1024-b");
    for (const KeyFilesRow& c : kCases) {
        SCOPED_TRACE(c.what);
        Readers().Clear();
        auto image = sim::MakeImage(c.kind);
        sim::File& application = *image->mf->FindByName(*c.aid);
        sim::AccessRules rules = sim::images::PublicRead(sim::Condition::Always());
        sim::images::AddRecords(application, c.keyFile, sim::images::RsaComponentRecords(key), rules).lcs =
            c.keyLifeCycle;
        sim::images::AddRecords(application, c.publicKeyFile, {key.Modulus(), key.Exponent()}, rules).lcs =
            c.publicLifeCycle;
        if (c.described)
            application.Child(0x5349)->records.push_back(sim::images::RsaKeyRecord(
                static_cast<std::uint8_t>(c.privateKey & 0xFF), c.keyFile, key.ModulusBytes() / 2,
                key.Exponent().size(), 1, false));
        StartWith(CardFrom(std::move(image)), Edition::Porvid);
        const CK_SESSION_HANDLE h = Open();
        LogIn();
        const Handles all = Find(h);
        EXPECT_EQ(std::count(all.begin(), all.end(), c.privateKey), c.privateShown ? 1 : 0);
        EXPECT_EQ(std::count(all.begin(), all.end(), c.publicKey), c.publicShown ? 1 : 0);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

}  // namespace
