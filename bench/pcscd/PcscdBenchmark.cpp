// The module's calls through a real pcscd, against zema-card-sim in the vpcd
// readers (porvid-z3 in "Virtual PCD 00 00", slot 4096; porvid-z4 in
// "Virtual PCD 00 01", slot 4097), each as a ratio to its floor, the median
// of nine rounds:
//   - a call that sends card commands: the same commands sent raw over one
//     PC/SC connection of this program (taken from the simulator's trace);
//   - a call without card commands: one PC/SC round trip (a look at the
//     readers);
//   - work on the host: the same work by SoftHSMv2 (Debian's softhsm2) on
//     the same objects, copied from the token into a SoftHSM token, or by
//     Crypto++ alone;
//   - threads calling at once: the calls per second of one thread;
//   - one thread after a burst of sixteen: the same thread on a module
//     initialised anew.
// Counters per Cryptoki call: the card commands the module sent
// (commands_per_call) and its other PC/SC calls, each a round trip to pcscd
// (round_trips_per_call); for C_Initialize the round trips per reader; for
// sessions opened and closed the growth of the resident memory.
//
// The libraries are loaded with dlopen; the PC/SC functions the module
// calls are this program's, which count and pass on to pcsc-lite.
//
// Run inside a PC/SC sandbox, through bench/pcscd-bench.sh (which starts
// pcscd, the simulators with a trace, SoftHSM's token and this program):
//   ZEMA_BENCH_MODULE   the library (default build/lib/p11zema3porvid64.so)
//   ZEMA_BENCH_TRACE    the first simulator's trace file
//   ZEMA_BENCH_SOFTHSM  SoftHSM's library (default /usr/lib/softhsm/libsofthsm2.so),
//                       whose configuration (SOFTHSM2_CONF) holds an
//                       initialised token labelled "zema-bench", user PIN 123456
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <PCSC/winscard.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <malloc.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "bench/RepeatedRuns.h"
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

// ---- The libraries and the cards -------------------------------------------------

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kReader = "Virtual PCD 00 00";
constexpr CK_SLOT_ID kSlot = 4096;    // porvid-z3
constexpr CK_SLOT_ID kEcSlot = 4097;  // porvid-z4: RSA-2048 and P-256 keys
CK_UTF8CHAR kPin[] = "123456";

CK_FUNCTION_LIST_PTR Load(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(2);
    }
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (get == nullptr || get(&list) != CKR_OK) std::exit(2);
    return list;
}

