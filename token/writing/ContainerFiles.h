// The minidriver container data on the card, kept in step with the
// certificates and keys that object management writes, imports and
// destroys: on ZEMA 4.0 cards in the emulated file system (MscpEmulated), on
// other cards in the native container store, which only ZEMA 3.0 Mavik cards
// have (MscpNative). Made for one call, on the token's own PC/SC context and
// card handle, inside the call's transaction.
//
// Each operation answers whether the container data is in step with what
// the call did to the card's objects. True also when there is nothing to
// keep: a card without container data, a key whose label names no
// container. False when the card refused a step: the container files have
// then been put back as they were before the operation, and the caller
// reports the failure, so that the card's objects and its container data
// never disagree without an error.
#pragma once

#include <cstdint>
#include <string>

class ZEMA_Card;

class ContainerFiles {
public:
    explicit ContainerFiles(ZEMA_Card& card) : card_(card) {}

    // ---- ZEMA 4.0 cards ----
    // A certificate written for the key with the label: its certificate
    // entries and container go, and the container comes back with the key's
    // class, size in bits and the certificate's length. A key of class 0 (an
    // EC key of a size or curve the container map has no class for) keeps
    // its container; only its certificate entry is renewed.
    bool ReplaceEmulatedContainer(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits,
                                  std::size_t certificateLength);
    // The key's certificate removed: its certificate entries and container go.
    bool RemoveEmulatedContainer(const std::string& keyLabel);

    // ---- Other cards ----
    // Whether the key label names a container of the native store.
    static bool IsNativeContainerLabel(const std::string& keyLabel);
    // A certificate written for a key of a container label whose public key
    // came from the certificate: the container with its certificate link.
    bool AddNativeContainerWithCertificate(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits);
    // A certificate written for another key: its link only.
    bool WriteNativeCertificateLink(const std::string& keyLabel);
    // An RSA private key imported: its container.
    bool AddNativeContainer(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits);
    // A key pair's certificate or private key destroyed.
    bool RemoveNativeContainer(const std::string& keyLabel);
    bool RemoveNativeCertificateLink(const std::string& keyLabel);

private:
    template <typename Operation>
    bool Emulated(Operation operation);
    template <typename Operation>
    bool Native(Operation operation);

    ZEMA_Card& card_;
};
