/*
 * Implements card-side secure messaging with two-key triple-DES. DeriveSessionKeys turns the
 * exchanged key halves into the encryption and MAC keys that CwaSecureMessaging is built with,
 * together with the starting counter. Every Wrap and every Unwrap that reaches its MAC check calls
 * Mac, which first increments the shared counter, so the host must compute its MACs in the same
 * alternating order. Data is padded with method 2 and enciphered in CBC mode with a zero IV.
 */
#include "sim/engine/SecureChannel.h"

#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include "sim/engine/Tlv.h"

namespace sim {

// Always appends 80, even to data already a multiple of 8, so 8 bytes become 16.
Bytes PadMethod2(Bytes data) {
    data.push_back(0x80);
    while (data.size() % 8) data.push_back(0x00);
    return data;
}

// Every call starts from a zero IV. Callers pass data already padded to whole 8-byte blocks, and
// empty data returns empty without building a cipher.
Bytes TripleDesCbc(bool encrypt, const Bytes& key16, const Bytes& data) {
    Bytes out(data.size());
    Bytes iv(8, 0x00);
    if (data.empty()) return out;
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE2>::Encryption e(key16.data(), 16, iv.data());
        e.ProcessData(out.data(), data.data(), data.size());
    } else {
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE2>::Decryption d(key16.data(), 16, iv.data());
        d.ProcessData(out.data(), data.data(), data.size());
    }
    return out;
}

// Chains single-DES under the first key half over every block, then applies decryption under the
// second half and encryption under the first to the last chaining value.
Bytes RetailMac(const Bytes& key16, const Bytes& padded) {
    Bytes chain(8, 0x00);
    CryptoPP::DES::Encryption k1(key16.data(), 8);
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        for (int j = 0; j < 8; ++j) chain[j] ^= padded[i + j];
        k1.ProcessBlock(chain.data());
    }
    CryptoPP::DES::Decryption k2(key16.data() + 8, 8);
    k2.ProcessBlock(chain.data());
    k1.ProcessBlock(chain.data());
    return chain;
}

// The XOR runs over the length of kIfd. If kIcc is shorter, the remaining bytes stay zero. Each
// key is the first 16 of the 20 SHA-1 bytes.
void DeriveSessionKeys(const Bytes& kIfd, const Bytes& kIcc, Bytes& encKey, Bytes& macKey) {
    Bytes k(kIfd.size());
    for (std::size_t i = 0; i < k.size() && i < kIcc.size(); ++i) k[i] = kIfd[i] ^ kIcc[i];
    auto derive = [&](std::uint8_t counter) {
        Bytes input = k;
        input.insert(input.end(), {0x00, 0x00, 0x00, counter});
        Bytes digest(20);
        CryptoPP::SHA1().CalculateDigest(digest.data(), input.data(), input.size());
        return Bytes(digest.begin(), digest.begin() + 16);
    };
    encKey = derive(1);
    macKey = derive(2);
}

CwaSecureMessaging::CwaSecureMessaging(Bytes encKey, Bytes macKey, Bytes ssc)
    : enc_(std::move(encKey)), mac_(std::move(macKey)), ssc_(std::move(ssc)) {}

// The increment is big-endian with carry, so ...00FF becomes ...0100, and all FF bytes wrap to
// zero. The new counter is prefixed to the MAC input.
Bytes CwaSecureMessaging::Mac(const Bytes& input) {
    for (int i = 7; i >= 0; --i)
        if (++ssc_[i] != 0) break;
    Bytes block = ssc_;
    block.insert(block.end(), input.begin(), input.end());
    return RetailMac(mac_, PadMethod2(block));
}

std::optional<Command> CwaSecureMessaging::Unwrap(const Command& c, std::uint16_t& sw) {
    // Set first, so that every early return reports 6988.
    sw = 0x6988;  // secure messaging data objects incorrect
    auto list = ReadTlvList(c.data);
    if (!list || list->empty()) return std::nullopt;
    // The MAC input begins with the header, with the CLA bits 0C set, padded to one block.
    Bytes macInput{std::uint8_t(c.cla | 0x0C), c.ins, c.p1, c.p2};
    macInput = PadMethod2(macInput);
    std::optional<Tlv> cryptogram, expected, mac;
    // Objects must appear in the order 87, then 97, then an 8-byte 8E, each at most once. Any
    // other tag, order or trailing object is rejected.
    for (const auto& t : *list) {
        if (mac) return std::nullopt;  // nothing may follow the MAC
        if (t.tag == 0x87 && !cryptogram && !expected) {
            cryptogram = t;
        } else if (t.tag == 0x97 && !expected) {
            expected = t;
        } else if (t.tag == 0x8E && t.length == 8) {
            mac = t;
            continue;
        } else {
            return std::nullopt;
        }
        // Appends the whole object, header included. The MAC object itself is left out.
        macInput.insert(macInput.end(), t.value - t.headerLength, t.value + t.length);
    }
    if (!mac) return std::nullopt;
    // Reaching this point advances the counter even when the MAC does not match.
    if (Mac(macInput) != mac->Value()) return std::nullopt;

    Command plain;
    plain.cla = std::uint8_t(c.cla & ~0x0C);
    plain.ins = c.ins;
    plain.p1 = c.p1;
    plain.p2 = c.p2;
    if (cryptogram) {
        // The cryptogram needs the padding indicator 01 followed by at least one whole 8-byte
        // block.
        if (cryptogram->length < 9 || cryptogram->value[0] != 0x01 || (cryptogram->length - 1) % 8) return std::nullopt;
        Bytes data = TripleDesCbc(false, enc_, Bytes(cryptogram->value + 1, cryptogram->value + cryptogram->length));
        std::size_t end = data.size();
        while (end > 0 && data[end - 1] == 0x00) --end;
        if (end == 0 || data[end - 1] != 0x80) return std::nullopt;
        data.resize(end - 1);
        plain.data = data;
    }
    if (expected) {
        if (expected->length == 1) {
            // A one-byte Le of 00 means 256. A two-byte Le of 0000 means 65536 and marks the
            // command as extended.
            plain.ne = expected->value[0] ? expected->value[0] : 256;
        } else if (expected->length == 2) {
            std::size_t le = std::size_t(expected->value[0]) << 8 | expected->value[1];
            plain.ne = le ? le : 65536;
            plain.extended = true;
        } else {
            return std::nullopt;
        }
        plain.hasLe = true;
    }
    sw = 0x9000;
    return plain;
}

// Writes 87 only when there is data and 99 always. The MAC covers both objects, and the outer
// status is always 9000.
Response CwaSecureMessaging::Wrap(const Response& plain) {
    Bytes objects;
    if (!plain.data.empty()) {
        Bytes value{0x01};
        Bytes cryptogram = TripleDesCbc(true, enc_, PadMethod2(plain.data));
        value.insert(value.end(), cryptogram.begin(), cryptogram.end());
        AppendTlv(objects, 0x87, value);
    }
    AppendTlv(objects, 0x99, {std::uint8_t(plain.sw >> 8), std::uint8_t(plain.sw)});
    AppendTlv(objects, 0x8E, Mac(objects));
    return Response(objects, 0x9000);
}

}  // namespace sim
