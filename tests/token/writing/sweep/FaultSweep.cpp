#include "tests/token/writing/sweep/FaultSweep.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/support/AnotherProcess.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TestEdition.h"

namespace sweep {

const char* const kNoFault = "no fault";
const char* const kBeforeTheCall = "before the call";
const char* const kAnotherApplication = "another application's call before it";

namespace {

// A fault kind as data: name, kind, status word of a refusal, the bytes of
// a cut answer, whether the card carries the command out, every how many
// commands it strikes.
struct FaultRow {
    const char* name;
    sim::CommandFaultKind kind;
    std::uint16_t sw;
    sim::Bytes answer;
    bool carriedOut;
    int every;
};

std::vector<SweepFault> FaultsOf(std::initializer_list<FaultRow> rows) {
    std::vector<SweepFault> faults;
    for (const FaultRow& row : rows) {
        SweepFault f;
        f.name = row.name;
        f.fault.kind = row.kind;
        f.fault.sw = row.sw;
        f.fault.answer = row.answer;
        f.carriedOut = row.carriedOut;
        f.every = row.every;
        faults.push_back(f);
    }
    return faults;
}

}  // namespace

// A refusal strikes at every command with 6581, at every third (and the
// first and last) with 6A84 and 6982. The wrong answer is DE AD BE EF 90 00,
// the overlong one 600 bytes too long, the lost one SCARD_F_COMM_ERROR.
const std::vector<SweepFault>& SweepFaults() {
    using K = sim::CommandFaultKind;
    static const std::vector<SweepFault> kFaults = FaultsOf({
        {"refused 6581", K::Refused, 0x6581, {}, false, 1},
        {"refused 6A84", K::Refused, 0x6A84, {}, false, 3},
        {"refused 6982", K::Refused, 0x6982, {}, false, 3},
        {"wrong answer", K::WrongAnswer, 0, {}, false, 1},
        {"overlong answer", K::OverlongAnswer, 0, {}, true, 1},
        {"answer lost", K::AnswerLost, 0, {}, true, 1},
        {"card pulled", K::CardPulled, 0, {}, false, 1},
        {"card pulled for a moment", K::CardPulledForAMoment, 0, {}, false, 1},
    });
    return kFaults;
}

// Every kind but the answer lost leaves the command undone; a pulled card,
// one pulled for a moment and a reset make the card forget its selection
// (and the reset its PIN). The kinds whose answers a call takes as another
// kind's (a card gone for good as one gone for a moment, a refusal as
// another, one byte as none) strike every third command, the first and
// last.
const std::vector<SweepFault>& SecondViewFaults() {
    using K = sim::CommandFaultKind;
    static const std::vector<SweepFault> kFaults = FaultsOf({
        {"answer lost", K::AnswerLost, 0, {}, true, 1},
        {"card pulled", K::CardPulled, 0, {}, false, 3},
        {"card pulled for a moment", K::CardPulledForAMoment, 0, {}, false, 1},
        {"refused 6A82", K::Refused, 0x6A82, {}, false, 1},
        {"refused 6982", K::Refused, 0x6982, {}, false, 3},
        {"wrong answer", K::WrongAnswer, 0, {}, false, 1},
        {"one byte of an answer", K::CutAnswer, 0, {0x90}, false, 3},
        {"no answer", K::CutAnswer, 0, {}, false, 1},
        {"card reset", K::CardReset, 0, {}, false, 1},
    });
    return kFaults;
}

CK_OBJECT_HANDLE OperationToken::Labelled(CK_OBJECT_CLASS objectClass, const std::string& label) const {
    const std::vector<CK_OBJECT_HANDLE> found = Find(objectClass, label);
    return found.size() == 1 ? found.front() : 0;
}

Bytes OperationToken::CertificateFor(CK_OBJECT_HANDLE publicKey, const std::string& name, unsigned long serial) const {
    const std::optional<sim::CardKey> key = PublicKey(publicKey);
    if (!key) return {};
    sim::CertificateRequest request;
    request.subjectCommonName = name;
    request.subjectKey = &*key;
    request.serial = serial;
    return sim::IssueCertificate(request);
}

namespace {

constexpr const char* kReader = "Reader A";
constexpr CK_SLOT_ID kSlot = 5;

// The keys the simulated card generates: fixed ones, so that every run of
// a generation makes the same key and the success states compare. Each
// follows from the key it replaces, so that a generation after another one
// (the second view's) makes a key of its own.
std::optional<sim::CardKey> FixedGeneratedKey(const sim::CardKey& old, const sim::Bytes& curve) {
    const sim::Bytes held = old.type() == sim::CardKey::Type::Rsa ? old.Modulus() : old.EcPoint();
    const std::string seed = ":generated in a sweep from " +
                             sim::ToHex(sim::Bytes(held.end() - std::min<long>(8, long(held.size())), held.end()));
    if (curve.empty() && old.type() == sim::CardKey::Type::Rsa)
        return sim::images::Key("derived-rsa" + std::to_string(old.ModulusBytes() * 8) + seed);
    const sim::Bytes oid = curve.empty() ? old.CurveOidDer() : curve;
    for (const char* name :
         {"secp256r1", "secp384r1", "secp256k1", "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"})
        if (sim::CurveOid(name) == oid) return sim::images::Key(std::string("derived-ec:") + name + seed);
    return std::nullopt;
}

sim::CardOptions Options() {
    sim::CardOptions options;
    options.generatedKeys = FixedGeneratedKey;
    return options;
}

sim::SimReaders& Readers() { return sim::SimReaders::Instance(); }

// The module of one process, over the card in the reader; finalised when it goes.
class Process {
public:
    Process(const std::shared_ptr<sim::Card>& card, Edition edition) {
        Readers().Clear();
        Readers().AddReader(kReader);
        Readers().InsertCard(kReader, card);
        SetTestEdition(edition);
        initialised_ = C_Initialize(nullptr) == CKR_OK;
        if (initialised_ && C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_) == CKR_OK)
            loggedIn_ =
                C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(sim::images::kUserPin)),
                        6) == CKR_OK;
    }
    ~Process() { C_Finalize(nullptr); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool LoggedIn() const { return loggedIn_; }
    CK_SESSION_HANDLE Session() const { return session_; }

private:
    bool initialised_ = false;
    bool loggedIn_ = false;
    CK_SESSION_HANDLE session_ = 0;
};

