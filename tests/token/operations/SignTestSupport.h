// What the signing tests share: a logged-in token on a simulated card of a
// kind, its private keys and signing mechanisms as the module lists them,
// and the card's own keys, with which Crypto++ checks the signatures apart
// from the module's code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cryptopp/eccrypto.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>
#include <cryptopp/pssr.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "module/ModuleState.h"
#include "sim/engine/KeyRecords.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/LoginFixture.h"
#include "token/TokenSlot.h"

namespace signtest {

using sim::Bytes;

inline CK_UTF8CHAR_PTR UserPin() {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(sim::images::kUserPin));
}

class SignFixture : public LoginFixture {
protected:
    // The kind's card in the reader, the edition's module, a session logged
    // in as the user; `values` are further registry values.
    void StartLoggedIn(const std::string& kind, const std::string& values = "") {
        Start(kind, testsupport::EditionOf(kind), {}, values);
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
    }
    static TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }

    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass) {
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass}};
        EXPECT_EQ(C_FindObjectsInit(session_, templ, 1), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(64);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeValue(session_, object, type);
    }
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeFlag(session_, object, type);
    }
    std::vector<CK_MECHANISM_TYPE> AllowedMechanisms(CK_OBJECT_HANDLE key) {
        const Bytes value = Attribute(key, CKA_ALLOWED_MECHANISMS);
        std::vector<CK_MECHANISM_TYPE> out(value.size() / sizeof(CK_MECHANISM_TYPE));
        if (!out.empty()) std::memcpy(out.data(), value.data(), out.size() * sizeof(CK_MECHANISM_TYPE));
        return out;
    }
    // The token's mechanisms with a flag, and their key-size range (bits).
    std::vector<std::pair<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>> Mechanisms(CK_FLAGS flag) {
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetMechanismList(kSlot, nullptr, &count), CKR_OK);
        std::vector<CK_MECHANISM_TYPE> types(count);
        EXPECT_EQ(C_GetMechanismList(kSlot, types.data(), &count), CKR_OK);
        std::vector<std::pair<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>> out;
        for (CK_MECHANISM_TYPE type : types) {
            CK_MECHANISM_INFO info = {};
            EXPECT_EQ(C_GetMechanismInfo(kSlot, type, &info), CKR_OK);
            if ((info.flags & flag) != 0) out.emplace_back(type, info);
        }
        return out;
    }

    // The card's key behind a private key of the token: the key the card
    // finds under the low byte of its handle from the DF of the key's
    // application, in key-description records or its key table, up to the MF.
    std::optional<sim::CardKey> CardKeyOf(CK_OBJECT_HANDLE key) {
        const ApplicationStore* store = Slot().Objects().StoreHolding(key);
        if (store == nullptr) return std::nullopt;
        const auto reference = static_cast<std::uint8_t>(key & 0xFF);
        for (sim::File* df = store->Aid().empty() ? &Card().Mf() : Card().Mf().FindByName(store->Aid()); df != nullptr;
             df = df->parent) {
            if (auto described = sim::KeyFromRecords(*df, reference)) return described->key;
            auto it = df->keys.find(reference);
            if (it != df->keys.end()) return it->second.key;
        }
        return std::nullopt;
    }

    // A signature in one call, or in two parts and the final step, with the
    // length asked first.
    CK_RV SignOnce(CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, const Bytes& data, Bytes& signature,
                   bool inParts = false) {
        CK_RV rv = C_SignInit(session_, &mechanism, key);
        if (rv != CKR_OK) return rv;
        CK_BYTE_PTR in = const_cast<CK_BYTE_PTR>(data.data());
        const auto length = static_cast<CK_ULONG>(data.size());
        CK_ULONG size = 0;
        if (inParts) {
            const CK_ULONG half = length / 2;
            if ((rv = C_SignUpdate(session_, in, half)) != CKR_OK) return rv;
            if ((rv = C_SignUpdate(session_, in + half, length - half)) != CKR_OK) return rv;
            if ((rv = C_SignFinal(session_, nullptr, &size)) != CKR_OK) return rv;
            signature.assign(size, 0);
            rv = C_SignFinal(session_, signature.data(), &size);
        } else {
            if ((rv = C_Sign(session_, in, length, nullptr, &size)) != CKR_OK) return rv;
            signature.assign(size, 0);
            rv = C_Sign(session_, in, length, signature.data(), &size);
        }
        signature.resize(size);
        return rv;
    }

    CK_SESSION_HANDLE session_ = 0;
};

// s^e mod n with the card key's public half, as many bytes as the modulus.
inline Bytes RsaPublic(const sim::CardKey& key, const Bytes& signature) {
    const CryptoPP::Integer s(signature.data(), signature.size());
    const CryptoPP::Integer m = key.rsa().ApplyFunction(s);
    Bytes out(key.ModulusBytes());
    m.Encode(out.data(), out.size());
    return out;
}

// 00 01 FF..FF 00 payload, as long as the modulus.
inline Bytes Pkcs1Type1(const Bytes& payload, std::size_t length) {
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), length - payload.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// ---- Checks with Crypto++ alone ----

