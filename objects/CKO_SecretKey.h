// A secret key made by key derivation. It lives only as long as the token's
// session (CKA_TOKEN false) and is private: only a session with a logged-in
// user finds it or reads its value. A sensitive or unextractable key never
// hands its value out.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PublicKey.h"

// What the maker of a secret key chose for its value.
struct SecretKeyFields {
    bool sensitive = false;
    bool extractable = true;
};

class CKO_SecretKey : public CKO_PublicKey {
public:
    // Not sensitive, extractable, its handle computed from where it lives.
    CKO_SecretKey(const KeyFields& key, const PublicKeyFields& fields, const std::vector<std::uint8_t>& value);
    // With a handle of the maker's: CKA_ALWAYS_SENSITIVE follows
    // CKA_SENSITIVE and CKA_NEVER_EXTRACTABLE the opposite of
    // CKA_EXTRACTABLE, as the key is new.
    CKO_SecretKey(CK_OBJECT_HANDLE handle, const KeyFields& key, const PublicKeyFields& fields,
                  const SecretKeyFields& secret, const std::vector<std::uint8_t>& value);
    // The value is wiped when the key goes.
    ~CKO_SecretKey() override;

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;
    // CKA_VALUE of a sensitive or unextractable key.
    bool IsAttributeSensitive(CK_ATTRIBUTE_TYPE type) const override;

    std::vector<std::uint8_t> CopyValue() const { return value_; }

private:
    static const AttributeRule<CKO_SecretKey> kAttributes[];

    std::vector<std::uint8_t> value_;
    CK_BBOOL sensitive_ = CK_FALSE;
    CK_BBOOL extractable_ = CK_TRUE;
    CK_BBOOL alwaysSensitive_ = CK_FALSE;
    CK_BBOOL neverExtractable_ = CK_FALSE;
};
