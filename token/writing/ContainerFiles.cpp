#include "token/writing/ContainerFiles.h"

#include <exception>
#include <vector>

#include "card/ZEMA_Card.h"
#include "minidriver/MscpEmulated.h"
#include "minidriver/MscpNative.h"

namespace {

bool Failed(MdOutcome outcome) { return outcome == MdOutcome::Failed; }

}  // namespace

ContainerFiles::ContainerFiles(ZEMA_Card& card) : card_(card) {}

// The two card objects take turns on the connection, each starting from the
// card's current files as the other's commands left them: the updater's
// from what the token's card object knows, the token's (once the updater
// sent a command) from what the updater's knows.
ContainerFiles::Sharing::Sharing(ContainerFiles& files, MdCard& updaterCard)
    : files_(files), updaterCard_(updaterCard), before_(updaterCard.Exchanges()) {
    updaterCard_.TakeSelection(files_.card_.KnownSelection());
}

ContainerFiles::Sharing::~Sharing() {
    if (updaterCard_.Exchanges() != before_) files_.card_.TakeSelection(updaterCard_.Selection());
}

ContainerFiles::~ContainerFiles() = default;

// The updater runs the operation; a step the card refused is undone, with
// everything this object changed before it. An updater that could not even
// be made (no memory) has changed nothing, but the data is not in step
// either.
template <typename Operation>
bool ContainerFiles::Emulated(Operation operation) {
    try {
        if (emulated_ == nullptr) emulated_ = std::make_unique<MscpEmulated>(card_.GetContext(), card_.GetCardHandle());
        const Sharing sharing(*this, emulated_->Card());
        if (!Failed(operation(*emulated_))) return true;
        emulated_->Rollback();
        return false;
    } catch (...) {
        return false;
    }
}

// Every card but a ZEMA 3.0 Mavik card is refused by the updater's
// constructor, which is nothing to report. A card working under secure
// messaging is none either, and is not sent the updater's plain commands.
// The updater is told the card by the serial-number file the card object
// read on this connection (at detection), not by reading it again.
template <typename Operation>
bool ContainerFiles::Native(Operation operation) {
    if (card_.IsSecureMessagingActive() || nativeRefused_) return true;
    try {
        if (native_ == nullptr) {
            std::vector<std::uint8_t> serialFile;
            if (card_.ReadSerialFile(serialFile) == plat::SCARD_S_SUCCESS) {
                native_ = std::make_unique<MscpNative>(card_.GetContext(), card_.GetCardHandle(), serialFile);
            } else {
                // This updater reads the card itself.
                card_.ForgetSelection();
                native_ = std::make_unique<MscpNative>(card_.GetContext(), card_.GetCardHandle());
            }
        }
        const Sharing sharing(*this, native_->Card());
        if (!Failed(operation(*native_))) return true;
        native_->Rollback();
        return false;
    } catch (const MscpNotMavikCard&) {
        nativeRefused_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

void ContainerFiles::ReadAhead(bool zema4Card) {
    if (zema4Card) {
        Emulated([](MscpEmulated& updater) {
            updater.ReadAhead();
            return MdOutcome::Done;
        });
    } else {
        Native([](MscpNative& updater) {
            updater.ReadAhead();
            return MdOutcome::Done;
        });
    }
}

bool ContainerFiles::RenewEmulatedContainer(const std::string& keyLabel, std::uint8_t keySpec, std::uint16_t keyBits,
                                            std::size_t certificateLength) {
    return Emulated([&](MscpEmulated& updater) {
        // Specification 0 cannot be put back: the container stays as it is.
        MdOutcome outcome = MdOutcome::Done;
        if (keySpec != 0 && Failed(outcome = updater.RemoveContainer(keyLabel))) return outcome;
        return updater.AddContainer(keyLabel, keySpec, keyBits, static_cast<std::uint16_t>(certificateLength));
    });
}

bool ContainerFiles::RemoveEmulatedContainer(const std::string& keyLabel) {
    return Emulated([&](MscpEmulated& updater) {
        const MdOutcome outcome = updater.RemoveCertificates(keyLabel);
        return Failed(outcome) ? outcome : updater.RemoveContainer(keyLabel);
    });
}

bool ContainerFiles::RemoveEmulatedCertificates(const std::string& keyLabel) {
    return Emulated([&](MscpEmulated& updater) { return updater.RemoveCertificates(keyLabel); });
}

bool ContainerFiles::IsNativeContainerLabel(const std::string& keyLabel) { return MscpNative::IsMscpLabel(keyLabel); }

bool ContainerFiles::AddNativeContainerWithCertificate(const std::string& keyLabel, std::uint8_t keySpec,
                                                       std::uint16_t keyBits) {
    return Native([&](MscpNative& updater) { return updater.AddContainerWithCert(keyLabel, keySpec, keyBits); });
}

bool ContainerFiles::WriteNativeCertificateLink(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.WriteCertificateLink(keyLabel); });
}

bool ContainerFiles::AddNativeContainer(const std::string& keyLabel, std::uint8_t keySpec, std::uint16_t keyBits) {
    return Native([&](MscpNative& updater) { return updater.AddContainer(keyLabel, keySpec, keyBits); });
}

bool ContainerFiles::RemoveNativeContainer(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.RemoveContainer(keyLabel); });
}

bool ContainerFiles::RemoveNativeCertificateLink(const std::string& keyLabel) {
    return Native([&](MscpNative& updater) { return updater.RemoveCertificateLink(keyLabel); });
}

bool ContainerFiles::Undo() {
    bool undone = true;
    try {
        if (emulated_ != nullptr) {
            const Sharing sharing(*this, emulated_->Card());
            undone = emulated_->Rollback() == plat::SCARD_S_SUCCESS && undone;
        }
        if (native_ != nullptr) {
            const Sharing sharing(*this, native_->Card());
            undone = native_->Rollback() == plat::SCARD_S_SUCCESS && undone;
        }
    } catch (...) {
        return false;
    }
    return undone;
}
