// Decryption through the Cryptoki interface: cryptograms made by Crypto++
// with the card keys' own public parts decrypt on every kind that lists the
// mechanisms; the card commands of each edition and slot option; the
// padding faults of the card's answer; and the state table of the steps.
#include <gtest/gtest.h>

#include "card/ZEMA_Card.h"
#include "profiles/MechanismTables.h"
#include "tests/objects/ObjectFixtures.h"
#include "tests/support/ScriptedCard.h"
#include "tests/token/operations/CipherFixture.h"

namespace {

using namespace ciphertest;

class DecryptTest : public CipherFixture {};

// Every mechanism that the token lists for decryption runs with some key of
// every kind; what the card deciphered (the plaintext of PKCS #1 v1.5 and
// raw X.509 inside it) does not stay in the card object afterwards.
TEST_F(DecryptTest, Cryptograms_of_an_independent_encryption_decrypt_on_every_kind) {
    for (const Kind& kind : kCipherKinds) {
        SCOPED_TRACE(kind.name);
        Begin(kind.name, kind.edition);
        const auto keys = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT);
        EXPECT_FALSE(keys.empty());
        const std::set<std::string> listed = ListedCipherMechanisms(CKF_DECRYPT);
        EXPECT_EQ(listed, kind.mechanisms);
        std::set<std::string> ran;
        for (const TokenKey& key : keys) {
            for (CipherMechanism m : CipherMechanisms()) {
                SCOPED_TRACE(key.label + " " + m.name);
                if (listed.count(m.name) == 0) continue;
                const std::size_t k = (key.bits + 7) / 8;
                for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
                    Bytes data = Pattern(m.type == CKM_RSA_X_509 ? k : length);
                    if (m.type == CKM_RSA_X_509) data[0] = static_cast<std::uint8_t>(length);  // below the modulus
                    const Bytes cryptogram = PeerEncrypt(m, key.simKey, data);
                    EXPECT_EQ(sim::ToHex(Decrypted(m, key.handle, cryptogram)), sim::ToHex(data));
                    EXPECT_EQ(Slot().CardObject()->GetResponseLength(), 0u) << "the deciphered block stays";
                }
                ran.insert(m.name);
            }
        }
        EXPECT_EQ(ran, listed);
    }
}

// (kind, edition, several-applications option, key, commands before
// DECIPHER): the key's application is selected and its security
// environment set only on a slot of several applications; the algorithm
// reference 80 01 0A follows the key reference only for the Porvid
// application outside the RVX edition. DECIPHER carries the padding
// indicator 00 in front of the cryptogram, in extended form.
TEST_F(DecryptTest, Card_commands_follow_edition_slot_option_and_application) {
    const struct {
        const char* kind;
        Edition edition;
        bool severalApplications;
        CK_OBJECT_HANDLE key;
        std::vector<std::string> before;
    } cases[] = {
        {"porvid-z3", Edition::Porvid, true, 0xDF020381,
         {"00A4000C", "00A4040C07D2760000030102", "002241B806840181" "80010A"}},
        {"porvid-z3-full", Edition::Porvid, true, 0xDF070384,
         {"00A4000C", "00A4040C07D2760000030C01", "002241B803840184"}},
        // Keys in places the module writes (key recovery, Ext.): the card
        // is asked first for the public key it holds under the reference.
        {"porvid-z3-full", Edition::Porvid, true, 0x41010383,
         {"00A4000C", "00A4040C07D2760001050002", "00478100000005B8038401830000", "002241B803840183"}},
        {"porvid-z4", Edition::Porvid, true, 0xDF080381,
         {"00A4000C", "00A4040C07D2760000030D01", "00478100000005B8038401810000", "002241B803840181"}},
        {"rvx-z4", Edition::RVX, true, 0xDF020387, {"00A4000C", "00A4040C07D2760000030102", "002241B803840187"}},
        {"keydir", Edition::Porvid, true, 0x7F920382,
         {"01A4000C", "01A4040C0CD2760001324445424F533033", "012241B803840182"}},
        {"porvid-z3", Edition::Porvid, false, 0xDF020381, {}},
        {"rvx-z4", Edition::RVX, false, 0xDF020387, {}},
    };
    const CipherMechanism pkcs = CipherMechanisms().front();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " key " << std::hex << c.key << " several applications "
                                        << c.severalApplications);
        Begin(c.kind, c.edition);
        Slot().SetMultiApplication(c.severalApplications);
        const TokenKey key = KeyWithHandle(CKO_PRIVATE_KEY, CKA_DECRYPT, c.key);
        const Bytes cryptogram = PeerEncrypt(pkcs, key.simKey, Pattern(3));
        Readers().ClearTrace(kReader);
        EXPECT_EQ(sim::ToHex(Decrypted(pkcs, key.handle, cryptogram)), sim::ToHex(Pattern(3)));
        std::vector<std::string> expected = c.before;
        const std::string cla = c.before.empty() ? "00" : c.before.front().substr(0, 2);
        char lc[5];
        std::snprintf(lc, sizeof lc, "%04zX", cryptogram.size() + 1);
        expected.push_back(cla + "2A808600" + lc + "00" + sim::ToHex(cryptogram) + "0000");
        EXPECT_EQ(Sent(), expected);
    }
}

