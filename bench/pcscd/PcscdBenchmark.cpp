// The module's calls through a real pcscd, against zema-card-sim in a vpcd
// reader, each as a ratio to its floor:
//   - a call that sends card commands: the same commands sent raw over one
//     PC/SC connection of this program (taken from the simulator's trace),
//     beside one PC/SC round trip for the call's look at the readers;
//   - a call without card commands: one PC/SC round trip (a look at the
//     readers), or, for work on the host, the host's own (Crypto++ verifying);
//   - threads calling at once: the calls per second of one thread.
// Counters per Cryptoki call: the PC/SC calls the module made, those that
// carry a card command (transmit) and those that do not (every other call,
// each a round trip to pcscd).
//
// The library is loaded with dlopen; the PC/SC functions it calls are this
// program's, which count and pass on to pcsc-lite.
//
// Run inside a PC/SC sandbox, through bench/pcscd-bench.sh (which starts
// pcscd, the simulator with its trace, and this program):
//   ZEMA_BENCH_MODULE  the library (default build/lib/p11zema3porvid64.so)
//   ZEMA_BENCH_TRACE   the simulator's trace file
//   ZEMA_BENCH_READER  its reader (default "Virtual PCD 00 00")
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <PCSC/winscard.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "cryptoki/pkcs11.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// ---- The PC/SC calls of the module, counted ------------------------------------

std::atomic<long> g_transmits{0};
std::atomic<long> g_others{0};

template <class F>
F Real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*), "a function pointer");
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();
    F f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

// Each is pcsc-lite's function, for this program's own raw exchanges.
struct Lite {
    decltype(&::SCardEstablishContext) establish = Real<decltype(establish)>("SCardEstablishContext");
    decltype(&::SCardReleaseContext) release = Real<decltype(release)>("SCardReleaseContext");
    decltype(&::SCardListReaders) list = Real<decltype(list)>("SCardListReaders");
    decltype(&::SCardGetStatusChange) status = Real<decltype(status)>("SCardGetStatusChange");
    decltype(&::SCardConnect) connect = Real<decltype(connect)>("SCardConnect");
    decltype(&::SCardReconnect) reconnect = Real<decltype(reconnect)>("SCardReconnect");
    decltype(&::SCardDisconnect) disconnect = Real<decltype(disconnect)>("SCardDisconnect");
    decltype(&::SCardBeginTransaction) begin = Real<decltype(begin)>("SCardBeginTransaction");
    decltype(&::SCardEndTransaction) end = Real<decltype(end)>("SCardEndTransaction");
    decltype(&::SCardStatus) cardStatus = Real<decltype(cardStatus)>("SCardStatus");
    decltype(&::SCardTransmit) transmit = Real<decltype(transmit)>("SCardTransmit");
    decltype(&::SCardControl) control = Real<decltype(control)>("SCardControl");
    decltype(&::SCardGetAttrib) getAttrib = Real<decltype(getAttrib)>("SCardGetAttrib");
    decltype(&::SCardCancel) cancel = Real<decltype(cancel)>("SCardCancel");
    decltype(&::SCardIsValidContext) valid = Real<decltype(valid)>("SCardIsValidContext");
};

const Lite& L() {
    static const Lite lite;
    return lite;
}

}  // namespace

