// X.509 v3 certificates for the keys of the simulated cards, issued by a
// fixed test CA, with subject and authority key identifiers.
#pragma once

#include <string>

#include "sim/engine/Keys.h"

namespace sim {

struct CertificateRequest {
    std::string subjectCommonName;
    const CardKey* subjectKey = nullptr;   // public part is certified
    unsigned long serial = 1;
    bool digitalSignature = true;
    bool keyEncipherment = false;
    bool keyAgreement = false;
    bool ca = false;
    // The end of validity: UTCTime (YYMMDDhhmmssZ) up to 2049, GeneralizedTime
    // (YYYYMMDDhhmmssZ) from 2050 on.
    std::string notAfter = "491231235959Z";
};

// Issued and signed (sha256WithRSAEncryption) by the test CA key "rsa2048-ca";
// a request for the CA key itself gives the self-signed root.
Bytes IssueCertificate(const CertificateRequest& request);

// The test CA's root certificate.
Bytes TestCaCertificate();

// SHA-1 of the subjectPublicKey bits (the usual key identifier).
Bytes KeyIdentifier(const CardKey& key);

}  // namespace sim
