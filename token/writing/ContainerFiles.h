// The minidriver container data on the card, kept in step with the
// certificates and keys that object management writes, imports and
// destroys: on ZEMA 4.0 cards in the emulated file system (MscpEmulated), on
// other cards in the native container store, which only ZEMA 3.0 Mavik cards
// have (MscpNative). Made for one call, on the token's own PC/SC context and
// card handle, inside the call's transaction; the updater it makes lives as
// long as it does, so that what it changed can be put back later in the call.
//
// Each operation answers whether the container data is in step with what
// the call does to the card's objects. True also when there is nothing to
// keep: a card without container data or without the files for it, a key
// whose label names no container. False when the card refused a step or
// gave an answer it cannot have given: the container files have then been
// put back as they were before this object's first operation (as far as the
// card let them), and the caller undoes its own write and reports the
// failure, so that the card's objects and its container data never
// disagree without an error.
//
// The caller writes an object before a container names it, and takes a
// container's names away before it deletes what they name: the updaters
// make a container valid last and not valid first, so that a card pulled at
// any command leaves no container naming what is not there, and the next
// container step mends what the cut left part-way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MdCard;
class MscpEmulated;
class MscpNative;
class ZEMA_Card;

class ContainerFiles {
public:
    explicit ContainerFiles(ZEMA_Card& card);
    ~ContainerFiles();
    ContainerFiles(const ContainerFiles&) = delete;
    ContainerFiles& operator=(const ContainerFiles&) = delete;

    // Reads, before the caller confirms its place, what the container steps
    // of the call start from, and writes nothing whatever the card holds: the
    // container table and the emulated file system's files (ZEMA 4.0 cards),
    // or the native store's key list and map. A step after the confirmation
    // that has nothing to change then sends no command, and the place the
    // caller confirmed stays selected for its write.
    void ReadAhead(bool zema4Card);

    // ---- ZEMA 4.0 cards ----
    // A certificate written for the key with the label, whose certificate
    // entries went before it (RemoveEmulatedCertificates): its container goes
    // and comes back with the key's specification, size in bits and the
    // certificate's length, and a certificate entry. A key of specification
    // 0 (an EC key of a size or curve the container map has no specification
    // for) keeps its container; only its certificate entry is made anew.
    bool RenewEmulatedContainer(const std::string& keyLabel, std::uint8_t keySpec, std::uint16_t keyBits,
                                std::size_t certificateLength);
    // The key's certificate about to be removed: its certificate entries and
    // container go.
    bool RemoveEmulatedContainer(const std::string& keyLabel);
    // The key's certificate about to be written anew: its certificate entries
    // go, the container stays.
    bool RemoveEmulatedCertificates(const std::string& keyLabel);

    // ---- Other cards ----
    // Whether the key label names a container of the native store.
    static bool IsNativeContainerLabel(const std::string& keyLabel);
    // A certificate written for a key of a container label whose public key
    // came from the certificate: the container with its certificate link.
    bool AddNativeContainerWithCertificate(const std::string& keyLabel, std::uint8_t keySpec, std::uint16_t keyBits);
    // A certificate written for another key: its link only.
    bool WriteNativeCertificateLink(const std::string& keyLabel);
    // An RSA private key imported: its container.
    bool AddNativeContainer(const std::string& keyLabel, std::uint8_t keySpec, std::uint16_t keyBits);
    // A key pair's certificate or private key about to be destroyed.
    bool RemoveNativeContainer(const std::string& keyLabel);
    bool RemoveNativeCertificateLink(const std::string& keyLabel);

    // Puts back everything this object's operations changed, for a call whose
    // own write the card refused after them. False when the card refused that
    // too (the next container step mends what stays).
    bool Undo();

private:
    template <typename Operation>
    bool Emulated(Operation operation);
    template <typename Operation>
    bool Native(Operation operation);

    // One turn of an updater's card object on the connection (see
    // ContainerFiles.cpp).
    class Sharing {
    public:
        Sharing(ContainerFiles& files, MdCard& updaterCard);
        ~Sharing();
        Sharing(const Sharing&) = delete;
        Sharing& operator=(const Sharing&) = delete;

    private:
        ContainerFiles& files_;
        MdCard& updaterCard_;
        std::uint64_t before_;
    };

    ZEMA_Card& card_;
    std::unique_ptr<MscpEmulated> emulated_;
    std::unique_ptr<MscpNative> native_;
    bool nativeRefused_ = false;  // the card is no ZEMA 3.0 Mavik card
};
