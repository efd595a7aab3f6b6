// What a card object knows of the card's current files from the commands it
// sent and the answers it got, so that a SELECT of what is selected already
// needs no command. Both card objects keep one, each for its own commands;
// the owner forgets it wherever the card may have moved without its knowing
// (outside its transaction, another card object's commands on the same
// connection, a reset).
//
// Known are: the current DF, once a SELECT from the top (the master file, or
// an application by its name) chose it; the current EF, once a SELECT of it
// under the current DF chose it; and the records of EFs of the current DF
// that hold a single zero byte (cut so by this object, or read so). What a
// command does to them:
//   - SELECT of the master file or by name, answered 9000: that DF, no EF;
//     refused, or any other SELECT from the top or of a DF: nothing known.
//   - SELECT of an EF: 9000 makes it the current EF; a refusal leaves the DF
//     (the card stays where it was) but the EF is no longer taken as known.
//   - The file and record commands work on the current EF and leave it so,
//     unless P1 (READ and UPDATE BINARY), P1 P2 (their odd forms) or P2
//     (record commands) name a file, which makes that file current: EF
//     unknown.
//     A write drops what was known of the records of the file it wrote (of
//     every file when that is not known); UPDATE RECORD of one zero byte
//     answered 9000 notes the record as cut.
//   - VERIFY and GET CHALLENGE change no file. GENERATE ASYMMETRIC KEY PAIR
//     works in the current DF on its key files: the DF stays, the EF is no
//     longer known.
//   - Every other command (those of the proprietary class among them), and
//     an exchange without an answer, leaves nothing known.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "iso7816/Instructions.h"

namespace iso7816 {

class CurrentFiles {
public:
    static constexpr std::uint16_t kSuccess = 0x9000;

    // After a command went out: answered false when the exchange failed or
    // brought no status word.
    void Follow(const std::uint8_t* command, std::size_t length, bool answered, std::uint16_t sw) {
        if (command == nullptr || length < 4 || !answered) {
            Forget();
            return;
        }
        // The proprietary class's instructions mean what the card makes them.
        if ((command[0] & ins::kProprietaryClass) != 0) {
            Forget();
            return;
        }
        const std::uint8_t ins = command[1], p1 = command[2], p2 = command[3];
        const Data data = DataOf(command, length);
        switch (ins) {
            case ins::INS_SELECT:
                FollowSelect(p1, data, sw);
                return;
            case ins::INS_READ_BINARY:
                if ((p1 & 0x80) != 0) ef_.reset();
                return;
            case ins::INS_READ_BINARY + 1:
                if (p1 != 0 || p2 != 0) ef_.reset();  // P1 P2 name the file
                return;
            case ins::INS_READ_RECORD:
            case ins::INS_READ_RECORD_ODD:
            case ins::INS_SEARCH_RECORD:
                if ((p2 & kShortIdBits) != 0) ef_.reset();
                return;
            case ins::INS_UPDATE_BINARY:
                DropRecordsOfWrittenFile((p1 & 0x80) != 0);
                return;
            case ins::INS_UPDATE_BINARY + 1:
                DropRecordsOfWrittenFile(p1 != 0 || p2 != 0);
                return;
            case ins::INS_UPDATE_RECORD:
            case ins::INS_UPDATE_RECORD_ODD:
            case ins::INS_APPEND_RECORD: {
                const bool byShortId = (p2 & kShortIdBits) != 0;
                DropRecordsOfWrittenFile(byShortId);
                if (ins == ins::INS_UPDATE_RECORD && !byShortId && sw == kSuccess && ef_ && data.length == 1 &&
                    data.bytes[0] == 0x00)
                    cut_.push_back({*ef_, p1});
                return;
            }
            case ins::INS_VERIFY:
            case ins::INS_GET_CHALLENGE:
                return;
            case ins::INS_GENERATE_KEY_PAIR:
                ef_.reset();
                return;
            default:
                Forget();
                return;
        }
    }

    void Forget() {
        df_.reset();
        ef_.reset();
        cut_.clear();
    }

    // The current DF is the master file (name empty) or the application of
    // that name.
    bool IsCurrentDf(const std::uint8_t* name, std::size_t length) const {
        if (!df_) return false;
        if (name == nullptr || length == 0) return df_->empty();
        return df_->size() == length && std::equal(name, name + length, df_->begin());
    }
    bool IsMasterFileCurrent() const { return IsCurrentDf(nullptr, 0); }
    bool IsCurrentEf(std::uint16_t fid) const { return ef_ && *ef_ == fid; }
    // The record of the current EF holds a single zero byte.
    bool HoldsCutRecord(std::uint8_t record) const {
        return ef_ && std::any_of(cut_.begin(), cut_.end(),
                                  [&](const Cut& c) { return c.fid == *ef_ && c.record == record; });
    }
    // A read of the current EF's record brought content (with 9000).
    void NoteRecordRead(std::uint8_t record, const std::uint8_t* content, std::size_t length) {
        if (!ef_ || HoldsCutRecord(record)) return;
        if (length == 1 && content != nullptr && content[0] == 0x00) cut_.push_back({*ef_, record});
    }

private:
    // The short-file-identifier bits of P2 of the record commands.
    static constexpr std::uint8_t kShortIdBits = 0xF8;

    struct Data {
        const std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
    };
    struct Cut {
        std::uint16_t fid;
        std::uint8_t record;
    };

    // The command data, short or extended, when it lies within the command.
    static Data DataOf(const std::uint8_t* command, std::size_t length) {
        Data data;
        if (length <= 5) return data;
        std::size_t at = 5, n = command[4];
        if (n == 0) {
            if (length <= 7) return data;  // an extended Le alone
            at = 7;
            n = static_cast<std::size_t>(command[5]) << 8 | command[6];
        }
        if (at + n <= length) {
            data.bytes = command + at;
            data.length = n;
        }
        return data;
    }

    void FollowSelect(std::uint8_t p1, const Data& data, std::uint16_t sw) {
        if (p1 == 0x00 || p1 == 0x04) {
            Forget();
            if (sw != kSuccess) return;
            df_ = p1 == 0x00 ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data.bytes, data.bytes + data.length);
            if (p1 == 0x04 && data.length == 0) df_.reset();
            return;
        }
        if (p1 != 0x02) {
            Forget();
            return;
        }
        ef_.reset();
        if (sw == kSuccess && data.length == 2) ef_ = static_cast<std::uint16_t>(data.bytes[0] << 8 | data.bytes[1]);
    }

    // A write of the current EF (or, namedFile, of a file the command names,
    // which becomes current).
    void DropRecordsOfWrittenFile(bool namedFile) {
        if (namedFile || !ef_) {
            ef_.reset();
            cut_.clear();
            return;
        }
        const std::uint16_t fid = *ef_;
        cut_.erase(std::remove_if(cut_.begin(), cut_.end(), [fid](const Cut& c) { return c.fid == fid; }), cut_.end());
    }

    std::optional<std::vector<std::uint8_t>> df_;  // empty: the master file
    std::optional<std::uint16_t> ef_;
    std::vector<Cut> cut_;
};

}  // namespace iso7816