// The commands the card was sent since the trace was cleared, in hex.
std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const std::string& line : Readers().Trace(kReader))
        if (line.rfind("> ", 0) == 0) out.push_back(line.substr(2));
    return out;
}

// Instructions that change what the card holds; GENERATE ASYMMETRIC KEY
// PAIR (47) but in its reading form (P1 81).
bool IsWrite(const std::string& command) {
    static const std::set<std::string> kWrites = {"D6", "D7", "DC", "DD", "E2", "E0", "E4", "44", "04", "54", "47", "E6", "E8"};
    if (command.size() >= 6 && command.substr(2, 4) == "4781") return false;
    return command.size() >= 4 && kWrites.count(command.substr(2, 2)) != 0;
}

struct Detection {
    TokenState state;
    std::vector<std::string> problems;
    // What a container step left part-way: allowed after a cut only.
    std::vector<std::string> partWay;
};

struct Outcome {
    CK_RV rv = CKR_OK;
    std::vector<std::string> commands;
    TokenState after;  // what the token showed right after the call (when asked for)
    std::shared_ptr<sim::Card> card;  // as the run left it
    std::string state;                // its files, PINs and keys as text
};

class Sweep {
public:
    explicit Sweep(const Operation& operation) : op_(operation) {}

    CleanRun Clean() {
        const RegistryFile registry = RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n");
        CleanRun run;
        if (!MakeStart()) return run;
        auto card = std::make_shared<sim::Card>(start_->ImageNow(), Options());
        Process process(card, op_.edition);
        OperationToken token(process.Session());
        token.All();
        const Call call = op_.arm(token);
        Readers().ClearTrace(kReader);
        run.rv = call();
        run.trace = Readers().Trace(kReader);
        return run;
    }

