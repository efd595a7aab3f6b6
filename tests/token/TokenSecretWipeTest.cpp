// Secrets that pass through the token leave no copy in the module's heap once
// their use ends: neither in a block it gives back nor in one it still holds.
// The ECDH shared secret and the card's answer that carried it, derived key
// values once their key goes, imported private-key values, PINs and the
// buffers of PIN changes, the session keys of secure messaging once it ends,
// and what the card answers for the caller alone.
//
// The watch is armed before C_Initialize, so that every block the module
// takes is noted. The simulated card's own work and the test's copies of
// the secrets do not count: the copies are made where the watch does not
// count, and live until the checks are done. A secret the module must keep
// (a derived key's value while its key lives, the session keys while secure
// messaging lasts) is counted where it is expected.
#include <gtest/gtest.h>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/engine/SecureChannel.h"
#include "tests/card/FreedMemoryWatch.h"
#include "tests/support/TestEdition.h"
#include "tests/token/operations/SignTestSupport.h"
#include "tests/token/writing/KeyImportFixture.h"

namespace {

using namespace signtest;
using cardtest::FreedMemoryWatch;

class TokenSecretWipeTest : public SignFixture {
protected:
    void TearDown() override {
        Stop();
        watch_.reset();
        SignFixture::TearDown();
    }

    // The kind's card in the reader and the module of its edition, started
    // with the watch armed; without the slot monitor, whose work would
    // count meanwhile. Not logged in.
    void StartWatched(const std::string& kind, const sim::CardOptions& options = {}) {
        StartWatched([&] { return std::shared_ptr<sim::Card>(sim::MakeCard(kind, options)); },
                     testsupport::EditionOf(kind));
    }
    void StartWatched(const std::function<std::shared_ptr<sim::Card>()>& makeCard, Edition edition) {
        Stop();
        watch_.reset();
        watch_ = std::make_unique<FreedMemoryWatch>(std::vector<Bytes>{});
        Uncounted([&] {
            file_ = std::make_unique<RegistryFile>(
                RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n\"Threading\"=\"false\"\r\n"));
            Readers().AddReader(kReader);
            card_ = makeCard();
            Readers().InsertCard(kReader, std::make_shared<cardtest::UncountedCard>(card_, *watch_));
        });
        SetTestEdition(edition);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        session_ = Open(kRw);
    }
    void LogIn(const Bytes& pin) {
        ASSERT_EQ(C_Login(session_, CKU_USER, const_cast<CK_BYTE_PTR>(pin.data()), static_cast<CK_ULONG>(pin.size())),
                  CKR_OK);
    }
    // The test's own work, which does not count.
    void Uncounted(const std::function<void()>& work) {
        const FreedMemoryWatch::NotCounting uncounted(*watch_);
        work();
    }
    // The watch looks for these too, from now on, and forgets what it found.
    // The list is made where it does not count.
    void Watch(const std::vector<Bytes>& secrets) {
        Uncounted([&] { watch_->Add(secrets); });
        watch_->Restart();
    }
    template <class... More>
    void Watch(const Bytes& secret, const More&... more) {
        Uncounted([&] { watch_->Add({secret, more...}); });
        watch_->Restart();
    }
    // No block given back since the last look held a secret, and `held`
    // blocks in use hold one.
    void ExpectHeld(const std::string& when, std::size_t held = 0) {
        SCOPED_TRACE(when);
        EXPECT_EQ(watch_->BlocksLeftBehind(), 0u) << "sizes: " << testing::PrintToString(watch_->SizesLeftBehind());
        EXPECT_EQ(watch_->LiveBlocksHolding(), held);
        watch_->Restart();
    }

    std::unique_ptr<FreedMemoryWatch> watch_;
};

// A peer of the card key's curve, and what it shares with the card key.
struct EcdhPeer {
    Bytes point;         // 04 || X || Y
    Bytes z;             // X of the shared point
    Bytes sha256Value;   // the X9.63 derivation of Z with SHA-256, 32 bytes
};

