// ECDSA verification against signatures that python3-cryptography and openssl
// made, on every curve and under every curve id that names it; data signed as
// given counts by its leftmost bits up to the order's length, as ECDSA does.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

// The hash that each ECDSA mechanism hashes with.
CK_MECHANISM_TYPE HashOfEcdsa(CK_MECHANISM_TYPE mechanism) {
    // Mechanisms other than the three named fall to SHA-512; Verify never calls this for raw
    // CKM_ECDSA.
    switch (mechanism) {
    case CKM_ECDSA_SHA1: return CKM_SHA_1;
    case CKM_ECDSA_SHA256: return CKM_SHA256;
    case CKM_ECDSA_SHA384: return CKM_SHA384;
    default: return CKM_SHA512;
    }
}

// One verification of a generated case, with what may be changed.
struct Attempt {
    // data is what raw CKM_ECDSA verifies; message is what the hash object is fed for the hashing
    // mechanisms; x and y are the public point of the case's curve.
    Bytes data, message, signature, x, y;
    CK_MECHANISM_TYPE mechanism;
    std::uint32_t curveId;

    explicit Attempt(const hostvectors::EcdsaCase& c, std::uint32_t id)
        : data(Hex(c.data)),
          message(MessageBytes()),
          signature(Hex(c.signature)),
          x(Hex(EcKeyNamed(c.curve).x)),
          y(Hex(EcKeyNamed(c.curve).y)),
          mechanism(c.mechanism),
          curveId(id) {}

    bool Verify() const {
        // Raw CKM_ECDSA gets no hash object; the others get one of the mechanism's hash already
        // fed with message, and the data pointer is still passed.
        const auto hash = mechanism == CKM_ECDSA ? nullptr : HashFedWith(HashOfEcdsa(mechanism), message);
        return VerifyEcdsaSignature(data.data(), data.size(), signature.data(), signature.size(), x.data(), x.size(),
                                    y.data(), y.size(), mechanism, curveId, hash.get());
    }
};

// The first curve id listed for the case's curve.
std::uint32_t FirstId(const hostvectors::EcdsaCase& c) { return EcKeyNamed(c.curve).ids[0]; }

const hostvectors::EcdsaCase& Secp256r1Sha256() {
    for (const auto& c : hostvectors::kEcdsaCases)
        if (c.mechanism == CKM_ECDSA_SHA256 && std::string(c.curve) == "secp256r1") return c;
    // Throwing fails whichever test asked when the table holds no such case.
    throw std::invalid_argument("no secp256r1 SHA-256 case");
}

TEST(EcdsaVerificationTest, Signatures_verify_under_every_id_of_their_curve_and_not_when_changed) {
    for (const auto& c : hostvectors::kEcdsaCases) {
        for (std::uint32_t id : EcKeyNamed(c.curve).ids) {
            // An id of 0 in a curve's list is passed over here.
            if (id == 0) continue;
            SCOPED_TRACE(std::string(c.curve) + " id " + std::to_string(id) + " mechanism " +
                         std::to_string(c.mechanism) + " data " + std::to_string(Hex(c.data).size()));
            const Attempt good(c, id);
            EXPECT_TRUE(good.Verify());
            // Three copies each change one thing: the first signature byte (inside r), the last
            // (inside s), and the top bit of the signed bytes, which are the raw data for
            // CKM_ECDSA and the message fed to the hash otherwise.
            Attempt r = good, s = good, signedBytes = good;
            r.signature.front() ^= 0x01;
            s.signature.back() ^= 0x01;
            if (c.mechanism == CKM_ECDSA)
                signedBytes.data.front() ^= 0x80;
            else
                signedBytes.message.front() ^= 0x80;
            EXPECT_FALSE(r.Verify());
            EXPECT_FALSE(s.Verify());
            EXPECT_FALSE(signedBytes.Verify());
        }
    }
}

