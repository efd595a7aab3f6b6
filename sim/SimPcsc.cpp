// The simulated PC/SC backend: the plat::SCard* calls over SimReaders.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include <cryptopp/misc.h>
#include <pthread.h>

#include "sim/SimReaders.h"

namespace plat {
// SCardTransmit below ignores the send PCI it is given and writes the T1 block into any non-null
// receive PCI, whichever protocol was asked for.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}  // namespace plat

namespace sim {
namespace {

using namespace plat;

// Readers live by value in Hub::readers, so a Reader pointer from Find stays good only until that
// vector changes: Require may push_back and RemoveReader erases. Every field is read and written
// under the hub's lock.
struct Reader {
    std::string name;
    std::shared_ptr<CardPeer> card;
    // PutIn counts this up, and each Connection keeps the value it connected under. LiveReader
    // compares the two, so a handle made before a removal and reinsertion answers
    // SCARD_W_REMOVED_CARD even though a card is present again.
    unsigned insertion = 0;  // which card this is; handles of an earlier one are stale
    // Only its low 16 bits reach the caller, as the high word of the event state. This lets a
    // watcher see a removal followed by a reinsertion between two polls even when the state bits
    // come out the same.
    unsigned events = 0;     // the event counter of the reader state
    bool powered = true;
    // Set by StrandUnpoweredCard and by SCardReconnect without a reset on an unpowered card.
    // Cleared by PutIn and ResetBy. Direct connections ignore it.
    bool stranded = false;  // unpowered, and refusing shared connections
    bool mute = false;
    unsigned resets = 0;     // resets by a connection's disposition
    // SCardTransmit counts this down after each exchange that got past its checks, and the card
    // leaves after that command's answer is made. Example: a value of 2 lets two commands succeed,
    // and the third gets SCARD_W_REMOVED_CARD.
    int removeAfter = 0;     // > 0: commands left before the card leaves
    // faults and faultCountdown are parallel: entry i of one belongs to entry i of the other.
    // InjectFault pushes to both, and SCardTransmit and ClearFaults erase from both, so they must
    // stay in step.
    std::vector<InjectedFault> faults;
    std::vector<int> faultCountdown;
    // Parallel like faults, but these countdowns count every command, while the instruction faults
    // count only commands that match them.
    std::vector<CommandFault> commandFaults;
    std::vector<int> commandCountdown;
    // Ignored by direct connections, which still succeed.
    LONG connectError = 0;   // not 0: every connection is refused so
    // Returned after the command is traced and counted but before the card sees it.
    LONG exchangeError = 0;  // not 0: every exchange fails so
    // Cleared by PutIn, TakeCardOut, ResetBy and a powering connect. Until then, status calls
    // report this old ATR and every transmit fails with SCARD_E_NOT_TRANSACTED.
    Bytes staleAtr;          // not empty: a swap the service has not noticed
    ControlHandler control;
    std::map<DWORD, Bytes> attributes;
    // Lines of "> " plus the command, "< " plus the answer, or "< error " plus the code, in the
    // order the exchanges happened.
    std::vector<std::string> trace;
    ReaderCounters counters;
    // Another application's work, waiting for a command with its
    // instruction (then due), and for the card to be free of transactions.
    std::function<void()> waitingWork;
    // Compared with byte 1 of a command, the instruction byte of an APDU.
    std::uint8_t waitingIns = 0;
    // Once a matching command has been seen, this stays set until the work runs. So work held back
    // by an open transaction runs at the end of that transaction, with no second matching command
    // needed.
    bool waitingDue = false;
};

// Wipes the service's own copies of a command and its answer when the
// exchange is over: the tests look for secrets that the module leaves in
// freed memory, and must not find the ones the service carried.
class WipedOnExit {
public:
    // The object keeps references only: both vectors must be declared before it and outlive it.
    // The vectors are wiped with whatever buffers they hold when it is destroyed, including on
    // early returns.
    WipedOnExit(Bytes& a, Bytes& b) : a_(a), b_(b) {}
    ~WipedOnExit() {
        for (Bytes* bytes : {&a_, &b_})
            if (!bytes->empty()) CryptoPP::SecureWipeBuffer(bytes->data(), bytes->size());
    }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    Bytes& a_;
    Bytes& b_;
};

// One card handle. SCardReleaseContext drops every connection of its context, and LiveReader
// checks insertion and resetsSeen against the reader on every card call.
struct Connection {
    SCARDCONTEXT context;
    std::string reader;
    unsigned insertion;
    DWORD shareMode;
    // The connection that caused a reset, or one that reconnects, is brought up to date here.
    // Every other connection answers SCARD_W_RESET_CARD until it reconnects.
    unsigned resetsSeen = 0;  // the reader's resets when it last (re)connected
    // A count, so nested begins need as many ends. TransactionsOn adds the counts of every
    // connection on the reader.
    int transactions = 0;
};

// SCardCancel and Clear set cancelled. SCardGetStatusChangeA clears it on entry and when it
// reports the cancel, so only a cancel that arrives during a wait ends that wait.
struct Context {
    bool cancelled = false;
    // The threads that listed the readers or asked for their states on it.
    std::set<std::thread::id> lookers;
};

// The whole service state behind one mutex. changed is notified on each change a status wait or a
// held listing may be waiting for.
struct Hub {
    std::mutex lock;
    std::condition_variable changed;
    bool serviceAvailable = true;
    std::vector<Reader> readers;
    unsigned readerListVersion = 0;
    std::map<SCARDCONTEXT, Context> contexts;
    std::map<SCARDHANDLE, Connection> connections;
    // Contexts and card handles come from this one counter and it is never reset, not even by
    // Clear, so no handle value is ever handed out twice.
    std::uintptr_t nextHandle = 0x1000;
    // pcscCalls counts every plat call in this file. serviceCalls counts only establishing a
    // context, listing readers and status waits.
    int serviceCalls = 0;
    int pcscCalls = 0;
    // While listingsHeld is set, SCardListReadersA blocks. listingsWaiting counts the callers
    // blocked there.
    bool listingsHeld = false;
    int listingsWaiting = 0;