EcdhPeer PeerOf(const Bytes& curveOid, const sim::CardKey& cardKey) {
    CryptoPP::OID curve;
    CryptoPP::ArraySource source(curveOid.data(), curveOid.size(), true);
    curve.BERDecode(source);
    CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(curve);
    CryptoPP::AutoSeededRandomPool rng;
    Bytes privateKey(dh.PrivateKeyLength());
    EcdhPeer peer;
    peer.point.resize(dh.PublicKeyLength());
    dh.GenerateKeyPair(rng, privateKey.data(), peer.point.data());
    peer.z.resize(dh.AgreedValueLength());
    if (!dh.Agree(peer.z.data(), privateKey.data(), cardKey.EcPoint().data())) peer.z.clear();
    peer.sha256Value.resize(32);
    CryptoPP::P1363_KDF2<CryptoPP::SHA256>::DeriveKey(peer.sha256Value.data(), 32, peer.z.data(), peer.z.size(),
                                                      nullptr, 0);
    return peer;
}

const CK_BBOOL kTrue = CK_TRUE;

// Z leaves the card in its answer to DECIPHER and goes through the
// derivation: after C_DeriveKey (a sensitive key derived with SHA-256, whose
// raw secret no caller ever receives), after the derived key's destruction
// and after C_Logout, no buffer of the module holds it, the card object's
// last answer neither; the derived value lives in its key alone, and goes
// with it (C_Logout takes it).
TEST_F(TokenSecretWipeTest, The_ECDH_shared_secret_is_left_in_no_buffer) {
    for (const char* kind : {"porvid-ecc", "porvid-z4", "keydir"}) {
        SCOPED_TRACE(kind);
        StartWatched(kind);
        Bytes pin;
        Uncounted([&] { pin = Bytes(sim::images::kUserPin, sim::images::kUserPin + 6); });
        LogIn(pin);
        CK_OBJECT_HANDLE base = 0;
        EcdhPeer peer;
        for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY)) {
            const std::optional<sim::CardKey> cardKey = CardKeyOf(key);
            if (!Flag(key, CKA_DERIVE) || !cardKey) continue;
            base = key;
            const Bytes curve = Attribute(key, CKA_EC_PARAMS);
            Uncounted([&] { peer = PeerOf(curve, *cardKey); });
            break;
        }
        ASSERT_NE(base, 0u);
        ASSERT_FALSE(peer.z.empty());
        CK_ECDH1_DERIVE_PARAMS params = {CKD_SHA256_KDF, 0, nullptr, static_cast<CK_ULONG>(peer.point.size()),
                                         peer.point.data()};
        CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
        CK_ATTRIBUTE sensitive = {CKA_SENSITIVE, const_cast<CK_BBOOL*>(&kTrue), sizeof kTrue};
        Watch(peer.z);

        CK_OBJECT_HANDLE derived = 0;
        ASSERT_EQ(C_DeriveKey(session_, &mechanism, base, &sensitive, 1, &derived), CKR_OK);
        ExpectHeld("Z after C_DeriveKey");
        EXPECT_EQ(Slot().CardObject()->GetResponseLength(), 0u);
        Watch(peer.sha256Value);
        ExpectHeld("the derived value in its key", 1);

        ASSERT_EQ(C_DestroyObject(session_, derived), CKR_OK);
        ExpectHeld("Z and the derived value after the key's destruction");

        ASSERT_EQ(C_DeriveKey(session_, &mechanism, base, &sensitive, 1, &derived), CKR_OK);
        ExpectHeld("the derived value of a second key", 1);
        ASSERT_EQ(C_Logout(session_), CKR_OK);
        ExpectHeld("after C_Logout, which took the derived key");
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        ExpectHeld("after C_Finalize");
    }
}

