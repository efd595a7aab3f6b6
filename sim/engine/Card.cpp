/*
 * Emulates a smart card behind Card::Transmit: each command is parsed, its class byte decoded into
 * logical channel, secure-messaging and chaining bits, and the instruction dispatched to a handler
 * that works on the card image's file tree. Per-channel state (current DF, EF, record and
 * security-environment references) lives in channels_. Verified PINs, authenticated keys, the last
 * challenge, keys learnt from certificates, device-authentication material and the
 * secure-messaging session are card-wide, and Reset wipes them. Access rules are checked through
 * Allowed and Readable against those sets, and any exception escaping a handler becomes 6F00.
 */
#include "sim/engine/Card.h"

#include <algorithm>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include "sim/engine/SecureChannel.h"
#include "sim/engine/Tlv.h"

namespace sim {
namespace {

enum : std::uint16_t {
    SW_OK = 0x9000,
    SW_DEACTIVATED = 0x6283,
    SW_VERIFY_FAILED = 0x6300,
    SW_WRONG_LENGTH = 0x6700,
    SW_CHANNEL_NOT_SUPPORTED = 0x6881,
    SW_SM_NOT_SUPPORTED = 0x6882,
    SW_CHAINING_NOT_SUPPORTED = 0x6884,
    SW_INCOMPATIBLE_FILE = 0x6981,
    SW_SECURITY_STATUS = 0x6982,
    SW_BLOCKED = 0x6983,
    SW_CONDITIONS = 0x6985,
    SW_NO_EF = 0x6986,
    SW_WRONG_DATA = 0x6A80,
    SW_FUNC_NOT_SUPPORTED = 0x6A81,
    SW_FILE_NOT_FOUND = 0x6A82,
    SW_RECORD_NOT_FOUND = 0x6A83,
    SW_NO_SPACE = 0x6A84,
    SW_WRONG_P1P2 = 0x6A86,
    SW_LC_INCONSISTENT = 0x6A87,
    SW_REF_NOT_FOUND = 0x6A88,
    SW_FILE_EXISTS = 0x6A89,
    SW_NAME_EXISTS = 0x6A8A,
    SW_WRONG_OFFSET = 0x6B00,
    SW_INS_NOT_SUPPORTED = 0x6D00,
    SW_CLA_NOT_SUPPORTED = 0x6E00,
};

Response Status(std::uint16_t sw) { return Response(sw); }

// Reads the big-endian identifier at position at; the caller makes sure two bytes are there, so 3F
// 00 gives 0x3F00.
std::uint16_t Fid(const Bytes& d, std::size_t at) { return std::uint16_t(d[at] << 8 | d[at + 1]); }

// Walks the parent links from f upward, so a file counts as within itself; a null f is within
// nothing.
bool Within(const File* f, const File* ancestor) {
    for (; f; f = f->parent)
        if (f == ancestor) return true;
    return false;
}

// Drops trailing pad bytes only: 31 32 FF FF with pad FF gives 31 32, and a field of nothing but
// padding gives an empty value.
Bytes StripPad(const Bytes& field, std::uint8_t pad) {
    Bytes v = field;
    while (!v.empty() && v.back() == pad) v.pop_back();
    return v;
}

// Lays out 00 01, then FF bytes, then 00 and the data in k bytes; the callers first make sure the
// data leaves at least 11 bytes, so 35 bytes in a 128-byte block get 90 bytes of FF.
Bytes Pkcs1Type1(const Bytes& data, std::size_t k) {
    Bytes block{0x00, 0x01};
    block.insert(block.end(), k - data.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// A record of 17 or 25 bytes whose first byte counts the rest loses that byte; a 16-byte key then
// becomes K1 K2 K1 by repeating its first 8 bytes, and any length other than 24 afterwards gives
// nothing.
std::optional<Bytes> TripleDesKey(const Bytes& record) {
    Bytes key = record;
    if (!key.empty() && (key.size() == 17 || key.size() == 25) && key[0] == key.size() - 1)
        key.erase(key.begin());
    if (key.size() == 16) key.insert(key.end(), key.begin(), key.begin() + 8);
    if (key.size() != 24) return std::nullopt;
    return key;
}

}  // namespace

// Transport settings go to the user PIN that the image names by path and reference; if either
// cannot be found nothing changes. Reset runs last to open channel 0 on the MF, and it leaves PIN
// records as they are.
Card::Card(CardImage image, CardOptions options) : image_(std::move(image)), options_(std::move(options)) {
    if (options_.transport || !options_.transportPin.empty()) {
        if (File* df = ResolvePath(image_.userPin.path)) {
            auto it = df->pins.find(image_.userPin.ref);
            if (it != df->pins.end()) {
                if (!options_.transportPin.empty())
                    it->second.transportValue.assign(options_.transportPin.begin(), options_.transportPin.end());
                if (options_.transport) it->second.transport = true;
            }
        }
    }
    Reset();
}

Card::~Card() = default;

// Only session state goes: channels, verified PINs, authenticated keys, the challenge, certified
// keys, device-authentication material and secure messaging. File contents, PIN values and retry
// counters stay.
void Card::Reset() {
    for (auto& ch : channels_) ch = Channel{};
    channels_[0].open = true;
    channels_[0].df = image_.mf.get();
    verifiedPins_.clear();
    authenticatedKeys_.clear();
    challenge_.clear();
    certifiedKeys_.clear();
    kIcc_.clear();
    rndIfd_.clear();
    sm_.reset();
}

// Every command gets exactly one answer, and both the command and the answer go to the trace
// callback when one is set.
Bytes Card::Transmit(const Bytes& command) {
    if (options_.trace) options_.trace("> " + ToHex(command));
    Bytes out;
    try {
        out = Dispatch(command.data(), command.size()).Serialize();
    } catch (const std::exception&) {
        out = Response(0x6F00).Serialize();  // no precise diagnosis
    }
    if (options_.trace) options_.trace("< " + ToHex(out));
    return out;
}

// The most plain data a protected answer of at most ne bytes carries: DO 87
// (indicator and the padded cryptogram), DO 99 and DO 8E.
static std::size_t ProtectedPlainRoom(std::size_t ne) {
    // Tries the largest whole number of 8-byte blocks first. The 1 is tag 87, lengthField its
    // length bytes, value the indicator plus cryptogram, and 4 and 10 the room kept for DO 99 and
    // DO 8E; at least one padding byte is needed, hence the minus one. Example: ne 256 fails with
    // 32, 31 and 30 blocks (275, 266, 258 bytes) and fits with 29 (250), giving 231; any ne below
    // 8 gives 0.
    for (std::size_t blocks = ne / 8; blocks > 0; --blocks) {
        const std::size_t value = blocks * 8 + 1;
        const std::size_t lengthField = value < 0x80 ? 1 : value < 0x100 ? 2 : value < 0x10000 ? 3 : 4;
        if (1 + lengthField + value + 4 + 10 <= ne) return blocks * 8 - 1;
    }
    return 0;
}

Response Card::Dispatch(const std::uint8_t* bytes, std::size_t length) {
    auto parsed = ParseCommand(bytes, length);
    // Length fields that do not add up are answered 6700 before the class byte is looked at.
    if (!parsed) return Status(SW_WRONG_LENGTH);
    Command c = *parsed;
    if (c.cla == 0xFF) return Status(SW_CLA_NOT_SUPPORTED);
    int channel;
    bool secure, chained;
    // First interindustry classes (bit 7 clear) carry the channel in bits 1-2 and secure messaging
    // in bits 3-4; further ones carry channel 4 plus the low nibble and secure messaging in bit 6.
    // Example: 0C is channel 0 with secure messaging, 81 is channel 1 with the proprietary bit, 41
    // is channel 5.
    if ((c.cla & 0x40) == 0) {
        channel = c.cla & 0x03;
        secure = (c.cla & 0x0C) != 0;
    } else {
        channel = 4 + (c.cla & 0x0F);
        secure = (c.cla & 0x20) != 0;
    }
    chained = (c.cla & 0x10) != 0;
    bool proprietary = (c.cla & 0x80) != 0;
    if (chained) return Status(SW_CHAINING_NOT_SUPPORTED);
    // Only channels 0 to 3 exist, so any further interindustry class is refused here.
    if (channel > 3 || !channels_[channel].open) return Status(SW_CHANNEL_NOT_SUPPORTED);
    if (secure) {
        // The session that protected the command also protects its answer,
        // even when the command starts a new one.
        std::shared_ptr<SecureMessaging> session = sm_;
        if (!session) return Status(SW_SM_NOT_SUPPORTED);
        std::uint16_t sw = SW_SM_NOT_SUPPORTED;
        // Unwrap sets sw to the reason when the command's protection does not check out; the
        // answer is then that bare status word, unprotected.
        auto plain = session->Unwrap(c, sw);
        if (!plain) return Status(sw);
        // The protected answer must fit the protected command's Ne: the
        // command is served with no more plain data than that leaves room for.
        if (plain->hasLe) plain->ne = std::min(plain->ne, ProtectedPlainRoom(c.ne));
        // The unwrapped command keeps the proprietary bit of the outer class.
        Response answer = Execute(channels_[channel], channel, *plain, proprietary);
        return session->Wrap(answer);
    }
    return Execute(channels_[channel], channel, c, proprietary);
}

Response Card::Execute(Channel& ch, int channelNumber, const Command& c, bool proprietary) {
    if (proprietary) {
        // The proprietary class reaches only the listing (AA) and key import (54); the same
        // instructions under an interindustry class get 6E00 further down.
        switch (c.ins) {
            case 0xAA: return ProprietaryList(ch, c);
            case 0x54: return PutKey(ch, c);
            default: return Status(SW_INS_NOT_SUPPORTED);
        }
    }
    switch (c.ins) {
        case 0x70: return ManageChannel(channelNumber, c);
        case 0xA4: return Select(ch, c);
        case 0xB0: return ReadBinary(ch, c);
        case 0xD6: return UpdateBinary(ch, c);
        case 0xB2: return ReadRecord(ch, c);
        // The odd record instructions, which address by offset inside a record, exist only on
        // images that enable them.
        case 0xB3: return image_.oddRecordInstructions ? ReadRecord(ch, c) : Status(SW_INS_NOT_SUPPORTED);
        case 0xDC: return UpdateRecord(ch, c);
        case 0xDD: return image_.oddRecordInstructions ? UpdateRecord(ch, c) : Status(SW_INS_NOT_SUPPORTED);
        case 0xE2: return AppendRecord(ch, c);
        case 0xA2: return SearchRecord(ch, c);
        case 0xE0: return CreateFile(ch, c);
        case 0xE4: return DeleteFile(ch, c);
        // 44 activates and 04 deactivates the addressed file; both go through one handler.
        case 0x44:
        case 0x04: return SetLifeCycle(ch, c);
        case 0x20: return Verify(ch, c);
        case 0x24: return ChangeReferenceData(ch, c);
        case 0x2C: return ResetRetryCounter(ch, c);
        case 0x84: return GetChallenge(c);
        case 0x82:
            // Exactly 128 data bytes mark the device-authentication form; any other length is the
            // triple-DES challenge-response.
            return c.data.size() == 128 ? DeviceExternalAuthenticate(ch, c) : ExternalAuthenticate(ch, c);
        case 0x88: return InternalAuthenticate(ch, c);
        case 0x22: return ManageSecurityEnvironment(ch, c);
        case 0x2A: return PerformSecurityOperation(ch, c);
        case 0x47: return GenerateKeyPair(ch, c);
        case 0xAA:
        case 0x54: return Status(SW_CLA_NOT_SUPPORTED);
        default: return Status(SW_INS_NOT_SUPPORTED);
    }
}

// ---------------------------------------------------------------- helpers

File* Card::ResolvePath(const std::vector<std::uint16_t>& path) const {
    // An empty path is the MF; a step missing from the tree makes the result null, and the null
    // then passes through the remaining steps.
    File* f = image_.mf.get();
    for (auto id : path) {
        f = f ? f->Child(id) : nullptr;
    }
    return f;
}

// The PIN nearest the DF wins, searching upward. The owner comes back too because verification is
// recorded per owner and reference, so equal references in two DFs stay apart.
std::pair<File*, Pin*> Card::FindPin(File* df, std::uint8_t ref) const {
    for (File* f = df; f; f = f->parent) {
        auto it = f->pins.find(ref);
        if (it != f->pins.end()) return {f, &it->second};
    }
    return {nullptr, nullptr};
}

// The returned key is a copy; entry points into the file's key map so callers can write a new key
// back. Keys learnt from certificates come last, from outside the file tree, and are marked unfit
// for signing.
std::optional<ResolvedKey> Card::FindKey(File* df, int ref) const {
    if (ref < 0) return std::nullopt;
    for (File* f = df; f; f = f->parent) {
        // Keys described by key-description records come first: they are
        // what the card keeps in its key files.
        if (auto k = KeyFromRecords(*f, std::uint8_t(ref))) return k;
        auto it = f->keys.find(std::uint8_t(ref));
        if (it != f->keys.end()) {
            ResolvedKey k;
            static_cast<KeyObject&>(k) = it->second;
            k.entry = &it->second;
            return k;
        }
    }
    auto learnt = certifiedKeys_.find(std::uint8_t(ref));
    if (learnt != certifiedKeys_.end()) {
        ResolvedKey k;
        k.key = learnt->second;
        k.sign = false;
        return k;
    }
    return std::nullopt;
}

// The nearest DF with a default of that kind decides; -1 when no ancestor has one.
int Card::DefaultKey(File* df, bool sign) const {
    for (File* f = df; f; f = f->parent) {
        int k = sign ? f->defaultSignKey : f->defaultDecipherKey;
        if (k >= 0) return k;
    }
    return -1;
}

// Authenticated key numbers and PIN references share one number space here: either satisfies the
// reference. For an EF the PIN is looked up from its parent DF.
bool Card::RefSatisfied(const File& scope, std::uint8_t ref) const {
    if (authenticatedKeys_.count(ref)) return true;
    auto [owner, pin] = FindPin(const_cast<File*>(scope.IsDf() ? &scope : scope.parent), ref);
    return pin && verifiedPins_.count({owner, ref});
}

// With no references AnyOf is never satisfied and AllOf always is, as std::any_of and std::all_of
// behave on empty ranges.
bool Card::Satisfied(const File& scope, const Condition& c) const {
    switch (c.kind) {
        case Condition::Kind::Always: return true;
        case Condition::Kind::Never: return false;
        case Condition::Kind::AnyOf:
            return std::any_of(c.refs.begin(), c.refs.end(), [&](auto r) { return RefSatisfied(scope, r); });
        case Condition::Kind::AllOf:
            return std::all_of(c.refs.begin(), c.refs.end(), [&](auto r) { return RefSatisfied(scope, r); });
    }
    return false;
}

bool Card::Allowed(const File& f, std::uint8_t ins) const {
    // Access rules bind only in the operational states.
    if (!f.Operational() || !f.rules.present) return true;
    auto it = f.rules.byIns.find(ins);
    // An odd instruction without its own rule falls back to the even one, so B3 follows B2's rule;
    // rules that name neither deny it.
    if (it == f.rules.byIns.end() && (ins & 1)) it = f.rules.byIns.find(std::uint8_t(ins & 0xFE));
    if (it == f.rules.byIns.end()) return false;
    return Satisfied(f, it->second);
}

bool Card::Readable(const File& f, std::uint8_t ins) const {
    if (!Allowed(f, ins)) return false;
    // For internal EFs the test below also refuses when rules are absent or do not name the
    // instruction, cases that Allowed lets through.
    if (!f.internal) return true;
    // An internal EF gives its contents only to an instruction its access
    // rules name (a public-key file may; a private-key file never does).
    const auto& named = f.rules.byIns;
    return f.rules.present && (named.count(ins) != 0 || ((ins & 1) && named.count(std::uint8_t(ins & 0xFE)) != 0));
}

File* Card::EfForCommand(Channel& ch, int sfi, std::uint16_t& sw) {
    File* f = nullptr;
    // Short identifiers can reach 31 from P1 or P2; 31 is refused, 1 to 30 selects the child of
    // the current DF and makes it the current EF, and 0 keeps the current EF.
    if (sfi > 0) {
        if (sfi > 30) {
            sw = SW_WRONG_P1P2;
            return nullptr;
        }
        f = ch.df->ChildBySfi(sfi);
        if (!f) {
            sw = SW_FILE_NOT_FOUND;
            return nullptr;
        }
        // Changing files forgets the current record, so a later record command with P1 0 finds
        // none until a record is read or written.
        if (f != ch.ef) ch.currentRecord = 0;
        ch.ef = f;
    } else {
        f = ch.ef;
        if (!f) {
            sw = SW_NO_EF;
            return nullptr;
        }
    }
    // A deactivated EF refuses every command that reaches it through here, while SELECT still
    // reaches it.
    if (f->lcs == kLcsDeactivated) {
        sw = SW_CONDITIONS;
        return nullptr;
    }
    return f;
}

// Runs before the file is removed: a channel whose EF lies inside the gone subtree loses it, and
// one whose DF lies inside moves to the gone file's parent. Verified PINs owned by DFs inside are
// forgotten. The gone file must have a parent, which DeleteFile ensures by refusing the MF.
void Card::ForgetFile(File* gone) {
    for (auto& ch : channels_) {
        if (!ch.open) continue;
        if (ch.ef && Within(ch.ef, gone)) ch.ef = nullptr;
        if (Within(ch.df, gone)) {
            ch.df = gone->parent;
            ch.ef = nullptr;
        }
    }
    for (auto it = verifiedPins_.begin(); it != verifiedPins_.end();) {
        if (Within(it->first, gone))
            it = verifiedPins_.erase(it);
        else
            ++it;
    }
}

// Clamped at zero when the image uses more than its total.
std::size_t Card::FreeMemory() const {
    std::size_t used = image_.mf->Footprint();
    return used >= image_.totalMemory ? 0 : image_.totalMemory - used;
}

// ---------------------------------------------------------------- channels and selection

Response Card::ManageChannel(int channelNumber, const Command& c) {
    // A channel other than 0 may open one only with P2 0. With P2 0 the lowest free of 1 to 3 is
    // taken and its number returned as one data byte; with an explicit number the answer is a bare
    // 9000. Either way the new channel starts on the MF with an empty environment.
    if (c.p1 == 0x00) {  // open
        if (channelNumber != 0 && c.p2 != 0) return Status(SW_WRONG_P1P2);
        int n = c.p2;
        if (n == 0) {
            for (n = 1; n < 4 && channels_[n].open; ++n) {}
            if (n == 4) return Status(SW_FUNC_NOT_SUPPORTED);
        } else if (n > 3) {
            return Status(SW_WRONG_P1P2);
        } else if (channels_[n].open) {
            return Status(SW_WRONG_P1P2);
        }
        channels_[n] = Channel{};
        channels_[n].open = true;
        channels_[n].df = image_.mf.get();
        if (c.p2 != 0) return Response();
        return Response({std::uint8_t(n)}, SW_OK);
    }
    if (c.p1 == 0x80) {  // close
        // P2 0 closes the channel the command came on; channel 0 can never be closed.
        int n = c.p2 ? c.p2 : channelNumber;
        if (n == 0 || n > 3 || !channels_[n].open) return Status(SW_WRONG_P1P2);
        channels_[n] = Channel{};
        return Response();
    }
    return Status(SW_WRONG_P1P2);
}

Response Card::Select(Channel& ch, const Command& c) {
    // P2 00 and 04 answer with the FCP, 0C with the status word alone.
    if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C) return Status(SW_WRONG_P1P2);
    File* mf = image_.mf.get();
    File* target = nullptr;
    const Bytes& d = c.data;
    switch (c.p1) {
        case 0x00:
            // P1 00 takes an empty field or 3F00 as the MF, else in order the current DF itself,
            // its child, its parent, or a sibling that is a DF; a sibling EF is not found.
            if (d.empty() || (d.size() == 2 && Fid(d, 0) == 0x3F00)) {
                target = mf;
                break;
            }
            if (d.size() != 2) return Status(SW_LC_INCONSISTENT);
            {
                std::uint16_t id = Fid(d, 0);
                if (ch.df->fid == id) target = ch.df;
                if (!target) target = ch.df->Child(id);
                if (!target && ch.df->parent) {
                    if (ch.df->parent->fid == id)
                        target = ch.df->parent;
                    else if (File* s = ch.df->parent->Child(id); s && s->IsDf())
                        target = s;
                }
            }
            break;
        case 0x01:
        case 0x02:
            if (d.size() != 2) return Status(SW_LC_INCONSISTENT);
            target = ch.df->Child(Fid(d, 0));
            // P1 01 wants a child DF and P1 02 a child EF; a child of the other kind counts as not
            // found.
            if (target && target->IsDf() != (c.p1 == 0x01)) target = nullptr;
            break;
        case 0x03:
            if (!d.empty()) return Status(SW_LC_INCONSISTENT);
            // From the MF there is no parent, which ends as 6A82.
            target = ch.df->parent;
            break;
        case 0x04:
            if (d.empty()) {
                target = mf;
            } else if (d.size() > 16) {
                return Status(SW_LC_INCONSISTENT);
            } else {
                // Names are looked up over the whole card from the MF, not from the current DF.
                target = mf->FindByName(d);
            }
            break;
        case 0x08:
        case 0x09: {
            if (d.empty() || d.size() % 2) return Status(SW_LC_INCONSISTENT);
            File* f = c.p1 == 0x08 ? mf : ch.df;
            std::size_t start = 0;
            // The path from the MF may start with 3F00 or leave it out; every step but the last
            // must be a DF. Example: P1 08 with 3F00 5015 4401 walks MF, then 5015, then 4401.
            if (c.p1 == 0x08 && Fid(d, 0) == 0x3F00) start = 2;
            for (std::size_t i = start; i < d.size() && f; i += 2) {
                if (!f->IsDf()) {
                    f = nullptr;
                    break;
                }
                f = f->Child(Fid(d, i));
            }
            target = f;
            break;
        }
        default:
            return Status(SW_WRONG_P1P2);
    }
    if (!target) return Status(SW_FILE_NOT_FOUND);
    // Selecting an EF also makes its parent the current DF.
    if (target->IsDf()) {
        ch.df = target;
        ch.ef = nullptr;
    } else {
        ch.df = target->parent;
        ch.ef = target;
    }
    ch.currentRecord = 0;
    // A deactivated file is still selected, with warning 6283 instead of 9000.
    std::uint16_t sw = target->lcs == kLcsDeactivated ? SW_DEACTIVATED : SW_OK;
    if (c.p2 == 0x0C) return Status(sw);
    return Response(target->Fcp(), sw);
}

// ---------------------------------------------------------------- transparent files

// P1 P2 of READ and UPDATE BINARY: a short file identifier (P1 bit 8 set,
// bits 7 and 6 clear) with a one-byte offset, or a 15-bit offset into the
// current EF.
bool Card::BinaryAddress(const Command& c, int& sfi, std::size_t& offset) {
    // Example: P1 85 P2 10 is short identifier 5 at offset 16; P1 12 P2 34 is offset 0x1234 in the
    // current EF; P1 A0 is refused.
    if (c.p1 & 0x80) {
        if (c.p1 & 0x60) return false;
        sfi = c.p1 & 0x1F;
        offset = c.p2;
    } else {
        sfi = 0;
        offset = std::size_t(c.p1) << 8 | c.p2;
    }
    return true;
}

Response Card::ReadBinary(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    int sfi = 0;
    std::size_t offset = 0;
    if (!BinaryAddress(c, sfi, offset)) return Status(SW_WRONG_P1P2);
    if (!c.data.empty()) return Status(SW_LC_INCONSISTENT);
    if (!c.hasLe) return Status(SW_WRONG_LENGTH);
    File* f = EfForCommand(ch, sfi, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Transparent) return Status(SW_INCOMPATIBLE_FILE);
    if (!Readable(*f, 0xB0)) return Status(SW_SECURITY_STATUS);
    // An offset at or past the end is 6B00, even offset 0 in an empty file; otherwise the answer
    // is cut to Ne and may be shorter, with 9000, when the file ends first.
    if (offset >= f->data.size()) return Status(SW_WRONG_OFFSET);
    std::size_t n = std::min(c.ne, f->data.size() - offset);
    return Response(Bytes(f->data.begin() + offset, f->data.begin() + offset + n), SW_OK);
}

Response Card::UpdateBinary(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    int sfi = 0;
    std::size_t offset = 0;
    if (!BinaryAddress(c, sfi, offset)) return Status(SW_WRONG_P1P2);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    File* f = EfForCommand(ch, sfi, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Transparent) return Status(SW_INCOMPATIBLE_FILE);
    // Internal EFs are never written this way, whatever their rules say.
    if (f->internal || !Allowed(*f, 0xD6)) return Status(SW_SECURITY_STATUS);
    // UPDATE BINARY never grows the file; the test is split so that offset plus length cannot
    // overflow.
    if (offset > f->data.size() || c.data.size() > f->data.size() - offset) return Status(SW_WRONG_OFFSET);
    std::copy(c.data.begin(), c.data.end(), f->data.begin() + offset);
    return Response();
}

// ---------------------------------------------------------------- record files

Response Card::ReadRecord(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    // Only P2 low bits 100 are served: the record numbered in P1, or the current one when P1 is 0;
    // the short identifier sits in the upper five bits.
    if ((c.p2 & 0x07) != 0x04) return Status(SW_WRONG_P1P2);
    if (!c.hasLe) return Status(SW_WRONG_LENGTH);
    std::size_t offset = 0;
    // The odd form takes its offset from a DO 54 of one or two bytes in the data; the even form
    // must have no data.
    if (c.ins == 0xB3) {
        auto off = FindTlv(c.data, 0x54);
        if (!off || off->length < 1 || off->length > 2) return Status(SW_WRONG_DATA);
        offset = off->length == 2 ? (std::size_t(off->value[0]) << 8 | off->value[1]) : off->value[0];
    } else if (!c.data.empty()) {
        return Status(SW_LC_INCONSISTENT);
    }
    File* f = EfForCommand(ch, c.p2 >> 3, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Records) return Status(SW_INCOMPATIBLE_FILE);
    if (!Readable(*f, c.ins)) return Status(SW_SECURITY_STATUS);
    int number = c.p1 ? c.p1 : ch.currentRecord;
    if (number < 1 || std::size_t(number) > f->records.size()) return Status(SW_RECORD_NOT_FOUND);
    // Reading makes the record current even when the answer is cut.
    ch.currentRecord = number;
    const Bytes& rec = f->records[number - 1];
    if (c.ins == 0xB2) {
        std::size_t n = std::min(c.ne, rec.size());
        return Response(Bytes(rec.begin(), rec.begin() + n), SW_OK);
    }
    // Odd instruction: the part of the record from the offset, in DO 53. A
    // part that does not fit into the expected length is cut so that the
    // answer fills it, with a length field of the form 82 xx xx.
    if (offset > rec.size()) return Status(SW_WRONG_OFFSET);
    // header is tag 53 with its length field. Example: a 300-byte record from offset 0 with Ne 256
    // needs 304 bytes, so 252 are sent after 53 82 00 FC, filling exactly 256.
    std::size_t rest = rec.size() - offset;
    std::size_t header = rest < 0x80 ? 2 : rest < 0x100 ? 3 : 4;
    if (rest + header <= c.ne)
        return Response(MakeTlv(0x53, Bytes(rec.begin() + offset, rec.end())), SW_OK);
    if (c.ne <= 4) return Status(SW_WRONG_LENGTH);
    std::size_t n = c.ne - 4;
    Bytes answer{0x53, 0x82, std::uint8_t(n >> 8), std::uint8_t(n)};
    answer.insert(answer.end(), rec.begin() + offset, rec.begin() + offset + n);
    return Response(answer, SW_OK);
}

Response Card::UpdateRecord(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    if ((c.p2 & 0x07) != 0x04) return Status(SW_WRONG_P1P2);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    std::size_t offset = 0;
    Bytes piece = c.data;
    // The odd form carries DO 54 (offset) and DO 53 (the bytes to write) in any order; a later
    // duplicate of either replaces the earlier one.
    if (c.ins == 0xDD) {
        auto list = ReadTlvList(c.data);
        if (!list) return Status(SW_WRONG_DATA);
        std::optional<Tlv> off, val;
        for (const auto& t : *list) {
            if (t.tag == 0x54) off = t;
            if (t.tag == 0x53) val = t;
        }
        if (!off || !val || off->length < 1 || off->length > 2) return Status(SW_WRONG_DATA);
        offset = off->length == 2 ? (std::size_t(off->value[0]) << 8 | off->value[1]) : off->value[0];
        piece = val->Value();
    }
    File* f = EfForCommand(ch, c.p2 >> 3, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Records) return Status(SW_INCOMPATIBLE_FILE);
    if (!Allowed(*f, c.ins)) return Status(SW_SECURITY_STATUS);
    int number = c.p1 ? c.p1 : ch.currentRecord;
    if (number < 1 || std::size_t(number) > f->records.size()) return Status(SW_RECORD_NOT_FOUND);
    // Changes go to a copy, so a refusal for size leaves the stored record as it was.
    Bytes rec = f->records[number - 1];
    if (offset > rec.size()) return Status(SW_WRONG_OFFSET);
    // DC replaces the whole record; DD overwrites from the offset and lengthens the record when
    // the piece runs past its end.
    if (c.ins == 0xDC) {
        rec = piece;
    } else {
        if (rec.size() < offset + piece.size()) rec.resize(offset + piece.size());
        std::copy(piece.begin(), piece.end(), rec.begin() + offset);
    }
    if (rec.size() > f->maxRecordLength) return Status(SW_NO_SPACE);
    // A size limit of 0 means none; otherwise all records, with the new one in its place, must
    // fit. Example: limit 100, other records 60 bytes, a 45-byte record makes 105 and is refused.
    if (f->sizeLimit) {
        std::size_t total = rec.size();
        for (std::size_t i = 0; i < f->records.size(); ++i)
            if (int(i) != number - 1) total += f->records[i].size();
        if (total > f->sizeLimit) return Status(SW_NO_SPACE);
    }
    f->records[number - 1] = rec;
    ch.currentRecord = number;
    return Response();
}

Response Card::AppendRecord(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    // APPEND RECORD takes no record number: P1 must be 0 and the low bits of P2 clear.
    if (c.p1 != 0 || (c.p2 & 0x07) != 0) return Status(SW_WRONG_P1P2);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    File* f = EfForCommand(ch, c.p2 >> 3, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Records) return Status(SW_INCOMPATIBLE_FILE);
    if (!Allowed(*f, 0xE2)) return Status(SW_SECURITY_STATUS);
    if (f->records.size() >= f->maxRecords || c.data.size() > f->maxRecordLength) return Status(SW_NO_SPACE);
    if (f->sizeLimit) {
        std::size_t total = c.data.size();
        for (const auto& r : f->records) total += r.size();
        if (total > f->sizeLimit) return Status(SW_NO_SPACE);
    }
    f->records.push_back(c.data);
    ch.currentRecord = int(f->records.size());
    return Response();
}

Response Card::SearchRecord(Channel& ch, const Command& c) {
    std::uint16_t sw = SW_OK;
    std::uint8_t mode = c.p2 & 0x07;
    // Modes 000 and 100 are both accepted and both search forward from the record numbered in P1,
    // or from 1 when P1 is 0.
    if (mode != 0x00 && mode != 0x04) return Status(SW_WRONG_P1P2);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    File* f = EfForCommand(ch, c.p2 >> 3, sw);
    if (!f) return Status(sw);
    if (f->type != FileType::Records) return Status(SW_INCOMPATIBLE_FILE);
    if (!Readable(*f, 0xA2)) return Status(SW_SECURITY_STATUS);
    Bytes found;
    std::size_t first = c.p1 ? c.p1 : 1;
    for (std::size_t i = first; i <= f->records.size(); ++i) {
        const Bytes& r = f->records[i - 1];
        // A record matches when it contains the data anywhere; each match adds its record number
        // as one byte.
        if (std::search(r.begin(), r.end(), c.data.begin(), c.data.end()) != r.end())
            found.push_back(std::uint8_t(i));
    }
    if (found.empty()) return Status(SW_RECORD_NOT_FOUND);
    // The first match becomes current, and the list is cut to Ne when Le is given.
    ch.currentRecord = found[0];
    if (c.hasLe && found.size() > c.ne) found.resize(c.ne);
    return Response(found, SW_OK);
}

// ---------------------------------------------------------------- file management

Response Card::CreateFile(Channel& ch, const Command& c) {
    if (c.p1 != 0 || c.p2 != 0) return Status(SW_WRONG_P1P2);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    File* parent = ch.df;
    // Creation needs the E0 right of the current DF, where the new file goes.
    if (!Allowed(*parent, 0xE0)) return Status(SW_SECURITY_STATUS);
    auto f = FileFromFcp(c.data.data(), c.data.size());
    if (!f) return Status(SW_WRONG_DATA);
    // A new file may take neither its parent's identifier nor a sibling's.
    if (parent->Child(f->fid) || parent->fid == f->fid) return Status(SW_FILE_EXISTS);
    // A clashing short identifier is an error only when the FCP gave it explicitly; one derived
    // from the identifier is dropped instead.
    if (f->sfi > 0 && parent->ChildBySfi(f->sfi)) {
        if (!f->sfiImplicit) return Status(SW_FILE_EXISTS);
        f->sfi = -1;  // the identifier's short form is taken already
    }
    // DF names must be unique over the whole card.
    if (f->IsDf() && !f->name.empty() && image_.mf->FindByName(f->name)) return Status(SW_NAME_EXISTS);
    if (f->Footprint() > FreeMemory()) return Status(SW_NO_SPACE);
    File& added = parent->Add(std::move(f));
    // The created file becomes current: a DF as the new current DF, an EF as the current EF under
    // the same DF.
    if (added.IsDf()) {
        ch.df = &added;
        ch.ef = nullptr;
    } else {
        ch.ef = &added;
    }
    ch.currentRecord = 0;
    return Response();
}

// The file a DELETE FILE, ACTIVATE or DEACTIVATE addresses: the current file
// without data, else the child of the current DF named by the two data
// bytes; null with the status word to answer when there is none.
File* Card::AddressedFile(Channel& ch, const Command& c, std::uint16_t& sw) {
    if (c.p1 != 0 || c.p2 != 0) {
        sw = SW_WRONG_P1P2;
        return nullptr;
    }
    // Without data the current EF is addressed, else the current DF itself, which can be the MF.
    if (c.data.empty()) return ch.ef ? ch.ef : ch.df;
    if (c.data.size() != 2) {
        sw = SW_LC_INCONSISTENT;
        return nullptr;
    }
    File* target = ch.df->Child(Fid(c.data, 0));
    if (target == nullptr) sw = SW_FILE_NOT_FOUND;
    return target;
}

Response Card::DeleteFile(Channel& ch, const Command& c) {
    std::uint16_t sw = 0;
    File* target = AddressedFile(ch, c, sw);
    if (target == nullptr) return Status(sw);
    // The MF can never be deleted, which also gives ForgetFile a parent to fall back on.
    if (target == image_.mf.get()) return Status(SW_CONDITIONS);
    if (!Allowed(*target, 0xE4)) return Status(SW_SECURITY_STATUS);
    File* parent = target->parent;
    // Forgotten first, so no channel or verified PIN still refers to a file inside the removed
    // subtree.
    ForgetFile(target);
    parent->Remove(target);
    return Response();
}

Response Card::SetLifeCycle(Channel& ch, const Command& c) {
    std::uint16_t sw = 0;
    File* target = AddressedFile(ch, c, sw);
    if (target == nullptr) return Status(sw);
    // The right is looked up under the instruction itself, 44 or 04.
    if (!Allowed(*target, c.ins)) return Status(SW_SECURITY_STATUS);
    target->lcs = c.ins == 0x44 ? kLcsActivated : kLcsDeactivated;
    return Response();
}

// ---------------------------------------------------------------- PINs

Response Card::Verify(Channel& ch, const Command& c) {
    if (c.p1 != 0x00 && c.p1 != 0xFF) return Status(SW_WRONG_P1P2);
    auto [owner, pin] = FindPin(ch.df, c.p2);
    if (!pin) return Status(SW_REF_NOT_FOUND);
    // P1 FF only drops the verified state of this PIN, and takes no data.
    if (c.p1 == 0xFF) {  // reset the verification status
        if (!c.data.empty()) return Status(SW_LC_INCONSISTENT);
        verifiedPins_.erase({owner, c.p2});
        return Response();
    }
    // A PIN still in its transport state cannot be verified; it must first be changed with its
    // transport value.
    if (pin->transport) return Status(SW_CONDITIONS);
    // An empty field asks for the state: 9000 when verified, 63Cx with the tries left otherwise,
    // 63C0 when blocked.
    if (c.data.empty()) {
        if (pin->triesLeft == 0) return Status(0x63C0);
        if (verifiedPins_.count({owner, c.p2})) return Response();
        return Status(std::uint16_t(0x63C0 | pin->triesLeft));
    }
    if (pin->triesLeft == 0) return Status(SW_BLOCKED);
    Bytes presented = c.data;
    // With a fixed field the value must fill it exactly and its padding is stripped: field 8, pad
    // FF and 31 32 33 34 FF FF FF FF compare as 31 32 33 34.
    if (pin->fieldLength) {
        if (presented.size() != pin->fieldLength) return Status(SW_WRONG_LENGTH);
        presented = StripPad(presented, pin->padByte);
    }
    if (presented == pin->value) {
        pin->triesLeft = pin->maxTries;
        verifiedPins_.insert({owner, c.p2});
        return Response();
    }
    // A wrong value costs a try and also drops an earlier verification: with 3 tries left the
    // answer is 63C2.
    --pin->triesLeft;
    verifiedPins_.erase({owner, c.p2});
    return Status(std::uint16_t(0x63C0 | pin->triesLeft));
}

Response Card::ChangeReferenceData(Channel& ch, const Command& c) {
    if (c.p1 != 0x00 && c.p1 != 0x01) return Status(SW_WRONG_P1P2);
    auto [owner, pin] = FindPin(ch.df, c.p2);
    if (!pin) return Status(SW_REF_NOT_FOUND);
    if (c.data.empty()) return Status(SW_WRONG_LENGTH);
    if (pin->triesLeft == 0) return Status(SW_BLOCKED);
    // A transport PIN's old value is its transport value.
    const Bytes& current = pin->transport ? pin->transportValue : pin->value;
    Bytes oldValue, newValue;
    if (c.p1 == 0x01) {  // new value only, after verification
        if (pin->transport || !verifiedPins_.count({owner, c.p2})) return Status(SW_SECURITY_STATUS);
        newValue = c.data;
        if (pin->fieldLength) {
            if (c.data.size() != pin->fieldLength) return Status(SW_WRONG_LENGTH);
            newValue = StripPad(c.data, pin->padByte);
        }
    } else if (pin->fieldLength) {
        // P1 00 with a fixed field carries two padded fields of that size, old value then new.
        if (c.data.size() != 2 * pin->fieldLength) return Status(SW_WRONG_LENGTH);
        oldValue = StripPad(Bytes(c.data.begin(), c.data.begin() + pin->fieldLength), pin->padByte);
        newValue = StripPad(Bytes(c.data.begin() + pin->fieldLength, c.data.end()), pin->padByte);
    } else {
        // Without a fixed field the split falls at the current value's length: current 31 32 33 34
        // and data 31 32 33 34 35 36 give the new value 35 36.
        std::size_t split = std::min(current.size(), c.data.size());
        oldValue.assign(c.data.begin(), c.data.begin() + split);
        newValue.assign(c.data.begin() + split, c.data.end());
    }
    // A wrong old value counts as a failed verification.
    if (c.p1 == 0x00 && oldValue != current) {
        --pin->triesLeft;
        verifiedPins_.erase({owner, c.p2});
        return Status(std::uint16_t(0x63C0 | pin->triesLeft));
    }
    // Length bounds are checked only after the old value matched; a refusal here leaves counter
    // and value unchanged.
    if (newValue.size() < pin->minLength || newValue.size() > pin->maxLength) return Status(SW_LC_INCONSISTENT);
    pin->value = newValue;
    pin->transport = false;
    pin->triesLeft = pin->maxTries;
    // Success also counts as verification, ends the transport state and restores every try.
    verifiedPins_.insert({owner, c.p2});
    return Response();
}

Response Card::ResetRetryCounter(Channel& ch, const Command& c) {
    if (c.p1 > 0x03) return Status(SW_WRONG_P1P2);
    auto [owner, pin] = FindPin(ch.df, c.p2);
    if (!pin) return Status(SW_REF_NOT_FOUND);
    // P1 00 brings PUK and new value, 01 the PUK only, 02 the new value only, 03 neither.
    bool withPuk = c.p1 == 0x00 || c.p1 == 0x01;
    bool withNew = c.p1 == 0x00 || c.p1 == 0x02;
    Bytes newValue;
    if (withPuk) {
        if (pin->pukRef < 0) return Status(SW_REF_NOT_FOUND);
        // The PUK is looked up from the PIN's owner DF upward.
        auto [pukOwner, puk] = FindPin(owner, std::uint8_t(pin->pukRef));
        if (!puk) return Status(SW_REF_NOT_FOUND);
        if (puk->triesLeft == 0) return Status(SW_BLOCKED);
        // The data starts with the PUK in its stored length; what follows is the new value, which
        // P1 01 must not have. Example: an 8-byte PUK and 14 data bytes leave a 6-byte new value.
        if (c.data.size() < puk->value.size() || (!withNew && c.data.size() != puk->value.size()))
            return Status(SW_WRONG_LENGTH);
        if (!std::equal(puk->value.begin(), puk->value.end(), c.data.begin())) {
            --puk->triesLeft;
            // A wrong PUK costs a try of the PUK, not of the PIN.
            return Status(std::uint16_t(0x63C0 | puk->triesLeft));
        }
        puk->triesLeft = puk->maxTries;
        newValue.assign(c.data.begin() + puk->value.size(), c.data.end());
    } else {
        // Without a PUK the reset needs an earlier authentication: the
        // challenge-response key or the verified PUK.
        bool authorised = authenticatedKeys_.count(image_.crKeyRef) > 0;
        if (!authorised && pin->pukRef >= 0) {
            auto [pukOwner, puk] = FindPin(owner, std::uint8_t(pin->pukRef));
            authorised = puk && verifiedPins_.count({pukOwner, std::uint8_t(pin->pukRef)});
        }
        if (!authorised) return Status(SW_SECURITY_STATUS);
        newValue = c.data;
    }
    if (withNew) {
        if (newValue.size() < pin->minLength || newValue.size() > pin->maxLength) return Status(SW_LC_INCONSISTENT);
        pin->value = newValue;
        pin->transport = false;
    } else if (!newValue.empty()) {
        // P1 01 and 03 set no value, so leftover data is refused.
        return Status(SW_WRONG_LENGTH);
    }
    // Every successful path unblocks the PIN by restoring its full count.
    pin->triesLeft = pin->maxTries;
    return Response();
}

// ---------------------------------------------------------------- authentication

Response Card::GetChallenge(const Command& c) {
    if (c.p1 != 0 || c.p2 != 0) return Status(SW_WRONG_P1P2);
    // Le is needed and at most 256 (Le 00 asks for 256); each challenge replaces the one before.
    if (!c.hasLe || c.ne > 256 || !c.data.empty()) return Status(SW_WRONG_LENGTH);
    challenge_ = RandomBytes(c.ne);
    return Response(challenge_, SW_OK);
}

Response Card::ExternalAuthenticate(Channel&, const Command& c) {
    if (c.p1 != 0x00) return Status(SW_WRONG_P1P2);
    if (c.p2 != image_.crKeyRef) return Status(SW_REF_NOT_FOUND);
    // Triple-DES challenge-response: E(K, challenge) followed by the challenge.
    Bytes challenge = challenge_;
    // Once the reference is right the challenge is used up before any other check, so each
    // attempt, failed or not, needs a new GET CHALLENGE.
    challenge_.clear();
    if (c.data.size() != 16) return Status(SW_WRONG_LENGTH);
    if (challenge.size() < 8) return Status(SW_CONDITIONS);
    // Only its last 8 bytes count: after a 16-byte challenge the second half is expected back.
    challenge.erase(challenge.begin(), challenge.end() - 8);
    // The key is the first record of the image's challenge-response file directly under the MF.
    File* keyFile = image_.mf->Child(image_.crKeyFid);
    if (!keyFile || keyFile->type != FileType::Records || keyFile->records.empty())
        return Status(SW_REF_NOT_FOUND);
    auto key = TripleDesKey(keyFile->records[0]);
    if (!key) return Status(SW_REF_NOT_FOUND);
    Bytes expected(8);
    // CBC over one block with a zero IV is the plain triple-DES encryption of the challenge.
    Bytes iv(8, 0);
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption enc(key->data(), key->size(), iv.data());
    enc.ProcessData(expected.data(), challenge.data(), 8);
    if (!std::equal(expected.begin(), expected.end(), c.data.begin()) ||
        !std::equal(challenge.begin(), challenge.end(), c.data.begin() + 8)) {
        // A failure also withdraws an earlier success with this key, so rules that depend on it
        // stop holding.
        authenticatedKeys_.erase(c.p2);
        return Status(SW_VERIFY_FAILED);
    }
    authenticatedKeys_.insert(c.p2);
    return Response();
}

// ---------------------------------------------------------------- security environment and operations

Response Card::ManageSecurityEnvironment(Channel& ch, const Command& c) {
    if (c.p1 == 0xF3) {  // restore
        // Restore clears this channel's references whatever the data holds.
        ch.ClearEnvironment();
        return Response();
    }
    auto list = ReadTlvList(c.data);
    if (!list) return Status(SW_WRONG_DATA);
    int priv = -1, pub = -1;
    for (const auto& t : *list) {
        // 84 names the private key and 83 the public one; 80, 89 and 95 are accepted and ignored,
        // and any other tag refuses the command.
        if ((t.tag == 0x84 || t.tag == 0x83) && (t.length == 1 || t.length == 2)) {
            int ref = t.length == 1 ? t.value[0] : (t.value[0] | t.value[1]);
            (t.tag == 0x84 ? priv : pub) = ref;
        } else if (t.tag != 0x80 && t.tag != 0x89 && t.tag != 0x95) {
            return Status(SW_WRONG_DATA);
        }
    }
    std::uint16_t p1p2 = std::uint16_t(c.p1 << 8 | c.p2);
    switch (p1p2) {
        case 0x41B6:
        case 0x41B8: {
            auto k = FindKey(ch.df, priv);
            // Signing and deciphering references must name a key with its private part, searched
            // from the current DF.
            if (!k || !k->key.HasPrivate()) return Status(SW_REF_NOT_FOUND);
            (p1p2 == 0x41B6 ? ch.seSign : ch.seDecipher) = priv;
            return Response();
        }
        case 0x81B6:
            // A verification key may be public only, including one learnt from a certificate.
            if (!FindKey(ch.df, pub)) return Status(SW_REF_NOT_FOUND);
            ch.seVerify = pub;
            return Response();
        case 0xC1A4:
        case 0x41A4:
        case 0x81A4:
            // Authentication templates store both references unchecked; one of them is enough.
            if (pub < 0 && priv < 0) return Status(SW_WRONG_DATA);
            ch.seAuthPublic = pub;
            ch.seAuthPrivate = priv;
            return Response();
        default:
            return Status(SW_WRONG_P1P2);
    }
}

Response Card::PerformSecurityOperation(Channel& ch, const Command& c) {
    std::uint16_t p1p2 = std::uint16_t(c.p1 << 8 | c.p2);
    if (p1p2 == 0x9E9A) {  // COMPUTE DIGITAL SIGNATURE
        // With no reference set by MANAGE SECURITY ENVIRONMENT the nearest default signing key is
        // used.
        int ref = ch.seSign >= 0 ? ch.seSign : DefaultKey(ch.df, true);
        auto k = FindKey(ch.df, ref);
        if (!k || !k->key.HasPrivate() || !k->sign) return Status(SW_CONDITIONS);
        // A key with use conditions needs any one of them satisfied; one without needs nothing.
        if (!Satisfied(*ch.df, Condition{Condition::Kind::AnyOf, k->useRefs}) && !k->useRefs.empty())
            return Status(SW_SECURITY_STATUS);
        if (c.data.empty()) return Status(SW_WRONG_LENGTH);
        Bytes signature;
        if (k->key.type() == CardKey::Type::Rsa) {
            std::size_t size = k->key.ModulusBytes();
            Bytes block;
            // Data of exactly the modulus length is taken as a ready block; shorter data is padded
            // as PKCS #1 type 1, which needs 11 spare bytes, so a 256-byte key signs at most 245
            // bytes.
            if (c.data.size() == size)
                block = c.data;
            else if (c.data.size() + 11 <= size)
                block = Pkcs1Type1(c.data, size);
            else
                return Status(SW_WRONG_DATA);
            auto s = k->key.RsaPrivateRaw(block);
            if (!s) return Status(SW_WRONG_DATA);
            signature = *s;
        } else {
            // EC signing takes at most 64 bytes of input, as given.
            if (c.data.size() > 64) return Status(SW_WRONG_DATA);
            signature = k->key.EcdsaSign(c.data);
        }
        // An Le too small for the whole signature is 6700 rather than a cut answer.
        if (c.hasLe && c.ne < signature.size()) return Status(SW_WRONG_LENGTH);
        return Response(signature, SW_OK);
    }
    if (p1p2 == 0x8086) {  // DECIPHER
        int ref = ch.seDecipher >= 0 ? ch.seDecipher : DefaultKey(ch.df, false);
        auto k = FindKey(ch.df, ref);
        if (!k || !k->key.HasPrivate() || !k->decipher) return Status(SW_CONDITIONS);
        if (!k->useRefs.empty() && !Satisfied(*ch.df, Condition{Condition::Kind::AnyOf, k->useRefs}))
            return Status(SW_SECURITY_STATUS);
        if (c.data.empty()) return Status(SW_WRONG_LENGTH);
        std::optional<Bytes> plain;
        if (k->key.type() == CardKey::Type::Rsa) {
            // An RSA cryptogram follows a 00 padding indicator and must be exactly the modulus
            // long; the result is returned with no padding removed here.
            if (c.data[0] != 0x00 || c.data.size() != k->key.ModulusBytes() + 1) return Status(SW_WRONG_DATA);
            plain = k->key.RsaPrivateRaw(Bytes(c.data.begin() + 1, c.data.end()));
        } else {
            Bytes point = c.data;
            // An EC point may follow a leading 00; the answer is the shared secret's x coordinate.
            if (point[0] == 0x00) point.erase(point.begin());
            plain = k->key.EcdhSharedX(point);
        }
        if (!plain) return Status(SW_WRONG_DATA);
        if (c.hasLe && c.ne < plain->size()) return Status(SW_WRONG_LENGTH);
        return Response(*plain, SW_OK);
    }
    if (p1p2 == 0x00AE) return VerifyCertificate(ch, c);
    if (p1p2 == 0x00A8) {  // VERIFY DIGITAL SIGNATURE
        auto k = FindKey(ch.df, ch.seVerify);
        if (!k) return Status(SW_CONDITIONS);
        // The signature comes in DO 9E and the signed input in DO 9A.
        auto sig = FindTlv(c.data, 0x9E);
        auto input = FindTlv(c.data, 0x9A);
        if (!sig || !input) return Status(SW_WRONG_DATA);
        bool good = false;
        if (k->key.type() == CardKey::Type::Ec) {
            good = k->key.EcdsaVerify(input->Value(), sig->Value());
        } else if (sig->length == k->key.ModulusBytes()) {
            auto block = k->key.RsaPublicRaw(sig->Value());
            std::size_t size = k->key.ModulusBytes();
            good = block && input->length + 11 <= size && *block == Pkcs1Type1(input->Value(), size);
        }
        return Status(good ? SW_OK : SW_VERIFY_FAILED);
    }
    return Status(SW_WRONG_P1P2);
}

Response Card::GenerateKeyPair(Channel& ch, const Command& c) {
    // P1 80 and 82 generate; 81 only reads back the key already there.
    if (c.p1 != 0x80 && c.p1 != 0x82 && c.p1 != 0x81) return Status(SW_WRONG_P1P2);
    auto list = ReadTlvList(c.data);
    if (!list || list->empty()) return Status(SW_WRONG_DATA);
    int ref = -1;
    Bytes curve;
    for (const auto& t : *list) {
        // A control template gives the reference in DO 84 and 7F49 may ask for a curve by its
        // object identifier; any other tag is refused.
        if (t.tag == 0xB6 || t.tag == 0xB8 || t.tag == 0xA4) {
            auto r = FindTlv(t.value, t.length, 0x84);
            if (!r || r->length < 1 || r->length > 2) return Status(SW_WRONG_DATA);
            ref = r->length == 1 ? r->value[0] : (r->value[0] | r->value[1]);
        } else if (t.tag == 0x7F49) {
            curve = t.Value();
        } else {
            return Status(SW_WRONG_DATA);
        }
    }
    if (ref < 0) return Status(SW_WRONG_DATA);
    // Generation needs an existing key under the reference, whose type and size it follows unless
    // told otherwise.
    auto k = FindKey(ch.df, ref);
    if (!k) return Status(SW_REF_NOT_FOUND);
    if (!k->useRefs.empty() && !Satisfied(*ch.df, Condition{Condition::Kind::AnyOf, k->useRefs}))
        return Status(SW_SECURITY_STATUS);
    if (c.p1 != 0x81) {
        std::optional<CardKey> fresh;
        // A generatedKeys callback may supply the key; it must then match any requested curve.
        if (options_.generatedKeys) fresh = options_.generatedKeys(k->key, curve);
        if (fresh) {
            if (!curve.empty() && fresh->CurveOidDer() != curve) return Status(SW_WRONG_DATA);
        } else if (!curve.empty() || k->key.type() == CardKey::Type::Ec) {
            fresh = CardKey::GenerateEc(curve.empty() ? k->key.CurveOidDer() : curve);
            if (!fresh) return Status(SW_WRONG_DATA);
        } else {
            fresh = CardKey::GenerateRsa(unsigned(k->key.ModulusBytes() * 8));
        }
        // A key of another curve: its description names the new one (an
        // RSA key's description takes no EC key).
        const bool otherCurve = fresh->type() == CardKey::Type::Ec &&
                                (k->key.type() != CardKey::Type::Ec || fresh->CurveOidDer() != k->key.CurveOidDer());
        // In a key file the new curve is described first and the key stored after; either failing
        // refuses the command.
        if (k->keyFile && otherCurve && !DescribeEcCurve(*k, *fresh))
            return Status(SW_WRONG_DATA);
        if (k->keyFile && !StoreKeyInRecords(*k, *fresh)) return Status(SW_NO_SPACE);
        // The key is written back to its map entry so later lookups find it; k itself is only a
        // copy.
        if (k->entry) k->entry->key = *fresh;
        k->key = *fresh;
    }
    // The public key: 81 modulus, 82 exponent; or the curve's object
    // identifier and 86 point.
    Bytes inner;
    if (k->key.type() == CardKey::Type::Rsa) {
        AppendTlv(inner, 0x81, k->key.Modulus());
        AppendTlv(inner, 0x82, k->key.Exponent());
    } else {
        // For EC the object identifier's DER, tag included, goes in before DO 86.
        inner = k->key.CurveOidDer();
        AppendTlv(inner, 0x86, k->key.EcPoint());
    }
    return Response(MakeTlv(0x7F49, inner), SW_OK);
}

// ---------------------------------------------------------------- device authentication
//
// Card-verifiable certificates: 5F37 holds an ISO/IEC 9796-2 signature
// (6A || recovered part || SHA-1 || BC) under the key that MANAGE SECURITY
// ENVIRONMENT 81 B6 named, 5F38 the non-recoverable rest. The certified key
// is the last 132 bytes of the content (modulus of 128 bytes, exponent of 4);
// the card knows it under the next reference until reset.

namespace {

Bytes Sha1(const Bytes& b) {
    Bytes d(20);
    CryptoPP::SHA1().CalculateDigest(d.data(), b.data(), b.size());
    return d;
}

Bytes Cat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (auto* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Of S and N - S the smaller, as big-endian bytes of the modulus' length.
Bytes Smaller(const Bytes& s, const CardKey& key) {
    CryptoPP::Integer n = key.rsa().GetModulus(), v(s.data(), s.size());
    if (n - v < v) v = n - v;
    return IntegerBytes(v, key.ModulusBytes());
}

}  // namespace

Response Card::VerifyCertificate(Channel& ch, const Command& c) {
    auto issuer = FindKey(ch.df, ch.seVerify);
    // The issuer is the key that 81 B6 named, and it must be RSA, with a signature of its modulus
    // length.
    if (!issuer || issuer->key.type() != CardKey::Type::Rsa) return Status(SW_CONDITIONS);
    auto signature = FindTlv(c.data, 0x5F37);
    auto remainder = FindTlv(c.data, 0x5F38);
    if (!signature || !remainder || signature->length != issuer->key.ModulusBytes()) return Status(SW_WRONG_DATA);
    // A signature value beyond the issuer's modulus was not made with its key.
    auto m = issuer->key.RsaPublicRaw(signature->Value());
    if (!m) return Status(SW_VERIFY_FAILED);
    if (m->back() != 0xBC) {  // the signer may have sent N - S
        CryptoPP::Integer n = issuer->key.rsa().GetModulus(), v(m->data(), m->size());
        *m = IntegerBytes(n - v, m->size());
    }
    std::size_t k = m->size();
    // At least 22 bytes: the header 6A, a 20-byte SHA-1 and the trailer BC.
    if (k < 22 || (*m)[0] != 0x6A || m->back() != 0xBC) return Status(SW_VERIFY_FAILED);
    // The recovered part sits between the header and the hash; the hash covers it followed by the
    // 5F38 remainder.
    Bytes content(m->begin() + 1, m->end() - 21);
    Bytes rest = remainder->Value();
    content.insert(content.end(), rest.begin(), rest.end());
    if (Sha1(content) != Bytes(m->end() - 21, m->end() - 1)) return Status(SW_VERIFY_FAILED);
    if (content.size() < 132) return Status(SW_WRONG_DATA);
    Bytes modulus(content.end() - 132, content.end() - 4), exponent(content.end() - 4, content.end());
    // Example: with seVerify 20 the learnt key becomes 21, which a later 81 B6 can name to check
    // the next certificate of a chain; the reference wraps past FF to 00.
    certifiedKeys_[std::uint8_t(ch.seVerify + 1)] = CardKey::RsaPublic(modulus, exponent);
    return Response();
}

Response Card::InternalAuthenticate(Channel& ch, const Command& c) {
    if (c.p1 != 0 || c.p2 != 0) return Status(SW_WRONG_P1P2);
    // The 16 bytes are RND.IFD followed by SN.IFD, as the hash below takes them; RND.IFD is kept
    // for the secure-messaging counter.
    if (c.data.size() != 16) return Status(SW_WRONG_LENGTH);
    auto own = FindKey(ch.df, ch.seAuthPrivate);
    auto host = FindKey(ch.df, ch.seAuthPublic);
    if (!own || !own->key.HasPrivate() || !host || own->key.type() != CardKey::Type::Rsa ||
        host->key.type() != CardKey::Type::Rsa || own->key.ModulusBytes() != 128)
        return Status(SW_CONDITIONS);
    // 6A || PRND1 || K.ICC || SHA-1(PRND1 || K.ICC || RND.IFD || SN.IFD) || BC
    Bytes prnd = RandomBytes(74);
    kIcc_ = RandomBytes(32);
    rndIfd_.assign(c.data.begin(), c.data.begin() + 8);
    Bytes m{0x6A};
    Bytes hash = Sha1(Cat({&prnd, &kIcc_, &c.data}));
    m = Cat({&m, &prnd, &kIcc_, &hash});
    m.push_back(0xBC);
    auto s = own->key.RsaPrivateRaw(m);
    if (!s) return Status(SW_CONDITIONS);
    // The signature is enciphered under the host's public key, and kIcc_ stays for the host's
    // later EXTERNAL AUTHENTICATE.
    auto enciphered = host->key.RsaPublicRaw(Smaller(*s, own->key));
    if (!enciphered) return Status(SW_CONDITIONS);
    return Response(*enciphered, SW_OK);
}

Response Card::DeviceExternalAuthenticate(Channel& ch, const Command& c) {
    // Challenge and K.ICC are both used up at once, so any failure needs a new INTERNAL
    // AUTHENTICATE and GET CHALLENGE; the challenge must be exactly 8 bytes.
    Bytes challenge = challenge_, kIcc = kIcc_, rndIfd = rndIfd_;
    challenge_.clear();
    kIcc_.clear();
    if (challenge.size() != 8 || kIcc.empty()) return Status(SW_CONDITIONS);
    auto own = FindKey(ch.df, ch.seAuthPrivate);
    auto host = FindKey(ch.df, ch.seAuthPublic);
    if (!own || !host || host->key.type() != CardKey::Type::Rsa) return Status(SW_CONDITIONS);
    // The cryptogram is opened with the card's private key, then the host's signature inside it
    // with the host's public key, taking N minus the value when it does not end in BC.
    auto sig = own->key.RsaPrivateRaw(c.data);
    if (!sig) return Status(SW_VERIFY_FAILED);
    auto m = host->key.RsaPublicRaw(*sig);
    if (!m) return Status(SW_VERIFY_FAILED);
    if (m->back() != 0xBC) {
        CryptoPP::Integer n = host->key.rsa().GetModulus(), v(m->data(), m->size());
        *m = IntegerBytes(n - v, m->size());
    }
    if (m->size() != 128 || (*m)[0] != 0x6A || m->back() != 0xBC) return Status(SW_VERIFY_FAILED);
    // Layout: 6A, PRND (74 bytes), K.IFD (32), SHA-1 (20), BC.
    Bytes prnd(m->begin() + 1, m->begin() + 75), kIfd(m->begin() + 75, m->begin() + 107);
    Bytes h(m->begin() + 107, m->begin() + 127);
    // SN.ICC is the last 8 bytes of EF 2F02 directly under the MF.
    File* id = image_.mf->Child(0x2F02);
    if (!id || id->data.size() < 8) return Status(SW_CONDITIONS);
    Bytes snIcc(id->data.end() - 8, id->data.end());
    if (Sha1(Cat({&prnd, &kIfd, &challenge, &snIcc})) != h) return Status(SW_VERIFY_FAILED);
    Bytes enc, mac;
    DeriveSessionKeys(kIfd, kIcc, enc, mac);
    // The send sequence counter is the last 4 bytes of RND.ICC followed by the last 4 of RND.IFD.
    Bytes ssc(challenge.begin() + 4, challenge.end());
    ssc.insert(ssc.end(), rndIfd.begin() + 4, rndIfd.end());
    // The new session replaces any earlier one at once; Dispatch already holds the old one, so a
    // protected command here gets its answer wrapped under the session that carried it.
    sm_ = std::make_unique<CwaSecureMessaging>(enc, mac, ssc);
    return Response();
}

// ---------------------------------------------------------------- proprietary commands

Response Card::ProprietaryList(Channel& ch, const Command& c) {
    if (c.p2 != 0) return Status(SW_WRONG_P1P2);
    // Numbers go out as three big-endian bytes: 70000 free bytes are 01 11 70.
    auto number = [](std::size_t v) {
        return Bytes{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    };
    switch (c.p1) {
        case 0x02: {
            Bytes ids;
            // P1 02 lists the identifiers of the current DF's children, two bytes each, in their
            // stored order.
            for (const auto& f : ch.df->children) {
                ids.push_back(std::uint8_t(f->fid >> 8));
                ids.push_back(std::uint8_t(f->fid));
            }
            return Response(ids, SW_OK);
        }
        case 0x04: return Response(number(image_.totalMemory), SW_OK);
        case 0x05: return Response(number(FreeMemory()), SW_OK);
        case 0x06:
            // P1 06 answers only when the image provides a canned answer.
            if (image_.listAnswer06.empty()) return Status(SW_WRONG_P1P2);
            return Response(image_.listAnswer06, SW_OK);
        default: return Status(SW_WRONG_P1P2);
    }
}

Response Card::PutKey(Channel& ch, const Command& c) {
    if (c.p1 != 0 || c.p2 != 0) return Status(SW_WRONG_P1P2);
    // Import needs the 54 right of the current DF, where the key goes.
    if (!Allowed(*ch.df, 0x54)) return Status(SW_SECURITY_STATUS);
    auto list = ReadTlvList(c.data);
    if (!list) return Status(SW_WRONG_DATA);
    int ref = -1;
    std::optional<Tlv> body;
    for (const auto& t : *list) {
        if (t.tag == 0xB6 || t.tag == 0xB8 || t.tag == 0xA4) {
            auto r = FindTlv(t.value, t.length, 0x84);
            // The reference here must be a single byte; a 7F48 template carries the key parts, and
            // other tags are ignored.
            if (!r || r->length != 1) return Status(SW_WRONG_DATA);
            ref = r->value[0];
        } else if (t.tag == 0x7F48) {
            body = t;
        }
    }
    if (ref < 0 || !body) return Status(SW_WRONG_DATA);
    auto parts = ReadTlvList(body->value, body->length);
    if (!parts) return Status(SW_WRONG_DATA);
    std::map<std::uint32_t, Bytes> v;
    // A repeated tag keeps its last value.
    for (const auto& t : *parts) v[t.tag] = t.Value();
    std::optional<CardKey> key;
    if (v.count(0x92) && v.count(0x93)) {  // RSA: e, p, q, q^-1 mod p, d mod (p-1), d mod (q-1)
        using CryptoPP::Integer;
        Integer p(v[0x92].data(), v[0x92].size()), q(v[0x93].data(), v[0x93].size());
        // The public exponent defaults to 65537 without DO 91; d and the CRT values are derived
        // from p, q and e.
        Integer e = v.count(0x91) ? Integer(v[0x91].data(), v[0x91].size()) : Integer(65537);
        if (p.IsZero() || q.IsZero()) return Status(SW_WRONG_DATA);
        Integer n = p * q, phi = (p - 1) * (q - 1);
        Integer d = e.InverseMod(phi);
        CryptoPP::InvertibleRSAFunction f;
        f.Initialize(n, e, d, p, q, d % (p - 1), d % (q - 1), q.InverseMod(p));
        CardKey k = CardKey::RsaPublic(IntegerBytes(n, n.ByteCount()), IntegerBytes(e, e.ByteCount()));
        CryptoPP::ByteQueue q8;
        CryptoPP::RSA::PrivateKey priv(f);
        // The private key passes through its DER encoding to become a CardKey.
        priv.DEREncode(q8);
        Bytes der(q8.CurrentSize());
        q8.Get(der.data(), der.size());
        key = CardKey::FromPkcs8(der);
    } else if (v.count(0x86)) {  // EC private value with a named or explicit curve
        std::optional<CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>> group;
        for (const auto& t : *parts) {
            // A DO 06 names the curve by object identifier; without it 81 to 85 (prime, a, b, base
            // point, order) describe it, with cofactor 87 defaulting to 1.
            if (t.tag == 0x06) {
                group = CurveFromOid(MakeTlv(0x06, t.Value()));
            }
        }
        if (!group && v.count(0x81) && v.count(0x82) && v.count(0x83) && v.count(0x84) && v.count(0x85)) {
            using CryptoPP::Integer;
            Integer p(v[0x81].data(), v[0x81].size()), a(v[0x82].data(), v[0x82].size()),
                b(v[0x83].data(), v[0x83].size()), n(v[0x85].data(), v[0x85].size());
            CryptoPP::ECP curve(p, a, b);
            CryptoPP::ECP::Point g;
            if (!curve.DecodePoint(g, v[0x84].data(), v[0x84].size())) return Status(SW_WRONG_DATA);
            Integer h = v.count(0x87) ? Integer(v[0x87].data(), v[0x87].size()) : Integer::One();
            group.emplace();
            group->Initialize(curve, g, n, h);
        }
        if (!group) return Status(SW_WRONG_DATA);
        key = CardKey::EcPrivate(*group, v[0x86]);
    }
    if (!key) return Status(SW_WRONG_DATA);
    // A key described in the current DF's key records is overwritten there when of the same type;
    // only the current DF is searched, not its ancestors.
    if (auto described = KeyFromRecords(*ch.df, std::uint8_t(ref));
        described && described->key.type() == key->type()) {
        if (!StoreKeyInRecords(*described, *key)) return Status(SW_NO_SPACE);
        return Response();
    }
    auto existing = ch.df->keys.find(std::uint8_t(ref));
    // An existing slot keeps its use settings and only takes the new key.
    if (existing != ch.df->keys.end()) {
        existing->second.key = *key;
        return Response();
    }
    // A new key may be used under the condition that allowed its import.
    KeyObject slot{*key, true, true, {}};
    auto rule = ch.df->rules.byIns.find(0x54);
    if (rule != ch.df->rules.byIns.end()) slot.useRefs = rule->second.refs;
    ch.df->keys.emplace(std::uint8_t(ref), std::move(slot));
    return Response();
}

}  // namespace sim