    SweepResult Run() {
        const RegistryFile registry = RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n");
        SweepResult result;
        if (!MakeStart()) {
            result.cells.push_back({kNoFault, 0, CKR_GENERAL_ERROR, {"the start state could not be made"}, {}});
            return result;
        }
        const Detection before = Detect(start_->SaveState(), std::make_shared<sim::Card>(start_->ImageNow(), Options()));
        result.cells.push_back({kBeforeTheCall, 0, CKR_OK, before.problems, {}});

        std::vector<TokenState> freed;
        if (op_.freeing) {
            const Outcome freeing = RunOnce(op_.freeing, std::nullopt, true);
            freed = {freeing.after, Detect(freeing.state, freeing.card).state};
        }

        const Outcome clean = RunOnce(op_.arm, std::nullopt, true);
        ++result.runs;
        result.commands = static_cast<int>(clean.commands.size());
        result.sent = clean.commands;
        for (std::size_t i = 0; i < clean.commands.size(); ++i)
            if (IsWrite(clean.commands[i])) result.lastWrite = static_cast<int>(i + 1);
        const Detection cleanDetected = Detect(clean.state, clean.card);
        Cell noFault{kNoFault, 0, clean.rv, NewProblems(cleanDetected, before, false), clean.commands};
        if (clean.rv != CKR_OK) {
            noFault.problems.push_back("the call fails without a fault (" + RvText(clean.rv) + ")");
        } else if (Comparable(cleanDetected.state, before.state) != Comparable(clean.after, before.state)) {
            noFault.problems.push_back("a new detection shows another state than the token right after the call:\n" +
                                       Difference(clean.after, cleanDetected.state));
        }
        result.cells.push_back(noFault);

        for (const SweepFault& kind : SweepFaults()) {
            for (int n = 1; n <= result.commands; ++n) {
                if (kind.every > 1 && n != 1 && n != result.commands && n % kind.every != 0) continue;
                sim::CommandFault fault = kind.fault;
                fault.at = n;
                const Outcome run = RunOnce(op_.arm, fault, false);
                ++result.runs;
                const Detection detected = Detect(run.state, run.card);
                // A card pulled away: nothing can be undone on it, and no
                // container step can end.
                const bool cut = kind.fault.kind == sim::CommandFaultKind::CardPulled ||
                                 kind.fault.kind == sim::CommandFaultKind::CardPulledForAMoment;
                Cell cell{kind.name, n, run.rv, NewProblems(detected, before, cut), run.commands};
                if (run.rv == CKR_OK) {
                    if (clean.rv != CKR_OK)
                        cell.problems.push_back("answers CKR_OK where the call fails without a fault");
                    else if (detected.state != clean.after && detected.state != cleanDetected.state)
                        cell.problems.push_back("answers CKR_OK, but a new detection shows another state:\n" +
                                                Difference(cleanDetected.state, detected.state));
                } else {
                    bool allowed = detected.state == before.state || PlaceFreed(detected.state, before.state) ||
                                   std::find(freed.begin(), freed.end(), detected.state) != freed.end();
                    const bool lastWriteDone =
                        clean.rv == CKR_OK && (n > result.lastWrite || (kind.carriedOut && n == result.lastWrite));
                    // After a cut the card may also hold what the call made,
                    // whole: an object written before the container data
                    // that names it (which must follow it) stays when the
                    // card goes before that data is in step. Never a third
                    // state.
                    if (!allowed && (lastWriteDone || cut))
                        allowed = detected.state == clean.after || detected.state == cleanDetected.state;
                    if (!allowed)
                        cell.problems.push_back("fails (" + RvText(run.rv) +
                                                "), and a new detection shows neither the state before the call nor "
                                                "its place freed:\n" +
                                                Difference(before.state, detected.state));
                }
                result.cells.push_back(cell);
            }
        }
        result.cells.push_back(SecondView(clean, before));
        result.detections = static_cast<int>(detections_.size());
        return result;
    }

