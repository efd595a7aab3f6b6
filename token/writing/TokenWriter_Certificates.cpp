// Certificates written to the card: into a known CA place of an
// application, or into a key pair's certificate slot. The value must be one
// DER certificate and nothing else, checked before any card command. The
// card takes the certificate first, then the container data follows it; the
// objects in memory change only once both have. A failure while the card
// stays is undone: the container data and the certificate's place as they
// were (CertificatePlace.h says how a cut shows).
#include <algorithm>
#include <string>

#include "card/ZEMA_Card.h"
#include "objects/CKO_Certificate.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/DerCertificate.h"
#include "objects/EcCurves.h"
#include "objects/ObjectHandle.h"
#include "token/writing/CertificatePlace.h"
#include "token/writing/TokenWriter.h"

namespace {

// A CA place holds the certificate zero-padded to this size.
constexpr std::size_t kCaPlaceSize = 2048;

std::string TextOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> WithoutLeadingZeros(const std::vector<std::uint8_t>& bytes) {
    return std::vector<std::uint8_t>(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }),
                                     bytes.end());
}

// The public key a certificate carries: its EC point, else its RSA modulus.
struct CertificateKey {
    bool ec = false;
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> ecParameters;
};

CertificateKey KeyOf(const std::vector<std::uint8_t>& der) {
    CertificateKey key;
    const auto length = static_cast<std::uint32_t>(der.size());
    if (ExtractCertificateEcPoint(der.data(), length, key.value) && !key.value.empty()) {
        key.ec = true;
        ExtractCertificateEcParams(der.data(), length, key.ecParameters);
        return key;
    }
    key.value.clear();
    ExtractCertificateModulus(der.data(), length, key.value);
    return key;
}

// What the container data records of a certificate's key: its key
// specification and size in bits. RSA keys that decrypt are specification 1,
// other RSA keys 2; EC keys of 256 bits 3 and of 384 bits 4, unless their
// curve is a brainpool curve, which like every other size is 0.
struct ContainerKey {
    std::uint8_t keySpec = 0;
    std::uint16_t bits = 0;
};

ContainerKey ContainerKeyOf(const CertificateKey& key, const CKO_KeyCert_Bundle& pair, bool keyDirectory) {
    ContainerKey out;
    if (!key.ec) {
        const CKO_PublicKey* publicKey = pair.GetPublicKey();
        const CKO_PrivateKey* privateKey = pair.GetPrivateKey();
        const bool decrypts = publicKey != nullptr ? publicKey->CanEncrypt()
                                                   : privateKey != nullptr && privateKey->CanDecrypt();
        out.keySpec = decrypts ? 1 : 2;
        out.bits = static_cast<std::uint16_t>(8 * WithoutLeadingZeros(key.value).size());
        return out;
    }
    const std::size_t coordinateBits = key.value.size() > 1 ? (key.value.size() - 1) / 2 * 8 : 0;
    const std::uint8_t code =
        GetEcAlgorithmCode(key.ecParameters.data(), static_cast<std::uint32_t>(key.ecParameters.size()), keyDirectory)
            .code;
    out.bits = static_cast<std::uint16_t>(coordinateBits);
    if (coordinateBits == 256 && code != 4) out.keySpec = 3;
    if (coordinateBits == 384 && code != 6) out.keySpec = 4;
    return out;
}

// The label the container data knows a key pair by: its public key's, else
// its private key's, as the card gives them (not as this process may have
// renamed them); empty when neither has one.
std::string ContainerLabelOf(const CKO_KeyCert_Bundle& pair) {
    if (pair.GetPublicKey() != nullptr && !pair.GetPublicKey()->CardLabel().empty())
        return pair.GetPublicKey()->CardLabel();
    if (pair.GetPrivateKey() != nullptr) return pair.GetPrivateKey()->CardLabel();
    return std::string();
}

// Where a certificate for a key pair goes: the pair, the file, and the label
// the certificate takes.
struct PairPlace {
    CKO_KeyCert_Bundle* pair = nullptr;
    std::uint16_t fid = 0xFFFF;  // none
    std::string label;
};

