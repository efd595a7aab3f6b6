// Verification with message recovery through the Cryptoki interface:
// CKM_RSA_9796 signatures made with the simulated card's private keys by
// Crypto++ open to their messages on every kind that lists the mechanism,
// blocks of every shape are judged, and the operation keeps or ends as its
// rules say, without a card command.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/token/operations/VerifyFixture.h"
#include "token/operations/VerifyRecoverOperation.h"

namespace verifytest {
namespace {

const Bytes kRipemd160Prefix = sim::FromHex("302130090605 2B2403020105000414");
const Bytes kSha1Prefix = sim::FromHex("302130090605 2B0E03021A05000414");

Bytes Message(std::size_t length) {
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(0x30 + i);
    return message;
}

// The recovery block of a message as the signer lays it out: 4A and 63
// bytes, or 4B, BB up to the message, BA and the message; then the hash's
// DigestInfo prefix, the hash of the message and BC.
Bytes RecoveryBlock(const Bytes& message, CK_MECHANISM_TYPE hashAlg = CKM_RIPEMD160) {
    Bytes block;
    if (message.size() == 63) {
        block = {0x4A};
    } else {
        block = {0x4B};
        block.insert(block.end(), 62 - message.size(), 0xBB);
        block.push_back(0xBA);
    }
    block.insert(block.end(), message.begin(), message.end());
    const Bytes& prefix = hashAlg == CKM_SHA_1 ? kSha1Prefix : kRipemd160Prefix;
    block.insert(block.end(), prefix.begin(), prefix.end());
    const Bytes hash = Digest(hashAlg, message);
    block.insert(block.end(), hash.begin(), hash.end());
    block.push_back(0xBC);
    return block;
}

class VerifyRecoverTest : public VerifyFixture {
protected:
    CK_RV Init(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type = CKM_RSA_9796) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        return C_VerifyRecoverInit(session_, &mechanism, key);
    }
    CK_RV Recover(const Bytes& signature, CK_BYTE_PTR out, CK_ULONG* length) {
        return C_VerifyRecover(session_, const_cast<CK_BYTE_PTR>(signature.data()), signature.size(), out, length);
    }
    // The message the signature opens to, or the result that refused it.
    CK_RV RecoverAll(const Bytes& signature, Bytes& message) {
        message.assign(kRecoveryBlockLength, 0);
        CK_ULONG length = message.size();
        const CK_RV rv = Recover(signature, message.data(), &length);
        message.resize(rv == CKR_OK ? length : 0);
        return rv;
    }
    // The public keys that may verify with recovery under a listed size.
    Handles RecoveryKeys() {
        const CK_MECHANISM_INFO info = MechanismInfo(CKM_RSA_9796);
        Handles keys;
        for (CK_OBJECT_HANDLE key : PublicKeys()) {
            const CK_ULONG bits = Attribute(key, CKA_MODULUS).size() * 8;
            if (KeyType(key) == CKK_RSA && Flag(key, CKA_VERIFY_RECOVER) && bits >= info.ulMinKeySize &&
                bits <= info.ulMaxKeySize)
                keys.push_back(key);
        }
        return keys;
    }
};

TEST_F(VerifyRecoverTest, Signatures_of_the_card_keys_open_to_their_messages_on_every_kind) {
    for (const char* kind : {"porvid-z3", "porvid-z4", "rvx-z4", "vemo-rsa", "mavik-z3"}) {
        SCOPED_TRACE(kind);
        StartLoggedIn(kind);
        const Handles keys = RecoveryKeys();
        EXPECT_FALSE(keys.empty());
        for (CK_OBJECT_HANDLE key : keys) {
            SCOPED_TRACE(Label(key));
            const sim::CardKey* privateHalf = PrivateHalf(key);
            ASSERT_NE(privateHalf, nullptr);
            for (std::size_t length : {0, 1, 62, 63}) {
                for (CK_MECHANISM_TYPE hashAlg : {CKM_RIPEMD160, CKM_SHA_1}) {
                    SCOPED_TRACE(testing::Message() << length << " bytes, hash " << hashAlg);
                    const Bytes message = Message(length);
                    const Bytes signature = SignType1(*privateHalf, RecoveryBlock(message, hashAlg));
                    Readers().ClearTrace(kReader);
                    ASSERT_EQ(Init(key), CKR_OK);
                    Bytes recovered;
                    EXPECT_EQ(RecoverAll(signature, recovered), CKR_OK);
                    EXPECT_EQ(recovered, message);
                    EXPECT_FALSE(RecoverActive());
                    EXPECT_TRUE(Sent().empty());
                }
            }
            // A block whose hash does not match its message.
            Bytes block = RecoveryBlock(Message(1));
            block[1] ^= 0x01;
            ASSERT_EQ(Init(key), CKR_OK);
            Bytes recovered;
            EXPECT_EQ(RecoverAll(SignType1(*privateHalf, block), recovered), CKR_SIGNATURE_INVALID);
            EXPECT_FALSE(RecoverActive());
        }
        Stop();
    }
}

// Blocks of every shape, signed as type-1 payloads: what C_VerifyRecover
// makes of them.
TEST_F(VerifyRecoverTest, Blocks_are_judged_by_header_trailer_prefix_and_hash) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().at(0);
    const sim::CardKey& privateHalf = *PrivateHalf(key);
    const Bytes valid = RecoveryBlock(Message(10));
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes block = valid;
        block.at(at) = value;
        return block;
    };
    // A block that ends right after its header and the hash's tail, less one byte.
    Bytes tooShort = {0x4A};
    tooShort.insert(tooShort.end(), kRipemd160Prefix.begin() + 1, kRipemd160Prefix.end());
    const Bytes hash = Digest(CKM_RIPEMD160, {});
    tooShort.insert(tooShort.end(), hash.begin(), hash.end());
    tooShort.push_back(0xBC);
    const Bytes shortestPadded = [&] {  // 4B BA, no message, then the tail
        Bytes block = {0x4B, 0xBA};
        block.insert(block.end(), kRipemd160Prefix.begin(), kRipemd160Prefix.end());
        block.insert(block.end(), hash.begin(), hash.end());
        block.push_back(0xBC);
        return block;
    }();
    const Bytes unknownPrefix = [&] {
        Bytes block = valid;
        block[valid.size() - 36 + 7] = 0x0F;  // another hash's identifier
        return block;
    }();
    const struct {
        const char* what;
        Bytes block;
        CK_RV expected;
        Bytes message;
    } cases[] = {
        {"sound block", valid, CKR_OK, Message(10)},
        {"shortest block with padding", shortestPadded, CKR_OK, {}},
        {"header neither 4A nor 4B", changed(0, 0x4C), CKR_SIGNATURE_INVALID, {}},
        {"padding without BA", Bytes(valid.begin(), valid.begin() + 53), CKR_SIGNATURE_INVALID, {}},
        {"padding run broken", changed(5, 0xBC), CKR_SIGNATURE_INVALID, {}},
        {"trailer not BC", changed(valid.size() - 1, 0xCC), CKR_SIGNATURE_INVALID, {}},
        {"unknown hash prefix", unknownPrefix, CKR_SIGNATURE_INVALID, {}},
        {"hash of another message", changed(valid.size() - 2, 0x00), CKR_SIGNATURE_INVALID, {}},
        {"shorter than header and tail", tooShort, CKR_SIGNATURE_INVALID, {}},
        {"header alone", {0x4A}, CKR_SIGNATURE_INVALID, {}},
        {"empty payload", {}, CKR_SIGNATURE_INVALID, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Init(key), CKR_OK);
        Bytes recovered;
        EXPECT_EQ(RecoverAll(SignType1(privateHalf, c.block), recovered), c.expected);
        EXPECT_EQ(recovered, c.message);
        EXPECT_FALSE(RecoverActive());
    }
}

