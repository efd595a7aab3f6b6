// Encryption through the Cryptoki interface: what C_Encrypt makes with each
// public key and mechanism decrypts with Crypto++ under the simulator's own
// private key; the mechanisms, parameters and lengths it takes; the
// streaming of one block; and the state table of the steps, none of which
// sends a card command.
#include <gtest/gtest.h>

#include "tests/token/operations/CipherFixture.h"

namespace {

using namespace ciphertest;

// Adds to CipherFixture only a way to pick one fixed key; the length cases below index the modulus
// at byte 255, so they depend on that key being 2048 bits, or k = 256 bytes.
class EncryptTest : public CipherFixture {
protected:
    // The first 2048-bit public key of porvid-z3 that encrypts.
    TokenKey Key2048() {
        // Takes the first public key with CKA_ENCRYPT, in the order Keys returns them, whose size
        // is exactly 2048 bits; larger or smaller keys are passed over.
        for (const TokenKey& key : Keys(CKO_PUBLIC_KEY, CKA_ENCRYPT))
            if (key.bits == 2048) return key;
        // When no such key exists the exception escapes the test body, so the calling test fails
        // at once rather than running with a default handle.
        throw std::runtime_error("no 2048-bit key");
    }
};

// For each kind in kCipherKinds the test compares the token's encrypt mechanisms with the kind's
// expected set, then checks that every listed mechanism, on every encrypting public key, produces
// a ciphertext the simulator's private key turns back into the data.
TEST_F(EncryptTest, Ciphertexts_decrypt_with_the_cards_private_keys_on_every_kind) {
    for (const Kind& kind : kCipherKinds) {
        SCOPED_TRACE(kind.name);
        // Each kind starts afresh from its name and edition, so keys and listed mechanisms are
        // read again for every kind.
        Begin(kind.name, kind.edition);
        const auto keys = Keys(CKO_PUBLIC_KEY, CKA_ENCRYPT);
        EXPECT_FALSE(keys.empty());
        // The loop below skips every mechanism the token does not list, so this equality check is
        // the only place an extra or absent mechanism shows up.
        const std::set<std::string> listed = ListedCipherMechanisms(CKF_ENCRYPT);
        EXPECT_EQ(listed, kind.mechanisms);
        std::set<std::string> ran;
        // The trace is cleared after setup and key listing, so the closing Sent() check covers
        // only the encryptions.
        Readers().ClearTrace(kReader);
        for (const TokenKey& key : keys) {
            for (CipherMechanism m : CipherMechanisms()) {
                SCOPED_TRACE(key.label + " " + m.name);
                if (listed.count(m.name) == 0) continue;
                ran.insert(m.name);
                // Modulus length in bytes, rounded up: a 2048-bit key gives (2048 + 7) / 8 = 256,
                // and a 2047-bit key also gives 256.
                const std::size_t k = (key.bits + 7) / 8;
                // The padded mechanisms get 0, 1 and 40 bytes of data, so the empty message is
                // covered as well.
                for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
                    // Raw X.509 takes exactly k bytes whatever the loop's length, so the length is
                    // put in the first byte and the three raw cases differ only there.
                    Bytes data = Pattern(m.type == CKM_RSA_X_509 ? k : length);
                    if (m.type == CKM_RSA_X_509) data[0] = static_cast<std::uint8_t>(length);  // below the modulus
                    const Bytes ciphertext = Encrypted(m, key.handle, data);
                    // Every ciphertext is one modulus-sized block, k bytes, whether the message
                    // was empty or 40 bytes long.
                    EXPECT_EQ(ciphertext.size(), k);
                    // Comparing hex strings makes a failing comparison print readable bytes.
                    EXPECT_EQ(sim::ToHex(PeerDecrypt(m, key.simKey, ciphertext)), sim::ToHex(data));
                }
            }
        }
        // Every mechanism the token lists for encryption ran with some key.
        EXPECT_EQ(ran, listed);
        // No card command was sent for any key or mechanism of this kind.
        EXPECT_TRUE(Sent().empty());
    }
}

