// The objects of the key-directory card, made at detection from the card's
// key, certificate and domain records, as a client sees them through the
// Cryptoki interface against the simulated readers. Private objects are
// looked at with the session's application logged in on the slot, as C_Login
// leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/engine/Certificates.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "sim/images/KeyDirectoryContent.h"
#include "tests/support/TokenObjectFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Handles = std::vector<CK_OBJECT_HANDLE>;
using sim::images::KeyDirectoryContent;

// Handle of the vendor object: it comes after the card's own objects in every search result, so
// each expected list below ends with it.
constexpr CK_OBJECT_HANDLE kVendor = 0xDF000815;

// Handles of the key-directory application (prefix 7F92): public keys by
// their place n among the key records, private keys by card reference,
// certificates by file.
constexpr CK_OBJECT_HANDLE PublicKey(std::uint8_t n) { return 0x7F920200 | n; }
// A private key's handle carries its card reference in the low byte: reference 0x81 gives
// 0x7F920381.
constexpr CK_OBJECT_HANDLE PrivateKey(std::uint8_t ref) { return 0x7F920300 | ref; }
// A certificate's handle carries the file identifier in its low 16 bits: file 0xCE11 gives
// 0x7F92CE11.
constexpr CK_OBJECT_HANDLE Certificate(std::uint16_t fid) { return 0x7F920000 | fid; }

// Takes the first part by value and appends to that copy, so a braced list such as {n} can be
// passed straight in.
Bytes Cat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The ID of the key in place n whose first certificate certifies key:
// n followed by the certificate's subject key identifier.
Bytes IdOf(std::uint8_t n, const char* key) { return Cat({n}, sim::KeyIdentifier(sim::images::Key(key))); }
// The ID of a key with no usable certificate: three zero bytes, then the key's place, so place 4
// gives 00 00 00 04.
Bytes PlainId(std::uint8_t n) { return {0x00, 0x00, 0x00, n}; }

// Returns the first file with that identifier, or an empty vector if none matches; a missing file
// then compares equal to an empty attribute.
Bytes FileOf(const KeyDirectoryContent& content, std::uint16_t fid) {
    for (const auto& [f, data] : content.files)
        if (f == fid) return data;
    return {};
}

// Starts the module on a card image in the Porvid edition and opens a session at once, so a test
// can search and read attributes right after starting.
class KeyDirectoryObjectsTest : public TokenObjectFixture {
protected:
    void Start(std::unique_ptr<sim::CardImage> image) {
        TokenObjectFixture::Start(std::move(image), Edition::Porvid);
        OpenSession();
    }
    void Start(const KeyDirectoryContent& content) { Start(sim::images::KeyDirectoryImage(content)); }
    // The form the case loops call, once per case, within the same test.
    void Restart(std::unique_ptr<sim::CardImage> image) {
        TokenObjectFixture::Restart(std::move(image), Edition::Porvid);
        OpenSession();
    }
    void Restart(const KeyDirectoryContent& content) { Restart(sim::images::KeyDirectoryImage(content)); }
    // The slot's single application store. The expectation records a failure when the slot holds
    // any other number of stores.
    static const ApplicationStore& Store() {
        EXPECT_EQ(Slot().State().Stores().size(), 1u);
        return *Slot().State().Stores().front();
    }
};

// ----------------------------------------------------------------------------
// The standard card

struct StandardKey {
    // The key's place among the key records, counting from 1. It gives both the public-key handle
    // and the first byte of the ID.
    std::uint8_t n;
    const char* label;
    const char* key;  // the simulator's key, for the values the objects must show
    CK_KEY_TYPE keyType;
    std::uint8_t publicRef;
    // With 0 the bundle must report no private key, and no private handle is checked.
    std::uint8_t privateRef;  // 0: no private key
    // Chooses verify/sign flags for a signature key and encrypt/decrypt flags otherwise.
    bool signature;           // template B6, else B8
    // Certificate files under the key's public reference, in file order. When the list is empty,
    // the expected ID is PlainId(n).
    std::vector<std::uint16_t> certificates;
    Bytes ecParams;      // the curve's OID element
    // For RSA keys the modulus bits are this times 8: 128 bytes give 1024 bits.
    std::uint32_t size;  // bytes: modulus length or half the point's
};

