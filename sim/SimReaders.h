// The simulated PC/SC service that the module's tests link instead of
// pcsc-lite: named readers, cards put in and taken out at any moment, reader
// attributes and control codes, transactions, resets, injected faults and a
// trace of every exchange. Everything is reached through SimReaders::Instance().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Pcsc.h"
#include "sim/CardPeer.h"
#include "sim/engine/Apdu.h"  // ToHex, FromHex

namespace sim {

// A fault for a later command: the nth command (counted from when the fault
// is set) whose INS, and P1/P2 when given, match gets either the data and the
// status word sw as its whole answer or the PC/SC error pcscError from
// SCardTransmit. With carriedOut the card acts on the command first and only
// its answer is replaced: an answer lost on the way back. With noAnswer the
// exchange succeeds and brings no bytes at all (no status word either).
struct InjectedFault {
    std::uint8_t ins = 0;
    int p1 = -1;  // -1: any
    int p2 = -1;  // -1: any
    int nth = 1;
    std::uint16_t sw = 0;
    plat::LONG pcscError = 0;
    Bytes data = {};
    bool carriedOut = false;
    bool noAnswer = false;
};

// What can go wrong with one command on its way to the card and back, as
// cards and readers fail in the middle of an operation.
enum class CommandFaultKind {
    Refused,           // answered with the status word alone; the card does nothing
    WrongAnswer,       // answered with other bytes (9000 after data of no use, say); the card does nothing
    CutAnswer,         // answered with fewer bytes than a status word (the answer's bytes as they are:
                       // none, or one); the card does nothing
    OverlongAnswer,    // carried out; its answer comes with extra bytes before the status word
    AnswerLost,        // carried out; the exchange then fails with a transport error
    CardPulled,        // the card leaves the reader as the command is sent, and never gets it
    CardPulledForAMoment,  // the same, and the card is put back at once: a new insertion, reset,
                           // its files, PINs and keys as they were
    CardReset,         // the card is reset (powered off and on) as the command is sent, and never
                       // gets it: its selection and PIN state are gone, and the connection finds
                       // SCARD_W_RESET_CARD, as after another application's reset
};

// A fault for the nth command the reader's card is sent from when the fault
// is set, whatever its instruction. The fields a kind does not use are
// left alone.
struct CommandFault {
    CommandFaultKind kind = CommandFaultKind::Refused;
    int at = 1;
    std::uint16_t sw = 0x6581;                              // Refused
    Bytes answer;                                           // WrongAnswer (none: DE AD BE EF 90 00), CutAnswer
    std::size_t extra = 600;                                // OverlongAnswer
    plat::LONG error = plat::SCARD_F_COMM_ERROR;            // AnswerLost

    // The nth command from now refused with the status word, or answered
    // with these bytes (data and status word) without being carried out.
    static CommandFault RefusedWith(int at, std::uint16_t sw) {
        CommandFault fault;
        fault.at = at;
        fault.sw = sw;
        return fault;
    }
    static CommandFault AnsweredWith(int at, Bytes answer = {}) {
        CommandFault fault;
        fault.kind = CommandFaultKind::WrongAnswer;
        fault.at = at;
        fault.answer = std::move(answer);
        return fault;
    }
};

// Counts of what the backend was asked to do for one reader.
struct ReaderCounters {
    int connects = 0;
    int transmits = 0;
    int beginTransactions = 0;
    int endTransactions = 0;
    int resets = 0;
    int controls = 0;
    // Commands sent on a connection that held no transaction: another
    // application's commands could have come between them.
    int transmitsOutsideTransaction = 0;
};

// Reader control: receives the control code as Windows numbers it, answers
// with the bytes it writes to out and a PC/SC code.
using ControlHandler =
    std::function<plat::LONG(plat::DWORD code, const Bytes& in, Bytes& out)>;

class SimReaders {
public:
    static SimReaders& Instance();

    // Back to no readers, the service running, every context and handle gone.
    void Clear();

