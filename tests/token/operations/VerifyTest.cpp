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

#include <cryptopp/integer.h>

#include "tests/token/operations/VerifyFixture.h"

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

// CKM_RSA_PKCS verifies that the signature's PKCS #1 type-1 block carries
// exactly the data: a DigestInfo, its normal use, as much as any other bytes.
TEST_F(VerifyTest, Rsa_pkcs_compares_the_whole_payload_with_the_data) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const sim::CardKey& privateHalf = *PrivateHalf(key);
    const Bytes message = Text("abc");
    const Bytes hash = Digest(CKM_SHA256, message);
    const Bytes info = Sha256DigestInfo(hash);
    const Bytes raw = Digest(CKM_SHA_1, message);
    const Bytes longest(privateHalf.ModulusBytes() - 11, 0x42);
    const struct {
        const char* what;
        Bytes data;
        Bytes signature;
        CK_RV expected;
    } cases[] = {
        {"DigestInfo signed by a PKCS #1 signer", info, SignPkcs1(privateHalf, CKM_SHA256_RSA_PKCS, message), CKR_OK},
        {"bare bytes", raw, SignType1(privateHalf, raw), CKR_OK},
        {"empty data", {}, SignType1(privateHalf, {}), CKR_OK},
        {"the longest data", longest, SignType1(privateHalf, longest), CKR_OK},
        {"the bare hash of a DigestInfo signature", hash, SignPkcs1(privateHalf, CKM_SHA256_RSA_PKCS, message),
         CKR_SIGNATURE_INVALID},
        {"data longer than the payload", Bytes(raw.begin(), raw.end() - 1), SignType1(privateHalf, raw),
         CKR_SIGNATURE_INVALID},
        {"data shorter than the payload", raw, SignType1(privateHalf, Bytes(raw.begin(), raw.end() - 1)),
         CKR_SIGNATURE_INVALID},
        {"a block of type 2", raw, SignRaw(privateHalf, [&] {
             Bytes block(privateHalf.ModulusBytes() - raw.size(), 0x5A);
             block[0] = 0x00, block[1] = 0x02, block.back() = 0x00;
             block.insert(block.end(), raw.begin(), raw.end());
             return block;
         }()),
         CKR_SIGNATURE_INVALID},
        {"fewer than eight FF bytes", raw, SignRaw(privateHalf, [&] {
             Bytes block = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
             block.insert(block.end(), privateHalf.ModulusBytes() - block.size() - raw.size(), 0x00);
             block.insert(block.end(), raw.begin(), raw.end());
             return block;
         }()),
         CKR_SIGNATURE_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init(CKM_RSA_PKCS, key), CKR_OK);
        EXPECT_EQ(Verify(c.data, c.signature), c.expected);
        EXPECT_FALSE(VerifyActive());
    }
}

// A signature is a number below the modulus: the sound signature plus the
// modulus, which opens to the same block, is refused (on the host's
// signature check and on its recovery of CKM_RSA_PKCS payloads).
TEST_F(VerifyTest, Signature_not_below_the_modulus_is_invalid) {
    StartLoggedIn("porvid-z3");
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const char* key;
    } cases[] = {{CKM_SHA256_RSA_PKCS, "Signature"}, {CKM_RSA_PKCS, "Signature"}, {CKM_RSA_X_509, "Auth."}};
    for (const auto& c : cases) {
        const CK_MECHANISM_TYPE mechanism = c.mechanism;
        SCOPED_TRACE(testing::Message() << "mechanism 0x" << std::hex << mechanism);
        const CK_OBJECT_HANDLE key = KeyLabelled(c.key);
        const sim::CardKey& privateHalf = *PrivateHalf(key);
        const std::size_t k = privateHalf.ModulusBytes();
        // s + n in k bytes: a message whose signature is small enough, or for
        // CKM_RSA_X_509 the data of the signature 2.
        auto plusModulus = [&](const Bytes& signature, Bytes& out) {
            const CryptoPP::Integer sum =
                CryptoPP::Integer(signature.data(), signature.size()) + privateHalf.rsa().GetModulus();
            if (sum.ByteCount() > k) return false;
            out.resize(k);
            sum.Encode(out.data(), out.size());
            return true;
        };
        Signed s;
        Bytes tooLarge;
        if (mechanism == CKM_RSA_X_509) {
            s.signature = Bytes(k, 0x00);
            s.signature.back() = 0x02;
            s.data = *privateHalf.RsaPublicRaw(s.signature);
            ASSERT_TRUE(plusModulus(s.signature, tooLarge));
        } else {
            for (int i = 0; i < 64 && tooLarge.empty(); ++i) {
                s = SignFor(privateHalf, mechanism, Text("message " + std::to_string(i)));
                plusModulus(s.signature, tooLarge);
            }
            ASSERT_FALSE(tooLarge.empty());
        }
        ASSERT_EQ(Init(mechanism, key), CKR_OK);
        EXPECT_EQ(Verify(s.data, s.signature), CKR_OK);
        ASSERT_EQ(Init(mechanism, key), CKR_OK);
        EXPECT_EQ(Verify(s.data, tooLarge), CKR_SIGNATURE_INVALID);
    }
}

