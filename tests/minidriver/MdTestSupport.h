// The minidriver tests' peer: a simulated reader with a card in it, and a
// PC/SC context and card handle of the test's own on it, as the token holds
// them; the card object under test borrows them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "minidriver/MdCard.h"
#include "sim/SimReaders.h"
#include "tests/card/CardFixtures.h"

namespace mdtest {

using sim::Bytes;
using sim::FromHex;
using sim::ToHex;

inline constexpr char kReader[] = "Md Reader";
inline const char* kMavik4Atr = "3B9F968031FE45006401000400 31C073F7010000900000";

using cardtest::Cat;
using cardtest::Pattern;
using cardtest::Sw;

// A card that answers every command through a function.
class FunctionCard : public cardtest::ScriptedCard {
public:
    explicit FunctionCard(Handler handler) : ScriptedCard(FromHex(kMavik4Atr), std::move(handler)) {}
};

// A card that answers 9000, or the given answer, to everything.
inline std::shared_ptr<sim::CardPeer> Answering(const std::string& answerHex = "9000") {
    const Bytes answer = FromHex(answerHex);
    return std::make_shared<FunctionCard>([answer](const Bytes&) { return answer; });
}

class MdSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        Readers().Clear();
        Readers().AddReader(kReader);
    }
    void TearDown() override {
        if (handle_ != 0) plat::SCardDisconnect(handle_, plat::SCARD_LEAVE_CARD);
        if (context_ != 0) plat::SCardReleaseContext(context_);
        Readers().Clear();
    }
    sim::SimReaders& Readers() { return sim::SimReaders::Instance(); }

    // The card in the reader and the test's own connection to it.
    void Insert(std::shared_ptr<sim::CardPeer> card) {
        Readers().InsertCard(kReader, std::move(card));
        ASSERT_EQ(plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context_), 0);
        plat::DWORD protocol = 0;
        ASSERT_EQ(plat::SCardConnectA(context_, kReader, plat::SCARD_SHARE_SHARED,
                                      plat::SCARD_PROTOCOL_T0 | plat::SCARD_PROTOCOL_T1, &handle_, &protocol),
                  0);
        Readers().ClearTrace(kReader);
    }
    // After a pull: the test's connection closed, the card put back, a new
    // connection to it and the user's PIN verified again.
    void PutCardBack(std::shared_ptr<sim::CardPeer> card) {
        plat::SCardDisconnect(handle_, plat::SCARD_LEAVE_CARD);
        plat::SCardReleaseContext(context_);
        handle_ = 0;
        context_ = 0;
        Insert(std::move(card));
        VerifyUserPin();
    }
    // A card object on the test's connection, as an updater makes one.
    std::unique_ptr<MdCard> MakeCard(const MdCardInfo& info = MdCardInfo()) {
        MdConfig settings;
        settings.updaterFlag = 1;
        return MdCard::CreateForHandle(settings, context_, handle_, info);
    }
    // The commands sent since the last ClearTrace, in upper-case hex.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const auto& line : Readers().Trace(kReader))
            if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
        return out;
    }
    void ClearTrace() { Readers().ClearTrace(kReader); }
    // The nth (from 1) next command with this INS (and P1, P2 when given)
    // is answered with sw alone.
    void Refuse(std::uint8_t ins, int p1, int p2, int nth, std::uint16_t sw) {
        sim::InjectedFault fault;
        fault.ins = ins;
        fault.p1 = p1;
        fault.p2 = p2;
        fault.nth = nth;
        fault.sw = sw;
        Readers().InjectFault(kReader, fault);
    }
    // Raw exchange on the test's handle; the answer in hex.
    std::string Send(const std::string& commandHex) {
        const Bytes command = FromHex(commandHex);
        plat::BYTE answer[4096];
        plat::DWORD n = sizeof answer;
        if (plat::SCardTransmit(handle_, SCARD_PCI_T1, command.data(), static_cast<plat::DWORD>(command.size()),
                                nullptr, answer, &n) != 0)
            return "error";
        return ToHex(answer, n);
    }
    void VerifyUserPin() { ASSERT_EQ(Send("0020000006313233343536"), "9000"); }

    plat::SCARDCONTEXT context_ = 0;
    plat::SCARDHANDLE handle_ = 0;
};

}  // namespace mdtest
