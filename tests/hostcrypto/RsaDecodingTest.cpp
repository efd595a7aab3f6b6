// Taking the message out of a deciphered block: blocks of messages that
// python3-cryptography and openssl encrypted (PKCS #1 v1.5 and OAEP with
// every hash), and blocks that are wrong in each way a card's answer can be.
#include <gtest/gtest.h>

#include <string>

#include "hostcrypto/RsaDecoding.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"
#include "tests/hostcrypto/RsaDecodingVectors.h"

namespace {

using namespace hosttest;

// The decoding of a block by padding: the message, or "invalid".
std::string Decoded(const Bytes& block, std::size_t length, CK_MECHANISM_TYPE padding, CK_MECHANISM_TYPE hashAlg) {
    // One byte longer than the block, so that the sentinel at the end catches a write past the
    // block's size.
    Bytes message(block.size() + 1, 0xEE);
    // A starting value other than 0, so a decoder that leaves the length untouched on failure is
    // caught by the check below.
    std::size_t messageLength = 99;
    // Any padding other than CKM_RSA_PKCS is decoded as OAEP.
    const bool valid = padding == CKM_RSA_PKCS
                           ? RemovePkcs1Type2(block.data(), length, message.data(), messageLength)
                           : DecodeOaep(block.data(), length, hashAlg, message.data(), messageLength);
    EXPECT_EQ(message.back(), 0xEE) << "wrote past the block's length";
    if (!valid) {
        EXPECT_EQ(messageLength, 0u);
        return "invalid";
    }
    // An empty message gives "", which stays distinct from "invalid".
    return ToHex(message.data(), messageLength);
}

std::string Decoded(const Bytes& block, CK_MECHANISM_TYPE padding, CK_MECHANISM_TYPE hashAlg = 0) {
    return Decoded(block, block.size(), padding, hashAlg);
}

// Finds the OAEP block for a hash, a key size and a message length; the message is hex, two
// characters a byte, and a missing block throws.
const decodingvectors::Block& BlockOf(CK_MECHANISM_TYPE hashAlg, unsigned bits, std::size_t messageLength) {
    for (const auto& b : decodingvectors::kBlocks)
        if (b.padding == CKM_RSA_PKCS_OAEP && b.hashAlg == hashAlg && b.bits == bits &&
            std::string(b.message).size() == 2 * messageLength)
            return b;
    throw std::invalid_argument("no such block");
}

TEST(RsaDecodingTest, Blocks_of_independent_encryptions_give_their_messages) {
    for (const auto& b : decodingvectors::kBlocks) {
        SCOPED_TRACE(testing::Message() << "padding " << b.padding << " hash " << b.hashAlg << " bits " << b.bits
                                        << " message " << b.message);
        // The comparison is of hex strings, so the stored messages must be in the uppercase form
        // that Crypto++'s HexEncoder writes by default.
        EXPECT_EQ(Decoded(Hex(b.block), b.padding, b.hashAlg), b.message);
    }
}

// (block, result): eight padding bytes are the fewest; every other fault is
// the same "invalid".
TEST(RsaDecodingTest, Type2_blocks_need_eight_padding_bytes_and_a_separator) {
    // Eight nonzero padding bytes, the fewest a type 2 block accepts.
    const std::string pad8 = "5A5A5A5A5A5A5A5A";
    const struct {
        const char* what;
        std::string block;
        const char* result;
    } cases[] = {
        {"eight padding bytes", "0002" + pad8 + "00414243", "414243"},
        {"more padding", "0002" + pad8 + "FF01" + "00414243", "414243"},
        {"empty message", "0002" + pad8 + "00", ""},
        {"a zero byte in the message", "0002" + pad8 + "00410042", "410042"},
        {"seven padding bytes", "00025A5A5A5A5A5A5A00414243", "invalid"},
        {"no padding", "000200414243414243414243", "invalid"},
        {"no separator", "0002" + pad8 + "414243", "invalid"},
        {"type 1", "0001FFFFFFFFFFFFFFFF00414243", "invalid"},
        {"leading byte not zero", "0102" + pad8 + "00414243", "invalid"},
        {"type 2 without the leading zero", "02" + pad8 + "5A00414243", "invalid"},
        {"too short for the padding", "00025A5A", "invalid"},
        {"empty", "", "invalid"},
    };
    // Cases include a 00 right after 0002 and a block beginning with 02, which both fail; a zero
    // inside the message is fine because only the first zero after the padding separates.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decoded(Hex(c.block), CKM_RSA_PKCS), c.result);
    }
}

// A card answer is searched for the separator only within its length: a 00
// behind it does not count.
TEST(RsaDecodingTest, Type2_separator_is_never_looked_for_past_the_length) {
    // 0002, ten padding bytes, 00, then 414243: sixteen bytes. With length 12 no separator lies
    // within the length; with length 13 the separator is the last byte, leaving an empty message.
    const Bytes block = Hex("00025A5A5A5A5A5A5A5A5A5A00414243");
    EXPECT_EQ(Decoded(block, 12, CKM_RSA_PKCS, 0), "invalid");
    EXPECT_EQ(Decoded(block, 13, CKM_RSA_PKCS, 0), "");
}

TEST(RsaDecodingTest, Oaep_blocks_changed_or_decoded_with_another_hash_are_invalid) {
    // A valid 2048-bit SHA-256 block holding the one-byte message 41; each case below changes one
    // thing about it.
    const Bytes good = Hex(BlockOf(CKM_SHA256, 2048, 1).block);
    ASSERT_EQ(Decoded(good, CKM_RSA_PKCS_OAEP, CKM_SHA256), "41");
    // Flips the lowest bit of one byte of a copy.
    const auto changed = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    // With SHA-256, byte 5 lies in the masked seed (bytes 1 to 32) and byte 40 in the masked label
    // hash (bytes 33 to 64). The byte before the last is the 01 ahead of the message. 65 bytes is
    // one short of 2*32+2.
    const struct {
        const char* what;
        Bytes block;
        std::size_t length;
        CK_MECHANISM_TYPE hashAlg;
    } cases[] = {
        {"another hash", good, good.size(), CKM_SHA_1},
        {"another hash of the same length", Hex(BlockOf(CKM_SHA_1, 2048, 1).block), good.size(), CKM_RIPEMD160},
        {"an unknown hash", good, good.size(), CKM_SHA224},
        {"leading byte not zero", changed(0), good.size(), CKM_SHA256},
        {"a seed byte changed", changed(5), good.size(), CKM_SHA256},
        {"a label-hash byte changed", changed(40), good.size(), CKM_SHA256},
        {"the 01 before the message changed", changed(good.size() - 2), good.size(), CKM_SHA256},
        {"a byte short", good, good.size() - 1, CKM_SHA256},
        {"without its leading zero", Bytes(good.begin() + 1, good.end()), good.size() - 1, CKM_SHA256},
        {"shorter than two hashes and two bytes", Bytes(65, 0x00), 65, CKM_SHA256},
        {"a single byte", Bytes(1, 0x00), 1, CKM_SHA_1},
        {"empty", Bytes{}, 0, CKM_SHA_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decoded(c.block, c.length, CKM_RSA_PKCS_OAEP, c.hashAlg), "invalid");
    }
}

}  // namespace
