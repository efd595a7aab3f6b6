// What the applications of the Porvid, ZEMA 4.0, ECC and PV Plus kinds hold
// beyond their first keys: further keys and certificates in every form their
// files take (record files, subjectPublicKeyInfo, 7F49 templates, DER
// SEQUENCE { n, e }, ZEMA 4.0 records), keys that only a certificate or a
// key-description record shows, CA certificates and data objects.
#pragma once

#include <cstdint>
#include <string>

#include "sim/engine/FileSystem.h"

namespace sim::images {

// Porvid application: a second signature certificate, a key whose modulus
// record starts with a zero byte, and an authentication key whose public key
// only its certificate shows.
void AddPorvidContent(File& app, std::uint8_t userRef, const std::string& holder);

// Ext. application of ZEMA 3.0 cards (DF04): keys with and without
// key-description records, one without a public key and one without a
// private key.
void AddExtContent(File& mf, std::uint8_t userRef, const std::string& holder);

// MSCP (DF03), key-recovery (DF05) and data-object (DF06) applications of the
// fullest ZEMA 3.0 card.
void AddFullContent(File& mf, std::uint8_t userRef, const std::string& holder);

// The records of the MSCP application's private-key file (EF 5344) on
// ZEMA 4.0 cards: the RSA keys of places 1 and 2 in records 1-6 and 7-12,
// the EC key of place 5 in record 13, then the two keys that only their
// key-description records show (AddRecordContent) in 14-19 and 20.
constexpr int kMscpPrivateRecords = 20;

// The record-structured MSCP (DF07) and Ext. (DF08) applications of ZEMA 4.0
// cards: keys that only their key-description records show (the card holds
// them and signs with them; their public keys are nowhere), and a
// certificate record whose length runs past the record.
void AddRecordContent(File& mf, const std::string& holder, bool withExt);

// The MSCP application (DF07) of the ZEMA 4.0 card of the second key
// generation: two key pairs waiting for their certificates, ready for
// enrolment (RSA 2048 in place 3, P-256 in place 8), their private keys in a
// key file of their own (EF 5345).
void AddEnrolmentPairs(File& mf, std::uint8_t userRef);

// ECC card: a reserve certificate, a public key as subjectPublicKeyInfo and a
// second CA certificate.
void AddEccCardContent(File& app, std::uint8_t userRef, const std::string& holder);

// PV Plus: public keys as subjectPublicKeyInfo, as a named-curve template and
// as DER SEQUENCE { n, e }, a key only its certificate shows, a certificate
// valid past 2049 and further CA certificates.
void AddPvPlusContent(File& app, const std::string& holder);

}  // namespace sim::images
