// Signature verification through the Cryptoki interface: signatures made
// with the simulated cards' private keys by Crypto++ verify under every
// mechanism each token lists for each of its public keys, and one byte
// changed refuses them; the key-directory card verifies ECDSA signatures
// itself; CKM_RSA_PKCS compares the whole payload; PSS takes the parameter's
// MGF; signatures too short for the key are refused by their length; and the
// operation keeps or ends as its rules say.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cryptoki/operations/VerifyFixture.h"

namespace verifytest {
namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Flipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

class VerifyTest : public VerifyFixture {
protected:
    CK_RV Update(const Bytes& part) {
        return C_VerifyUpdate(session_, const_cast<CK_BYTE_PTR>(part.data()), part.size());
    }
    CK_RV Final(const Bytes& signature) {
        return C_VerifyFinal(session_, const_cast<CK_BYTE_PTR>(signature.data()), signature.size());
    }
    // The first public key of the type whose label contains the text.
    CK_OBJECT_HANDLE KeyLabelled(const std::string& text) {
        for (CK_OBJECT_HANDLE key : PublicKeys())
            if (Label(key).find(text) != std::string::npos) return key;
        ADD_FAILURE() << "no public key labelled " << text;
        return 0;
    }
    static bool Fits(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE type) { return IsEcdsa(mechanism) == (type == CKK_EC); }
};

TEST_F(VerifyTest, Every_listed_mechanism_accepts_the_card_keys_signatures_and_refuses_one_byte_changed) {
    const Bytes message = Text("The quick brown fox jumps over the lazy dog");
    for (const sim::CardKindInfo& kind : sim::CardKinds()) {
        if (kind.name == "unknown" || kind.name == "rvx-z3") continue;  // no keys to verify with
        SCOPED_TRACE(kind.name);
        StartLoggedIn(kind.name);
        int verified = 0;
        for (CK_OBJECT_HANDLE key : PublicKeys()) {
            if (!Flag(key, CKA_VERIFY)) continue;
            SCOPED_TRACE(Label(key));
            const sim::CardKey* privateHalf = PrivateHalf(key);
            ASSERT_NE(privateHalf, nullptr);
            const std::vector<CK_MECHANISM_TYPE> allowed = AllowedMechanisms(key);
            const CK_ULONG bits = KeyType(key) == CKK_EC ? 8 * privateHalf->FieldBytes() : 8 * privateHalf->ModulusBytes();
            for (CK_MECHANISM_TYPE mechanism : Mechanisms()) {
                const CK_MECHANISM_INFO info = MechanismInfo(mechanism);
                if ((info.flags & CKF_VERIFY) == 0 || !Fits(mechanism, KeyType(key))) continue;
                SCOPED_TRACE(testing::Message() << "mechanism 0x" << std::hex << mechanism);
                if (std::find(allowed.begin(), allowed.end(), mechanism) == allowed.end() || bits < info.ulMinKeySize ||
                    bits > info.ulMaxKeySize) {
                    EXPECT_EQ(Init(mechanism, key), CKR_MECHANISM_INVALID);
                    continue;
                }
                const Signed s = SignFor(*privateHalf, mechanism, message);
                if (s.signature.empty()) {  // a PSS encoding too long for the key: nothing verifies
                    ASSERT_EQ(Init(mechanism, key), CKR_OK);
                    EXPECT_EQ(Verify(message, SignRaw(*privateHalf, message)), CKR_SIGNATURE_INVALID);
                    continue;
                }
                ASSERT_EQ(Init(mechanism, key), CKR_OK);
                EXPECT_EQ(Verify(s.data, s.signature), CKR_OK);
                EXPECT_FALSE(VerifyActive());
                // In parts.
                ASSERT_EQ(Init(mechanism, key), CKR_OK);
                const std::size_t half = s.data.size() / 2;
                EXPECT_EQ(Update(Bytes(s.data.begin(), s.data.begin() + half)), CKR_OK);
                EXPECT_EQ(Update(Bytes(s.data.begin() + half, s.data.end())), CKR_OK);
                EXPECT_EQ(Final(s.signature), CKR_OK);
                // One byte changed, in the signature or in the data.
                for (std::size_t at : {std::size_t{0}, s.signature.size() / 2, s.signature.size() - 1}) {
                    ASSERT_EQ(Init(mechanism, key), CKR_OK);
                    EXPECT_EQ(Verify(s.data, Flipped(s.signature, at)), CKR_SIGNATURE_INVALID) << "at " << at;
                    EXPECT_FALSE(VerifyActive());
                }
                ASSERT_EQ(Init(mechanism, key), CKR_OK);
                EXPECT_EQ(Verify(Flipped(s.data, s.data.size() - 1), s.signature), CKR_SIGNATURE_INVALID);
                ++verified;
            }
        }
        EXPECT_GT(verified, 0);
        Stop();
    }
}

std::string Hex(const Bytes& bytes) { return sim::ToHex(bytes); }
std::string Hex(std::size_t byte) { return Hex(Bytes{static_cast<std::uint8_t>(byte)}); }

// The data object of card-side verification: tag, BER length, value.
std::string DataObject(const char* tag, const Bytes& value) {
    const std::size_t n = value.size();
    const std::string length = n < 0x80 ? Hex(n) : n <= 0xFE ? "81" + Hex(n) : "82" + Hex(n >> 8) + Hex(n & 0xFF);
    return tag + length + Hex(value);
}

// The Lc field of a command without Le: one byte up to 128 bytes of data,
// the extended form above.
std::string Lc(std::size_t n) { return n <= 0x80 ? Hex(n) : "00" + Hex(n >> 8) + Hex(n & 0xFF); }

// On the key-directory card an ECDSA signature goes to the card: SELECT of
// the key's application, MANAGE SECURITY ENVIRONMENT 81 B6 with the public
// key's reference, VERIFY DIGITAL SIGNATURE with the signature in 9E and the
// hash (or CKM_ECDSA's data) in 9A, with class byte 01. RSA keys of the same
// card are verified on the host.
TEST_F(VerifyTest, Key_directory_card_verifies_ecdsa_signatures_itself) {
    StartLoggedIn("keydir");
    const std::string select = "01A4040C0CD2760001324445424F533033";
    const Bytes message = Text("abc");
    const struct {
        const char* label;
        CK_MECHANISM_TYPE mechanism;
        CK_MECHANISM_TYPE hashAlg;  // of CKM_ECDSA's data
        std::size_t dataLength;     // of CKM_ECDSA's data, cut from the digest or repeated
        const char* environment;
    } cases[] = {
        {"Signature", CKM_ECDSA_SHA1, 0, 0, "012281B603830111"},
        {"Authentication", CKM_ECDSA_SHA1, 0, 0, "012281B603830113"},
        {"Qualified", CKM_ECDSA_SHA1, 0, 0, "012281B603830115"},
        {"Signature", CKM_ECDSA, CKM_SHA256, 32, "012281B603830111"},
        {"Qualified", CKM_ECDSA, CKM_SHA512, 64, "012281B603830115"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " 0x" << std::hex << c.mechanism);
        const CK_OBJECT_HANDLE key = KeyLabelled(c.label);
        const sim::CardKey& privateHalf = *PrivateHalf(key);
        Bytes data = message, input = Digest(CKM_SHA_1, message), signature;
        if (c.mechanism == CKM_ECDSA) {
            data = input = Digest(c.hashAlg, message);
            signature = SignEcdsa(privateHalf, CKM_ECDSA, message, c.hashAlg);
        } else {
            signature = SignEcdsa(privateHalf, c.mechanism, message);
        }
        const Bytes body = sim::FromHex(DataObject("9E", signature) + DataObject("9A", input));
        const std::vector<std::string> commands = {select, c.environment, "012A00A8" + Lc(body.size()) + Hex(body)};
        for (const bool changed : {false, true}) {
            ASSERT_EQ(Init(c.mechanism, key), CKR_OK);
            Readers().ClearTrace(kReader);
            EXPECT_EQ(Verify(data, changed ? Flipped(signature, 3) : signature),
                      changed ? CKR_SIGNATURE_INVALID : CKR_OK);
            const auto sent = Sent();
            if (changed) {
                EXPECT_EQ(sent.size(), 3u);
            } else {
                EXPECT_EQ(sent, commands);
            }
        }
    }
    // Longer CKM_ECDSA data: longer length fields, an extended command.
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    for (const std::size_t length : {200, 300}) {
        SCOPED_TRACE(length);
        Bytes data(length, 0x5A);
        std::copy_n(Digest(CKM_SHA256, message).begin(), 32, data.begin());
        // ECDSA takes the data's leftmost bits: the signature of the digest
        // that starts the data signs it.
        const Bytes signature = SignEcdsa(*PrivateHalf(key), CKM_ECDSA, message, CKM_SHA256);
        ASSERT_EQ(Init(CKM_ECDSA, key), CKR_OK);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Verify(data, signature), CKR_OK);
        ASSERT_EQ(Sent().size(), 3u);
        EXPECT_NE(Sent()[2].find(DataObject("9A", data)), std::string::npos);
    }
    // The RSA key of the card: on the host.
    const CK_OBJECT_HANDLE rsa = KeyLabelled("Root key");
    const Signed s = SignFor(*PrivateHalf(rsa), CKM_SHA256_RSA_PKCS, message);
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS, rsa), CKR_OK);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Verify(s.data, s.signature), CKR_OK);
    EXPECT_TRUE(Sent().empty());
}

