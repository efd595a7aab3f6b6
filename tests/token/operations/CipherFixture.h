// A fixture for the tests of encryption and decryption through the exports:
// a simulated card of a kind in slot 5 with its edition's module, logged in
// with the user PIN; the token's RSA keys that encrypt or decrypt, each with
// the simulator's own key behind it, which the tests use with Crypto++ as
// the independent peer; the state of the session's operations and the card
// commands of each step.
#pragma once

#include <gtest/gtest.h>

#include <cryptopp/integer.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/engine/KeyRecords.h"
#include "module/ModuleState.h"
#include "sim/engine/Card.h"
#include "sim/engine/Keys.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/LoginFixture.h"

namespace ciphertest {

using Bytes = std::vector<std::uint8_t>;

// A key of the token and the simulator's key with the same modulus.
struct TokenKey {
    CK_OBJECT_HANDLE handle;
    CK_ULONG bits;
    std::string label;
    sim::CardKey simKey;
};

// An OAEP parameter of a hash and MGF1 variant.
inline CK_RSA_PKCS_OAEP_PARAMS Oaep(CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf) {
    return CK_RSA_PKCS_OAEP_PARAMS{hashAlg, mgf, CKZ_DATA_SPECIFIED, nullptr, 0};
}

// A mechanism as the tests hand it over, with its parameter.
struct CipherMechanism {
    std::string name;
    CK_MECHANISM_TYPE type;
    std::optional<CK_RSA_PKCS_OAEP_PARAMS> oaep;
    CK_MECHANISM Get() {
        return oaep ? CK_MECHANISM{type, &*oaep, sizeof *oaep} : CK_MECHANISM{type, nullptr, 0};
    }
};

// Every mechanism and OAEP hash that the token's RSA keys encrypt and
// decrypt with.
inline std::vector<CipherMechanism> CipherMechanisms() {
    return {{"PKCS #1 v1.5", CKM_RSA_PKCS, std::nullopt},
            {"raw X.509", CKM_RSA_X_509, std::nullopt},
            {"OAEP SHA-1", CKM_RSA_PKCS_OAEP, Oaep(CKM_SHA_1, CKG_MGF1_SHA1)},
            {"OAEP SHA-256", CKM_RSA_PKCS_OAEP, Oaep(CKM_SHA256, CKG_MGF1_SHA256)},
            {"OAEP RIPEMD-160", CKM_RSA_PKCS_OAEP, Oaep(CKM_RIPEMD160, CKG_MGF1_SHA1)}};
}

template <class Scheme>
Bytes EncryptWith(const sim::CardKey& key, const Bytes& data) {
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Initialize(key.rsa().GetModulus(), key.rsa().GetPublicExponent());
    const typename CryptoPP::RSAES<Scheme>::Encryptor encryptor(publicKey);
    CryptoPP::AutoSeededRandomPool rng;
    Bytes out(encryptor.CiphertextLength(data.size()));
    encryptor.Encrypt(rng, data.data(), data.size(), out.data());
    return out;
}

template <class Scheme>
Bytes DecryptWith(const sim::CardKey& key, const Bytes& ciphertext) {
    const typename CryptoPP::RSAES<Scheme>::Decryptor decryptor(key.rsa());
    CryptoPP::AutoSeededRandomPool rng;
    Bytes out(decryptor.MaxPlaintextLength(ciphertext.size()));
    const CryptoPP::DecodingResult result = decryptor.Decrypt(rng, ciphertext.data(), ciphertext.size(), out.data());
    if (!result.isValidCoding) return {0xBA, 0xD0};
    out.resize(result.messageLength);
    return out;
}

// Crypto++'s own encryption and decryption under a mechanism, on the
// simulator's key: what the module's results are checked against.
inline Bytes PeerEncrypt(const CipherMechanism& m, const sim::CardKey& key, const Bytes& data) {
    if (m.type == CKM_RSA_X_509) return *key.RsaPublicRaw(data);
    if (m.type == CKM_RSA_PKCS) return EncryptWith<CryptoPP::PKCS1v15>(key, data);
    switch (m.oaep->hashAlg) {
        case CKM_SHA_1: return EncryptWith<CryptoPP::OAEP<CryptoPP::SHA1>>(key, data);
        case CKM_SHA256: return EncryptWith<CryptoPP::OAEP<CryptoPP::SHA256>>(key, data);
        default: return EncryptWith<CryptoPP::OAEP<CryptoPP::RIPEMD160>>(key, data);
    }
}

inline Bytes PeerDecrypt(const CipherMechanism& m, const sim::CardKey& key, const Bytes& ciphertext) {
    if (m.type == CKM_RSA_X_509) return *key.RsaPrivateRaw(ciphertext);
    if (m.type == CKM_RSA_PKCS) return DecryptWith<CryptoPP::PKCS1v15>(key, ciphertext);
    switch (m.oaep->hashAlg) {
        case CKM_SHA_1: return DecryptWith<CryptoPP::OAEP<CryptoPP::SHA1>>(key, ciphertext);
        case CKM_SHA256: return DecryptWith<CryptoPP::OAEP<CryptoPP::SHA256>>(key, ciphertext);
        default: return DecryptWith<CryptoPP::OAEP<CryptoPP::RIPEMD160>>(key, ciphertext);
    }
}

// n bytes of a pattern that starts with first.
inline Bytes Pattern(std::size_t n, std::uint8_t first = 0x31) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + 7 * i);
    return b;
}