TEST(EcdsaVerificationTest, Raw_data_longer_than_the_order_counts_by_its_leftmost_bits) {
    int longCases = 0;
    for (const auto& c : hostvectors::kEcdsaCases) {
        const Attempt good(c, FirstId(c));
        // The length of x stands as the order length used to split the data below.
        const std::size_t orderLength = good.x.size();  // the order is as long as the field on these curves
        if (c.mechanism != CKM_ECDSA || good.data.size() <= orderLength) continue;
        SCOPED_TRACE(std::string(c.curve) + " data " + std::to_string(good.data.size()));
        ++longCases;
        EXPECT_TRUE(good.Verify());
        Attempt beyondOrder = good, withinOrder = good;
        // Bytes past the order length do not count: with 48 bytes of data on a 32-byte curve,
        // flipping byte 47 keeps the signature valid while flipping byte 31 breaks it.
        beyondOrder.data.back() ^= 0xFF;
        withinOrder.data[orderLength - 1] ^= 0x01;
        EXPECT_TRUE(beyondOrder.Verify());
        EXPECT_FALSE(withinOrder.Verify());
    }
    // Requires at least one raw case longer than its order, so the loop cannot pass having checked
    // nothing.
    EXPECT_GT(longCases, 0);
}

TEST(EcdsaVerificationTest, Curve_ids_outside_the_table_never_verify) {
    const auto& c = hostvectors::kEcdsaCases[0];
    ASSERT_TRUE(Attempt(c, FirstId(c)).Verify());
    // Ids that the table does not hold for this curve, including zero, must all fail with an
    // otherwise valid signature.
    for (std::uint32_t id : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 10u, 19u, 255u, 0x10Cu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Attempt(c, id).Verify());
    }
}

TEST(EcdsaVerificationTest, Refuses_bad_points_signatures_and_mechanisms) {
    // The signature is r then s, 32 bytes each on secp256r1, so zeroing the first 32 bytes makes r
    // zero.
    const Attempt good(Secp256r1Sha256(), 16);
    ASSERT_TRUE(good.Verify());
    struct Case {
        const char* what;
        void (*change)(Attempt&);
    };
    const Case cases[] = {
        {"point off the curve", [](Attempt& a) { a.y.back() ^= 0x01; }},
        {"signature of odd length", [](Attempt& a) { a.signature.push_back(0x00); }},
        {"half a signature", [](Attempt& a) { a.signature.resize(a.signature.size() / 2); }},
        {"empty signature", [](Attempt& a) { a.signature.clear(); }},
        {"r zero", [](Attempt& a) { std::fill(a.signature.begin(), a.signature.begin() + 32, 0x00); }},
        {"empty X", [](Attempt& a) { a.x.clear(); }},
        {"CKM_ECDSA_SHA224", [](Attempt& a) { a.mechanism = CKM_ECDSA_SHA224; }},
        {"CKM_SHA256_RSA_PKCS", [](Attempt& a) { a.mechanism = CKM_SHA256_RSA_PKCS; }},
    };
    // Each change alone must turn the valid attempt into a failure; after the loop,
    // CKM_ECDSA_SHA256 with a null hash object must also fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Attempt a = good;
        c.change(a);
        EXPECT_FALSE(a.Verify());
    }
    // A hashing mechanism without its hash object.
    EXPECT_FALSE(VerifyEcdsaSignature(nullptr, 0, good.signature.data(), good.signature.size(), good.x.data(),
                                      good.x.size(), good.y.data(), good.y.size(), CKM_ECDSA_SHA256, 16, nullptr));
}

TEST(EcdsaVerificationTest, Hash_object_is_left_restarted_whatever_the_outcome) {
    const Attempt good(Secp256r1Sha256(), 12);
    const auto hash = HashFedWith(CKM_SHA256, Bytes{'x'});
    // Refused for its curve id before the hash is looked at.
    EXPECT_FALSE(VerifyEcdsaSignature(nullptr, 0, good.signature.data(), good.signature.size(), good.x.data(),
                                      good.x.size(), good.y.data(), good.y.size(), CKM_ECDSA_SHA256, 5, hash.get()));
    // After the refusal, each round feeds only the message; a success in both rounds holds only if
    // the stray 'x' and then the first round's input were dropped.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hash->Update(good.message.data(), good.message.size());
        EXPECT_TRUE(VerifyEcdsaSignature(nullptr, 0, good.signature.data(), good.signature.size(), good.x.data(),
                                         good.x.size(), good.y.data(), good.y.size(), CKM_ECDSA_SHA256, 12,
                                         hash.get()));
    }
}

}  // namespace
