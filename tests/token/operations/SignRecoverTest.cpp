// Signing with message recovery (CKM_RSA_9796): the block that the card
// signs, recovered from the signature by Crypto++ with the card's key; the
// sign-recover state as a table of calls; the checks of the card's answers
// before and after the signature.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <cryptopp/ripemd.h>

#include "tests/token/operations/SignTestSupport.h"

namespace {

using namespace signtest;

class SignRecoverTest : public SignFixture {
protected:
    // Every RSA key of the token that signs with recovery and that the card
    // holds.
    std::vector<CK_OBJECT_HANDLE> RecoveryKeys() {
        std::vector<CK_OBJECT_HANDLE> keys;
        // A key qualifies only when it has CKA_SIGN_RECOVER, when CardKeyOf finds a card key for
        // it (the first call is the null check) and when that card key is RSA.
        for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY))
            if (Flag(key, CKA_SIGN_RECOVER) && CardKeyOf(key) && CardKeyOf(key)->type() == sim::CardKey::Type::Rsa)
                keys.push_back(key);
        return keys;
    }
    // The mechanism defaults to CKM_RSA_9796 with no parameter. Other types are passed to test
    // rejection.
    CK_RV Init(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type = CKM_RSA_9796) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        return C_SignRecoverInit(session_, &mechanism, key);
    }
    // This is the two-call pattern: a null output asks for the length, and a buffer of that size
    // is then filled. If the query fails, signature is left unchanged.
    CK_RV Recover(const sim::Bytes& data, sim::Bytes& signature) {
        CK_ULONG length = 0;
        CK_BYTE_PTR in = const_cast<CK_BYTE_PTR>(data.data());
        CK_RV rv = C_SignRecover(session_, in, static_cast<CK_ULONG>(data.size()), nullptr, &length);
        if (rv != CKR_OK) return rv;
        signature.assign(length, 0);
        // Only the bytes that the second call reports as written are kept.
        rv = C_SignRecover(session_, in, static_cast<CK_ULONG>(data.size()), signature.data(), &length);
        signature.resize(length);
        return rv;
    }
    // Whether a signature with recovery is under way: a length query
    // answers, and keeps it.
    bool Active() {
        // Under PKCS#11 a call with a null output only answers the length and does not end the
        // operation. Active can therefore be called between steps without changing the state; any
        // error reads as false.
        CK_ULONG length = 0;
        CK_BYTE none = 0;
        return C_SignRecover(session_, &none, 0, nullptr, &length) == CKR_OK;
    }
    int Commands() {
        int n = 0;
        // Each command sent to the reader is one trace line starting with "> ". rfind at position
        // 0 tests for that prefix.
        for (const auto& line : Readers().Trace(kReader)) n += line.rfind("> ", 0) == 0 ? 1 : 0;
        return n;
    }
};

// The recovery block of the data, written out: header and padding, the
// data, the RIPEMD-160 DigestInfo prefix, the hash by Crypto++, BC.
sim::Bytes ExpectedBlock(const sim::Bytes& data) {
    // Every block is 100 bytes. With 63 data bytes it is 4A, 63, 15, 20 and BC. With 20 data bytes
    // it is 4B, 42 BB, BA, 20, then the same 15 + 20 + 1. Callers pass at most 63 bytes.
    sim::Bytes block;
    if (data.size() == 63) {
        block = {0x4A};
    } else {
        block = {0x4B};
        // The padding shrinks as the data grows, so header, padding, BA and data always fill 64
        // bytes.
        block.insert(block.end(), 62 - data.size(), 0xBB);
        block.push_back(0xBA);
    }
    block.insert(block.end(), data.begin(), data.end());
    const sim::Bytes prefix = sim::FromHex("3021300906052B2403020105000414");
    block.insert(block.end(), prefix.begin(), prefix.end());
    sim::Bytes hash(20);
    // The hash covers the data alone, not the header or the padding.
    CryptoPP::RIPEMD160().CalculateDigest(hash.data(), data.data(), data.size());
    block.insert(block.end(), hash.begin(), hash.end());
    block.push_back(0xBC);
    return block;
}

