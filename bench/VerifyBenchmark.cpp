// C_Verify against the simulated readers: RSA-2048 PKCS #1 with SHA-256 and
// ECDSA P-256 with SHA-256 verified on the host (Porvid ZEMA 4.0 card), and
// ECDSA P-256 on the key-directory card, which verifies it itself: time and
// card commands per call (C_VerifyInit and C_Verify). The host's
// verifications as a ratio to their floor: Crypto++ called directly on the
// same message, signature and public key, the key made once (an EC key with
// its base point's and its own point's precomputation), as fast as Crypto++
// verifies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/support/TestEdition.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kVerifyReader = "Verify Bench Reader";
constexpr CK_SLOT_ID kVerifySlot = 4096;

// The verifications measured: the card kind, the simulator's key whose public
// half the token holds, and the mechanism.
const struct {
    const char* name;
    const char* kind;
    const char* key;
    CK_MECHANISM_TYPE mechanism;
} kVerifications[] = {
    {"RSA-2048 PKCS#1 SHA-256, host", "porvid-z4", "rsa2048-a", CKM_SHA256_RSA_PKCS},
    {"ECDSA P-256 SHA-256, host", "porvid-z4", "p256-a", CKM_ECDSA_SHA256},
    // The key-directory card's P-256 key verifies only bare hashes.
    {"ECDSA P-256 of a SHA-256 hash, card", "keydir", "p256-c", CKM_ECDSA},
};

const Bytes kMessage = [] {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    return Bytes(text.begin(), text.end());
}();

Bytes Sha256(const Bytes& data) {
    Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

// The data as C_Verify takes it and the signature made with the private half.
struct Signed {
    Bytes data;
    Bytes signature;
};
Signed SignFor(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism) {
    if (key.type() == sim::CardKey::Type::Ec) {
        const Bytes digest = Sha256(kMessage);
        return {mechanism == CKM_ECDSA ? digest : kMessage, key.EcdsaSign(digest)};
    }
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer signer(key.rsa());
    Bytes signature(signer.MaxSignatureLength());
    signature.resize(signer.SignMessage(rng, kMessage.data(), kMessage.size(), signature.data()));
    return {kMessage, signature};
}

// The public key object whose modulus or point is that of the key; 0 when
// the session finds none.
CK_OBJECT_HANDLE PublicKeyOf(CK_SESSION_HANDLE session, const sim::CardKey& key) {
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE templ = {CKA_CLASS, &publicKey, sizeof publicKey};
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0;
    C_FindObjectsInit(session, &templ, 1);
    C_FindObjects(session, found, 64, &count);
    C_FindObjectsFinal(session);
    const bool ec = key.type() == sim::CardKey::Type::Ec;
    const Bytes part = ec ? key.EcPoint() : key.Modulus();
    for (CK_ULONG i = 0; i < count; ++i) {
        Bytes value(600);
        CK_ATTRIBUTE a = {static_cast<CK_ATTRIBUTE_TYPE>(ec ? CKA_EC_POINT : CKA_MODULUS), value.data(),
                          static_cast<CK_ULONG>(value.size())};
        if (C_GetAttributeValue(session, found[i], &a, 1) != CKR_OK || a.ulValueLen < part.size()) continue;
        // CKA_EC_POINT holds the point inside a DER OCTET STRING.
        if (std::equal(part.begin(), part.end(), value.begin() + (a.ulValueLen - part.size()))) return found[i];
    }
    return 0;
}

int VerifyTransmits() { return sim::SimReaders::Instance().Counters(kVerifyReader).transmits; }

// The floor of a host verification: Crypto++ with the key made once.
class FastestVerifier {
public:
    explicit FastestVerifier(const sim::CardKey& key) {
        if (key.type() == sim::CardKey::Type::Ec) {
            CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(CryptoPP::ASN1::secp256r1());
            group.Precompute();
            const Bytes point = key.EcPoint();
            CryptoPP::ECP::Point q;
            group.GetCurve().DecodePoint(q, point.data(), point.size());
            CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey publicKey;
            publicKey.Initialize(group, q);
            publicKey.Precompute();
            ec_ = std::make_unique<CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier>(publicKey);
        } else {
            const Bytes modulus = key.Modulus(), exponent = key.Exponent();
            CryptoPP::RSA::PublicKey publicKey;
            publicKey.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()),
                                 CryptoPP::Integer(exponent.data(), exponent.size()));
            rsa_ = std::make_unique<CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier>(publicKey);
        }
    }
    bool Verify(const Signed& s) const {
        const CryptoPP::PK_Verifier& v = ec_ ? static_cast<const CryptoPP::PK_Verifier&>(*ec_) : *rsa_;
        return v.VerifyMessage(s.data.data(), s.data.size(), s.signature.data(), s.signature.size());
    }

