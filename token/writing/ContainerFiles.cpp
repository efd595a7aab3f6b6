#include "token/writing/ContainerFiles.h"

#include <exception>

#include "card/ZEMA_Card.h"
#include "minidriver/MscpEmulated.h"
#include "minidriver/MscpNative.h"

namespace {

bool Failed(MdOutcome outcome) { return outcome == MdOutcome::Failed; }

}  // namespace

// The updater runs the operation; a step the card refused is undone. An
// updater that could not even be made (no memory) has changed nothing, but
// the data is not in step either.
template <typename Operation>
bool ContainerFiles::Emulated(Operation operation) {
    try {
        MscpEmulated updater(card_.GetContext(), card_.GetCardHandle());
        if (!Failed(operation(updater))) return true;
        updater.Rollback();
        return false;
    } catch (...) {
        return false;
    }
}

// Every card but a ZEMA 3.0 Mavik card is refused by the updater's
// constructor, which is nothing to report. A card working under secure
// messaging is none either, and is not sent the updater's plain commands.
template <typename Operation>
bool ContainerFiles::Native(Operation operation) {
    if (card_.IsSecureMessagingActive()) return true;
    try {
        MscpNative updater(card_.GetContext(), card_.GetCardHandle());
        if (!Failed(operation(updater))) return true;
        updater.Rollback();
        return false;
    } catch (const MscpNotMavikCard&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool ContainerFiles::ReplaceEmulatedContainer(const std::string& keyLabel, std::uint8_t keyClass,
                                              std::uint16_t keyBits, std::size_t certificateLength) {
    return Emulated([&](MscpEmulated& updater) {
        MdOutcome outcome = updater.RemoveCertificates(keyLabel);
        if (Failed(outcome)) return outcome;
        // Class 0 cannot be put back: the container stays as it is.
        if (keyClass != 0 && Failed(outcome = updater.RemoveContainer(keyLabel))) return outcome;
        return updater.AddContainer(keyLabel, keyClass, keyBits, static_cast<std::uint16_t>(certificateLength));
    });
}

bool ContainerFiles::RemoveEmulatedContainer(const std::string& keyLabel) {
    return Emulated([&](MscpEmulated& updater) {
        const MdOutcome outcome = updater.RemoveCertificates(keyLabel);
        return Failed(outcome) ? outcome : updater.RemoveContainer(keyLabel);
    });
}

bool ContainerFiles::IsNativeContainerLabel(const std::string& keyLabel) { return MscpNative::IsMscpLabel(keyLabel); }

bool ContainerFiles::AddNativeContainerWithCertificate(const std::string& keyLabel, std::uint8_t keyClass,
                                                       std::uint16_t keyBits) {
    return Native([&](MscpNative& updater) { return updater.AddContainerWithCert(keyLabel, keyClass, keyBits); });
}

bool ContainerFiles::WriteNativeCertificateLink(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.WriteCertificateLink(keyLabel); });
}

bool ContainerFiles::AddNativeContainer(const std::string& keyLabel, std::uint8_t keyClass, std::uint16_t keyBits) {
    return Native([&](MscpNative& updater) { return updater.AddContainer(keyLabel, keyClass, keyBits); });
}

bool ContainerFiles::RemoveNativeContainer(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.RemoveContainer(keyLabel); });
}

bool ContainerFiles::RemoveNativeCertificateLink(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.RemoveCertificateLink(keyLabel); });
}
