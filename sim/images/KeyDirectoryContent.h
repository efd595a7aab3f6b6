// The key-directory application of the key-directory card: its key,
// certificate and domain records (EF 4F01, 4F02, 4F03), the public-key and
// certificate files they name, and the card's keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/engine/Card.h"

namespace sim::images {

// The application's AID.
Bytes KeyDirectoryAid();

struct KeyDirectoryContent {
    std::vector<Bytes> keyRecords;          // EF 4F01
    std::vector<Bytes> certificateRecords;  // EF 4F02
    std::vector<Bytes> domainRecords;       // EF 4F03
    // Transparent files by file identifier: public keys and certificates.
    std::vector<std::pair<std::uint16_t, Bytes>> files;
    // The card's keys by reference; public-only keys verify.
    std::vector<std::pair<std::uint8_t, CardKey>> keys;
};

// A key record: B6 or B8 { 80 algorithm, 83 publicRef, 84 privateRef }
// (a negative reference is left out), 7F49 { 90 curveId } when curveId is
// not negative, A3 { 81 publicFile }, then the label element as given.
Bytes KeyDirectoryKeyRecord(std::uint8_t templateTag, std::uint8_t algorithm, int publicRef, int privateRef,
                            int curveId, std::uint16_t publicFile, const Bytes& labelElement);
// A certificate record: B6 or B8 { 83 keyRef }, A3 { 81 fid }, 0C label
// (left out when empty).
Bytes KeyDirectoryCertificateRecord(std::uint8_t templateTag, std::uint8_t keyRef, std::uint16_t fid,
                                    const std::string& label);
// A label element 0C with the text.
Bytes LabelText(const std::string& text);

// What the simulated key-directory card holds: five keys on RSA and on the
// curves with ids 12, 13 and 15, one of them public only, one with two
// certificates, one named by its private reference alone.
KeyDirectoryContent StandardKeyDirectoryContent();

// The application DF with the content, under the MF; userRef guards its
// keys and updates.
File& AddKeyDirectoryApplication(File& mf, const KeyDirectoryContent& content, std::uint8_t userRef);

// The key-directory card with another content in its application.
std::unique_ptr<CardImage> KeyDirectoryImage(const KeyDirectoryContent& content);

}  // namespace sim::images
