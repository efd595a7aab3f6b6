// Key derivation through the Cryptoki interface: ECDH with the card's EC keys
// on every kind that derives gives Z, or its X9.63 derivation, as Crypto++
// computes them from the peer's private key and the card key's public point;
// the derived key is a private session object whose value a sensitive or
// unextractable key never hands out; handles are never given twice; and
// parameters, templates and peer points the token refuses send nothing to
// the card.
#include <gtest/gtest.h>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pubkey.h>

#include <set>
#include <string>
#include <vector>

#include "sim/SimReaders.h"
#include "tests/token/operations/SignTestSupport.h"

namespace {

using namespace signtest;

// The key-derivation functions with Crypto++'s own X9.63 derivation (KDF2
// of IEEE 1363: the hash of Z, the counter from 1, the shared data).
struct KdfCase {
    const char* name;
    CK_EC_KDF_TYPE kdf;
    std::size_t defaultLength;  // 0: Z's
    void (*derive)(CryptoPP::byte*, std::size_t, const CryptoPP::byte*, std::size_t, const CryptoPP::byte*,
                   std::size_t);
};
const KdfCase kKdfs[] = {
    {"CKD_NULL", CKD_NULL, 0, nullptr},
    {"CKD_SHA1_KDF", CKD_SHA1_KDF, 20, CryptoPP::P1363_KDF2<CryptoPP::SHA1>::DeriveKey},
    {"CKD_SHA256_KDF", CKD_SHA256_KDF, 32, CryptoPP::P1363_KDF2<CryptoPP::SHA256>::DeriveKey},
    {"CKD_SHA384_KDF", CKD_SHA384_KDF, 48, CryptoPP::P1363_KDF2<CryptoPP::SHA384>::DeriveKey},
    {"CKD_SHA512_KDF", CKD_SHA512_KDF, 64, CryptoPP::P1363_KDF2<CryptoPP::SHA512>::DeriveKey},
};

// A peer key on the curve of a DER object identifier.
struct Peer {
    Bytes privateKey;
    Bytes point;  // 04 || X || Y
    CryptoPP::OID curve;

