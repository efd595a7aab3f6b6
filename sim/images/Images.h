// The card kinds the simulator offers, and the factory that builds a card
// of a kind by its stable name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/engine/Card.h"

namespace sim {

struct CardKindInfo {
    std::string name;
    std::string description;
};

// Every kind, in a fixed order.
const std::vector<CardKindInfo>& CardKinds();

// The image of a kind; nothing for an unknown name.
std::unique_ptr<CardImage> MakeImage(const std::string& kind);

// A fresh card of the kind; nullptr for an unknown name.
std::unique_ptr<Card> MakeCard(const std::string& kind, const CardOptions& options = {});

// Values the images share with the tests.
namespace images {
inline const char* kUserPin = "123456";
inline const char* kSoPin = "12345678";
inline const char* kPuk = "87654321";
inline const char* kTransportPin = "000000";     // transport value of the user PIN
inline const char* kEccTransportPin = "00000";   // the same on ECC cards
// Initial challenge-response key (three-key triple DES) in EF 4352 record 1.
Bytes ChallengeResponseKey();
// The check value that seals the generation file (DF09/8045): its eighth
// byte is the XOR of these four bytes and the first seven.
inline const unsigned char kGenerationCheck[4] = {0x5A, 0x45, 0x4D, 0x41};
// The root key of device authentication (its public part is key 71 of the
// Vemo RSA card); certificates for the host are signed with it.
inline const char* kDeviceRootKey = "derived-rsa1024:device-root";
}  // namespace images

}  // namespace sim