// Whatever goes wrong on the card, the signature counts as invalid: the
// session and the token stay.
TEST_F(VerifyTest, Key_directory_card_refusals_are_invalid_signatures) {
    StartLoggedIn("keydir");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const Bytes message = Text("abc");
    const Bytes signature = SignEcdsa(*PrivateHalf(key), CKM_ECDSA_SHA1, message);
    const struct {
        const char* what;
        sim::InjectedFault fault;
        std::size_t commands;
    } cases[] = {
        {"SELECT refused", {0xA4, -1, -1, 1, 0x6A82, 0}, 1},
        {"MANAGE SECURITY ENVIRONMENT refused", {0x22, -1, -1, 1, 0x6A88, 0}, 2},
        {"security status not satisfied", {0x2A, -1, -1, 1, 0x6982, 0}, 3},
        {"verification failed", {0x2A, -1, -1, 1, 0x6300, 0}, 3},
        {"reader failure", {0x2A, -1, -1, 1, 0, static_cast<plat::LONG>(0x80100016)}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init(CKM_ECDSA_SHA1, key), CKR_OK);
        Readers().ClearTrace(kReader);
        Readers().InjectFault(kReader, c.fault);
        EXPECT_EQ(Verify(message, signature), CKR_SIGNATURE_INVALID);
        EXPECT_EQ(Sent().size(), c.commands);
        EXPECT_FALSE(VerifyActive());
        CK_SESSION_INFO info;
        EXPECT_EQ(C_GetSessionInfo(session_, &info), CKR_OK);
    }
    ASSERT_EQ(Init(CKM_ECDSA_SHA1, key), CKR_OK);
    EXPECT_EQ(Verify(message, signature), CKR_OK);
}

}  // namespace
}  // namespace verifytest