// The signature must open to a PKCS #1 type-1 block with eight FF bytes at
// least: with seven the block is no signature, whatever it carries. Only
// recovery shows it: the payload is then longer than any data C_Verify takes.
TEST_F(VerifyRecoverTest, Type_one_block_needs_eight_ff_bytes) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().at(0);
    const sim::CardKey& privateHalf = *PrivateHalf(key);
    const std::size_t k = privateHalf.ModulusBytes();
    for (const std::size_t ffBytes : {8, 7}) {
        SCOPED_TRACE(testing::Message() << ffBytes << " FF bytes");
        // 4B BA, a message filling the rest of the block, the tail.
        const Bytes message = Message(k - 3 - ffBytes - 2 - 36);
        Bytes block = {0x4B, 0xBA};
        block.insert(block.end(), message.begin(), message.end());
        const Bytes hash = Digest(CKM_RIPEMD160, message);
        block.insert(block.end(), kRipemd160Prefix.begin(), kRipemd160Prefix.end());
        block.insert(block.end(), hash.begin(), hash.end());
        block.push_back(0xBC);
        Bytes padded = {0x00, 0x01};
        padded.insert(padded.end(), ffBytes, 0xFF);
        padded.push_back(0x00);
        padded.insert(padded.end(), block.begin(), block.end());
        ASSERT_EQ(padded.size(), k);
        ASSERT_EQ(Init(key), CKR_OK);
        Bytes recovered(k);
        CK_ULONG length = recovered.size();
        EXPECT_EQ(Recover(SignRaw(privateHalf, padded), recovered.data(), &length),
                  ffBytes == 8 ? CKR_OK : CKR_SIGNATURE_INVALID);
        if (ffBytes == 8) {
            EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + length), message);
        }
    }
}