    Reader* Find(const std::string& name) {
        for (auto& r : readers)
            if (r.name == name) return &r;
        return nullptr;
    }
};

void FreshLocksInChild();

// The static pointer is initialised once, on first use. Only then is the fork handler registered,
// so a fork before any use has no hub to repair.
Hub& TheHub() {
    static Hub* hub = [] {
        // A child made by fork() shares the service as it was, but not the
        // threads that were waiting in it: its locks start afresh.
        pthread_atfork(nullptr, nullptr, FreshLocksInChild);
        return new Hub;  // never destroyed: threads may still call in at exit
    }();
    return *hub;
}

// The mutex and condition variable are built anew in place without being destroyed. A lock held by
// a parent thread at fork time would otherwise stay held forever in the child. listingsWaiting is
// zeroed because the threads it counted do not exist in the child.
void FreshLocksInChild() {
    Hub& hub = TheHub();
    new (&hub.lock) std::mutex;
    new (&hub.changed) std::condition_variable;
    hub.listingsWaiting = 0;
}

// Creates an unknown reader on demand. So setup calls such as InjectFault, FailConnects or
// ClearFaults under a new name add an empty reader that then shows up in listings.
Reader& Require(Hub& hub, const std::string& name) {
    Reader* r = hub.Find(name);
    if (r == nullptr) {
        hub.readers.push_back(Reader{});
        hub.readers.back().name = name;
        ++hub.readerListVersion;
        r = &hub.readers.back();
    }
    return *r;
}

// Does nothing for an empty reader, so events moves only when a card really leaves. Connections
// are left in place and become stale through LiveReader.
void TakeCardOut(Hub& hub, Reader& r) {
    if (!r.card) return;
    r.card.reset();
    r.removeAfter = 0;
    r.staleAtr.clear();
    ++r.events;
    hub.changed.notify_all();
}

// A card goes into the reader: a new insertion, powered and reset.
void PutIn(Hub& hub, Reader& r, std::shared_ptr<CardPeer> card) {
    // Replacing a card bumps events twice, once for the removal and once here, as though the two
    // had happened apart. A null card still advances insertion and leaves the reader empty.
    if (r.card) ++r.events;  // the old card leaves first
    r.card = std::move(card);
    r.powered = true;
    r.stranded = false;
    r.mute = false;
    r.removeAfter = 0;
    r.staleAtr.clear();
    ++r.insertion;
    ++r.events;
    if (r.card) r.card->Reset();
    hub.changed.notify_all();
}

// The command fault due at this command, if any; every pending one counts
// the command. Of two due at once the one set first strikes, and the other
// is dropped.
std::optional<CommandFault> DueCommandFault(Reader& r) {
    // Each call takes one from every pending countdown, and an entry strikes when its count
    // reaches zero or below. Example: at = 3 lets two commands pass and strikes on the third, and
    // at = 0 strikes on the next command. Erased entries do not advance i.
    std::optional<CommandFault> due;
    for (std::size_t i = 0; i < r.commandFaults.size();) {
        if (--r.commandCountdown[i] > 0) {
            ++i;
            continue;
        }
        if (!due) due = r.commandFaults[i];
        r.commandFaults.erase(r.commandFaults.begin() + static_cast<long>(i));
        r.commandCountdown.erase(r.commandCountdown.begin() + static_cast<long>(i));
    }
    return due;
}

// The 32-bit code is traced as four bytes, most significant first.
void TraceError(Reader& r, LONG error) {
    r.trace.push_back("< error " + ToHex({static_cast<std::uint8_t>(error >> 24), static_cast<std::uint8_t>(error >> 16),
                                          static_cast<std::uint8_t>(error >> 8), static_cast<std::uint8_t>(error)}));
}

// Only connections to the current insertion make the reader in use or exclusive. Example: a
// present card with no connections and events = 3 gives SCARD_STATE_PRESENT | 0x00030000.
DWORD ReaderEventState(Hub& hub, const Reader& r) {
    DWORD state = r.card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    if (r.card && !r.powered) state |= SCARD_STATE_UNPOWERED;
    if (r.card && r.mute) state |= SCARD_STATE_MUTE;
    if (r.card) {
        for (const auto& c : hub.connections) {
            if (c.second.reader != r.name || c.second.insertion != r.insertion) continue;
            state |= SCARD_STATE_INUSE;
            if (c.second.shareMode == SCARD_SHARE_EXCLUSIVE) state |= SCARD_STATE_EXCLUSIVE;
        }
    }
    return state | (static_cast<DWORD>(r.events & 0xFFFF) << 16);
}

// The plug-and-play notification pseudo reader, whose state carries the number of readers in its
// high word.
bool IsPnp(const char* name) { return name != nullptr && std::strcmp(name, kPnpNotificationReader) == 0; }

Connection* FindConnection(Hub& hub, SCARDHANDLE card) {
    auto it = hub.connections.find(card);
    return it == hub.connections.end() ? nullptr : &it->second;
}

// The reader of a connection whose card is still the one it connected to,
// and has not been reset by another connection since.
LONG LiveReader(Hub& hub, SCARDHANDLE card, Reader*& reader) {
    Connection* c = FindConnection(hub, card);
    if (c == nullptr) return SCARD_E_INVALID_HANDLE;
    reader = hub.Find(c->reader);
    if (reader == nullptr) return SCARD_E_READER_UNAVAILABLE;
    if (!reader->card || reader->insertion != c->insertion) return SCARD_W_REMOVED_CARD;
    if (c->resetsSeen != reader->resets) return SCARD_W_RESET_CARD;
    return SCARD_S_SUCCESS;
}

int TransactionsOn(const Hub& hub, const std::string& reader) {
    int open = 0;
    for (const auto& c : hub.connections)
        if (c.second.reader == reader) open += c.second.transactions;
    return open;
}

// The other application's work that is due now, taken from the reader of the
// connection: before a command with its instruction (command non-null), or
// at the end of a transaction (command null), once the card is free. The
// caller runs it outside the service's lock.
std::function<void()> TakeWorkDue(Hub& hub, SCARDHANDLE card, const BYTE* command, DWORD length) {
    std::lock_guard<std::mutex> guard(hub.lock);
    Connection* c = FindConnection(hub, card);
    Reader* r = c != nullptr ? hub.Find(c->reader) : nullptr;
    if (r == nullptr || !r->waitingWork) return nullptr;
    if (command != nullptr && length >= 2 && command[1] == r->waitingIns) r->waitingDue = true;
    if (!r->waitingDue || TransactionsOn(hub, r->name) != 0) return nullptr;
    std::function<void()> work = std::move(r->waitingWork);
    r->waitingWork = nullptr;
    r->waitingDue = false;
    return work;
}

// A connection's disposition resets the card: the others see it.
void ResetBy(Hub& hub, Reader& r, SCARDHANDLE by, bool unpower) {
    r.card->Reset();
    r.staleAtr.clear();  // the service reads the answer-to-reset anew
    ++r.counters.resets;
    ++r.resets;
    r.powered = !unpower;
    r.stranded = false;
    if (auto* c = FindConnection(hub, by)) c->resetsSeen = r.resets;
    hub.changed.notify_all();
}

}  // namespace

// SimReaders keeps no state of its own: every call works on the hub.
SimReaders& SimReaders::Instance() {
    static SimReaders instance;
    return instance;
}

// Waiters find their context gone once woken and return SCARD_E_INVALID_HANDLE. The call counters
// and the handle counter are kept.
void SimReaders::Clear() {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    hub.serviceAvailable = true;
    hub.listingsHeld = false;
    hub.readers.clear();
    ++hub.readerListVersion;
    for (auto& c : hub.contexts) c.second.cancelled = true;
    hub.contexts.clear();
    hub.connections.clear();
    hub.changed.notify_all();
}

// Only SCardEstablishContext checks this flag: contexts already made keep working.
void SimReaders::SetServiceAvailable(bool available) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    hub.serviceAvailable = available;
}

void SimReaders::AddReader(const std::string& name) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, name);
    hub.changed.notify_all();
}

