// Signature, decipher, key agreement, card-side verification, key
// generation and key import, each checked with Crypto++ on the host against
// the public keys the card hands out.
#include <gtest/gtest.h>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "sim/engine/KeyRecords.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using simtest::Data;
using simtest::Exchange;
using simtest::Hex;
using simtest::Send;
using simtest::Sw;

namespace {

using CryptoPP::Integer;

// Seven-byte message signed and verified throughout the file. The host hashes it itself, so the
// card only ever sees a digest or DigestInfo.
const Bytes kMessage = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};

// Concatenation that takes `a` by value, so neither operand is changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// SHA-256 of `m`, always 32 bytes.
Bytes Sha256(const Bytes& m) {
    Bytes d(32);
    CryptoPP::SHA256().CalculateDigest(d.data(), m.data(), m.size());
    return d;
}

// Lc field text. Below 256 it is one byte, so 51 gives "33"; otherwise it is the extended form, so
// 300 gives "00012C". Callers that need an extended Lc for a short length prepend "00" themselves:
// "33" becomes "0033", and after the "00" already in the command it reads "000033".
std::string Lc(std::size_t n) {
    char b[8];
    if (n < 256)
        std::snprintf(b, sizeof b, "%02X", unsigned(n));
    else
        std::snprintf(b, sizeof b, "00%04X", unsigned(n));
    return b;
}

// Selects the EF by file ID and reads record 1 as the modulus and record 2 as the exponent, both
// big-endian. The SELECT result is only an EXPECT, so a failed select still goes on to read
// records.
CryptoPP::RSA::PublicKey RsaFromRecords(CardPeer& card, const std::string& fid) {
    EXPECT_EQ(Send(card, "00A4020C02" + fid), "9000");
    Bytes n = Data(Send(card, "00B2010400")), e = Data(Send(card, "00B2020400"));
    CryptoPP::RSA::PublicKey k;
    k.Initialize(Integer(n.data(), n.size()), Integer(e.data(), e.size()));
    return k;
}

// Decodes an encoded point on the named curve and wraps it as an ECDSA/SHA-256 public key. The
// point is not validated here.
CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey EcFromPoint(const CryptoPP::OID& curve, const Bytes& point) {
    CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(curve);
    CryptoPP::ECP::Point q;
    group.GetCurve().DecodePoint(q, point.data(), point.size());
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey k;
    k.Initialize(group, q);
    return k;
}

// Takes the outer TLV, whatever its tag, and returns the value of tag 86 inside it. Yields an
// empty vector when either is missing, which later makes the key decode or verification fail.
Bytes PointFromTemplate(const Bytes& t) {
    auto outer = ReadTlv(t.data(), t.size());
    if (!outer) return {};
    auto point = FindTlv(outer->value, outer->length, 0x86);
    return point ? point->Value() : Bytes{};
}

// The signing key needs MSE SET (INS 22) for the signature template B6 with key reference 80. PSO
// COMPUTE DIGITAL SIGNATURE (2A 9E 9A) is used with both an extended Lc and an extended Le.
TEST(Rsa, SignatureOverDigestInfoAndOverAWholeBlockVerifyOnTheHost) {
    auto card = MakeCard("porvid-z3");
    Exchange(*card, {{"00A4040C07D2760000030102", "9000"}, {"002241B6 03 840180", "9000"}});
    CryptoPP::RSA::PublicKey pub = RsaFromRecords(*card, "4531");
    // 19-byte SHA-256 DigestInfo prefix plus the 32-byte hash makes 51 bytes, so the command below
    // carries Lc 000033.
    Bytes digestInfo = FromHex("3031300D060960864801650304020105000420") + Sha256(kMessage);
    std::string cds = "002A9E9A 00" + Lc(digestInfo.size()).insert(0, "00") + ToHex(digestInfo) + "0000";
    EXPECT_EQ(Sw(Send(*card, cds)), "6982");  // the key needs the user PIN
    Exchange(*card, {{"0020000006" + Hex("123456"), "9000"}});
    std::string r = Send(*card, cds);
    ASSERT_EQ(Sw(r), "9000");
    Bytes signature = Data(r);
    // A 256-byte signature means a 2048-bit key.
    ASSERT_EQ(signature.size(), 256u);
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(pub);
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));

    // The host-padded block of the same DigestInfo gives the same signature.
    Bytes block{0x00, 0x01};
    // PKCS#1 v1.5 type 1 padding, built by hand. The FF run is 256 − 51 − 3 = 202 bytes, so 2 +
    // 202 + 1 + 51 = 256, the key's size. The card accepts a full block and signs it raw.
    block.insert(block.end(), 256 - digestInfo.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digestInfo.begin(), digestInfo.end());
    EXPECT_EQ(Data(Send(*card, "002A9E9A 000100" + ToHex(block) + "0000")), signature);
    // Too long for the key.
    EXPECT_EQ(Sw(Send(*card, "002A9E9A 000101 00" + ToHex(block) + "0000")), "6A80");
}

