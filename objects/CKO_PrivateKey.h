// A private key of the card. No private component is ever held: the card
// signs, deciphers and derives with the key under its key reference.
#pragma once

#include <cstdint>
#include <utility>

#include "objects/CKO_Key.h"
#include "objects/KeyIdentity.h"

// Signature padding modes: the module puts the PKCS #1 v1.5 block type 1
// around the data before the card signs, or the data goes to the card as it is.
constexpr std::uint32_t kHostPadsSignature = 0x80000000;
constexpr std::uint32_t kCardTakesDataAsIs = 0x80000001;

struct PrivateKeyFields {
    std::uint8_t keyReference = 0xFF;  // the card key reference
    bool sensitive = false;
    bool alwaysSensitive = false;
    bool decrypt = false;
    bool sign = false;
    bool signRecover = false;
    bool unwrap = false;
    bool extractable = false;
    bool neverExtractable = false;
    bool wrapWithTrusted = false;
    bool alwaysAuthenticate = false;
    std::uint32_t signaturePadding = kHostPadsSignature;
};

class CKO_PrivateKey : public CKO_Key {
public:
    // A private token object; its handle in the private-key form, built from
    // the key reference.
    CKO_PrivateKey(const KeyFields& key, const PrivateKeyFields& fields);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    bool CanDecrypt() const { return decrypt_ == CK_TRUE; }
    bool CanSign() const { return sign_ == CK_TRUE; }
    bool CanSignRecover() const { return signRecover_ == CK_TRUE; }
    bool IsExtractable() const { return extractable_ == CK_TRUE; }
    bool IsNeverExtractable() const { return neverExtractable_ == CK_TRUE; }
    bool IsWrapWithTrusted() const { return wrapWithTrusted_ == CK_TRUE; }
    bool IsAlwaysAuthenticate() const { return alwaysAuthenticate_ == CK_TRUE; }
    std::uint32_t GetSignaturePadding() const { return signaturePadding_; }

    // What the card told of the key when the token took it in, where the
    // token shows no public value of it: what its later uses confirm it by.
    const HeldKey& Held() const { return held_; }
    void SetHeld(HeldKey held) { held_ = std::move(held); }

private:
    static const AttributeRule<CKO_PrivateKey> kAttributes[];

    CK_BBOOL sensitive_;
    CK_BBOOL alwaysSensitive_;
    CK_BBOOL decrypt_;
    CK_BBOOL sign_;
    CK_BBOOL signRecover_;
    CK_BBOOL unwrap_;
    CK_BBOOL extractable_;
    CK_BBOOL neverExtractable_;
    CK_BBOOL wrapWithTrusted_;
    CK_BBOOL alwaysAuthenticate_;
    std::uint32_t signaturePadding_;
    HeldKey held_;
};
