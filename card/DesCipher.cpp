/*
 * Implements the DES primitives over Crypto++. DesCipher checks its arguments and picks the cipher
 * from the key length, and Run builds the ECB or CBC mode object for it. The retail MAC is put
 * together from single-DES block steps, and the counter and DER length helpers are plain byte
 * arithmetic that keeps no state between calls.
 */
#include "card/DesCipher.h"

#include <algorithm>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>

namespace {

// Any mode other than ECB runs as CBC here, since DesCipher lets through only the two.
template <class Cipher>
void Run(bool encrypt, char mode, const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* input,
         std::uint8_t* output, std::uint32_t length, const std::uint8_t* iv) {
    if (mode == kDesEcb) {
        if (encrypt) {
            typename CryptoPP::ECB_Mode<Cipher>::Encryption e(key, keyLength);
            e.ProcessData(output, input, length);
        } else {
            typename CryptoPP::ECB_Mode<Cipher>::Decryption d(key, keyLength);
            d.ProcessData(output, input, length);
        }
    } else {
        if (encrypt) {
            typename CryptoPP::CBC_Mode<Cipher>::Encryption e(key, keyLength, iv);
            e.ProcessData(output, input, length);
        } else {
            typename CryptoPP::CBC_Mode<Cipher>::Decryption d(key, keyLength, iv);
            d.ProcessData(output, input, length);
        }
    }
}

}  // namespace

bool DesCipher(bool encrypt, char mode, const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* input,
               std::uint8_t* output, std::uint32_t length, const std::uint8_t* iv) {
    if ((mode != kDesEcb && mode != kDesCbc) || key == nullptr || length % 8 != 0) return false;
    // A length of 0 returns true here, before the buffers or the key length are looked at.
    if (length == 0) return true;
    if (input == nullptr || output == nullptr) return false;
    // ECB ignores the iv; CBC starts from eight zero bytes when none is given.
    static const std::uint8_t kZeroIv[8] = {};
    if (iv == nullptr) iv = kZeroIv;
    switch (keyLength) {
    case 8: Run<CryptoPP::DES>(encrypt, mode, key, keyLength, input, output, length, iv); return true;
    case 16: Run<CryptoPP::DES_EDE2>(encrypt, mode, key, keyLength, input, output, length, iv); return true;
    case 24: Run<CryptoPP::DES_EDE3>(encrypt, mode, key, keyLength, input, output, length, iv); return true;
    default: return false;
    }
}

int ComputeRetailMac(const std::uint8_t* key16, const std::uint8_t* data, std::uint32_t length, std::uint8_t mac[8],
                     const std::uint8_t* iv) {
    if (key16 == nullptr || data == nullptr || length == 0 || length % 8 != 0) return -1;
    std::uint8_t chain[8] = {};
    if (iv != nullptr) std::copy_n(iv, 8, chain);
    CryptoPP::DES::Encryption k1(key16, 8);
    // Plain CBC-MAC under K1, the first eight key bytes: each block is XORed into the chain, which
    // is then encrypted.
    for (std::uint32_t at = 0; at < length; at += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= data[at + i];
        k1.ProcessBlock(chain);
    }
    // Decrypting under K2 and encrypting again under K1 turns only the last step into triple-DES.
    CryptoPP::DES::Decryption k2(key16 + 8, 8);
    k2.ProcessBlock(chain);
    k1.ProcessBlock(chain);
    std::copy_n(chain, 8, mac);
    return 0;
}

// 00 .. 00 FF FF becomes 00 .. 01 00 00, because the loop stops at the first byte that does not
// wrap to zero.
void IncrementCounter8(std::uint8_t counter[8]) {
    for (int i = 7; i >= 0; --i)
        if (++counter[i] != 0) break;
}

std::vector<std::uint8_t> EncodeDerLength(std::uint32_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    // 300 takes two bytes: 82 01 2C.
    int count = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(0x80 + count)};
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return out;
}

int DecodeDerLength(const std::uint8_t* bytes, std::uint32_t available, std::uint32_t& length) {
    if (bytes == nullptr || available == 0) return -1;
    if (bytes[0] < 0x80) {
        length = bytes[0];
        return 1;
    }
    const std::uint32_t count = bytes[0] & 0x7Fu;
    // The length bytes and at least one byte after them must be available: 82 01 2C needs 4 bytes,
    // and 3 is returned.
    if (count == 0 || count > 4 || available < count + 2) return -1;
    std::uint32_t value = 0;
    for (std::uint32_t i = 1; i <= count; ++i) value = value << 8 | bytes[i];
    length = value;
    return static_cast<int>(count + 1);
}