// These are compared byte for byte with CKA_EC_PARAMS.
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kBrainpoolP256 = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

// The simulated card's keys, in the order of its key records.
const StandardKey kStandardKeys[] = {
    {1, "Signature", "p256-c", CKK_EC, 0x11, 0x81, true, {0xCE11}, kP256, 32},
    {2, "Encryption", "rsa1024-b", CKK_RSA, 0x12, 0x82, false, {0xCE12, 0xCE13}, {}, 128},
    {3, "Authentication", "bp256-b", CKK_EC, 0x13, 0x83, true, {0xCE14}, kBrainpoolP256, 32},
    {4, "Root key", "rsa2048-c", CKK_RSA, 0x14, 0, true, {}, {}, 256},
    {5, "Qualified", "p384-a", CKK_EC, 0x15, 0x85, true, {0xCE15}, kP384, 48},
};

TEST_F(KeyDirectoryObjectsTest, Each_key_of_the_card_shows_its_objects_values_and_certificates) {
    Start(sim::MakeImage("keydir"));
    // Logs in so that the private keys are in the searches and their attributes can be read.
    Login();
    const KeyDirectoryContent content = sim::images::StandardKeyDirectoryContent();
    for (const StandardKey& k : kStandardKeys) {
        SCOPED_TRACE(k.label);
        const sim::CardKey& key = sim::images::Key(k.key);
        // Key 4 has no certificate, so its ID is PlainId(4). Every other key's ID starts with its
        // place, followed by its certificate's subject key identifier.
        const Bytes id = k.certificates.empty() ? PlainId(k.n) : IdOf(k.n, k.key);
        const std::string label = k.label;
        const CK_OBJECT_HANDLE pub = PublicKey(k.n);

        EXPECT_EQ(Value<CK_OBJECT_CLASS>(pub, CKA_CLASS), CKO_PUBLIC_KEY);
        EXPECT_EQ(Label(pub), label + " Public");
        EXPECT_EQ(Attribute(pub, CKA_ID), id);
        EXPECT_EQ(Value<CK_KEY_TYPE>(pub, CKA_KEY_TYPE), k.keyType);
        // Only EC keys may derive. No public key wraps, is trusted, or can be modified.
        ExpectFlags(pub, {{CKA_VERIFY, k.signature},
                          {CKA_VERIFY_RECOVER, k.signature},
                          {CKA_ENCRYPT, !k.signature},
                          {CKA_DERIVE, k.keyType == CKK_EC},
                          {CKA_WRAP, false},
                          {CKA_TRUSTED, false},
                          {CKA_MODIFIABLE, false}});
        EXPECT_EQ(Attribute(pub, CKA_SUBJECT), Bytes{});
        EXPECT_EQ(Store().GetKeySize(pub), k.size);
        if (k.keyType == CKK_RSA) {
            EXPECT_EQ(Attribute(pub, CKA_MODULUS), key.Modulus());
            EXPECT_EQ(Attribute(pub, CKA_PUBLIC_EXPONENT), key.Exponent());
            EXPECT_EQ(Value<CK_ULONG>(pub, CKA_MODULUS_BITS), k.size * 8);
            // Only the number of allowed mechanisms is checked: three for RSA and two for EC.
            EXPECT_EQ(Attribute(pub, CKA_ALLOWED_MECHANISMS).size(), 3 * sizeof(CK_MECHANISM_TYPE));
        } else {
            EXPECT_EQ(Attribute(pub, CKA_EC_PARAMS), k.ecParams);
            // CKA_EC_POINT holds the card's point wrapped in a tag-04 element.
            EXPECT_EQ(Attribute(pub, CKA_EC_POINT), sim::MakeTlv(0x04, key.EcPoint()));
            EXPECT_EQ(Attribute(pub, CKA_ALLOWED_MECHANISMS).size(), 2 * sizeof(CK_MECHANISM_TYPE));
            EXPECT_EQ(Store().GetPublicKeyReference(pub), k.publicRef);
        }

        // The bundle ties the key's public key, private key and certificates to its place among
        // the key records.
        const CKO_KeyCert_Bundle* bundle = Store().FindBundleByHandle(pub);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->GetKeyEntryIndex(), k.n);
        EXPECT_EQ(bundle->GetPublicKey()->GetKeyReference(), k.publicRef);
        EXPECT_EQ(bundle->CopyId(), id);
        if (k.privateRef != 0) {
            const CK_OBJECT_HANDLE priv = PrivateKey(k.privateRef);
            EXPECT_EQ(bundle->GetPrivateKeyHandle(), priv);
            EXPECT_EQ(Label(priv), label + " Private");
            EXPECT_EQ(Attribute(priv, CKA_ID), id);
            EXPECT_EQ(Value<CK_KEY_TYPE>(priv, CKA_KEY_TYPE), k.keyType);
            ExpectFlags(priv, {{CKA_SIGN, k.signature},
                               {CKA_SIGN_RECOVER, k.signature},
                               {CKA_DECRYPT, !k.signature},
                               {CKA_DERIVE, k.keyType == CKK_EC},
                               {CKA_SENSITIVE, true},
                               {CKA_ALWAYS_SENSITIVE, true},
                               {CKA_NEVER_EXTRACTABLE, true},
                               {CKA_EXTRACTABLE, false},
                               {CKA_UNWRAP, false},
                               {CKA_WRAP_WITH_TRUSTED, false},
                               {CKA_ALWAYS_AUTHENTICATE, false},
                               {CKA_MODIFIABLE, false}});
            EXPECT_EQ(Store().GetKeySize(priv), k.size);
            // Compared as the store returns it, for every private key whatever its type.
            EXPECT_EQ(Store().GetSignaturePadding(priv), 0x80000000u);
            if (k.keyType == CKK_RSA) {
                EXPECT_EQ(Attribute(priv, CKA_MODULUS), key.Modulus());
            } else {
                EXPECT_EQ(Attribute(priv, CKA_EC_PARAMS), k.ecParams);
            }
        } else {
            EXPECT_FALSE(bundle->HasPrivateKey());
        }

        // Asserted so that the index m used below stays within the bundle's certificates.
        ASSERT_EQ(bundle->GetCertificateCount(), k.certificates.size());
        for (std::size_t m = 0; m < k.certificates.size(); ++m) {
            const CK_OBJECT_HANDLE certificate = Certificate(k.certificates[m]);
            EXPECT_EQ(bundle->Certificates()[m]->GetHandle(), certificate);
            // Certificates are numbered from 1 within their key, so CE13 is "Encryption
            // Certificate 2".
            EXPECT_EQ(Label(certificate), label + " Certificate " + std::to_string(m + 1));
            EXPECT_EQ(Attribute(certificate, CKA_VALUE), FileOf(content, k.certificates[m]));
            EXPECT_EQ(Attribute(certificate, CKA_ID), id);
            EXPECT_TRUE(Flag(certificate, CKA_TRUSTED));
        }
    }
}

