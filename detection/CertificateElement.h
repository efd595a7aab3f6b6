// Certificates as the card keeps them: a DER element at the start of a file
// or record, followed by whatever fills the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "objects/CKO_Certificate.h"

// The length of the whole DER element (tag, length field, content) at the
// start of data: 0 when the length field is not valid, announces no
// content, or the element runs past the bytes given.
std::size_t WholeDerElementLength(const std::vector<std::uint8_t>& data);

// A new certificate with the fields and, as its value, the DER element at the
// start of data; none when there is no whole element there.
std::unique_ptr<CKO_Certificate> CertificateFromElement(const std::vector<std::uint8_t>& data,
                                                        CertificateFields fields);