// (mechanism, data on a 2048-bit key) -> result of C_Encrypt and whether the
// encryption is still under way: k - 11 bytes with PKCS #1 v1.5,
// k - 2 hLen - 2 with OAEP, exactly k with raw X.509 and only values below
// the modulus. Data longer than a block is refused before anything is
// taken and keeps the operation; a block the encryption itself refuses
// ends it.
TEST_F(EncryptTest, Each_mechanism_takes_its_data_lengths) {
    // Only one kind is used here; its 2048-bit key fixes every length in the table below.
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Key2048();
    const Bytes modulus = Attribute(key.handle, CKA_MODULUS);
    // Cleared after the key and its modulus are read, so the final Sent() check covers only the
    // encryptions.
    Readers().ClearTrace(kReader);
    Bytes belowModulus = modulus;
    // Lowering the last byte gives modulus − 1 with no borrow, because an odd modulus never ends
    // in a zero byte.
    belowModulus[255] -= 1;  // the modulus is odd
    Bytes aboveModulus = modulus;
    aboveModulus[255] += 1;
    // Names are bound to positions 0 to 4 of CipherMechanisms(), so the cases depend on that
    // order.
    const std::vector<CipherMechanism> m = CipherMechanisms();
    const CipherMechanism &pkcs = m[0], &raw = m[1], &oaepSha1 = m[2], &oaepSha256 = m[3], &oaepRipemd = m[4];
    // With k = 256 the limits work out as follows: PKCS #1 v1.5 allows 256 − 11 = 245 bytes. OAEP
    // with SHA-1 or RIPEMD-160 (hLen 20) allows 256 − 40 − 2 = 214. OAEP with SHA-256 (hLen 32)
    // allows 256 − 64 − 2 = 190. One byte over each limit is refused and keeps the operation, as
    // does 257 raw bytes. A raw block of 255 bytes, or a value not below the modulus, ends it.
    const struct {
        const char* what;
        CipherMechanism mechanism;
        Bytes data;
        CK_RV rv;
        bool underWay;
    } cases[] = {
        {"PKCS #1 v1.5, 245 bytes", pkcs, Pattern(245), CKR_OK, false},
        {"PKCS #1 v1.5, 246 bytes", pkcs, Pattern(246), CKR_DATA_LEN_RANGE, true},
        {"OAEP SHA-1, 214 bytes", oaepSha1, Pattern(214), CKR_OK, false},
        {"OAEP SHA-1, 215 bytes", oaepSha1, Pattern(215), CKR_DATA_LEN_RANGE, true},
        {"OAEP RIPEMD-160, 214 bytes", oaepRipemd, Pattern(214), CKR_OK, false},
        {"OAEP RIPEMD-160, 215 bytes", oaepRipemd, Pattern(215), CKR_DATA_LEN_RANGE, true},
        {"OAEP SHA-256, 190 bytes", oaepSha256, Pattern(190), CKR_OK, false},
        {"OAEP SHA-256, 191 bytes", oaepSha256, Pattern(191), CKR_DATA_LEN_RANGE, true},
        {"raw X.509, 256 bytes below the modulus", raw, belowModulus, CKR_OK, false},
        {"raw X.509, 256 zero bytes", raw, Bytes(256, 0x00), CKR_OK, false},
        {"raw X.509, 255 bytes", raw, Pattern(255), CKR_DATA_LEN_RANGE, false},
        {"raw X.509, 257 bytes", raw, Pattern(257), CKR_DATA_LEN_RANGE, true},
        {"raw X.509, the modulus itself", raw, modulus, CKR_DATA_LEN_RANGE, false},
        {"raw X.509, one above the modulus", raw, aboveModulus, CKR_DATA_LEN_RANGE, false},
        {"raw X.509, 256 FF bytes", raw, Bytes(256, 0xFF), CKR_DATA_LEN_RANGE, false},
    };
    // All cases run one after another on the same session; each row's underWay is read straight
    // after its own call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_RV rv = CKR_OK;
        const Bytes ciphertext = Encrypted(c.mechanism, key.handle, c.data, &rv);
        EXPECT_EQ(rv, c.rv);
        // The state is read from the module's session object, not through another Cryptoki call,
        // since a probe such as C_EncryptFinal would itself end the operation.
        EXPECT_EQ(Slot().Sessions().FindSession(session_)->Encrypt().IsActive(), c.underWay);
        if (rv == CKR_OK) {
            // Only successful cases have a ciphertext to decrypt and compare with the data.
            EXPECT_EQ(sim::ToHex(PeerDecrypt(c.mechanism, key.simKey, ciphertext)), sim::ToHex(c.data));
        }
    }
    EXPECT_TRUE(Sent().empty());
}

