// One loading pass over an application profile's keys, in the selected
// application: the CA certificates, the public keys from their key files or
// records, the certificates, IDs and private-key presence, placeholders for
// keys the key-information records name, and then the key objects, key
// bundles and certificate slots in the store. Keys that are excluded by the
// search template, or that an earlier pass went through, are left alone.
//
// The working state lives for one pass; the objects made from it belong to
// the store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/CKO_Certificate.h"
#include "profiles/AppProfile.h"
#include "profiles/KeyObjects.h"

class ApplicationStore;
class TokenSlot;
class ZEMA_Card;
struct StoreLoadState;

class ProfileLoadPass {
public:
    ProfileLoadPass(TokenSlot& slot, AppProfile& profile, ApplicationStore& store);
    ProfileLoadPass(const ProfileLoadPass&) = delete;
    ProfileLoadPass& operator=(const ProfileLoadPass&) = delete;

    void Run();

    // Whether a pass would do anything: load the CA certificates or take a key.
    static bool HasWork(const TokenSlot& slot, const AppProfile& profile, const StoreLoadState& state);

private:
    // The key takes part in this pass: not excluded by the template, not
    // gone through by an earlier pass, and pending where the key-information
    // records decide (ZEMA 4.0 cards with scanned records).
    static bool Takes(const TokenSlot& slot, const StoreLoadState& state, std::size_t k);
    bool Takes(std::size_t k) const { return Takes(slot_, state_, k); }

    void LoadCaCertificates();
    // Public keys from the key files of an application that keeps a file
    // per key.
    void ReadPublicKeyFiles();
    // Public keys from the records of a record-structured application;
    // false when its public-key file cannot be selected (the pass stops).
    bool ReadPublicKeyRecords();
    void ReadPublicKeyFile(std::size_t k);
    // SELECT of a key's file that the card holds activated (or deactivated):
    // one still in the state it was made in counts as absent.
    bool SelectFinished(std::uint16_t fid);
    // Certificates, IDs and the presence of private keys.
    void ReadCertificates();
    std::unique_ptr<CKO_Certificate> ReadCertificateRecord(const KeyEntry& entry, const CertEntry& place);
    void TakeFromCertificate(std::size_t k, const CKO_Certificate& certificate);
    void LookForPrivateKey(std::size_t k);
    // Zero-filled public values for keys the records name whose public key
    // could not be read.
    void AddPlaceholders();
    void MakeObjects();

    TokenSlot& slot_;
    ZEMA_Card& card_;
    AppProfile& profile_;
    ApplicationStore& store_;
    StoreLoadState& state_;
    // The application's files, when the card listed them.
    std::vector<std::uint8_t> files_;
    bool haveFiles_ = false;
    std::vector<KeyMaterial> work_;
};
