// DER pieces the tests build templates and expected values from.
#pragma once

#include <string>

#include "sim/engine/Certificates.h"
#include "sim/engine/Tlv.h"

namespace testsupport {

// An OCTET STRING around the bytes, as CKA_EC_POINT gives an EC point.
inline sim::Bytes OctetString(const sim::Bytes& content) {
    sim::Bytes der = {0x04};
    sim::AppendLength(der, content.size());
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// A certificate for the key, issued by the test CA, exactly length bytes
// long (from a few hundred bytes to 64 KB): its subject's common name fills
// it. Empty when no name gives that length.
inline sim::Bytes CertificateOfLength(const sim::CardKey& key, std::size_t length) {
    sim::CertificateRequest request;
    request.subjectKey = &key;
    std::size_t name = 300;  // long enough for a two-byte length from the start
    for (int attempt = 0; attempt < 4; ++attempt) {
        request.subjectCommonName.assign(name, 'n');
        const sim::Bytes der = sim::IssueCertificate(request);
        if (der.size() == length) return der;
        if (der.size() > length && der.size() - length >= name) return {};
        name = name + length - der.size();
    }
    return {};
}

}  // namespace testsupport