    explicit Peer(const Bytes& curveOid) {
        CryptoPP::ArraySource source(curveOid.data(), curveOid.size(), true);
        curve.BERDecode(source);
        CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(curve);
        CryptoPP::AutoSeededRandomPool rng;
        privateKey.resize(dh.PrivateKeyLength());
        point.resize(dh.PublicKeyLength());
        dh.GenerateKeyPair(rng, privateKey.data(), point.data());
    }
    // Z with the card key's public point.
    Bytes SharedWith(const Bytes& cardPoint) const {
        CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(curve);
        Bytes z(dh.AgreedValueLength());
        if (!dh.Agree(z.data(), privateKey.data(), cardPoint.data())) return {};
        return z;
    }
};

class KeyDerivationTest : public SignFixture {
protected:
    // The kind's card, logged in, its keys loaded, the trace cleared.
    void Begin(const std::string& kind) {
        StartLoggedIn(kind);
        Find(CKO_PRIVATE_KEY);
        Readers().ClearTrace(kReader);
    }
    // The EC private keys that derive, with the card's key behind each; keys
    // that only their description shows have none.
    std::vector<std::pair<CK_OBJECT_HANDLE, sim::CardKey>> DerivingKeys() {
        std::vector<std::pair<CK_OBJECT_HANDLE, sim::CardKey>> keys;
        for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY)) {
            if (!Flag(key, CKA_DERIVE)) continue;
            const std::optional<sim::CardKey> cardKey = CardKeyOf(key);
            if (cardKey) keys.emplace_back(key, *cardKey);
        }
        return keys;
    }
    CK_RV Derive(CK_OBJECT_HANDLE base, CK_ECDH1_DERIVE_PARAMS params, std::vector<CK_ATTRIBUTE> templ,
                 CK_OBJECT_HANDLE& key, CK_ULONG parameterLength = sizeof(CK_ECDH1_DERIVE_PARAMS),
                 CK_MECHANISM_TYPE type = CKM_ECDH1_DERIVE) {
        return DeriveIn(session_, base, params, templ, key, parameterLength, type);
    }
    static CK_RV DeriveIn(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE base, CK_ECDH1_DERIVE_PARAMS params,
                          std::vector<CK_ATTRIBUTE> templ, CK_OBJECT_HANDLE& key,
                          CK_ULONG parameterLength = sizeof(CK_ECDH1_DERIVE_PARAMS),
                          CK_MECHANISM_TYPE type = CKM_ECDH1_DERIVE) {
        CK_MECHANISM mechanism = {type, &params, parameterLength};
        key = 0xFFFF;
        return C_DeriveKey(session, &mechanism, base, templ.data(), static_cast<CK_ULONG>(templ.size()), &key);
    }
    static CK_ECDH1_DERIVE_PARAMS Params(CK_EC_KDF_TYPE kdf, const Bytes& point, const Bytes& shared = {}) {
        return {kdf, static_cast<CK_ULONG>(shared.size()), shared.empty() ? nullptr : const_cast<CK_BYTE*>(shared.data()),
                static_cast<CK_ULONG>(point.size()), const_cast<CK_BYTE*>(point.data())};
    }
    static CK_ATTRIBUTE ValueLength(const CK_ULONG& length) {
        return {CKA_VALUE_LEN, const_cast<CK_ULONG*>(&length), sizeof length};
    }
    static CK_ATTRIBUTE BoolEntry(CK_ATTRIBUTE_TYPE type, const CK_BBOOL& value) {
        return {type, const_cast<CK_BBOOL*>(&value), sizeof value};
    }
    // The value of a derived key, or the failure of reading it (in the
    // test's session, or another).
    CK_RV ReadValue(CK_OBJECT_HANDLE key, Bytes& value, CK_SESSION_HANDLE session = CK_INVALID_HANDLE) {
        if (session == CK_INVALID_HANDLE) session = session_;
        CK_ATTRIBUTE a = {CKA_VALUE, nullptr, 0};
        CK_RV rv = C_GetAttributeValue(session, key, &a, 1);
        if (rv != CKR_OK) return rv;
        value.assign(a.ulValueLen, 0);
        a.pValue = value.data();
        return C_GetAttributeValue(session, key, &a, 1);
    }
    // The secret keys a session's search finds.
    static std::set<CK_OBJECT_HANDLE> SecretKeysFoundBy(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_ATTRIBUTE bySecret = {CKA_CLASS, &secret, sizeof secret};
        EXPECT_EQ(C_FindObjectsInit(session, &bySecret, 1), CKR_OK);
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session, found, 16, &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
        return std::set<CK_OBJECT_HANDLE>(found, found + count);
    }
};

const CK_BBOOL kYes = CK_TRUE, kNo = CK_FALSE;

TEST_F(KeyDerivationTest, Derived_values_are_Z_or_its_X963_derivation_on_every_kind) {
    const Bytes shared = sim::FromHex("0A0B0C0D0E0F");
    for (const char* kind : {"porvid-ecc", "porvid-z4", "rvx-z4", "keydir"}) {
        SCOPED_TRACE(kind);
        Begin(kind);
        const auto keys = DerivingKeys();
        EXPECT_FALSE(keys.empty());
        for (const auto& [base, cardKey] : keys) {
            SCOPED_TRACE(testing::Message() << "key " << std::hex << base);
            const Peer peer(Attribute(base, CKA_EC_PARAMS));
            const Bytes z = peer.SharedWith(cardKey.EcPoint());
            ASSERT_EQ(z.size(), cardKey.FieldBytes());
            for (const KdfCase& kdf : kKdfs) {
                SCOPED_TRACE(kdf.name);
                // Without a length, and with one the derivation cuts to.
                const CK_ULONG sixteen = 16;
                for (const bool withLength : {false, true}) {
                    const Bytes data = kdf.derive != nullptr ? shared : Bytes{};
                    std::vector<CK_ATTRIBUTE> templ;
                    if (withLength) templ.push_back(ValueLength(sixteen));
                    CK_OBJECT_HANDLE key = 0;
                    ASSERT_EQ(Derive(base, Params(kdf.kdf, peer.point, data), templ, key), CKR_OK);
                    Bytes expected = z;
                    if (kdf.derive != nullptr) {
                        expected.resize(withLength ? sixteen : kdf.defaultLength);
                        kdf.derive(expected.data(), expected.size(), z.data(), z.size(), data.data(), data.size());
                    }
                    Bytes value;
                    EXPECT_EQ(ReadValue(key, value), CKR_OK);
                    EXPECT_EQ(sim::ToHex(value), sim::ToHex(expected));
                }
            }
        }
    }
}

