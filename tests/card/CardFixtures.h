// Small scripted cards for the card-layer tests: a card that answers each
// command through a function and records what came, and a card with a few
// transparent and record files that answers like a conforming ISO 7816-4
// card (reads past the end of a file give 6B00).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/CardPeer.h"
#include "sim/SimReaders.h"

namespace cardtest {

using sim::Bytes;
using sim::FromHex;
using sim::ToHex;

// The reader the card-layer tests put their card in.
constexpr char kReader[] = "Sim Reader 0";
// The answer to reset of a ZEMA 3.0 card.
inline const Bytes kZema3Atr = FromHex("3B8F800100640000030031C073F701000000900099");

inline Bytes Sw(std::uint16_t sw) { return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)}; }
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

class ScriptedCard : public sim::CardPeer {
public:
    using Handler = std::function<Bytes(const Bytes& command)>;
    ScriptedCard(Bytes atr, Handler handler) : atr_(std::move(atr)), handler_(std::move(handler)) {}
    Bytes Atr() const override { return atr_; }
    Bytes Transmit(const Bytes& command) override {
        commands.push_back(command);
        return handler_(command);
    }
    void Reset() override { ++resets; }

    std::vector<Bytes> commands;
    int resets = 0;

private:
    Bytes atr_;
    Handler handler_;
};

// A card with transparent and record files, all selectable from anywhere by
// their FID. Reads follow ISO 7816-4: READ BINARY gives up to 256 bytes and
// 6B00 at or past the end; the odd READ RECORD gives DO 53 of up to 253 value
// bytes from the offset in DO 54 and 6B00 at a later offset at or past the
// record's end; records missing give 6A83. An extended Le asks for up to
// 65536 bytes, unless the card takes no extended reads (6700).
class FileCard : public sim::CardPeer {
public:
    std::map<std::uint16_t, Bytes> files;
    std::map<std::uint16_t, std::vector<Bytes>> recordFiles;
    std::vector<Bytes> commands;
    bool oddReadRecord = true;
    bool extendedReads = true;  // READ BINARY with an extended Le; else 6700
    std::size_t recordPiece = 253;  // DO 53 81 FD and 253 bytes: 256 in all
    std::uint16_t current = 0x3F00;

    Bytes Atr() const override { return kZema3Atr; }
    void Reset() override { current = 0x3F00; }

    Bytes Transmit(const Bytes& c) override {
        commands.push_back(c);
        if (c.size() < 4) return Sw(0x6700);
        const std::uint8_t ins = c[1];
        if (ins == 0xA4) {
            if (c[2] == 0x00) {
                current = 0x3F00;
                return Sw(0x9000);
            }
            if (c.size() < 7) return Sw(0x6700);
            const std::uint16_t fid = static_cast<std::uint16_t>(c[5] << 8 | c[6]);
            if (!files.count(fid) && !recordFiles.count(fid)) return Sw(0x6A82);
            current = fid;
            return Sw(0x9000);
        }
        if (ins == 0xB0) {
            auto it = files.find(current);
            if (it == files.end()) return Sw(0x6986);
            const std::size_t offset = static_cast<std::size_t>(c[2] << 8 | c[3]);
            const bool extendedLe = c.size() == 7 && c[4] == 0x00;
            if (extendedLe && !extendedReads) return Sw(0x6700);
            if (offset >= it->second.size()) return Sw(0x6B00);
            std::size_t le = c.size() == 5 && c[4] != 0 ? c[4] : 256;
            if (extendedLe) le = (c[5] << 8 | c[6]) == 0 ? 65536 : static_cast<std::size_t>(c[5] << 8 | c[6]);
            const std::size_t n = std::min(le, it->second.size() - offset);
            Bytes out(it->second.begin() + static_cast<long>(offset), it->second.begin() + static_cast<long>(offset + n));
            return Cat(out, Sw(0x9000));
        }
        if (ins == 0xD6) {
            auto it = files.find(current);
            if (it == files.end()) return Sw(0x6986);
            const std::size_t offset = static_cast<std::size_t>(c[2] << 8 | c[3]);
            Bytes data = Body(c);
            if (it->second.size() < offset + data.size()) it->second.resize(offset + data.size());
            std::copy(data.begin(), data.end(), it->second.begin() + static_cast<long>(offset));
            return Sw(0x9000);
        }
        if (ins == 0xB3) {
            if (!oddReadRecord) return Sw(0x6D00);
            auto it = recordFiles.find(current);
            if (it == recordFiles.end()) return Sw(0x6981);
            const std::size_t number = c[2];
            if (number == 0 || number > it->second.size()) return Sw(0x6A83);
            Bytes body = Body(c);
            const std::size_t offset = body.size() >= 4 ? static_cast<std::size_t>(body[2] << 8 | body[3]) : 0;
            const Bytes& record = it->second[number - 1];
            if (offset > 0 && offset >= record.size()) return Sw(0x6B00);
            const std::size_t n = std::min(recordPiece, record.size() - offset);
            Bytes out = {0x53};
            if (n >= 0x80) out.push_back(0x81);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), record.begin() + static_cast<long>(offset), record.begin() + static_cast<long>(offset + n));
            return Cat(out, Sw(0x9000));
        }
        return Sw(0x6D00);
    }

    // The command data of a short or extended case 3/4 APDU.
    static Bytes Body(const Bytes& c) {
        if (c.size() <= 5) return {};
        if (c[4] == 0x00 && c.size() >= 7) {
            const std::size_t n = static_cast<std::size_t>(c[5] << 8 | c[6]);
            return Bytes(c.begin() + 7, c.begin() + 7 + static_cast<long>(std::min(n, c.size() - 7)));
        }
        const std::size_t n = c[4];
        return Bytes(c.begin() + 5, c.begin() + 5 + static_cast<long>(std::min(n, c.size() - 5)));
    }
};

// A fresh simulated PC/SC service with one reader per test.
class SimReaderTest : public ::testing::Test {
protected:
    void SetUp() override { sim::SimReaders::Instance().Clear(); }
    void TearDown() override { sim::SimReaders::Instance().Clear(); }
    sim::SimReaders& Readers() { return sim::SimReaders::Instance(); }
    // The commands that went to the reader, in upper-case hex.
    std::vector<std::string> Sent(const std::string& reader) {
        std::vector<std::string> out;
        for (const auto& line : Readers().Trace(reader))
            if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
        return out;
    }
};

}  // namespace cardtest
