// Device authentication with the Vemo RSA card played from the host's side,
// then commands under secure messaging; the host side is written here from
// the protocol, independently of the card's code.
#include <gtest/gtest.h>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using CryptoPP::Integer;
using simtest::Data;
using simtest::Exchange;
using simtest::Send;
using simtest::Sw;

namespace {

// Appends each part in order into one buffer, so Cat({a, b}) is a followed by b.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Always returns a 20-byte SHA-1 digest, even for empty input.
Bytes Sha1(const Bytes& b) {
    Bytes d(20);
    CryptoPP::SHA1().CalculateDigest(d.data(), b.data(), b.size());
    return d;
}

// Writes the integer big-endian, left-padded with zeros to n bytes. The default of 128 fits the
// 1024-bit moduli used below.
Bytes Big(const Integer& i, std::size_t n = 128) {
    Bytes b(n);
    i.Encode(b.data(), n);
    return b;
}

// Reads the bytes as an unsigned big-endian integer, the inverse of Big.
Integer Num(const Bytes& b) { return Integer(b.data(), b.size()); }

// The pool is static, so one seeded generator serves every call in the process.
Bytes Random(std::size_t n) {
    static CryptoPP::AutoSeededRandomPool rng;
    Bytes b(n);
    rng.GenerateBlock(b.data(), n);
    return b;
}

// A card-verifiable certificate of `subject` signed by `issuer` (ISO 9796-2,
// SHA-1): 5F37 signature, 5F38 the part that is not recovered.
Bytes CvCertificate(const CryptoPP::InvertibleRSAFunction& issuer, const CryptoPP::RSAFunction& subject,
                    std::size_t headerLength) {
    // Random header bytes, then the subject's 128-byte modulus and its 4-byte exponent. With
    // header 38 the content is 38+128+4 = 170 bytes.
    Bytes content = Random(headerLength);
    content = Cat({content, Big(subject.GetModulus()), Big(subject.GetPublicExponent(), 4)});
    // The message is 0x6A, then the first 106 content bytes, then the 20-byte SHA-1 of all the
    // content, then 0xBC. That is 1+106+20+1 = 128 bytes, the size of the issuer's modulus.
    Bytes m = Cat({{0x6A}, Bytes(content.begin(), content.begin() + 106), Sha1(content), {0xBC}});
    CryptoPP::AutoSeededRandomPool rng;
    // Signing is the raw private RSA operation on the padded message. No hash scheme is applied
    // beyond the one built into m.
    Bytes s = Big(issuer.CalculateInverse(rng, Num(m)));
    Bytes out = MakeTlv(0x5F37, s);
    // The content past byte 106 travels in clear. For header 38 that is 64 bytes; for header 37 it
    // is 63.
    AppendTlv(out, 0x5F38, Bytes(content.begin() + 106, content.end()));
    return out;
}

// Host side of secure messaging.
struct HostChannel {
    // enc and mac are 16-byte two-key triple-DES keys. ssc is the 8-byte send sequence counter
    // that both sides must keep in step.
    Bytes enc, mac, ssc;

