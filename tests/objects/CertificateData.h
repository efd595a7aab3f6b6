// The certificates, subjectPublicKeyInfos and RSAPublicKeys that
// data/make-test-data.sh made with openssl, with the fields python3-
// cryptography printed for each certificate, and a small DER builder for
// certificates the tools do not make.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "card/DesCipher.h"
#include "sim/engine/Apdu.h"

namespace certtest {

using sim::Bytes;
using sim::FromHex;
using sim::ToHex;

// Every certificate of the data directory.
const char* const kCertificates[] = {
    "rsa1024",         "rsa1032",         "rsa2048",         "rsa3072",
    "rsa2048-v1",      "rsa2048-generalizedtime",            "prime256v1",
    "prime256v1-generalizedtime",         "prime256v1-compressed", "secp384r1",
    "secp256k1",       "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
};

// The curves with a subjectPublicKeyInfo file.
const char* const kSpkiCurves[] = {"prime256v1",      "secp384r1",       "secp256k1",
                                   "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"};

inline Bytes ReadDataFile(const std::string& name) {
    std::ifstream in(std::string(ZEMA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing test file " << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes ReadCertificate(const std::string& name) { return ReadDataFile(name + ".cert.der"); }

// The fields python printed for a certificate: name -> hexadecimal value. A
// field the certificate lacks has no entry.
inline std::map<std::string, std::string> ReadExpected(const std::string& name) {
    std::ifstream in(std::string(ZEMA_TEST_DATA_DIR) + "/" + name + ".expect");
    EXPECT_TRUE(in) << "missing expectations of " << name;
    std::map<std::string, std::string> fields;
    std::string field, value;
    while (in >> field >> value) fields[field] = ToHex(FromHex(value));
    return fields;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// tag, DER length, content.
inline Bytes Der(std::uint8_t tag, const Bytes& content) {
    return Cat({Bytes{tag}, EncodeDerLength(static_cast<std::uint32_t>(content.size())), content});
}

// The parts of a small RSA certificate, each a whole element; tests change
// one and assemble it.
struct CertificateParts {
    Bytes version = FromHex("A003020102");
    Bytes serial = FromHex("020105");
    Bytes signature = FromHex("300D06092A864886F70D01010B0500");
    Bytes issuer = FromHex("3011310F300D06035504030C0649737375 6572");
    Bytes validity = FromHex("301E170D3236303130313030303030305A170D3330303130313030303030305A");
    Bytes subject = FromHex("3012311030 0E06035504030C075375626A656374");
    Bytes spki = FromHex("3024300D06092A864886F70D0101010500 031300 3010 0209 00C1020304050607 08 0203010001");
    Bytes uniqueIds;
    Bytes extensions = Der(0xA3, Der(0x30, Der(0x30, FromHex("0603551D0E 040604040A0B0C0D"))));

    Bytes Tbs() const {
        return Der(0x30, Cat({version, serial, signature, issuer, validity, subject, spki, uniqueIds, extensions}));
    }
    Bytes Assemble() const { return Der(0x30, Cat({Tbs(), signature, FromHex("030200FF")})); }
};

}  // namespace certtest
