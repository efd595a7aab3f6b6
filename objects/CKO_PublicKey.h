// A public key of the card: the key half a caller may read, with its usage
// flags and the reference under which the card verifies with it itself.
#pragma once

#include <cstdint>

#include "objects/CKO_Key.h"

struct PublicKeyFields {
    bool encrypt = false;
    bool verify = false;
    bool verifyRecover = false;
    bool wrap = false;
    bool trusted = false;
    std::uint8_t cardKeyReference = 0xFF;  // the card's reference for verifying with this key
};

class CKO_PublicKey : public CKO_Key {
public:
    // A public token object; its handle in the public-key-number form when
    // the key has a number, else in the file-identifier form.
    CKO_PublicKey(const KeyFields& key, const PublicKeyFields& fields);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    bool CanEncrypt() const { return encrypt_ == CK_TRUE; }
    bool CanVerify() const { return verify_ == CK_TRUE; }
    bool CanVerifyRecover() const { return verifyRecover_ == CK_TRUE; }
    // The card public-key reference (the key reference of where the object
    // lives is 0xFF for every public key).
    std::uint8_t GetKeyReference() const { return cardKeyReference_; }

protected:
    // For the secret keys, which share the public key's attributes.
    CKO_PublicKey(CK_OBJECT_CLASS objectClass, bool token, bool isPrivate, const KeyFields& key,
                  const PublicKeyFields& fields);
    // The same with a handle given by the maker instead of one computed
    // from where the key lives.
    CKO_PublicKey(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate,
                  const KeyFields& key, const PublicKeyFields& fields);

private:
    static const AttributeRule<CKO_PublicKey> kAttributes[];

    CK_BBOOL encrypt_;
    CK_BBOOL verify_;
    CK_BBOOL verifyRecover_;
    CK_BBOOL wrap_;
    CK_BBOOL trusted_;
    std::uint8_t cardKeyReference_;
};