// A derived key's value lives in its key object alone: reading it gives the
// caller a copy and leaves none in the module, and the value goes with the
// key, whichever way the key goes: destroyed by the caller, with the session
// that made it, with its application's login, or at C_Finalize.
TEST_F(TokenSecretWipeTest, Derived_values_go_with_their_key) {
    const struct {
        const char* what;
        std::function<CK_RV(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)> ends;
    } kWays[] = {
        {"C_DestroyObject", [](CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) { return C_DestroyObject(session, key); }},
        {"C_CloseSession", [](CK_SESSION_HANDLE session, CK_OBJECT_HANDLE) { return C_CloseSession(session); }},
        {"C_CloseAllSessions", [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return C_CloseAllSessions(kSlot); }},
        {"C_Logout", [](CK_SESSION_HANDLE session, CK_OBJECT_HANDLE) { return C_Logout(session); }},
        {"C_Finalize", [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return C_Finalize(nullptr); }},
    };
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.what);
        StartWatched("porvid-ecc");
        Bytes pin;
        Uncounted([&] { pin = Bytes(sim::images::kUserPin, sim::images::kUserPin + 6); });
        LogIn(pin);
        const CK_OBJECT_HANDLE base = 0xDF020381;
        EcdhPeer peer;
        Find(CKO_PRIVATE_KEY);
        const Bytes curve = Attribute(base, CKA_EC_PARAMS);
        const std::optional<sim::CardKey> cardKey = CardKeyOf(base);
        ASSERT_TRUE(cardKey.has_value());
        Uncounted([&] { peer = PeerOf(curve, *cardKey); });
        ASSERT_FALSE(peer.z.empty());
        // CKD_NULL: the value is Z itself.
        CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(peer.point.size()),
                                         peer.point.data()};
        CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
        Watch(peer.z);

        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(C_DeriveKey(session_, &mechanism, base, nullptr, 0, &key), CKR_OK);
        ExpectHeld("after C_DeriveKey", 1);
        Bytes read;
        Uncounted([&] { read.assign(peer.z.size(), 0); });
        CK_ATTRIBUTE value = {CKA_VALUE, read.data(), static_cast<CK_ULONG>(read.size())};
        ASSERT_EQ(C_GetAttributeValue(session_, key, &value, 1), CKR_OK);
        EXPECT_TRUE(read == peer.z);
        ExpectHeld("after the value was read", 1);
        ASSERT_EQ(way.ends(session_, key), CKR_OK);
        ExpectHeld("after the key went");
        C_Finalize(nullptr);
        ExpectHeld("after C_Finalize");
    }
}

// An imported private key's values (the RSA primes and CRT values, the EC
// private value) go to the card and nowhere else: after C_CreateObject, taken
// or refused, no buffer of the module holds one.
TEST_F(TokenSecretWipeTest, Imported_private_key_values_are_left_in_no_buffer) {
    const struct {
        const char* kind;
        bool freeFourthKey;  // an ECC card whose fourth key takes an imported one
        const char* key;
        CK_RV expected;
    } kCases[] = {
        {"porvid-z4", false, "rsa2048-d", CKR_OK},
        {"porvid-z3-ext", false, "rsa2048-d", CKR_OK},
        {"porvid-z3", false, "rsa2048-d", CKR_OK},                  // into a new key-recovery application
        {"porvid-z3-ext", false, "rsa3072-a", CKR_KEY_SIZE_RANGE},  // refused after the values were read
        {"porvid-z4", false, "p256-c", CKR_OK},
        {"porvid-z4", false, "bp256-a", CKR_OK},
        {"porvid-ecc", true, "bp256-a", CKR_OK},                    // the short key template
        {"porvid-ecc2", true, "p256-c", CKR_OK},                    // the explicit one
        {"porvid-ecc", false, "bp256-a", CKR_TEMPLATE_INCONSISTENT},  // its fourth key is taken
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.key + (c.freeFourthKey ? " into the free fourth key" : ""));
        if (c.freeFourthKey) {
            StartWatched([&] { return std::make_shared<sim::Card>(std::move(*keyimport::EccCardWithFreeFourthKey(c.kind))); },
                         Edition::Porvid);
        } else {
            StartWatched(c.kind);
        }
        Bytes pin;
        Uncounted([&] { pin = Bytes(sim::images::kUserPin, sim::images::kUserPin + 6); });
        LogIn(pin);
        Find(CKO_PRIVATE_KEY);
        std::optional<keyimport::Template> privateHalf;
        std::vector<Bytes> secrets;
        Uncounted([&] {
            const sim::CardKey key = sim::TestKey(c.key);
            if (key.type() == sim::CardKey::Type::Ec) {
                secrets = {key.EcPrivateValue()};
                privateHalf.emplace(keyimport::EcTemplate(key, true, sim::FromHex("1D0001")));
                return;
            }
            const CryptoPP::InvertibleRSAFunction& rsa = key.rsa();
            const std::size_t half = key.ModulusBytes() / 2;
            secrets = {keyimport::Big(rsa.GetPrime1(), half), keyimport::Big(rsa.GetPrime2(), half),
                       keyimport::Big(rsa.GetModPrime1PrivateExponent()),
                       keyimport::Big(rsa.GetModPrime2PrivateExponent()),
                       keyimport::Big(rsa.GetMultiplicativeInverseOfPrime2ModPrime1())};
            privateHalf.emplace(keyimport::RsaTemplate(key, true, sim::FromHex("1D0001")));
        });
        Watch(secrets);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(C_CreateObject(session_, privateHalf->Entries(), privateHalf->Count(), &made), c.expected);
        ExpectHeld("after C_CreateObject");
    }
}