// Connections to the removed reader stay, and their card calls then answer
// SCARD_E_READER_UNAVAILABLE.
void SimReaders::RemoveReader(const std::string& name) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    hub.readers.erase(std::remove_if(hub.readers.begin(), hub.readers.end(),
                                     [&](const Reader& r) { return r.name == name; }),
                      hub.readers.end());
    ++hub.readerListVersion;
    hub.changed.notify_all();
}

void SimReaders::InsertCard(const std::string& reader, std::shared_ptr<CardPeer> card) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    PutIn(hub, Require(hub, reader), std::move(card));
}

void SimReaders::RemoveCard(const std::string& reader) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    if (Reader* r = hub.Find(reader)) TakeCardOut(hub, *r);
}

// Zero or a negative count sets no removal.
void SimReaders::RemoveCardAfter(const std::string& reader, int commands) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    if (Reader* r = hub.Find(reader)) r->removeAfter = commands;
}

std::shared_ptr<CardPeer> SimReaders::CardIn(const std::string& reader) const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader* r = hub.Find(reader);
    return r ? r->card : nullptr;
}

// The countdown starts at fault.nth and counts only commands that match the fault's instruction
// and its set P1 and P2.
void SimReaders::InjectFault(const std::string& reader, const InjectedFault& fault) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    r.faults.push_back(fault);
    r.faultCountdown.push_back(fault.nth);
}