TEST_F(KeyDirectoryObjectsTest, Private_keys_show_only_to_a_logged_in_application) {
    Start(sim::MakeImage("keydir"));
    // Before login no private key shows. Within each key the public key comes first, then its
    // certificates in file order.
    const Handles publicObjects = {
        PublicKey(1), Certificate(0xCE11), PublicKey(2), Certificate(0xCE12), Certificate(0xCE13),
        PublicKey(3), Certificate(0xCE14), PublicKey(4), PublicKey(5),        Certificate(0xCE15),
        kVendor};
    EXPECT_EQ(Find(), publicObjects);
    Login();
    // After login each private key sits right after its public key.
    EXPECT_EQ(Find(),
              (Handles{PublicKey(1), PrivateKey(0x81), Certificate(0xCE11), PublicKey(2), PrivateKey(0x82),
                       Certificate(0xCE12), Certificate(0xCE13), PublicKey(3), PrivateKey(0x83), Certificate(0xCE14),
                       PublicKey(4), PublicKey(5), PrivateKey(0x85), Certificate(0xCE15), kVendor}));
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    EXPECT_EQ(Find({{CKA_CLASS, &privateClass, sizeof privateClass}}),
              (Handles{PrivateKey(0x81), PrivateKey(0x82), PrivateKey(0x83), PrivateKey(0x85)}));
    // Searches load nothing further and show nothing twice.
    EXPECT_EQ(Find().size(), 15u);
    // Repeated searches add no store.
    EXPECT_EQ(Slot().State().Stores().size(), 1u);
}

