/*
 * Builds a certificate object from a card element, keeping only the DER certificate that starts
 * it.
 */
#include "detection/CertificateElement.h"

#include "objects/DerCertificate.h"

std::unique_ptr<CKO_Certificate> CertificateFromElement(const std::vector<std::uint8_t>& data,
                                                        CertificateFields fields) {
    const std::size_t length = DerCertificateLength(data.data(), data.size());
    if (length == 0) return nullptr;
    // Bytes past the certificate's length are fill and are dropped from the value.
    fields.value.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    return std::make_unique<CKO_Certificate>(fields);
}
