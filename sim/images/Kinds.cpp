// The card kinds: what each card holds, described with the building blocks
// of Builder.h.
#include <functional>

#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Content.h"
#include "sim/images/Images.h"
#include "sim/images/KeyDirectoryContent.h"
#include "sim/images/MavikContent.h"
#include "sim/images/VemoContent.h"

namespace sim {
namespace images {
namespace {

const Bytes kPorvidAid = FromHex("D27600000301 02");
const Bytes kMscpAid = FromHex("D276000003 0C01");
const Bytes kExtAid = FromHex("D276000003 0D01");
const Bytes kDataAid = FromHex("D276000003 0E01");
const Bytes kRecoveryAid = FromHex("D276000105 0002");
// The application whose EF 8042 the container view reads on ZEMA 4.0 cards.
const Bytes kEmulatedFsAid = FromHex("D276000003 0B01");
const Bytes kVemoAid = FromHex("D27600006601");
const Bytes kEsignAid = FromHex("A000000167455349474E");
// Must match KeyDirectoryAid(), which builds the DF that this EF.DIR record names.
const Bytes kKeyDirAid = FromHex("D27600013244454 24F533033");

// The two generations' ATRs differ only in the third and fourth arguments.
Bytes Zema3Atr() { return LongAtr(0x01, 0x00, 0x03, 0x02, 0xC0, 0xF7); }
Bytes Zema4Atr() { return LongAtr(0x01, 0x00, 0x04, 0x00, 0xC0, 0xF7); }

// Every kind starts here. The default listAnswer06 stays unless the kind changes it, as Unknown
// does by clearing it.
std::unique_ptr<CardImage> NewImage(const std::string& kind, Bytes atr) {
    auto image = std::make_unique<CardImage>();
    image->kind = kind;
    image->atr = std::move(atr);
    image->mf = NewMf();
    image->listAnswer06 = FromHex("5A454D41 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000");
    return image;
}

// A key whose public key lies in a record file (record 1 modulus, record 2
// exponent) and whose certificate lies in a transparent file.
struct FileKey {
    std::uint8_t ref;
    const char* key;
    std::uint16_t publicFile;
    // A value of 0 means no certificate, and AddFileKeys then writes none.
    std::uint16_t certificateFile;
    const char* commonName;
    // Sets both the key's decipher flag and the decipher flag of its certificate.
    bool decipher;
};

// Only RSA keys look at the form: Records gives modulus and exponent records, and any other value
// gives the RSA template. EC keys always get the EC template.
enum class PublicForm { Records, RsaTemplate, EcTemplate };

void AddFileKeys(File& app, const std::vector<FileKey>& keys, std::uint8_t userRef, const std::string& holder,
                 PublicForm form, unsigned long serialBase) {
    // One serial per certificate written, counting up from serialBase; Porvid's four keys with
    // base 100 get 100 to 103.
    unsigned long serial = serialBase;
    for (const auto& k : keys) {
        const CardKey& key = Key(k.key);
        AddKey(app, k.ref, key, true, k.decipher, {userRef});
        AccessRules rules = PublicRead(Pins({userRef}));
        if (key.type() == CardKey::Type::Ec) {
            AddBinary(app, k.publicFile, EcPublicTemplate(key), rules);
        } else if (form == PublicForm::Records) {
            // Record 1 holds the modulus and record 2 the exponent.
            AddRecords(app, k.publicFile, {key.Modulus(), key.Exponent()}, rules, 2, 0x200);
        } else {
            AddBinary(app, k.publicFile, RsaPublicTemplate(key), rules);
        }
        if (k.certificateFile)
            AddCertificateFile(app, k.certificateFile,
                               Certificate(std::string(k.commonName) + " " + holder, key, serial++, k.decipher),
                               rules);
    }
}

// The references 0x80 to 0x83 set here are the ones the default sign and decipher keys below point
// at.
File& AddPorvidApplication(File& mf, std::uint8_t userRef, const std::string& holder) {
    File& app = AddDf(mf, 0xDF01, kPorvidAid, DfRules(Pins({userRef})));
    AddFileKeys(app,
                {{0x80, "rsa2048-a", 0x4531, 0xC000, "Signature", false},
                 {0x81, "rsa2048-b", 0x45B1, 0xC200, "Encryption", true},
                 {0x82, "rsa2048-c", 0x4571, 0xC500, "Authentication", true},
                 {0x83, "rsa1024-a", 0x45B2, 0xC201, "Encryption 1024", true}},
                userRef, holder, PublicForm::Records, 100);
    // Runs after the four file keys and adds its keys and certificates to the same DF.
    AddPorvidContent(app, userRef, holder);
    app.defaultSignKey = 0x80;
    app.defaultDecipherKey = 0x81;
    return app;
}

// Application whose private keys lie in their own record files and whose
// keys are described by key-description records (EF 5349).
void AddKeyFileApplication(File& mf, std::uint16_t fid, const Bytes& aid, std::uint8_t userRef,
                           const std::string& holder, std::uint8_t ref, const char* keyName,
                           std::uint16_t publicFile, std::uint16_t privateFile, std::uint16_t certificateFile,
                           bool withKeyInfo, unsigned long serial) {
    File& app = AddDf(mf, fid, aid, DfRules(Pins({userRef})));
    const CardKey& key = Key(keyName);
    // One RSA key per application, with both flags true and guarded by the user PIN.
    AddKey(app, ref, key, true, true, {userRef});
    AccessRules rules = PublicRead(Pins({userRef}));
    AddRecords(app, publicFile, {key.Modulus(), key.Exponent()}, rules, 2, 0x200);
    AccessRules keyRules;
    // The private-key records allow only instruction E4, and only under the user PIN.
    keyRules.Allow({0xE4}, Pins({userRef}));
    File& priv = AddRecords(app, privateFile, RsaComponentRecords(key), keyRules, 6, 0x102);
    priv.internal = true;
    if (withKeyInfo)
        AddRecords(app, 0x5349, {RsaKeyRecord(ref, privateFile, key.ModulusBytes() / 2, key.Exponent().size(), 1, false)},
                   rules, 32, 0x80);
    // The certificate's name is the holder text alone, and the certificate is a deciphering one.
    AddCertificateFile(app, certificateFile, Certificate(holder, key, serial, true), rules);
}

// ZEMA 4.0 application with record-structured key files: public keys in
// EF 4531 and certificates in EF C000, one record per key position, and
// private keys in EF 5344 (six records for an RSA key, one for an EC key),
// described by EF 5349. As on a real card, the keys live in those records
// alone: a key whose records are cleared, or whose description is gone, is
// no key the card can use.
struct RecordKey {
    // Counts from 1 and must lie within keyCount, since position - 1 indexes the vectors directly.
    int position;        // key entry position (record of the public key and certificate)
    const char* key;
    std::uint8_t ref;
    // Counts from 1. An RSA key takes this record and the five after it; an EC key takes this one
    // only.
    std::uint8_t privateRecord;  // the first of its records in EF 5344
};

// Maps the key's curve OID to the code written into its description record; any curve not listed
// here falls to 16.
std::uint8_t CurveCode(const CardKey& k) {
    Bytes oid = k.CurveOidDer();
    if (oid == CurveOid("brainpoolP256r1")) return 4;
    if (oid == CurveOid("brainpoolP384r1")) return 6;
    if (oid == CurveOid("brainpoolP512r1")) return 7;
    if (oid == CurveOid("secp384r1")) return 17;
    if (oid == CurveOid("secp256k1")) return 18;
    return 16;
}

void AddRecordApplication(File& mf, std::uint16_t fid, const Bytes& aid, std::uint8_t userRef,
                          const std::string& holder, int keyCount, int privateRecords,
                          const std::vector<RecordKey>& keys, unsigned long serialBase) {
    File& app = AddDf(mf, fid, aid, DfRules(Pins({userRef})));
    // Every position starts as a single zero byte, so unused positions are records that exist but
    // hold no key or certificate.
    std::vector<Bytes> publicRecords(keyCount, Bytes{0x00}), certificates(keyCount, Bytes{0x00});
    std::vector<Bytes> privateRecs(privateRecords, Bytes{0x00}), infos;
    unsigned long serial = serialBase;
    for (const auto& k : keys) {
        const CardKey& key = Key(k.key);
        bool ec = key.type() == CardKey::Type::Ec;
        // EC keys store subjectPublicKeyInfo and RSA keys a DER public key, both at record
        // position - 1.
        publicRecords[k.position - 1] = ec ? key.SubjectPublicKeyInfo() : RsaPublicDer(key);
        certificates[k.position - 1] =
            Certificate(holder + " key " + std::to_string(k.position), key, serial++, true);
        if (ec) {
            privateRecs[k.privateRecord - 1] = key.EcPrivateValue();
            infos.push_back(EcKeyRecord(k.ref, 0x5344, CurveCode(key), std::uint8_t(key.OrderBytes() * 8), k.privateRecord));
        } else {
            // Passes 8, the same value the description record gets below.
            auto parts = RsaComponentRecords(key, 8);
            // For MSCP on porvid-z4 (keys at private records 1, 7 and 13), this fills 1 to 6 and 7
            // to 12. The EC key takes 13, and 14 to 20 are left for AddRecordContent.
            for (int i = 0; i < 6; ++i) privateRecs[k.privateRecord - 1 + i] = parts[i];
            infos.push_back(RsaKeyRecord(k.ref, 0x5344, key.ModulusBytes() / 2, 8, k.privateRecord, true));
        }
    }
    AccessRules rules = PublicRead(Pins({userRef}));
    AddRecords(app, 0x4531, publicRecords, rules, keyCount, 0x200);
    AddRecords(app, 0xC000, certificates, rules, keyCount, 0x800);
    AccessRules keyRules;
    // The private records may be changed with DC and E2, and only under the user PIN.
    keyRules.Allow({0xDC, 0xE2}, Pins({userRef}));
    File& priv = AddRecords(app, 0x5344, privateRecs, keyRules, std::size_t(privateRecords), 0x200);
    priv.internal = true;
    // One description record per key, in the order the keys were given.
    AddRecords(app, 0x5349, infos, rules, 64, 0x80);
}

// A DF without an AID whose own rules are Never; reading 8045 is always allowed.
void AddGenerationFile(File& mf, std::uint8_t generation) {
    File& df = AddDf(mf, 0xDF09, {}, DfRules(Condition::Never()));
    // Seven bytes: three letters, three zeros and the generation, which is 2 on porvid-z4.
    Bytes content{'G', 'E', 'N', 0x00, 0x00, 0x00, generation};
    std::uint8_t check = 0;
    // The check byte is the XOR of the four kGenerationCheck bytes and the seven content bytes,
    // appended as the eighth.
    for (auto b : kGenerationCheck) check ^= b;
    for (auto b : content) check ^= b;
    content.push_back(check);
    AccessRules rules;
    rules.Allow({0xB0}, Condition::Always());
    AddBinary(df, 0x8045, content, rules);
}

// The ten serial bytes of EF 2F02. As hex text they read 8949017 D D K ...,
// the two model digits D D standing where the card's serial number (the text
// from its sixth digit on) has its third and fourth digits: 3 6 on a ZEMA 3.0
// Mavik card, 4 6 on a ZEMA 4.0 Mavik card. K, one hex digit, tells the kinds
// apart.
Bytes Serial(std::uint8_t kindByte, std::uint8_t modelDigits) {
    // Trace: kindByte 0x05 and modelDigits 0x46 give 89 49 01 74 65 10 20 30 40 50, which reads as
    // 8949017465..., with 4 6 as the model digits and 5 as K. Only the low nibble of kindByte is
    // kept.
    return Bytes{0x89, 0x49, 0x01, std::uint8_t(0x70 | (modelDigits >> 4)),
                 std::uint8_t(((modelDigits & 0x0F) << 4) | (kindByte & 0x0F)), 0x10, 0x20, 0x30, 0x40, 0x50};
}


// Minidriver container data of ZEMA 4.0 cards: the container table (SFI 7)
// in the MF, and the emulated file system in its own application: the
// directory file 8042 with the root's "cardcf" and the directory "mscp"
// holding "cmapfile", and the two record files 8043 and 8044 for contents.
void AddEmulatedFileSystem(File& mf, std::uint8_t userRef) {
    // The table is 297 bytes, the size the container view expects; only its first header bytes are
    // set.
    Bytes table(297, 0x00);
    table[0] = 0x01;
    table[1] = 0x15;
    table[2] = 0x73;
    table[4] = 0x10;
    AccessRules tableRules;
    tableRules.Allow({0xB0}, Condition::Always());
    tableRules.Allow({0xD6}, Pins({userRef}));
    File& t = AddBinary(mf, 0x0007, table, tableRules);
    // Short identifier 7 is how the container view finds the table under the MF.
    t.sfi = 7;

    File& app = AddDf(mf, 0xDF0B, kEmulatedFsAid, DfRules(Pins({userRef})));
    // Builds one 34-byte entry: byte 0 set to 01, the size little-endian in bytes 1 to 4 (6 gives
    // 06 00 00 00), flags, access and record at 5, 6 and 8, the name from byte 16 and the
    // directory from byte 25.
    auto entry = [](std::uint32_t size, std::uint8_t flags, std::uint8_t access, std::uint8_t record,
                    const std::string& name, const std::string& directory) {
        Bytes e(34, 0x00);
        e[0] = 0x01;
        for (int i = 0; i < 4; ++i) e[1 + i] = std::uint8_t(size >> (8 * i));
        e[5] = flags;
        e[6] = access;
        e[8] = record;
        std::copy(name.begin(), name.end(), e.begin() + 16);
        std::copy(directory.begin(), directory.end(), e.begin() + 25);
        return e;
    };
    // Version 01 and count 03 match the three entries appended; if the count disagrees with the
    // length, the container view marks the directory invalid.
    Bytes directory{0x01, 0x03};
    // "mscp" is the only entry with flags 0x08 and no record. "cardcf" points at record 1 and
    // "cmapfile" at record 2, both with access 1, so both live in EF 8043.
    for (const auto& e : {entry(6, 0x00, 1, 1, "cardcf", ""), entry(0, 0x08, 1, 0, "mscp", ""),
                          entry(0, 0x00, 1, 2, "cmapfile", "mscp")})
        directory.insert(directory.end(), e.begin(), e.end());
    AccessRules rules;
    rules.Allow({0xB0, 0xB2, 0xB3}, Condition::Always());
    rules.Allow({0xD6, 0xDC, 0xDD, 0xE2}, Pins({userRef}));
    // 3402 is 2 + 100 × 34: the header and a hundred entries.
    AddBinary(app, 0x8042, directory, rules, 3402);
    // The data files have all their 32 records from the start; a record no
    // entry names holds one zero byte.
    std::vector<Bytes> first(32, Bytes{0x00}), second(32, Bytes{0x00});
    // Record 1 holds cardcf's six bytes; cmapfile's size of 0 cuts record 2 to nothing.
    first[0] = FromHex("010000000000");
    AddRecords(app, 0x8043, first, rules, 32, 4096);
    AddRecords(app, 0x8044, second, rules, 32, 4096);
}

// The native container store of ZEMA 3.0 Mavik cards: the directory "MSCP"
// with the key list 80FF, the container map 0002 and the cache file 8001.
void AddNativeContainerStore(File& mf, std::uint8_t userRef) {
    // FID DF0C, carrying the name "MSCP" that the container view looks for.
    File& dir = AddDf(mf, 0xDF0C, Bytes{'M', 'S', 'C', 'P'}, DfRules(Pins({userRef})));
    AccessRules rules;
    rules.Allow({0xB0, 0xB1, 0xA0, 0xA1}, Condition::Always());
    // Updates need the user PIN or reference 0x01.
    rules.Allow({0xD6, 0xD7, 0xE4}, Pins({userRef, 0x01}));
    // one key of the MSCP application (certificate 4331), not yet in a container
    Bytes keyList{0x00, 0x01};
    Bytes record(32, 0x00);
    record[0] = 0xFF;
    record[7] = 0x02;
    // Bytes 8 and 9 carry the certificate's FID 43 31, and the MSCP application's AID follows from
    // byte 16.
    record[8] = 0x43;
    record[9] = 0x31;
    std::copy(kMscpAid.begin(), kMscpAid.end(), record.begin() + 16);
    keyList.insert(keyList.end(), record.begin(), record.end());
    AddBinary(dir, 0x80FF, keyList, rules);
    // A five-byte header whose second byte, 0x56, equals the count of 86 zero bytes that follow.
    Bytes map{0x00, 0x56, 0x04, 0x3D, 0x00};
    map.resize(5 + 86, 0x00);
    AddBinary(dir, 0x0002, map, rules);
    AddBinary(dir, 0x8001, FromHex("0000000000 010000000000"), rules);
}

// ---------------------------------------------------------------- the kinds

std::unique_ptr<CardImage> Unknown() {
    // TCK is the XOR of every byte after the first, appended to the ATR.
    Bytes atr{0x3B, 0x88, 0x80, 0x01, 'G', 'E', 'N', 'E', 'R', 'I', 'C', '1'};
    std::uint8_t tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    auto image = NewImage("unknown", atr);
    image->description = "a smart card that is no ZEMA card";
    // Cards of this kind give no answer from listAnswer06.
    image->listAnswer06.clear();
    AddBinary(*image->mf, 0x2F02, IdFile(Serial(0x00, 0x11)), PublicRead(Condition::Never()));
    return image;
}

std::unique_ptr<CardImage> PorvidZ3(const std::string& kind, bool full, bool porvid, bool ext) {
    auto image = NewImage(kind, Zema3Atr());
    MfContents contents;
    // Kind byte 2 for the full card, 1 with Porvid and 3 for Ext. alone; the model digits are 3 2
    // for all of them.
    contents.serial = Serial(full ? 0x02 : porvid ? 0x01 : 0x03, 0x32);
    if (porvid) contents.dirRecords.push_back(DirRecord(kPorvidAid, "Porvid"));
    if (full) {
        contents.dirRecords.push_back(DirRecord(kMscpAid, "MSCP"));
        contents.dirRecords.push_back(DirRecord(kDataAid, "Data objects"));
    }
    if (ext) contents.dirRecords.push_back(DirRecord(kExtAid, "Ext."));
    // EF.DIR lists the applications in the order they were pushed: Porvid, MSCP, Data objects,
    // Ext.
    FillZemaMf(*image, contents);
    File& mf = *image->mf;
    if (porvid) AddPorvidApplication(mf, contents.userRef, "Porvid " + kind);
    if (full) {
        // MSCP and recovery both use public file 4E03, each in its own DF.
        AddKeyFileApplication(mf, 0xDF03, kMscpAid, contents.userRef, "MSCP key 1", 0x84, "derived-rsa1024:mscp-1",
                              0x4E03, 0x5303, 0x4331, false, 200);
        AddKeyFileApplication(mf, 0xDF05, kRecoveryAid, contents.userRef, "Recovery key 1", 0x83,
                              "derived-rsa1024:recovery-1", 0x4E03, 0x5103, 0x4352, false, 300);
        File& data = AddDf(mf, 0xDF06, kDataAid, DfRules(Pins({contents.userRef})));
        std::string label = "Readme", app = "sim", value = "public data object";
        // The open object is 03, the label length and label, the application length and
        // application, then the value without a length.
        Bytes open{0x03, std::uint8_t(label.size())};
        open.insert(open.end(), label.begin(), label.end());
        open.push_back(std::uint8_t(app.size()));
        open.insert(open.end(), app.begin(), app.end());
        open.insert(open.end(), value.begin(), value.end());
        AccessRules openRules;
        openRules.Allow({0xB0, 0xB1, 0xD6, 0xD7, 0xE4}, Condition::Always());
        AddBinary(data, 0x4400, open, openRules);
        std::string secret = "private data object";
        // The closed object is a 00 byte followed by the text. Every listed instruction on it
        // needs the user PIN, while the open one allows them always.
        Bytes closed{0x00};
        closed.insert(closed.end(), secret.begin(), secret.end());
        AccessRules closedRules;
        closedRules.Allow({0xB0, 0xB1, 0xD6, 0xD7, 0xE4}, Pins({contents.userRef}));
        AddBinary(data, 0x4401, closed, closedRules);
        AddFullContent(mf, contents.userRef, kind);
    }
    if (ext) {
        AddKeyFileApplication(mf, 0xDF04, kExtAid, contents.userRef, "Ext. key 1", 0x81, "derived-rsa1024:ext-1", 0x4E01,
                              0x5340, 0x4331, true, 400);
        AddExtContent(mf, contents.userRef, "Ext. " + kind);
    }
    image->totalMemory = 72 * 1024;
    return image;
}

std::unique_ptr<CardImage> PorvidZ4(const std::string& kind, bool mavik) {
    auto image = NewImage(kind, Zema4Atr());
    MfContents contents;
    // Kind byte 5 and model digits 4 6 for Mavik, 4 and 4 2 otherwise.
    contents.serial = Serial(mavik ? 0x05 : 0x04, mavik ? 0x46 : 0x42);
    contents.dirRecords.push_back(DirRecord(kMscpAid, "MSCP"));
    if (!mavik) contents.dirRecords.push_back(DirRecord(kExtAid, "Ext."));
    contents.dirRecords.push_back(DirRecord(kEmulatedFsAid, "Minidriver"));
    FillZemaMf(*image, contents);
    File& mf = *image->mf;
    // Ten key positions and kMscpPrivateRecords private records; the RSA keys start at records 1
    // and 7, and the EC key takes 13.
    AddRecordApplication(mf, 0xDF07, kMscpAid, contents.userRef, "MSCP " + kind, 10, kMscpPrivateRecords,
                         {{1, "rsa2048-a", 0x81, 1}, {2, "rsa2048-b", 0x82, 7}, {5, "p256-a", 0x85, 13}}, 500);
    AddEmulatedFileSystem(mf, contents.userRef);
    if (!mavik) {
        // Ext. has 32 positions and 112 private records: the RSA keys take 1 to 6 and 7 to 12, and
        // the EC key of position 17 takes record 97.
        AddRecordApplication(mf, 0xDF08, kExtAid, contents.userRef, "Ext " + kind, 32, 112,
                             {{1, "rsa2048-c", 0x80, 1}, {2, "rsa3072-a", 0x81, 7}, {17, "p256-b", 0x90, 97}}, 600);
        AddGenerationFile(mf, 2);
    }
    if (!mavik) AddEnrolmentPairs(mf, contents.userRef);
    // Runs after DF07 is built, because it fills records 14 to 20 of that DF's EF 5344.
    AddRecordContent(mf, kind, !mavik);
    if (mavik) AddMavik4Files(*image);
    image->totalMemory = 144 * 1024;
    return image;
}

std::unique_ptr<CardImage> Mavik3() {
    // Starts from porvid-z3 and changes it in place.
    auto image = PorvidZ3("mavik-z3", false, true, false);
    File& mf = *image->mf;
    // The card's serial carries the Mavik model digits 3 and 6.
    File* id = mf.Child(0x2F02);
    // Kind byte 6, model digits 3 6.
    id->data = IdFile(Serial(0x06, 0x36));
    File* dir = mf.Child(0x2F00);
    // PorvidZ3 without full lists no MSCP record, so it is added here.
    dir->records.push_back(DirRecord(kMscpAid, "MSCP"));
    AddKeyFileApplication(mf, 0xDF03, kMscpAid, 0x00, "MSCP key 1", 0x84, "derived-rsa1024:mavik-mscp-1", 0x4E03,
                          0x5303, 0x4331, false, 250);
    // Guarded by reference 0x00, the same reference the MSCP application above was given.
    AddNativeContainerStore(mf, 0x00);
    return image;
}

std::unique_ptr<CardImage> EccCard(const std::string& kind, Bytes atr) {
    auto image = NewImage(kind, std::move(atr));
    MfContents contents;
    contents.userRef = 0x03;
    contents.soRef = 0x04;
    contents.eccTransport = true;
    contents.serial = Serial(0x07, 0x52);
    contents.dirRecords.push_back(DirRecord(kPorvidAid, "Porvid ECC"));
    FillZemaMf(*image, contents);
    File& app = AddDf(*image->mf, 0xDF01, kPorvidAid, DfRules(Pins({contents.userRef})));
    // All four keys are EC, so the form given has no effect and each key gets the EC template.
    AddFileKeys(app,
                {{0x80, "bp256-a", 0x4531, 0xC000, "ECC Signature", false},
                 {0x81, "bp256-b", 0x45B1, 0xC200, "ECC Encryption", true},
                 {0x82, "bp256-c", 0x4571, 0xC500, "ECC Authentication", false},
                 {0x85, "bp256-d", 0x45B2, 0xC201, "ECC External", true}},
                contents.userRef, kind, PublicForm::EcTemplate, 700);
    AddCertificateFile(app, 0xC20E, TestCaCertificate(), PublicRead(Condition::Never()));
    AddEccCardContent(app, contents.userRef, kind);
    app.defaultSignKey = 0x80;
    app.defaultDecipherKey = 0x81;
    return image;
}

std::unique_ptr<CardImage> Rvx(const std::string& kind, bool zema4) {
    auto image = NewImage(kind, zema4 ? Zema4Atr() : Zema3Atr());
    MfContents contents;
    contents.userRef = 0x03;
    contents.soRef = 0x04;
    contents.serial = Serial(zema4 ? 0x08 : 0x09, 0x42);
    contents.dirRecords.push_back(DirRecord(kPorvidAid, "PV Plus"));
    FillZemaMf(*image, contents);
    File& mf = *image->mf;
    // The ZEMA 3.0 variant carries the RSA Porvid application and nothing beyond it.
    if (!zema4) {
        AddPorvidApplication(mf, contents.userRef, kind);
        return image;
    }
    File& app = AddDf(mf, 0xDF01, kPorvidAid, DfRules(Pins({contents.userRef})));
    // EC keys get the EC template and RSA keys the RSA template, since the form is RsaTemplate.
    AddFileKeys(app,
                {{0x80, "p256-a", 0x4531, 0xC000, "ECC Signature", false},
                 {0x81, "p256-b", 0x45B1, 0xC200, "ECC Encryption", true},
                 {0x82, "p256-c", 0x4571, 0xC500, "ECC Authentication", false},
                 {0x86, "rsa2048-a", 0x4572, 0xC501, "Authentication RSA", true},
                 {0x87, "rsa2048-b", 0x45B2, 0xC201, "Encryption RSA", true},
                 {0x88, "rsa2048-c", 0x4532, 0xC001, "Signature RSA", false},
                 {0x89, "rsa2048-d", 0x45B3, 0xC202, "Encryption RSA 2K", true}},
                contents.userRef, kind, PublicForm::RsaTemplate, 800);
    AddCertificateFile(app, 0xC20E, TestCaCertificate(), PublicRead(Condition::Never()));
    AddPvPlusContent(app, kind);
    AddEmulatedFileSystem(mf, contents.userRef);
    // The defaults point at the RSA keys 0x88 and 0x87, not at the EC ones.
    app.defaultSignKey = 0x88;
    app.defaultDecipherKey = 0x87;
    image->totalMemory = 144 * 1024;
    return image;
}

std::unique_ptr<CardImage> VemoRsa() {
    auto image = NewImage("vemo-rsa", LongAtr(0x02, 0x01, 0x03, 0x01, 0xC0, 0xF7));
    File& mf = *image->mf;
    const std::uint8_t userRef = 0x81, soRef = 0x00, pukRef = 0x0F;
    // The MF and its EF.DIR are guarded by the SO PIN, reference 0x00.
    mf.rules = DfRules(Pins({soRef}));
    AddRecords(mf, 0x2F00, {DirRecord(kVemoAid, "Vemo")}, PublicRead(Pins({soRef})), 32, 0x80);
    AccessRules idRules;
    idRules.Allow({0xB0}, Condition::Always());
    AddBinary(mf, 0x2F02, IdFile(Serial(0x0A, 0x31)), idRules);
    const CardKey& auth = Key("rsa1024-auth");
    AddRecords(mf, 0x4570, {auth.Modulus(), auth.Exponent()}, PublicRead(Condition::Never()), 2, 0x100);
    // Device authentication: the card's own key 01 and the root key 71 under
    // which the first card-verifiable certificate verifies.
    AddKey(mf, 0x01, auth, false, false, {});
    const CardKey& root = Key(kDeviceRootKey);
    AddKey(mf, 0x71, CardKey::RsaPublic(root.Modulus(), root.Exponent()), false, false, {});
    AccessRules crRules;
    crRules.Allow({0xDC}, Condition::Ref(image->crKeyRef));
    // The record may be changed with DC only under crKeyRef, and the file is flagged internal.
    File& cr = AddRecords(mf, image->crKeyFid, {ChallengeResponseKey()}, crRules, 1, 32);
    cr.internal = true;
    mf.pins[soRef] = MakePin(kSoPin, pukRef);
    mf.pins[pukRef] = MakePin(kPuk, -1, 8);

    File& app = AddDf(mf, 0xDF01, kVemoAid, DfRules(Pins({userRef})));
    Pin user = MakePin(kUserPin, pukRef);
    // Six characters, the whole of kTransportPin.
    user.transportValue.assign(kTransportPin, kTransportPin + 6);
    app.pins[userRef] = user;
    image->userPin = PinLocation{{0xDF01}, userRef};
    AddVemoSignatureFiles(app, userRef, soRef);
    return image;
}

std::unique_ptr<CardImage> VemoEcc() {
    auto image = NewImage("vemo-ecc", LongAtr(0x01, 0x00, 0x03, 0x04, 0xC0, 0xF7));
    // The eSign card knows no odd record instructions; its EF.DIR is transparent.
    image->oddRecordInstructions = false;
    File& mf = *image->mf;
    const std::uint8_t userRef = 0x81, soRef = 0x82, pukRef = 0x8F;
    mf.rules = DfRules(Condition::Never());
    AccessRules readOnly;
    readOnly.Allow({0xB0}, Condition::Always());
    AddBinary(mf, 0x2F00, DirRecord(kEsignAid, "ESIGN"), readOnly);
    AddBinary(mf, 0x2F02, IdFile(Serial(0x0B, 0x52)), readOnly);
    File& app = AddDf(mf, 0xDF01, kEsignAid, DfRules(Pins({soRef})));
    Pin user = MakePin(kUserPin, pukRef);
    // Five characters, the whole of kEccTransportPin.
    user.transportValue.assign(kEccTransportPin, kEccTransportPin + 5);
    app.pins[userRef] = user;
    app.pins[soRef] = MakePin(kSoPin, pukRef);
    app.pins[pukRef] = MakePin(kPuk, -1, 8);
    image->userPin = PinLocation{{0xDF01}, userRef};
    AddEsignFiles(app, userRef, soRef);
    return image;
}

std::unique_ptr<CardImage> KeyDirectory() {
    auto image = NewImage("keydir", LongAtr(0x01, 0x00, 0x03, 0x02, 0xC0, 0xB7));
    File& mf = *image->mf;
    const std::uint8_t userRef = 0x01, pukRef = 0x0F;
    mf.rules = DfRules(Pins({userRef}));
    AddRecords(mf, 0x2F00, {DirRecord(kKeyDirAid, "Key directory")}, PublicRead(Condition::Never()), 8, 0x80);
    AccessRules idRules;
    idRules.Allow({0xB0}, Condition::Always());
    AddBinary(mf, 0x2FE2, IdFile(Serial(0x0C, 0x33)), idRules);
    // 2FE2 and 2F02 carry the same identification data.
    AddBinary(mf, 0x2F02, IdFile(Serial(0x0C, 0x33)), idRules);
    Pin user = MakePin(kUserPin, pukRef);
    // This user PIN lives in the MF itself and has field length 8.
    user.fieldLength = 8;
    user.transportValue.assign(kTransportPin, kTransportPin + 6);
    mf.pins[userRef] = user;
    mf.pins[pukRef] = MakePin(kPuk, -1, 8);
    // An empty path, because the user PIN sits in the MF.
    image->userPin = PinLocation{{}, userRef};

    // KeyDirectoryImage relies on this DF and its AID when it swaps the content.
    AddKeyDirectoryApplication(mf, StandardKeyDirectoryContent(), userRef);
    return image;
}

}  // namespace
}  // namespace images

using Factory = std::function<std::unique_ptr<CardImage>()>;

namespace {

// Pairs a kind's name and description with the function that builds it.
struct KindEntry {
    CardKindInfo info;
    Factory make;
};

const std::vector<KindEntry>& Registry() {
    using namespace images;
    // Built once on first use. This order is the order CardKinds returns and the order MakeImage
    // searches.
    static const std::vector<KindEntry> kinds = {
        {{"unknown", "a smart card that is no ZEMA card"}, Unknown},
        {{"porvid-z3", "ZEMA 3.0 with the Porvid application"}, [] { return PorvidZ3("porvid-z3", false, true, false); }},
        {{"porvid-z3-full", "ZEMA 3.0 with Porvid, MSCP, Ext., key-recovery and data-object applications"},
         [] { return PorvidZ3("porvid-z3-full", true, true, true); }},
        {{"porvid-z3-ext", "ZEMA 3.0 with the Ext. application only"},
         [] { return PorvidZ3("porvid-z3-ext", false, false, true); }},
        {{"porvid-z4", "ZEMA 4.0 with record-structured MSCP and Ext. applications and the generation file"},
         [] { return PorvidZ4("porvid-z4", false); }},
        {{"porvid-ecc", "ECC card, first ATR pattern"},
         [] { return EccCard("porvid-ecc", LongAtr(0x01, 0x00, 0x01, 0xC2, 0xF8, 0xF4)); }},
        {{"porvid-ecc2", "ECC card, second ATR pattern"},
         [] { return EccCard("porvid-ecc2", LongAtr(0x01, 0x00, 0x03, 0x04, 0xC0, 0xF7)); }},
        {{"porvid-ecc13", "ECC card with the 13-byte ATR"}, [] { return EccCard("porvid-ecc13", FixedEccAtr()); }},
        {{"keydir", "key-directory card"}, KeyDirectory},
        {{"rvx-z4", "ZEMA 4.0 PV Plus"}, [] { return Rvx("rvx-z4", true); }},
        {{"rvx-z3", "ZEMA 3.0 card for an RVX slot"}, [] { return Rvx("rvx-z3", false); }},
        {{"vemo-rsa", "Vemo RSA signature card"}, VemoRsa},
        {{"vemo-ecc", "Vemo eSign ECC card"}, VemoEcc},
        {{"mavik-z3", "ZEMA 3.0 Mavik with the native MSCP directory"}, Mavik3},
        {{"mavik-z4", "ZEMA 4.0 Mavik with the emulated file system application"},
         [] { return PorvidZ4("mavik-z4", true); }},
    };
    return kinds;
}

}  // namespace

const std::vector<CardKindInfo>& CardKinds() {
    // Copied once from Registry, so the returned list stays the same on every call.
    static const std::vector<CardKindInfo> infos = [] {
        std::vector<CardKindInfo> v;
        for (const auto& k : Registry()) v.push_back(k.info);
        return v;
    }();
    return infos;
}

std::unique_ptr<CardImage> MakeImage(const std::string& kind) {
    // A linear search by exact name; a name not found gives nullptr.
    for (const auto& k : Registry()) {
        if (k.info.name == kind) {
            auto image = k.make();
            image->kind = kind;
            // A description the kind sets itself, as Unknown does, wins over the registry's.
            if (image->description.empty()) image->description = k.info.description;
            return image;
        }
    }
    return nullptr;
}

std::unique_ptr<Card> MakeCard(const std::string& kind, const CardOptions& options) {
    auto image = MakeImage(kind);
    if (!image) return nullptr;
    // The image is moved into the new Card.
    return std::make_unique<Card>(std::move(*image), options);
}

}  // namespace sim