// (call sequence) -> (result, data length reported, operation kept); no row
// sends a card command.
TEST_F(VerifyRecoverTest, Call_sequences_keep_or_end_the_recovery_as_the_state_table_says) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().at(0);
    const sim::CardKey& privateHalf = *PrivateHalf(key);
    const Bytes message = Message(20);
    const Bytes signature = SignType1(privateHalf, RecoveryBlock(message));
    const Bytes modulus = Attribute(key, CKA_MODULUS);
    Bytes out(kRecoveryBlockLength);
    CK_ULONG length = 0;
    auto recover = [&](const Bytes& s, CK_ULONG given) {
        length = given;
        return Recover(s, out.data(), &length);
    };
    const CK_ULONG kUnchanged = 0xABCDEF;
    struct Row {
        const char* what;
        std::function<void()> before;
        std::function<CK_RV()> call;
        CK_RV expected;
        CK_ULONG length;
        bool kept;
    };
    auto init = [&] { ASSERT_EQ(Init(key), CKR_OK); };
    auto none = [] {};
    const Row rows[] = {
        {"not initialised", none, [&] { return recover(signature, 100); }, CKR_OPERATION_NOT_INITIALIZED, 100, false},
        {"length query", init,
         [&] {
             length = kUnchanged;
             return Recover(signature, nullptr, &length);
         },
         CKR_OK, kRecoveryBlockLength, true},
        {"buffer one byte short", init, [&] { return recover(signature, 19); }, CKR_BUFFER_TOO_SMALL, 20, true},
        {"buffer of the message's length", init, [&] { return recover(signature, 20); }, CKR_OK, 20, false},
        {"signature opens to no type-1 block", init, [&] { return recover(SignRaw(privateHalf, message), 100); },
         CKR_SIGNATURE_INVALID, 0, false},
        {"signature not below the modulus", init, [&] { return recover(Bytes(modulus.size(), 0xFF), 100); },
         CKR_SIGNATURE_INVALID, 0, false},
        {"signature missing behind its length", init,
         [&] {
             length = 100;
             return C_VerifyRecover(session_, nullptr, 256, out.data(), &length);
         },
         CKR_ARGUMENTS_BAD, 100, false},
        {"length pointer missing", init,
         [&] {
             return C_VerifyRecover(session_, const_cast<CK_BYTE_PTR>(signature.data()), signature.size(), out.data(),
                                    nullptr);
         },
         CKR_ARGUMENTS_BAD, kUnchanged, false},
        {"a new init replaces the operation", [&] { init(), init(); }, [&] { return recover(signature, 100); }, CKR_OK,
         20, false},
        {"init refused for a private key", init, [&] { return Init(Objects(CKO_PRIVATE_KEY).at(0)); },
         CKR_KEY_HANDLE_INVALID, kUnchanged, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        Readers().ClearTrace(kReader);
        length = kUnchanged;
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(RecoverActive(), row.kept);
        EXPECT_TRUE(Sent().empty());
        C_VerifyRecover(session_, nullptr, 0, nullptr, nullptr);  // ends any operation left
    }
}