// The card's part: the key's application selected, its reference set for
// deciphering, and the point behind a 00 byte; the point may come wrapped in
// an OCTET STRING.
TEST_F(KeyDerivationTest, The_card_deciphers_the_peer_point) {
    Begin("porvid-ecc");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    Bytes wrapped = {0x04, 0x41};
    wrapped.insert(wrapped.end(), peer.point.begin(), peer.point.end());
    for (const Bytes& given : {peer.point, wrapped}) {
        Readers().ClearTrace(kReader);
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(Derive(base, Params(CKD_SHA256_KDF, given), {}, key), CKR_OK);
        EXPECT_EQ(Sent(), (std::vector<std::string>{"00A4040C07D2760000030102", "002241B803840181",
                                                    "002A808642" "00" + sim::ToHex(peer.point) + "00"}));
    }
}

// The derived key: a generic secret key of the token, private and not a
// token object, numbered in its label and ID; readable only by a session
// with a logged-in user, and then its value only when the caller neither
// made it sensitive nor kept it in.
TEST_F(KeyDerivationTest, Derived_keys_are_private_session_objects_that_keep_a_sensitive_value_in) {
    Begin("rvx-z4");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> templ;
        CK_BBOOL sensitive, extractable;
    } cases[] = {
        {"nothing asked", {}, CK_FALSE, CK_TRUE},
        {"not sensitive, extractable", {BoolEntry(CKA_SENSITIVE, kNo), BoolEntry(CKA_EXTRACTABLE, kYes)}, CK_FALSE,
         CK_TRUE},
        {"sensitive", {BoolEntry(CKA_SENSITIVE, kYes)}, CK_TRUE, CK_TRUE},
        {"not extractable", {BoolEntry(CKA_EXTRACTABLE, kNo)}, CK_FALSE, CK_FALSE},
    };
    unsigned number = 17409;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool readable = c.sensitive == CK_FALSE && c.extractable == CK_TRUE;
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(Derive(base, Params(CKD_SHA1_KDF, peer.point), c.templ, key), CKR_OK);
        const std::string label = "Derived Secret key " + std::to_string(number++);
        EXPECT_EQ(Attribute(key, CKA_LABEL), Bytes(label.begin(), label.end()));
        EXPECT_EQ(Attribute(key, CKA_ID), Bytes(label.begin(), label.end()));
        CK_OBJECT_CLASS objectClass = 0;
        CK_KEY_TYPE keyType = 0;
        CK_ATTRIBUTE kind[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType}};
        ASSERT_EQ(C_GetAttributeValue(session_, key, kind, 2), CKR_OK);
        EXPECT_EQ(objectClass, CKO_SECRET_KEY);
        EXPECT_EQ(keyType, CKK_GENERIC_SECRET);
        EXPECT_EQ(Attribute(key, CKA_TOKEN), Bytes{CK_FALSE});
        EXPECT_EQ(Attribute(key, CKA_PRIVATE), Bytes{CK_TRUE});
        EXPECT_EQ(Attribute(key, CKA_SENSITIVE), Bytes{c.sensitive});
        EXPECT_EQ(Attribute(key, CKA_ALWAYS_SENSITIVE), Bytes{c.sensitive});
        EXPECT_EQ(Attribute(key, CKA_EXTRACTABLE), Bytes{c.extractable});
        EXPECT_EQ(Attribute(key, CKA_NEVER_EXTRACTABLE), Bytes{CK_BBOOL(c.extractable == CK_TRUE ? CK_FALSE : CK_TRUE)});
        CK_ATTRIBUTE read = {CKA_VALUE, nullptr, 0};
        EXPECT_EQ(C_GetAttributeValue(session_, key, &read, 1), readable ? CKR_OK : CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(read.ulValueLen, readable ? 20 : CK_UNAVAILABLE_INFORMATION);
        if (!readable) {
            // Nor does a search by value tell it.
            const Bytes guess(20, 0x00);
            CK_ATTRIBUTE byValue = {CKA_VALUE, const_cast<CK_BYTE*>(guess.data()), 20};
            ASSERT_EQ(C_FindObjectsInit(session_, &byValue, 1), CKR_OK);
            CK_OBJECT_HANDLE found[4];
            CK_ULONG count = 0;
            EXPECT_EQ(C_FindObjects(session_, found, 4, &count), CKR_OK);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        }
    }

    // Another session of another application, not logged in: nothing.
    int other = 0;
    const CK_SESSION_HANDLE stranger = Open(kRo, &other);
    EXPECT_EQ(SecretKeysFoundBy(stranger), std::set<CK_OBJECT_HANDLE>{});
    const std::set<CK_OBJECT_HANDLE> found = SecretKeysFoundBy(session_);
    ASSERT_FALSE(found.empty());
    // Nor is the key, made by a session of the test's application, the
    // other application's to read.
    CK_ATTRIBUTE read = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(C_GetAttributeValue(stranger, *found.begin(), &read, 1), CKR_OBJECT_HANDLE_INVALID);
}

