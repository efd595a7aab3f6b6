#include "token/writing/PlaceCheck.h"

#include <algorithm>

#include "card/DesCipher.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_Data.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/DerCertificate.h"
#include "objects/KeyValues.h"
#include "objects/KeyPartExtraction.h"
#include "profiles/AppProfile.h"
#include "profiles/DataObjectFile.h"
#include "profiles/ProfileBuilders.h"

namespace {

using Bytes = PlaceCheck::Bytes;
using Verdict = PlaceCheck::Verdict;

// The most a public-key file holds that a check reads.
constexpr std::uint32_t kPublicKeyFileMost = 2048;
// A record of one byte, or none: a place without a key.
constexpr std::size_t kEmptyRecord = 1;
// READ BINARY at an offset past the end of the file.
constexpr std::uint16_t kSwPastTheEnd = 0x6B00;
// The tag a certificate starts with.
constexpr std::uint8_t kTagSequence = 0x30;

Bytes AttributeBytes(const CKO_Object& object, CK_ATTRIBUTE_TYPE type) {
    const void* value = nullptr;
    CK_ULONG length = 0;
    if (!object.GetAttribute(type, &value, &length) || value == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    return Bytes(bytes, bytes + length);
}

Bytes WithoutLeadingZeros(const Bytes& bytes) {
    return Bytes(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }), bytes.end());
}

}  // namespace

std::optional<PlaceCheck::PublicKeyPlace> PlaceCheck::PairKeyOf(const CKO_KeyCert_Bundle& pair,
                                                                const AppProfile* profile, bool eccCard,
                                                                bool rvxSlot, bool generatedAnew) {
    // Only a public key the token read from its place can be read there
    // again; a pair without one shows nothing to compare.
    const CKO_Key* publicKey = pair.GetPublicKey();
    if (publicKey == nullptr || (!publicKey->IsModifiable() && !generatedAnew)) return std::nullopt;
    PublicKeyPlace place;
    place.value = ShownPublicValue(publicKey, place.rsa);
    place.fid = static_cast<std::uint16_t>(publicKey->GetFid());
    place.record = publicKey->GetKeyNumber();
    if (place.value.empty() || place.fid == 0 || place.fid == KeyEntry::kNoFile) return std::nullopt;
    if (profile != nullptr && profile->recordStructured)
        place.form = PublicKeyPlace::Form::Record;
    else if (eccCard || !place.rsa || rvxSlot)
        place.form = PublicKeyPlace::Form::File;
    else
        place.form = PublicKeyPlace::Form::ModulusRecord;
    return place;
}

PlaceCheck::PlaceContent PlaceCheck::ContentOf(const Bytes& read) {
    if (DerCertificateLength(read.data(), read.size()) > 0) return PlaceContent::Certificate;
    if (read.empty() || read[0] == 0x00) return PlaceContent::Free;
    // The beginning of a certificate (its SEQUENCE, and in it the SEQUENCE
    // of its signed part) that is not one whole: cut short, or followed by
    // the zeros of a new file.
    std::uint32_t length = 0;
    const int field = read[0] == kTagSequence
                          ? DecodeDerLength(read.data() + 1, static_cast<std::uint32_t>(read.size() - 1), length)
                          : -1;
    return field > 0 && read.size() > 1u + static_cast<std::size_t>(field) && read[1 + field] == kTagSequence
               ? PlaceContent::Free
               : PlaceContent::Neither;
}

// What was read, against the certificate at the start of the token's bytes
// (a CA place's come zero-padded), or a free place where they are empty.
Verdict PlaceCheck::Certificate(const Bytes& read, const Bytes& certificate) const {
    const std::size_t expected = DerCertificateLength(certificate.data(), certificate.size());
    switch (ContentOf(read)) {
        case PlaceContent::Certificate:
            return expected > 0 && DerCertificateLength(read.data(), read.size()) == expected &&
                           std::equal(certificate.begin(), certificate.begin() + static_cast<long>(expected),
                                      read.begin())
                       ? Verdict::Holds
                       : Verdict::Differs;
        case PlaceContent::Free:
            return expected == 0 ? Verdict::Holds : Verdict::Differs;
        case PlaceContent::Neither:
            break;
    }
    return Verdict::Unknown;
}

Verdict PlaceCheck::CertificateFile(bool selected, const Bytes& certificate) {
    if (!selected) return certificate.empty() ? Verdict::Holds : Verdict::Differs;
    const plat::LONG rv = card_.ReadDerElement();
    // An empty file (a read past its end) holds no certificate either.
    const bool empty = rv == plat::SCARD_S_SUCCESS && card_.GetStatusWord() == kSwPastTheEnd;
    if (!card_.Succeeded(rv) && !empty) return Verdict::Unknown;
    return Certificate(empty ? Bytes() : card_.Response(), certificate);
}