// The countdown starts at fault.at and counts every command to the reader.
void SimReaders::InjectFault(const std::string& reader, const CommandFault& fault) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    r.commandFaults.push_back(fault);
    r.commandCountdown.push_back(fault.at);
}

// Returns how many faults of both kinds were still pending.
int SimReaders::ClearFaults(const std::string& reader) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    const int pending = static_cast<int>(r.faults.size() + r.commandFaults.size());
    r.faults.clear();
    r.faultCountdown.clear();
    r.commandFaults.clear();
    r.commandCountdown.clear();
    return pending;
}

void SimReaders::FailConnects(const std::string& reader, LONG error) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).connectError = error;
}

void SimReaders::FailExchanges(const std::string& reader, LONG error) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).exchangeError = error;
}

// insertion and events are left unchanged, so existing handles still look live and no watcher sees
// a change. Only the stale ATR shows the swap. Does nothing without a card in the reader or a new
// card to put in.
void SimReaders::SwapCardUnnoticed(const std::string& reader, std::shared_ptr<CardPeer> card) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    if (!r.card || !card) return;
    r.staleAtr = r.card->Atr();
    r.card = std::move(card);
    r.card->Reset();
}

// An unpowered card that is not stranded still takes shared connections, and the first one powers
// it and clears any stale ATR.
void SimReaders::SetCardPowered(const std::string& reader, bool powered) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).powered = powered;
    hub.changed.notify_all();
}

void SimReaders::StrandUnpoweredCard(const std::string& reader) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    r.powered = false;
    r.stranded = true;
    hub.changed.notify_all();
}

void SimReaders::SetCardMute(const std::string& reader, bool mute) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).mute = mute;
    hub.changed.notify_all();
}

// Releasing the hold wakes every blocked listing.
void SimReaders::HoldListings(bool hold) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    hub.listingsHeld = hold;
    hub.changed.notify_all();
}

int SimReaders::ListingsWaiting() const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return hub.listingsWaiting;
}

// SCardControl copies the handler under the lock and calls it outside.
void SimReaders::SetControlHandler(const std::string& reader, ControlHandler handler) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).control = std::move(handler);
}

void SimReaders::SetAttribute(const std::string& reader, DWORD id, const Bytes& value) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Require(hub, reader).attributes[id] = value;
}

std::vector<std::string> SimReaders::Trace(const std::string& reader) const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader* r = hub.Find(reader);
    return r ? r->trace : std::vector<std::string>();
}

void SimReaders::ClearTrace(const std::string& reader) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    if (Reader* r = hub.Find(reader)) r->trace.clear();
}

ReaderCounters SimReaders::Counters(const std::string& reader) const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader* r = hub.Find(reader);
    return r ? r->counters : ReaderCounters();
}

int SimReaders::ServiceCalls() const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return hub.serviceCalls;
}

int SimReaders::PcscCalls() const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return hub.pcscCalls;
}

int SimReaders::ContextsAlive() const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return static_cast<int>(hub.contexts.size());
}

int SimReaders::MostThreadsLookingOnOneContext() const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    std::size_t most = 0;
    for (const auto& c : hub.contexts) most = std::max(most, c.second.lookers.size());
    return static_cast<int>(most);
}

int SimReaders::OpenTransactions(const std::string& reader) const {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return TransactionsOn(hub, reader);
}

// Replaces any work already waiting on the reader and needs a new matching command before it is
// due.
void SimReaders::AnotherApplicationBefore(const std::string& reader, std::uint8_t ins, std::function<void()> work) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    Reader& r = Require(hub, reader);
    r.waitingWork = std::move(work);
    r.waitingIns = ins;
    r.waitingDue = false;
}

}  // namespace sim

