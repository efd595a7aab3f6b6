// Certificates as the card keeps them: a DER certificate at the start of a
// file or record, followed by whatever fills the rest. A place whose file or
// record does not start with one whole certificate (a write cut part-way, a
// cleared place) holds none: it is a free place, and nothing of it, its
// CKA_ID least of all, is taken for a certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "objects/CKO_Certificate.h"

// A new certificate with the fields and, as its value, the DER certificate at
// the start of data; none when no whole certificate starts there.
std::unique_ptr<CKO_Certificate> CertificateFromElement(const std::vector<std::uint8_t>& data,
                                                        CertificateFields fields);
