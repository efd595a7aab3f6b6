// Recovery of PKCS #1 type-1 blocks: payloads of openssl signatures come back
// whole (a DigestInfo as the DigestInfo, so that CKM_RSA_PKCS compares what
// was signed) with the mechanism that a DigestInfo names; blocks that are not
// proper type-1 blocks as long as the modulus are refused.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

TEST(RsaRecoverTest, Recovers_whole_payloads_and_refuses_malformed_blocks) {
    const auto& key = RsaKeyNamed("rsa2048");
    const Bytes n = Hex(key.n), e = Hex(key.e);
    for (const auto& c : hostvectors::kRecoverCases) {
        SCOPED_TRACE(c.what);
        const Bytes signature = Hex(c.signature);
        std::vector<std::uint8_t> payload{0xEE};
        CK_MECHANISM_TYPE mechanism = 0xEE;
        EXPECT_EQ(RsaPublicRecover(signature.data(), signature.size(), n.data(), n.size(), e.data(), e.size(), payload,
                                   mechanism),
                  c.result);
        EXPECT_EQ(ToHex(payload), c.payload);
        EXPECT_EQ(mechanism, c.mechanism);
    }
}

TEST(RsaRecoverTest, Refuses_missing_key_parts_as_invalid_parameter) {
    const auto& key = RsaKeyNamed("rsa2048");
    const Bytes n = Hex(key.n), e = Hex(key.e), zero(256, 0x00);
    const Bytes signature = Hex(hostvectors::kRecoverCases[0].signature);
    struct Case {
        const char* what;
        const Bytes* modulus;
        std::size_t modulusLength;
        const Bytes* exponent;
        std::size_t exponentLength;
    };
    const Case cases[] = {
        {"empty modulus", &n, 0, &e, e.size()},
        {"empty exponent", &n, n.size(), &e, 0},
        {"zero modulus", &zero, zero.size(), &e, e.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> payload{0xEE};
        CK_MECHANISM_TYPE mechanism = 0xEE;
        EXPECT_EQ(RsaPublicRecover(signature.data(), signature.size(), c.modulus->data(), c.modulusLength,
                                   c.exponent->data(), c.exponentLength, payload, mechanism),
                  kHostInvalidParameter);
        EXPECT_TRUE(payload.empty());
        EXPECT_EQ(mechanism, CKM_RSA_PKCS);
    }
}

TEST(RsaRecoverTest, Reads_no_signature_byte_beyond_the_given_length) {
    // The first half of a good signature is another number: it does not open
    // to a type-1 block.
    const auto& key = RsaKeyNamed("rsa2048");
    const Bytes n = Hex(key.n), e = Hex(key.e);
    const Bytes signature = Hex(hostvectors::kRecoverCases[0].signature);
    const Bytes half(signature.begin(), signature.begin() + 128);
    std::vector<std::uint8_t> payload;
    CK_MECHANISM_TYPE mechanism = 0;
    EXPECT_EQ(RsaPublicRecover(half.data(), half.size(), n.data(), n.size(), e.data(), e.size(), payload, mechanism),
              kHostInvalidValue);
}

}  // namespace
