// A fault at the nth card command of a call, for the tests that cut a write
// at every command in turn: the card pulled there (for good, until the test
// puts it back), the command refused, carried out with its answer lost, or
// answered 9000 with content the command cannot have given. The commands are
// those a dry run of the same call on the same card kind sent (as the trace
// gives them, in hex); the fault is armed on the nth one by its instruction,
// parameters and how many alike went before it.
#pragma once

#include <string>
#include <vector>

#include "sim/SimReaders.h"

namespace commandfaults {

enum class Kind {
    Pulled,        // the card leaves before the command reaches it
    Refused,       // 6581
    AnswerLost,    // the card acts; the reader reports the exchange failed
    WrongContent,  // DEADBEEF 9000, the card not acting
    LongAnswer,    // 600 bytes and 9000, the card not acting
};

inline const char* Name(Kind kind) {
    switch (kind) {
        case Kind::Pulled: return "pulled";
        case Kind::Refused: return "refused";
        case Kind::AnswerLost: return "answer lost";
        case Kind::WrongContent: return "DEADBEEF 9000";
        case Kind::LongAnswer: return "600 bytes 9000";
    }
    return "?";
}

// Whether the card is still there after the fault.
inline bool CardStays(Kind kind) { return kind != Kind::Pulled; }

inline int HexByte(const std::string& command, std::size_t at) { return std::stoi(command.substr(2 * at, 2), nullptr, 16); }

// Arms the fault on command n (1-based) of commands.
inline void Arm(const std::string& reader, const std::vector<std::string>& commands, std::size_t n, Kind kind) {
    sim::SimReaders& readers = sim::SimReaders::Instance();
    if (kind == Kind::Pulled) {
        if (n <= 1)
            readers.RemoveCard(reader);
        else
            readers.RemoveCardAfter(reader, static_cast<int>(n - 1));
        return;
    }
    const std::string& target = commands.at(n - 1);
    sim::InjectedFault fault;
    fault.ins = static_cast<std::uint8_t>(HexByte(target, 1));
    fault.p1 = HexByte(target, 2);
    fault.p2 = HexByte(target, 3);
    fault.nth = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (commands[i].size() >= 8 && commands[i].compare(2, 6, target, 2, 6) == 0) ++fault.nth;
    switch (kind) {
        case Kind::Refused:
            fault.sw = 0x6581;
            break;
        case Kind::AnswerLost:
            fault.carriedOut = true;
            fault.pcscError = plat::SCARD_E_NOT_TRANSACTED;
            break;
        case Kind::WrongContent:
            fault.sw = 0x9000;
            fault.data = {0xDE, 0xAD, 0xBE, 0xEF};
            break;
        case Kind::LongAnswer:
            fault.sw = 0x9000;
            fault.data = sim::Bytes(600, 0x5A);
            break;
        case Kind::Pulled:
            break;
    }
    readers.InjectFault(reader, fault);
}

}  // namespace commandfaults