namespace plat {

using sim::Hub;
using sim::Reader;

// Argument errors return before the call is counted. A call while the service is unavailable is
// counted but makes no context.
LONG SCardEstablishContext(DWORD scope, const void*, const void*, SCARDCONTEXT* context) {
    if (context == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (scope != SCARD_SCOPE_USER && scope != SCARD_SCOPE_SYSTEM && scope != SCARD_SCOPE_TERMINAL)
        return SCARD_E_INVALID_VALUE;
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    ++hub.serviceCalls;
    if (!hub.serviceAvailable) return SCARD_E_NO_SERVICE;
    *context = hub.nextHandle++;
    hub.contexts[*context] = sim::Context{};
    return SCARD_S_SUCCESS;
}

// A context's connections are dropped without any disposition, so the card is not reset. A thread
// waiting on the context wakes and returns SCARD_E_INVALID_HANDLE.
LONG SCardReleaseContext(SCARDCONTEXT context) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    if (hub.contexts.erase(context) == 0) return SCARD_E_INVALID_HANDLE;
    for (auto it = hub.connections.begin(); it != hub.connections.end();)
        it = it->second.context == context ? hub.connections.erase(it) : std::next(it);
    hub.changed.notify_all();
    return SCARD_S_SUCCESS;
}

// The list is a multi-string: each name ends in a NUL and one more NUL closes it. Readers "A" and
// "BC" give "A\0BC\0\0", 6 bytes. A null buffer asks only for the size.
LONG SCardListReadersA(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD length) {
    if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
    Hub& hub = sim::TheHub();
    std::unique_lock<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    ++hub.serviceCalls;
    if (hub.listingsHeld) {
        ++hub.listingsWaiting;
        hub.changed.wait(guard, [&] { return !hub.listingsHeld; });
        --hub.listingsWaiting;
    }
    // The context is looked up after any hold, so one released while the call waited gives
    // SCARD_E_INVALID_HANDLE. The looking thread is recorded even when there are no readers.
    const auto ctx = hub.contexts.find(context);
    if (ctx == hub.contexts.end()) return SCARD_E_INVALID_HANDLE;
    ctx->second.lookers.insert(std::this_thread::get_id());
    if (hub.readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    std::string multi;
    for (const auto& r : hub.readers) {
        multi += r.name;
        multi.push_back('\0');
    }
    multi.push_back('\0');
    const DWORD needed = static_cast<DWORD>(multi.size());
    if (readers == nullptr) {
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (*length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(readers, multi.data(), needed);
    *length = needed;
    return SCARD_S_SUCCESS;
}

LONG SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATEA* states,
                           DWORD count) {
    if (states == nullptr && count != 0) return SCARD_E_INVALID_PARAMETER;
    Hub& hub = sim::TheHub();
    std::unique_lock<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    ++hub.serviceCalls;
    auto ctx = hub.contexts.find(context);
    if (ctx == hub.contexts.end()) return SCARD_E_INVALID_HANDLE;
    ctx->second.cancelled = false;
    ctx->second.lookers.insert(std::this_thread::get_id());

    // Fills every entry's event state and reports whether any differs from what the caller passed.
    // A name that matches no reader reports SCARD_STATE_UNKNOWN. The ATR is refreshed for each
    // known reader.
    auto evaluate = [&]() {
        bool anyChange = false;
        for (DWORD i = 0; i < count; ++i) {
            SCARD_READERSTATEA& s = states[i];
            if (s.dwCurrentState & SCARD_STATE_IGNORE) {
                s.dwEventState = SCARD_STATE_IGNORE;
                continue;
            }
            DWORD now;
            if (sim::IsPnp(s.szReader)) {
                // Example: with two readers the pseudo reader's state is 0x00020000, and passing
                // that value waits for a reader to be added or removed.
                now = static_cast<DWORD>(hub.readers.size()) << 16;
            } else if (Reader* r = s.szReader ? hub.Find(s.szReader) : nullptr) {
                now = sim::ReaderEventState(hub, *r);
                s.cbAtr = 0;
                if (r->card) {
                    sim::Bytes atr = r->staleAtr.empty() ? r->card->Atr() : r->staleAtr;
                    s.cbAtr = static_cast<DWORD>(std::min(atr.size(), sizeof s.rgbAtr));
                    std::memcpy(s.rgbAtr, atr.data(), s.cbAtr);
                }
            } else {
                now = SCARD_STATE_UNKNOWN;
            }
            // The event counter in the high word takes part in the comparison. So to wait for the
            // next change, the caller must pass back the whole event state it got, without the
            // changed bit.
            bool differs = (s.dwCurrentState & ~SCARD_STATE_CHANGED) != now;
            if (sim::IsPnp(s.szReader))
                differs = (s.dwCurrentState & 0xFFFF0000u) != now;
            s.dwEventState = now | (differs ? SCARD_STATE_CHANGED : 0);
            anyChange = anyChange || differs;
        }
        return anyChange;
    };

    // A difference found at once returns at once, whatever the timeout.
    if (evaluate()) return SCARD_S_SUCCESS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        if (timeout == 0) return SCARD_E_TIMEOUT;
        if (timeout == INFINITE_WAIT) {
            // Any notify wakes this wait. The loop then checks the context and the cancel flag and
            // evaluates again, so a wake with no change only waits again.
            hub.changed.wait(guard);
        } else if (hub.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
            // At the deadline one last evaluation is made before the timeout is reported.
            if (evaluate()) return SCARD_S_SUCCESS;
            return SCARD_E_TIMEOUT;
        }
        // Looked up again because the context map may have changed while the lock was released.
        ctx = hub.contexts.find(context);
        if (ctx == hub.contexts.end()) return SCARD_E_INVALID_HANDLE;
        if (ctx->second.cancelled) {
            ctx->second.cancelled = false;
            return SCARD_E_CANCELLED;
        }
        if (evaluate()) return SCARD_S_SUCCESS;
    }
}

LONG SCardConnectA(SCARDCONTEXT context, LPCSTR readerName, DWORD shareMode, DWORD protocols,
                   SCARDHANDLE* card, LPDWORD activeProtocol) {
    if (card == nullptr || readerName == nullptr) return SCARD_E_INVALID_PARAMETER;
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    if (hub.contexts.count(context) == 0) return SCARD_E_INVALID_HANDLE;
    Reader* r = hub.Find(readerName);
    if (r == nullptr) return SCARD_E_UNKNOWN_READER;
    // Refused attempts are counted as well.
    ++r->counters.connects;
    // A direct connection needs no card and passes the connect error, mute, stranded and protocol
    // checks.
    const bool direct = shareMode == SCARD_SHARE_DIRECT;
    if (!r->card && !direct) return SCARD_E_NO_SMARTCARD;
    if (r->connectError != SCARD_S_SUCCESS && !direct) return r->connectError;
    if (r->mute && !direct) return SCARD_W_UNRESPONSIVE_CARD;
    if (r->stranded && !direct) return SCARD_W_UNPOWERED_CARD;
    if (!direct && (protocols & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)) == 0) return SCARD_E_PROTO_MISMATCH;
    // An exclusive request against any connection to the current insertion, or any request while
    // one of them is exclusive, is a sharing violation. Connections to an earlier card do not
    // count.
    for (const auto& c : hub.connections) {
        if (c.second.reader != r->name || c.second.insertion != r->insertion) continue;
        if (shareMode == SCARD_SHARE_EXCLUSIVE || c.second.shareMode == SCARD_SHARE_EXCLUSIVE)
            return SCARD_E_SHARING_VIOLATION;
    }
    *card = hub.nextHandle++;
    // The connection starts at the reader's present reset count, so resets made before it do not
    // show.
    hub.connections[*card] = sim::Connection{context, r->name, r->insertion, shareMode, r->resets};
    if (!direct && !r->powered) r->staleAtr.clear();  // powered up: the service reads the ATR
    if (!direct) r->powered = true;
    // T1 is chosen whenever the caller allows it.
    if (activeProtocol != nullptr)
        *activeProtocol = (protocols & SCARD_PROTOCOL_T1) ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    hub.changed.notify_all();
    return SCARD_S_SUCCESS;
}

// Neither the context nor the share mode is checked against other connections. Both the reset and
// the unpower initialisation go through ResetBy with unpower false, so the card ends powered.
LONG SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization,
                    LPDWORD activeProtocol) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    sim::Connection* c = sim::FindConnection(hub, card);
    if (c == nullptr) return SCARD_E_INVALID_HANDLE;
    Reader* r = hub.Find(c->reader);
    if (r == nullptr) return SCARD_E_READER_UNAVAILABLE;
    if (!r->card) return SCARD_E_NO_SMARTCARD;
    // A handle left on a removed card is carried over to the card now in the reader and becomes
    // usable again.
    if (r->insertion != c->insertion) {
        // A new card in the reader: the connection moves to it after a reset.
        c->insertion = r->insertion;
    }
    if (initialization == SCARD_RESET_CARD || initialization == SCARD_UNPOWER_CARD)
        sim::ResetBy(hub, *r, card, false);
    else if (!r->powered)
        r->stranded = true;  // left as it is: unpowered for everyone else
    // Taking the reader's reset count here is how a connection stops answering SCARD_W_RESET_CARD
    // after another one reset the card.
    c->resetsSeen = r->resets;
    c->shareMode = shareMode;
    if (activeProtocol != nullptr)
        *activeProtocol = (protocols & SCARD_PROTOCOL_T1) ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    auto it = hub.connections.find(card);
    if (it == hub.connections.end()) return SCARD_E_INVALID_HANDLE;
    Reader* r = hub.Find(it->second.reader);
    // Only a reset or unpower disposition touches the card, and only while the card the connection
    // made is still in. Any other disposition just drops the connection.
    if (r != nullptr && r->card && r->insertion == it->second.insertion &&
        (disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD))
        sim::ResetBy(hub, *r, card, disposition == SCARD_UNPOWER_CARD);
    hub.connections.erase(it);
    hub.changed.notify_all();
    return SCARD_S_SUCCESS;
}

