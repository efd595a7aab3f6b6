// How much card traffic the token calls cost, per card kind: wall time
// against the simulated reader and, as counters, the commands sent to the
// card per operation (detection and the full load of every kind of card the
// token loads); for the full load of a token also the reads of a file that
// read it again; for C_Sign the commands, the other PC/SC calls and the time
// of one signature, alone or after its length query (which costs neither a
// command nor a PC/SC call); for the
// writes and signatures with a command budget, the commands of each. Each
// benchmark runs in nine rounds; the report shows the median among them.
// Run: build/bench/zema_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/RepeatedRuns.h"
#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "sim/images/Images.h"
#include "tests/support/CardReads.h"
#include "tests/support/CommandBudgets.h"
#include "tests/support/TestEdition.h"

namespace {

constexpr const char* kReader = "Bench Reader";
constexpr CK_SLOT_ID kSlot = 4096;

const char* const kKinds[] = {"porvid-z3", "porvid-z4", "keydir", "rvx-z4", "vemo-rsa"};
// Every kind whose objects the token loads.
const char* const kLoadedKinds[] = {"porvid-z3", "porvid-z3-full", "porvid-z3-ext", "porvid-z4", "mavik-z3",
                                    "mavik-z4", "porvid-ecc", "rvx-z4", "keydir", "vemo-rsa", "vemo-ecc"};
constexpr int kLastLoadedKind = sizeof kLoadedKinds / sizeof kLoadedKinds[0] - 1;

void Prepare(const std::string& kind) {
    setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-bench.reg", 1);
    sim::SimReaders::Instance().Clear();
    sim::SimReaders::Instance().AddReader(kReader);
    sim::SimReaders::Instance().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
    SetTestEdition(testsupport::EditionOf(kind));
}

int Transmits() { return sim::SimReaders::Instance().Counters(kReader).transmits; }

// C_Initialize with one card (token detection included) and C_Finalize, of
// every kind whose objects the token loads.
void Detection(benchmark::State& state) {
    const std::string kind = kLoadedKinds[state.range(0)];
    state.SetLabel(kind);
    Prepare(kind);
    const int before = Transmits();
    for (auto _ : state) {
        C_Initialize(nullptr);
        C_Finalize(nullptr);
    }
    state.counters["commands"] =
        benchmark::Counter(Transmits() - before, benchmark::Counter::kAvgIterations);
}

// C_GetTokenInfo, which asks the card for the PIN states every time.
void TokenInfo(benchmark::State& state) {
    const std::string kind = kKinds[state.range(0)];
    state.SetLabel(kind);
    Prepare(kind);
    C_Initialize(nullptr);
    CK_TOKEN_INFO info;
    const int before = Transmits();
    for (auto _ : state) benchmark::DoNotOptimize(C_GetTokenInfo(kSlot, &info));
    state.counters["commands"] =
        benchmark::Counter(Transmits() - before, benchmark::Counter::kAvgIterations);
    C_Finalize(nullptr);
}

// The full load of a token: detection and a search with an empty template,
// which loads every key; C_Finalize ends each round.
void FullLoad(benchmark::State& state) {
    const std::string kind = kLoadedKinds[state.range(0)];
    state.SetLabel(kind);
    Prepare(kind);
    const int before = Transmits();
    std::size_t repeated = 0;
    for (auto _ : state) {
        sim::SimReaders::Instance().ClearTrace(kReader);
        C_Initialize(nullptr);
        CK_SESSION_HANDLE session = 0;
        C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        C_FindObjectsInit(session, nullptr, 0);
        C_FindObjectsFinal(session);
        C_Finalize(nullptr);
        state.PauseTiming();
        repeated += cardreads::Repeated(cardreads::ReadsIn(sim::SimReaders::Instance().Trace(kReader))).size();
        state.ResumeTiming();
    }
    state.counters["commands"] =
        benchmark::Counter(Transmits() - before, benchmark::Counter::kAvgIterations);
    state.counters["reads_again"] = benchmark::Counter(double(repeated), benchmark::Counter::kAvgIterations);
}

// The kinds that hold RSA-2048 and P-256 signature keys, and the signatures
// measured on them.
const char* const kSignKinds[] = {"porvid-z4", "rvx-z4"};
const struct {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    // The modulus' length of the RSA key, or 0 for the P-256 key.
    CK_ULONG modulusLength;
} kSignatures[] = {
    {"RSA-2048 PKCS#1 SHA-256", CKM_SHA256_RSA_PKCS, CKK_RSA, 256},
    {"RSA-2048 PSS SHA-256", CKM_SHA256_RSA_PKCS_PSS, CKK_RSA, 256},
    {"ECDSA P-256 SHA-256", CKM_ECDSA_SHA256, CKK_EC, 0},
};
// DER of the OID of secp256r1.
const CK_BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The first private key of the session that signs with the mechanism and
// has the key type and size; 0 when there is none.
CK_OBJECT_HANDLE SigningKey(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType,
                            CK_ULONG modulusLength) {
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &privateKey, sizeof privateKey},
                            {CKA_KEY_TYPE, &keyType, sizeof keyType},
                            {CKA_SIGN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE keys[64];
    CK_ULONG count = 0;
    C_FindObjectsInit(session, templ, 3);
    C_FindObjects(session, keys, 64, &count);
    C_FindObjectsFinal(session);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_MECHANISM_TYPE allowed[32];
        CK_BYTE value[512];
        CK_ATTRIBUTE a[] = {{CKA_ALLOWED_MECHANISMS, allowed, sizeof allowed},
                            {keyType == CKK_RSA ? CKA_MODULUS : CKA_EC_PARAMS, value, sizeof value}};
        if (C_GetAttributeValue(session, keys[i], a, 2) != CKR_OK) continue;
        const CK_MECHANISM_TYPE* end = allowed + a[0].ulValueLen / sizeof(CK_MECHANISM_TYPE);
        if (std::find(static_cast<const CK_MECHANISM_TYPE*>(allowed), end, mechanism) == end) continue;
        const bool sized = keyType == CKK_RSA
                               ? a[1].ulValueLen == modulusLength
                               : a[1].ulValueLen == sizeof kP256 && std::memcmp(value, kP256, sizeof kP256) == 0;
        if (sized) return keys[i];
    }
    return 0;
}

