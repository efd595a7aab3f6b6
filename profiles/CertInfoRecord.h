// One record of the key-directory card's certificate-information file
// (EF 4F02), which places one certificate:
//   B6 or B8 template: 83 the key reference of the certificate's key (required)
//   A3: 81 the certificate's file identifier, high byte first (required)
//   0C (optional): label text
// Nothing outside the record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CertInfoRecord {
public:
    static constexpr std::uint8_t kNone = 0xFF;
    static constexpr std::size_t kMaxLabelText = 21;

    CertInfoRecord(const std::uint8_t* record, std::size_t length);

    // 0xFF when none.
    std::uint8_t GetKeyReference() const { return keyReference_; }
    // B6 or B8; B8 when the record starts with neither.
    std::uint8_t GetTemplateTag() const { return templateTag_; }
    // 0 when none.
    std::uint16_t GetCertificateFid() const { return certificateFid_; }
    const std::string& GetLabelText() const { return labelText_; }
    bool IsValid() const { return valid_; }

private:
    std::uint8_t keyReference_ = kNone;
    std::uint8_t templateTag_ = 0xB8;
    std::uint16_t certificateFid_ = 0;
    std::string labelText_;
    bool valid_ = false;
};