// MSE for the confidentiality template B8 selects key 81 and adds tag 80. PSO DECIPHER (2A 80 86)
// expects a padding-indicator byte before the cryptogram and returns the whole decrypted block
// with its padding kept.
TEST(Rsa, DecipherReturnsTheRawBlockAndRefusesSignatureOnlyKeys) {
    auto card = MakeCard("porvid-z3");
    Exchange(*card, {{"0020000006" + Hex("123456"), "9000"}, {"00A4040C07D2760000030102", "9000"}});
    CryptoPP::RSA::PublicKey pub = RsaFromRecords(*card, "45B1");
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAES<CryptoPP::PKCS1v15>::Encryptor enc(pub);
    Bytes secret = FromHex("00112233445566778899AABBCCDDEEFF");
    // For a 2048-bit key the cryptogram is 256 bytes. With the 00 indicator the data is 257 bytes,
    // hence Lc 000101.
    Bytes cryptogram(enc.CiphertextLength(secret.size()));
    enc.Encrypt(rng, secret.data(), secret.size(), cryptogram.data());

    Exchange(*card, {{"002241B8 06 840181 80010A", "9000"}});
    std::string r = Send(*card, "002A8086 000101 00" + ToHex(cryptogram) + "0000");
    ASSERT_EQ(Sw(r), "9000");
    Bytes block = Data(r);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // The last 17 bytes are the 00 separator followed by the 16-byte secret. Bytes 0–1 checked
    // above are the PKCS#1 type 2 header.
    EXPECT_EQ(Bytes(block.end() - 17, block.end()), Bytes{0x00} + secret);
    // Without the padding indicator, and with a key that only signs.
    EXPECT_EQ(Sw(Send(*card, "002A8086 000100" + ToHex(cryptogram) + "0000")), "6A80");
    // Key 80 signs in the test above but cannot decipher, so PSO gives 6985. Key reference 99 is
    // refused by the MSE itself with 6A88.
    Exchange(*card, {{"002241B8 03 840180", "9000"},
                     {"002A8086 000101 00" + ToHex(cryptogram) + "0000", "6985"},
                     {"002241B8 03 840199", "6A88"}});
}