// (mechanism or key) -> result of C_EncryptInit; every refusal ends an
// encryption under way.
TEST_F(EncryptTest, Init_refuses_keys_mechanisms_and_parameters) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Key2048();
    // A private key that decrypts, used to show that C_EncryptInit refuses a key of the wrong
    // class.
    const CK_OBJECT_HANDLE privateKey = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT).front().handle;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE notEncrypting[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_ENCRYPT, &no, sizeof no}};
    // Searches for a public key with CKA_ENCRYPT false; asking for at most one handle and then
    // asserting count 1 proves that at least one such key exists.
    ASSERT_EQ(C_FindObjectsInit(session_, notEncrypting, 2), CKR_OK);
    CK_OBJECT_HANDLE signingOnly = 0;
    CK_ULONG count = 0;
    ASSERT_EQ(C_FindObjects(session_, &signingOnly, 1, &count), CKR_OK);
    // The search is closed before the count is asserted, so a failing assertion does not leave a
    // find operation open on the session.
    ASSERT_EQ(C_FindObjectsFinal(session_), CKR_OK);
    ASSERT_EQ(count, 1u);

    // The accepted OAEP pairs in the table are a hash with its own MGF1 and RIPEMD-160 with MGF1
    // SHA-256. A mismatched SHA pair is refused, and so is SHA-384 even with its own MGF1.
    CK_RSA_PKCS_OAEP_PARAMS sha256 = Oaep(CKM_SHA256, CKG_MGF1_SHA256);
    CK_RSA_PKCS_OAEP_PARAMS sha256WithMgf1 = Oaep(CKM_SHA256, CKG_MGF1_SHA1);
    CK_RSA_PKCS_OAEP_PARAMS sha1WithMgf256 = Oaep(CKM_SHA_1, CKG_MGF1_SHA256);
    CK_RSA_PKCS_OAEP_PARAMS sha384 = Oaep(CKM_SHA384, CKG_MGF1_SHA384);
    CK_RSA_PKCS_OAEP_PARAMS ripemdWithMgf256 = Oaep(CKM_RIPEMD160, CKG_MGF1_SHA256);
    const struct {
        const char* what;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    } cases[] = {
        {"OAEP SHA-256", {CKM_RSA_PKCS_OAEP, &sha256, sizeof sha256}, key.handle, CKR_OK},
        {"OAEP RIPEMD-160 with MGF1 SHA-256", {CKM_RSA_PKCS_OAEP, &ripemdWithMgf256, sizeof ripemdWithMgf256},
         key.handle, CKR_OK},
        {"OAEP SHA-256 with MGF1 SHA-1", {CKM_RSA_PKCS_OAEP, &sha256WithMgf1, sizeof sha256WithMgf1}, key.handle,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP SHA-1 with MGF1 SHA-256", {CKM_RSA_PKCS_OAEP, &sha1WithMgf256, sizeof sha1WithMgf256}, key.handle,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP SHA-384", {CKM_RSA_PKCS_OAEP, &sha384, sizeof sha384}, key.handle, CKR_MECHANISM_PARAM_INVALID},
        {"OAEP parameter of the 20 bytes of another ABI", {CKM_RSA_PKCS_OAEP, &sha256, 20}, key.handle,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP parameter one byte long", {CKM_RSA_PKCS_OAEP, &sha256, sizeof sha256 + 1}, key.handle,
         CKR_MECHANISM_PARAM_INVALID},
        {"OAEP without parameter", {CKM_RSA_PKCS_OAEP, nullptr, 0}, key.handle, CKR_MECHANISM_PARAM_INVALID},
        {"OAEP with a null parameter of the right size", {CKM_RSA_PKCS_OAEP, nullptr, sizeof sha256}, key.handle,
         CKR_MECHANISM_PARAM_INVALID},
        {"a signature mechanism", {CKM_SHA256_RSA_PKCS, nullptr, 0}, key.handle, CKR_MECHANISM_INVALID},
        {"a digest mechanism", {CKM_SHA256, nullptr, 0}, key.handle, CKR_MECHANISM_INVALID},
        {"a private key", {CKM_RSA_PKCS, nullptr, 0}, privateKey, CKR_KEY_HANDLE_INVALID},
        {"a public key without CKA_ENCRYPT", {CKM_RSA_PKCS, nullptr, 0}, signingOnly, CKR_KEY_HANDLE_INVALID},
        {"no object", {CKM_RSA_PKCS, nullptr, 0}, 0x12345678, CKR_KEY_HANDLE_INVALID},
    };
    // Each case starts from a fresh, successful PKCS init. A refusal then visibly ends an
    // operation already under way, while an accepted init leaves it active.
    CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(C_EncryptInit(session_, &pkcs, key.handle), CKR_OK);
        CK_MECHANISM mechanism = c.mechanism;
        EXPECT_EQ(C_EncryptInit(session_, &mechanism, c.key), c.rv);
        EXPECT_EQ(Slot().Sessions().FindSession(session_)->Encrypt().IsActive(), c.rv == CKR_OK);
    }
    ASSERT_EQ(C_EncryptInit(session_, &pkcs, key.handle), CKR_OK);
    // A null mechanism pointer is refused like the other bad inits, and it too ends the encryption
    // that was under way.
    EXPECT_EQ(C_EncryptInit(session_, nullptr, key.handle), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(Slot().Sessions().FindSession(session_)->Encrypt().IsActive());
}