    // The second view under faults (FaultSweep.h): the call without a fault
    // once, then every kind of SecondViewFaults struck at each of its
    // commands before its first write.
    SweepResult RunSecondViews() {
        const RegistryFile registry = RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n");
        SweepResult result;
        if (!MakeStart()) {
            result.cells.push_back(
                {kAnotherApplication, 0, CKR_GENERAL_ERROR, {"the start state could not be made"}, {}});
            return result;
        }
        const Detection before =
            Detect(start_->SaveState(), std::make_shared<sim::Card>(start_->ImageNow(), Options()));
        const SecondRun clean = RunSecondView(std::nullopt);
        ++result.runs;
        if (!clean.ready) {
            result.cells.push_back(
                {kAnotherApplication, 0, CKR_GENERAL_ERROR, {"the other process cannot log in"}, {}});
            return result;
        }
        result.commands = static_cast<int>(clean.sent.size());
        result.sent = clean.sent;
        result.firstWrite = result.commands + 1;
        for (std::size_t i = 0; i < clean.sent.size() && result.firstWrite > result.commands; ++i)
            if (IsWrite(clean.sent[i])) result.firstWrite = static_cast<int>(i + 1);
        const TokenState cleanMade = Detect(clean.betweenState, clean.between).state;
        const Change cleanChange = ChangeOf(cleanMade, Detect(clean.card->SaveState(), clean.card).state);
        // The call without a fault is the main sweep's to judge.
        result.cells.push_back({kAnotherApplication, 0, clean.rv, {}, clean.sent});

        for (const SweepFault& kind : SecondViewFaults()) {
            const int last = result.firstWrite - 1;
            for (int n = 1; n <= last; ++n) {
                if (kind.every > 1 && n != 1 && n != last && n % kind.every != 0) continue;
                sim::CommandFault fault = kind.fault;
                fault.at = n;
                const SecondRun run = RunSecondView(fault);
                ++result.runs;
                const bool cut = kind.fault.kind == sim::CommandFaultKind::CardPulled ||
                                 kind.fault.kind == sim::CommandFaultKind::CardPulledForAMoment;
                Cell cell{kind.name, n, run.rv, {}, run.sent};
                // A card the call left as the other process left it shows
                // that process's state (which the second view's cell judges):
                // a failure then wrote nothing, and nothing else is judged.
                // (Their container names are random: most such states differ
                // from run to run, and a detection of each would cost.)
                const bool unchanged = run.card->SaveState() == run.betweenState;
                if (unchanged && run.rv != CKR_OK) {
                    result.cells.push_back(cell);
                    continue;
                }
                const TokenState made = Detect(run.betweenState, run.between).state;
                const Detection& after = Detect(run.card->SaveState(), run.card);
                cell.problems = NewProblems(after, before, cut);
                if (run.rv != CKR_OK) {
                    if (after.state != made)
                        cell.problems.push_back("fails (" + RvText(run.rv) + "), and a new detection shows another "
                                                "state than the other process left:\n" + Difference(made, after.state));
                } else if (op_.destroys) {
                    cell.problems.push_back("answers CKR_OK for an object the other process destroyed");
                } else if (clean.rv != CKR_OK) {
                    cell.problems.push_back("answers CKR_OK, where the call without the fault answers " +
                                            RvText(clean.rv));
                } else {
                    if (ChangeOf(made, after.state) != cleanChange)
                        cell.problems.push_back("answers CKR_OK, and a new detection shows another change than the "
                                                "call without the fault makes:\n" + Difference(made, after.state));
                    for (const std::string& p : TheirsKept(made, before.state, after.state)) cell.problems.push_back(p);
                }
                result.cells.push_back(cell);
            }
        }
        result.detections = static_cast<int>(detections_.size());
        return result;
    }

private:
    // One run of the second view (FaultSweep.h): the call's process loads
    // the token and makes the call ready; another process on the same card
    // makes the same call, through the exported functions serving its module
    // object; then the call runs on the view loaded before, with the fault
    // (where one is given) struck at the nth of its commands.
    struct SecondRun {
        bool ready = true;
        CK_RV otherRv = CKR_OK;
        CK_RV rv = CKR_OK;
        std::vector<std::string> sent;
        std::string betweenState;
        std::shared_ptr<sim::Card> between;  // the card as the other process left it
        std::shared_ptr<sim::Card> card;     // as the call left it
    };
    SecondRun RunSecondView(const std::optional<sim::CommandFault>& fault) {
        SecondRun run;
        run.card = std::make_shared<sim::Card>(start_->ImageNow(), Options());
        {
            Process process(run.card, op_.edition);
            OperationToken token(process.Session());
            token.All();
            const Call call = op_.arm(token);
            {
                testsupport::AnotherProcess other(op_.edition, kSlot);
                if (!other.Ready()) {
                    run.ready = false;
                    return run;
                }
                testsupport::ServedBy served(other);
                OperationToken theirs(other.Session());
                theirs.All();
                run.otherRv = (op_.other ? op_.other : op_.arm)(theirs)();
            }
            run.betweenState = run.card->SaveState();
            run.between = std::make_shared<sim::Card>(run.card->ImageNow(), Options());
            Readers().ClearTrace(kReader);
            if (fault) Readers().InjectFault(kReader, *fault);
            run.rv = call();
            run.sent = Sent();
            Readers().ClearFaults(kReader);
        }
        return run;
    }