// The kinds whose tokens list RSA decryption, each with its edition.
// A card kind with RSA keys that encrypt and decrypt, and the names of the
// CipherMechanisms() that its token encrypts and decrypts with.
struct Kind {
    const char* name;
    Edition edition;
    std::set<std::string> mechanisms;
};
const std::set<std::string> kEveryCipher = {"PKCS #1 v1.5", "raw X.509", "OAEP SHA-1", "OAEP SHA-256",
                                            "OAEP RIPEMD-160"};
const std::set<std::string> kNoRawCipher = {"PKCS #1 v1.5", "OAEP SHA-1", "OAEP SHA-256", "OAEP RIPEMD-160"};
const Kind kCipherKinds[] = {
    {"porvid-z3", Edition::Porvid, kEveryCipher}, {"porvid-z3-full", Edition::Porvid, kEveryCipher},
    {"porvid-z4", Edition::Porvid, kEveryCipher}, {"keydir", Edition::Porvid, kNoRawCipher},
    {"rvx-z4", Edition::RVX, kEveryCipher},
};

class CipherFixture : public LoginFixture {
protected:
    // The card of the kind in slot 5, a read-write session logged in as the
    // user, and the trace cleared.
    void Begin(const std::string& kind, Edition edition) {
        Start(kind, edition);
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, Pin("123456"), 6), CKR_OK);
        Readers().ClearTrace(kReader);
    }

    static TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }

    // The names of CipherMechanisms() that the token lists with the flag
    // (CKF_ENCRYPT or CKF_DECRYPT). A test that runs each of them must
    // hold the set against the kind's, so that a kind where nothing ran
    // does not pass.
    static std::set<std::string> ListedCipherMechanisms(CK_FLAGS flag) {
        std::set<std::string> names;
        for (const CipherMechanism& m : CipherMechanisms()) {
            CK_MECHANISM_INFO info;
            if (C_GetMechanismInfo(kSlot, m.type, &info) == CKR_OK && (info.flags & flag) != 0) names.insert(m.name);
        }
        return names;
    }

    // The RSA keys of the class whose usage attribute is true; key places
    // without a key yet (a modulus of zero bytes) are left out.
    std::vector<TokenKey> Keys(CK_OBJECT_CLASS keyClass, CK_ATTRIBUTE_TYPE usage) {
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                {CKA_KEY_TYPE, &rsa, sizeof rsa},
                                {usage, &yes, sizeof yes}};
        EXPECT_EQ(C_FindObjectsInit(session_, templ, 3), CKR_OK);
        CK_OBJECT_HANDLE found[32];
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found, 32, &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        std::vector<TokenKey> keys;
        for (CK_ULONG i = 0; i < count; ++i) {
            const Bytes modulus = Attribute(found[i], CKA_MODULUS);
            if (std::any_of(modulus.begin(), modulus.end(), [](std::uint8_t b) { return b != 0; }))
                keys.push_back(KeyOf(found[i]));
        }
        return keys;
    }
    // The key of the class and usage with the handle, after a search that
    // loads it.
    TokenKey KeyWithHandle(CK_OBJECT_CLASS keyClass, CK_ATTRIBUTE_TYPE usage, CK_OBJECT_HANDLE handle) {
        for (const TokenKey& key : Keys(keyClass, usage))
            if (key.handle == handle) return key;
        throw std::runtime_error("no such key");
    }

    // The attribute's value, which every key here must have.
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        const std::optional<Bytes> value = testsupport::ReadAttribute(session_, object, type);
        EXPECT_TRUE(value.has_value()) << std::hex << object << " " << type;
        return value.value_or(Bytes{});
    }

    // The key with the simulator's key of the same modulus, found in the
    // card's files.
    TokenKey KeyOf(CK_OBJECT_HANDLE handle) {
        const Bytes modulus = Attribute(handle, CKA_MODULUS);
        const Bytes label = Attribute(handle, CKA_LABEL);
        const CryptoPP::Integer n(modulus.data(), modulus.size());
        const sim::CardKey* match = nullptr;
        std::vector<std::pair<std::uint8_t, sim::CardKey>> held;
        std::function<void(sim::File&)> look = [&](sim::File& file) {
            if (file.IsDf())
                for (auto& key : sim::KeysHeldBy(file)) held.push_back(std::move(key));
            for (const auto& child : file.children) look(*child);
        };
        look(Card().Mf());
        for (const auto& [ref, key] : held)
            if (key.type() == sim::CardKey::Type::Rsa && key.rsa().GetModulus() == n) match = &key;
        if (match == nullptr) throw std::runtime_error("no key of the card has the modulus " + sim::ToHex(modulus) + " kind " + Card().Kind());
        return TokenKey{handle, static_cast<CK_ULONG>(n.BitCount()), std::string(label.begin(), label.end()),
                        *match};
    }

    // The whole output of a one-shot call with a buffer of the announced
    // length, or the call's failure as "rv 0x..".
    using OneShot = std::function<CK_RV(CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)>;
    static Bytes Run(const OneShot& call, Bytes input, CK_RV* result = nullptr) {
        CK_ULONG length = 0;
        CK_RV rv = call(input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &length);
        Bytes out(length);
        if (rv == CKR_OK) rv = call(input.data(), static_cast<CK_ULONG>(input.size()), out.data(), &length);
        if (result != nullptr) *result = rv;
        if (rv != CKR_OK) return {};
        out.resize(length);
        return out;
    }
    Bytes Encrypted(CipherMechanism m, CK_OBJECT_HANDLE key, const Bytes& data, CK_RV* result = nullptr) {
        CK_MECHANISM mechanism = m.Get();
        EXPECT_EQ(C_EncryptInit(session_, &mechanism, key), CKR_OK);
        return Run([&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return C_Encrypt(session_, in, n, out, length);
        }, data, result);
    }
    Bytes Decrypted(CipherMechanism m, CK_OBJECT_HANDLE key, const Bytes& cryptogram, CK_RV* result = nullptr) {
        CK_MECHANISM mechanism = m.Get();
        EXPECT_EQ(C_DecryptInit(session_, &mechanism, key), CKR_OK);
        return Run([&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return C_Decrypt(session_, in, n, out, length);
        }, cryptogram, result);
    }

    // One row of a state table: a call, its result, whether the operation
    // is under way after it, and the INS bytes of the card commands it sent
    // (not looked at for the steps that only lead to the next row).
    struct Step {
        const char* what;
        std::function<CK_RV()> call;
        CK_RV expected;
        bool underWay;
        std::optional<std::vector<std::string>> commands;
    };
    // Walks the rows in turn; underWay tells whether the operation of the
    // table is under way in the session (false once the session is gone).
    void Walk(const std::vector<Step>& steps, const std::function<bool(Session&)>& underWay) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            Readers().ClearTrace(kReader);
            EXPECT_EQ(step.call(), step.expected);
            TokenSlot* slot = State().module.load()->FindSlotById(kSlot);
            Session* session = slot != nullptr ? slot->Sessions().FindSession(session_) : nullptr;
            EXPECT_EQ(session != nullptr && underWay(*session), step.underWay);
            std::vector<std::string> instructions;
            for (const std::string& command : Sent()) instructions.push_back(command.substr(2, 2));
            if (step.commands) {
                EXPECT_EQ(instructions, *step.commands);
            }
        }
    }

    // The steps of one direction (encryption or decryption) on a session
    // handle, each with its own data, and whether its operation is under way.
    struct CipherSteps {
        std::function<CK_RV(CK_SESSION_HANDLE)> init, update, oneShot, final;
        std::function<bool(Session&)> underWay;
        // The steps work on the host alone and make no PC/SC call: a new
        // token shows at the next call that looks at the readers.
        bool onTheHost = false;
    };
    // The state table of the session's side: the security officer's steps,
    // the user's after a new login, a new token in the reader between init
    // and the one-shot call; then every step on a closed session.
    void WalkSessionSteps(const CipherSteps& steps) {
        const auto on = [this](const std::function<CK_RV(CK_SESSION_HANDLE)>& step) {
            return [this, step] { return step(session_); };
        };
        const std::vector<std::string> none;
        Walk({
            {"the user logs out, the SO in", [&] {
                 EXPECT_EQ(C_Logout(session_), CKR_OK);
                 return C_Login(session_, CKU_SO, Pin("12345678"), 8); }, CKR_OK, false, std::nullopt},
            {"init as SO", on(steps.init), CKR_OK, true, none},
            {"update as SO", on(steps.update), CKR_USER_NOT_LOGGED_IN, true, none},
            {"one-shot as SO", on(steps.oneShot), CKR_USER_NOT_LOGGED_IN, true, none},
            {"final as SO", on(steps.final), CKR_USER_NOT_LOGGED_IN, true, none},
            {"the SO logs out, the user in", [&] {
                 EXPECT_EQ(C_Logout(session_), CKR_OK);
                 return C_Login(session_, CKU_USER, Pin("123456"), 6); }, CKR_OK, true, std::nullopt},
            {"one-shot as user", on(steps.oneShot), CKR_OK, false, std::nullopt},
            {"init", on(steps.init), CKR_OK, true, none},
            {"a new token in the reader before the one-shot", [&] {
                 Readers().RemoveCard(kReader);
                 Readers().InsertCard(kReader, card_);
                 if (steps.onTheHost) {
                     CK_TOKEN_INFO info;
                     EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
                 }
                 return steps.oneShot(session_); }, CKR_SESSION_HANDLE_INVALID, false, std::nullopt},
        }, steps.underWay);
        const CK_SESSION_HANDLE closed = Open(kRw);
        ASSERT_EQ(C_CloseSession(closed), CKR_OK);
        for (const auto* step : {&steps.init, &steps.oneShot, &steps.update, &steps.final})
            EXPECT_EQ((*step)(closed), CKR_SESSION_CLOSED);
    }

    CK_SESSION_HANDLE session_ = 0;
};

}  // namespace ciphertest
