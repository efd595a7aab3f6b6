// What the writer works on for one call, handed to it by the token slot: the
// card object, the token's objects with the means to add an application's
// store or profile, what is known of the card, the edition, the pairs the
// card generated for this token, and the options that govern writing. It
// holds references into the slot for that call only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/TokenObjects.h"
#include "profiles/AppProfile.h"
#include "settings/Edition.h"
#include "token/CardTypeFlags.h"

class ZEMA_Card;

// The settings that govern writing, as values read once by the slot.
struct WriteOptions {
    // The "ReadOnly" setting: nothing is written to any token.
    bool readOnly = false;
};

struct WriteContext {
    // The token's card object; null before the first detection.
    ZEMA_Card* card;
    TokenObjects objects;
    // Adds the store of a card application (kept in the order added).
    std::function<ApplicationStore&(const std::uint8_t* aid, std::size_t length, std::uint16_t number)> addStore;
    // The token's application profile with the number; null when none.
    std::function<AppProfile*(std::uint16_t number)> findProfile;
    // Keeps the profile unless the token has one of its number; the one kept.
    std::function<AppProfile&(AppProfile profile)> addProfile;
    // Deletes the derived secret key with the handle; false when none.
    std::function<bool(CK_OBJECT_HANDLE handle)> removeSessionSecretKey;
    // Forgets what the token shows of the card application and reads it
    // from the card again (TokenSlot::ReadApplicationAgain); every object
    // of it the call had found is gone.
    std::function<void(const std::vector<std::uint8_t>& aid)> readApplicationAgain;
    // A PC/SC transaction of its own on the card, ended when the last copy
    // of what it answers goes.
    std::function<std::shared_ptr<void>()> beginTransaction;
    const CardTypeFlags& cardFlags;
    const EditionProfile& edition;
    // The private-key handles of the pairs the card generated for this
    // token, or for another application since the token loaded them: they
    // wait for their certificate and are not generated anew.
    std::set<CK_OBJECT_HANDLE>& generatedPairs;
    WriteOptions options;

    bool IsRVXEdition() const { return edition.edition == Edition::RVX; }
    // The cards of the Vemo slots: their token shows only the objects of its
    // own application, and their certificates are for the card's SO alone
    // to change (the module's writes need the user).
    bool IsVemoEdition() const { return edition.edition == Edition::Vemo; }
};