// The card deciphers cryptograms made from chosen blocks (the block raised
// to the public exponent), so its answer is that block: a type-2 block needs
// at least eight padding bytes and its separator, an OAEP block its own
// hash; every fault gives CKR_ENCRYPTED_DATA_INVALID.
TEST_F(DecryptTest, Malformed_blocks_are_one_error) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = KeyWithHandle(CKO_PRIVATE_KEY, CKA_DECRYPT, 0xDF020381);
    const std::vector<CipherMechanism> mechanisms = CipherMechanisms();
    const CipherMechanism& pkcs = mechanisms[0];
    const CipherMechanism& oaepSha1 = mechanisms[2];
    const CipherMechanism& oaepSha256 = mechanisms[3];
    // The cryptogram of a 256-byte block 00, type, the padding bytes, the
    // separator 00 (or one more padding byte), and a message of 44 bytes to
    // the end.
    const auto block = [&](std::uint8_t type, std::size_t padding, bool separator) {
        Bytes b = {0x00, type};
        b.insert(b.end(), padding, 0xAA);
        b.push_back(separator ? 0x00 : 0xAA);
        b.resize(256, 0x44);
        return *key.simKey.RsaPublicRaw(b);
    };
    const std::string longest(2 * 245, '4');
    const struct {
        const char* what;
        CipherMechanism mechanism;
        Bytes cryptogram;
        std::string result;
    } cases[] = {
        {"type 2, eight padding bytes", pkcs, block(0x02, 8, true), longest},
        {"type 2, seven padding bytes", pkcs, block(0x02, 7, true), "invalid"},
        {"type 2, no padding", pkcs, block(0x02, 0, true), "invalid"},
        {"type 2 without a separator", pkcs, block(0x02, 253, false), "invalid"},
        {"type 1", pkcs, block(0x01, 8, true), "invalid"},
        {"OAEP of SHA-256 decoded with SHA-1", oaepSha1, PeerEncrypt(oaepSha256, key.simKey, Pattern(3)), "invalid"},
        {"OAEP block of type 2", oaepSha1, PeerEncrypt(pkcs, key.simKey, Pattern(3)), "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_RV rv = CKR_OK;
        const Bytes plain = Decrypted(c.mechanism, key.handle, c.cryptogram, &rv);
        EXPECT_EQ(rv == CKR_OK ? sim::ToHex(plain) : rv == CKR_ENCRYPTED_DATA_INVALID ? "invalid" : "other", c.result);
    }
}