// The test checks two things: the key's public record, read in pieces, gives a 3072-bit key, and
// signatures from the key in the record file verify under it.
TEST(Rsa, Zema4KeysLiveInRecordsAndMatchTheirPublicKeyRecord) {
    // Ext. application of the ZEMA 4.0 card: key 2 is a 3072-bit key whose
    // components lie in EF 5344 from record 7; its public key is record 2 of
    // EF 4531 (DER SEQUENCE of modulus and exponent).
    auto card = MakeCard("porvid-z4");
    Exchange(*card, {{"0020000006" + Hex("123456"), "9000"}, {"00A4040C07D2760000030D01", "9000"},
                     {"00A4020C024531", "9000"}});
    Bytes record;
    // READ RECORD with offset (INS B3) on record 2. The data field is tag 54 carrying a two-byte
    // hex offset. Each answer is a TLV whose value is appended, and the offset moves on by that
    // length. A raw answer shorter than 256 bytes ends the loop, since a full one may have more
    // behind it.
    for (std::size_t offset = 0;;) {
        char off[5];
        std::snprintf(off, sizeof off, "%04X", unsigned(offset));
        std::string r = Send(*card, std::string("00B30204 04 5402") + off + " 00");
        ASSERT_EQ(Sw(r), "9000");
        Bytes raw = Data(r);
        auto piece = ReadTlv(raw.data(), raw.size());
        ASSERT_TRUE(piece);
        record.insert(record.end(), piece->value, piece->value + piece->length);
        offset += piece->length;
        if (raw.size() < 256) break;
    }
    // The rebuilt record is a DER SEQUENCE of exactly two INTEGERs, the modulus and then the
    // exponent.
    auto seq = ReadTlv(record.data(), record.size());
    ASSERT_TRUE(seq);
    auto ints = ReadTlvList(seq->value, seq->length);
    ASSERT_TRUE(ints);
    ASSERT_EQ(ints->size(), 2u);
    CryptoPP::RSA::PublicKey pub;
    pub.Initialize(Integer((*ints)[0].value, (*ints)[0].length), Integer((*ints)[1].value, (*ints)[1].length));
    EXPECT_EQ(pub.GetModulus().BitCount(), 3072u);
    // Reading record 7 of the key file is refused with 6982, so the components stay on the card;
    // the key is used only through MSE with reference 81.
    Exchange(*card, {{"00A4020C025344", "9000"}, {"00B2070400", "6982"}, {"002241B6 03 840181", "9000"}});
    Bytes digestInfo = FromHex("3031300D060960864801650304020105000420") + Sha256(kMessage);
    Bytes signature = Data(Send(*card, "002A9E9A 000033" + ToHex(digestInfo) + "0000"));
    // 384 bytes is 3072 bits, matching the modulus read above.
    ASSERT_EQ(signature.size(), 384u);
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(pub);
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));
}

// VERIFY here uses P2 03, unlike the other cards. READ BINARY with extended Le 0000 reads the
// whole public-key file, whose tag 86 holds the point.
TEST(Ec, EcdsaSignatureAndKeyAgreementOnTheEccCard) {
    auto card = MakeCard("porvid-ecc");
    Exchange(*card, {{"0020000306" + Hex("123456"), "9000"}, {"00A4040C07D2760000030102", "9000"},
                     {"00A4020C024531", "9000"}});
    Bytes point = PointFromTemplate(Data(Send(*card, "00B00000 000000")));
    Exchange(*card, {{"002241B6 03 840180", "9000"}});
    // Lc 0x20 is the bare 32-byte hash, with no DigestInfo. The 64-byte answer is the two 32-byte
    // halves of the ECDSA signature over brainpoolP256r1.
    std::string r = Send(*card, "002A9E9A 000020" + ToHex(Sha256(kMessage)) + "0000");
    ASSERT_EQ(Sw(r), "9000");
    Bytes signature = Data(r);
    ASSERT_EQ(signature.size(), 64u);
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier verifier(
        EcFromPoint(CryptoPP::ASN1::brainpoolP256r1(), point));
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));

    // Key agreement: the card's X coordinate equals the host's ECDH secret.
    Exchange(*card, {{"00A4020C0245B1", "9000"}});
    // The public point of the key-agreement key is read from EF 45B1 the same way.
    Bytes cardPoint = PointFromTemplate(Data(Send(*card, "00B00000 000000")));
    CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(CryptoPP::ASN1::brainpoolP256r1());
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::SecByteBlock priv(dh.PrivateKeyLength()), pub(dh.PublicKeyLength()), shared(dh.AgreedValueLength());
    dh.GenerateKeyPair(rng, priv, pub);
    // Host-side ECDH between the host's fresh key and the card's point. This is the value the card
    // must reproduce.
    ASSERT_TRUE(dh.Agree(shared, priv, cardPoint.data()));
    Exchange(*card, {{"002241B8 03 840181", "9000"}});
    // Lc 0x41 = 65 bytes, the host's uncompressed public point. The card answers with the shared
    // secret, which is the X coordinate alone.
    r = Send(*card, "002A8086 41" + ToHex(Bytes(pub.begin(), pub.end())) + "00");
    ASSERT_EQ(Sw(r), "9000");
    EXPECT_EQ(Data(r), Bytes(shared.begin(), shared.end()));
    Bytes offCurve(pub.begin(), pub.end());
    // Flipping the low bit of the last byte of Y puts the point off the curve, and the card
    // answers 6A80 instead of computing a secret.
    offCurve[64] ^= 1;
    EXPECT_EQ(Sw(Send(*card, "002A8086 41" + ToHex(offCurve) + "00")), "6A80");
}