// By the label of one of the pair's certificates or open slots; else by the
// certificate's public key (among pairs with an open slot, except on an ECC
// token) and its first open slot, whose label the certificate takes as a
// new process reads it (no terminating zero). CKR_ATTRIBUTE_VALUE_INVALID
// when no pair answers.
CK_RV FindPairPlace(const TokenObjects& objects, bool eccToken, const std::vector<std::uint8_t>& label,
                    const CertificateKey& key, PairPlace& place) {
    place.label = TextOf(label);
    if (!label.empty()) {
        place.pair = objects.FindBundleByCertificateLabel(label.data(), label.size());
        if (place.pair == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
        place.fid = place.pair->FindCertificateFidByLabel(label.data(), label.size());
        return CKR_OK;
    }
    place.pair = objects.FindBundleByPublicKey(key.value.data(), key.value.size(), !eccToken);
    if (place.pair == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    for (CertificateSlot& candidate : place.pair->CertificateSlots()) {
        if (!candidate.open) continue;
        place.fid = candidate.fid;
        place.label = candidate.label;
        break;
    }
    return CKR_OK;
}

// The container data's names of the pair's certificate, taken away before
// the certificate's place is written: the certificate entries of the pair's
// container (ZEMA 4.0 cards), or its certificate links (other cards). No
// container names a place while it holds part of a certificate.
bool UnnameCertificate(ContainerFiles& containers, bool zema4Card, const CKO_KeyCert_Bundle& pair) {
    const std::string keyLabel = ContainerLabelOf(pair);
    if (keyLabel.empty()) return true;
    return zema4Card ? containers.RemoveEmulatedCertificates(keyLabel)
                     : containers.RemoveNativeCertificateLink(keyLabel);
}

// The container data in step with a certificate written for the pair, when
// a key of the pair has a label: on ZEMA 4.0 cards the emulated container
// renewed; on other cards the native container with its certificate link
// (a container label, the public key taken from the certificate), or the
// link alone. False when the card refused.
bool NameCertificate(ContainerFiles& containers, bool zema4Card, bool keyDirectory, const CKO_KeyCert_Bundle& pair,
                     const CertificateKey& key, std::size_t certificateLength) {
    const std::string keyLabel = ContainerLabelOf(pair);
    if (keyLabel.empty()) return true;
    const ContainerKey container = ContainerKeyOf(key, pair, keyDirectory);
    if (zema4Card)
        return containers.RenewEmulatedContainer(keyLabel, container.keySpec, container.bits, certificateLength);
    if (ContainerFiles::IsNativeContainerLabel(keyLabel) && !key.value.empty())
        return containers.AddNativeContainerWithCertificate(keyLabel, container.keySpec, container.bits);
    return containers.WriteNativeCertificateLink(keyLabel);
}

// What a place holds after a write whose take-back did not finish: the
// certificate written (the card took the write after all), the one it held
// before, a free place, or what the card does not tell.
enum class Left { Written, Old, Free, Unknown };

Left PlaceLeft(CertificatePlace& place, const std::vector<std::uint8_t>& written,
               const std::vector<std::uint8_t>& old) {
    std::vector<std::uint8_t> held;
    if (!place.Held(held)) return Left::Unknown;
    if (held.empty()) return Left::Free;
    if (held == written) return Left::Written;
    // The old value as the place held it: a CA place's zero-padded.
    const bool wasHeld = old.size() >= held.size() && std::equal(held.begin(), held.end(), old.begin()) &&
                      std::all_of(old.begin() + static_cast<long>(held.size()), old.end(),
                                  [](std::uint8_t b) { return b == 0; });
    return wasHeld ? Left::Old : Left::Unknown;
}

// The certificate object of a key pair's place: the place's label and
// file, the pair's application and key reference, X.509, trusted and
// modifiable, and as its number the pair's record number on a ZEMA 4.0
// token (0xFF elsewhere).
CertificateFields PairCertificateFields(const std::vector<std::uint8_t>& value, const PairPlace& place, bool zema4) {
    const CKO_KeyCert_Bundle* pair = place.pair;
    CertificateFields made;
    made.label = place.label;
    made.aid = pair->Aid();
    made.keyReference = pair->GetKeyReference();
    made.fid = place.fid;
    made.certificateType = CKC_X_509;
    made.value = value;
    made.trusted = true;
    made.modifiable = true;
    made.number = zema4 ? static_cast<std::uint8_t>(pair->GetRecordNumber()) : 0xFF;
    return made;
}

// The pair takes the certificate the card holds, with its ID, in place of
// one it held under the same label (replaces); its file fid is taken: no
// slot waits for a certificate there any more.
void TakeCertificate(CKO_KeyCert_Bundle& pair, std::uint16_t fid, const CKO_Certificate& certificate,
                     const std::vector<std::uint8_t>& id, bool replaces) {
    if (replaces) pair.RemoveCertificate(certificate.GetHandle());
    for (CertificateSlot& open : pair.CertificateSlots())
        if (open.open && open.fid == fid) open.open = false;
    pair.AddCertificateWithId(certificate, id);
}

}  // namespace

// SELECT of the master file and of the application; then CREATE FILE of
// the place's EF at the size of the place, SELECT of it and the zero-padded
// certificate. A CREATE FILE the card refuses because the file is there
// already goes on with the file as it is. Undone after a failure: the
// certificate the place held, or the place free in the file made for it.
CK_RV TokenWriter::WriteCaCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                                      CK_OBJECT_HANDLE_PTR object) {
    if (value.size() > kCaPlaceSize) return CKR_DEVICE_MEMORY;
    if (!IsOneDerCertificate(value.data(), value.size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    const TokenObjects& objects = context_.objects;
    const std::optional<CertEntry> place = objects.FindCertEntry(label.data(), label.size(), false);
    if (!place || context_.card == nullptr) return CKR_TEMPLATE_INCONSISTENT;

    const CK_OBJECT_HANDLE handle = MakeFileObjectHandle(place->aid.data(), place->aid.size(), place->fid);
    std::vector<std::uint8_t> padded(kCaPlaceSize, 0x00), old;
    std::copy(value.begin(), value.end(), padded.begin());
    if (const CKO_Certificate* held = objects.FindCertificateByHandle(handle); held != nullptr) {
        // A certificate another application wrote there is not written over.
        if (SecondLook()) return CKR_TOKEN_WRITE_PROTECTED;
        old.assign(kCaPlaceSize, 0x00);
        std::copy(held->Value().begin(), held->Value().end(), old.begin());
    }
    CertificatePlace file(*context_.card, place->aid, place->fid, CertificatePlace::Form::CaFile, 0,
                          static_cast<std::uint16_t>(kCaPlaceSize), false);
    const bool written = file.Write(padded, old);
    // A place not as the token shows it: nothing went to the card.
    if (file.Found() != PlaceCheck::Verdict::Holds) return Confirmed(file.Found(), place->aid);
    if (!written) {
        if (file.Undo(old)) return CKR_FUNCTION_FAILED;
        // The take-back did not finish: the call answers for what the place
        // holds, and the token shows it.
        const Left left = PlaceLeft(file, value, old);
        if (left == Left::Free) objects.RemoveCertificate(handle);
        if (left != Left::Written) return CKR_FUNCTION_FAILED;
    }

    // A certificate the place held already is the one the card replaced.
    objects.RemoveCertificate(handle);
    const CKO_Certificate* made = objects.CreateCertificateObject(value.data(), value.size(), label.data(), label.size());
    if (made == nullptr) return CKR_FUNCTION_FAILED;
    *object = made->GetHandle();
    return CKR_OK;
}

CK_RV TokenWriter::WritePairCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                                        CK_OBJECT_HANDLE_PTR object) {
    // No place the card makes holds more than the card object writes and
    // reads back whole.
    if (value.size() > ZEMA_Card::kMaxStoredContent) return CKR_DEVICE_MEMORY;
    if (!IsOneDerCertificate(value.data(), value.size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    const CertificateFieldValues fields = ExtractCertificateFields(value.data(), static_cast<std::uint32_t>(value.size()));
    const CertificateKey key = KeyOf(value);
    PairPlace place;
    const CK_RV rv = FindPairPlace(context_.objects, context_.cardFlags.eccCard, label, key, place);
    if (rv != CKR_OK) return rv;
    if (place.fid == 0xFFFF || context_.card == nullptr) return CKR_TOKEN_WRITE_PROTECTED;
    CKO_KeyCert_Bundle* pair = place.pair;

    const CKO_Certificate certificate(PairCertificateFields(value, place, context_.cardFlags.zema4));
    // A certificate the pair holds under that label is the one replaced;
    // otherwise the pair must have room for one more.
    const CKO_Certificate* held = pair->FindCertificateByHandle(certificate.GetHandle());
    if (held == nullptr && !pair->CanTakeCertificate()) return CKR_TOKEN_WRITE_PROTECTED;
    // A certificate another application wrote there is not written over.
    if (held != nullptr && SecondLook()) return CKR_TOKEN_WRITE_PROTECTED;
    const std::vector<std::uint8_t> old = held != nullptr ? held->Value() : std::vector<std::uint8_t>();

    // On a ZEMA 4.0 card the pair's record (outside RVX); elsewhere the
    // place's file, made for the certificate when missing. The files of
    // places whose certificates are deleted when destroyed may be made anew.
    ZEMA_Card& card = *context_.card;
    const bool zema4Card = card.IsZema4Card();
    const bool record = zema4Card && !context_.IsRVXEdition();
    const bool deletable = !zema4Card && !context_.cardFlags.eccCard && !context_.IsRVXEdition();
    CertificatePlace file(card, pair->Aid(), place.fid,
                          record ? CertificatePlace::Form::Record : CertificatePlace::Form::File,
                          static_cast<std::uint8_t>(pair->GetRecordNumber()), static_cast<std::uint16_t>(value.size()),
                          deletable);
    file.ConfirmPairKey(PairKey(*pair));
    // The container data names the place only while it holds a whole
    // certificate: its names go once the place is confirmed, before the
    // write, and come back after it. A step the card refuses puts back what
    // the call changed: the names taken away again (a refused container step
    // has put the old ones back), the place as it was, then the container
    // data as it was. When the place cannot be put back, the call answers
    // for what it holds: the certificate written is the pair's after all; a
    // place left free shows free. The container files are read before the
    // place is confirmed: a container step with nothing to change then
    // leaves the place selected for the write.
    ContainerFiles containers(card);
    if (!ContainerLabelOf(*pair).empty()) containers.ReadAhead(zema4Card);
    bool unnamed = true;
    file.BeforeWriting([&](bool& elsewhere) {
        unnamed = UnnameCertificate(containers, zema4Card, *pair);
        // Selected again where the step left it (the card object knows
        // whether it did): nothing goes when the place is still selected.
        elsewhere = true;
        return unnamed;
    });
    const bool written = file.Write(value, old);
    // A place not as the token shows it: nothing went to the card.
    if (file.Found() != PlaceCheck::Verdict::Holds) return Confirmed(file.Found(), pair->Aid());
    if (!unnamed) return CKR_FUNCTION_FAILED;
    if (!written || !NameCertificate(containers, zema4Card, context_.cardFlags.keyDirectory, *pair, key, value.size())) {
        UnnameCertificate(containers, zema4Card, *pair);
        const bool undone = file.Undo(old);
        containers.Undo();
        if (undone) return CKR_FUNCTION_FAILED;
        const Left left = PlaceLeft(file, value, old);
        if (left == Left::Free && held != nullptr) OpenCertificatePlace(*pair, certificate.GetHandle());
        if (left != Left::Written) return CKR_FUNCTION_FAILED;
    }

    // The card holds the certificate: the pair takes it, in place of one it
    // held under the same label, and the ID a new detection gives the pair:
    // that of its first certificate with one, in the order of its places.
    TakeCertificate(*pair, place.fid, certificate, fields.id, held != nullptr);
    pair->SetId(PairIdAsRead(*pair));
    *object = certificate.GetHandle();
    return CKR_OK;
}