// Every file the objects come from is read once per detection; the first
// certificate of a key, read for the key's ID, is the key's first certificate.
TEST_F(KeyDirectoryObjectsTest, Each_file_is_read_once) {
    // Only the detection's own commands are in the trace, because the test sends nothing else.
    Start(sim::MakeImage("keydir"));
    const std::vector<std::string> trace = Readers().Trace(kReader);
    for (std::uint16_t fid :
         {0x4F01, 0x4F02, 0x4F03, 0x4E11, 0x4E12, 0x4E13, 0x4E14, 0x4E15, 0xCE11, 0xCE12, 0xCE13, 0xCE14, 0xCE15}) {
        SCOPED_TRACE(testing::Message() << std::hex << fid);
        // The select header followed by the file's two bytes, high byte first: 0xCE11 gives
        // "A4020C02CE11".
        const std::string select = "A4020C02" + sim::ToHex({std::uint8_t(fid >> 8), std::uint8_t(fid)});
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [&](const std::string& line) { return line.rfind("> 01" + select, 0) == 0; }),
                  1);
    }
}

// ----------------------------------------------------------------------------
// Cards that describe their keys otherwise

constexpr std::uint8_t kB6 = 0xB6;
constexpr std::uint8_t kB8 = 0xB8;
// Algorithm bytes written into the key records.
constexpr std::uint8_t kEcdsa = 0x17;
constexpr std::uint8_t kRsa = 0x0A;

// A domain record for curve id 12, the default curve of EcRecord, so the keys built by OneEcKey
// find their curve here.
const Bytes kDomainP256 = Cat(sim::MakeTlv(0x90, {12}), kP256);

// A public-key file with the key's public template, and the card's keys.
void AddKeyFiles(KeyDirectoryContent& c, const char* keyName, std::uint16_t publicFile, std::uint8_t publicRef,
                 int privateRef) {
    // The public-key file holds a 7F49 template: for an EC key it wraps a tag-86 point, for an RSA
    // key it is the RSA public template.
    const sim::CardKey& key = sim::images::Key(keyName);
    const bool ec = key.type() == sim::CardKey::Type::Ec;
    c.files.emplace_back(
        publicFile, ec ? sim::MakeTlv(0x7F49, sim::MakeTlv(0x86, key.EcPoint())) : sim::images::RsaPublicTemplate(key));
    // A negative privateRef leaves the private key off the card. The public key is always stored,
    // under publicRef, built only from the public values.
    if (privateRef >= 0) c.keys.emplace_back(std::uint8_t(privateRef), key);
    c.keys.emplace_back(publicRef, ec ? *sim::CardKey::EcPublic(key.CurveOidDer(), key.EcPoint())
                                      : sim::CardKey::RsaPublic(key.Modulus(), key.Exponent()));
}

// The certificate file is appended last, which is why the cases below reach it through
// files.back().
void AddCertificate(KeyDirectoryContent& c, std::uint8_t keyRef, std::uint16_t fid, const Bytes& der) {
    c.certificateRecords.push_back(sim::images::KeyDirectoryCertificateRecord(kB6, keyRef, fid, ""));
    c.files.emplace_back(fid, der);
}

Bytes CertificateOf(const char* keyName) {
    return sim::images::Certificate(std::string("Test ") + keyName, sim::images::Key(keyName), 77, false);
}

// One EC signature key (P-256, references 11 and 81, file 4E11) with its
// certificate in CE11, described by the given key record.
KeyDirectoryContent OneEcKey(const Bytes& keyRecord) {
    // Files in order: 4E11, the public-key file, at the front, and CE11, the certificate, at the
    // back. The cases edit them through front() and back().
    KeyDirectoryContent c;
    c.keyRecords = {keyRecord};
    c.domainRecords = {kDomainP256};
    AddKeyFiles(c, "p256-c", 0x4E11, 0x11, 0x81);
    AddCertificate(c, 0x11, 0xCE11, CertificateOf("p256-c"));
    return c;
}

// The cases pass -1 for a reference the record leaves out, as their names say.
Bytes EcRecord(const std::string& label, int publicRef = 0x11, int privateRef = 0x81, int curve = 12) {
    return sim::images::KeyDirectoryKeyRecord(kB6, kEcdsa, publicRef, privateRef, curve, 0x4E11,
                                              sim::images::LabelText(label));
}