    Cell SecondView(const Outcome& clean, const Detection& before) {
        Cell cell{kAnotherApplication, 0, CKR_OK, {}, {}};
        const SecondRun run = RunSecondView(std::nullopt);
        if (!run.ready) {
            cell.problems.push_back("the other process cannot log in");
            return cell;
        }
        cell.rv = run.rv;
        cell.sent = run.sent;
        if (run.otherRv != clean.rv) {
            cell.problems.push_back("the other process's call answers " + RvText(run.otherRv) + ", alone it answers " +
                                    RvText(clean.rv));
            return cell;
        }
        const TokenState made = Detect(run.betweenState, run.between).state;
        const Detection& after = Detect(run.card->SaveState(), run.card);
        cell.problems = NewProblems(after, before, false);
        if (op_.destroys && cell.rv != CKR_OBJECT_HANDLE_INVALID)
            cell.problems.push_back("destroys an object the other process destroyed, and answers " + RvText(cell.rv) +
                                    ", not CKR_OBJECT_HANDLE_INVALID");
        if (cell.rv != CKR_OK) {
            if (std::any_of(cell.sent.begin(), cell.sent.end(), IsWrite))
                cell.problems.push_back("fails (" + RvText(cell.rv) + ") after writing to the card");
            if (after.state != made)
                cell.problems.push_back("fails (" + RvText(cell.rv) + "), and a new detection shows another state "
                                        "than the other process left:\n" + Difference(made, after.state));
            return cell;
        }
        for (const std::string& p : TheirsKept(made, before.state, after.state)) cell.problems.push_back(p);
        return cell;
    }

