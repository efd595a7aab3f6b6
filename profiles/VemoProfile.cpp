// The Vemo slot profile: an RSA card with the signature application, or an
// ECC card with the eSign application, recognised and described in one pass.
#include <algorithm>
#include <cstring>
#include <vector>

#include "card/ZEMA_Card.h"
#include "cryptoki/token/TokenSlot.h"
#include "profiles/TokenDetector.h"
#include "profiles/tables/MechanismTables.h"

namespace {

constexpr std::uint8_t kVemoAid[] = {0xD2, 0x76, 0x00, 0x00, 0x66, 0x01};
constexpr std::uint8_t kEsignAid[] = {0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E};
constexpr const char* kModelM = "ZEMA 3.0 Vemo M";


// Whether the pattern starts at a position below (length - pattern length):
// the last position at which it would fit is not looked at.
bool PatternBeforeEnd(const std::vector<std::uint8_t>& data, const std::uint8_t* pattern, const bool* wildcard,
                      std::size_t patternLength) {
    if (data.size() <= patternLength) return false;
    for (std::size_t start = 0; start < data.size() - patternLength; ++start) {
        bool match = true;
        for (std::size_t i = 0; i < patternLength && match; ++i)
            match = (wildcard != nullptr && wildcard[i]) || data[start + i] == pattern[i];
        if (match) return true;
    }
    return false;
}

}  // namespace

void TokenDetector::BuildEsignProfile(TokenSlot& slot, bool) {
    // The eSign key pair and certificate come with the object loader.
    slot.AddMechanisms(EcMechanisms(256, 256, false, slot.Card().eccCard));
}

void TokenDetector::LoadVemoProfile(TokenSlot& slot) {
    ZEMA_Card& card = *slot.CardObject();
    slot.Card().eccCard = false;
    if (card.MatchesEccAtr2()) {
        slot.Card().eccCard = true;
    } else if (card.MatchesEccAtr1()) {
        slot.Card().eccCard = true;
        slot.Card().eccVariant = true;
    }

    if (slot.Card().eccCard) {
        slot.Card().eccProfile = true;
        slot.SetSecureChannel(false);
        slot.SetUserPinRef(0x81);
        slot.SetSoPinRef(0x82);
        slot.SetSlotAid(kEsignAid, sizeof kEsignAid);
        RecognizeToken(slot);
        static const std::uint8_t kEsignM[] = {'E', 'S', 'I', 'G', 'N', '-', 'M'};
        bool indicator = false;
        if (card.Succeeded(card.SelectMasterFile()) && card.Succeeded(card.SelectEF(0x2F00)) && card.Succeeded(card.ReadBinary(0)))
            indicator = PatternBeforeEnd(card.Response(), kEsignM, nullptr, sizeof kEsignM);
        if (indicator) slot.SetTokenModel(kModelM);
        BuildEsignProfile(slot, indicator);
        return;
    }

    slot.SetSecureChannel(true);
    slot.SetSlotAid(kVemoAid, sizeof kVemoAid);
    slot.SetUserPinRef(0x81);
    slot.SetSoPinRef(0x00);
    if (!card.IsConnected()) return;
    if (card.FindAidInEfDir(kVemoAid, sizeof kVemoAid) != plat::SCARD_S_SUCCESS) return;
    AddVendorInfoObject(slot);
    if (!RecognizeToken(slot) || !slot.IsTokenRecognized()) return;
    if (!card.Succeeded(card.SelectMasterFile()) || !card.Succeeded(card.SelectApplication(kVemoAid, sizeof kVemoAid))) {
        SetEmptyTokenInfo(slot);
        return;
    }

    // The model indicator is set unless record 1 of EF 5349 carries 7A ?? 93 02 00 01.
    static const std::uint8_t kSignature[] = {0x7A, 0x00, 0x93, 0x02, 0x00, 0x01};
    static const bool kAnySecond[] = {false, true, false, false, false, false};
    bool indicator = true;
    if (card.Succeeded(card.SelectEF(0x5349)) && card.Succeeded(card.ReadRecord(1)))
        indicator = !PatternBeforeEnd(card.Response(), kSignature, kAnySecond, sizeof kSignature);
    if (indicator) slot.SetTokenModel(kModelM);

    // The public key file decides whether the key pair can be described.
    if (!card.Succeeded(card.SelectEF(0x4531)) || !card.Succeeded(card.ReadRecord(1)) || !card.Succeeded(card.ReadRecord(2)))
        slot.SetTokenRecognized(false);

    slot.AddMechanisms(VemoRsaMechanisms());

    if (!card.Succeeded(card.SelectEF(0xB000)) || !card.Succeeded(card.ReadBinary(0))) SetEmptyTokenInfo(slot);
}