TEST_F(SignRecoverTest, The_card_key_recovers_the_block_of_0_1_and_63_bytes) {
    for (const char* kind : {"porvid-z3", "porvid-z4", "rvx-z4", "vemo-rsa"}) {
        SCOPED_TRACE(kind);
        StartLoggedIn(kind);
        const std::vector<CK_OBJECT_HANDLE> keys = RecoveryKeys();
        EXPECT_FALSE(keys.empty());
        for (CK_OBJECT_HANDLE key : keys) {
            SCOPED_TRACE(testing::Message() << "key " << std::hex << key);
            const sim::CardKey cardKey = *CardKeyOf(key);
            // The lengths 0, 1 and 63 give the most padding, the least padding, and a block with
            // no padding and header 4A.
            for (std::size_t n : {0u, 1u, 63u}) {
                SCOPED_TRACE(n);
                sim::Bytes data(n);
                // The bytes 0x30, 0x31, … differ from each other, so a byte moved or dropped in
                // the block shows.
                for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0x30 + i);
                ASSERT_EQ(Init(key), CKR_OK);
                sim::Bytes signature;
                ASSERT_EQ(Recover(data, signature), CKR_OK);
                ASSERT_EQ(signature.size(), cardKey.ModulusBytes());
                // The public-key operation undoes the card's signature. The result must be the
                // expected block, wrapped by Pkcs1Type1 to the modulus length.
                EXPECT_EQ(RsaPublic(cardKey, signature), Pkcs1Type1(ExpectedBlock(data), cardKey.ModulusBytes()));
            }
            // 64 bytes is one more than the block holds, so the module must answer
            // CKR_DATA_LEN_RANGE.
            const sim::Bytes tooMuch(64, 0x11);
            sim::Bytes signature;
            ASSERT_EQ(Init(key), CKR_OK);
            EXPECT_EQ(Recover(tooMuch, signature), CKR_DATA_LEN_RANGE);
        }
    }
}

TEST_F(SignRecoverTest, Calls_keep_or_end_the_signature_with_recovery) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().front();
    CK_OBJECT_HANDLE noRecovery = 0;
    // noRecovery ends as the last private key without CKA_SIGN_RECOVER.
    for (CK_OBJECT_HANDLE k : Find(CKO_PRIVATE_KEY))
        if (!Flag(k, CKA_SIGN_RECOVER)) noRecovery = k;
    // size is used as the exact output size, so size - 1 is one byte short in the short-buffer
    // step.
    const CK_ULONG size = Slot().Objects().GetKeyLength(key);
    sim::Bytes data(20, 0x42), out(600), tooMuch(64, 0x11);
    CK_ULONG length = 0;
    // length is set to the buffer's capacity before each call. Afterwards it holds the length the
    // module wrote or needs.
    auto recover = [&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR buffer, CK_ULONG bufferSize) {
        length = bufferSize;
        return C_SignRecover(session_, in, n, buffer, &length);
    };
    // A fault is injected for the command with this INS and P1, answering with status word sw. A
    // full signature is then attempted, so the step's command count shows how far it got.
    auto refuse = [&](std::uint8_t ins, int p1, std::uint16_t sw) {
        Readers().InjectFault(kReader, {ins, p1, -1, 1, sw, 0});
        return recover(data.data(), 20, out.data(), size);
    };
    // On porvid-z3 the signature goes after SELECT of the master file and of
    // the key's application and MANAGE SECURITY ENVIRONMENT: four commands.
    const Step steps[] = {
        {"signature before any init", [&] { return recover(data.data(), 20, out.data(), size); },
         CKR_OPERATION_NOT_INITIALIZED, false, 0},
        {"init with another mechanism", [&] { return Init(key, CKM_RSA_PKCS); }, CKR_MECHANISM_INVALID, false, 0},
        {"init with a key that does not recover", [&] { return Init(noRecovery); }, CKR_KEY_HANDLE_INVALID, false,
         0},
        {"init without a mechanism", [&] { return C_SignRecoverInit(session_, nullptr, key); }, CKR_ARGUMENTS_BAD,
         false, 0},
        {"init", [&] { return Init(key); }, CKR_OK, true, 0},
        {"length query", [&] { return recover(data.data(), 20, nullptr, 0); }, CKR_OK, true, 0},
        {"short buffer", [&] { return recover(data.data(), 20, out.data(), size - 1); }, CKR_BUFFER_TOO_SMALL, true,
         0},
        {"no data behind a length", [&] { return recover(nullptr, 20, out.data(), size); }, CKR_ARGUMENTS_BAD, false,
         0},
        {"init after missing data", [&] { return Init(key); }, CKR_OK, true, 0},
        {"no length", [&] { return C_SignRecover(session_, data.data(), 20, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false, 0},
        {"init after a missing length", [&] { return Init(key); }, CKR_OK, true, 0},
        {"signature", [&] { return recover(data.data(), 20, out.data(), size); }, CKR_OK, true, 4},
        {"signature again", [&] { return recover(data.data(), 20, out.data(), 600); }, CKR_OK, true, 4},
        {"too much data", [&] { return recover(tooMuch.data(), 64, out.data(), size); }, CKR_DATA_LEN_RANGE, false,
         0},
        {"init before a refused master file", [&] { return Init(key); }, CKR_OK, true, 0},
        {"the master file refused", [&] { return refuse(0xA4, 0x00, 0x6A82); }, CKR_FUNCTION_FAILED, false, 1},
        {"init before a refused application", [&] { return Init(key); }, CKR_OK, true, 0},
        {"the application refused", [&] { return refuse(0xA4, 0x04, 0x6A82); }, CKR_FUNCTION_FAILED, false, 2},
        {"init before a refused environment", [&] { return Init(key); }, CKR_OK, true, 0},
        {"the environment refused", [&] { return refuse(0x22, 0x41, 0x6A88); }, CKR_FUNCTION_FAILED, false, 3},
        {"init before a lost security status", [&] { return Init(key); }, CKR_OK, true, 0},
        {"the signature refused with 6982", [&] { return refuse(0x2A, 0x9E, 0x6982); }, CKR_FUNCTION_FAILED, false,
         4},
        {"init before an empty answer", [&] { return Init(key); }, CKR_OK, true, 0},
        {"9000 without a signature", [&] { return refuse(0x2A, 0x9E, 0x9000); }, CKR_FUNCTION_FAILED, false, 4},
        {"init before the key goes", [&] { return Init(key); }, CKR_OK, true, 0},
        {"the key is gone", [&] {
             // The private key is deleted after the init, so the signature fails before any
             // command reaches the card and the operation ends.
             Slot().Objects().FindBundleByHandle(key)->DeletePrivateKey();
             return recover(data.data(), 20, out.data(), size);
         },
         CKR_FUNCTION_FAILED, false, 0},
    };
    // Each step runs on the state left by the one before it. The trace is cleared first, so
    // Commands counts only this step's commands.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(s.call(), s.expected);
        EXPECT_EQ(Commands(), s.commands);
        EXPECT_EQ(Active(), s.activeAfter);
    }
}

