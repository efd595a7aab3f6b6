/*
 * Assembles card images from reusable pieces: answer-to-reset bytes with their check byte, files
 * added under a parent with access rules and short identifiers, PINs, and EF.DIR and
 * identification records. It also builds key material with its public encodings, key-description
 * records and certificates. Key caches one key per name for the process, derives labelled RSA and
 * EC keys from a SHA-256 counter stream, and passes other names to TestKey. FillZemaMf combines
 * these into the shared MF of the ZEMA images and needs image.mf, image.atr and the
 * challenge-response key fields set beforehand.
 */
#include "sim/images/Builder.h"

#include <map>
#include <mutex>

#include <cryptopp/sha.h>

#include "sim/engine/Tlv.h"
#include "sim/images/Images.h"

namespace sim::images {
namespace {

// Deterministic byte stream: SHA-256 over a label and a counter. Keys made
// from it are the same on every run.
class LabelStream : public CryptoPP::RandomNumberGenerator {
public:
    explicit LabelStream(const std::string& label) : label_(label) {}
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        while (size) {
            // pos_ starts at 32, so the first request hashes counter 0 before any byte is handed
            // out.
            if (pos_ == block_.size()) Refill();
            size_t n = std::min(size, block_.size() - pos_);
            std::copy(block_.begin() + pos_, block_.begin() + pos_ + n, output);
            pos_ += n;
            output += n;
            size -= n;
        }
    }

private:
    void Refill() {
        CryptoPP::SHA256 h;
        h.Update(reinterpret_cast<const CryptoPP::byte*>(label_.data()), label_.size());
        CryptoPP::byte c[8];
        // The counter follows the label as eight big-endian bytes, so each 32-byte block is
        // SHA-256 of label then counter.
        for (int i = 0; i < 8; ++i) c[i] = CryptoPP::byte(counter_ >> (56 - 8 * i));
        h.Update(c, 8);
        h.Final(block_.data());
        ++counter_;
        pos_ = 0;
    }
    std::string label_;
    std::array<CryptoPP::byte, 32> block_{};
    size_t pos_ = 32;
    std::uint64_t counter_ = 0;
};

CardKey Derive(const std::string& name) {
    // derived-rsa<bits>:<label> or derived-ec:<curve>:<label>
    if (name.rfind("derived-rsa", 0) == 0) {
        auto colon = name.find(':');
        // The bits are the digits between offset 11, just past the prefix, and the first colon:
        // for derived-rsa1024:label that is substr(11, 4), i.e. 1024. The whole name then seeds
        // the stream.
        unsigned bits = unsigned(std::stoul(name.substr(11, colon - 11)));
        LabelStream rng(name);
        CryptoPP::InvertibleRSAFunction f;
        f.Initialize(rng, bits, CryptoPP::Integer(65537));
        CryptoPP::RSA::PrivateKey priv(f);
        std::string der;
        CryptoPP::StringSink sink(der);
        priv.DEREncode(sink);
        sink.MessageEnd();
        return CardKey::FromPkcs8(Bytes(der.begin(), der.end()));
    }
    if (name.rfind("derived-ec:", 0) == 0) {
        auto second = name.find(':', 11);
        // The curve name lies between offset 11, just past derived-ec:, and the next colon.
        std::string curve = name.substr(11, second - 11);
        auto group = CurveFromOid(CurveOid(curve));
        LabelStream rng(name);
        // The private scalar is drawn from the stream in [1, order - 1] and encoded in its own
        // minimal byte count.
        CryptoPP::Integer d(rng, CryptoPP::Integer::One(), group->GetSubgroupOrder() - 1);
        return *CardKey::EcPrivate(*group, IntegerBytes(d, d.ByteCount()));
    }
    return TestKey(name);
}

}  // namespace

Bytes ChallengeResponseKey() {
    return FromHex("0123456789ABCDEF FEDCBA9876543210 0F1E2D3C4B5A6978");
}