// Transactions are only counted: a begin never waits for, or is refused by, another connection's
// transaction. The counts feed TakeWorkDue and the count of commands outside a transaction.
LONG SCardBeginTransaction(SCARDHANDLE card) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    Reader* r = nullptr;
    LONG rv = sim::LiveReader(hub, card, r);
    if (rv != SCARD_S_SUCCESS) return rv;
    ++hub.connections[card].transactions;
    ++r->counters.beginTransactions;
    return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    Hub& hub = sim::TheHub();
    // The lambda limits the lock to its body, so the waiting work below runs unlocked.
    const LONG rv = [&] {
        std::lock_guard<std::mutex> guard(hub.lock);
        ++hub.pcscCalls;
        sim::Connection* c = sim::FindConnection(hub, card);
        if (c == nullptr) return SCARD_E_INVALID_HANDLE;
        Reader* r = hub.Find(c->reader);
        // Ends are counted before the checks, failed ones included.
        if (r != nullptr) ++r->counters.endTransactions;
        if (c->transactions == 0) return SCARD_E_NOT_TRANSACTED;
        // The count drops before the liveness check. An end on a removed or reset card still
        // closes the transaction while it returns the warning.
        --c->transactions;
        Reader* live = nullptr;
        const LONG alive = sim::LiveReader(hub, card, live);
        if (alive != SCARD_S_SUCCESS) return alive;
        // This resets only the card itself: other connections see no SCARD_W_RESET_CARD and the
        // reset counter does not move.
        if (disposition == SCARD_RESET_CARD || disposition == SCARD_UNPOWER_CARD) live->card->Reset();
        return SCARD_S_SUCCESS;
    }();
    // Another application waiting for the card gets it now.
    if (const std::function<void()> work = sim::TakeWorkDue(hub, card, nullptr, 0)) work();
    return rv;
}