struct ObjectRow {
    CK_OBJECT_HANDLE handle;
    std::string label;
    Bytes id;
};

struct ContentCase {
    const char* name;
    std::function<KeyDirectoryContent()> content;
    // Expected handles in search order, together with each object's label and ID.
    std::vector<ObjectRow> objects;  // with the user logged in, vendor object left out
};

TEST_F(KeyDirectoryObjectsTest, Each_way_of_describing_a_key_gives_its_objects) {
    const Bytes ecId = IdOf(1, "p256-c");
    const std::string label21 = "Twenty-one characters";
    // Guards the case below, which relies on the label being exactly 21 characters.
    ASSERT_EQ(label21.size(), 21u);
    const ContentCase cases[] = {
        {"public-key reference without private-key reference: public key only",
         [] { return OneEcKey(EcRecord("Verify", 0x11, -1)); },
         {{PublicKey(1), "Verify Public", ecId}, {Certificate(0xCE11), "Verify Certificate 1", ecId}}},
        {"private-key reference only: the file's low byte is the public-key reference",
         [] { return OneEcKey(EcRecord("Auth", -1, 0x81)); },
         {{PublicKey(1), "Auth Public", ecId},
          {PrivateKey(0x81), "Auth Private", ecId},
          {Certificate(0xCE11), "Auth Certificate 1", ecId}}},
        {"template without algorithm byte: no objects",
         [] {
             KeyDirectoryContent c = OneEcKey({});
             // A key record built by hand with both references but no algorithm byte.
             c.keyRecords = {Cat(sim::MakeTlv(kB6, Cat(sim::MakeTlv(0x83, {0x11}), sim::MakeTlv(0x84, {0x81}))),
                                 Cat(sim::MakeTlv(0x7F49, sim::MakeTlv(0x90, {12})),
                                     Cat(sim::MakeTlv(0xA3, sim::MakeTlv(0x81, {0x4E, 0x11})),
                                         sim::images::LabelText("No algorithm"))))};
             return c;
         },
         {}},
        {"a DER element that is no certificate: left out, the key's place as ID",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("Plain"));
             // Replaces the certificate with a short DER element that is no certificate. The key
             // falls back to PlainId(1) and no certificate object is made.
             c.files.back().second = {0x30, 0x03, 0x02, 0x01, 0x05};
             return c;
         },
         {{PublicKey(1), "Plain Public", PlainId(1)}, {PrivateKey(0x81), "Plain Private", PlainId(1)}}},
        {"certificate file missing: left out, the key's place as ID",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("Lost"));
             // Removes CE11 while its certificate record still points to it.
             c.files.pop_back();
             return c;
         },
         {{PublicKey(1), "Lost Public", PlainId(1)}, {PrivateKey(0x81), "Lost Private", PlainId(1)}}},
        {"certificate longer than its file: left out",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("Cut"));
             Bytes& der = c.files.back().second;
             // Drops 10 bytes from the certificate and moves it to 4E20, whose size matches the
             // shortened content. The record is pointed at 4E20.
             der.resize(der.size() - 10);
             c.files.back().first = 0x4E20;  // a file of exactly that size
             c.certificateRecords = {sim::images::KeyDirectoryCertificateRecord(kB6, 0x11, 0x4E20, "")};
             return c;
         },
         {{PublicKey(1), "Cut Public", PlainId(1)}, {PrivateKey(0x81), "Cut Private", PlainId(1)}}},
        {"curve without domain record: no objects",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("No domain"));
             c.domainRecords.clear();
             return c;
         },
         {}},
        {"domain record of an unknown curve id: no objects",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("Unknown", 0x11, 0x81, 20));
             // The curve id does have a domain record here, but the expected result is still no
             // objects.
             c.domainRecords = {Cat(sim::MakeTlv(0x90, {20}), kP256)};
             return c;
         },
         {}},
        {"empty and cleared records are skipped, invalid ones count",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("Second"));
             // Three records come before the real one. The empty and the cleared record take no
             // place, while the invalid one takes place 1, so the real key is place 2 and gets
             // handle PublicKey(2).
             c.keyRecords.insert(c.keyRecords.begin(), {Bytes{}, Bytes{0x00, 0x11}, Bytes{0xB6, 0x00}});
             return c;
         },
         {{PublicKey(2), "Second Public", IdOf(2, "p256-c")},
          {PrivateKey(0x81), "Second Private", IdOf(2, "p256-c")},
          {Certificate(0xCE11), "Second Certificate 1", IdOf(2, "p256-c")}}},
        {"label of 21 characters, and a longer one cut to them",
         [label21] {
             // The longer label is cut to 21 characters. The second record uses references 12/82,
             // and no certificate sits under 0x12, so its ID is PlainId(2).
             KeyDirectoryContent c = OneEcKey(EcRecord(label21 + " and more"));
             c.keyRecords.push_back(EcRecord(label21, 0x12, 0x82));
             return c;
         },
         {{PublicKey(1), label21 + " Public", ecId},
          {PrivateKey(0x81), label21 + " Private", ecId},
          {Certificate(0xCE11), label21 + " Certificate 1", ecId},
          {PublicKey(2), label21 + " Public", PlainId(2)},
          {PrivateKey(0x82), label21 + " Private", PlainId(2)}}},
        {"raw label: the words alone",
         [] {
             // The label is a bare tag-04 element, and the expected labels then have nothing
             // before " Public".
             return OneEcKey(sim::images::KeyDirectoryKeyRecord(kB6, kEcdsa, 0x11, 0x81, 12, 0x4E11,
                                                                sim::MakeTlv(0x04, {'Q', 'S'})));
         },
         {{PublicKey(1), " Public", ecId},
          {PrivateKey(0x81), " Private", ecId},
          {Certificate(0xCE11), " Certificate 1", ecId}}},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts the module on its own content and logs in before searching.
        Restart(c.content());
        Login();
        Handles expected;
        for (const ObjectRow& row : c.objects) expected.push_back(row.handle);
        expected.push_back(kVendor);
        EXPECT_EQ(Find(), expected);
        for (const ObjectRow& row : c.objects) {
            SCOPED_TRACE(testing::Message() << std::hex << row.handle);
            EXPECT_EQ(Label(row.handle), row.label);
            EXPECT_EQ(Attribute(row.handle, CKA_ID), row.id);
        }
    }
}

