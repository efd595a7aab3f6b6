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
#include "platform/WinTypes.h"
#include "settings/Edition.h"

class ApplicationStore;
class CKO_Certificate;
class TokenSlot;
class ZEMA_Card;
struct AppProfile;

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
    // The same between the applications of a token's loading, where the
    // card's answer to the command just before shows it is there, without
    // a look at the reader; a card that did not answer is looked for.
    bool TokenStillAnswering(TokenSlot& slot);
    void AddVendorInfoObject(TokenSlot& slot);

    // The Vemo slot profile: an RSA card with the signature application, or
    // an ECC card with the eSign application.
    void LoadVemoProfile(TokenSlot& slot);
    // The eSign application's key pair and certificate, loaded at once; its
    // private key asks for the PIN at every use unless the card is a model M
    // card (modelIndicator).
    void BuildEsignProfile(TokenSlot& slot, bool modelIndicator);

    // ---- Object loading (ObjectLoading.cpp) ----
    // Once per token: the profiles of the known applications the card holds
    // and the objects loaded at once (key-directory card, data objects), and
    // a store for every profile. CKR_FUNCTION_FAILED without a slot.
    CK_RV LoadTokenObjects(TokenSlot& slot);
    // The keys of the profiled applications that the template can match
    // (all of them without one), loaded on demand; the template may be null
    // with count 0.
    void LoadMatchingObjects(TokenSlot& slot, const CK_ATTRIBUTE* templ, CK_ULONG count);
    // One application read anew from the card, after another application
    // changed it: what the token showed of it forgotten
    // (TokenSlot::ForgetApplication), then its data objects, or its keys and
    // certificates, loaded again.
    void ReadApplicationAgain(TokenSlot& slot, const std::vector<std::uint8_t>& aid);
    // Reads the key-information records of the profile's application into
    // the store's pending keys. With noSelection the application is selected
    // already; without a store one is made.
    bool ScanKeyInfoRecords(TokenSlot& slot, const AppProfile& profile, bool noSelection, ApplicationStore* store);
    // Marks the store's pending keys that the template cannot match as
    // excluded; false without store or profile.
    static bool MatchTemplateToKeys(const CK_ATTRIBUTE* templ, CK_ULONG count, ApplicationStore* store,
                                    const AppProfile* profile);
    // One loading pass over the profile's keys (ProfileLoading.cpp): true
    // when it ran, false when the slot is missing, the application cannot be
    // selected or no store can be made.
    bool LoadProfileObjects(TokenSlot& slot, AppProfile* profile, bool noSelection, ApplicationStore* store);
    // The certificate in the EF fid of the selected application, as a new
    // object; none when the file cannot be read or holds no whole DER element.
    static std::unique_ptr<CKO_Certificate> ReadCertificateObject(TokenSlot& slot, std::uint16_t fid,
                                                                  const std::vector<std::uint8_t>& aid,
                                                                  const std::string& label);
    // The pattern occurs in the data (both non-empty).
    static bool FindBytes(const std::uint8_t* data, std::size_t length, const std::uint8_t* pattern,
                          std::size_t patternLength);
    // One of the list's whole 2-byte entries (high byte first) is the fid.
    static bool FindFidInList(const std::uint8_t* list, std::size_t length, std::uint16_t fid);

    // The application builders: each keeps its profile in the slot's profile
    // map, unless the map holds that number already.
    void BuildPorvidProfile(TokenSlot& slot);
    void BuildPorvidPlusProfile(TokenSlot& slot);
    void BuildEccCardProfile(TokenSlot& slot);
    void BuildKeyRecoveryProfile(TokenSlot& slot);
    void BuildMscpProfile(TokenSlot& slot);
    void BuildMscp4Profile(TokenSlot& slot);
    void BuildExtProfile(TokenSlot& slot);
    void BuildExt4Profile(TokenSlot& slot);

    // ---- Data objects (DataObjects.cpp) ----
    // The data objects of the data-object application's files 0x44nn. Token
    // loading makes the store and has selected the application (noStore
    // false, noSelection true); a reload after login selects it and adds to
    // the store there is (noStore true, noSelection false).
    void LoadDataObjects(TokenSlot& slot, bool noStore, bool noSelection);

    // ---- The key-directory card (KeyDirectoryLoading.cpp) ----
    // Every key, certificate and bundle the card describes in its
    // key-directory application, made at once.
    void LoadKeyDirectoryObjects(TokenSlot& slot);

    // The manufacturer text of every token.
    static constexpr const char* kManufacturer = "NORDWALL CHIPWARE SOLUTION AG";

private:
    // The frame around the detectors of every slot kind.
    ZEMA_Card& BeginDetection(TokenSlot& slot);
    void EndDetection(TokenSlot& slot);
    // Recognition in the Porvid and RVX detectors: false, with the
    // transaction ended, for a card that is not recognised or not connected.
    bool RecognizeOrEnd(TokenSlot& slot, ZEMA_Card& card);
    // Whether the detection just ended failed for a passing reason, so that
    // the slot is detected again a moment later; seen: what the reader
    // showed when it began.
    static bool FailedInPassing(const TokenSlot& slot, plat::DWORD seen);
    // LoadTokenObjects with the EF.DIR image a detection has read already
    // (null: read it here).
    CK_RV LoadTokenObjects(TokenSlot& slot, const std::vector<std::uint8_t>* efDir);
    // The two kinds of card of a Vemo slot.
    void LoadVemoEccCard(TokenSlot& slot, ZEMA_Card& card);
    void LoadVemoRsaCard(TokenSlot& slot, ZEMA_Card& card);

    Edition edition_;
    // The slot manufacturer text of the detection under way: the reader's
    // vendor name, blank until it is read.
    std::string slotManufacturer_;
};
