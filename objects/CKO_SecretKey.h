// A secret key made by key derivation. It lives only as long as the session
// that made it (CKA_TOKEN false) and is private: only a session with a
// logged-in user finds it or reads its value. A sensitive or unextractable
// key never hands its value out; a caller may make it so afterwards, never
// the other way.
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
    // Beside the label, CKA_SENSITIVE and CKA_EXTRACTABLE may change: the
    // first to true, the second to false, each once for good.
    bool IsAttributeReadOnly(CK_ATTRIBUTE_TYPE type) const override;

    std::vector<std::uint8_t> CopyValue() const { return value_; }

protected:
    // A sensitive key stays sensitive, an unextractable one unextractable
    // (CKR_ATTRIBUTE_READ_ONLY the other way). CKA_ALWAYS_SENSITIVE and
    // CKA_NEVER_EXTRACTABLE keep what the key has been since it was made.
    CK_RV CheckNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const override;
    void WriteNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) override;

private:
    static const AttributeRule<CKO_SecretKey> kAttributes[];

    std::vector<std::uint8_t> value_;
    CK_BBOOL sensitive_ = CK_FALSE;
    CK_BBOOL extractable_ = CK_TRUE;
    CK_BBOOL alwaysSensitive_ = CK_FALSE;
    CK_BBOOL neverExtractable_ = CK_FALSE;
};