// The module's PC/SC calls land here first.
extern "C" {
LONG SCardEstablishContext(DWORD a, LPCVOID b, LPCVOID c, LPSCARDCONTEXT d) {
    ++g_others;
    return L().establish(a, b, c, d);
}
LONG SCardReleaseContext(SCARDCONTEXT a) {
    ++g_others;
    return L().release(a);
}
LONG SCardListReaders(SCARDCONTEXT a, LPCSTR b, LPSTR c, LPDWORD d) {
    ++g_others;
    return L().list(a, b, c, d);
}
LONG SCardGetStatusChange(SCARDCONTEXT a, DWORD b, SCARD_READERSTATE* c, DWORD d) {
    ++g_others;
    return L().status(a, b, c, d);
}
LONG SCardConnect(SCARDCONTEXT a, LPCSTR b, DWORD c, DWORD d, LPSCARDHANDLE e, LPDWORD f) {
    ++g_others;
    return L().connect(a, b, c, d, e, f);
}
LONG SCardReconnect(SCARDHANDLE a, DWORD b, DWORD c, DWORD d, LPDWORD e) {
    ++g_others;
    return L().reconnect(a, b, c, d, e);
}
LONG SCardDisconnect(SCARDHANDLE a, DWORD b) {
    ++g_others;
    return L().disconnect(a, b);
}
LONG SCardBeginTransaction(SCARDHANDLE a) {
    ++g_others;
    return L().begin(a);
}
LONG SCardEndTransaction(SCARDHANDLE a, DWORD b) {
    ++g_others;
    return L().end(a, b);
}
LONG SCardStatus(SCARDHANDLE a, LPSTR b, LPDWORD c, LPDWORD d, LPDWORD e, LPBYTE f, LPDWORD g) {
    ++g_others;
    return L().cardStatus(a, b, c, d, e, f, g);
}
LONG SCardTransmit(SCARDHANDLE a, const SCARD_IO_REQUEST* b, LPCBYTE c, DWORD d, SCARD_IO_REQUEST* e, LPBYTE f,
                   LPDWORD g) {
    ++g_transmits;
    return L().transmit(a, b, c, d, e, f, g);
}
LONG SCardControl(SCARDHANDLE a, DWORD b, LPCVOID c, DWORD d, LPVOID e, DWORD f, LPDWORD g) {
    ++g_others;
    return L().control(a, b, c, d, e, f, g);
}
LONG SCardGetAttrib(SCARDHANDLE a, DWORD b, LPBYTE c, LPDWORD d) {
    ++g_others;
    return L().getAttrib(a, b, c, d);
}
LONG SCardCancel(SCARDCONTEXT a) {
    ++g_others;
    return L().cancel(a);
}
LONG SCardIsValidContext(SCARDCONTEXT a) {
    ++g_others;
    return L().valid(a);
}
}

namespace {

// ---- The module and the card ---------------------------------------------------

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kReader = Env("ZEMA_BENCH_READER", "Virtual PCD 00 00");
constexpr CK_SLOT_ID kSlot = 4096;

CK_FUNCTION_LIST_PTR Module() {
    static CK_FUNCTION_LIST_PTR functions = [] {
        const std::string path = Env("ZEMA_BENCH_MODULE", "build/lib/p11zema3porvid64.so");
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(2);
        }
        auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (get == nullptr || get(&list) != CKR_OK || list->C_Initialize(nullptr) != CKR_OK) std::exit(2);
        return list;
    }();
    return functions;
}

// The commands the simulator received since the mark, from its trace.
class TraceMark {
public:
    TraceMark() : path_(Env("ZEMA_BENCH_TRACE", "")), at_(Lines().size()) {}
    std::vector<Bytes> CommandsSince() const {
        std::vector<Bytes> out;
        const std::vector<std::string> lines = Lines();
        for (std::size_t i = at_; i < lines.size(); ++i) {
            if (lines[i].rfind("> ", 0) != 0) continue;
            Bytes command;
            for (std::size_t j = 2; j + 1 < lines[i].size(); j += 2)
                command.push_back(static_cast<unsigned char>(std::stoul(lines[i].substr(j, 2), nullptr, 16)));
            out.push_back(command);
        }
        return out;
    }

private:
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path_;
    std::size_t at_;
};