LONG SCardStatusA(SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state,
                  LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    Reader* r = nullptr;
    LONG rv = sim::LiveReader(hub, card, r);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (readerLength != nullptr) {
        // The name comes as a multi-string with its own NUL and a closing one. Example: "R1" needs
        // 4.
        const DWORD needed = static_cast<DWORD>(r->name.size() + 2);
        if (readerNames != nullptr) {
            if (*readerLength < needed) {
                *readerLength = needed;
                return SCARD_E_INSUFFICIENT_BUFFER;
            }
            std::memcpy(readerNames, r->name.c_str(), r->name.size() + 1);
            readerNames[r->name.size() + 1] = '\0';
        }
        *readerLength = needed;
    }
    sim::Bytes answer = r->staleAtr.empty() ? r->card->Atr() : r->staleAtr;
    if (atrLength != nullptr) {
        if (atr != nullptr) {
            if (*atrLength < answer.size()) {
                *atrLength = static_cast<DWORD>(answer.size());
                return SCARD_E_INSUFFICIENT_BUFFER;
            }
            std::memcpy(atr, answer.data(), answer.size());
        }
        *atrLength = static_cast<DWORD>(answer.size());
    }
    // The state is always SCARD_SPECIFIC and the protocol always T1.
    if (state != nullptr) *state = SCARD_SPECIFIC;
    if (protocol != nullptr) *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST*, const BYTE* sendBuffer,
                   DWORD sendLength, SCARD_IO_REQUEST* recvPci, LPBYTE recvBuffer,
                   LPDWORD recvLength) {
    if (sendBuffer == nullptr || sendLength == 0 || recvBuffer == nullptr || recvLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The steps run in order: argument check, waiting work (unlocked), liveness, counters, trace,
    // exchange error, stale ATR, command faults, instruction faults, the card's own exchange,
    // removal countdown, injected error, copy out.
    Hub& hub = sim::TheHub();
    // Another application waiting for a command of this kind goes first,
    // unless a transaction keeps the card.
    if (const std::function<void()> work = sim::TakeWorkDue(hub, card, sendBuffer, sendLength)) work();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    Reader* r = nullptr;
    LONG rv = sim::LiveReader(hub, card, r);
    if (rv != SCARD_S_SUCCESS) return rv;
    ++r->counters.transmits;
    if (hub.connections[card].transactions == 0) ++r->counters.transmitsOutsideTransaction;
    sim::Bytes command(sendBuffer, sendBuffer + sendLength);
    // Traced before the error checks, so refused commands still show in the trace.
    r->trace.push_back("> " + sim::ToHex(command));
    if (r->exchangeError != SCARD_S_SUCCESS) return r->exchangeError;
    if (!r->staleAtr.empty()) return SCARD_E_NOT_TRANSACTED;

    sim::Bytes response;
    const sim::WipedOnExit wiped(command, response);
    LONG injected = SCARD_S_SUCCESS;
    bool faulted = false;
    // A command fault marks the command faulted, and the instruction-fault loop then never runs,
    // so their countdowns do not move for this command.
    if (const std::optional<sim::CommandFault> due = sim::DueCommandFault(*r)) {
        faulted = true;
        switch (due->kind) {
            case sim::CommandFaultKind::Refused:
                // The card never sees the command, and the caller gets only the status word.
                response = {static_cast<std::uint8_t>(due->sw >> 8), static_cast<std::uint8_t>(due->sw)};
                break;
            case sim::CommandFaultKind::WrongAnswer:
                response = due->answer.empty() ? sim::Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00} : due->answer;
                break;
            case sim::CommandFaultKind::CutAnswer:
                // At most the first byte of the scripted answer is kept, so an empty answer gives
                // an empty response.
                response = sim::Bytes(due->answer.begin(),
                                      due->answer.begin() + std::min<std::size_t>(1, due->answer.size()));
                break;
            case sim::CommandFaultKind::OverlongAnswer:
                response = r->card->Transmit(command);
                // The extra bytes go in before the status word, or at the front of an answer
                // shorter than two bytes. Example: 01 02 90 00 with extra = 3 gives 01 02 A5 A5 A5
                // 90 00.
                response.insert(response.end() - std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(response.size())),
                                due->extra, 0xA5);
                break;
            case sim::CommandFaultKind::AnswerLost:
                response = r->card->Transmit(command);
                // The card has carried out the command, but the caller gets only the error.
                injected = due->error;
                break;
            case sim::CommandFaultKind::CardPulled:
            case sim::CommandFaultKind::CardPulledForAMoment: {
                // The card is held here before TakeCardOut drops it, so the same card and its
                // state can go straight back in. PutIn advances insertion, so the handle is stale
                // either way.
                std::shared_ptr<sim::CardPeer> card = r->card;
                sim::TakeCardOut(hub, *r);
                if (due->kind == sim::CommandFaultKind::CardPulledForAMoment) sim::PutIn(hub, *r, card);
                sim::TraceError(*r, SCARD_W_REMOVED_CARD);
                return SCARD_W_REMOVED_CARD;
            }
            case sim::CommandFaultKind::CardReset:
                // No connection is brought up to date, so the sender sees the reset at its next
                // call as well.
                sim::ResetBy(hub, *r, 0, false);
                sim::TraceError(*r, SCARD_W_RESET_CARD);
                return SCARD_W_RESET_CARD;
        }
    }
    // Commands shorter than four bytes never match. A negative P1 or P2 in the fault matches any
    // value. Each matching fault loses one from its countdown until one reaches zero and strikes,
    // and the loop then stops.
    for (size_t i = 0; i < r->faults.size() && !faulted; ++i) {
        const sim::InjectedFault& f = r->faults[i];
        if (command.size() < 4 || command[1] != f.ins) continue;
        if (f.p1 >= 0 && command[2] != f.p1) continue;
        if (f.p2 >= 0 && command[3] != f.p2) continue;
        if (--r->faultCountdown[i] > 0) continue;
        faulted = true;
        // The card processes the command even though its answer is replaced.
        if (f.carriedOut) r->card->Transmit(command);
        injected = f.pcscError;
        response = f.data;
        // With noAnswer set, only the scripted data goes back, without a status word.
        if (!f.noAnswer) {
            response.push_back(static_cast<std::uint8_t>(f.sw >> 8));
            response.push_back(static_cast<std::uint8_t>(f.sw));
        }
        r->faults.erase(r->faults.begin() + static_cast<long>(i));
        r->faultCountdown.erase(r->faultCountdown.begin() + static_cast<long>(i));
    }
    if (!faulted) response = r->card->Transmit(command);
    // Faulted commands that got this far count toward the removal too.
    if (r->removeAfter > 0 && --r->removeAfter == 0) sim::TakeCardOut(hub, *r);
    if (injected != SCARD_S_SUCCESS) {
        sim::TraceError(*r, injected);
        return injected;
    }
    r->trace.push_back("< " + sim::ToHex(response));
    // On a short buffer recvLength is left as it was. The card has already processed the command
    // and the trace already shows the answer.
    if (*recvLength < response.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    if (!response.empty()) std::memcpy(recvBuffer, response.data(), response.size());
    *recvLength = static_cast<DWORD>(response.size());
    if (recvPci != nullptr) *recvPci = g_rgSCardT1Pci;
    return SCARD_S_SUCCESS;
}

