// Building blocks of the card images: answers-to-reset, files and their
// usual access rules, key files and certificates.
#pragma once

#include <string>

#include "sim/engine/Card.h"
#include "sim/engine/Certificates.h"

namespace sim::images {

// Long-form ATR (15 historical bytes, T=0 and T=1 offered, check byte):
// historical bytes 00 64 hwMajor hwMinor fwMajor fwMinor 31 h7 73 h9 01 h11 00 90 00.
Bytes LongAtr(std::uint8_t hwMajor, std::uint8_t hwMinor, std::uint8_t fwMajor, std::uint8_t fwMinor,
              std::uint8_t h7, std::uint8_t h9, std::uint8_t h11 = 0x00);
// The fixed 13-byte ATR of the ECC card.
Bytes FixedEccAtr();

// Access conditions
Condition Pins(std::initializer_list<std::uint8_t> refs);
AccessRules PublicRead(Condition write);      // read, search always; update, append, delete under `write`
AccessRules DfRules(Condition manage);        // create and key import under `manage`; delete never

std::unique_ptr<File> NewMf();
File& AddDf(File& parent, std::uint16_t fid, const Bytes& aid, AccessRules rules);
File& AddBinary(File& parent, std::uint16_t fid, const Bytes& content, AccessRules rules, std::size_t size = 0);
File& AddRecords(File& parent, std::uint16_t fid, const std::vector<Bytes>& records, AccessRules rules,
                 std::size_t maxRecords = 254, std::size_t maxRecordLength = 0x200);

// A certificate file with room for a longer certificate (2048 bytes at
// least); the certificate's own DER length tells where it ends.
File& AddCertificateFile(File& parent, std::uint16_t fid, const Bytes& der, AccessRules rules);

Pin MakePin(const std::string& value, int pukRef, std::size_t minLength = 6);

// EF.DIR record: 61 { 4F aid, 50 label }
Bytes DirRecord(const Bytes& aid, const std::string& label);
// Identification file: 5A 0A and ten serial bytes
Bytes IdFile(const Bytes& serial10);

// Keys: the fixed test keys by name, or keys derived deterministically
// from a label ("derived-rsa1024:label", "derived-ec:curve:label").
const CardKey& Key(const std::string& name);

// Issued by the test CA, valid until notAfter (default: the end of 2049).
Bytes Certificate(const std::string& commonName, const CardKey& key, unsigned long serial, bool decipher,
                  const std::string& notAfter = "");
// A CA certificate for the key, issued by the test CA.
Bytes SubCaCertificate(const std::string& commonName, const CardKey& key, unsigned long serial);

// Public-key encodings kept in key files
Bytes RsaPublicDer(const CardKey& k);       // SEQUENCE { modulus, exponent }
Bytes RsaPublicTemplate(const CardKey& k);  // 7F49 { 81 n, 82 e }
Bytes EcPublicTemplate(const CardKey& k);   // 7F49 explicit form with the point in 86

// Six records of an RSA private-key file: q, p, q^-1 mod p, d mod (q-1), d mod (p-1), e.
std::vector<Bytes> RsaComponentRecords(const CardKey& k, std::size_t exponentWidth = 0);

// Key-description record of a key held in record files.
Bytes RsaKeyRecord(std::uint8_t ref, std::uint16_t keyFid, std::size_t componentLength, std::size_t exponentLength,
                   std::uint8_t firstRecord, bool zema4);
Bytes EcKeyRecord(std::uint8_t ref, std::uint16_t keyFid, std::uint8_t curveCode, std::uint8_t keyLengthByte,
                  std::uint8_t record);

void AddKey(File& df, std::uint8_t ref, const CardKey& key, bool sign, bool decipher,
            std::vector<std::uint8_t> useRefs);

// Shared MF content of the ZEMA cards: EF.DIR (record file), the
// identification file, the challenge-response key file and the global PINs
// (user, SO and the PUK 0x0F that unblocks both).
struct MfContents {
    std::vector<Bytes> dirRecords;
    Bytes serial;
    std::uint8_t userRef = 0x00;
    std::uint8_t soRef = 0x01;
    bool eccTransport = false;
    bool idFile2FE2 = false;
};
void FillZemaMf(CardImage& image, const MfContents& contents);

}  // namespace sim::images