// MANAGE CHANNEL (INS 70) opens logical channel 01, and every later command uses class byte 01.
// Exchange strips spaces, so hex split at odd places such as "01228 1B6" is still one command.
TEST(Ec, CardSideVerificationOnTheKeyDirectoryCard) {
    auto card = MakeCard("keydir");
    Exchange(*card, {{"0070000001", "01 9000"},
                     {"0020000108" + Hex("123456") + "FFFF", "9000"},
                     {"01A4040C0CD27600013244454 24F533033", "9000"},
                     {"012241B6 03 840181", "9000"}});
    Bytes hash = Sha256(kMessage);
    // Signs on the channel with key 81. The signature and hash are then packed as tags 9E and 9A
    // for PSO VERIFY DIGITAL SIGNATURE (2A 00 A8) against the public key set by MSE B6 with tag
    // 83.
    Bytes signature = Data(Send(*card, "012A9E9A 000020" + ToHex(hash) + "0000"));
    ASSERT_EQ(signature.size(), 64u);
    Bytes body = MakeTlv(0x9E, signature);
    AppendTlv(body, 0x9A, hash);
    Bytes tampered = body;
    // The body starts 9E 40, so index 5 is the fourth byte of the signature. Flipping it must give
    // 6300, not 9000.
    tampered[5] ^= 0x01;
    // Expected outcomes: the true pair verifies; the tampered one and empty 9E/9A values give
    // 6300; a body with no 9A at all is malformed and gives 6A80.
    Exchange(*card, {{"01228 1B6 03 830111", "9000"},
                     {"012A00A8" + Lc(body.size()) + ToHex(body), "9000"},
                     {"012A00A8" + Lc(tampered.size()) + ToHex(tampered), "6300"},
                     {"012A00A8 04 9E00 9A00", "6300"},
                     {"012A00A8 02 9E00", "6A80"}});
}

// GENERATE ASYMMETRIC KEY PAIR (INS 47, P1 82) before VERIFY is refused with 6982. After VERIFY it
// answers a 7F49 template of the new public key, whose 256-byte modulus is then used to check a
// signature made with key 81.
TEST(KeyGeneration, RegeneratedKeysSignUnderTheirNewPublicKey) {
    auto card = MakeCard("porvid-z4");
    Exchange(*card, {{"00A4040C07D27600000 30C01", "9000"},
                     {"00478200 000006 B8048402 8001 0000", "6982"},
                     {"0020000006" + Hex("123456"), "9000"}});
    std::string r = Send(*card, "00478200 000006 B8048402 8001 0000");
    ASSERT_EQ(Sw(r), "9000");
    Bytes t = Data(r);
    auto outer = ReadTlv(t.data(), t.size());
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->tag, 0x7F49u);
    Bytes n = FindTlv(outer->value, outer->length, 0x81)->Value();
    Bytes e = FindTlv(outer->value, outer->length, 0x82)->Value();
    EXPECT_EQ(n.size(), 256u);
    CryptoPP::RSA::PublicKey pub;
    pub.Initialize(Integer(n.data(), n.size()), Integer(e.data(), e.size()));
    Exchange(*card, {{"002241B6 03 840181", "9000"}});
    Bytes digestInfo = FromHex("3031300D060960864801650304020105000420") + Sha256(kMessage);
    Bytes signature = Data(Send(*card, "002A9E9A 000033" + ToHex(digestInfo) + "0000"));
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(pub);
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));

    // An EC key on a named curve: the answer holds the new point.
    Bytes oid = CurveOid("secp256r1");
    // Adding a 7F49 template holding the curve OID to the control reference template asks for an
    // EC key. The new point comes back in tag 86.
    Bytes gen = FromHex("B804 8402 8005");
    AppendTlv(gen, 0x7F49, oid);
    r = Send(*card, "00478200 00" + Lc(gen.size()).insert(0, "00") + ToHex(gen) + "0000");
    ASSERT_EQ(Sw(r), "9000");
    Bytes point = PointFromTemplate(Data(r));
    Exchange(*card, {{"002241B6 03 840185", "9000"}});
    signature = Data(Send(*card, "002A9E9A 000020" + ToHex(Sha256(kMessage)) + "0000"));
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier ecVerifier(
        EcFromPoint(CryptoPP::ASN1::secp256r1(), point));
    EXPECT_TRUE(ecVerifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));
    // An unknown key reference in the template is refused with 6A88.
    EXPECT_EQ(Sw(Send(*card, "00478200 000006 B8048402 8077 0000")), "6A88");
}