// PSS verification takes the hash, MGF and salt length of the mechanism's
// parameter, as PSS signing does.
TEST_F(VerifyTest, Pss_verifies_with_the_parameters_mgf) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const sim::CardKey& privateHalf = *PrivateHalf(key);
    const Bytes message = Text("abc");
    const struct {
        CK_MECHANISM_TYPE mechanism;
        CK_RSA_PKCS_MGF_TYPE parameterMgf;
        CK_RSA_PKCS_MGF_TYPE signatureMgf;
        CK_RV expected;
    } cases[] = {
        {CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA256, CKG_MGF1_SHA256, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA1, CKG_MGF1_SHA1, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA512, CKG_MGF1_SHA512, CKR_OK},
        {CKM_SHA1_RSA_PKCS_PSS, CKG_MGF1_SHA384, CKG_MGF1_SHA384, CKR_OK},
        {CKM_SHA384_RSA_PKCS_PSS, CKG_MGF1_SHA1, CKG_MGF1_SHA1, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA1, CKG_MGF1_SHA256, CKR_SIGNATURE_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA256, CKG_MGF1_SHA1, CKR_SIGNATURE_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mechanism << " parameter MGF " << c.parameterMgf
                                        << " signature MGF " << c.signatureMgf);
        const CK_RSA_PKCS_PSS_PARAMS params = PssParams(c.mechanism, c.parameterMgf);
        ASSERT_EQ(InitWith(c.mechanism, &params, sizeof params, key), CKR_OK);
        EXPECT_EQ(Verify(message, SignPss(privateHalf, c.mechanism, c.signatureMgf, message)), c.expected);
    }
    // Crypto++'s own PSS signer: MGF1 over the message's hash.
    const CK_RSA_PKCS_PSS_PARAMS params = PssParams(CKM_SHA256_RSA_PKCS_PSS);
    ASSERT_EQ(InitWith(CKM_SHA256_RSA_PKCS_PSS, &params, sizeof params, key), CKR_OK);
    EXPECT_EQ(Verify(message, SignPssByLibrary(privateHalf, message)), CKR_OK);
}