Bytes LongAtr(std::uint8_t hwMajor, std::uint8_t hwMinor, std::uint8_t fwMajor, std::uint8_t fwMinor,
              std::uint8_t h7, std::uint8_t h9, std::uint8_t h11) {
    // TS T0 TA1 TD1 TD2 TA3 TB3: Fi/Di 96, T=0, then T=1 with IFSC FE and BWI/CWI 45.
    Bytes atr{0x3B, 0x9F, 0x96, 0x80, 0x31, 0xFE, 0x45};
    Bytes historical{0x00, 0x64, hwMajor, hwMinor, fwMajor, fwMinor, 0x31, h7, 0x73, h9, 0x01, h11, 0x00, 0x90, 0x00};
    atr.insert(atr.end(), historical.begin(), historical.end());
    std::uint8_t tck = 0;
    // TCK is the XOR of every byte from T0 on, leaving out TS, so T0 through TCK XOR to zero.
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

Bytes FixedEccAtr() {
    // T0 88: TD1 and 8 historical bytes; TD1 80 (T=0), TD2 01 (T=1).
    Bytes atr{0x3B, 0x88, 0x80, 0x01, 0x30, 0x4C, 0x47, 0x12, 0x77, 0x83, 0xD5, 0x00};
    std::uint8_t tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

Condition Pins(std::initializer_list<std::uint8_t> refs) { return Condition{Condition::Kind::AnyOf, refs}; }

AccessRules PublicRead(Condition write) {
    AccessRules r;
    r.Allow({0xB0, 0xB2, 0xB3, 0xA2}, Condition::Always());
    r.Allow({0xD6, 0xDC, 0xDD, 0xE2, 0xE4, 0x44, 0x04}, write);
    return r;
}

AccessRules DfRules(Condition manage) {
    AccessRules r;
    r.Allow({0xA4}, Condition::Always());
    r.Allow({0xE0, 0x54}, manage);
    r.Allow({0xE4}, Condition::Never());
    return r;
}

std::unique_ptr<File> NewMf() {
    auto mf = std::make_unique<File>();
    mf->type = FileType::Df;
    mf->fid = 0x3F00;
    return mf;
}

File& AddDf(File& parent, std::uint16_t fid, const Bytes& aid, AccessRules rules) {
    auto f = std::make_unique<File>();
    f->type = FileType::Df;
    f->fid = fid;
    f->name = aid;
    f->rules = std::move(rules);
    return parent.Add(std::move(f));
}

File& AddBinary(File& parent, std::uint16_t fid, const Bytes& content, AccessRules rules, std::size_t size) {
    auto f = std::make_unique<File>();
    f->type = FileType::Transparent;
    f->fid = fid;
    f->data = content;
    // Padding only grows the file with zeros; a size below the content length leaves the content
    // whole.
    if (size > content.size()) f->data.resize(size, 0x00);
    f->rules = std::move(rules);
    int low = fid & 0x1F;
    // The short identifier is the fid's low five bits when they are 1 to 30, else -1: 0x2F02 gives
    // 2, 0x3F00 gives 0 and so -1, 0xC01F gives 31 and so -1.
    f->sfi = (low >= 1 && low <= 30) ? low : -1;
    return parent.Add(std::move(f));
}

File& AddRecords(File& parent, std::uint16_t fid, const std::vector<Bytes>& records, AccessRules rules,
                 std::size_t maxRecords, std::size_t maxRecordLength) {
    auto f = std::make_unique<File>();
    f->type = FileType::Records;
    f->fid = fid;
    f->records = records;
    f->maxRecords = maxRecords;
    f->maxRecordLength = maxRecordLength;
    f->rules = std::move(rules);
    int low = fid & 0x1F;
    f->sfi = (low >= 1 && low <= 30) ? low : -1;
    return parent.Add(std::move(f));
}

// Certificate files hold 2048 bytes, those whose identifier's low four bits
// are not 0 (the places of longer keys' certificates) 3072.
File& AddCertificateFile(File& parent, std::uint16_t fid, const Bytes& der, AccessRules rules) {
    // fid 0xC000 gets 0x800 bytes and 0xC001 gets 0xC00; through the max, a longer certificate
    // keeps its own size.
    const std::size_t room = (fid & 0x0F) == 0 ? 0x800 : 0xC00;
    return AddBinary(parent, fid, der, std::move(rules), std::max<std::size_t>(der.size(), room));
}

Pin MakePin(const std::string& value, int pukRef, std::size_t minLength) {
    Pin p;
    p.value.assign(value.begin(), value.end());
    p.pukRef = pukRef;
    p.minLength = minLength;
    return p;
}

Bytes DirRecord(const Bytes& aid, const std::string& label) {
    Bytes inner = MakeTlv(0x4F, aid);
    AppendTlv(inner, 0x50, Bytes(label.begin(), label.end()));
    return MakeTlv(0x61, inner);
}

Bytes IdFile(const Bytes& serial10) {
    Bytes f(2 + serial10.size());
    f[0] = 0x5A;
    // The length byte is the serial's size, 0x0A for the usual ten bytes.
    f[1] = std::uint8_t(serial10.size());
    std::copy(serial10.begin(), serial10.end(), f.begin() + 2);
    return f;
}

const CardKey& Key(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CardKey>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty slot on first use; each key lives behind its own unique_ptr, so
    // references already returned stay valid as the map grows.
    auto& slot = cache[name];
    // Derivation runs under the lock, so concurrent first requests wait; if Derive throws, the
    // slot stays empty and the next call tries again.
    if (!slot) slot = std::make_unique<CardKey>(Derive(name));
    return *slot;
}

Bytes Certificate(const std::string& commonName, const CardKey& key, unsigned long serial, bool decipher,
                  const std::string& notAfter) {
    CertificateRequest r;
    r.subjectCommonName = commonName;
    r.subjectKey = &key;
    r.serial = serial;
    r.digitalSignature = true;
    // decipher becomes key encipherment for RSA and key agreement for EC; any other key type gets
    // neither, and an empty notAfter keeps the request's default.
    r.keyEncipherment = decipher && key.type() == CardKey::Type::Rsa;
    r.keyAgreement = decipher && key.type() == CardKey::Type::Ec;
    if (!notAfter.empty()) r.notAfter = notAfter;
    return IssueCertificate(r);
}

Bytes SubCaCertificate(const std::string& commonName, const CardKey& key, unsigned long serial) {
    CertificateRequest r;
    r.subjectCommonName = commonName;
    r.subjectKey = &key;
    r.serial = serial;
    r.digitalSignature = false;
    r.ca = true;
    return IssueCertificate(r);
}

Bytes RsaPublicDer(const CardKey& k) {
    Bytes n = k.Modulus(), e = k.Exponent();
    // A leading zero keeps the DER INTEGER positive when the top bit is set, so C3 ... becomes 00
    // C3 ...; the 7F49 template below keeps the bare magnitude.
    if (n[0] & 0x80) n.insert(n.begin(), 0);
    if (e[0] & 0x80) e.insert(e.begin(), 0);
    Bytes inner = MakeTlv(0x02, n);
    AppendTlv(inner, 0x02, e);
    return MakeTlv(0x30, inner);
}

Bytes RsaPublicTemplate(const CardKey& k) {
    Bytes inner = MakeTlv(0x81, k.Modulus());
    AppendTlv(inner, 0x82, k.Exponent());
    return MakeTlv(0x7F49, inner);
}

Bytes EcPublicTemplate(const CardKey& k) {
    auto group = CurveFromOid(k.CurveOidDer());
    // Curve elements and the generator's coordinates are padded to the field length f, and the
    // order to the key's order length; the generator goes in uncompressed as 04, x, y.
    std::size_t f = k.FieldBytes();
    const CryptoPP::ECP& curve = group->GetCurve();
    Bytes inner = FromHex("060A04007F00070101020201");
    AppendTlv(inner, 0x81, IntegerBytes(curve.GetField().GetModulus(), f));
    AppendTlv(inner, 0x82, IntegerBytes(curve.GetA(), f));
    AppendTlv(inner, 0x83, IntegerBytes(curve.GetB(), f));
    Bytes g{0x04};
    Bytes gx = IntegerBytes(group->GetSubgroupGenerator().x, f), gy = IntegerBytes(group->GetSubgroupGenerator().y, f);
    g.insert(g.end(), gx.begin(), gx.end());
    g.insert(g.end(), gy.begin(), gy.end());
    AppendTlv(inner, 0x84, g);
    AppendTlv(inner, 0x85, IntegerBytes(group->GetSubgroupOrder(), k.OrderBytes()));
    AppendTlv(inner, 0x86, k.EcPoint());
    AppendTlv(inner, 0x87, {0x01});
    return MakeTlv(0x7F49, inner);
}

std::vector<Bytes> RsaComponentRecords(const CardKey& k, std::size_t exponentWidth) {
    const auto& f = k.rsa();
    // Each CRT component is padded to half the modulus length, e.g. 128 bytes for a 2048-bit key.
    std::size_t half = k.ModulusBytes() / 2;
    Bytes e = k.Exponent();
    // The exponent is left-padded with zeros only when exponentWidth exceeds its size, so 01 00 01
    // with width 4 becomes 00 01 00 01; the default 0 leaves it as it is.
    if (exponentWidth > e.size()) e.insert(e.begin(), exponentWidth - e.size(), 0x00);
    return {IntegerBytes(f.GetPrime2(), half), IntegerBytes(f.GetPrime1(), half),
            IntegerBytes(f.GetMultiplicativeInverseOfPrime2ModPrime1(), half),
            IntegerBytes(f.GetModPrime2PrivateExponent(), half), IntegerBytes(f.GetModPrime1PrivateExponent(), half),
            e};
}

Bytes RsaKeyRecord(std::uint8_t ref, std::uint16_t keyFid, std::size_t componentLength, std::size_t exponentLength,
                   std::uint8_t firstRecord, bool zema4) {
    std::uint8_t hi = std::uint8_t(keyFid >> 8), lo = std::uint8_t(keyFid);
    std::uint8_t L = std::uint8_t(componentLength);
    // The key reference goes in with bit 8 set, so ref 0x02 becomes 0x82; the component length is
    // cut to one byte.
    Bytes r{0xA0, 0x3C, 0x83, 0x01, std::uint8_t(ref | 0x80), 0x8A, 0x01, 0x05, 0x94, 0x25, 0x03, 0x00};
    for (int i = 0; i < 5; ++i) {
        // Each of the five component parts names one record of keyFid, counted from firstRecord:
        // with firstRecord 1 they cover records 1 to 5 and the exponent takes record 6.
        Bytes part{0x81, L, 0x60, hi, lo, std::uint8_t(firstRecord + i)};
        r.insert(r.end(), part.begin(), part.end());
    }
    Bytes last{std::uint8_t(exponentLength), 0x60, hi, lo, std::uint8_t(firstRecord + 5)};
    r.insert(r.end(), last.begin(), last.end());
    Bytes tail = FromHex("A10DAB0B84012AA406950108830100B80B950140 7B06800101 89011D B60B950140 7B06800101 8901");
    r.insert(r.end(), tail.begin(), tail.end());
    // Only the final byte differs between the two generations: 01 for zema4, 02 otherwise.
    r.push_back(zema4 ? 0x01 : 0x02);
    return r;
}

Bytes EcKeyRecord(std::uint8_t ref, std::uint16_t keyFid, std::uint8_t curveCode, std::uint8_t keyLengthByte,
                  std::uint8_t record) {
    // One record of keyFid holds the whole EC key; curveCode and keyLengthByte sit just before the
    // file reference.
    Bytes r{0xA0, 0x20, 0x83, 0x01, std::uint8_t(ref | 0x80), 0x8A, 0x01, 0x05, 0x94, 0x09, 0x08, 0x40, 0x00,
            curveCode, keyLengthByte, 0x60, std::uint8_t(keyFid >> 8), std::uint8_t(keyFid), record};
    Bytes tail = FromHex("A10DAB0B84012AA406950108830100 B80B950140 7B06800101 890147 B60B950140 7B06800101 890130");
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

void AddKey(File& df, std::uint8_t ref, const CardKey& key, bool sign, bool decipher,
            std::vector<std::uint8_t> useRefs) {
    // Stores the key, its sign and decipher flags and its use references under ref in the DF.
    df.keys.emplace(ref, KeyObject{key, sign, decipher, std::move(useRefs)});
}

void FillZemaMf(CardImage& image, const MfContents& contents) {
    File& mf = *image.mf;
    Condition so = Pins({contents.soRef});
    mf.rules = DfRules(Pins({contents.userRef, contents.soRef}));
    // EF.DIR takes up to 32 records of 0x80 bytes; anyone may read them, and they change only
    // under the SO PIN.
    AddRecords(mf, 0x2F00, contents.dirRecords, PublicRead(so), 32, 0x80);
    AccessRules idRules;
    idRules.Allow({0xB0}, Condition::Always());
    idRules.Allow({0xD6, 0xE4}, Condition::Never());
    // With idFile2FE2 the ID file sits at 2FE2 and a copy follows at 2F02 after 2F01; otherwise
    // only 2F02 holds it. Both get reads always and the two other listed commands never.
    AddBinary(mf, contents.idFile2FE2 ? 0x2FE2 : 0x2F02, IdFile(contents.serial), idRules);
    // EF 2F01: an image of the answer-to-reset in its first record
    AddRecords(mf, 0x2F01, {image.atr}, PublicRead(Condition::Never()), 1, 64);
    if (contents.idFile2FE2) AddBinary(mf, 0x2F02, IdFile(contents.serial), idRules);
    // The challenge-response key: never readable, rewritten after an
    // authentication with the key itself.
    AccessRules crRules;
    crRules.Allow({0xDC}, Condition::Ref(image.crKeyRef));
    // crRules names just one command, allowed under the key's own reference.
    File& cr = AddRecords(mf, image.crKeyFid, {ChallengeResponseKey()}, crRules, 1, 32);
    cr.internal = true;
    // The short identifier that AddRecords derived from crKeyFid is reset to -1.
    cr.sfi = -1;

    // One PUK at 0x0F serves both the user and the SO PIN; it has a minimum length of 8 and no PUK
    // of its own (-1).
    const std::uint8_t pukRef = 0x0F;
    Pin user = MakePin(kUserPin, pukRef);
    std::string transport = contents.eccTransport ? kEccTransportPin : kTransportPin;
    user.transportValue.assign(transport.begin(), transport.end());
    mf.pins[contents.userRef] = user;
    mf.pins[contents.soRef] = MakePin(kSoPin, pukRef);
    mf.pins[pukRef] = MakePin(kPuk, -1, 8);
    image.userPin = PinLocation{{}, contents.userRef};
}

}  // namespace sim::images