// This program's own connection to the card, outside the module.
class RawCard {
public:
    RawCard() {
        L().establish(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
        DWORD protocol = 0;
        if (L().connect(context_, kReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card_, &protocol) !=
            SCARD_S_SUCCESS)
            std::exit(3);
    }
    ~RawCard() {
        L().disconnect(card_, SCARD_LEAVE_CARD);
        L().release(context_);
    }
    void Send(const Bytes& command) {
        unsigned char answer[4096];
        DWORD length = sizeof answer;
        L().transmit(card_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr, answer,
                     &length);
    }
    // One round trip to pcscd without a card command: the readers' states.
    void LookAtReaders() {
        SCARD_READERSTATE states[2] = {};
        states[0].szReader = "Virtual PCD 00 00";
        states[1].szReader = "Virtual PCD 00 01";
        L().status(context_, 0, states, 2);
    }

private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
};

// Times call and floor, interleaved, for every iteration; the benchmark's
// time is the call's. Counters: the floor's time and the ratio, and the
// module's PC/SC calls per iteration (calls is the number of Cryptoki
// calls in one).
void Measure(benchmark::State& state, const std::function<void()>& call, const std::function<void()>& floor,
             int calls) {
    double callTime = 0, floorTime = 0;
    long transmits = 0, others = 0, iterations = 0;
    for (auto _ : state) {
        const long t0 = g_transmits, o0 = g_others;
        auto start = Clock::now();
        call();
        auto middle = Clock::now();
        transmits += g_transmits - t0;
        others += g_others - o0;
        floor();
        auto end = Clock::now();
        const double c = std::chrono::duration<double>(middle - start).count();
        callTime += c;
        floorTime += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(c);
        ++iterations;
    }
    const double n = static_cast<double>(iterations);
    state.counters["floor_us"] = 1e6 * floorTime / n;
    state.counters["ratio"] = callTime / floorTime;
    state.counters["transmits_per_call"] = transmits / n / calls;
    state.counters["others_per_call"] = others / n / calls;
}

struct LoggedIn {
    CK_SESSION_HANDLE session = 0;
    LoggedIn() {
        CK_FUNCTION_LIST_PTR m = Module();
        m->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        CK_UTF8CHAR pin[] = "123456";
        m->C_Login(session, CKU_USER, pin, 6);
    }
    ~LoggedIn() { Module()->C_CloseSession(session); }
};

CK_OBJECT_HANDLE FirstObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE flag) {
    CK_FUNCTION_LIST_PTR m = Module();
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &rsa, sizeof rsa}, {flag, &yes, sizeof yes}};
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    m->C_FindObjectsInit(session, templ, 3);
    m->C_FindObjects(session, &object, 1, &count);
    m->C_FindObjectsFinal(session);
    return count == 1 ? object : 0;
}

// ---- The calls ---------------------------------------------------------------------

void OpenAndCloseSession(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    RawCard raw;
    Measure(
        state,
        [&] {
            CK_SESSION_HANDLE h = 0;
            m->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
            m->C_CloseSession(h);
        },
        [&] { raw.LookAtReaders(); }, 2);
}

void GetTokenInfo(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    RawCard raw;
    CK_TOKEN_INFO info;
    const TraceMark mark;
    m->C_GetTokenInfo(kSlot, &info);
    const std::vector<Bytes> commands = mark.CommandsSince();
    Measure(
        state, [&] { m->C_GetTokenInfo(kSlot, &info); },
        [&] {
            raw.LookAtReaders();
            for (const Bytes& c : commands) raw.Send(c);
        },
        1);
}

void GenerateRandom(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    RawCard raw;
    CK_BYTE random[128];
    const Bytes getChallenge = {0x00, 0x84, 0x00, 0x00, 0x80};
    Measure(
        state, [&] { m->C_GenerateRandom(login.session, random, sizeof random); },
        [&] { raw.Send(getChallenge); }, 1);
}