// C_SignInit and C_Sign of a short message, logged in as the user; with
// the third argument 1, C_Sign's length query before it, as pkcs11-tool,
// PyKCS11 and OpenSSL ask it.
void Sign(benchmark::State& state) {
    const std::string kind = kSignKinds[state.range(0)];
    const auto& signature = kSignatures[state.range(1)];
    const bool lengthQuery = state.range(2) != 0;
    state.SetLabel(kind + " " + signature.name + (lengthQuery ? " after its length query" : ""));
    Prepare(kind);
    C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_UTF8CHAR pin[] = "123456";
    C_Login(session, CKU_USER, pin, 6);
    const CK_OBJECT_HANDLE key =
        SigningKey(session, signature.mechanism, signature.keyType, signature.modulusLength);
    if (key == 0) {
        state.SkipWithError("no key of the kind signs so");
        C_Finalize(nullptr);
        return;
    }
    CK_RSA_PKCS_PSS_PARAMS pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM mechanism = {signature.mechanism, nullptr, 0};
    if (signature.mechanism == CKM_SHA256_RSA_PKCS_PSS) mechanism = {signature.mechanism, &pss, sizeof pss};
    CK_BYTE message[] = "The quick brown fox jumps over the lazy dog";
    std::vector<CK_BYTE> out(512);
    const int before = Transmits();
    const int calls = sim::SimReaders::Instance().PcscCalls();
    for (auto _ : state) {
        CK_ULONG length = static_cast<CK_ULONG>(out.size());
        C_SignInit(session, &mechanism, key);
        if (lengthQuery) C_Sign(session, message, sizeof message - 1, nullptr, &length);
        if (C_Sign(session, message, sizeof message - 1, out.data(), &length) != CKR_OK) {
            state.SkipWithError("C_Sign failed");
            break;
        }
    }
    const int sent = Transmits() - before;
    state.counters["commands"] = benchmark::Counter(sent, benchmark::Counter::kAvgIterations);
    state.counters["other_pcsc_calls"] = benchmark::Counter(
        sim::SimReaders::Instance().PcscCalls() - calls - sent, benchmark::Counter::kAvgIterations);
    C_Finalize(nullptr);
}

// The writes and signatures with a command budget (tests/support/
// CommandBudgets.h, which a test holds them to): the commands of the call
// alone, on a card whose objects are loaded, and its time. Each iteration
// starts the module on a fresh card, so a fixed few of them.
void BudgetedCall(benchmark::State& state) {
    const budgets::CommandBudget& budget = budgets::CommandBudgets()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(budget.kind) + " " + budget.what + " (at most " + std::to_string(budget.most) + ")");
    Prepare(budget.kind);
    int commands = 0;
    for (auto _ : state) {
        double seconds = 0;
        const int sent = budgets::CommandsOf(budget, kReader, kSlot, &seconds);
        C_Finalize(nullptr);
        if (sent < 0) {
            state.SkipWithError("the call fails");
            break;
        }
        commands += sent;
        state.SetIterationTime(seconds);
    }
    state.counters["commands"] = benchmark::Counter(commands, benchmark::Counter::kAvgIterations);
}

// Threads calling C_GetTokenInfo at once, for a second: the calls per
// second of all of them, and their ratio to one thread's. The calls are
// served one at a time; what the ratio shows is what handing the API mutex
// from thread to thread costs.
double g_oneThreadRate = 0;
void TokenInfoThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Prepare("porvid-z3");
    C_Initialize(nullptr);
    double rate = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                CK_TOKEN_INFO info;
                long mine = 0;
                while (!stop) {
                    C_GetTokenInfo(kSlot, &info);
                    ++mine;
                }
                calls += mine;
            });
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        for (auto& w : workers) w.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate = calls / seconds;
        state.SetIterationTime(seconds);
    }
    C_Finalize(nullptr);
    if (threads == 1) g_oneThreadRate = rate;
    state.counters["calls_per_s"] = rate;
    if (g_oneThreadRate > 0) state.counters["ratio_to_one_thread"] = rate / g_oneThreadRate;
}

BENCHMARK(Detection)->DenseRange(0, kLastLoadedKind)->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenInfo)->DenseRange(0, sizeof kKinds / sizeof kKinds[0] - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(FullLoad)->DenseRange(0, kLastLoadedKind)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sign)
    ->ArgsProduct({benchmark::CreateDenseRange(0, sizeof kSignKinds / sizeof kSignKinds[0] - 1, 1),
                   benchmark::CreateDenseRange(0, sizeof kSignatures / sizeof kSignatures[0] - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BudgetedCall)
    ->DenseRange(0, static_cast<int>(budgets::CommandBudgets().size()) - 1)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenInfoThreads)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunInRounds(argc, argv); }
