// How much card traffic the token calls cost, per card kind: wall time
// against the simulated reader and, as counters, the commands sent to the
// card per operation; for the full load of a token also the reads of a file
// that read it again. Run: build/bench/zema_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "sim/images/Images.h"
#include "tests/profiles/CardReads.h"
#include "tests/support/TestEdition.h"

namespace {

constexpr const char* kReader = "Bench Reader";
constexpr CK_SLOT_ID kSlot = 4096;

const char* const kKinds[] = {"porvid-z3", "porvid-z4", "keydir", "rvx-z4", "vemo-rsa"};
// Every kind whose objects the token loads.
const char* const kLoadedKinds[] = {"porvid-z3", "porvid-z3-full", "porvid-z3-ext", "porvid-z4", "mavik-z3",
                                    "mavik-z4", "porvid-ecc", "rvx-z4", "keydir", "vemo-rsa", "vemo-ecc"};

Edition EditionOf(const std::string& kind) {
    if (kind.rfind("vemo-", 0) == 0) return Edition::Vemo;
    if (kind.rfind("rvx-", 0) == 0) return Edition::RVX;
    return Edition::Porvid;
}

void Prepare(const std::string& kind) {
    setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-bench.reg", 1);
    sim::SimReaders::Instance().Clear();
    sim::SimReaders::Instance().AddReader(kReader);
    sim::SimReaders::Instance().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
    SetTestEdition(EditionOf(kind));
}

int Transmits() { return sim::SimReaders::Instance().Counters(kReader).transmits; }

// C_Initialize with one card (token detection included) and C_Finalize.
void Detection(benchmark::State& state) {
    const std::string kind = kKinds[state.range(0)];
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

BENCHMARK(Detection)->DenseRange(0, sizeof kKinds / sizeof kKinds[0] - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenInfo)->DenseRange(0, sizeof kKinds / sizeof kKinds[0] - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(FullLoad)->DenseRange(0, sizeof kLoadedKinds / sizeof kLoadedKinds[0] - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