// A PSS mechanism needs its parameter, of our structure's size, naming the
// mechanism's own hash and that hash's length as salt; a parameter refused
// ends an operation under way. The bare CKM_RSA_PKCS_PSS is no mechanism the
// token lists for verification: refused before the operation is touched.
TEST_F(VerifyTest, Pss_parameter_is_checked_at_init) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const CK_RSA_PKCS_PSS_PARAMS good = PssParams(CKM_SHA256_RSA_PKCS_PSS);
    struct Longer {
        CK_RSA_PKCS_PSS_PARAMS params;
        CK_ULONG extra;
    } const longer = {good, 0};
    const struct {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        CK_RSA_PKCS_PSS_PARAMS params;
        const void* parameter;  // null: params
        CK_ULONG length;
        CK_RV expected;
    } cases[] = {
        {"sound", CKM_SHA256_RSA_PKCS_PSS, good, nullptr, sizeof good, CKR_OK},
        {"any MGF1", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA384, 32}, nullptr, sizeof good, CKR_OK},
        {"no parameter", CKM_SHA256_RSA_PKCS_PSS, good, "", 0, CKR_MECHANISM_PARAM_INVALID},
        {"the Windows size", CKM_SHA256_RSA_PKCS_PSS, good, nullptr, 12, CKR_MECHANISM_PARAM_INVALID},
        {"longer than the structure", CKM_SHA256_RSA_PKCS_PSS, good, &longer, sizeof longer,
         CKR_MECHANISM_PARAM_INVALID},
        {"salt of another length", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 20}, nullptr, sizeof good,
         CKR_MECHANISM_PARAM_INVALID},
        {"another hash", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA_1, CKG_MGF1_SHA1, 20}, nullptr, sizeof good,
         CKR_MECHANISM_PARAM_INVALID},
        {"unknown MGF", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, 5, 32}, nullptr, sizeof good,
         CKR_MECHANISM_PARAM_INVALID},
        {"bare PSS", CKM_RSA_PKCS_PSS, good, nullptr, sizeof good, CKR_MECHANISM_INVALID},
    };
    const Bytes message = Text("abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS, key), CKR_OK);
        ASSERT_EQ(Update(message), CKR_OK);
        const void* parameter = c.parameter != nullptr ? c.parameter : &c.params;
        if (c.length == 0) parameter = nullptr;
        EXPECT_EQ(InitWith(c.mechanism, parameter, c.length, key), c.expected);
        EXPECT_EQ(VerifyActive(), c.expected != CKR_MECHANISM_PARAM_INVALID);
        if (c.expected == CKR_OK) {  // a fresh operation
            EXPECT_EQ(Verify(message, SignPss(*PrivateHalf(key), c.mechanism, c.params.mgf, message)), CKR_OK);
        }
    }
}

// The bytes of the signature that verification reads: never more than given.
// One shorter than the modulus (or the EC key's X) is refused by its length;
// an ECDSA signature shorter than r || s is taken as long as X. A valid
// signature with bytes appended is refused by its length too: it is not a
// second signature of the same data.
TEST_F(VerifyTest, Signature_is_as_long_as_the_keys_and_never_read_past_its_length) {
    StartLoggedIn("rvx-z4");
    const Bytes message = Text("abc");
    const CK_OBJECT_HANDLE rsa = KeyLabelled("Advanced Public Signature Key RSA");
    const CK_OBJECT_HANDLE ec = KeyLabelled("Advanced Public Signature Key ECC");
    const Bytes rsaSignature = SignPkcs1(*PrivateHalf(rsa), CKM_SHA256_RSA_PKCS, message);
    const Bytes ecSignature = SignEcdsa(*PrivateHalf(ec), CKM_ECDSA_SHA256, message);
    ASSERT_EQ(ecSignature.size(), 64u);
    const auto appended = [](Bytes signature, std::size_t n) {
        signature.insert(signature.end(), n, 0x00);
        return signature;
    };
    const struct {
        const char* what;
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE mechanism;
        Bytes signature;
        CK_RV expected;
    } cases[] = {
        {"RSA signature whole", rsa, CKM_SHA256_RSA_PKCS, rsaSignature, CKR_OK},
        {"RSA signature with a byte appended", rsa, CKM_SHA256_RSA_PKCS, appended(rsaSignature, 1),
         CKR_SIGNATURE_LEN_RANGE},
        {"RSA signature with its length appended", rsa, CKM_SHA256_RSA_PKCS, appended(rsaSignature, 256),
         CKR_SIGNATURE_LEN_RANGE},
        {"RSA signature one byte short", rsa, CKM_SHA256_RSA_PKCS,
         Bytes(rsaSignature.begin(), rsaSignature.end() - 1), CKR_SIGNATURE_LEN_RANGE},
        {"RSA signature of one byte", rsa, CKM_SHA256_RSA_PKCS, Bytes{0x01}, CKR_SIGNATURE_LEN_RANGE},
        {"no RSA signature", rsa, CKM_SHA256_RSA_PKCS, {}, CKR_SIGNATURE_LEN_RANGE},
        {"no CKM_RSA_PKCS signature", rsa, CKM_RSA_PKCS, {}, CKR_SIGNATURE_LEN_RANGE},
        {"ECDSA signature whole", ec, CKM_ECDSA_SHA256, ecSignature, CKR_OK},
        {"ECDSA signature with a byte appended", ec, CKM_ECDSA_SHA256, appended(ecSignature, 1),
         CKR_SIGNATURE_LEN_RANGE},
        {"ECDSA signature one byte short, taken as X long", ec, CKM_ECDSA_SHA256,
         Bytes(ecSignature.begin(), ecSignature.end() - 1), CKR_SIGNATURE_INVALID},
        {"ECDSA signature as long as X", ec, CKM_ECDSA_SHA256, Bytes(ecSignature.begin(), ecSignature.begin() + 32),
         CKR_SIGNATURE_INVALID},
        {"ECDSA signature shorter than X", ec, CKM_ECDSA_SHA256, Bytes(ecSignature.begin(), ecSignature.begin() + 31),
         CKR_SIGNATURE_LEN_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init(c.mechanism, c.key), CKR_OK);
        // A buffer of exactly the signature's bytes: a read past it shows
        // under the address sanitizer.
        std::unique_ptr<CK_BYTE[]> exact(new CK_BYTE[c.signature.size() + 1]);
        std::copy(c.signature.begin(), c.signature.end(), exact.get());
        const Bytes data = c.mechanism == CKM_RSA_PKCS ? Sha256DigestInfo(Digest(CKM_SHA256, message)) : message;
        EXPECT_EQ(C_Verify(session_, const_cast<CK_BYTE_PTR>(data.data()), data.size(),
                           c.signature.empty() ? nullptr : exact.get(), c.signature.size()),
                  c.expected);
        EXPECT_FALSE(VerifyActive());
    }
}