// The init's checks in their order, each refusal leaving an operation under
// way as it was, and the login each step needs.
TEST_F(VerifyRecoverTest, Init_checks_the_mechanism_the_key_and_the_login) {
    StartLoggedIn("rvx-z4");
    const CK_OBJECT_HANDLE key = RecoveryKeys().at(0);
    CK_OBJECT_HANDLE ecKey = 0;
    for (CK_OBJECT_HANDLE k : PublicKeys())
        if (KeyType(k) == CKK_EC && Flag(k, CKA_VERIFY_RECOVER)) ecKey = k;
    ASSERT_NE(ecKey, 0u);
    const struct {
        const char* what;
        std::function<CK_RV()> call;
        CK_RV expected;
    } cases[] = {
        {"no mechanism", [&] { return C_VerifyRecoverInit(session_, nullptr, key); }, CKR_ARGUMENTS_BAD},
        {"no key", [&] { return Init(0x12345678); }, CKR_KEY_HANDLE_INVALID},
        {"a private key", [&] { return Init(Objects(CKO_PRIVATE_KEY).at(0)); }, CKR_KEY_HANDLE_INVALID},
        {"a certificate", [&] { return Init(Objects(CKO_CERTIFICATE).at(0)); }, CKR_KEY_HANDLE_INVALID},
        {"a mechanism listed without recovery", [&] { return Init(key, CKM_SHA256_RSA_PKCS); },
         CKR_MECHANISM_INVALID},
        {"a mechanism not listed", [&] { return Init(key, CKM_MD5_RSA_PKCS); }, CKR_MECHANISM_INVALID},
        {"an EC key outside the listed sizes", [&] { return Init(ecKey); }, CKR_MECHANISM_INVALID},
    };
    ASSERT_EQ(Init(key), CKR_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_TRUE(RecoverActive());
    }
    // A parameter is ignored.
    CK_BYTE parameter[12] = {};
    CK_MECHANISM withParameter = {CKM_RSA_9796, parameter, sizeof parameter};
    EXPECT_EQ(C_VerifyRecoverInit(session_, &withParameter, key), CKR_OK);

    // The SO may begin, only the user recover.
    const Bytes signature = SignType1(*PrivateHalf(key), RecoveryBlock(Message(5)));
    Bytes recovered;
    LogInAs(CKU_SO);
    EXPECT_EQ(Init(key), CKR_OK);
    EXPECT_EQ(RecoverAll(signature, recovered), CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(RecoverActive());
    LogInAs(CKU_USER);
    EXPECT_EQ(RecoverAll(signature, recovered), CKR_OK);
    EXPECT_EQ(recovered, Message(5));
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    EXPECT_EQ(Init(key), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(VerifyRecoverTest, Closed_session_and_a_new_token_end_the_operation) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().at(0);
    const Bytes signature = SignType1(*PrivateHalf(key), RecoveryBlock(Message(5)));
    Bytes recovered;
    ASSERT_EQ(Init(key), CKR_OK);
    ASSERT_EQ(C_CloseSession(session_), CKR_OK);
    EXPECT_EQ(RecoverAll(signature, recovered), CKR_SESSION_CLOSED);
    EXPECT_EQ(Init(key), CKR_SESSION_CLOSED);

    // The card taken out and put back between init and recovery: the next
    // call that looks at the readers (verification on the host does not)
    // detects the token again, and its sessions are gone.
    session_ = Open(kRw);  // its application's sessions are logged in still
    ASSERT_EQ(Init(key), CKR_OK);
    Readers().RemoveCard(kReader);
    Readers().InsertCard(kReader, card_);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_EQ(RecoverAll(signature, recovered), CKR_SESSION_HANDLE_INVALID);
}

}  // namespace
}  // namespace verifytest
