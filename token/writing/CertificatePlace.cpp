#include "token/writing/CertificatePlace.h"

#include "card/ZEMA_Card.h"
#include "objects/DerCertificate.h"

namespace {

constexpr std::uint8_t kCleared[] = {0x00};
// UPDATE BINARY past the end of the file.
constexpr std::uint16_t kSwWrongOffset = 0x6B00;

}  // namespace

CertificatePlace::CertificatePlace(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid, Form form,
                                   std::uint8_t record, std::uint16_t fileSize, bool deletable)
    : card_(card), aid_(aid), fid_(fid), form_(form), record_(record), fileSize_(fileSize), deletable_(deletable) {}

bool CertificatePlace::SelectApplication() {
    return card_.Succeeded(card_.SelectApplicationFromMasterFile(aid_.data(), static_cast<std::uint32_t>(aid_.size())));
}

bool CertificatePlace::Wrote(const std::function<plat::LONG()>& write) {
    const std::uint64_t exchanges = card_.Exchanges();
    const plat::LONG rv = write();
    // One command, refused with the card's memory as it was: nothing
    // written. A write in pieces may have written its first ones.
    if (!card_.MemoryUnchanged() || card_.Exchanges() != exchanges + 1) touched_ = true;
    return card_.Succeeded(rv);
}

bool CertificatePlace::SelectFile() { return SelectApplication() && card_.Succeeded(card_.SelectEF(fid_)); }

bool CertificatePlace::MakeFile() {
    made_ = Wrote([&] { return card_.CreateBinaryFile(fid_, fileSize_); });
    return made_;
}

bool CertificatePlace::WriteFirstByteLast(const std::vector<std::uint8_t>& bytes, bool fresh) {
    if (bytes.empty()) return false;
    if (!fresh && !Wrote([&] { return card_.UpdateBinaryAt(0, kCleared, sizeof kCleared); })) return false;
    if (bytes.size() > 1 && !Wrote([&] {
            return card_.UpdateBinaryAt(1, bytes.data() + 1, static_cast<std::uint32_t>(bytes.size() - 1));
        }))
        return false;
    return Wrote([&] { return card_.UpdateBinaryAt(0, bytes.data(), 1); });
}

// The place selected and read: its application, the pair's public key where
// one is given, its EF (there or not) and what the EF or record holds. Any
// answer that does not tell (a selection neither there nor not there, a
// record file not there, a read of what no place holds) leaves the place
// unknown.
bool CertificatePlace::SelectAndCheck(const std::vector<std::uint8_t>& old, bool& there) {
    there = false;
    found_ = PlaceCheck::Verdict::Unknown;
    if (!SelectApplication()) return false;
    PlaceCheck check(card_);
    if (pairKey_ && (found_ = check.PublicKey(*pairKey_)) != PlaceCheck::Verdict::Holds) return false;
    found_ = PlaceCheck::Verdict::Unknown;
    const ZEMA_Card::Presence file = card_.PresenceOf(card_.SelectEF(fid_));
    if (file == ZEMA_Card::Presence::Unknown) return false;
    there = file == ZEMA_Card::Presence::There;
    if (form_ == Form::Record) {
        if (there) found_ = check.CertificateRecord(record_, old);
    } else {
        // No file holds no certificate.
        found_ = check.CertificateFile(there, old);
    }
    return found_ == PlaceCheck::Verdict::Holds;
}

bool CertificatePlace::SelectAgain(bool there) {
    return SelectApplication() && (!there || card_.Succeeded(card_.SelectEF(fid_)));
}

bool CertificatePlace::Write(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& old) {
    made_ = touched_ = false;
    found_ = PlaceCheck::Verdict::Holds;
    bool there = false;
    if (!SelectAndCheck(old, there)) return false;
    bool elsewhere = false;
    if (beforeWriting_ && (!beforeWriting_(elsewhere) || (elsewhere && !SelectAgain(there)))) return false;
    if (form_ == Form::Record)
        return Wrote(
            [&] { return card_.UpdateRecord(record_, bytes.data(), static_cast<std::uint32_t>(bytes.size())); });
    // A file the place lacks is made for the certificate.
    if (!there && !(MakeFile() && card_.Succeeded(card_.SelectEF(fid_)))) return false;
    if (WriteFirstByteLast(bytes, made_)) return true;
    // A free place whose file (left by a write that did not end) is too small
    // for this certificate: made anew at its size.
    if (made_ || !deletable_ || !old.empty() || card_.GetStatusWord() != kSwWrongOffset) return false;
    if (!Wrote([&] { return card_.DeleteFile(); }) || !MakeFile() || !card_.Succeeded(card_.SelectEF(fid_)))
        return false;
    return WriteFirstByteLast(bytes, true);
}

bool CertificatePlace::Undo(const std::vector<std::uint8_t>& old) {
    if (!touched_) return true;  // no write went to the card
    if (!SelectFile()) return false;
    if (form_ == Form::Record) {
        const std::vector<std::uint8_t> content = old.empty() ? std::vector<std::uint8_t>{0x00} : old;
        return card_.Succeeded(card_.UpdateRecord(record_, content.data(), static_cast<std::uint32_t>(content.size())));
    }
    if (!old.empty()) return WriteFirstByteLast(old, false);
    // A file the write made goes again: the card as the call found it.
    if (made_) return card_.Succeeded(card_.DeleteFile());
    return card_.Succeeded(card_.UpdateBinaryAt(0, kCleared, sizeof kCleared));
}

bool CertificatePlace::Held(std::vector<std::uint8_t>& certificate) {
    certificate.clear();
    if (!SelectApplication()) return false;
    switch (card_.PresenceOf(card_.SelectEF(fid_))) {
        case ZEMA_Card::Presence::There:
            break;
        case ZEMA_Card::Presence::Missing:
            return form_ != Form::Record;
        case ZEMA_Card::Presence::Unknown:
            return false;
    }
    const bool read = form_ == Form::Record ? card_.Succeeded(card_.ReadRecord(record_))
                                            : card_.Succeeded(card_.ReadDerElement());
    if (!read) return false;
    const std::vector<std::uint8_t>& content = card_.Response();
    const std::size_t length = DerCertificateLength(content.data(), content.size());
    certificate.assign(content.begin(), content.begin() + static_cast<long>(length));
    return true;
}