// (call sequence) -> (result, operation kept or ended, card commands sent),
// on the key-directory card: its RSA key verifies on the host, its EC keys
// on the card.
TEST_F(VerifyTest, Call_sequences_keep_or_end_the_verification_as_the_state_table_says) {
    StartLoggedIn("keydir");
    const CK_OBJECT_HANDLE rsa = KeyLabelled("Root key");
    const CK_OBJECT_HANDLE ec = KeyLabelled("Signature");
    const Bytes message = Text("abc");
    const Signed host = SignFor(*PrivateHalf(rsa), CKM_SHA256_RSA_PKCS, message);
    const Signed card = SignFor(*PrivateHalf(ec), CKM_ECDSA_SHA1, message);
    const Bytes info = Sha256DigestInfo(Digest(CKM_SHA256, message));
    const Bytes pkcs = SignType1(*PrivateHalf(rsa), info);
    auto init = [&](CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE k) { return [=] { ASSERT_EQ(Init(m, k), CKR_OK); }; };
    const auto initHost = init(CKM_SHA256_RSA_PKCS, rsa);
    const auto initCard = init(CKM_ECDSA_SHA1, ec);
    const auto initPkcs = init(CKM_RSA_PKCS, rsa);
    const auto initRaw = init(CKM_ECDSA, ec);
    const auto none = [] {};
    CK_BYTE* const noData = nullptr;
    struct Row {
        const char* what;
        std::function<void()> before;
        std::function<CK_RV()> call;
        CK_RV expected;
        bool kept;
        std::size_t commands;
    };
    const Row rows[] = {
        {"one-shot, not initialised", none, [&] { return Verify(host.data, host.signature); },
         CKR_OPERATION_NOT_INITIALIZED, false, 0},
        {"update, not initialised", none, [&] { return Update(message); }, CKR_OPERATION_NOT_INITIALIZED, false, 0},
        {"final, not initialised", none, [&] { return Final(host.signature); }, CKR_OPERATION_NOT_INITIALIZED, false,
         0},
        {"one-shot on the host", initHost, [&] { return Verify(host.data, host.signature); }, CKR_OK, false, 0},
        {"one-shot on the card", initCard, [&] { return Verify(card.data, card.signature); }, CKR_OK, false, 3},
        {"parts and final on the card",
         [&] {
             initCard();
             ASSERT_EQ(Update(message), CKR_OK);
         },
         [&] { return Final(card.signature); }, CKR_OK, false, 3},
        {"one-shot after an update",
         [&] {
             initHost();
             ASSERT_EQ(Update(message), CKR_OK);
         },
         [&] { return Verify(host.data, host.signature); }, CKR_OPERATION_NOT_INITIALIZED, true, 0},
        {"one-shot over the data length", initPkcs, [&] { return Verify(Bytes(246, 0x30), pkcs); },
         CKR_DATA_LEN_RANGE, true, 0},
        {"one-shot after its own over-length refusal",
         [&] {
             initPkcs();
             ASSERT_EQ(Verify(Bytes(246, 0x30), pkcs), CKR_DATA_LEN_RANGE);
         },
         [&] { return Verify(info, pkcs); }, CKR_OK, false, 0},
        {"update over the data length", initRaw, [&] { return Update(Bytes(1025, 0x30)); }, CKR_DATA_LEN_RANGE, false,
         0},
        {"second update over the data length",
         [&] {
             initRaw();
             ASSERT_EQ(Update(Bytes(1000, 0x30)), CKR_OK);
         },
         [&] { return Update(Bytes(25, 0x30)); }, CKR_DATA_LEN_RANGE, false, 0},
        {"update of nothing", initHost, [&] { return C_VerifyUpdate(session_, noData, 0); }, CKR_OK, true, 0},
        {"update without data behind its length", initHost, [&] { return C_VerifyUpdate(session_, noData, 3); },
         CKR_ARGUMENTS_BAD, false, 0},
        {"one-shot without data behind its length", initHost,
         [&] {
             return C_Verify(session_, noData, 3, const_cast<CK_BYTE_PTR>(host.signature.data()),
                             host.signature.size());
         },
         CKR_ARGUMENTS_BAD, false, 0},
        {"final without a signature behind its length", initHost, [&] { return C_VerifyFinal(session_, noData, 256); },
         CKR_ARGUMENTS_BAD, false, 0},
        {"one-shot, signature changed, on the host", initHost,
         [&] { return Verify(host.data, Flipped(host.signature, 9)); }, CKR_SIGNATURE_INVALID, false, 0},
        {"one-shot, signature changed, on the card", initCard,
         [&] { return Verify(card.data, Flipped(card.signature, 9)); }, CKR_SIGNATURE_INVALID, false, 3},
        {"card answering 6982",
         [&] {
             initCard();
             Readers().InjectFault(kReader, {0x2A, 0x00, 0xA8, 1, 0x6982, 0});
         },
         [&] { return Verify(card.data, card.signature); }, CKR_SIGNATURE_INVALID, false, 3},
        {"a new init replaces the operation",
         [&] {
             initHost();
             ASSERT_EQ(Update(message), CKR_OK);
             initCard();
         },
         [&] { return Verify(card.data, card.signature); }, CKR_OK, false, 3},
        {"init refused for a handle that names no key", initHost, [&] { return Init(CKM_SHA256_RSA_PKCS, 0x1234); },
         CKR_KEY_HANDLE_INVALID, true, 0},
        {"init refused for a private key", initHost,
         [&] { return Init(CKM_SHA256_RSA_PKCS, Objects(CKO_PRIVATE_KEY).at(0)); }, CKR_KEY_HANDLE_INVALID, true, 0},
        {"init refused for a key that may not verify", initHost,
         [&] { return Init(CKM_RSA_PKCS, KeyLabelled("Encryption")); }, CKR_KEY_HANDLE_INVALID, true, 0},
        {"init refused for a mechanism the key does not allow", initHost,
         [&] { return Init(CKM_SHA512_RSA_PKCS, rsa); }, CKR_MECHANISM_INVALID, true, 0},
        {"init refused for a mechanism of another key type", initHost, [&] { return Init(CKM_ECDSA, rsa); },
         CKR_MECHANISM_INVALID, true, 0},
        {"init without a mechanism", initHost, [&] { return C_VerifyInit(session_, nullptr, rsa); },
         CKR_ARGUMENTS_BAD, true, 0},
        {"init, SO logged in", [&] { LogInAs(CKU_SO); }, [&] { return Init(CKM_ECDSA_SHA1, ec); }, CKR_OK, true, 0},
        {"update, SO logged in",
         [&] {
             LogInAs(CKU_SO);
             initCard();
         },
         [&] { return Update(message); }, CKR_USER_NOT_LOGGED_IN, true, 0},
        {"final, SO logged in",
         [&] {
             LogInAs(CKU_SO);
             initCard();
         },
         [&] { return Final(card.signature); }, CKR_USER_NOT_LOGGED_IN, true, 0},
        {"one-shot, SO logged in",
         [&] {
             LogInAs(CKU_SO);
             initCard();
         },
         [&] { return Verify(card.data, card.signature); }, CKR_USER_NOT_LOGGED_IN, true, 0},
        {"init, nobody logged in", [&] { LogOut(); }, [&] { return Init(CKM_ECDSA_SHA1, ec); },
         CKR_USER_NOT_LOGGED_IN, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        Readers().ClearTrace(kReader);
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_EQ(VerifyActive(), row.kept);
        EXPECT_EQ(Sent().size(), row.commands);
        LogInAs(CKU_USER);
        EndOperations();
    }
}

// A one-shot call that the SO made fail keeps the data out: the user's
// one-shot call after it verifies the same data.
TEST_F(VerifyTest, Refused_one_shot_call_leaves_no_data_behind) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const Signed s = SignFor(*PrivateHalf(key), CKM_SHA256_RSA_PKCS, Text("abc"));
    LogInAs(CKU_SO);
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS, key), CKR_OK);
    EXPECT_EQ(Verify(s.data, s.signature), CKR_USER_NOT_LOGGED_IN);
    LogInAs(CKU_USER);
    EXPECT_EQ(Verify(s.data, s.signature), CKR_OK);
}

