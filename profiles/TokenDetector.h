// Token detection: what a slot holds after a change. Every detection drops
// what the slot knew of its previous card, connects a new card object,
// recognises the card, fills the slot and token information and the
// mechanism list, and starts loading the card's objects. There is one
// detector per slot kind; the kind is fixed by the edition.
//
// The detector works on the token slot it is given and never on the slot
// list, which the module object keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "cryptoki/settings/Edition.h"

class CKO_Certificate;
class TokenSlot;
class ZEMA_Card;

class TokenDetector {
public:
    explicit TokenDetector(Edition edition) : edition_(edition) {}

    // Re-detects the slot's token with the detector of its kind, and
    // records what the reader showed when the detection began.
    void DetectToken(TokenSlot& slot);
    void DetectPorvidToken(TokenSlot& slot);
    void DetectRvxToken(TokenSlot& slot);
    void DetectVemoToken(TokenSlot& slot);

    // Recognition and the slot and token information; used by the Porvid
    // and RVX detectors and by the Vemo slot profile.
    bool RecognizeToken(TokenSlot& slot);
    void SetEmptyTokenInfo(TokenSlot& slot);
    static void ClearSlotInfo(TokenSlot& slot);
    // Presence check at the end of a detection and after each application
    // loaded: a card that has gone takes every object of it along.
    bool TokenStillPresent(TokenSlot& slot);
    void AddVendorInfoObject(TokenSlot& slot);

    // The Vemo slot profile: an RSA card with the signature application, or
    // an ECC card with the eSign application.
    void LoadVemoProfile(TokenSlot& slot);
    // The eSign application's key pair and certificate, loaded at once; its
    // private key asks for the PIN at every use unless the card is a model M
    // card (modelIndicator).
    void BuildEsignProfile(TokenSlot& slot, bool modelIndicator);

    // The key-directory card: every key, certificate and bundle it
    // describes in its key-directory application, made at once.
    void LoadKeyDirectoryObjects(TokenSlot& slot);

    // The certificate in the EF fid under the selected application, as a
    // certificate object of the application aid with the label; null when
    // the file cannot be read or does not start with a whole DER element.
    static std::unique_ptr<CKO_Certificate> ReadCertificateObject(TokenSlot& slot, std::uint16_t fid,
                                                                  const std::vector<std::uint8_t>& aid,
                                                                  const std::string& label);

    // Object loading: the token's application profiles and eager objects,
    // and the lazily loaded objects that match a template (all of them
    // without one).
    void LoadTokenObjects(TokenSlot& slot);
    void LoadMatchingObjects(TokenSlot& slot, const CK_ATTRIBUTE* templ, CK_ULONG count);

    // The manufacturer text of every token.
    static constexpr const char* kManufacturer = "NORDWALL CHIPWARE SOLUTION AG";

private:
    // The frame around the detectors of every slot kind.
    ZEMA_Card& BeginDetection(TokenSlot& slot);
    void EndDetection(TokenSlot& slot);
    // Recognition in the Porvid and RVX detectors: false, with the
    // transaction ended, for a card that is not recognised or not connected.
    bool RecognizeOrEnd(TokenSlot& slot, ZEMA_Card& card);
    // The two kinds of card of a Vemo slot.
    void LoadVemoEccCard(TokenSlot& slot, ZEMA_Card& card);
    void LoadVemoRsaCard(TokenSlot& slot, ZEMA_Card& card);

    Edition edition_;
    // The slot manufacturer text of the detection under way: the reader's
    // vendor name, blank until it is read.
    std::string slotManufacturer_;
};