// PINs, PUKs and challenge-response keys go to the card (or, for the
// challenge-response key, into the answer to its challenge) and are left in
// no buffer: after a login, a PIN change (with the login that follows it),
// the user PIN set from its transport state, an unblocking with the PUK or
// the challenge-response key, and a change of that key; also under secure
// messaging, and for a PIN the card refuses.
TEST_F(TokenSecretWipeTest, PINs_and_the_buffers_of_PIN_changes_are_left_in_no_buffer) {
    // Random PINs of 16 characters, the watch's runs of 8 bytes fit in them.
    const Bytes kFirstPin = sim::FromHex("3F5A7C2B91D04E6A8C1F3B5D7E9A2C4E");
    const Bytes kSecondPin = sim::FromHex("6B1D3F5A7C9E2B4D6F8A1C3E5B7D9F2A");
    const Bytes kKey = sim::FromHex("0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A6978");
    const Bytes kNewKey = sim::FromHex("2B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA5");
    const struct {
        const char* kind;
        bool transport;
    } kKinds[] = {{"porvid-z3", false}, {"vemo-rsa", false}, {"porvid-z3", true}};
    for (const auto& k : kKinds) {
        SCOPED_TRACE(std::string(k.kind) + (k.transport ? " in its transport state" : ""));
        sim::CardOptions options;
        options.transport = k.transport;
        StartWatched(k.kind, options);
        Bytes first, second, key, newKey, defaultPin, puk;
        Uncounted([&] {
            first = kFirstPin;
            second = kSecondPin;
            key = kKey;
            newKey = kNewKey;
            defaultPin.assign(sim::images::kUserPin, sim::images::kUserPin + 6);
            puk.assign(sim::images::kPuk, sim::images::kPuk + 8);
        });
        Watch(first, second, key, newKey, puk);
        const auto p = [](Bytes& bytes) { return bytes.data(); };
        const auto n = [](const Bytes& bytes) { return static_cast<CK_ULONG>(bytes.size()); };
        if (k.transport) {
            ASSERT_EQ(C_InitPIN(session_, p(first), n(first)), CKR_OK);
            ExpectHeld("C_InitPIN");
            LogIn(first);
            ExpectHeld("C_Login");
            continue;
        }
        LogIn(defaultPin);
        ASSERT_EQ(C_SetPIN(session_, p(defaultPin), n(defaultPin), p(first), n(first)), CKR_OK);
        ExpectHeld("C_SetPIN to a PIN");
        ASSERT_EQ(C_SetPIN(session_, p(first), n(first), p(second), n(second)), CKR_OK);
        ExpectHeld("C_SetPIN from a PIN");
        ASSERT_EQ(C_Logout(session_), CKR_OK);
        EXPECT_EQ(C_Login(session_, CKU_USER, p(first), n(first)), CKR_PIN_INCORRECT);
        ExpectHeld("a refused C_Login");
        LogIn(second);
        ExpectHeld("C_Login");
        ASSERT_EQ(C_Logout(session_), CKR_OK);
        ASSERT_EQ(C_ResetPIN(session_, 1, p(puk), n(puk), p(first), n(first)), CKR_OK);
        ExpectHeld("C_ResetPIN with the PUK");
        if (std::string(k.kind) == "vemo-rsa") continue;  // the Vemo card keeps no challenge-response key
        ASSERT_EQ(C_ResetPINCR(session_, p(key), n(key), p(second), n(second)), CKR_OK);
        ExpectHeld("C_ResetPINCR");
        ASSERT_EQ(C_ChangeCRKey(session_, p(key), n(key), p(newKey), n(newKey)), CKR_OK);
        ExpectHeld("C_ChangeCRKey");
    }
}

