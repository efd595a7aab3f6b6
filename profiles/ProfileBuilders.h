// The application profiles the token knows, one builder per card
// application, and the fillers of a key entry's allowed mechanisms. Each
// builder returns a fresh profile; the token's detection keeps it in the
// slot's profile map (profiles/ObjectLoading.cpp).
#pragma once

#include <cstdint>

#include "objects/ObjectHandle.h"
#include "profiles/AppProfile.h"

// The card applications and their identifiers.
extern const AidBytes kVemoApplication;
extern const AidBytes kPorvidApplication;
extern const AidBytes kKeyRecoveryApplication;
extern const AidBytes kMscpApplication;
extern const AidBytes kExtApplication;
extern const AidBytes kEsignApplication;
extern const AidBytes kDataObjectApplication;
extern const AidBytes kKeyDirectoryApplication;

// Application numbers of the profiles.
constexpr std::uint16_t kPorvidProfileNumber = 0xDF02;
constexpr std::uint16_t kKeyRecoveryProfileNumber = 0x4101;
constexpr std::uint16_t kMscpProfileNumber = 0xDF01;
constexpr std::uint16_t kMscp4ProfileNumber = 0xDF07;
constexpr std::uint16_t kExtProfileNumber = 0xDF02;
constexpr std::uint16_t kExt4ProfileNumber = 0xDF08;
constexpr std::uint16_t kEsignProfileNumber = 0xDF01;
constexpr std::uint16_t kDataObjectApplicationNumber = 0xDF44;

// Signature padding modes of the key entries.
constexpr std::uint32_t kPaddingByHost = 0x80000000;
constexpr std::uint32_t kPaddingByCard = 0x80000001;

// Mechanism fillers: each replaces the entry's allowed mechanisms; nothing
// happens for a null entry. On ECC cards the ECDSA lists stop after SHA-256.
void SetRsaKeyMechanisms(KeyEntry* entry);
void SetEcdhKeyMechanisms(KeyEntry* entry);
void SetEcdsaKeyMechanisms(KeyEntry* entry, bool eccCard);
void SetEcKeyMechanisms(KeyEntry* entry, bool eccCard);

// The builders. eccCard is the slot's ECC-card flag.
AppProfile PorvidProfile();
AppProfile PorvidPlusProfile(bool eccCard);
AppProfile EccCardProfile(bool eccCard);
AppProfile KeyRecoveryProfile();
AppProfile MscpProfile();
AppProfile Mscp4Profile(bool eccCard);
AppProfile ExtProfile();
AppProfile Ext4Profile(bool eccCard);
// The eSign key: always-authenticate unless the model indicator was found.
AppProfile EsignProfile(bool eccCard, bool modelIndicator);