LONG SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inLength,
                  void* outBuffer, DWORD outLength, LPDWORD bytesReturned) {
    Hub& hub = sim::TheHub();
    sim::ControlHandler handler;
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        ++hub.pcscCalls;
        Reader* r = nullptr;
        LONG rv = sim::LiveReader(hub, card, r);
        if (rv != SCARD_S_SUCCESS) return rv;
        ++r->counters.controls;
        // The handler is copied so it can run after the lock is released.
        handler = r->control;
    }
    // The handler runs outside the lock: a scripted PIN pad may wait.
    sim::Bytes in;
    if (inBuffer != nullptr)
        in.assign(static_cast<const BYTE*>(inBuffer), static_cast<const BYTE*>(inBuffer) + inLength);
    sim::Bytes out;
    LONG rv;
    if (handler) {
        rv = handler(controlCode, in, out);
    } else {
        // A reader without features answers the feature request with an empty list.
        rv = controlCode == ScardCtlCode(3400) ? SCARD_S_SUCCESS : SCARD_E_UNSUPPORTED_FEATURE;
    }
    if (rv != SCARD_S_SUCCESS) return rv;
    // An answer too large for the buffer, or any answer with no buffer to hold it, fails without
    // setting bytesReturned.
    if (out.size() > outLength || (outBuffer == nullptr && !out.empty()))
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!out.empty()) std::memcpy(outBuffer, out.data(), out.size());
    if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(out.size());
    return SCARD_S_SUCCESS;
}

LONG SCardGetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute, LPDWORD length) {
    if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    Reader* r = nullptr;
    LONG rv = sim::LiveReader(hub, card, r);
    if (rv != SCARD_S_SUCCESS) return rv;
    // Only attributes set with SetAttribute exist. A null buffer asks only for the size.
    auto it = r->attributes.find(attributeId);
    if (it == r->attributes.end()) return SCARD_E_UNSUPPORTED_FEATURE;
    const DWORD size = static_cast<DWORD>(it->second.size());
    if (attribute != nullptr) {
        if (*length < size) {
            *length = size;
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(attribute, it->second.data(), size);
    }
    *length = size;
    return SCARD_S_SUCCESS;
}

LONG SCardCancel(SCARDCONTEXT context) {
    Hub& hub = sim::TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    ++hub.pcscCalls;
    auto it = hub.contexts.find(context);
    if (it == hub.contexts.end()) return SCARD_E_INVALID_HANDLE;
    // Wakes every waiter, but only waits on this context return SCARD_E_CANCELLED. The others
    // evaluate again and go on waiting.
    it->second.cancelled = true;
    hub.changed.notify_all();
    return SCARD_S_SUCCESS;
}

}  // namespace plat
