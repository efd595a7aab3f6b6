// One record of the key-directory card's key-information file (EF 4F01),
// which describes one key:
//   B6 (signature) or B8 (deciphering) template: 80 algorithm byte
//      (required), 83 public-key reference, 84 private-key reference (at
//      least one of them)
//   7F49 (optional): 90 the curve id (a NamedCurve id)
//   A3: 81 the public-key file identifier, high byte first
//   the label: 0C text, or 04, 0D, 06, 07, 10, 11, 12 raw bytes
// Values longer than their field are cut; a one- or two-byte value of
// another length counts as absent. Nothing outside the record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"

class KeyInfoRecord {
public:
    static constexpr std::uint8_t kNone = 0xFF;
    static constexpr std::uint8_t kSignatureTemplate = 0xB6;
    static constexpr std::uint8_t kDecipherTemplate = 0xB8;
    static constexpr std::size_t kMaxLabelText = 21;
    static constexpr std::size_t kMaxRawLabel = 20;

    KeyInfoRecord(const std::uint8_t* record, std::size_t length);

    std::uint8_t GetPublicKeyReference() const { return publicKeyReference_; }
    std::uint8_t GetPrivateKeyReference() const { return privateKeyReference_; }
    std::uint8_t GetAlgorithm() const { return algorithm_; }
    std::uint8_t GetCurveId() const { return curveId_; }
    // B6 or B8; B8 when the record starts with neither.
    std::uint8_t GetTemplateTag() const { return templateTag_; }
    std::uint16_t GetPublicKeyFid() const { return publicKeyFid_; }
    const std::string& GetLabelText() const { return labelText_; }
    const std::vector<std::uint8_t>& GetRawLabel() const { return rawLabel_; }
    bool IsValid() const { return valid_; }

    // The label text followed by " Public", resp. " Private", and alone.
    // A record whose template is unusable has all three empty.
    const std::string& GetPublicLabel() const { return publicLabel_; }
    const std::string& GetPrivateLabel() const { return privateLabel_; }
    const std::string& GetPlainLabel() const { return plainLabel_; }

    bool HasPublicKeyReference() const { return publicKeyReference_ != kNone; }
    bool HasPrivateKeyReference() const { return privateKeyReference_ != kNone; }
    bool HasKeyReference() const { return HasPublicKeyReference() || HasPrivateKeyReference(); }
    bool HasCurve() const { return curvePresent_; }
    bool IsRsa() const { return !HasCurve(); }
    CK_KEY_TYPE GetKeyType() const { return IsRsa() ? CKK_RSA : CKK_EC; }
    bool IsPublicVerifyKey() const { return HasPublicKeyReference() && templateTag_ == kSignatureTemplate; }
    bool IsPublicEncipherKey() const { return HasPublicKeyReference() && templateTag_ == kDecipherTemplate; }
    bool IsPrivateSignatureKey() const { return HasPrivateKeyReference() && templateTag_ == kSignatureTemplate; }
    bool IsPrivateDecipherKey() const { return HasPrivateKeyReference() && templateTag_ == kDecipherTemplate; }

private:
    std::uint8_t publicKeyReference_ = kNone;
    std::uint8_t privateKeyReference_ = kNone;
    std::uint8_t algorithm_ = 0;
    std::uint8_t curveId_ = kNone;
    std::uint8_t templateTag_ = kDecipherTemplate;
    bool curvePresent_ = false;
    std::uint16_t publicKeyFid_ = 0;
    std::string labelText_;
    std::vector<std::uint8_t> rawLabel_;
    bool valid_ = false;
    std::string publicLabel_;
    std::string privateLabel_;
    std::string plainLabel_;
};