// A derived key is an object of the session that made it, private to its
// application (the sessions opened with its pApplication, which share its
// login): it goes with that session (C_CloseSession, C_CloseAllSessions)
// and with its application's login (C_Logout from any of its sessions),
// its handle CKR_OBJECT_HANDLE_INVALID from then on, also after a new
// login; the keys of another application's sessions stay, and were never
// the first application's to see.
TEST_F(KeyDerivationTest, Derived_keys_go_with_their_session_and_their_application_login) {
    Begin("porvid-ecc");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    const CK_SESSION_HANDLE sibling = Open(kRo);  // the test's application, logged in with it
    int other = 0;
    const CK_SESSION_HANDLE stranger = Open(kRw, &other);
    ASSERT_EQ(C_Login(stranger, CKU_USER, UserPin(), 6), CKR_OK);
    CK_OBJECT_HANDLE mine = 0, siblings = 0, strangers = 0;
    ASSERT_EQ(DeriveIn(session_, base, Params(CKD_NULL, peer.point), {}, mine), CKR_OK);
    ASSERT_EQ(DeriveIn(sibling, base, Params(CKD_NULL, peer.point), {}, siblings), CKR_OK);
    ASSERT_EQ(DeriveIn(stranger, base, Params(CKD_NULL, peer.point), {}, strangers), CKR_OK);
    Bytes value;

    // Each application sees the keys of its own sessions.
    EXPECT_EQ(SecretKeysFoundBy(sibling), (std::set<CK_OBJECT_HANDLE>{mine, siblings}));
    EXPECT_EQ(SecretKeysFoundBy(stranger), (std::set<CK_OBJECT_HANDLE>{strangers}));
    EXPECT_EQ(ReadValue(mine, value, sibling), CKR_OK);
    EXPECT_EQ(ReadValue(mine, value, stranger), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ReadValue(strangers, value, session_), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(C_DestroyObject(stranger, mine), CKR_OBJECT_HANDLE_INVALID);
    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(stranger, mine, &size), CKR_OBJECT_HANDLE_INVALID);

    // A session's close takes its keys, and no other.
    ASSERT_EQ(C_CloseSession(sibling), CKR_OK);
    EXPECT_EQ(ReadValue(siblings, value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ReadValue(mine, value), CKR_OK);

    // The application's logout takes the keys of its sessions; the other
    // application's stay.
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    EXPECT_EQ(ReadValue(strangers, value, stranger), CKR_OK);
    ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
    EXPECT_EQ(ReadValue(mine, value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(SecretKeysFoundBy(session_), std::set<CK_OBJECT_HANDLE>{});
    EXPECT_EQ(Slot().State().CountSessionSecretKeys(), 1u);

    // C_CloseAllSessions takes every key of the slot's sessions.
    Find(CKO_PRIVATE_KEY);
    ASSERT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, mine), CKR_OK);
    ASSERT_EQ(C_CloseAllSessions(kSlot), CKR_OK);
    EXPECT_EQ(Slot().State().CountSessionSecretKeys(), 0u);
    session_ = Open(kRw);  // logged in still: the login outlives the sessions
    EXPECT_EQ(ReadValue(mine, value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(SecretKeysFoundBy(session_), std::set<CK_OBJECT_HANDLE>{});
}

// C_SetAttributeValue on a derived key, a session object, in any session of
// its application, read-only ones included: a label, and the one-way
// changes (sensitive, unextractable) after which the value is never read
// again; nothing else, nothing back, and no card command. A read-only
// session destroys it too.
TEST_F(KeyDerivationTest, A_derived_key_is_made_sensitive_for_good_in_any_session_of_its_application) {
    Begin("porvid-ecc");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    const CK_SESSION_HANDLE ro = Open(kRo);
    const struct {
        const char* what;
        CK_ATTRIBUTE_TYPE type;     // made so
        CK_BBOOL to;
        CK_ATTRIBUTE_TYPE history;  // stays false: the key was not always so
    } cases[] = {
        {"made sensitive", CKA_SENSITIVE, CK_TRUE, CKA_ALWAYS_SENSITIVE},
        {"made unextractable", CKA_EXTRACTABLE, CK_FALSE, CKA_NEVER_EXTRACTABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(Derive(base, Params(CKD_SHA256_KDF, peer.point), {}, key), CKR_OK);
        Bytes value;
        ASSERT_EQ(ReadValue(key, value), CKR_OK);
        Readers().ClearTrace(kReader);
        const CK_BBOOL to = c.to, back = c.to == CK_TRUE ? CK_FALSE : CK_TRUE;
        CK_ATTRIBUTE change = BoolEntry(c.type, to), undo = BoolEntry(c.type, back);
        ASSERT_EQ(C_SetAttributeValue(ro, key, &change, 1), CKR_OK);
        EXPECT_EQ(Attribute(key, c.type), Bytes{to});
        EXPECT_EQ(Attribute(key, c.history), Bytes{CK_FALSE});
        EXPECT_EQ(ReadValue(key, value), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(C_SetAttributeValue(ro, key, &undo, 1), CKR_ATTRIBUTE_READ_ONLY);
        EXPECT_EQ(ReadValue(key, value), CKR_ATTRIBUTE_SENSITIVE);
        // A label alone is taken; beside what it cannot take, nothing.
        char label[] = "mine", other[] = "other";
        CK_ATTRIBUTE named = {CKA_LABEL, label, 4};
        EXPECT_EQ(C_SetAttributeValue(ro, key, &named, 1), CKR_OK);
        CK_ATTRIBUTE renamedAndId[] = {{CKA_LABEL, other, 5}, {CKA_ID, label, 4}};
        EXPECT_EQ(C_SetAttributeValue(ro, key, renamedAndId, 2), CKR_ATTRIBUTE_READ_ONLY);
        EXPECT_EQ(Attribute(key, CKA_LABEL), Bytes(label, label + 4));
        EXPECT_EQ(Sent(), std::vector<std::string>());
        EXPECT_EQ(C_DestroyObject(ro, key), CKR_OK);
        EXPECT_EQ(ReadValue(key, value), CKR_OBJECT_HANDLE_INVALID);
    }
}

// Handles differ from key to key and a removed key's handle is not given
// again, neither by this token nor after a new detection, while each token
// numbers its keys from 17409.
TEST_F(KeyDerivationTest, Derived_key_handles_are_never_given_twice) {
    Begin("porvid-ecc");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    std::set<CK_OBJECT_HANDLE> given;
    CK_OBJECT_HANDLE first = 0, second = 0, third = 0;
    ASSERT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, first), CKR_OK);
    ASSERT_EQ(Derive(base, Params(CKD_SHA256_KDF, peer.point), {}, second), CKR_OK);
    Bytes secondValue;
    ASSERT_EQ(ReadValue(second, secondValue), CKR_OK);
    ASSERT_TRUE(Slot().State().RemoveSessionSecretKey(first));
    EXPECT_FALSE(Slot().State().RemoveSessionSecretKey(first));
    ASSERT_EQ(Derive(base, Params(CKD_SHA1_KDF, peer.point), {}, third), CKR_OK);
    given = {first, second, third};
    EXPECT_EQ(given.size(), 3u);
    Bytes value;
    EXPECT_EQ(ReadValue(first, value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(ReadValue(second, value), CKR_OK);
    EXPECT_EQ(value, secondValue);
    EXPECT_EQ(ReadValue(third, value), CKR_OK);
    EXPECT_EQ(value.size(), 20u);
    const std::string thirdLabel = "Derived Secret key 17411";
    EXPECT_EQ(Attribute(third, CKA_LABEL), Bytes(thirdLabel.begin(), thirdLabel.end()));

    Readers().RemoveCard(kReader);
    Readers().InsertCard(kReader, card_);
    session_ = Open(kRw);
    ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
    Find(CKO_PRIVATE_KEY);
    CK_OBJECT_HANDLE fourth = 0;
    ASSERT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, fourth), CKR_OK);
    EXPECT_EQ(given.count(fourth), 0u);
    const std::string fourthLabel = "Derived Secret key 17409";
    EXPECT_EQ(Attribute(fourth, CKA_LABEL), Bytes(fourthLabel.begin(), fourthLabel.end()));
    EXPECT_EQ(ReadValue(second, value), CKR_OBJECT_HANDLE_INVALID);
}

// A derived key lives on the host: destroying it makes no PC/SC call, not
// even a look at the card, which may have gone meanwhile; a token object's
// destruction still holds its transaction.
TEST_F(KeyDerivationTest, Destroying_a_derived_key_asks_the_card_nothing) {
    // Without the slot monitor, which would otherwise notice the card taken
    // out below and close the session before the calls under test.
    StartLoggedIn("porvid-ecc", "\"Threading\"=\"false\"\r\n");
    Find(CKO_PRIVATE_KEY);
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    CK_OBJECT_HANDLE first = 0, second = 0;
    ASSERT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, first), CKR_OK);
    ASSERT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, second), CKR_OK);
    int calls = Readers().PcscCalls();
    EXPECT_EQ(C_DestroyObject(session_, first), CKR_OK);
    EXPECT_EQ(Readers().PcscCalls(), calls);
    Bytes value;
    EXPECT_EQ(ReadValue(first, value), CKR_OBJECT_HANDLE_INVALID);

    Readers().RemoveCard(kReader);
    calls = Readers().PcscCalls();
    EXPECT_EQ(C_DestroyObject(session_, second), CKR_OK);
    EXPECT_EQ(Readers().PcscCalls(), calls);
    // A token object's destruction looks at the card in its transaction's
    // beginning, which finds it gone.
    const int begun = Readers().Counters(kReader).beginTransactions;
    EXPECT_EQ(C_DestroyObject(session_, base), CKR_SESSION_HANDLE_INVALID);
    EXPECT_GT(Readers().PcscCalls(), calls);
    EXPECT_EQ(Readers().Counters(kReader).beginTransactions, begun);
}

