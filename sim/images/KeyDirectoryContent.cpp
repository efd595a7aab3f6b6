/*
 * Turns a table of key descriptions into the key-directory application: key, certificate and curve
 * records for EF 4F01 to 4F03, the public-key and certificate files those records point at, and
 * the keys the card signs, deciphers and verifies with. StandardKeyDirectoryContent builds the
 * content, and AddKeyDirectoryApplication installs any such content as DF01 under an MF.
 * KeyDirectoryImage puts another content into a fresh "keydir" image in place of the standard one,
 * so that content can be tried on an otherwise unchanged card.
 */
#include "sim/images/KeyDirectoryContent.h"

#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"

namespace sim::images {
namespace {

// The outer tag of every record of a key; B8 also makes the key's certificates deciphering ones.
constexpr std::uint8_t kSignatureTemplate = 0xB6;
constexpr std::uint8_t kDecipherTemplate = 0xB8;
// Algorithm bytes under tag 80, picked from the key's own type rather than from the table.
constexpr std::uint8_t kEcdsa = 0x17;
constexpr std::uint8_t kRsa = 0x0A;

Bytes Fid(std::uint16_t fid) { return Bytes{std::uint8_t(fid >> 8), std::uint8_t(fid)}; }

Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One key of the standard card: how its record describes it, and where its
// public key and certificates lie.
struct StandardKey {
    const char* label;
    const char* key;
    std::uint8_t templateTag;
    // Authentication has -1 here; its public key then goes by the low byte of publicFile.
    int publicRef;   // -1: the record leaves it out
    int privateRef;  // -1: a public key only
    int curveId;     // -1: RSA
    std::uint16_t publicFile;
    // Each entry gets one certificate record and one certificate file.
    std::vector<std::uint16_t> certificates;
    bool explicitEcTemplate;  // the public-key file with the curve's parameters
};

// The standard card's keys. "Authentication" names only its private
// reference: its public key is known under the low byte of its file, 13.
const StandardKey kStandardKeys[] = {
    {"Signature", "p256-c", kSignatureTemplate, 0x11, 0x81, 12, 0x4E11, {0xCE11}, false},
    {"Encryption", "rsa1024-b", kDecipherTemplate, 0x12, 0x82, -1, 0x4E12, {0xCE12, 0xCE13}, false},
    {"Authentication", "bp256-b", kSignatureTemplate, -1, 0x83, 13, 0x4E13, {0xCE14}, false},
    {"Root key", "rsa2048-c", kSignatureTemplate, 0x14, -1, -1, 0x4E14, {}, false},
    {"Qualified", "p384-a", kSignatureTemplate, 0x15, 0x85, 15, 0x4E15, {0xCE15}, true},
};

}  // namespace

Bytes KeyDirectoryAid() { return FromHex("D27600013244454 24F533033"); }

// The elements follow a fixed order: template, optional 7F49, A3, then the label bytes untouched.
// For Authentication (publicRef -1, privateRef 0x83, curve 13) the template holds only 80 and 84.
Bytes KeyDirectoryKeyRecord(std::uint8_t templateTag, std::uint8_t algorithm, int publicRef, int privateRef,
                            int curveId, std::uint16_t publicFile, const Bytes& labelElement) {
    Bytes templ = MakeTlv(0x80, {algorithm});
    if (publicRef >= 0) AppendTlv(templ, 0x83, {std::uint8_t(publicRef)});
    if (privateRef >= 0) AppendTlv(templ, 0x84, {std::uint8_t(privateRef)});
    Bytes record = MakeTlv(templateTag, templ);
    if (curveId >= 0) AppendTlv(record, 0x7F49, MakeTlv(0x90, {std::uint8_t(curveId)}));
    AppendTlv(record, 0xA3, MakeTlv(0x81, Fid(publicFile)));
    record.insert(record.end(), labelElement.begin(), labelElement.end());
    return record;
}

Bytes KeyDirectoryCertificateRecord(std::uint8_t templateTag, std::uint8_t keyRef, std::uint16_t fid,
                                    const std::string& label) {
    // The key goes by keyRef under 83, and the certificate by its file under A3.
    Bytes record = MakeTlv(templateTag, MakeTlv(0x83, {keyRef}));
    AppendTlv(record, 0xA3, MakeTlv(0x81, Fid(fid)));
    if (!label.empty()) AppendTlv(record, 0x0C, Ascii(label));
    return record;
}

Bytes LabelText(const std::string& text) { return MakeTlv(0x0C, Ascii(text)); }

KeyDirectoryContent StandardKeyDirectoryContent() {
    KeyDirectoryContent content;
    // Serials run across all keys in table order: Signature's certificate gets 1000, Encryption's
    // 1001 and 1002, Authentication's 1003, and Qualified's 1004.
    unsigned long serial = 1000;
    for (const StandardKey& k : kStandardKeys) {
        const CardKey& key = Key(k.key);
        const bool ec = key.type() == CardKey::Type::Ec;
        content.keyRecords.push_back(KeyDirectoryKeyRecord(k.templateTag, ec ? kEcdsa : kRsa, k.publicRef, k.privateRef,
                                                           k.curveId, k.publicFile, LabelText(k.label)));
        // For Authentication this is 0x4E13 cut to 0x13, the reference its certificate record
        // names and its public key is stored under.
        const std::uint8_t publicRef = k.publicRef >= 0 ? std::uint8_t(k.publicRef) : std::uint8_t(k.publicFile);
        Bytes publicKey;
        if (!ec) {
            publicKey = RsaPublicTemplate(key);
        } else if (k.explicitEcTemplate) {
            publicKey = EcPublicTemplate(key);
        } else {
            publicKey = MakeTlv(0x7F49, MakeTlv(0x86, key.EcPoint()));
        }
        content.files.emplace_back(k.publicFile, publicKey);
        int m = 0;
        for (std::uint16_t fid : k.certificates) {
            // A key's first certificate is named without a number, and the second gets " 2", as in
            // "Key directory Encryption 2".
            const std::string name = std::string("Key directory ") + k.label + (++m > 1 ? " " + std::to_string(m) : "");
            content.certificateRecords.push_back(
                KeyDirectoryCertificateRecord(k.templateTag, publicRef, fid, std::string(k.label) + " cert"));
            // Only B8 keys get deciphering certificates.
            content.files.emplace_back(fid, Certificate(name, key, serial++, k.templateTag == kDecipherTemplate));
        }
        // A key with a private reference is stored twice: whole under that reference, and as a
        // public-only copy under publicRef. Root key has no private reference, so it is stored
        // only as the copy.
        if (k.privateRef >= 0) content.keys.emplace_back(std::uint8_t(k.privateRef), key);
        content.keys.emplace_back(publicRef, ec ? *CardKey::EcPublic(key.CurveOidDer(), key.EcPoint())
                                                : CardKey::RsaPublic(key.Modulus(), key.Exponent()));
    }
    // The curves, each described in another of the record's forms.
    content.domainRecords = {Cat(MakeTlv(0x90, {12}), CurveOid("secp256r1")),
                             Cat(MakeTlv(0x90, {13}), MakeTlv(0x0C, Ascii("brainpoolP256r1"))),
                             Cat(MakeTlv(0x90, {15}), MakeTlv(0x04, FromHex("2B81040022")))};
    return content;
}

File& AddKeyDirectoryApplication(File& mf, const KeyDirectoryContent& content, std::uint8_t userRef) {
    File& app = AddDf(mf, 0xDF01, KeyDirectoryAid(), DfRules(Pins({userRef})));
    AccessRules rules = PublicRead(Pins({userRef}));
    AddRecords(app, 0x4F01, content.keyRecords, rules, 32, 0x80);
    AddRecords(app, 0x4F02, content.certificateRecords, rules, 32, 0x80);
    AddRecords(app, 0x4F03, content.domainRecords, rules, 32, 0x80);
    for (const auto& [fid, data] : content.files) {
        // File identifiers from 0xC000 up are stored as certificates; the standard content's CE11
        // to CE15 land here, and its 4E11 to 4E15 become binaries.
        if (fid >= 0xC000) {
            AddCertificateFile(app, fid, data, rules);
        } else {
            AddBinary(app, fid, data, rules);
        }
    }
    for (const auto& [ref, key] : content.keys) {
        // Keys with a private part get true for both flags and need the user PIN; public-only
        // copies get false flags and no PIN.
        const bool isPrivate = key.HasPrivate();
        AddKey(app, ref, key, isPrivate, isPrivate,
               isPrivate ? std::vector<std::uint8_t>{userRef} : std::vector<std::uint8_t>{});
    }
    return app;
}

// Starts from the standard keydir image and removes the DF found by the application's AID, so the
// new content does not sit beside the standard one.
std::unique_ptr<CardImage> KeyDirectoryImage(const KeyDirectoryContent& content) {
    std::unique_ptr<CardImage> image = MakeImage("keydir");
    File& mf = *image->mf;
    const Bytes aid = KeyDirectoryAid();
    mf.Remove(mf.FindByName(aid));
    AddKeyDirectoryApplication(mf, content, image->userPin.ref);
    return image;
}

}  // namespace sim::images