// C_EncryptUpdate of 200 then 100 bytes with PKCS #1 v1.5 on a 2048-bit
// key: nothing comes out of the first call, one block of the first 245
// bytes out of the second, and C_EncryptFinal encrypts the other 55. With
// raw X.509 parts of one key length come out one block each.
TEST_F(EncryptTest, Parts_are_encrypted_one_block_at_a_time) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Key2048();
    Readers().ClearTrace(kReader);
    const std::vector<CipherMechanism> m = CipherMechanisms();
    // What each update and the final step hand out, decrypted by the peer
    // (empty where they hand out nothing).
    const auto plain = [&](const CipherMechanism& mechanism, const Bytes& out, CK_ULONG length) {
        return length == 0 ? Bytes() : PeerDecrypt(mechanism, key.simKey, Bytes(out.begin(), out.begin() + length));
    };
    // Inits the encryption, feeds the parts one at a time, and then collects one decrypted entry
    // per update plus one for the final step, each in a 256-byte buffer that holds one block of
    // this key.
    const auto blocksOf = [&](CipherMechanism mechanism, const std::vector<Bytes>& parts) {
        CK_MECHANISM p = mechanism.Get();
        EXPECT_EQ(C_EncryptInit(session_, &p, key.handle), CKR_OK);
        std::vector<Bytes> blocks;
        // Each part is taken by value because C_EncryptUpdate needs a non-const pointer to its
        // data.
        for (Bytes part : parts) {
            Bytes out(256);
            CK_ULONG length = 256;
            EXPECT_EQ(C_EncryptUpdate(session_, part.data(), static_cast<CK_ULONG>(part.size()), out.data(), &length),
                      CKR_OK);
            blocks.push_back(plain(mechanism, out, length));
        }
        Bytes out(256);
        CK_ULONG length = 256;
        EXPECT_EQ(C_EncryptFinal(session_, out.data(), &length), CKR_OK);
        blocks.push_back(plain(mechanism, out, length));
        // The final step ends the encryption even when it had nothing left to encrypt.
        EXPECT_FALSE(Slot().Sessions().FindSession(session_)->Encrypt().IsActive());
        return blocks;
    };
    const Bytes data = Pattern(300);
    const auto slice = [&](std::size_t from, std::size_t count) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    {
        SCOPED_TRACE("PKCS #1 v1.5, 200 + 100");
        // Worked case: the first update buffers 200 bytes, which is under 245, so nothing comes
        // out. The second update brings the total to 300, so the first 245 bytes go out as one
        // block and 55 stay buffered. The final step encrypts those 55.
        const auto blocks = blocksOf(m[0], {slice(0, 200), slice(200, 100)});
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_TRUE(blocks[0].empty());
        EXPECT_EQ(sim::ToHex(blocks[1]), sim::ToHex(slice(0, 245)));
        EXPECT_EQ(sim::ToHex(blocks[2]), sim::ToHex(slice(245, 55)));
    }
    {
        SCOPED_TRACE("PKCS #1 v1.5, exactly one block, nothing left for the final step");
        // A part of exactly 245 bytes fills the block at once, so the update hands it out and the
        // final step returns length 0.
        const auto blocks = blocksOf(m[0], {slice(0, 245)});
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(sim::ToHex(blocks[0]), sim::ToHex(slice(0, 245)));
        EXPECT_TRUE(blocks[1].empty());
    }
    {
        SCOPED_TRACE("raw X.509, two blocks");
        Bytes first = Pattern(256, 0x01), second = Pattern(256, 0x02);
        // Each 256-byte raw part is a whole block, so every update hands out its own block and the
        // final step has nothing left.
        const auto blocks = blocksOf(m[1], {first, second});
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(sim::ToHex(blocks[0]), sim::ToHex(first));
        EXPECT_EQ(sim::ToHex(blocks[1]), sim::ToHex(second));
        EXPECT_TRUE(blocks[2].empty());
    }
    EXPECT_TRUE(Sent().empty());
}