// The certificates of a key are those placed under its public-key
// reference, in file order; the certificate limit is their number.
TEST_F(KeyDirectoryObjectsTest, A_key_takes_every_certificate_placed_under_its_reference) {
    KeyDirectoryContent c = OneEcKey(EcRecord("Multi"));
    // Placed under 0x12, which no key record in this content uses, so the store leaves CE12 out.
    AddCertificate(c, 0x12, 0xCE12, CertificateOf("rsa2048-a"));  // another key's
    AddCertificate(c, 0x11, 0xCE13, CertificateOf("p256-c"));
    Start(c);
    const CKO_KeyCert_Bundle* bundle = Store().FindBundleByHandle(PublicKey(1));
    ASSERT_NE(bundle, nullptr);
    // The key takes CE11 and CE13, in file order.
    EXPECT_EQ(bundle->ListCertificateHandles(), (Handles{Certificate(0xCE11), Certificate(0xCE13)}));
    EXPECT_EQ(Label(Certificate(0xCE13)), "Multi Certificate 2");
    EXPECT_EQ(Attribute(Certificate(0xCE13), CKA_ID), IdOf(1, "p256-c"));
    // Confirms that the certificate under the other reference made no object at all.
    EXPECT_FALSE(Store().ContainsHandle(Certificate(0xCE12)));
    // The key's certificates are at its limit: a further one is refused.
    EXPECT_FALSE(const_cast<CKO_KeyCert_Bundle*>(bundle)->AddCertificate(*bundle->Certificates().front()));
}

