// What digesting and decryption cost: C_Digest of 1 MiB through the module
// against Crypto++ hashing the same data directly, and C_Decrypt with an
// RSA-2048 key of the card (time and card commands per call).
#include <benchmark/benchmark.h>

#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "sim/images/Images.h"
#include "tests/support/TestEdition.h"

namespace {

constexpr const char* kReader = "Cipher Bench Reader";
constexpr CK_SLOT_ID kSlot = 4096;

// The digest mechanisms, each with Crypto++'s hash of the same algorithm.
struct DigestCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::unique_ptr<CryptoPP::HashTransformation> (*hash)();
};
template <class H>
std::unique_ptr<CryptoPP::HashTransformation> Make() {
    return std::make_unique<H>();
}
const DigestCase kDigests[] = {
    {"SHA-1", CKM_SHA_1, Make<CryptoPP::SHA1>},         {"SHA-256", CKM_SHA256, Make<CryptoPP::SHA256>},
    {"SHA-384", CKM_SHA384, Make<CryptoPP::SHA384>},    {"SHA-512", CKM_SHA512, Make<CryptoPP::SHA512>},
    {"RIPEMD-160", CKM_RIPEMD160, Make<CryptoPP::RIPEMD160>},
};

const std::vector<CK_BYTE>& OneMiB() {
    static const std::vector<CK_BYTE> data = [] {
        std::vector<CK_BYTE> d(1 << 20);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<CK_BYTE>(i * 131 + 7);
        return d;
    }();
    return data;
}

int Transmits() { return sim::SimReaders::Instance().Counters(kReader).transmits; }

// porvid-z3 in the reader, the module initialised, a session logged in as
// the user.
CK_SESSION_HANDLE Start() {
    setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-bench.reg", 1);
    sim::SimReaders::Instance().Clear();
    sim::SimReaders::Instance().AddReader(kReader);
    sim::SimReaders::Instance().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    SetTestEdition(Edition::Porvid);
    C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_UTF8CHAR pin[] = "123456";
    C_Login(session, CKU_USER, pin, 6);
    return session;
}

// C_DigestInit and C_Digest of 1 MiB.
void DigestModule(benchmark::State& state) {
    const DigestCase& c = kDigests[state.range(0)];
    state.SetLabel(c.name);
    const CK_SESSION_HANDLE session = Start();
    std::vector<CK_BYTE> data = OneMiB();
    CK_BYTE out[64];
    CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
    const int before = Transmits();
    for (auto _ : state) {
        CK_ULONG length = sizeof out;
        C_DigestInit(session, &mechanism);
        if (C_Digest(session, data.data(), static_cast<CK_ULONG>(data.size()), out, &length) != CKR_OK)
            state.SkipWithError("C_Digest failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["commands"] = benchmark::Counter(Transmits() - before, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    C_Finalize(nullptr);
}

// Crypto++ hashing the same 1 MiB directly.
void DigestCryptoPP(benchmark::State& state) {
    const DigestCase& c = kDigests[state.range(0)];
    state.SetLabel(c.name);
    const std::vector<CK_BYTE>& data = OneMiB();
    const auto hash = c.hash();
    CK_BYTE out[64];
    for (auto _ : state) {
        hash->CalculateDigest(out, data.data(), data.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// The first key of the class whose usage attribute (CKA_DECRYPT or
// CKA_ENCRYPT) is true and whose modulus has 256 bytes; 0 when there is none.
CK_OBJECT_HANDLE Find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS keyClass, CK_ATTRIBUTE_TYPE usage) {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {usage, &yes, sizeof yes}};
    C_FindObjectsInit(session, templ, 2);
    CK_OBJECT_HANDLE found[32];
    CK_ULONG count = 0;
    C_FindObjects(session, found, 32, &count);
    C_FindObjectsFinal(session);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
        if (C_GetAttributeValue(session, found[i], &modulus, 1) == CKR_OK && modulus.ulValueLen == 256)
            return found[i];
    }
    return 0;
}

// C_DecryptInit and C_Decrypt of a PKCS #1 v1.5 cryptogram with the first
// RSA-2048 key of the card that deciphers (the slot holds several
// applications: SELECT and MANAGE SECURITY ENVIRONMENT before DECIPHER).
void DecryptRsa2048(benchmark::State& state) {
    const CK_SESSION_HANDLE session = Start();
    const CK_OBJECT_HANDLE privateKey = Find(session, CKO_PRIVATE_KEY, CKA_DECRYPT);
    const CK_OBJECT_HANDLE publicKey = Find(session, CKO_PUBLIC_KEY, CKA_ENCRYPT);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE message[32] = {1, 2, 3}, cryptogram[256], out[256];
    CK_ULONG length = sizeof cryptogram;
    C_EncryptInit(session, &mechanism, publicKey);
    if (privateKey == 0 || C_Encrypt(session, message, sizeof message, cryptogram, &length) != CKR_OK) {
        state.SkipWithError("no RSA-2048 key pair that encrypts and decrypts");
        C_Finalize(nullptr);
        return;
    }
    const int before = Transmits();
    for (auto _ : state) {
        length = sizeof out;
        C_DecryptInit(session, &mechanism, privateKey);
        if (C_Decrypt(session, cryptogram, sizeof cryptogram, out, &length) != CKR_OK || length != sizeof message)
            state.SkipWithError("C_Decrypt failed");
    }
    state.counters["commands"] = benchmark::Counter(Transmits() - before, benchmark::Counter::kAvgIterations);
    C_Finalize(nullptr);
}

BENCHMARK(DigestModule)->DenseRange(0, sizeof kDigests / sizeof kDigests[0] - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(DigestCryptoPP)->DenseRange(0, sizeof kDigests / sizeof kDigests[0] - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecryptRsa2048)->Unit(benchmark::kMillisecond);

}  // namespace