// The session keys of secure messaging live in the card object while it
// lasts, and go when it ends: at the logout's reset, when a new login
// authenticates the device anew (the Vemo key lets the user verify again
// while logged in), and at C_Finalize.
TEST_F(TokenSecretWipeTest, Secure_messaging_keys_go_when_secure_messaging_ends) {
    StartWatched("vemo-rsa");
    Bytes pin;
    Uncounted([&] { pin = Bytes(sim::images::kUserPin, sim::images::kUserPin + 6); });
    // Logs in, and watches the keys of the session the card holds then.
    std::list<std::vector<Bytes>> sessions;
    const auto logInAndWatch = [&] {
        LogIn(pin);
        const auto* sm = dynamic_cast<const sim::CwaSecureMessaging*>(Card().CurrentSecureMessaging());
        ASSERT_NE(sm, nullptr);
        Uncounted([&] { sessions.push_back({sm->EncKey(), sm->MacKey()}); });
        const std::vector<Bytes>& keys = sessions.back();
        ExpectHeld("before the new keys are watched");
        Watch(keys);
        ExpectHeld("while secure messaging lasts", 1);
    };

    logInAndWatch();
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    ExpectHeld("after C_Logout");
    logInAndWatch();
    logInAndWatch();
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    ExpectHeld("after C_Finalize");
}

// What the card answers for the caller alone reaches the caller's buffer
// and no buffer of the module, the card object's answer included: what it
// deciphers (the padded block with the plaintext), and the random bytes of
// C_GenerateRandom.
TEST_F(TokenSecretWipeTest, What_the_card_answers_for_the_caller_alone_is_left_in_no_buffer) {
    StartWatched("porvid-z3");
    Bytes pin, plaintext, cryptogram, out;
    Uncounted([&] { pin = Bytes(sim::images::kUserPin, sim::images::kUserPin + 6); });
    LogIn(pin);
    const CK_OBJECT_HANDLE key = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_DECRYPT);
    const std::optional<sim::CardKey> cardKey = CardKeyOf(key);
    ASSERT_TRUE(cardKey.has_value());
    Uncounted([&] {
        plaintext = sim::FromHex("5C1E9A7B3D2F4A6C8E0B1D3F5A7C9E2B4D6F8A1C3E5B7D9F");
        CryptoPP::RSA::PublicKey publicKey;
        publicKey.Initialize(cardKey->rsa().GetModulus(), cardKey->rsa().GetPublicExponent());
        CryptoPP::RSAES_PKCS1v15_Encryptor encryptor(publicKey);
        CryptoPP::AutoSeededRandomPool rng;
        cryptogram.resize(encryptor.CiphertextLength(plaintext.size()));
        encryptor.Encrypt(rng, plaintext.data(), plaintext.size(), cryptogram.data());
        out.assign(cryptogram.size(), 0);
    });
    Watch(plaintext);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(C_DecryptInit(session_, &mechanism, key), CKR_OK);
    CK_ULONG length = static_cast<CK_ULONG>(out.size());
    ASSERT_EQ(C_Decrypt(session_, cryptogram.data(), static_cast<CK_ULONG>(cryptogram.size()), out.data(), &length),
              CKR_OK);
    EXPECT_TRUE(length == plaintext.size() && std::equal(plaintext.begin(), plaintext.end(), out.begin()));
    ExpectHeld("after C_Decrypt");

    // The bytes are known once the call gave them: then the watch looks for
    // them in the blocks the module holds.
    Bytes random;
    Uncounted([&] { random.assign(200, 0); });
    ASSERT_EQ(C_GenerateRandom(session_, random.data(), static_cast<CK_ULONG>(random.size())), CKR_OK);
    Watch(random);
    ExpectHeld("after C_GenerateRandom");
}

}  // namespace
