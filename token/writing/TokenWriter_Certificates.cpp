// Certificates written to the card: into a known CA place of an
// application, or into a key pair's certificate slot. The card takes the
// certificate first; the objects in memory change only once it has.
#include <algorithm>
#include <string>

#include "card/ZEMA_Card.h"
#include "objects/CKO_Certificate.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/EcCurves.h"
#include "objects/ObjectHandle.h"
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

// What the container data records of a certificate's key: its class and
// size in bits. RSA keys that decrypt are class 1, other RSA keys class 2;
// EC keys of 256 bits class 3 and of 384 bits class 4, unless their curve is
// a brainpool curve, which like every other size is class 0.
struct ContainerKey {
    std::uint8_t keyClass = 0;
    std::uint16_t bits = 0;
};

ContainerKey ContainerKeyOf(const CertificateKey& key, const CKO_KeyCert_Bundle& pair, bool keyDirectory) {
    ContainerKey out;
    if (!key.ec) {
        const CKO_PublicKey* publicKey = pair.GetPublicKey();
        const CKO_PrivateKey* privateKey = pair.GetPrivateKey();
        const bool decrypts = publicKey != nullptr ? publicKey->CanEncrypt()
                                                   : privateKey != nullptr && privateKey->CanDecrypt();
        out.keyClass = decrypts ? 1 : 2;
        out.bits = static_cast<std::uint16_t>(8 * WithoutLeadingZeros(key.value).size());
        return out;
    }
    const std::size_t coordinateBits = key.value.size() > 1 ? (key.value.size() - 1) / 2 * 8 : 0;
    bool sec = false, brainpool = false;
    const std::uint8_t code = GetEcAlgorithmCode(key.ecParameters.data(),
                                                 static_cast<std::uint32_t>(key.ecParameters.size()), keyDirectory, sec,
                                                 brainpool);
    out.bits = static_cast<std::uint16_t>(coordinateBits);
    if (coordinateBits == 256 && code != 4) out.keyClass = 3;
    if (coordinateBits == 384 && code != 6) out.keyClass = 4;
    return out;
}

// The label the container data knows a key pair by: its public key's, else
// its private key's; empty when neither has one.
std::string ContainerLabelOf(const CKO_KeyCert_Bundle& pair) {
    if (pair.GetPublicKey() != nullptr && !pair.GetPublicKey()->Label().empty()) return pair.GetPublicKey()->Label();
    if (pair.GetPrivateKey() != nullptr) return pair.GetPrivateKey()->Label();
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
// token) and its first open slot, whose label the certificate takes (with
// its terminating zero). CKR_ATTRIBUTE_VALUE_INVALID when no pair answers.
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
        place.label = candidate.label + std::string(1, '\0');
        break;
    }
    return CKR_OK;
}

// SELECT of the master file and of the pair's application; on cards other
// than ZEMA 4.0 the file is created, sized for the value, when it cannot be
// selected; SELECT of the file; then the value as the pair's record on ZEMA
// 4.0 cards outside RVX, else from offset 0 of the file.
bool WritePairFile(ZEMA_Card& card, bool zema4Card, bool rvx, const CKO_KeyCert_Bundle& pair, std::uint16_t fid,
                   const std::vector<std::uint8_t>& value) {
    const std::vector<std::uint8_t>& aid = pair.Aid();
    bool written = card.Succeeded(card.SelectMasterFile()) &&
                   card.Succeeded(card.SelectApplication(aid.data(), static_cast<std::uint32_t>(aid.size())));
    if (written && !zema4Card && !card.Succeeded(card.SelectEF(fid)))
        written = card.Succeeded(card.CreateBinaryFile(fid, static_cast<std::uint16_t>(value.size())));
    written = written && card.Succeeded(card.SelectEF(fid));
    if (!written) return false;
    const auto length = static_cast<std::uint32_t>(value.size());
    return zema4Card && !rvx
               ? card.Succeeded(card.UpdateRecord(static_cast<std::uint8_t>(pair.GetRecordNumber()), value.data(),
                                                  length))
               : card.Succeeded(card.UpdateBinaryAt(0, value.data(), length));
}

// The container data in step with a certificate written for the pair, when
// a key of the pair has a label: on ZEMA 4.0 cards the emulated container
// renewed; on other cards the native container with its certificate link
// (a container label, the public key taken from the certificate), or the
// link alone. False when the card refused (the data then put back).
bool KeepContainersInStep(ZEMA_Card& card, bool zema4Card, bool keyDirectory, const CKO_KeyCert_Bundle& pair,
                          const CertificateKey& key, std::size_t certificateLength) {
    const std::string keyLabel = ContainerLabelOf(pair);
    if (keyLabel.empty()) return true;
    ContainerFiles containers(card);
    const ContainerKey container = ContainerKeyOf(key, pair, keyDirectory);
    if (zema4Card)
        return containers.ReplaceEmulatedContainer(keyLabel, container.keyClass, container.bits, certificateLength);
    if (ContainerFiles::IsNativeContainerLabel(keyLabel) && !key.value.empty())
        return containers.AddNativeContainerWithCertificate(keyLabel, container.keyClass, container.bits);
    return containers.WriteNativeCertificateLink(keyLabel);
}

}  // namespace

