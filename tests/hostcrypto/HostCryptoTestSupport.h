// Helpers of the host-side cryptography tests: hex strings, the generated
// keys by name, the test's own hash objects, and the openssl command line as
// the independent peer for what carries fresh randomness (PSS encodings and
// RSA encryption), which no stored answer can check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

#include "tests/hostcrypto/HostCryptoVectors.h"

namespace hosttest {

using Bytes = std::vector<std::uint8_t>;
using CryptoPP::Integer;

inline Bytes Hex(const std::string& hex) {
    std::string raw;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(raw)));
    return Bytes(raw.begin(), raw.end());
}

inline std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
    std::string hex;
    CryptoPP::StringSource(bytes, length, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex)));
    return hex;
}
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Integer HexInteger(const std::string& hex) {
    const Bytes b = Hex(hex);
    return Integer(b.data(), b.size());
}

// An integer as exactly length big-endian bytes.
inline Bytes Encoded(const Integer& value, std::size_t length) {
    Bytes out(length);
    value.Encode(out.data(), out.size());
    return out;
}

inline Bytes MessageBytes() {
    return Bytes(hostvectors::kMessage, hostvectors::kMessage + std::strlen(hostvectors::kMessage));
}

inline const hostvectors::RsaKey& RsaKeyNamed(const std::string& name) {
    for (const auto& key : hostvectors::kRsaKeys)
        if (name == key.name) return key;
    throw std::invalid_argument("no RSA key " + name);
}

inline const hostvectors::EcKey& EcKeyNamed(const std::string& curve) {
    for (const auto& key : hostvectors::kEcKeys)
        if (curve == key.curve) return key;
    throw std::invalid_argument("no EC key " + curve);
}

// A Crypto++ hash of the hash mechanism, fed with message: what a session's
// operation hands to the verifications.
inline std::unique_ptr<CryptoPP::HashTransformation> HashFedWith(CK_MECHANISM_TYPE hashAlg, const Bytes& message) {
    std::unique_ptr<CryptoPP::HashTransformation> hash;
    switch (hashAlg) {
    case CKM_SHA_1: hash = std::make_unique<CryptoPP::SHA1>(); break;
    case CKM_RIPEMD160: hash = std::make_unique<CryptoPP::RIPEMD160>(); break;
    case CKM_SHA256: hash = std::make_unique<CryptoPP::SHA256>(); break;
    case CKM_SHA384: hash = std::make_unique<CryptoPP::SHA384>(); break;
    case CKM_SHA512: hash = std::make_unique<CryptoPP::SHA512>(); break;
    default: throw std::invalid_argument("no hash");
    }
    hash->Update(message.data(), message.size());
    return hash;
}

// The openssl digest name of a hash mechanism or MGF1 variant.
inline const char* OpensslDigest(CK_ULONG hashAlgOrMgf, bool mgf = false) {
    struct Name {
        CK_MECHANISM_TYPE hashAlg;
        CK_RSA_PKCS_MGF_TYPE mgf;
        const char* name;
    };
    static const Name kNames[] = {{CKM_SHA_1, CKG_MGF1_SHA1, "sha1"},
                                  {CKM_RIPEMD160, 0, "ripemd160"},
                                  {CKM_SHA256, CKG_MGF1_SHA256, "sha256"},
                                  {CKM_SHA384, CKG_MGF1_SHA384, "sha384"},
                                  {CKM_SHA512, CKG_MGF1_SHA512, "sha512"}};
    for (const Name& n : kNames)
        if ((mgf ? n.mgf : n.hashAlg) == hashAlgOrMgf) return n.name;
    throw std::invalid_argument("no openssl digest");
}

// The openssl command line in a private directory of files that lives as
// long as the object.
class OpensslCli {
public:
    static bool Available() { return std::system("openssl version >/dev/null 2>&1") == 0; }

    OpensslCli() {
        char pattern[] = "/tmp/hostcrypto-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~OpensslCli() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    OpensslCli(const OpensslCli&) = delete;
    OpensslCli& operator=(const OpensslCli&) = delete;

    // Writes a file of the directory and returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    Bytes Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs "openssl arguments" in the directory; true on exit status 0.
    bool Run(const std::string& arguments) const {
        return std::system(("cd '" + dir_ + "' && openssl " + arguments + " >openssl.log 2>&1").c_str()) == 0;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

}  // namespace hosttest
