// Object handles. A handle is computed from where its object lives on the
// card, never counted, so it stays the same across token detections and
// module restarts while the card holds the same files:
//   bits 31..16  the prefix of the object's card application
//   bits 15..8   the high byte of the file identifier, or the object kind
//   bits  7..0   the low byte of the file identifier, or the number
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptoki/pkcs11.h"

// Object kinds in the high byte of the low half, for objects that are not
// named by a file identifier.
constexpr std::uint8_t kCertificateNumberKind = 0x01;
constexpr std::uint8_t kPublicKeyNumberKind = 0x02;
constexpr std::uint8_t kPrivateKeyKind = 0x03;

// An application's AID as a table of applications holds it.
struct AidBytes {
    std::uint8_t bytes[16];
    std::size_t length;

    // The same length and bytes; a null AID is none of them.
    bool Is(const std::uint8_t* aid, std::size_t aidLength) const {
        return aid != nullptr && aidLength == length && std::memcmp(aid, bytes, length) == 0;
    }
};

// The first row of a table of applications whose AID (member aid) is the given one.
template <class Row, std::size_t N>
const Row* FindApplicationRow(const Row (&rows)[N], const std::uint8_t* aid, std::size_t aidLength) {
    for (const Row& row : rows)
        if (row.aid.Is(aid, aidLength)) return &row;
    return nullptr;
}

// The prefix of the application's AID in the upper 16 bits; an AID that is
// not listed, a null AID or a length of 0 gives 0xDF00. No prefix is 0, so
// no object has the handle CK_INVALID_HANDLE.
CK_OBJECT_HANDLE MakeObjectHandle(const std::uint8_t* aid, std::size_t aidLength, std::uint8_t high, std::uint8_t low);

// The handle of an object named by its file identifier.
inline CK_OBJECT_HANDLE MakeFileObjectHandle(const std::uint8_t* aid, std::size_t aidLength, std::uint16_t fid) {
    return MakeObjectHandle(aid, aidLength, static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid));
}

// The parts of a handle as MakeObjectHandle lays them out: the file
// identifier of an object named by one (the low 16 bits), and the low byte,
// which of a private key is its card key reference.
inline std::uint16_t FileIdOfHandle(CK_OBJECT_HANDLE handle) { return static_cast<std::uint16_t>(handle & 0xFFFF); }
inline std::uint8_t KeyReferenceOfHandle(CK_OBJECT_HANDLE handle) { return static_cast<std::uint8_t>(handle & 0xFF); }

// Whether the handle denotes a data-object file: the prefix 0xDF44 with a
// file identifier 0x44nn, to which data objects are written.
bool IsDataObjectHandle(CK_OBJECT_HANDLE handle);

// Secret keys made by key derivation live on no card: they take handles of
// their own range, below every application prefix, one per serial number a
// slot counts up and never reuses. kDerivedKeyHandleCount serial numbers fit.
constexpr CK_OBJECT_HANDLE kFirstDerivedKeyHandle = 0x00010000;
constexpr std::uint32_t kDerivedKeyHandleCount = 0x40000000 - 0x00010000;
inline CK_OBJECT_HANDLE MakeDerivedKeyHandle(std::uint32_t serial) { return kFirstDerivedKeyHandle + serial; }