// SELECT of the master file and of the application; then CREATE FILE of
// the place's EF sized for what is written, SELECT of it and UPDATE BINARY
// of the zero-padded certificate. A CREATE FILE the card refuses because the
// file is there already goes on with the file as it is.
CK_RV TokenWriter::WriteCaCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                                      CK_OBJECT_HANDLE_PTR object) {
    if (value.size() > kCaPlaceSize) return CKR_DEVICE_MEMORY;
    const TokenObjects& objects = context_.objects;
    const std::optional<CertEntry> place = objects.FindCertEntry(label.data(), label.size(), false);
    if (!place || context_.card == nullptr) return CKR_TEMPLATE_INCONSISTENT;

    std::vector<std::uint8_t> padded(kCaPlaceSize, 0x00);
    std::copy(value.begin(), value.end(), padded.begin());
    ZEMA_Card& card = *context_.card;
    const bool written =
        card.Succeeded(card.SelectMasterFile()) &&
        card.Succeeded(card.SelectApplication(place->aid.data(), static_cast<std::uint32_t>(place->aid.size()))) &&
        card.CreateBinaryFile(place->fid, static_cast<std::uint16_t>(kCaPlaceSize)) == plat::SCARD_S_SUCCESS &&
        card.Succeeded(card.SelectEF(place->fid)) &&
        card.Succeeded(card.UpdateBinaryAt(0, padded.data(), static_cast<std::uint32_t>(padded.size())));
    if (!written) return CKR_FUNCTION_FAILED;

    // A certificate the place held already is the one the card replaced.
    objects.RemoveCertificate(MakeFileObjectHandle(place->aid.data(), place->aid.size(), place->fid));
    const CKO_Certificate* made = objects.CreateCertificateObject(value.data(), value.size(), label.data(), label.size());
    if (made == nullptr) return CKR_FUNCTION_FAILED;
    *object = made->GetHandle();
    return CKR_OK;
}

CK_RV TokenWriter::WritePairCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                                        CK_OBJECT_HANDLE_PTR object) {
    const CertificateFieldValues fields = ExtractCertificateFields(value.data(), static_cast<std::uint32_t>(value.size()));
    const CertificateKey key = KeyOf(value);
    PairPlace place;
    const CK_RV rv = FindPairPlace(context_.objects, context_.cardFlags.eccCard, label, key, place);
    if (rv != CKR_OK) return rv;
    if (place.fid == 0xFFFF || context_.card == nullptr) return CKR_TOKEN_WRITE_PROTECTED;
    CKO_KeyCert_Bundle* pair = place.pair;

    CertificateFields made;
    made.label = place.label;
    made.aid = pair->Aid();
    made.keyReference = pair->GetKeyReference();
    made.fid = place.fid;
    made.certificateType = CKC_X_509;
    made.value = value;
    made.trusted = true;
    made.modifiable = true;
    made.number = context_.cardFlags.zema4 ? static_cast<std::uint8_t>(pair->GetRecordNumber()) : 0xFF;
    const CKO_Certificate certificate(made);
    // A certificate the pair holds under that label is the one replaced;
    // otherwise the pair must have room for one more.
    const bool replacing = pair->FindCertificateByHandle(certificate.GetHandle()) != nullptr;
    if (!replacing && !pair->CanTakeCertificate()) return CKR_TOKEN_WRITE_PROTECTED;

    ZEMA_Card& card = *context_.card;
    const bool zema4Card = card.IsZema4Card();
    if (!WritePairFile(card, zema4Card, context_.IsRVXEdition(), *pair, place.fid, value)) return CKR_FUNCTION_FAILED;

    // The card holds the certificate: the pair takes it, in place of one it
    // held under the same label, with the certificate's ID for the pair.
    if (replacing) pair->RemoveCertificate(certificate.GetHandle());
    // The file is taken: no slot waits for a certificate there any more.
    for (CertificateSlot& open : pair->CertificateSlots())
        if (open.open && open.fid == place.fid) open.open = false;
    pair->SetId(fields.id);
    pair->AddCertificateWithId(certificate, fields.id);

    // The container data follows. The certificate is on the card and in the
    // pair whatever becomes of it; data the card refused to bring in step
    // (put back as it was) is reported.
    if (!KeepContainersInStep(card, zema4Card, context_.cardFlags.keyDirectory, *pair, key, value.size()))
        return CKR_FUNCTION_FAILED;
    *object = certificate.GetHandle();
    return CKR_OK;
}
