/*
 * Signatures for the verify tests are built outside the module: Crypto++ signers for PKCS #1 v1.5
 * and ECDSA, a hand-built EMSA-PSS encoding with the raw RSA private function, and raw and type-1
 * RSA blocks. SignFor picks, for each mechanism, both the data to hand to C_Verify and a matching
 * signature. StartLoggedIn logs a user into a simulated card and gathers candidate keys: every
 * card-held key with a private half in any DF, then the named test keys. PrivateHalf matches a
 * token public key to one of these by modulus or EC point. The remaining members wrap
 * C_VerifyInit, C_Verify and attribute reads, inspect or end the session's verify and
 * verify-recover operations, and set login state directly in the session manager.
 */
#include "sim/engine/KeyRecords.h"
#include "tests/token/operations/VerifyFixture.h"

#include <algorithm>
#include <functional>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "module/ModuleState.h"
#include "sim/images/Builder.h"
#include "tests/support/AttributeReads.h"
#include "token/TokenSlot.h"

namespace verifytest {

using CryptoPP::Integer;

namespace {

// A single seeded pool is built on first use and shared by salts, randomized signing and the
// blinding in CalculateInverse.
CryptoPP::AutoSeededRandomPool& Rng() {
    static CryptoPP::AutoSeededRandomPool rng;
    return rng;
}

// Integer::Encode writes big-endian with leading zero bytes. A signature therefore always has
// exactly `length` bytes, even when its integer is shorter.
Bytes Encoded(const Integer& value, std::size_t length) {
    Bytes out(length);
    value.Encode(out.data(), out.size());
    return out;
}

template <class Signer>
Bytes SignWith(const Signer& signer, const Bytes& message) {
    // Space is sized for the largest signature, then cut to the length SignMessage reports.
    Bytes signature(signer.MaxSignatureLength());
    signature.resize(signer.SignMessage(Rng(), message.data(), message.size(), signature.data()));
    return signature;
}

template <class H>
Bytes Pkcs1With(const sim::CardKey& key, const Bytes& message) {
    return SignWith(typename CryptoPP::RSASS<CryptoPP::PKCS1v15, H>::Signer(key.rsa()), message);
}

template <class H>
Bytes EcdsaWith(const sim::CardKey& key, const Bytes& message) {
    // The private key is loaded from the card key's PKCS #8 DER through a ByteQueue, which is
    // closed with MessageEnd before Load reads it.
    typename CryptoPP::ECDSA<CryptoPP::ECP, H>::PrivateKey privateKey;
    const Bytes der = key.Pkcs8();
    CryptoPP::ByteQueue queue;
    queue.Put(der.data(), der.size());
    queue.MessageEnd();
    privateKey.Load(queue);
    return SignWith(typename CryptoPP::ECDSA<CryptoPP::ECP, H>::Signer(privateKey), message);
}

// Maps a PKCS #11 hash mechanism to a fresh Crypto++ hash and returns nullptr for any other value.
// Digest, SignPss and PssParams dereference the result, so they need one of these five hashes.
std::unique_ptr<CryptoPP::HashTransformation> NewHashOf(CK_MECHANISM_TYPE hashAlg) {
    switch (hashAlg) {
        case CKM_SHA_1: return std::make_unique<CryptoPP::SHA1>();
        case CKM_RIPEMD160: return std::make_unique<CryptoPP::RIPEMD160>();
        case CKM_SHA256: return std::make_unique<CryptoPP::SHA256>();
        case CKM_SHA384: return std::make_unique<CryptoPP::SHA384>();
        case CKM_SHA512: return std::make_unique<CryptoPP::SHA512>();
        default: return nullptr;
    }
}

// The hash of each hashing signature mechanism.
const struct {
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE hashAlg;
    // The MGF1 of a PSS row's own hash, or 0 for a row without PSS. PssParams falls back to it
    // when no MGF is given.
    CK_RSA_PKCS_MGF_TYPE mgf;
} kHashOf[] = {
    {CKM_SHA1_RSA_PKCS, CKM_SHA_1, 0},         {CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160, 0},
    {CKM_SHA256_RSA_PKCS, CKM_SHA256, 0},      {CKM_SHA384_RSA_PKCS, CKM_SHA384, 0},
    {CKM_SHA512_RSA_PKCS, CKM_SHA512, 0},      {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1},
    {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256}, {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384},
    {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512}, {CKM_ECDSA_SHA1, CKM_SHA_1, 0},
    {CKM_ECDSA_SHA256, CKM_SHA256, 0},         {CKM_ECDSA_SHA384, CKM_SHA384, 0},
    {CKM_ECDSA_SHA512, CKM_SHA512, 0},
};

// Mechanisms that do not hash, such as CKM_RSA_PKCS or CKM_ECDSA, get CK_UNAVAILABLE_INFORMATION.
CK_MECHANISM_TYPE HashOf(CK_MECHANISM_TYPE mechanism) {
    for (const auto& row : kHashOf)
        if (row.mechanism == mechanism) return row.hashAlg;
    return CK_UNAVAILABLE_INFORMATION;
}

// The index relies on CKG_MGF1_SHA1 through CKG_MGF1_SHA512 being the values 1 to 4. For example,
// CKG_MGF1_SHA256 (2) gives hashes[1], CKM_SHA256.
CK_MECHANISM_TYPE HashOfMgf(CK_RSA_PKCS_MGF_TYPE mgf) {
    const CK_MECHANISM_TYPE hashes[] = {CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512};
    return mgf >= 1 && mgf <= 4 ? hashes[mgf - 1] : CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

// Applies the RSA private function to the data read as a big-endian integer, with blinding from
// the pool. The data must be a number below the modulus.
Bytes SignRaw(const sim::CardKey& key, const Bytes& data) {
    const Integer x(data.data(), data.size());
    return Encoded(key.rsa().CalculateInverse(Rng(), x), key.ModulusBytes());
}

// The block is 2 + (k - p - 3) + 1 + p = k bytes. For a 256-byte modulus and a 51-byte SHA-256
// DigestInfo it has 202 0xFF bytes. The payload must leave at least 3 bytes free.
Bytes SignType1(const sim::CardKey& key, const Bytes& payload) {
    const std::size_t k = key.ModulusBytes();
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), k - payload.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    return SignRaw(key, block);
}

// A mechanism outside the five PKCS #1 hashes fails the test and yields an empty signature.
Bytes SignPkcs1(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message) {
    switch (mechanism) {
        case CKM_SHA1_RSA_PKCS: return Pkcs1With<CryptoPP::SHA1>(key, message);
        case CKM_RIPEMD160_RSA_PKCS: return Pkcs1With<CryptoPP::RIPEMD160>(key, message);
        case CKM_SHA256_RSA_PKCS: return Pkcs1With<CryptoPP::SHA256>(key, message);
        case CKM_SHA384_RSA_PKCS: return Pkcs1With<CryptoPP::SHA384>(key, message);
        case CKM_SHA512_RSA_PKCS: return Pkcs1With<CryptoPP::SHA512>(key, message);
        default: ADD_FAILURE() << "no PKCS #1 hash for " << mechanism; return {};
    }
}

// EMSA-PSS encoding (RFC 8017, 9.1.1) with a random salt as long as the
// hash, then the bare RSA private function.
Bytes SignPss(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, CK_RSA_PKCS_MGF_TYPE mgf, const Bytes& message) {
    const auto hash = NewHashOf(HashOf(mechanism));
    const auto mgfHash = NewHashOf(HashOfMgf(mgf));
    // The salt is as long as the hash, hLen bytes.
    const std::size_t hLen = hash->DigestSize();
    const std::size_t modBits = key.rsa().GetModulus().BitCount();
    // emLen is ceil((modBits - 1) / 8); a 2048-bit modulus gives 2047 bits and 256 bytes. SignRaw
    // still pads the result to the modulus length.
    const std::size_t emLen = (modBits - 1 + 7) / 8;
    // With the salt as long as the hash, the encoding needs hLen + hLen + 2 bytes. A shorter key
    // yields an empty signature.
    if (emLen < 2 * hLen + 2) return {};
    Bytes mHash(hLen), salt(hLen), h(hLen);
    hash->CalculateDigest(mHash.data(), message.data(), message.size());
    Rng().GenerateBlock(salt.data(), salt.size());
    // M' is eight zero bytes, then mHash, then the salt, and its hash H ends the encoding.
    Bytes mPrime(8, 0x00);
    mPrime.insert(mPrime.end(), mHash.begin(), mHash.end());
    mPrime.insert(mPrime.end(), salt.begin(), salt.end());
    hash->CalculateDigest(h.data(), mPrime.data(), mPrime.size());
    // DB is zero padding, 0x01, then the salt. For 256 bytes and SHA-256 it is 223 bytes long,
    // with 0x01 at index 190 and the salt at 191 to 222.
    Bytes db(emLen - hLen - 1, 0x00);
    db[db.size() - salt.size() - 1] = 0x01;
    std::copy(salt.begin(), salt.end(), db.end() - static_cast<std::ptrdiff_t>(salt.size()));
    // With mask set to true, the MGF1 output over H from the MGF's hash is XORed into DB in place.
    CryptoPP::P1363_MGF1KDF2_Common(*mgfHash, db.data(), db.size(), h.data(), h.size(), nullptr, 0, true, 0);
    // Clears the top 8 * emLen - (modBits - 1) bits; for 2048 bits that is one bit, a mask of
    // 0x7F. This keeps the encoded number below the modulus.
    db[0] &= static_cast<std::uint8_t>(0xFF >> (8 * emLen - (modBits - 1)));
    Bytes em = db;
    em.insert(em.end(), h.begin(), h.end());
    em.push_back(0xBC);
    return SignRaw(key, em);
}

// Crypto++'s own PSS signer over SHA-256, with the salt length the library chooses.
Bytes SignPssByLibrary(const sim::CardKey& key, const Bytes& message) {
    return SignWith(CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer(key.rsa()), message);
}

Bytes SignEcdsa(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message,
                CK_MECHANISM_TYPE hashAlg) {
    // CKM_ECDSA hashes with the given hashAlg; every other mechanism uses its own hash, and
    // hashAlg is ignored.
    switch (mechanism == CKM_ECDSA ? hashAlg : HashOf(mechanism)) {
        case CKM_SHA_1: return EcdsaWith<CryptoPP::SHA1>(key, message);
        case CKM_SHA256: return EcdsaWith<CryptoPP::SHA256>(key, message);
        case CKM_SHA384: return EcdsaWith<CryptoPP::SHA384>(key, message);
        case CKM_SHA512: return EcdsaWith<CryptoPP::SHA512>(key, message);
        default: ADD_FAILURE() << "no ECDSA hash for " << mechanism; return {};
    }
}

Bytes Digest(CK_MECHANISM_TYPE hashAlg, const Bytes& data) {
    const auto hash = NewHashOf(hashAlg);
    Bytes digest(hash->DigestSize());
    hash->CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

// This is the same SHA-256 DigestInfo prefix that DataFor in the signing support uses.
Bytes Sha256DigestInfo(const Bytes& digest) {
    Bytes info = sim::FromHex("3031300D060960864801650304020105000420");
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

bool IsPss(CK_MECHANISM_TYPE mechanism) {
    return mechanism == CKM_SHA1_RSA_PKCS_PSS || mechanism == CKM_SHA256_RSA_PKCS_PSS ||
           mechanism == CKM_SHA384_RSA_PKCS_PSS || mechanism == CKM_SHA512_RSA_PKCS_PSS;
}

bool IsEcdsa(CK_MECHANISM_TYPE mechanism) {
    return mechanism == CKM_ECDSA || mechanism == CKM_ECDSA_SHA1 || mechanism == CKM_ECDSA_SHA256 ||
           mechanism == CKM_ECDSA_SHA384 || mechanism == CKM_ECDSA_SHA512;
}

// The salt length is the digest size of the mechanism's hash, and an mgf of 0 takes the row's MGF1
// of that hash. A mechanism not in the table gets a zeroed struct.
CK_RSA_PKCS_PSS_PARAMS PssParams(CK_MECHANISM_TYPE mechanism, CK_RSA_PKCS_MGF_TYPE mgf) {
    for (const auto& row : kHashOf)
        if (row.mechanism == mechanism)
            return {row.hashAlg, mgf != 0 ? mgf : row.mgf, NewHashOf(row.hashAlg)->DigestSize()};
    return {};
}

// Returns the data to pass to C_Verify together with its signature. For hashing mechanisms the
// data is the message itself.
Signed SignFor(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message) {
    switch (mechanism) {
        case CKM_RSA_PKCS: {
            const Bytes info = Sha256DigestInfo(Digest(CKM_SHA256, message));
            // The signature is the deterministic CKM_SHA256_RSA_PKCS one over the message, which
            // is the type-1 block over this DigestInfo signed raw.
            return {info, SignPkcs1(key, CKM_SHA256_RSA_PKCS, message)};
        }
        case CKM_RSA_X_509: {
            // A value below the modulus: the message behind a zero byte.
            Bytes value(key.ModulusBytes(), 0x00);
            // A message longer than k - 1 bytes is cut to fit behind the leading zero.
            std::copy_n(message.begin(), std::min(message.size(), value.size() - 1), value.begin() + 1);
            return {value, SignRaw(key, value)};
        }
        // The Crypto++ signer hashes the message with SHA-256 itself, so the data given to
        // C_Verify is that digest.
        case CKM_ECDSA: return {Digest(CKM_SHA256, message), SignEcdsa(key, CKM_ECDSA, message, CKM_SHA256)};
        default: break;
    }
    // PSS uses the MGF1 of the mechanism's own hash.
    if (IsPss(mechanism)) return {message, SignPss(key, mechanism, PssParams(mechanism).mgf, message)};
    if (IsEcdsa(mechanism)) return {message, SignEcdsa(key, mechanism, message)};
    return {message, SignPkcs1(key, mechanism, message)};
}

// ---- The fixture ------------------------------------------------------------

void VerifyFixture::StartLoggedIn(const std::string& kind) {
    Start(kind, testsupport::EditionOf(kind));
    session_ = Open(kRw);
    ASSERT_EQ(C_Login(session_, CKU_USER, Pin("123456"), 6), CKR_OK);
    // Both lists are cleared so that a second start in one test does not add keys twice.
    candidates_.clear();
    held_.clear();
    // Walks every DF below the MF recursively, keeping only keys that have a private half.
    std::function<void(sim::File&)> collect = [&](sim::File& df) {
        for (auto& [ref, key] : sim::KeysHeldBy(df))
            if (key.HasPrivate()) held_.push_back(std::move(key));
        for (const auto& child : df.children)
            if (child->IsDf()) collect(*child);
    };
    collect(Card().Mf());
    // Pointers into held_ are taken only after it stops growing, since a later push_back could
    // reallocate and leave them dangling. Card keys come first, so PrivateHalf prefers them over
    // the named test keys.
    for (const sim::CardKey& key : held_) candidates_.push_back(&key);
    for (const std::string& name : sim::TestKeyNames()) candidates_.push_back(&sim::images::Key(name));
}

VerifyFixture::Handles VerifyFixture::Objects(CK_OBJECT_CLASS cls) const {
    CK_ATTRIBUTE templ = {CKA_CLASS, &cls, sizeof cls};
    Handles found;
    EXPECT_EQ(C_FindObjectsInit(session_, &templ, 1), CKR_OK);
    CK_OBJECT_HANDLE piece[16];
    CK_ULONG count = 0;
    // Reads in pieces of 16 until a call returns no handles or fails, so any number of objects is
    // collected.
    while (C_FindObjects(session_, piece, 16, &count) == CKR_OK && count != 0)
        found.insert(found.end(), piece, piece + count);
    EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
    return found;
}

Bytes VerifyFixture::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    return testsupport::AttributeValue(session_, object, type);
}

bool VerifyFixture::Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    return testsupport::AttributeFlag(session_, object, type);
}

CK_KEY_TYPE VerifyFixture::KeyType(CK_OBJECT_HANDLE object) const {
    return testsupport::AttributeAs<CK_KEY_TYPE>(session_, object, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
}

std::string VerifyFixture::Label(CK_OBJECT_HANDLE object) const {
    return testsupport::AttributeText(session_, object, CKA_LABEL);
}

std::vector<CK_MECHANISM_TYPE> VerifyFixture::AllowedMechanisms(CK_OBJECT_HANDLE object) const {
    const Bytes value = Attribute(object, CKA_ALLOWED_MECHANISMS);
    // Bytes beyond a whole number of mechanism types are ignored, and an empty value gives an
    // empty list.
    std::vector<CK_MECHANISM_TYPE> out(value.size() / sizeof(CK_MECHANISM_TYPE));
    std::copy_n(value.data(), out.size() * sizeof(CK_MECHANISM_TYPE), reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

std::vector<CK_MECHANISM_TYPE> VerifyFixture::Mechanisms() const {
    CK_ULONG count = 0;
    // The first call only asks for the count; the second fills the sized list.
    EXPECT_EQ(C_GetMechanismList(kSlot, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(count);
    EXPECT_EQ(C_GetMechanismList(kSlot, list.data(), &count), CKR_OK);
    return list;
}

CK_MECHANISM_INFO VerifyFixture::MechanismInfo(CK_MECHANISM_TYPE type) const {
    CK_MECHANISM_INFO info = {};
    EXPECT_EQ(C_GetMechanismInfo(kSlot, type, &info), CKR_OK);
    return info;
}

const sim::CardKey* VerifyFixture::PrivateHalf(CK_OBJECT_HANDLE publicKey) {
    const bool ec = KeyType(publicKey) == CKK_EC;
    // An EC key is matched on CKA_EC_POINT, any other key on CKA_MODULUS.
    const Bytes part = Attribute(publicKey, ec ? CKA_EC_POINT : CKA_MODULUS);
    for (const sim::CardKey* key : candidates_) {
        if (ec != (key->type() == sim::CardKey::Type::Ec)) continue;
        if (!ec) {
            // RSA keys must match the modulus byte for byte.
            if (key->Modulus() == part) return key;
            continue;
        }
        // CKA_EC_POINT is the point as a DER OCTET STRING.
        const Bytes point = key->EcPoint();
        // The raw point is compared with the tail of the attribute, after the DER header.
        if (part.size() >= point.size() && std::equal(point.begin(), point.end(), part.end() - point.size()))
            return key;
    }
    // No candidate holds this public key.
    return nullptr;
}

CK_RV VerifyFixture::InitWith(CK_MECHANISM_TYPE type, const void* parameter, CK_ULONG length,
                              CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism = {type, const_cast<void*>(parameter), length};
    return C_VerifyInit(session_, &mechanism, key);
}

CK_RV VerifyFixture::Init(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key) {
    // Only PSS mechanisms get a parameter, built from the mechanism's own hash, its MGF1 and a
    // salt of the hash length.
    if (!IsPss(type)) return InitWith(type, nullptr, 0, key);
    const CK_RSA_PKCS_PSS_PARAMS params = PssParams(type);
    return InitWith(type, &params, sizeof params, key);
}

CK_RV VerifyFixture::Verify(const Bytes& data, const Bytes& signature) {
    return C_Verify(session_, const_cast<CK_BYTE_PTR>(data.data()), data.size(),
                    const_cast<CK_BYTE_PTR>(signature.data()), signature.size());
}

namespace {
// Looks up the module's own session object, or returns nullptr if the slot or the session is gone.
Session* SessionOf(CK_SLOT_ID slot, CK_SESSION_HANDLE handle) {
    TokenSlot* token = State().module.load()->FindSlotById(slot);
    return token != nullptr ? token->Sessions().FindSession(handle) : nullptr;
}
}  // namespace

bool VerifyFixture::VerifyActive() const {
    Session* session = SessionOf(kSlot, session_);
    return session != nullptr && session->Verify().IsActive();
}

bool VerifyFixture::RecoverActive() const {
    Session* session = SessionOf(kSlot, session_);
    return session != nullptr && session->VerifyRecover().IsActive();
}

// Ends both operations directly on the session, and does nothing if the session no longer exists.
void VerifyFixture::EndOperations() {
    if (Session* session = SessionOf(kSlot, session_)) {
        session->Verify().End();
        session->VerifyRecover().End();
    }
}

// Logs out first, then logs in through the session manager without a PIN, passing nullptr as
// LogOut does.
void VerifyFixture::LogInAs(CK_USER_TYPE who) {
    LogOut();
    State().module.load()->FindSlotById(kSlot)->Sessions().LoginApplication(nullptr, who);
}

void VerifyFixture::LogOut() { State().module.load()->FindSlotById(kSlot)->Sessions().LogoutApplication(nullptr); }

}  // namespace verifytest
