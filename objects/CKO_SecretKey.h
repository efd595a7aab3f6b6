// A secret key made by key derivation. It lives only as long as the token's
// session (CKA_TOKEN false) and is private: only a session with a logged-in
// user finds it or reads its value.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/CKO_PublicKey.h"

class CKO_SecretKey : public CKO_PublicKey {
public:
    CKO_SecretKey(const KeyFields& key, const PublicKeyFields& fields, const std::vector<std::uint8_t>& value);

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    std::vector<std::uint8_t> CopyValue() const { return value_; }

private:
    static const AttributeRule<CKO_SecretKey> kAttributes[];

    std::vector<std::uint8_t> value_;
};