void Sign(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    RawCard raw;
    const CK_OBJECT_HANDLE key = FirstObject(login.session, CKO_PRIVATE_KEY, CKA_SIGN);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE message[] = "The quick brown fox jumps over the lazy dog";
    CK_BYTE signature[512];
    const auto sign = [&] {
        CK_ULONG length = sizeof signature;
        m->C_SignInit(login.session, &mechanism, key);
        m->C_Sign(login.session, message, sizeof message - 1, signature, &length);
    };
    const TraceMark mark;
    sign();
    const std::vector<Bytes> commands = mark.CommandsSince();
    state.SetLabel(std::to_string(commands.size()) + " commands");
    Measure(
        state, sign,
        [&] {
            for (const Bytes& c : commands) raw.Send(c);
        },
        2);
}

// RSA-2048 with PKCS #1 and SHA-256 on the host; the floor is Crypto++
// verifying the same signature with the same public key (work on the host
// needs no round trip).
void VerifyRsa(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    RawCard raw;
    const CK_OBJECT_HANDLE priv = FirstObject(login.session, CKO_PRIVATE_KEY, CKA_SIGN);
    const CK_OBJECT_HANDLE pub = FirstObject(login.session, CKO_PUBLIC_KEY, CKA_VERIFY);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE message[] = "The quick brown fox jumps over the lazy dog";
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    m->C_SignInit(login.session, &mechanism, priv);
    m->C_Sign(login.session, message, sizeof message - 1, signature, &length);
    CK_BYTE modulus[512], exponent[8];
    CK_ATTRIBUTE parts[] = {{CKA_MODULUS, modulus, sizeof modulus}, {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    m->C_GetAttributeValue(login.session, pub, parts, 2);
    CryptoPP::RSA::PublicKey key;
    key.Initialize(CryptoPP::Integer(modulus, parts[0].ulValueLen), CryptoPP::Integer(exponent, parts[1].ulValueLen));
    const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(key);
    Measure(
        state,
        [&] {
            m->C_VerifyInit(login.session, &mechanism, pub);
            if (m->C_Verify(login.session, message, sizeof message - 1, signature, length) != CKR_OK) std::abort();
        },
        [&] {
            if (!verifier.VerifyMessage(message, sizeof message - 1, signature, length)) std::abort();
        },
        2);
}

// A search for the certificates and the reading of their values: the
// objects are loaded already, so no call needs the card.
void FindAndReadCertificates(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    RawCard raw;
    int calls = 0;
    const auto cycle = [&] {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}};
        CK_OBJECT_HANDLE found[16];
        CK_ULONG count = 0;
        m->C_FindObjectsInit(login.session, templ, 1);
        m->C_FindObjects(login.session, found, 16, &count);
        m->C_FindObjectsFinal(login.session);
        static CK_BYTE value[8192];
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
            m->C_GetAttributeValue(login.session, found[i], &a, 1);
        }
        calls = 3 + static_cast<int>(count);
    };
    cycle();
    state.SetLabel(std::to_string(calls) + " calls");
    Measure(
        state, cycle,
        [&] {
            for (int i = 0; i < calls; ++i) raw.LookAtReaders();
        },
        calls);
}

// Threads calling C_GetTokenInfo at once; counter: the calls per second of
// all of them against one thread's (measured first).
double g_oneThreadRate = 0;
void TokenInfoThreads(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    const int threads = static_cast<int>(state.range(0));
    double rate = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                CK_TOKEN_INFO info;
                while (!stop) {
                    m->C_GetTokenInfo(kSlot, &info);
                    ++calls;
                }
            });
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stop = true;
        for (auto& w : workers) w.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rate = calls / seconds;
        state.SetIterationTime(seconds);
    }
    if (threads == 1) g_oneThreadRate = rate;
    state.counters["calls_per_s"] = rate;
    if (g_oneThreadRate > 0) state.counters["ratio_to_one_thread"] = rate / g_oneThreadRate;
}

BENCHMARK(OpenAndCloseSession)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GetTokenInfo)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GenerateRandom)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Sign)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(VerifyRsa)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FindAndReadCertificates)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenInfoThreads)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