// The decrypt steps as a table: (call) -> (result, decryption under way or
// ended, card commands). Length queries, short buffers and cryptograms
// longer than the key keep the operation and send nothing; the final step,
// a failed update, a one-shot call after an update, a card refusal and a
// malformed block end it.
TEST_F(DecryptTest, Decrypt_steps_keep_or_end_the_operation_as_the_state_table_says) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = KeyWithHandle(CKO_PRIVATE_KEY, CKA_DECRYPT, 0xDF020381);
    CipherMechanism pkcs = CipherMechanisms().front();
    CK_MECHANISM mechanism = pkcs.Get();
    const Bytes message = Pattern(20);
    Bytes cryptogram = PeerEncrypt(pkcs, key.simKey, message);
    Bytes tooLong(257, 0x01);
    Bytes malformed = *key.simKey.RsaPublicRaw(Bytes(256, 0x00));
    Bytes out(256);
    CK_ULONG length = 0;
    const auto init = [&] { return C_DecryptInit(session_, &mechanism, key.handle); };
    const auto decrypt = [&](Bytes& in, CK_BYTE_PTR buffer, CK_ULONG size) {
        length = size;
        return C_Decrypt(session_, in.data(), static_cast<CK_ULONG>(in.size()), buffer, &length);
    };
    const auto update = [&](std::size_t from, std::size_t count, CK_BYTE_PTR buffer) {
        length = 256;
        return C_DecryptUpdate(session_, cryptogram.data() + from, static_cast<CK_ULONG>(count), buffer, &length);
    };
    const auto final = [&](CK_BYTE_PTR buffer) {
        length = 256;
        return C_DecryptFinal(session_, buffer, &length);
    };
    const std::vector<std::string> decipher = {"A4", "A4", "22", "2A"}, none;
    const auto plainIs = [&](const Bytes& expected) {
        EXPECT_EQ(sim::ToHex(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length))),
                  sim::ToHex(expected));
    };
    Walk({
        {"no operation", [&] { return decrypt(cryptogram, out.data(), 256); }, CKR_OPERATION_NOT_INITIALIZED, false,
         none},
        {"init", init, CKR_OK, true, none},
        {"length query", [&] { CK_RV rv = decrypt(cryptogram, nullptr, 0); EXPECT_EQ(length, 256u); return rv; },
         CKR_OK, true, none},
        {"buffer a byte short", [&] { CK_RV rv = decrypt(cryptogram, out.data(), 255); EXPECT_EQ(length, 256u);
             return rv; }, CKR_BUFFER_TOO_SMALL, true, none},
        {"cryptogram longer than the key", [&] { return decrypt(tooLong, out.data(), 256); },
         CKR_ENCRYPTED_DATA_LEN_RANGE, true, none},
        {"one-shot", [&] { CK_RV rv = decrypt(cryptogram, out.data(), 256); plainIs(message); return rv; }, CKR_OK,
         false, decipher},
        {"init", init, CKR_OK, true, none},
        {"no cryptogram behind a length", [&] { return C_Decrypt(session_, nullptr, 256, out.data(), &length); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"one-shot without a length pointer", [&] { return C_Decrypt(session_, cryptogram.data(),
             static_cast<CK_ULONG>(cryptogram.size()), out.data(), nullptr); }, CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"update before a final without a length", [&] { return update(0, 100, out.data()); }, CKR_OK, true, none},
        {"final without a length pointer", [&] { return C_DecryptFinal(session_, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"update with nothing out", [&] { CK_RV rv = update(0, 100, out.data()); EXPECT_EQ(length, 0u); return rv; },
         CKR_OK, true, none},
        {"one-shot after an update", [&] { return decrypt(cryptogram, out.data(), 256); },
         CKR_OPERATION_NOT_INITIALIZED, false, none},
        {"init", init, CKR_OK, true, none},
        {"update", [&] { return update(0, 200, out.data()); }, CKR_OK, true, none},
        {"update query when the block fills",
         [&] { CK_RV rv = update(200, 100, nullptr); EXPECT_EQ(length, 256u); return rv; }, CKR_OK, true, none},
        {"update that fills the block",
         [&] { CK_RV rv = update(200, 56, out.data()); plainIs(message); return rv; }, CKR_OK, true, decipher},
        {"final with nothing buffered", [&] { CK_RV rv = final(out.data()); EXPECT_EQ(length, 0u); return rv; },
         CKR_OK, false, none},
        {"init", init, CKR_OK, true, none},
        {"update", [&] { return update(0, 100, out.data()); }, CKR_OK, true, none},
        {"final query", [&] { CK_RV rv = final(nullptr); EXPECT_EQ(length, 256u); return rv; }, CKR_OK, true, none},
        {"final of a part the card refuses", [&] { return final(out.data()); }, CKR_FUNCTION_FAILED, false,
         decipher},
        {"init", init, CKR_OK, true, none},
        {"no part behind a length", [&] { return C_DecryptUpdate(session_, nullptr, 5, out.data(), &length); },
         CKR_ARGUMENTS_BAD, false, none},
        {"init", init, CKR_OK, true, none},
        {"malformed block", [&] { return decrypt(malformed, out.data(), 256); }, CKR_ENCRYPTED_DATA_INVALID, false,
         decipher},
        {"init", init, CKR_OK, true, none},
        {"card answers 6982", [&] {
             Readers().InjectFault(kReader, {0x2A, 0x80, 0x86, 1, 0x6982, 0});
             return decrypt(cryptogram, out.data(), 256); }, CKR_FUNCTION_FAILED, false, decipher},
        {"the session stays", [&] { CK_SESSION_INFO info; return C_GetSessionInfo(session_, &info); }, CKR_OK, false,
         none},
        {"init", init, CKR_OK, true, none},
        {"a refused init ends it", [&] { return C_DecryptInit(session_, &mechanism, 0xDF020380); },
         CKR_KEY_HANDLE_INVALID, false, none},
        {"init", init, CKR_OK, true, none},
        {"key destroyed before the one-shot", [&] {
             Slot().Objects().FindBundleByHandle(key.handle)->DeletePrivateKey();
             return decrypt(cryptogram, out.data(), 256); }, CKR_FUNCTION_FAILED, false, none},
        {"init with the key gone", init, CKR_KEY_HANDLE_INVALID, false, none},
    }, [](Session& s) { return s.Decrypt().IsActive(); });
}

// The same for the security officer, a closed session and a new token in the
// reader between init and the one-shot call.
TEST_F(DecryptTest, Session_changes_keep_or_end_the_decryption_as_the_state_table_says) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = KeyWithHandle(CKO_PRIVATE_KEY, CKA_DECRYPT, 0xDF020381);
    CipherMechanism pkcs = CipherMechanisms().front();
    CK_MECHANISM mechanism = pkcs.Get();
    Bytes cryptogram = PeerEncrypt(pkcs, key.simKey, Pattern(20)), out(256);
    CK_ULONG length = 256;
    WalkSessionSteps({
        [&](CK_SESSION_HANDLE h) { return C_DecryptInit(h, &mechanism, key.handle); },
        [&](CK_SESSION_HANDLE h) {
            length = 256;
            return C_DecryptUpdate(h, cryptogram.data(), 10, out.data(), &length);
        },
        [&](CK_SESSION_HANDLE h) { length = 256; return C_Decrypt(h, cryptogram.data(), 256, out.data(), &length); },
        [&](CK_SESSION_HANDLE h) { length = 256; return C_DecryptFinal(h, out.data(), &length); },
        [](Session& s) { return s.Decrypt().IsActive(); },
    });
}

// A card whose DECIPHER answer is scripted: the padding is looked for only
// within the answer, however long the cryptogram; an answer without data
// is no plaintext.
TEST(DecryptAnswerTest, Padding_is_looked_for_within_the_cards_answer) {
    const char kReader[] = "Reader A";
    const Bytes cryptogram(256, 0x01);
    const std::string decipher = "002A8086000101 00" + sim::ToHex(cryptogram) + "0000";
    const struct {
        const char* what;
        std::string answer;
        CK_RV rv;
        const char* plain;
    } cases[] = {
        {"short answer without a separator", "0002" + std::string(20, 'A') + "9000", CKR_ENCRYPTED_DATA_INVALID, ""},
        {"short answer, well formed", "0002" + std::string(16, 'A') + "00414243" + "9000", CKR_OK, "414243"},
        {"no data", "9000", CKR_FUNCTION_FAILED, ""},
        {"refused", "6A80", CKR_FUNCTION_FAILED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        C_Finalize(nullptr);
        sim::SimReaders::Instance().Clear();
        auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
        card->Answer(decipher, c.answer);
        sim::SimReaders::Instance().AddReader(kReader);
        sim::SimReaders::Instance().InsertCard(kReader, card);
        TokenSlot slot(ProfileOf(Edition::Porvid), 4096, kReader);
        slot.SetCardObject(std::make_unique<ZEMA_Card>(kReader));
        slot.SetMultiApplication(false);
        slot.State().AddMechanisms(RsaMechanisms(1024, 2048, false));
        KeyFields fields = objtest::Key(CKK_RSA, objtest::kPorvid, "Encryption", {0x01});
        fields.keySize = 256;
        ApplicationStore& store =
            slot.State().AddApplicationStore(objtest::kPorvid.data(), objtest::kPorvid.size(), 0xDF02);
        const CKO_KeyCert_Bundle* bundle = store.AddBundle(
            std::make_unique<CKO_RSAPrivateKey>(fields, objtest::PrivateUsage(0x81), objtest::SignedModulus(256),
                                                sim::FromHex("010001")),
            nullptr, BundleFields());
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(slot.OpenSession(CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        slot.Sessions().LoginApplication(nullptr, CKU_USER);
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        ASSERT_EQ(slot.DecryptInit(session, &mechanism, bundle->GetPrivateKeyHandle()), CKR_OK);
        Bytes out(256), in = cryptogram;
        CK_ULONG length = 256;
        EXPECT_EQ(slot.Decrypt(session, in.data(), 256, out.data(), &length), c.rv);
        if (c.rv == CKR_OK) {
            EXPECT_EQ(sim::ToHex(Bytes(out.begin(), out.begin() + length)), c.plain);
        }
        EXPECT_EQ(card->received.size(), 1u);
    }
    sim::SimReaders::Instance().Clear();
}

}  // namespace
