// The minidriver container data on the card, kept in step with the
// certificates and keys that object management writes, imports and
// destroys: on ZEMA 4.0 cards in the emulated file system, on other cards in
// the native container store (which only ZEMA 3.0 Mavik cards have). Made
// for one call, on the token's own connection and inside the call's
// transaction. What it does never changes the call's result.
//
// The container updaters behind it are still to come: until then every
// operation leaves the card as it is.
#pragma once

#include <cstdint>
#include <string>

class ZEMA_Card;

class ContainerFiles {
public:
    explicit ContainerFiles(ZEMA_Card& card) : card_(card) {}

    // ---- ZEMA 4.0 cards ----
    // A certificate written for the key with the label: its certificates and
    // container go, and the container comes back with the key's class, size
    // in bits and the certificate's length.
    void ReplaceEmulatedContainer(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits,
                                  std::size_t certificateLength);
    // The key's certificate removed: its certificates and container go.
    void RemoveEmulatedContainer(const std::string& keyLabel);

    // ---- Other cards ----
    // Whether the key label names a container of the native store.
    bool IsNativeContainerLabel(const std::string& keyLabel);
    // A certificate written for a key of a container label whose public key
    // came from the certificate: the container with its certificate link.
    void AddNativeContainerWithCertificate(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits);
    // A certificate written for another key: its link only.
    void WriteNativeCertificateLink(const std::string& keyLabel);
    // An RSA private key imported: its container.
    void AddNativeContainer(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits);
    // A key pair's certificate or private key destroyed.
    void RemoveNativeContainer(const std::string& keyLabel);
    void RemoveNativeCertificateLink(const std::string& keyLabel);

private:
    ZEMA_Card& card_;
};