// The encrypt steps as a table: (call) -> (result, encryption under way or
// ended, card commands: none ever). Length queries, short buffers and data
// longer than a block keep the operation; the final step, a failed update,
// a one-shot call after an update, NULL data behind a length and a value
// that raw X.509 refuses end it.
TEST_F(EncryptTest, Encrypt_steps_keep_or_end_the_operation_as_the_state_table_says) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Key2048();
    CipherMechanism pkcs = CipherMechanisms()[0];
    CipherMechanism raw = CipherMechanisms()[1];
    CK_MECHANISM pkcsMechanism = pkcs.Get();
    CK_MECHANISM rawMechanism = raw.Get();
    // tooLong is one byte over the 245-byte PKCS limit; 256 bytes of FF is above any 256-byte
    // modulus.
    Bytes data = Pattern(20), tooLong = Pattern(246), rawTooHigh(256, 0xFF);
    Bytes out(256);
    CK_ULONG length = 0;
    const auto init = [&] { return C_EncryptInit(session_, &pkcsMechanism, key.handle); };
    // length is in/out, so every helper sets it to the buffer size before the call, and the rows
    // read the size the call reported.
    const auto encrypt = [&](Bytes& in, CK_BYTE_PTR buffer, CK_ULONG size) {
        length = size;
        return C_Encrypt(session_, in.data(), static_cast<CK_ULONG>(in.size()), buffer, &length);
    };
    const auto update = [&](Bytes& in, CK_BYTE_PTR buffer) {
        length = 256;
        return C_EncryptUpdate(session_, in.data(), static_cast<CK_ULONG>(in.size()), buffer, &length);
    };
    const auto final = [&](CK_BYTE_PTR buffer, CK_ULONG size) {
        length = size;
        return C_EncryptFinal(session_, buffer, &length);
    };
    // A PKCS ciphertext on this key is always 256 bytes, whatever its message.
    const auto decryptsTo = [&](const Bytes& expected) {
        EXPECT_EQ(length, 256u);
        EXPECT_EQ(sim::ToHex(PeerDecrypt(pkcs, key.simKey, Bytes(out.begin(), out.begin() + length))),
                  sim::ToHex(expected));
    };
    // After a 20-byte update, 245 more bytes bring the total to 265, which is at least one block,
    // so the update would hand out 256 bytes. This makes both the query and the short buffer fail
    // as the block fills.
    Bytes block(245, 0x55);
    const std::vector<std::string> none;
    // Each row gives a label, the call, its expected result, whether the encryption stays under
    // way, and the expected card commands, here always none. The state is read with
    // Encrypt().IsActive(). The row "final of the first part only" decrypting to the 20 bytes
    // shows that the query, the short buffer and the over-long part before it buffered nothing.
    Walk({
        {"no operation", [&] { return encrypt(data, out.data(), 256); }, CKR_OPERATION_NOT_INITIALIZED, false, none},
        {"update without operation", [&] { return update(data, out.data()); }, CKR_OPERATION_NOT_INITIALIZED, false,
         none},
        {"final without operation", [&] { return final(out.data(), 256); }, CKR_OPERATION_NOT_INITIALIZED, false,
         none},
        {"init", init, CKR_OK, true, none},
        {"length query", [&] { CK_RV rv = encrypt(data, nullptr, 0); EXPECT_EQ(length, 256u); return rv; }, CKR_OK,
         true, none},
        {"buffer a byte short", [&] { CK_RV rv = encrypt(data, out.data(), 255); EXPECT_EQ(length, 256u);
             // The needed length is checked inside the row, because a short buffer must still
             // report the full 256 bytes.
             return rv; }, CKR_BUFFER_TOO_SMALL, true, none},
        {"data longer than a block", [&] { return encrypt(tooLong, out.data(), 256); }, CKR_DATA_LEN_RANGE, true,
         none},
        {"one-shot", [&] { CK_RV rv = encrypt(data, out.data(), 256); decryptsTo(data); return rv; }, CKR_OK, false,
         none},
        {"init", init, CKR_OK, true, none},
        {"no data behind a length", [&] { length = 256; return C_Encrypt(session_, nullptr, 20, out.data(), &length); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"no length pointer", [&] { return C_Encrypt(session_, data.data(), 20, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"update of a part before a final without a length", [&] { return update(data, out.data()); }, CKR_OK, true,
         none},
        {"final without a length pointer", [&] { return C_EncryptFinal(session_, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"one-shot of no data", [&] { length = 256; CK_RV rv = C_Encrypt(session_, nullptr, 0, out.data(), &length);
             // Even an empty message gives a full 256-byte PKCS block, which decrypts to no bytes.
             decryptsTo({}); return rv; }, CKR_OK, false, none},
        {"init", init, CKR_OK, true, none},
        {"update of a part", [&] { CK_RV rv = update(data, out.data()); EXPECT_EQ(length, 0u); return rv; }, CKR_OK,
         true, none},
        {"one-shot after an update", [&] { return encrypt(data, out.data(), 256); }, CKR_OPERATION_NOT_INITIALIZED,
         false, none},
        {"init", init, CKR_OK, true, none},
        {"update of a part", [&] { return update(data, out.data()); }, CKR_OK, true, none},
        {"update part longer than a block", [&] { return update(tooLong, out.data()); }, CKR_DATA_LEN_RANGE, true,
         none},
        {"update query when the block fills",
         [&] { CK_RV rv = update(block, nullptr); EXPECT_EQ(length, 256u); return rv; }, CKR_OK, true, none},
        {"update with a short buffer when the block fills",
         [&] { length = 255; return C_EncryptUpdate(session_, block.data(), 245, out.data(), &length); },
         CKR_BUFFER_TOO_SMALL, true, none},
        {"final query", [&] { CK_RV rv = final(nullptr, 0); EXPECT_EQ(length, 256u); return rv; }, CKR_OK, true, none},
        {"final with a short buffer", [&] { CK_RV rv = final(out.data(), 100); EXPECT_EQ(length, 256u); return rv; },
         CKR_BUFFER_TOO_SMALL, true, none},
        {"final of the first part only", [&] { CK_RV rv = final(out.data(), 256); decryptsTo(data); return rv; },
         CKR_OK, false, none},
        {"init", init, CKR_OK, true, none},
        {"final with nothing buffered", [&] { CK_RV rv = final(out.data(), 256); EXPECT_EQ(length, 0u); return rv; },
         CKR_OK, false, none},
        {"init", init, CKR_OK, true, none},
        {"no part behind a length", [&] { length = 256; return C_EncryptUpdate(session_, nullptr, 5, out.data(), &length); },
         CKR_ARGUMENTS_BAD, false, none},
        {"raw X.509 init", [&] { return C_EncryptInit(session_, &rawMechanism, key.handle); }, CKR_OK, true, none},
        {"raw X.509 of a value not below the modulus", [&] { return encrypt(rawTooHigh, out.data(), 256); },
         CKR_DATA_LEN_RANGE, false, none},
        {"raw X.509 init", [&] { return C_EncryptInit(session_, &rawMechanism, key.handle); }, CKR_OK, true, none},
        {"raw X.509 update of a value not below the modulus", [&] { return update(rawTooHigh, out.data()); },
         CKR_DATA_LEN_RANGE, false, none},
        {"init", init, CKR_OK, true, none},
        {"a refused init ends it", [&] { return C_EncryptInit(session_, &pkcsMechanism, 0x12345678); },
         CKR_KEY_HANDLE_INVALID, false, none},
        {"init", init, CKR_OK, true, none},
        {"key destroyed before the one-shot", [&] {
             // The public key behind the handle is deleted between init and the one-shot call, so
             // the encryption fails with CKR_FUNCTION_FAILED and ends. The next init then finds no
             // key for the handle.
             Slot().Objects().FindBundleByHandle(key.handle)->DeletePublicKey();
             return encrypt(data, out.data(), 256); }, CKR_FUNCTION_FAILED, false, none},
        {"init with the key gone", init, CKR_KEY_HANDLE_INVALID, false, none},
    }, [](Session& s) { return s.Encrypt().IsActive(); });
}

// The same for the security officer, a closed session and a new token in the
// reader between init and the one-shot call.
TEST_F(EncryptTest, Session_changes_keep_or_end_the_encryption_as_the_state_table_says) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Key2048();
    // Each step gets its own session handle from WalkSessionSteps; the same mechanism, key and
    // buffers serve every walk.
    CK_MECHANISM mechanism = CipherMechanisms()[0].Get();
    Bytes data = Pattern(20), out(256);
    // Every lambda below resets length to 256 before its call, because the previous call overwrote
    // it with the size it reported.
    CK_ULONG length = 256;
    WalkSessionSteps({
        [&](CK_SESSION_HANDLE h) { return C_EncryptInit(h, &mechanism, key.handle); },
        [&](CK_SESSION_HANDLE h) { length = 256; return C_EncryptUpdate(h, data.data(), 10, out.data(), &length); },
        [&](CK_SESSION_HANDLE h) { length = 256; return C_Encrypt(h, data.data(), 20, out.data(), &length); },
        [&](CK_SESSION_HANDLE h) { length = 256; return C_EncryptFinal(h, out.data(), &length); },
        [](Session& s) { return s.Encrypt().IsActive(); },
        true,
    });
}

}  // namespace