// The pairs that wait for enrolment on the generation card: their public
// records fit their keys; a key generated on another curve names it in the
// answer and in its key-description record, and signs on it; an RSA place
// takes no EC key.
TEST(KeyGeneration, EnrolmentPairsChangeCurveAndTheAnswerNamesIt) {
    auto card = MakeCard("porvid-z4");
    File* mscp = card->Mf().FindByName(FromHex("D2760000030C01"));
    ASSERT_NE(mscp, nullptr);
    // Record 2 matches the RSA key from the test key set and record 7 matches the P-256 key's
    // SubjectPublicKeyInfo. This shows the preset pairs and their public records agree before any
    // generation.
    EXPECT_EQ(mscp->Child(0x4531)->records[2], images::RsaPublicDer(TestKey("rsa2048-d")));
    EXPECT_EQ(mscp->Child(0x4531)->records[7], TestKey("p256-c").SubjectPublicKeyInfo());
    Exchange(*card, {{"0020000006" + Hex("123456"), "9000"}, {"00A4040C07D2760000030C01", "9000"}});

    const Bytes oid = CurveOid("secp384r1");
    Bytes gen = FromHex("B804 8402 8008");
    AppendTlv(gen, 0x7F49, oid);
    std::string r = Send(*card, "00478200 00" + Lc(gen.size()).insert(0, "00") + ToHex(gen) + "0000");
    ASSERT_EQ(Sw(r), "9000");
    const Bytes answer = Data(r);
    auto outer = ReadTlv(answer.data(), answer.size());
    ASSERT_TRUE(outer);
    auto named = FindTlv(outer->value, outer->length, 0x06);
    ASSERT_TRUE(named);
    // CurveOid yields a whole 06 TLV, not only the OID bytes, so the named value is wrapped again
    // before comparing.
    EXPECT_EQ(MakeTlv(0x06, named->Value()), oid);
    const Bytes point = FindTlv(outer->value, outer->length, 0x86)->Value();
    // 97 bytes is an uncompressed P-384 point: 1 + 2 × 48.
    ASSERT_EQ(point.size(), 97u);
    // The key-description records for reference 88 now name the new curve, not only the generation
    // answer.
    auto described = KeyFromRecords(*mscp, 0x88);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->key.CurveOidDer(), oid);

    Exchange(*card, {{"002241B6 03 840188", "9000"}});
    Bytes hash = Sha256(kMessage);
    const Bytes signature = Data(Send(*card, "002A9E9A 000020" + ToHex(hash) + "0000"));
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier verifier(
        EcFromPoint(CryptoPP::ASN1::secp384r1(), point));
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));

    // Reference 83 holds an RSA key. Asking it for an EC key is refused with 6A80, and the modulus
    // read before and after shows the refused request left the key unchanged.
    const Bytes rsaBefore = KeyFromRecords(*mscp, 0x83)->key.Modulus();
    gen = FromHex("B804 8402 8003");
    AppendTlv(gen, 0x7F49, CurveOid("secp256r1"));
    EXPECT_EQ(Sw(Send(*card, "00478200 00" + Lc(gen.size()).insert(0, "00") + ToHex(gen) + "0000")), "6A80");
    EXPECT_EQ(KeyFromRecords(*mscp, 0x83)->key.Modulus(), rsaBefore);
}

