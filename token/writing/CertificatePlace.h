// A place on the card that holds a certificate: a transparent file of an
// application (a key pair's certificate file, a CA place) or a key pair's
// record of the certificate file of a ZEMA 4.0 application; and how a
// certificate is written there so that a card pulled at any command leaves
// what no loading takes for a certificate.
//
// A file is written first byte last: its first byte cleared (unless the
// file was made for this write and holds zeros), the certificate from its
// second byte on, and its first byte, the tag 30, last. Until that last
// command the file does not start with a certificate, which loading takes
// for a free place. A record is cut to one zero byte and then filled in
// pieces from its start: until the last piece it is shorter than the
// certificate it starts with, which is no whole certificate either.
//
// Before it writes, the place is confirmed to hold what the token shows
// (old; PlaceCheck.h), and so, where one is given, is the public key of the
// key pair the certificate goes to: a place that differs is not written.
//
// Undo puts back what applications saw before the write, for a call that
// failed while the card stayed: the certificate the place held (written the
// same way), or a free place (a file the write made deleted, else the first
// byte cleared, a record of one zero byte). When that cannot finish, Held
// reads the place back as loading reads it, so that the call answers for
// what the card holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Pcsc.h"
#include "token/writing/PlaceCheck.h"

class ZEMA_Card;

class CertificatePlace {
public:
    enum class Form {
        File,      // the file made when the card lacks it, at the certificate's size
        CaFile,    // made when the card lacks it, at the CA places' size
        Record,    // the pair's record of the certificate file
    };

    // deletable: a file the write made (or, for a free place, one too small
    // for the certificate) may be deleted and made anew.
    CertificatePlace(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid, Form form,
                     std::uint8_t record, std::uint16_t fileSize, bool deletable);

    // The key pair's public key to confirm before the write.
    void ConfirmPairKey(const std::optional<PlaceCheck::PublicKeyPlace>& key) { pairKey_ = key; }
    // What goes to the card once the place is confirmed, before the first
    // write command (the container data's names taken away); false stops
    // the write. It sets elsewhere when it selected other files, after which
    // the place is selected again.
    using Step = std::function<bool(bool& elsewhere)>;
    void BeforeWriting(Step step) { beforeWriting_ = std::move(step); }
    // bytes onto the card; old is what the place holds now as the token
    // shows it (empty for a free place). False when the card refused or
    // failed a step, or the check before the first write did not find the
    // place (or the pair's key) as the token shows it: Found() then tells
    // what it found, and nothing went to the card.
    bool Write(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& old);
    // What the check before the write found: Holds unless it stopped it;
    // Differs where the card holds otherwise, Unknown where its answers did
    // not tell.
    PlaceCheck::Verdict Found() const { return found_; }
    // old back, as Write had it, where a write command of Write's may have
    // changed the place (only what the call wrote is put back); false when
    // the card refused that too.
    bool Undo(const std::vector<std::uint8_t>& old);
    // What the place holds: the certificate its file or record starts with,
    // or nothing (a free place: no whole certificate at its start, or no
    // file). False when the card does not say.
    bool Held(std::vector<std::uint8_t>& certificate);

private:
    // The master file and the place's application, unless the application
    // is the card's current DF already; then its EF, unless it is current.
    bool SelectApplication();
    bool SelectFile();
    bool SelectAndCheck(const std::vector<std::uint8_t>& old, bool& there);
    bool SelectAgain(bool there);
    bool WriteFirstByteLast(const std::vector<std::uint8_t>& bytes, bool fresh);
    bool MakeFile();
    // A write to the card (write sends it): whether it succeeded. The place
    // is touched unless it went in one command that the card answered with
    // its memory as it was.
    bool Wrote(const std::function<plat::LONG()>& write);

    ZEMA_Card& card_;
    std::vector<std::uint8_t> aid_;
    std::uint16_t fid_;
    Form form_;
    std::uint8_t record_;
    std::uint16_t fileSize_;
    bool deletable_;
    bool touched_ = false;  // a write command may have changed the place
    bool made_ = false;     // the write made the file
    std::optional<PlaceCheck::PublicKeyPlace> pairKey_;
    Step beforeWriting_;
    PlaceCheck::Verdict found_ = PlaceCheck::Verdict::Holds;
};