// An EC private key needs its point: the card's signature is as long as the
// key, and a key of size 0 would take none. A key whose public value cannot
// be read is therefore not made; the same holds for an RSA key without its
// modulus.
TEST_F(KeyDirectoryObjectsTest, Private_key_without_its_public_value_is_not_made) {
    // Each case must leave no key objects: only the vendor object is found, and the store has no
    // bundle.
    struct Case {
        const char* name;
        std::function<KeyDirectoryContent()> content;
    };
    const Case cases[] = {
        {"EC key without public-key file",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("No point"));
             // Removes 4E11, the public-key file, which is at the front.
             c.files.erase(c.files.begin());
             return c;
         }},
        {"EC key whose template has no point",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("No point"));
             // A template that holds only the curve's OID element and no tag-86 point.
             c.files.front().second = sim::MakeTlv(0x7F49, sim::MakeTlv(0x06, kP256));
             return c;
         }},
        {"EC key whose file holds no template",
         [] {
             KeyDirectoryContent c = OneEcKey(EcRecord("No point"));
             // The point stands bare, without its 7F49 template.
             c.files.front().second = sim::MakeTlv(0x86, sim::images::Key("p256-c").EcPoint());
             return c;
         }},
        {"RSA key without public-key file",
         [] {
             // An RSA record with no files at all: the card holds only the private key under 0x82.
             KeyDirectoryContent c;
             c.keyRecords = {sim::images::KeyDirectoryKeyRecord(kB8, kRsa, 0x12, 0x82, -1, 0x4E12,
                                                                sim::images::LabelText("No modulus"))};
             c.keys.emplace_back(0x82, sim::images::Key("rsa2048-c"));
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.content());
        Login();
        EXPECT_EQ(Find(), Handles{kVendor});
        EXPECT_TRUE(Store().Bundles().empty());
    }
}

// A record file that cannot be selected ends the loading: the store stays,
// empty; without the application there is no store.
TEST_F(KeyDirectoryObjectsTest, Missing_application_or_record_file_ends_the_loading) {
    // The last value stands for the whole application, which is removed instead of a record file.
    for (const std::uint16_t missing : {0x4F01, 0x4F02, 0x4F03, 0xDF01}) {
        SCOPED_TRACE(testing::Message() << std::hex << missing);
        std::unique_ptr<sim::CardImage> image = sim::MakeImage("keydir");
        sim::File* app = image->mf->FindByName(sim::images::KeyDirectoryAid());
        ASSERT_NE(app, nullptr);
        if (missing == 0xDF01) {
            image->mf->Remove(app);
        } else {
            app->Remove(app->Child(missing));
        }
        Restart(std::move(image));
        Login();
        EXPECT_EQ(Find(), Handles{kVendor});
        // A missing record file still leaves an empty store, while a missing application leaves
        // none.
        EXPECT_EQ(Slot().State().Stores().size(), missing == 0xDF01 ? 0u : 1u);
    }
}

// The card leaves the reader after each command of its detection in turn:
// no object of it stays once it is gone, and a card that stayed to the end
// shows all of them.
TEST_F(KeyDirectoryObjectsTest, Card_pulled_at_each_step_of_loading_leaves_no_object) {
    // The commands of one whole detection.
    Readers().AddReader(kReader);
    Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("keydir")));
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // Counts the commands of one complete detection, so the loop can pull the card after each of
    // them in turn.
    const int commands = Readers().Counters(kReader).transmits;
    ASSERT_GT(commands, 100);
    // The last round, with n one past the count, removes nothing, since the detection ends first;
    // that round checks that all five bundles load.
    for (int n = 1; n <= commands + 1; ++n) {
        SCOPED_TRACE(n);
        // Ends the previous round's module; in the first round it ends the measuring run.
        C_Finalize(nullptr);
        Readers().Clear();
        Readers().AddReader(kReader);
        Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("keydir")));
        Readers().RemoveCardAfter(kReader, n);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        const TokenSlot& slot = Slot();
        if (n > commands) {
            ASSERT_EQ(slot.State().Stores().size(), 1u);
            // One bundle for each of the five key records.
            EXPECT_EQ(slot.State().Stores().front()->Bundles().size(), 5u);
            continue;
        }
        // What a client sees at its next call.
        CK_SLOT_INFO info;
        // The slot itself stays valid and answers CKR_OK, while its token flag is clear.
        ASSERT_EQ(C_GetSlotInfo(kSlot, &info), CKR_OK);
        EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
        EXPECT_TRUE(slot.State().Stores().empty());
        // The vendor object goes with the card, just as the stores do.
        EXPECT_TRUE(slot.State().VendorObjects().empty());
    }
}

}  // namespace