    // What a call changed, by class and value: the objects it added and
    // those it took away. The place it chose (its label, CKA_ID) is none of
    // it: a fault may have shown it another free place.
    using Values = std::multiset<std::pair<CK_OBJECT_CLASS, Bytes>>;
    using Change = std::pair<Values, Values>;
    static Change ChangeOf(const TokenState& from, const TokenState& to) {
        std::vector<ListedObject> added, gone;
        std::set_difference(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(added));
        std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(gone));
        Change change;
        for (const ListedObject& o : added) change.first.emplace(o.objectClass, o.value);
        for (const ListedObject& o : gone) change.second.emplace(o.objectClass, o.value);
        return change;
    }

    // What the other process made that is gone after the call.
    static std::vector<std::string> TheirsKept(const TokenState& made, const TokenState& before,
                                               const TokenState& after) {
        std::vector<std::string> problems;
        std::vector<ListedObject> theirs;
        std::set_difference(made.begin(), made.end(), before.begin(), before.end(), std::back_inserter(theirs));
        for (const ListedObject& object : theirs)
            if (after.count(object) == 0)
                problems.push_back("answers CKR_OK, and " + Describe(object) +
                                   ", which the other process made, is gone");
        return problems;
    }

    // The state as the clean run's two views must agree on it: for an
    // import, the objects the call made without their CKA_ID.
    TokenState Comparable(const TokenState& state, const TokenState& before) const {
        if (!op_.idFromPlace) return state;
        TokenState comparable;
        for (ListedObject object : state) {
            if (before.count(object) == 0) object.id.clear();
            comparable.insert(std::move(object));
        }
        return comparable;
    }

    static std::string RvText(CK_RV rv) {
        char text[24];
        std::snprintf(text, sizeof text, "CKR 0x%lX", static_cast<unsigned long>(rv));
        return text;
    }

    bool MakeStart() {
        std::shared_ptr<sim::Card> card(sim::MakeCard(op_.kind, Options()));
        if (!card) return false;
        if (op_.shapeCard) op_.shapeCard(*card);
        if (op_.prepare) {
            Process process(card, op_.edition);
            if (!process.LoggedIn()) return false;
            OperationToken token(process.Session());
            op_.prepare(token);
        }
        start_ = card;
        return true;
    }

    Outcome RunOnce(const std::function<Call(OperationToken&)>& arm, const std::optional<sim::CommandFault>& fault,
                    bool readAfter) {
        Outcome outcome;
        auto card = std::make_shared<sim::Card>(start_->ImageNow(), Options());
        {
            Process process(card, op_.edition);
            OperationToken token(process.Session());
            token.All();  // every object loaded: the call sends only its own commands
            const Call call = arm(token);
            Readers().ClearTrace(kReader);
            if (fault) Readers().InjectFault(kReader, *fault);
            outcome.rv = call();
            outcome.commands = Sent();
            Readers().ClearFaults(kReader);
            if (readAfter) outcome.after = token.State();
        }
        outcome.card = card;
        outcome.state = card->SaveState();
        return outcome;
    }

    // A new process over the card (in the state given as text): what it
    // lists, and the problems it shows. Detection depends on nothing but
    // the card, so one detection serves every run that left the card in the
    // same state.
    const Detection& Detect(const std::string& state, const std::shared_ptr<sim::Card>& card) {
        auto it = detections_.find(state);
        if (it != detections_.end()) return it->second;
        Detection d;
        {
            Process process(card, op_.edition);
            if (!process.LoggedIn()) {
                d.problems.push_back("a new process cannot log in");
            } else {
                const SessionReader token(process.Session());
                d.state = token.State();
                d.problems = TokenProblems(token, op_.written);
            }
            for (const std::string& p : ContainerProblems(card->Mf(), d.partWay)) d.problems.push_back(p);
        }
        return detections_.emplace(state, std::move(d)).first->second;
    }

    // The problems of the detection that the card did not have before the
    // call; what a container step left part-way counts unless the card was
    // cut away during the call.
    static std::vector<std::string> NewProblems(const Detection& detected, const Detection& before, bool cut) {
        std::vector<std::string> out;
        auto had = [&before](const std::string& p) {
            return std::find(before.problems.begin(), before.problems.end(), p) != before.problems.end() ||
                   std::find(before.partWay.begin(), before.partWay.end(), p) != before.partWay.end();
        };
        for (const std::string& p : detected.problems)
            if (!had(p)) out.push_back(p);
        if (!cut)
            for (const std::string& p : detected.partWay)
                if (!had(p)) out.push_back(p);
        return out;
    }

    // The state before the call with some of the place's objects gone, and
    // nothing else changed.
    bool PlaceFreed(const TokenState& now, const TokenState& before) const {
        std::vector<ListedObject> added, gone;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
        std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(gone));
        if (!added.empty()) return false;
        for (const ListedObject& o : gone)
            if (std::find(op_.place.begin(), op_.place.end(), std::make_pair(o.objectClass, o.label)) == op_.place.end())
                return false;
        return true;
    }

    const Operation& op_;
    std::shared_ptr<sim::Card> start_;
    std::map<std::string, Detection> detections_;
};

}  // namespace

SweepResult RunSweep(const Operation& operation) { return Sweep(operation).Run(); }

SweepResult RunSecondViewSweep(const Operation& operation) { return Sweep(operation).RunSecondViews(); }

CleanRun RunClean(const Operation& operation) { return Sweep(operation).Clean(); }

}  // namespace sweep