template <class Verifier>
bool VerifiesMessage(Verifier&& verifier, const Bytes& message, const Bytes& signature) {
    try {
        return verifier.VerifyMessage(message.data(), message.size(), signature.data(), signature.size());
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

template <class Hash>
bool VerifyRsaWith(const sim::CardKey& key, bool pss, const Bytes& message, const Bytes& signature) {
    CryptoPP::RSA::PublicKey pub;
    pub.Initialize(key.rsa().GetModulus(), key.rsa().GetPublicExponent());
    if (pss) return VerifiesMessage(typename CryptoPP::RSASS<CryptoPP::PSS, Hash>::Verifier(pub), message, signature);
    return VerifiesMessage(typename CryptoPP::RSASS<CryptoPP::PKCS1v15, Hash>::Verifier(pub), message, signature);
}

template <class Hash>
bool VerifyEcdsaWith(const sim::CardKey& key, const Bytes& message, const Bytes& signature) {
    typename CryptoPP::ECDSA<CryptoPP::ECP, Hash>::PublicKey pub;
    const Bytes spki = key.SubjectPublicKeyInfo();
    CryptoPP::ArraySource source(spki.data(), spki.size(), true);
    pub.Load(source);
    return VerifiesMessage(typename CryptoPP::ECDSA<CryptoPP::ECP, Hash>::Verifier(pub), message, signature);
}

// The data that a mechanism signs for the message: the DigestInfo of its
// SHA-256 under CKM_RSA_PKCS, a number shorter than the modulus under
// CKM_RSA_X_509, its SHA-256 under CKM_ECDSA, the message itself otherwise.
inline Bytes Sha256(const Bytes& message) {
    Bytes digest(32);
    CryptoPP::SHA256().CalculateDigest(digest.data(), message.data(), message.size());
    return digest;
}
inline Bytes DataFor(CK_MECHANISM_TYPE mechanism, const Bytes& message) {
    if (mechanism == CKM_RSA_PKCS) {
        Bytes info = sim::FromHex("3031300D060960864801650304020105000420");
        const Bytes digest = Sha256(message);
        info.insert(info.end(), digest.begin(), digest.end());
        return info;
    }
    if (mechanism == CKM_RSA_X_509) {
        Bytes number = Sha256(message);
        number[0] = 0x00;  // leading zero bytes belong to the number
        return number;
    }
    if (mechanism == CKM_ECDSA) return Sha256(message);
    return message;
}

// Whether the signature is one of the message under the mechanism with the
// card key (PSS with MGF1 over the mechanism's hash and a salt of its
// length). The mechanisms without a hash sign what DataFor gives.
inline bool VerifiedIndependently(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message,
                                  const Bytes& signature) {
    using namespace CryptoPP;
    switch (mechanism) {
        case CKM_RSA_PKCS:
            return RsaPublic(key, signature) == Pkcs1Type1(DataFor(mechanism, message), key.ModulusBytes());
        case CKM_RSA_X_509: {
            Bytes number = DataFor(mechanism, message);
            number.insert(number.begin(), key.ModulusBytes() - number.size(), 0x00);
            return RsaPublic(key, signature) == number;
        }
        case CKM_SHA1_RSA_PKCS: return VerifyRsaWith<SHA1>(key, false, message, signature);
        case CKM_RIPEMD160_RSA_PKCS: return VerifyRsaWith<RIPEMD160>(key, false, message, signature);
        case CKM_SHA256_RSA_PKCS: return VerifyRsaWith<SHA256>(key, false, message, signature);
        case CKM_SHA384_RSA_PKCS: return VerifyRsaWith<SHA384>(key, false, message, signature);
        case CKM_SHA512_RSA_PKCS: return VerifyRsaWith<SHA512>(key, false, message, signature);
        case CKM_SHA1_RSA_PKCS_PSS: return VerifyRsaWith<SHA1>(key, true, message, signature);
        case CKM_SHA256_RSA_PKCS_PSS: return VerifyRsaWith<SHA256>(key, true, message, signature);
        case CKM_SHA384_RSA_PKCS_PSS: return VerifyRsaWith<SHA384>(key, true, message, signature);
        case CKM_SHA512_RSA_PKCS_PSS: return VerifyRsaWith<SHA512>(key, true, message, signature);
        case CKM_ECDSA: return VerifyEcdsaWith<SHA256>(key, message, signature);
        case CKM_ECDSA_SHA1: return VerifyEcdsaWith<SHA1>(key, message, signature);
        case CKM_ECDSA_SHA256: return VerifyEcdsaWith<SHA256>(key, message, signature);
        case CKM_ECDSA_SHA384: return VerifyEcdsaWith<SHA384>(key, message, signature);
        case CKM_ECDSA_SHA512: return VerifyEcdsaWith<SHA512>(key, message, signature);
        default: return false;
    }
}

// The PSS parameter of a PSS mechanism: its hash, MGF1 over it, a salt of
// the hash's length.
inline CK_RSA_PKCS_PSS_PARAMS PssParamsFor(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_SHA1_RSA_PKCS_PSS: return {CKM_SHA_1, CKG_MGF1_SHA1, 20};
        case CKM_SHA256_RSA_PKCS_PSS: return {CKM_SHA256, CKG_MGF1_SHA256, 32};
        case CKM_SHA384_RSA_PKCS_PSS: return {CKM_SHA384, CKG_MGF1_SHA384, 48};
        case CKM_SHA512_RSA_PKCS_PSS: return {CKM_SHA512, CKG_MGF1_SHA512, 64};
        default: return {};
    }
}
inline bool IsPss(CK_MECHANISM_TYPE m) {
    return m == CKM_SHA1_RSA_PKCS_PSS || m == CKM_SHA256_RSA_PKCS_PSS || m == CKM_SHA384_RSA_PKCS_PSS ||
           m == CKM_SHA512_RSA_PKCS_PSS;
}

// One call of a sequence in a state table: its result, whether the operation
// of the table is under way after it, and the card commands it sent.
struct Step {
    const char* what;
    std::function<CK_RV()> call;
    CK_RV expected;
    bool activeAfter;
    int commands;
};

}  // namespace signtest