    void SetServiceAvailable(bool available);
    void AddReader(const std::string& name);
    void RemoveReader(const std::string& name);

    void InsertCard(const std::string& reader, std::shared_ptr<CardPeer> card);
    void RemoveCard(const std::string& reader);
    // The card leaves the reader right after answering its nth next command.
    void RemoveCardAfter(const std::string& reader, int commands);
    std::shared_ptr<CardPeer> CardIn(const std::string& reader) const;

    // The card's power, as the service reports it: an unpowered card is
    // present and SCARD_STATE_UNPOWERED until a connection powers it. A
    // connection that goes with SCARD_UNPOWER_CARD or SCARD_RESET_CARD
    // resets the card; every other connection to it then gets
    // SCARD_W_RESET_CARD until it reconnects. One that reconnects leaving an
    // unpowered card as it is strands it, as pcsc-lite does: until a
    // connection resets it, new shared connections get SCARD_W_UNPOWERED_CARD
    // (a direct connection works).
    void SetCardPowered(const std::string& reader, bool powered);
    // An unpowered card in that stranded state.
    void StrandUnpoweredCard(const std::string& reader);
    // A mute card: present, SCARD_STATE_MUTE, and every connection refused.
    void SetCardMute(const std::string& reader, bool mute);

    // While held, every SCardListReadersA waits (outside the service's lock)
    // until released: a slow service call, for the tests of what waits for
    // what. ListingsWaiting() tells how many calls wait now.
    void HoldListings(bool hold);
    int ListingsWaiting() const;

    // Another application's work on the reader's card, as a process that
    // waits for the card would do it: it runs once, on the calling thread,
    // just before the card is next sent a command with the instruction ins,
    // unless a connection holds a transaction then; in that case as soon as
    // the last transaction on the reader ends (the other application was
    // waiting to begin its own). Its own commands do not wake it again.
    void AnotherApplicationBefore(const std::string& reader, std::uint8_t ins, std::function<void()> work);

    void InjectFault(const std::string& reader, const InjectedFault& fault);
    void InjectFault(const std::string& reader, const CommandFault& fault);
    // Drops the faults of either form that have not struck yet; how many
    // there were.
    int ClearFaults(const std::string& reader);
    // From now on, until called again with 0, connections to the reader's
    // card (direct ones excepted) are refused, or exchanges with it fail,
    // with the PC/SC error: as the service may answer while a card is being
    // inserted, swapped, reset or powered.
    void FailConnects(const std::string& reader, plat::LONG error);
    void FailExchanges(const std::string& reader, plat::LONG error);
    // Another card takes the place of the one in the reader so quickly that
    // the service does not notice: the reader's state keeps the old card's
    // answer-to-reset and event count, and exchanges fail with
    // SCARD_E_NOT_TRANSACTED, until the card is powered anew (a reset, or a
    // connection to it unpowered). So pcscd behaves with vpcd.
    void SwapCardUnnoticed(const std::string& reader, std::shared_ptr<CardPeer> card);
    void SetControlHandler(const std::string& reader, ControlHandler handler);
    void SetAttribute(const std::string& reader, plat::DWORD id, const Bytes& value);

    // Every exchange as "> command" and "< response" lines in upper-case hex.
    std::vector<std::string> Trace(const std::string& reader) const;
    void ClearTrace(const std::string& reader);
    ReaderCounters Counters(const std::string& reader) const;
    // How many transactions are open on the reader's connections.
    int OpenTransactions(const std::string& reader) const;
    // How many contexts are established and not released.
    int ContextsAlive() const;
    // Of the contexts alive, the most threads that listed the readers or
    // asked for their states on one of them.
    int MostThreadsLookingOnOneContext() const;
    // How many calls reached the service (contexts, listings, status
    // queries), from any thread.
    int ServiceCalls() const;
    // How many PC/SC calls of any kind were made, from any thread: each is
    // a round trip to the service of a real system.
    int PcscCalls() const;

private:
    SimReaders() = default;
};

}  // namespace sim