// A card given a key maker generates the keys it names, the same on every
// card made so; where it names none (or one of another curve than asked),
// the card generates a random key, or refuses.
TEST(KeyGeneration, KeyMakerDecidesTheGeneratedKeys) {
    const CardKey rsa = images::Key("rsa2048-b");
    const CardKey p384 = TestKey("p384-a");
    CardOptions options;
    // Key maker given to the card. It receives the key being replaced and the requested curve OID,
    // which is empty for RSA. Returning nullopt lets the card generate a random key. A key on
    // another curve than asked makes the card refuse, as the secp256r1 case below shows.
    options.generatedKeys = [&](const CardKey& old, const Bytes& curve) -> std::optional<CardKey> {
        if (curve == CurveOid("secp384r1")) return p384;
        if (curve == CurveOid("secp256r1")) return p384;  // of another curve than asked
        if (curve.empty() && old.type() == CardKey::Type::Rsa) return rsa;
        return std::nullopt;
    };
    auto card = MakeCard("porvid-z4", options);
    File* mscp = card->Mf().FindByName(FromHex("D2760000030C01"));
    Exchange(*card, {{"0020000006" + Hex("123456"), "9000"}, {"00A4040C07D2760000030C01", "9000"}});
    std::string r = Send(*card, "00478200 000006 B8048402 8003 0000");
    ASSERT_EQ(Sw(r), "9000");
    // The RSA place, asked with no curve, takes exactly the key the maker returned.
    EXPECT_EQ(KeyFromRecords(*mscp, 0x83)->key.Modulus(), rsa.Modulus());
    auto generate = [&](const Bytes& curve) {
        Bytes gen = FromHex("B804 8402 8008");
        AppendTlv(gen, 0x7F49, curve);
        return Send(*card, "00478200 00" + Lc(gen.size()).insert(0, "00") + ToHex(gen) + "0000");
    };
    r = generate(CurveOid("secp384r1"));
    ASSERT_EQ(Sw(r), "9000");
    EXPECT_EQ(PointFromTemplate(Data(r)), p384.EcPoint());
    // The maker answers secp256r1 with a P-384 key, so the card refuses with 6A80. Key 88 still
    // holds the P-384 point from the previous generation.
    EXPECT_EQ(Sw(generate(CurveOid("secp256r1"))), "6A80");
    EXPECT_EQ(KeyFromRecords(*mscp, 0x88)->key.EcPoint(), p384.EcPoint());
    r = generate(CurveOid("brainpoolP256r1"));
    ASSERT_EQ(Sw(r), "9000");
    const Bytes random = PointFromTemplate(Data(r));
    // For brainpoolP256r1 the maker gives nothing, so the card makes a random key. The 65-byte
    // answer is an uncompressed 256-bit point, and it is what the key records now hold.
    EXPECT_EQ(random.size(), 65u);
    EXPECT_EQ(KeyFromRecords(*mscp, 0x88)->key.EcPoint(), random);
}

// Imports a host-made private scalar. The 7F48 template holds the curve OID TLV and tag 86 with d,
// behind a control reference template for key 85.
TEST(KeyImport, EcPrivateKeyTemplateInShortForm) {
    auto card = MakeCard("porvid-ecc");
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PrivateKey host;
    host.Initialize(rng, CryptoPP::ASN1::brainpoolP256r1());
    Bytes d(32);
    // Integer::Encode left-pads with zeros, so d is always 32 bytes even when its top bytes are
    // zero.
    host.GetPrivateExponent().Encode(d.data(), d.size());
    Bytes body = CurveOid("brainpoolP256r1");
    AppendTlv(body, 0x86, d);
    Bytes command = FromHex("B803 840185");
    AppendTlv(command, 0x7F48, body);
    // The import uses class 80. It needs VERIFY first (6982 without it), and the same command with
    // class 00 is rejected with 6E00.
    Exchange(*card, {{"00A4040C07D2760000030102", "9000"},
                     {"80540000" + Lc(command.size()) + ToHex(command), "6982"},
                     {"0020000306" + Hex("123456"), "9000"},
                     {"80540000" + Lc(command.size()) + ToHex(command), "9000"},
                     {"00540000" + Lc(command.size()) + ToHex(command), "6E00"},
                     {"002241B6 03 840185", "9000"}});
    Bytes signature = Data(Send(*card, "002A9E9A 000020" + ToHex(Sha256(kMessage)) + "0000"));
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey pub;
    host.MakePublicKey(pub);
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier verifier(pub);
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));
}