private:
    std::unique_ptr<CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier> ec_;
    std::unique_ptr<CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier> rsa_;
};

// C_VerifyInit and C_Verify of a signature made with the card key's private
// half, logged in as the user.
void Verify(benchmark::State& state) {
    const auto& verification = kVerifications[state.range(0)];
    state.SetLabel(std::string(verification.kind) + " " + verification.name);
    const std::string kind = verification.kind;
    setenv("P11ZEMA_REGISTRY", "/nonexistent/zema-bench.reg", 1);
    sim::SimReaders::Instance().Clear();
    sim::SimReaders::Instance().AddReader(kVerifyReader);
    sim::SimReaders::Instance().InsertCard(kVerifyReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
    SetTestEdition(Edition::Porvid);  // the library of both kinds
    C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    C_OpenSession(kVerifySlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_UTF8CHAR pin[] = "123456";
    C_Login(session, CKU_USER, pin, 6);
    const sim::CardKey& privateHalf = sim::images::Key(verification.key);
    const CK_OBJECT_HANDLE key = PublicKeyOf(session, privateHalf);
    if (key == 0) {
        state.SkipWithError("the token holds no such public key");
        C_Finalize(nullptr);
        return;
    }
    Signed s = SignFor(privateHalf, verification.mechanism);
    CK_MECHANISM mechanism = {verification.mechanism, nullptr, 0};
    const FastestVerifier floor(privateHalf);
    const bool host = verification.mechanism != CKM_ECDSA;
    const int before = VerifyTransmits();
    double moduleTime = 0, floorTime = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        C_VerifyInit(session, &mechanism, key);
        if (C_Verify(session, s.data.data(), static_cast<CK_ULONG>(s.data.size()), s.signature.data(),
                     static_cast<CK_ULONG>(s.signature.size())) != CKR_OK) {
            state.SkipWithError("C_Verify refused the signature");
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        if (host && !floor.Verify(s)) {
            state.SkipWithError("Crypto++ refused the signature");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        moduleTime += std::chrono::duration<double>(middle - start).count();
        floorTime += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    state.counters["commands"] =
        benchmark::Counter(VerifyTransmits() - before, benchmark::Counter::kAvgIterations);
    if (host && floorTime > 0) state.counters["ratio"] = moduleTime / floorTime;
    C_Finalize(nullptr);
}

// The same verifications of the host by Crypto++ alone, the public key built
// from the modulus and exponent, or the curve and point, every time (what a
// verification without any precomputation costs).
void VerifyByCryptoPP(benchmark::State& state) {
    const auto& verification = kVerifications[state.range(0)];
    state.SetLabel(verification.name);
    const sim::CardKey& privateHalf = sim::images::Key(verification.key);
    const Signed s = SignFor(privateHalf, verification.mechanism);
    const bool ec = privateHalf.type() == sim::CardKey::Type::Ec;
    const Bytes modulus = ec ? Bytes{} : privateHalf.Modulus(), exponent = ec ? Bytes{} : privateHalf.Exponent();
    const Bytes point = ec ? privateHalf.EcPoint() : Bytes{};
    for (auto _ : state) {
        bool valid = false;
        if (ec) {
            CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey publicKey;
            CryptoPP::ECP::Point q;
            const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(CryptoPP::ASN1::secp256r1());
            group.GetCurve().DecodePoint(q, point.data(), point.size());
            publicKey.Initialize(group, q);
            valid = CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier(publicKey).VerifyMessage(
                s.data.data(), s.data.size(), s.signature.data(), s.signature.size());
        } else {
            CryptoPP::RSA::PublicKey publicKey;
            publicKey.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()),
                                 CryptoPP::Integer(exponent.data(), exponent.size()));
            valid = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier(publicKey).VerifyMessage(
                s.data.data(), s.data.size(), s.signature.data(), s.signature.size());
        }
        if (!valid) {
            state.SkipWithError("Crypto++ refused the signature");
            break;
        }
    }
}

BENCHMARK(Verify)
    ->DenseRange(0, sizeof kVerifications / sizeof kVerifications[0] - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The host's verifications only.
BENCHMARK(VerifyByCryptoPP)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