TEST_F(VerifyTest, Closed_session_and_a_new_token_end_the_operation) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = KeyLabelled("Signature");
    const Signed s = SignFor(*PrivateHalf(key), CKM_SHA256_RSA_PKCS, Text("abc"));
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS, key), CKR_OK);
    ASSERT_EQ(C_CloseSession(session_), CKR_OK);
    EXPECT_EQ(Verify(s.data, s.signature), CKR_SESSION_CLOSED);
    EXPECT_EQ(Update(s.data), CKR_SESSION_CLOSED);
    EXPECT_EQ(Final(s.signature), CKR_SESSION_CLOSED);
    EXPECT_EQ(Init(CKM_SHA256_RSA_PKCS, key), CKR_SESSION_CLOSED);

    // The card taken out and put back between init and final: the next call
    // that looks at the readers (verification on the host does not) detects
    // the token again, and its sessions are gone.
    session_ = Open(kRw);  // its application's sessions are logged in still
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS, key), CKR_OK);
    ASSERT_EQ(Update(s.data), CKR_OK);
    Readers().RemoveCard(kReader);
    Readers().InsertCard(kReader, card_);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_EQ(Final(s.signature), CKR_SESSION_HANDLE_INVALID);
}

// CKM_ECDSA takes data longer than the curve's order by its leftmost bits, as
// ECDSA does: a SHA-512 digest under a 256-bit key, on the host and on the
// key-directory card.
TEST_F(VerifyTest, Ecdsa_data_longer_than_the_order_is_taken_by_its_leftmost_bits) {
    const Bytes message = Text("abc");
    for (const auto& [kind, label] : {std::pair<const char*, const char*>{"rvx-z4", "Advanced Public Signature Key ECC"},
                                      {"keydir", "Signature"}}) {
        SCOPED_TRACE(kind);
        StartLoggedIn(kind);
        const CK_OBJECT_HANDLE key = KeyLabelled(label);
        const Bytes digest = Digest(CKM_SHA512, message);
        const Bytes signature = SignEcdsa(*PrivateHalf(key), CKM_ECDSA, message, CKM_SHA512);
        ASSERT_EQ(Init(CKM_ECDSA, key), CKR_OK);
        EXPECT_EQ(Verify(digest, signature), CKR_OK);
        ASSERT_EQ(Init(CKM_ECDSA, key), CKR_OK);
        EXPECT_EQ(Verify(Flipped(digest, 0), signature), CKR_SIGNATURE_INVALID);
        Stop();
    }
}

}  // namespace
}  // namespace verifytest
