// Further content of the Porvid-family applications (see Content.h).
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Content.h"

namespace sim::images {
namespace {

AccessRules KeyFileRules(std::uint8_t userRef) {
    AccessRules rules;
    rules.Allow({0xE4}, Pins({userRef}));
    return rules;
}

File& Df(File& mf, std::uint16_t fid) { return *mf.Child(fid); }

// The internal EF with the private keys of the pairs that wait for
// enrolment, beside the MSCP application's shared key file.
constexpr std::uint16_t kEnrolmentKeyFile = 0x5345;

// A key of an application that keeps one file per key: its public key in a
// record file (modulus, exponent), its private key's components in an
// internal record file, and its certificate; each part only where given.
struct KeyFiles {
    std::uint8_t ref;
    const char* key;
    std::uint16_t publicFile;       // 0: none
    std::uint16_t privateFile;      // 0: none
    std::uint16_t certificateFile;  // 0: none
    unsigned long serial;
};

void AddKeyFiles(File& app, const KeyFiles& k, std::uint8_t userRef, const std::string& holder) {
    const CardKey& key = Key(k.key);
    const AccessRules rules = PublicRead(Pins({userRef}));
    AddKey(app, k.ref, key, true, true, {userRef});
    if (k.publicFile != 0) AddRecords(app, k.publicFile, {key.Modulus(), key.Exponent()}, rules, 2, 0x200);
    if (k.privateFile != 0) {
        File& priv = AddRecords(app, k.privateFile, RsaComponentRecords(key), KeyFileRules(userRef), 6, 0x102);
        priv.internal = true;
    }
    if (k.certificateFile != 0)
        AddCertificateFile(app, k.certificateFile, Certificate(holder + " key " + std::to_string(k.ref & 0x0F), key,
                                                               k.serial, true),
                           rules);
}

// A data-object file: flags, then each field present as length and bytes,
// then the value.
Bytes DataObjectFile(const std::string& label, const std::string& application, const Bytes& objectId,
                     const Bytes& value) {
    Bytes file{0x00};
    auto field = [&](std::uint8_t flag, const Bytes& bytes) {
        if (bytes.empty()) return;
        file[0] |= flag;
        file.push_back(std::uint8_t(bytes.size()));
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    field(0x01, Bytes(label.begin(), label.end()));
    field(0x02, Bytes(application.begin(), application.end()));
    field(0x04, objectId);
    file.insert(file.end(), value.begin(), value.end());
    return file;
}

}  // namespace

void AddPorvidContent(File& app, std::uint8_t userRef, const std::string& holder) {
    const AccessRules rules = PublicRead(Pins({userRef}));
    // The signature key's second certificate.
    AddCertificateFile(app, 0x4331, Certificate("Signature 2 " + holder, Key("rsa2048-a"), 150, false), rules);
    // The 1024-bit key's modulus with the sign byte of an INTEGER.
    Bytes modulus = Key("rsa1024-a").Modulus();
    modulus.insert(modulus.begin(), 0x00);
    app.Child(0x45B2)->records[0] = modulus;
    // The authentication key has no public-key file.
    app.Remove(app.Child(0x4571));
}

void AddExtContent(File& mf, std::uint8_t userRef, const std::string& holder) {
    File& app = Df(mf, 0xDF04);
    File& keyInfo = *app.Child(0x5349);
    const KeyFiles keys[] = {
        // described, with every file
        {0x82, "derived-rsa1024:ext-2", 0x4E02, 0x5341, 0x4332, 410},
        // not described by a key-description record
        {0x83, "derived-rsa1024:ext-3", 0x4E03, 0x5342, 0x4333, 411},
        // described, with its private key only
        {0x84, "derived-rsa1024:ext-4", 0, 0x5343, 0, 0},
        // described, with its public key and certificate only
        {0x85, "derived-rsa1024:ext-5", 0x4E05, 0, 0x4335, 412},
    };
    for (const KeyFiles& k : keys) {
        AddKeyFiles(app, k, userRef, holder);
        if (k.ref == 0x83) continue;
        const CardKey& key = Key(k.key);
        const std::uint16_t privateFile = std::uint16_t(0x533F + (k.ref & 0x0F));
        keyInfo.records.push_back(
            RsaKeyRecord(k.ref, privateFile, key.ModulusBytes() / 2, key.Exponent().size(), 1, false));
    }
}

void AddFullContent(File& mf, std::uint8_t userRef, const std::string& holder) {
    // MSCP: a second key without a certificate.
    AddKeyFiles(Df(mf, 0xDF03), {0x85, "derived-rsa1024:mscp-2", 0x4E04, 0, 0, 0}, userRef, holder);
    // Key recovery: a second key that only its certificate shows.
    AddKeyFiles(Df(mf, 0xDF05), {0x84, "derived-rsa1024:recovery-2", 0, 0, 0x4353, 301}, userRef,
                "Recovery " + holder);

    File& data = Df(mf, 0xDF06);
    AccessRules open;
    open.Allow({0xB0, 0xB1, 0xD6, 0xD7, 0xE4}, Condition::Always());
    // A value near the largest a data object keeps (10240 bytes).
    Bytes large(10230);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = std::uint8_t(i * 7 + 3);
    AddBinary(data, 0x4402, DataObjectFile("Large", "sim", {}, large), open);
    std::string value = "object with an identifier";
    AddBinary(data, 0x4403, DataObjectFile("With OID", "sim", FromHex("06032A0304"), Bytes(value.begin(), value.end())),
              open);
    // A label length that does not fit the file: no label, the value from offset 1.
    Bytes badLabel(50, 0x5A);
    badLabel[0] = 0x01;
    badLabel[1] = 200;
    AddBinary(data, 0x4404, badLabel, open);
    // Not a data-object file.
    AddBinary(data, 0x4500, FromHex("00 6E6F7420612064617461206F626A656374"), open);
}

void AddRecordContent(File& mf, const std::string& holder, bool withExt) {
    // MSCP: an RSA key (2048 bits) and a brainpoolP384r1 key that only their
    // key-description records show, in the records after the others.
    File& mscp = Df(mf, 0xDF07);
    File& mscpInfo = *mscp.Child(0x5349);
    File& mscpKeys = *mscp.Child(0x5344);
    constexpr std::uint8_t kRsaRecord = 14, kEcRecord = 20;
    const CardKey& rsa = Key("derived-rsa2048:mscp-4");
    const std::vector<Bytes> parts = RsaComponentRecords(rsa, 8);
    for (std::size_t i = 0; i < parts.size(); ++i) mscpKeys.records.at(kRsaRecord - 1 + i) = parts[i];
    mscpInfo.records.push_back(RsaKeyRecord(0x84, 0x5344, rsa.ModulusBytes() / 2, 8, kRsaRecord, true));
    const CardKey& ec = Key("derived-ec:brainpoolP384r1:mscp-7");
    mscpKeys.records.at(kEcRecord - 1) = ec.EcPrivateValue();
    mscpInfo.records.push_back(EcKeyRecord(0x87, 0x5344, 6, std::uint8_t(ec.OrderBytes() * 8), kEcRecord));
    if (!withExt) return;

    // Ext.: a key whose certificate record announces more than it holds.
    File& ext = Df(mf, 0xDF08);
    const CardKey& key = Key("derived-rsa1024:ext4-3");
    ext.Child(0x4531)->records[2] = RsaPublicDer(key);
    Bytes certificate = Certificate("Ext " + holder + " key 3", key, 610, true);
    certificate.resize(200);
    certificate[1] = 0x82;
    certificate[2] = 0x08;
    certificate[3] = 0x00;
    ext.Child(0xC000)->records[2] = certificate;
    const std::vector<Bytes> extParts = RsaComponentRecords(key, 8);
    for (std::size_t i = 0; i < extParts.size(); ++i) ext.Child(0x5344)->records[12 + i] = extParts[i];
    ext.Child(0x5349)->records.push_back(RsaKeyRecord(0x82, 0x5344, key.ModulusBytes() / 2, 8, 13, true));
}

void AddEnrolmentPairs(File& mf, std::uint8_t userRef) {
    File& mscp = Df(mf, 0xDF07);
    File& publicKeys = *mscp.Child(0x4531);
    File& keyInfo = *mscp.Child(0x5349);
    std::vector<Bytes> privateParts;

    const CardKey& rsa = Key("rsa2048-d");
    AddKey(mscp, 0x83, rsa, true, true, {userRef});
    publicKeys.records[2] = RsaPublicDer(rsa);
    keyInfo.records.push_back(RsaKeyRecord(0x83, kEnrolmentKeyFile, rsa.ModulusBytes() / 2, 8, 1, true));
    for (const Bytes& part : RsaComponentRecords(rsa, 8)) privateParts.push_back(part);

    const CardKey& ec = Key("p256-c");
    AddKey(mscp, 0x88, ec, true, true, {userRef});
    publicKeys.records[7] = ec.SubjectPublicKeyInfo();
    keyInfo.records.push_back(EcKeyRecord(0x88, kEnrolmentKeyFile, 16, std::uint8_t(ec.OrderBytes() * 8),
                                          std::uint8_t(privateParts.size() + 1)));
    privateParts.push_back(ec.EcPrivateValue());

    AccessRules keyRules;
    keyRules.Allow({0xDC, 0xE2}, Pins({userRef}));
    File& privateKeys = AddRecords(mscp, kEnrolmentKeyFile, privateParts, keyRules, privateParts.size(), 0x200);
    privateKeys.internal = true;
}

void AddEccCardContent(File& app, std::uint8_t userRef, const std::string& holder) {
    const AccessRules rules = PublicRead(Pins({userRef}));
    AddCertificateFile(app, 0x4331, Certificate("ECC Reserve Signature " + holder, Key("bp256-a"), 750, false), rules);
    app.Child(0x4571)->data = Key("bp256-c").SubjectPublicKeyInfo();
    AddCertificateFile(app, 0xC208, SubCaCertificate("Nordwall Test Sub CA", Key("derived-rsa1024:sub-ca"), 760),
                       PublicRead(Condition::Never()));
}

void AddPvPlusContent(File& app, const std::string& holder) {
    const CardKey& signature = Key("p256-a");
    app.Child(0x4531)->data = signature.SubjectPublicKeyInfo();
    const CardKey& encryption = Key("p256-b");
    Bytes named = encryption.CurveOidDer();
    AppendTlv(named, 0x86, encryption.EcPoint());
    app.Child(0x45B1)->data = MakeTlv(0x7F49, named);
    app.Child(0x4572)->data = RsaPublicDer(Key("rsa2048-a"));
    app.Remove(app.Child(0x4532));
    app.Child(0xC202)->data =
        Certificate("Encryption RSA 2K " + holder, Key("rsa2048-d"), 806, true, "20501231235959Z");
    app.Child(0xC202)->data.resize(0x800, 0x00);
    AddCertificateFile(app, 0xC208, SubCaCertificate("Nordwall Test Sub CA", Key("derived-rsa1024:sub-ca"), 860),
                       PublicRead(Condition::Never()));
    AddCertificateFile(app, 0xC10E, SubCaCertificate("Nordwall Test Root 2", Key("derived-rsa1024:root-2"), 861),
                       PublicRead(Condition::Never()));
}

}  // namespace sim::images