CK_FUNCTION_LIST_PTR Module() {
    static CK_FUNCTION_LIST_PTR functions = [] {
        CK_FUNCTION_LIST_PTR list = Load(Env("ZEMA_BENCH_MODULE", "build/lib/p11zema3porvid64.so"));
        if (list->C_Initialize(nullptr) != CKR_OK) std::exit(2);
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
    void SendAll(const std::vector<Bytes>& commands) {
        for (const Bytes& c : commands) Send(c);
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
// time is the call's. Before each call an untimed preparation may run.
// Counters: the floor's time and the ratio, and the module's card commands
// and other PC/SC calls per Cryptoki call (calls in one iteration).
void Measure(benchmark::State& state, const std::function<void()>& call, const std::function<void()>& floor,
             int calls, const std::function<void()>& prepare = nullptr) {
    double callTime = 0, floorTime = 0;
    long transmits = 0, others = 0, iterations = 0;
    for (auto _ : state) {
        if (prepare) prepare();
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
    state.counters["commands_per_call"] = transmits / n / calls;
    state.counters["round_trips_per_call"] = others / n / calls;
}

struct LoggedIn {
    CK_FUNCTION_LIST_PTR m;
    CK_SESSION_HANDLE session = 0;
    explicit LoggedIn(CK_SLOT_ID slot = kSlot, CK_FUNCTION_LIST_PTR module = Module()) : m(module) {
        m->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        m->C_Login(session, CKU_USER, kPin, 6);
    }
    ~LoggedIn() { m->C_CloseSession(session); }
};

std::vector<CK_OBJECT_HANDLE> FindAll(CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session,
                                      std::vector<CK_ATTRIBUTE> templ) {
    std::vector<CK_OBJECT_HANDLE> found(64);
    CK_ULONG count = 0;
    m->C_FindObjectsInit(session, templ.data(), static_cast<CK_ULONG>(templ.size()));
    m->C_FindObjects(session, found.data(), static_cast<CK_ULONG>(found.size()), &count);
    m->C_FindObjectsFinal(session);
    found.resize(count);
    return found;
}

// The first key of the class and type with the usage flag (and, for RSA, a
// modulus of the length); 0 when there is none.
CK_OBJECT_HANDLE FirstKey(CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                          CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE flag, CK_ULONG modulusLength = 0) {
    CK_BBOOL yes = CK_TRUE;
    for (CK_OBJECT_HANDLE key : FindAll(m, session, {{CKA_CLASS, &cls, sizeof cls},
                                                     {CKA_KEY_TYPE, &type, sizeof type},
                                                     {flag, &yes, sizeof yes}})) {
        if (modulusLength == 0) return key;
        CK_BYTE modulus[1024];
        CK_ATTRIBUTE a = {CKA_MODULUS, modulus, sizeof modulus};
        if (m->C_GetAttributeValue(session, key, &a, 1) == CKR_OK && a.ulValueLen == modulusLength) return key;
    }
    return 0;
}

Bytes Attribute(CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (m->C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    if (m->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    value.resize(a.ulValueLen);
    return value;
}

// ---- SoftHSM, holding copies of the porvid-z4 token's public objects ---------------

// A session of each library on the same objects.
struct SideBySide {
    CK_FUNCTION_LIST_PTR ours = nullptr;
    CK_FUNCTION_LIST_PTR theirs = nullptr;
    CK_SLOT_ID ourSlot = kEcSlot;
    CK_SLOT_ID theirSlot = 0;
    CK_SESSION_HANDLE ourSession = 0;
    CK_SESSION_HANDLE theirSession = 0;
    // Public keys (ours, theirs) and signatures the card made with their pairs.
    CK_OBJECT_HANDLE ourRsa = 0, theirRsa = 0, ourEc = 0, theirEc = 0;
    Bytes rsaSignature, ecSignature;
    bool ready = false;
};

const Bytes kMessage = {'T', 'h', 'e', ' ', 'q', 'u', 'i', 'c', 'k', ' ', 'b', 'r', 'o', 'w', 'n', ' ', 'f', 'o', 'x'};

// The EC point as the standard has it: a DER OCTET STRING around the point.
Bytes AsOctetString(const Bytes& point) {
    if (!point.empty() && point[0] == 0x04 && point.size() > 2 && point[1] + 2u == point.size()) return point;
    Bytes out = {0x04};
    if (point.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<CK_BYTE>(point.size()));
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

// Copies an object's attributes (those it has) into SoftHSM as a token object.
CK_OBJECT_HANDLE CopyInto(SideBySide& s, CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types) {
    std::vector<Bytes> values;
    std::vector<CK_ATTRIBUTE> templ;
    values.reserve(types.size() + 1);
    for (CK_ATTRIBUTE_TYPE type : types) {
        Bytes value = Attribute(s.ours, s.ourSession, object, type);
        if (value.empty()) continue;
        if (type == CKA_EC_POINT) value = AsOctetString(value);
        values.push_back(std::move(value));
        templ.push_back({type, values.back().data(), static_cast<CK_ULONG>(values.back().size())});
    }
    CK_BBOOL yes = CK_TRUE;
    templ.push_back({CKA_TOKEN, &yes, sizeof yes});
    CK_OBJECT_HANDLE made = 0;
    if (s.theirs->C_CreateObject(s.theirSession, templ.data(), static_cast<CK_ULONG>(templ.size()), &made) != CKR_OK)
        return 0;
    return made;
}

Bytes SignOnCard(SideBySide& s, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key) {
    CK_MECHANISM m = {mechanism, nullptr, 0};
    Bytes signature(512);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    CK_BYTE_PTR data = const_cast<CK_BYTE_PTR>(kMessage.data());
    if (s.ours->C_SignInit(s.ourSession, &m, key) != CKR_OK ||
        s.ours->C_Sign(s.ourSession, data, static_cast<CK_ULONG>(kMessage.size()), signature.data(), &length) != CKR_OK)
        return {};
    signature.resize(length);
    return signature;
}

SideBySide& SoftHsm() {
    static SideBySide s = [] {
        SideBySide made;
        made.ours = Module();
        made.theirs = Load(Env("ZEMA_BENCH_SOFTHSM", "/usr/lib/softhsm/libsofthsm2.so"));
        if (made.theirs->C_Initialize(nullptr) != CKR_OK) return made;
        CK_SLOT_ID slots[16];
        CK_ULONG count = 16;
        made.theirs->C_GetSlotList(CK_TRUE, slots, &count);
        bool found = false;
        for (CK_ULONG i = 0; i < count && !found; ++i) {
            CK_TOKEN_INFO info;
            if (made.theirs->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            found = std::string(reinterpret_cast<char*>(info.label), 10) == "zema-bench";
            if (found) made.theirSlot = slots[i];
        }
        if (!found) return made;
        made.theirs->C_OpenSession(made.theirSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                   &made.theirSession);
        made.theirs->C_Login(made.theirSession, CKU_USER, kPin, 6);
        made.ours->C_OpenSession(made.ourSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                 &made.ourSession);
        made.ours->C_Login(made.ourSession, CKU_USER, kPin, 6);

        // The token's certificates and public keys, with what describes them.
        CK_OBJECT_CLASS certificate = CKO_CERTIFICATE, publicKey = CKO_PUBLIC_KEY;
        for (CK_OBJECT_HANDLE c : FindAll(made.ours, made.ourSession, {{CKA_CLASS, &certificate, sizeof certificate}}))
            CopyInto(made, c, {CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_ID, CKA_SUBJECT, CKA_ISSUER,
                               CKA_SERIAL_NUMBER, CKA_VALUE});
        std::vector<std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>> keys;
        for (CK_OBJECT_HANDLE k : FindAll(made.ours, made.ourSession, {{CKA_CLASS, &publicKey, sizeof publicKey}}))
            keys.emplace_back(k, CopyInto(made, k, {CKA_CLASS, CKA_KEY_TYPE, CKA_LABEL, CKA_ID, CKA_VERIFY,
                                                    CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_EC_PARAMS, CKA_EC_POINT}));

        // The keys the card signs with, their public halves on both sides,
        // and a signature of each.
        const CK_OBJECT_HANDLE rsaPrivate =
            FirstKey(made.ours, made.ourSession, CKO_PRIVATE_KEY, CKK_RSA, CKA_SIGN, 256);
        const CK_OBJECT_HANDLE ecPrivate = FirstKey(made.ours, made.ourSession, CKO_PRIVATE_KEY, CKK_EC, CKA_SIGN);
        const auto publicOf = [&](CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE& ours, CK_OBJECT_HANDLE& theirs) {
            const Bytes id = Attribute(made.ours, made.ourSession, privateKey, CKA_ID);
            for (const auto& k : keys) {
                if (Attribute(made.ours, made.ourSession, k.first, CKA_ID) != id || k.second == 0) continue;
                ours = k.first;
                theirs = k.second;
            }
        };
        publicOf(rsaPrivate, made.ourRsa, made.theirRsa);
        publicOf(ecPrivate, made.ourEc, made.theirEc);
        made.rsaSignature = SignOnCard(made, CKM_SHA256_RSA_PKCS, rsaPrivate);
        made.ecSignature = SignOnCard(made, CKM_ECDSA_SHA256, ecPrivate);
        made.ready = made.theirRsa != 0 && made.theirEc != 0 && !made.rsaSignature.empty() && !made.ecSignature.empty();
        return made;
    }();
    return s;
}

// A host-side step of one library on its session.
using HostStep = std::function<void(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, bool ours)>;

// The step by this module, timed against the same step by SoftHSM.
void AgainstSoftHsm(benchmark::State& state, const HostStep& step, int calls) {
    SideBySide& s = SoftHsm();
    if (!s.ready) {
        state.SkipWithError("SoftHSM's token \"zema-bench\" or the card's keys are missing");
        return;
    }
    Measure(
        state, [&] { step(s.ours, s.ourSession, true); }, [&] { step(s.theirs, s.theirSession, false); }, calls);
}

void Verify(CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
            const Bytes& data, const Bytes& signature) {
    CK_MECHANISM mech = {mechanism, nullptr, 0};
    m->C_VerifyInit(session, &mech, key);
    const CK_RV rv = m->C_Verify(session, const_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()),
                                 const_cast<CK_BYTE_PTR>(signature.data()), static_cast<CK_ULONG>(signature.size()));
    if (rv != CKR_OK) {
        std::fprintf(stderr, "C_Verify of %s: 0x%lX\n", m == Module() ? "the module" : "SoftHSM", rv);
        std::abort();
    }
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
            raw.SendAll(commands);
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

// A signature with the card's first RSA signing key: the init step alone
// (against one look at the readers), the signature alone after an untimed
// init, and both (each against the signature's commands sent raw); and the
// init, the length query and the signature, as pkcs11-tool, PyKCS11 and
// OpenSSL sign, against the init and the signature alone.
struct Signing {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    CK_OBJECT_HANDLE key = FirstKey(m, login.session, CKO_PRIVATE_KEY, CKK_RSA, CKA_SIGN);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE message[44] = "The quick brown fox jumps over the lazy dog";
    CK_BYTE signature[512];
    std::vector<Bytes> commands;

    Signing() {
        const TraceMark mark;
        Init();
        Sign();
        commands = mark.CommandsSince();
    }
    void Init() { m->C_SignInit(login.session, &mechanism, key); }
    void Sign() {
        CK_ULONG length = sizeof signature;
        m->C_Sign(login.session, message, sizeof message - 1, signature, &length);
    }
    void LengthQuery() {
        CK_ULONG length = 0;
        m->C_Sign(login.session, message, sizeof message - 1, nullptr, &length);
    }
};

void SignInit(benchmark::State& state) {
    Signing s;
    RawCard raw;
    Measure(state, [&] { s.Init(); }, [&] { raw.LookAtReaders(); }, 1);
}

void Sign(benchmark::State& state) {
    Signing s;
    RawCard raw;
    state.SetLabel(std::to_string(s.commands.size()) + " commands");
    Measure(
        state, [&] { s.Sign(); }, [&] { raw.SendAll(s.commands); }, 1, [&] { s.Init(); });
}

void SignWithInit(benchmark::State& state) {
    Signing s;
    RawCard raw;
    state.SetLabel(std::to_string(s.commands.size()) + " commands");
    Measure(
        state,
        [&] {
            s.Init();
            s.Sign();
        },
        [&] { raw.SendAll(s.commands); }, 2);
}

void SignAfterLengthQuery(benchmark::State& state) {
    Signing s;
    Measure(
        state,
        [&] {
            s.Init();
            s.LengthQuery();
            s.Sign();
        },
        [&] {
            s.Init();
            s.Sign();
        },
        3);
}

// RSA-2048 with PKCS #1 and SHA-256 on the host; the floor is Crypto++
// verifying the same signature with the same public key (work on the host
// needs no round trip).
void VerifyRsa(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    LoggedIn login;
    const CK_OBJECT_HANDLE priv = FirstKey(m, login.session, CKO_PRIVATE_KEY, CKK_RSA, CKA_SIGN);
    const CK_OBJECT_HANDLE pub = FirstKey(m, login.session, CKO_PUBLIC_KEY, CKK_RSA, CKA_VERIFY);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE message[] = "The quick brown fox jumps over the lazy dog";
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    m->C_SignInit(login.session, &mechanism, priv);
    m->C_Sign(login.session, message, sizeof message - 1, signature, &length);
    const Bytes modulus = Attribute(m, login.session, pub, CKA_MODULUS);
    const Bytes exponent = Attribute(m, login.session, pub, CKA_PUBLIC_EXPONENT);
    CryptoPP::RSA::PublicKey key;
    key.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()), CryptoPP::Integer(exponent.data(), exponent.size()));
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
        const std::vector<CK_OBJECT_HANDLE> found = FindAll(m, login.session, {{CKA_CLASS, &cls, sizeof cls}});
        static CK_BYTE value[8192];
        for (CK_OBJECT_HANDLE object : found) {
            CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
            m->C_GetAttributeValue(login.session, object, &a, 1);
        }
        calls = 3 + static_cast<int>(found.size());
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

// C_Initialize with the two readers (no monitor thread, whose PC/SC calls
// are not the call's): its PC/SC calls per reader beside the card commands,
// against the detections' commands sent raw.
void Initialize(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    char directory[] = "/tmp/zema-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) std::exit(2);
    const std::string registry = std::string(directory) + "/threading-off.reg";
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n\"Threading\"=\"false\"\r\n";
    const std::string before = Env("P11ZEMA_REGISTRY", "");
    setenv("P11ZEMA_REGISTRY", registry.c_str(), 1);
    m->C_Finalize(nullptr);
    const TraceMark mark;
    m->C_Initialize(nullptr);
    const std::vector<Bytes> commands = mark.CommandsSince();
    m->C_Finalize(nullptr);
    RawCard raw;
    constexpr int kReaders = 2;
    Measure(
        state, [&] { m->C_Initialize(nullptr); }, [&] { raw.SendAll(commands); }, kReaders,
        [&] { m->C_Finalize(nullptr); });
    m->C_Finalize(nullptr);
    setenv("P11ZEMA_REGISTRY", before.c_str(), 1);
    m->C_Initialize(nullptr);
    std::remove(registry.c_str());
    rmdir(directory);
}

// Sessions opened and closed: the resident memory and the heap in use after
// the first cycle, and their growth over a whole round of the 16-bit handle
// counter more. It runs first, on a fresh module, so that memory freed
// before cannot hide the growth.
long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
long HeapInUseKilobytes() { return static_cast<long>(mallinfo2().uordblks / 1024); }
void OpenAndCloseMemory(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    const auto cycle = [&] {
        CK_SESSION_HANDLE h = 0;
        m->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        m->C_CloseSession(h);
    };
    for (auto _ : state) {
        cycle();
        const long rss = ResidentKilobytes(), heap = HeapInUseKilobytes();
        for (int i = 0; i < 65535; ++i) cycle();
        state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - rss);
        state.counters["heap_growth_kb"] = static_cast<double>(HeapInUseKilobytes() - heap);
    }
}

// Threads making one call at once; counter: the calls per second of all of
// them against one thread's (the run with one thread, made first).
void Threads(benchmark::State& state, double& oneThreadRate, const std::function<void(CK_FUNCTION_LIST_PTR)>& call) {
    CK_FUNCTION_LIST_PTR m = Module();
    const int threads = static_cast<int>(state.range(0));
    double rate = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                long mine = 0;
                while (!stop) {
                    call(m);
                    ++mine;
                }
                calls += mine;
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
    if (threads == 1) oneThreadRate = rate;
    state.counters["calls_per_s"] = rate;
    if (oneThreadRate > 0) state.counters["ratio_to_one_thread"] = rate / oneThreadRate;
}

double g_tokenInfoRate = 0;
void TokenInfoThreads(benchmark::State& state) {
    Threads(state, g_tokenInfoRate, [](CK_FUNCTION_LIST_PTR m) {
        CK_TOKEN_INFO info;
        m->C_GetTokenInfo(kSlot, &info);
    });
}

// C_OpenSession and C_CloseSession: the budget is 0.7 of one thread's rate.
double g_openCloseRate = 0;
void OpenCloseThreads(benchmark::State& state) {
    Threads(state, g_openCloseRate, [](CK_FUNCTION_LIST_PTR m) {
        CK_SESSION_HANDLE h = 0;
        m->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        m->C_CloseSession(h);
    });
}

// One thread opening and closing sessions after sixteen threads did so at
// once for a second, against the same thread on a module initialised anew
// (a fresh process's contexts), each round: the calls per second of each,
// and the ratio of the time per call after the burst to the fresh one. The
// thread after the burst runs for two seconds: a slowdown that the burst
// leaves behind may begin some time after it.
double OpenCloseRateFor(CK_FUNCTION_LIST_PTR m, double seconds) {
    long calls = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        CK_SESSION_HANDLE h = 0;
        m->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        m->C_CloseSession(h);
        ++calls;
    }
    return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

void OpenCloseAfterBurst(benchmark::State& state) {
    CK_FUNCTION_LIST_PTR m = Module();
    double fresh = 0, after = 0;
    for (auto _ : state) {
        m->C_Finalize(nullptr);
        m->C_Initialize(nullptr);
        fresh = OpenCloseRateFor(m, 1.0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> burst;
        for (int t = 0; t < 16; ++t)
            burst.emplace_back([&] {
                while (!stop) {
                    CK_SESSION_HANDLE h = 0;
                    m->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
                    m->C_CloseSession(h);
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        for (auto& t : burst) t.join();
        after = OpenCloseRateFor(m, 2.0);
        state.SetIterationTime(1.0 / after);
    }
    state.counters["fresh_per_s"] = fresh;
    state.counters["after_burst_per_s"] = after;
    state.counters["ratio"] = fresh / after;
}

// ---- Work on the host against SoftHSM (ratio: this module's time to SoftHSM's) ------

void HostOpenAndCloseSession(benchmark::State& state) {
    AgainstSoftHsm(
        state,
        [](CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE, bool ours) {
            CK_SESSION_HANDLE h = 0;
            m->C_OpenSession(ours ? kEcSlot : SoftHsm().theirSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
            m->C_CloseSession(h);
        },
        2);
}

void HostFindAndReadCertificates(benchmark::State& state) {
    AgainstSoftHsm(
        state,
        [](CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, bool) {
            CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
            static CK_BYTE value[8192];
            for (CK_OBJECT_HANDLE object : FindAll(m, session, {{CKA_CLASS, &cls, sizeof cls}})) {
                CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
                m->C_GetAttributeValue(session, object, &a, 1);
            }
        },
        1);
}

void HostDigest(benchmark::State& state) {
    const Bytes data(1024, 0x5A);
    AgainstSoftHsm(
        state,
        [&](CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, bool) {
            CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
            CK_BYTE digest[32];
            CK_ULONG length = sizeof digest;
            m->C_DigestInit(session, &sha256);
            m->C_Digest(session, const_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()), digest,
                        &length);
        },
        2);
}

void HostVerifyRsa(benchmark::State& state) {
    AgainstSoftHsm(
        state,
        [](CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, bool ours) {
            const SideBySide& s = SoftHsm();
            Verify(m, session, CKM_SHA256_RSA_PKCS, ours ? s.ourRsa : s.theirRsa, kMessage, s.rsaSignature);
        },
        2);
}

// SoftHSM verifies raw ECDSA only: both verify the card's signature over
// the message's SHA-256 hash with CKM_ECDSA.
void HostVerifyEcdsa(benchmark::State& state) {
    Bytes hash(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(hash.data(), kMessage.data(), kMessage.size());
    AgainstSoftHsm(
        state,
        [&](CK_FUNCTION_LIST_PTR m, CK_SESSION_HANDLE session, bool ours) {
            const SideBySide& s = SoftHsm();
            Verify(m, session, CKM_ECDSA, ours ? s.ourEc : s.theirEc, hash, s.ecSignature);
        },
        2);
}

BENCHMARK(OpenAndCloseMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAndCloseSession)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GetTokenInfo)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GenerateRandom)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SignInit)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Sign)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SignWithInit)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SignAfterLengthQuery)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(VerifyRsa)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FindAndReadCertificates)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Initialize)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenInfoThreads)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCloseThreads)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCloseAfterBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(HostOpenAndCloseSession)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(HostFindAndReadCertificates)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(HostDigest)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(HostVerifyRsa)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(HostVerifyEcdsa)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunInRounds(argc, argv); }