// The key pair exists only on the host. The card gets the private parts in pieces and is checked
// by signing, with the public key computed on the host.
TEST(KeyImport, RsaKeyInRecordFilesDescribedByAKeyRecord) {
    // A new application with a record file for key descriptions, and a key
    // file whose six records hold q, p, q^-1 mod p, d mod (q-1), d mod (p-1), e.
    CryptoPP::AutoSeededRandomPool rng;
    // A 1024-bit modulus gives 512-bit primes. This is why each CRT part below is sent as 64 bytes
    // (Lc 40).
    CryptoPP::InvertibleRSAFunction host;
    host.Initialize(rng, 1024, Integer(65537));
    // Fixed-width big-endian hex of `i`, zero-padded to `n` bytes, so a short CRT part still fills
    // its record.
    auto part = [](const Integer& i, std::size_t n) {
        Bytes b(n);
        i.Encode(b.data(), n);
        return ToHex(b);
    };
    auto card = MakeCard("porvid-z3");
    // The sequence is: CREATE FILE for the application, then for the description file 5349 and the
    // key file 5310. Six APPEND RECORD commands (INS E2) fill the key file in the order given
    // above, and ACTIVATE FILE (INS 44) comes after. Once active, reading or appending gives 6982.
    // SEARCH RECORD (INS A2) in 5349 finds no record for key 81 until the description is appended,
    // then answers record 01.
    Exchange(*card, {
        {"0020000006" + Hex("123456"), "9000"},
        {"00E000002D 622B 8302DF10 8A0105 820138 AB16 8401A4 8401E0 8401A2 9000 8401E4 A406950108830100 8407D2760000030F01", "9000"},
        {"00A4040C07D2760000030F01", "9000"},
        {"00E0000038 6236 80020250 820504410080 10 83025349 85020500 8800 8A0105 AB1C 8401B2 8401B3 8401A2 9000 8401E2 8401DC 8401E4 A406950108830100", "9000"},
        {"00E0000021 621F 80020610 820514410080 06 83025310 85020040 8800 8A0103 AB05 8401E4 9000", "9000"},
        {"00A4020C025310", "9000"},
        {"00E2000040" + part(host.GetPrime2(), 64), "9000"},
        {"00E2000040" + part(host.GetPrime1(), 64), "9000"},
        {"00E2000040" + part(host.GetMultiplicativeInverseOfPrime2ModPrime1(), 64), "9000"},
        {"00E2000040" + part(host.GetModPrime2PrivateExponent(), 64), "9000"},
        {"00E2000040" + part(host.GetModPrime1PrivateExponent(), 64), "9000"},
        {"00E2000003 010001", "9000"},
        {"00440000", "9000"},
        {"00B2010400", "6982"},                                 // key components are never read
        {"00E2000003 010001", "6982"},                          // nor appended once active
        {"00A4020C025349", "9000"},
        {"00A2000003 830181", "6A83"},
        {"00A2000005 A0038301FE", "6A83"},
        {"00E2000058 A03C 830181 8A0105 9425 0300 814060531001 814060531002 814060531003 814060531004 814060531005"
         " 0360531006 A10DAB0B84012AA406950108830100 B80B9501407B0680010189011D B60B9501407B068001018901 02", "9000"},
        {"00A2000003 830181", "01 9000"},
        {"002241B6 03 840181", "9000"},
    });
    // 51 bytes of DigestInfo, so Lc 000033. The signature verifies under the host's own public
    // key, proving the card used the imported CRT parts.
    Bytes digestInfo = FromHex("3031300D060960864801650304020105000420") + Sha256(kMessage);
    std::string r = Send(*card, "002A9E9A 000033" + ToHex(digestInfo) + "0000");
    ASSERT_EQ(Sw(r), "9000");
    Bytes signature = Data(r);
    CryptoPP::RSA::PublicKey pub;
    pub.Initialize(host.GetModulus(), host.GetPublicExponent());
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(pub);
    EXPECT_TRUE(verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size()));
    // The key's use needs the user PIN, as its record says.
    card->Reset();
    Exchange(*card, {{"00A4040C07D2760000030F01", "9000"}, {"002241B6 03 840181", "9000"},
                     {"002A9E9A 000033" + ToHex(digestInfo) + "0000", "6982"}});
}

}  // namespace