// The sign and sign-recover states are apart: each goes on while the other
// starts and ends; the steps after the init need the user.
TEST_F(SignRecoverTest, Sign_and_sign_recover_are_independent) {
    StartLoggedIn("porvid-z3");
    const CK_OBJECT_HANDLE key = RecoveryKeys().front();
    CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    // A multi-part signature is started and left open across the whole sign-recover.
    ASSERT_EQ(C_SignInit(session_, &sha256, key), CKR_OK);
    CK_BYTE data[3] = {'a', 'b', 'c'};
    ASSERT_EQ(C_SignUpdate(session_, data, 3), CKR_OK);
    ASSERT_EQ(Init(key), CKR_OK);
    sim::Bytes signature;
    ASSERT_EQ(Recover(sim::Bytes(data, data + 3), signature), CKR_OK);
    // The successful recovery leaves sign-recover active, as in the steps table.
    EXPECT_TRUE(Active());
    CK_BYTE out[512];
    CK_ULONG length = sizeof out;
    // The signature begun before the sign-recover init still finishes, and is checked with the
    // card key.
    ASSERT_EQ(C_SignFinal(session_, out, &length), CKR_OK);
    EXPECT_TRUE(VerifiedIndependently(*CardKeyOf(key), CKM_SHA256_RSA_PKCS, sim::Bytes(data, data + 3),
                                      sim::Bytes(out, out + length)));
    // Ending the signature leaves sign-recover running.
    EXPECT_TRUE(Active());

    ASSERT_EQ(C_Logout(session_), CKR_OK);
    // The SO logs in with kSoPin passed as 8 bytes.
    ASSERT_EQ(C_Login(session_, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(sim::images::kSoPin)), 8),
              CKR_OK);
    // The init succeeds for the SO, but the recovery itself needs the user and answers
    // CKR_USER_NOT_LOGGED_IN.
    ASSERT_EQ(Init(key), CKR_OK);
    EXPECT_EQ(Recover(sim::Bytes(data, data + 3), signature), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
