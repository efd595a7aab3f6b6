// The base of every key: key type, size, allowed mechanisms, ID, subject
// and the derive flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/CKO_Object.h"

// What every key is made from; longer values are cut to the widths of the
// class.
struct KeyFields {
    CK_KEY_TYPE keyType = CKK_RSA;
    std::string label;
    std::vector<std::uint8_t> aid;
    std::uint16_t fid = 0;  // the key's card file (for a private key the key file)
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> subject;
    std::vector<CK_MECHANISM_TYPE> allowedMechanisms;
    // In bytes: the RSA modulus length or the EC field length, which the
    // cryptographic operations check against the mechanism limits.
    std::uint32_t keySize = 0;
    bool modifiable = false;
    bool derive = false;
    std::uint8_t keyNumber = 0xFF;  // 0xFF: none; only a public key's handle uses it
    // CKA_LOCAL: the key was made on the card (or the card's own from the
    // start); false for a key imported from outside.
    bool local = true;
};

class CKO_Key : public CKO_Object {
public:
    static constexpr std::size_t kMaxAllowedMechanisms = 100;

    bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const override;

    CK_KEY_TYPE GetKeyType() const { return keyType_; }
    std::uint32_t GetKeySize() const { return keySize_; }
    std::size_t GetAllowedMechanismCount() const { return allowedMechanisms_.size(); }
    bool AllowsMechanism(CK_MECHANISM_TYPE type) const;
    const std::vector<std::uint8_t>& Id() const { return id_; }
    std::vector<std::uint8_t> CopyId() const { return id_; }
    void SetId(const std::vector<std::uint8_t>& id) { id_ = id; }
    std::size_t GetIdLength() const { return id_.size(); }
    std::vector<std::uint8_t> CopySubject() const { return subject_; }
    std::size_t GetSubjectLength() const { return subject_.size(); }
    bool CanDerive() const { return derive_ == CK_TRUE; }
    std::uint8_t GetKeyNumber() const { return keyNumber_; }

protected:
    CKO_Key(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate, const KeyFields& fields,
            std::uint8_t keyReference);

private:
    static const AttributeRule<CKO_Key> kAttributes[];

    CK_KEY_TYPE keyType_;
    std::uint32_t keySize_;
    std::vector<CK_MECHANISM_TYPE> allowedMechanisms_;
    std::vector<std::uint8_t> id_;
    std::vector<std::uint8_t> subject_;
    CK_BBOOL derive_;
    CK_BBOOL local_;
    std::uint8_t keyNumber_;
};