// A record that is to hold the token's certificate is told by its first
// piece and its last: the first holds the certificate's length, serial
// number and issuer, the last its signature, which covers every byte in
// between. So a certificate longer than two pieces costs two reads, not one
// per piece. A place the token shows free, and a card under secure
// messaging, have the record read whole.
Verdict PlaceCheck::CertificateRecord(std::uint8_t record, const Bytes& certificate) {
    const std::size_t expected = DerCertificateLength(certificate.data(), certificate.size());
    if (expected == 0 || card_.IsSecureMessagingActive()) {
        if (!card_.Succeeded(card_.ReadRecord(record))) return Verdict::Unknown;
        return Certificate(card_.Response(), certificate);
    }
    bool more = false;
    if (!card_.Succeeded(card_.ReadRecordPiece(record, 0, more))) return Verdict::Unknown;
    const Bytes head = card_.Response();
    if (!more || head.size() >= expected) return Certificate(head, certificate);
    // Another certificate's start, a place freed or a write cut short: the
    // place differs; bytes no place holds tell nothing.
    if (!std::equal(head.begin(), head.end(), certificate.begin()))
        return ContentOf(head) == PlaceContent::Neither ? Verdict::Unknown : Verdict::Differs;
    const std::size_t tailLength = std::min(head.size(), expected - head.size());
    const std::size_t tailOffset = expected - tailLength;
    if (!card_.Succeeded(card_.ReadRecordPiece(record, static_cast<std::uint16_t>(tailOffset), more)))
        return Verdict::Unknown;
    const Bytes& tail = card_.Response();
    return tail.size() >= tailLength && std::equal(certificate.begin() + static_cast<long>(tailOffset),
                                                   certificate.begin() + static_cast<long>(expected), tail.begin())
               ? Verdict::Holds
               : Verdict::Differs;
}

Verdict PlaceCheck::DataObject(const CKO_Data& object) {
    static const CK_ATTRIBUTE_TYPE kFields[] = {CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE};
    ::DataObjectFile file;
    // The label as the card holds it: one the process changed since is its
    // own, in memory.
    file.label = object.CardLabel();
    file.application = AttributeBytes(object, CKA_APPLICATION);
    file.objectId = AttributeBytes(object, CKA_OBJECT_ID);
    file.value = AttributeBytes(object, CKA_VALUE);
    // One byte more than the object's file: a longer one shows in it.
    if (!card_.Succeeded(card_.ReadBinaryUpTo(static_cast<std::uint32_t>(file.FileLength() + 1))))
        return Verdict::Unknown;
    const Bytes& read = card_.Response();
    const CKO_Data held(::DataObjectFile::ReadFields(read.data(), read.size(), kDataObjectApplication, 0));
    if (held.CardLabel() != object.CardLabel()) return Verdict::Differs;
    for (const CK_ATTRIBUTE_TYPE type : kFields)
        if (AttributeBytes(held, type) != AttributeBytes(object, type)) return Verdict::Differs;
    return Verdict::Holds;
}

Verdict PlaceCheck::PublicKeyIn(const Bytes& read, const PublicKeyPlace& key) {
    Bytes value, exponent;
    const auto length = static_cast<std::uint32_t>(read.size());
    switch (key.form) {
        case PublicKeyPlace::Form::Record:
            if (read.size() <= kEmptyRecord) return Verdict::Differs;
            if (key.rsa)
                ExtractRsaPublicKey(read.data(), length, value, exponent);
            else
                ExtractEcPointFromSpki(read.data(), length, value);
            break;
        case PublicKeyPlace::Form::ModulusRecord:
            value = WithoutLeadingZeros(read);
            break;
        case PublicKeyPlace::Form::File:
            if (key.rsa)
                ExtractRsaPublicKey(read.data(), length, value, exponent);
            else
                ExtractEcPoint(read.data(), length, value);
            break;
    }
    return value == key.value ? Verdict::Holds : Verdict::Differs;
}

Verdict PlaceCheck::PublicKey(const PublicKeyPlace& key) {
    const ZEMA_Card::Presence file = card_.PresenceOf(card_.SelectEF(key.fid));
    if (file == ZEMA_Card::Presence::Missing) return Verdict::Differs;
    if (file == ZEMA_Card::Presence::Unknown) return Verdict::Unknown;
    plat::LONG rv = plat::SCARD_S_SUCCESS;
    switch (key.form) {
        case PublicKeyPlace::Form::Record:
            rv = card_.ReadRecord(key.record);
            break;
        case PublicKeyPlace::Form::ModulusRecord:
            rv = card_.ReadRecord(1);
            break;
        case PublicKeyPlace::Form::File:
            rv = card_.ReadBinaryUpTo(kPublicKeyFileMost);
            break;
    }
    return card_.Succeeded(rv) ? PublicKeyIn(card_.Response(), key) : Verdict::Unknown;
}

Verdict PlaceCheck::PrivateKey(std::uint8_t reference, const KeyConfirmation& confirmation) {
    switch (confirmation.by) {
        case KeyConfirmation::By::Nothing:
            return Verdict::Holds;
        case KeyConfirmation::By::Refusal:
            return Verdict::Differs;
        case KeyConfirmation::By::NeverTells:
            return Verdict::Unknown;
        case KeyConfirmation::By::Identity:
            break;
    }
    switch (ConfirmKey(card_, reference, confirmation.identity)) {
        case KeyHeld::Same:
            return Verdict::Holds;
        case KeyHeld::Other:
            return Verdict::Differs;
        case KeyHeld::NeverTells:
        case KeyHeld::CannotTell:
            break;
    }
    return Verdict::Unknown;
}