    // Always adds at least the 0x80 byte, so an 8-byte input grows to 16.
    static Bytes Pad(Bytes b) {
        b.push_back(0x80);
        while (b.size() % 8) b.push_back(0);
        return b;
    }
    // Every call advances ssc first. So a Wrap and its Unwrap each use one count, and calls must
    // match the card's order exactly.
    Bytes Mac(const Bytes& data) {
        // Big-endian increment with carry. Stops at the first byte that does not wrap to zero,
        // e.g. ...00FF becomes ...0100.
        for (int i = 7; i >= 0; --i)
            if (++ssc[i]) break;
        Bytes padded = Pad(Cat({ssc, data}));
        // DES-CBC under K1 over all blocks but the last, then 3DES of the last one.
        Bytes chain(8, 0);
        if (padded.size() > 8) {
            Bytes head(padded.begin(), padded.end() - 8), out(head.size());
            CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption des(mac.data(), 8, chain.data());
            des.ProcessData(out.data(), head.data(), head.size());
            chain.assign(out.end() - 8, out.end());
        }
        // The last block is XORed into the CBC chain before the two-key triple-DES step. This
        // gives the single 8-byte MAC.
        for (int i = 0; i < 8; ++i) chain[i] ^= padded[padded.size() - 8 + i];
        CryptoPP::DES_EDE2::Encryption tdes(mac.data(), 16);
        tdes.ProcessBlock(chain.data());
        return chain;
    }
    // Builds a protected command with class 0C. le < 0 leaves out the Le object; le 0 encodes as
    // 97 01 00.
    Bytes Wrap(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data, int le) {
        std::uint8_t cla = 0x0C;
        Bytes objects;
        if (!data.empty()) {
            // Triple-DES CBC with a zero IV over the padded data. The leading 0x01 in object 87
            // marks the padding kind.
            Bytes cipher(Pad(data).size()), iv(8, 0), padded = Pad(data);
            CryptoPP::CBC_Mode<CryptoPP::DES_EDE2>::Encryption e(enc.data(), 16, iv.data());
            e.ProcessData(cipher.data(), padded.data(), padded.size());
            AppendTlv(objects, 0x87, Cat({{0x01}, cipher}));
        }
        if (le >= 0) AppendTlv(objects, 0x97, {std::uint8_t(le)});
        // The MAC covers the padded four header bytes followed by the data objects.
        Bytes m = Mac(Cat({Pad({cla, ins, p1, p2}), objects}));
        AppendTlv(objects, 0x8E, m);
        // Lc is the one-byte length of the objects including 8E. A trailing 00 asks for the
        // answer.
        return Cat({{cla, ins, p1, p2, std::uint8_t(objects.size())}, objects, {0x00}});
    }
    // The plain data and status word of a protected answer, after its MAC is checked.
    std::pair<Bytes, std::string> Unwrap(const Bytes& answer) {
        // The outer status must be 9000 even when the inner command fails. The real status comes
        // back in object 99.
        EXPECT_GE(answer.size(), 12u);
        EXPECT_EQ(ToHex(answer.data() + answer.size() - 2, 2), "9000");
        Bytes body(answer.begin(), answer.end() - 2);
        // The last 10 bytes of the body are 8E 08 plus the MAC. Everything before them is what the
        // card authenticated.
        Bytes expected = Mac(Bytes(body.begin(), body.end() - 10));
        EXPECT_EQ(Bytes(body.end() - 8, body.end()), expected);
        Bytes plain;
        std::string sw;
        auto list = ReadTlvList(body);
        for (const auto& t : *list) {
            if (t.tag == 0x87) {
                // Skips the 0x01 padding-indicator byte before decrypting.
                Bytes c(t.value + 1, t.value + t.length), p(c.size()), iv(8, 0);
                CryptoPP::CBC_Mode<CryptoPP::DES_EDE2>::Decryption d(enc.data(), 16, iv.data());
                d.ProcessData(p.data(), c.data(), c.size());
                while (!p.empty() && p.back() == 0) p.pop_back();
                // Trailing zeros are dropped first, so this removes the 0x80 padding byte.
                p.pop_back();  // 80
                plain = p;
            }
            if (t.tag == 0x99) sw = ToHex(t.Value());
        }
        return {plain, sw};
    }
};

TEST(DeviceAuthentication, KeyTransportThenSecureMessaging) {
    // The card, the root key and both fresh 1024-bit RSA keys are all this test needs. The host
    // side works only through APDUs.
    auto card = MakeCard("vemo-rsa");
    CryptoPP::AutoSeededRandomPool rng;
    const CardKey& root = images::Key(images::kDeviceRootKey);
    CryptoPP::InvertibleRSAFunction intermediate, host;
    intermediate.Initialize(rng, 1024, Integer(65537));
    host.Initialize(rng, 1024, Integer(65537));

    // The card's serial number and its authentication key.
    Exchange(*card, {{"00A4020C022F02", "9000"}});
    // The last 8 bytes of the identification file serve as the card's serial number in the hashes
    // below.
    Bytes id = Data(Send(*card, "00B0000000"));
    Bytes snIcc(id.end() - 8, id.end());
    Exchange(*card, {{"00A4020C024570", "9000"}});
    CryptoPP::RSAFunction icc;
    // Records 1 and 2 of the key file supply the card key's modulus and exponent.
    icc.Initialize(Num(Data(Send(*card, "00B2010400"))), Num(Data(Send(*card, "00B2020400"))));

    // Root certifies the intermediate key, and the intermediate certifies the host key. They are
    // presented in that order.
    Bytes cert1 = CvCertificate(root.rsa(), intermediate, 38), cert2 = CvCertificate(intermediate, host, 37);
    Bytes forged = CvCertificate(intermediate, host, 37);  // not under key 71
    Exchange(*card, {
                        {"0022C1A4 06 830173 840101", "9000"},
                        {"002281B6 03 830171", "9000"},
                        {"002A00AE " + ToHex({std::uint8_t(forged.size())}) + ToHex(forged), "6300"},
                        {"002A00AE " + ToHex({std::uint8_t(cert1.size())}) + ToHex(cert1), "9000"},
                        {"002281B6 03 830172", "9000"},
                        {"002A00AE " + ToHex({std::uint8_t(cert2.size())}) + ToHex(cert2), "9000"},
                    });

    // INTERNAL AUTHENTICATE with 16 bytes: the host's challenge followed by its own serial.
    Bytes rndIfd = Random(8), snIfd = Random(8);
    std::string r = Send(*card, "00880000 10" + ToHex(Cat({rndIfd, snIfd})) + "00");
    ASSERT_EQ(Sw(r), "9000");
    Bytes answer = Data(r);
    ASSERT_EQ(answer.size(), 128u);
    // The answer is first undone with the host's private key. The card's public key then recovers
    // the signed message.
    Integer x = host.CalculateInverse(rng, Num(answer));
    Bytes m = Big(icc.ApplyFunction(x));
    // If the trailer is not 0xBC, the card sent n − m instead. Taking the modulus minus the value
    // restores m.
    if (m.back() != 0xBC) m = Big(icc.GetModulus() - Num(m));
    ASSERT_EQ(m[0], 0x6A);
    ASSERT_EQ(m.back(), 0xBC);
    // Layout: 0x6A, 74 random bytes, the card's 32-byte key part, 20-byte hash, 0xBC. That is 128
    // bytes.
    Bytes prnd1(m.begin() + 1, m.begin() + 75), kIcc(m.begin() + 75, m.begin() + 107);
    EXPECT_EQ(Sha1(Cat({prnd1, kIcc, rndIfd, snIfd})), Bytes(m.begin() + 107, m.begin() + 127));

    Bytes rndIcc = Data(Send(*card, "0084000008"));
    Bytes kIfd = Random(32), prnd2 = Random(74);
    // Same layout as the card's message. The hash binds it to the card's challenge and serial.
    Bytes m2 = Cat({{0x6A}, prnd2, kIfd, Sha1(Cat({prnd2, kIfd, rndIcc, snIcc})), {0xBC}});
    Integer s = host.CalculateInverse(rng, Num(m2));
    if (s * 2 > host.GetModulus()) s = host.GetModulus() - s;
    Bytes c = Big(icc.ApplyFunction(s));
    Exchange(*card, {{"00820000 80" + ToHex(c), "9000"}});

    HostChannel channel;
    Bytes k = kIfd;
    // The shared secret is the XOR of both 32-byte key parts.
    for (int i = 0; i < 32; ++i) k[i] ^= kIcc[i];
    // Each key is the first 16 bytes of SHA-1 over the secret plus a 4-byte counter: 1 for
    // encryption, 2 for MAC.
    Bytes encDigest = Sha1(Cat({k, {0, 0, 0, 1}})), macDigest = Sha1(Cat({k, {0, 0, 0, 2}}));
    channel.enc.assign(encDigest.begin(), encDigest.begin() + 16);
    channel.mac.assign(macDigest.begin(), macDigest.begin() + 16);
    // The initial counter is the last four bytes of the card's challenge followed by the last four
    // of the host's.
    channel.ssc = Cat({Bytes(rndIcc.begin() + 4, rndIcc.end()), Bytes(rndIfd.begin() + 4, rndIfd.end())});

    // Protected SELECT, READ BINARY and a command that fails inside.
    auto select = channel.Unwrap(card->Transmit(channel.Wrap(0xA4, 0x04, 0x0C, FromHex("D27600006601"), -1)));
    EXPECT_EQ(select.second, "9000");
    EXPECT_TRUE(select.first.empty());
    auto sel2 = channel.Unwrap(card->Transmit(channel.Wrap(0xA4, 0x02, 0x0C, FromHex("B000"), -1)));
    EXPECT_EQ(sel2.second, "9000");
    auto read = channel.Unwrap(card->Transmit(channel.Wrap(0xB0, 0x00, 0x00, {}, 0)));
    EXPECT_EQ(read.second, "9000");
    EXPECT_EQ(ToHex(read.first), "7F4903810100820103");
    auto missing = channel.Unwrap(card->Transmit(channel.Wrap(0xA4, 0x02, 0x0C, FromHex("ABCD"), -1)));
    EXPECT_EQ(missing.second, "6A82");

    // A wrong MAC is refused in the clear; a reset ends secure messaging.
    Bytes tampered = channel.Wrap(0xB0, 0x00, 0x00, {}, 0);
    // The last byte is the trailing Le, so this flips the final MAC byte.
    tampered[tampered.size() - 2] ^= 1;
    // The Wrap above still advanced the host's ssc. The channel is not used again before the
    // reset.
    EXPECT_EQ(ToHex(card->Transmit(tampered)), "6988");
    card->Reset();
    // After Reset the card no longer accepts class 0C commands.
    EXPECT_EQ(ToHex(card->Transmit(channel.Wrap(0xB0, 0x00, 0x00, {}, 0))), "6882");
}

TEST(DeviceAuthentication, NeedsTheCertifiedHostKeyAndAFreshExchange) {
    // A fresh card with no certificates loaded and no challenge issued.
    auto card = MakeCard("vemo-rsa");
    Exchange(*card, {
                        {"0022C1A4 06 830173 840101", "9000"},
                        {"00880000 10 00112233445566770011223344556677 00", "6985"},  // key 73 unknown
                        {"00820000 80" + std::string(256, '1'), "6985"},             // nothing to answer
                        {"002281B6 03 830199", "6A88"},
                    });
}

}  // namespace