// (what) -> result; no card command is sent and no key made.
TEST_F(KeyDerivationTest, Refused_derivations_send_nothing_to_the_card) {
    Begin("porvid-ecc");
    const CK_OBJECT_HANDLE base = 0xDF020381;
    const Peer peer(Attribute(base, CKA_EC_PARAMS));
    const Peer otherCurve(sim::FromHex("06082A8648CE3D030107"));  // P-256, the key's is brainpoolP256r1
    Bytes offCurve = peer.point;
    offCurve.back() ^= 0x01;
    const Bytes withoutPrefix(peer.point.begin() + 1, peer.point.end());
    const Bytes shared = {0x01, 0x02};
    const CK_ULONG beyondSha1 = 254 * 20 + 1, withinSha1 = 254 * 20;
    const std::uint32_t shortLength = 16;
    const CK_BBOOL yes = CK_TRUE;
    const struct {
        const char* what;
        CK_OBJECT_HANDLE base;
        CK_ECDH1_DERIVE_PARAMS params;
        std::vector<CK_ATTRIBUTE> templ;
        CK_ULONG parameterLength;
        CK_MECHANISM_TYPE mechanism;
        CK_RV expected;
    } cases[] = {
        {"a signature key", 0xDF020380, Params(CKD_NULL, peer.point), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_KEY_HANDLE_INVALID},
        {"a public key", 0xDF0245B1, Params(CKD_NULL, peer.point), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_KEY_HANDLE_INVALID},
        {"the parameter of the other word size", base, Params(CKD_NULL, peer.point), {},
         sizeof(CK_ECDH1_DERIVE_PARAMS) - 8, CKM_ECDH1_DERIVE, CKR_MECHANISM_PARAM_INVALID},
        {"shared data without a hash", base, Params(CKD_NULL, peer.point, shared), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_MECHANISM_PARAM_INVALID},
        {"SHA-224", base, Params(CKD_SHA224_KDF, peer.point), {}, sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE,
         CKR_MECHANISM_INVALID},
        {"another mechanism", base, Params(CKD_NULL, peer.point), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_COFACTOR_DERIVE, CKR_MECHANISM_INVALID},
        {"a point without its 04", base, Params(CKD_NULL, withoutPrefix), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_ARGUMENTS_BAD},
        {"a point off the curve", base, Params(CKD_SHA256_KDF, offCurve), {}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_ARGUMENTS_BAD},
        {"a point of another curve", base, Params(CKD_SHA256_KDF, otherCurve.point), {},
         sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE, CKR_ARGUMENTS_BAD},
        {"a length beyond the derivation", base, Params(CKD_SHA1_KDF, peer.point), {ValueLength(beyondSha1)},
         sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a length of four bytes", base, Params(CKD_SHA1_KDF, peer.point),
         {{CKA_VALUE_LEN, const_cast<std::uint32_t*>(&shortLength), sizeof shortLength}},
         sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE,
         sizeof(CK_ULONG) == 4 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_SENSITIVE of a CK_ULONG", base, Params(CKD_SHA1_KDF, peer.point),
         {{CKA_SENSITIVE, const_cast<CK_ULONG*>(&withinSha1), sizeof withinSha1}}, sizeof(CK_ECDH1_DERIVE_PARAMS),
         CKM_ECDH1_DERIVE, CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_EXTRACTABLE without value", base, Params(CKD_SHA1_KDF, peer.point),
         {{CKA_EXTRACTABLE, nullptr, sizeof yes}}, sizeof(CK_ECDH1_DERIVE_PARAMS), CKM_ECDH1_DERIVE,
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    const std::size_t before = Slot().State().CountSessionSecretKeys();
    for (const auto& c : cases) {
        if (c.expected == CKR_OK) continue;
        SCOPED_TRACE(c.what);
        Readers().ClearTrace(kReader);
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(Derive(c.base, c.params, c.templ, key, c.parameterLength, c.mechanism), c.expected);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Slot().State().CountSessionSecretKeys(), before);
    }
    // The longest derivation is made.
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(Derive(base, Params(CKD_SHA1_KDF, peer.point), {ValueLength(withinSha1)}, key), CKR_OK);
    Bytes value;
    EXPECT_EQ(ReadValue(key, value), CKR_OK);
    EXPECT_EQ(value.size(), withinSha1);
    // The card refuses: no key.
    Readers().InjectFault(kReader, {0x2A, 0x80, 0x86, 1, 0x6A80, 0});
    EXPECT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, key), CKR_FUNCTION_FAILED);
    EXPECT_EQ(Slot().State().CountSessionSecretKeys(), before + 1);
    // Not logged in.
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Derive(base, Params(CKD_NULL, peer.point), {}, key), CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
