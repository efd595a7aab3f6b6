// Device authentication of the card object: the preparation before the PIN,
// the host's certificates, and the key transport in both directions that
// yields the keys and the counter of secure messaging.
//
// The messages of the key transport are 6A || PRND (74 random bytes) ||
// K (a 32-byte key half) || SHA-1 hash (20 bytes) || BC, 128 bytes in all.
#include <algorithm>
#include <initializer_list>
#include <memory>

#include <cryptopp/integer.h>

#include "card/SecureMessagingChannel.h"
#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"

using namespace plat;
using CryptoPP::Integer;

namespace {

constexpr std::uint16_t kCardKeyFile = 0x4570;
constexpr std::uint8_t kCardModulusRecord = 1;
constexpr std::uint8_t kCardExponentRecord = 2;
constexpr std::size_t kMaxCardExponent = 128;

constexpr std::size_t kHalf = 8;      // SN.IFD, RND.IFD, RND.ICC, SN.ICC
constexpr std::size_t kPadding = 74;  // PRND1, PRND2
constexpr std::size_t kKeyHalf = 32;  // K.ICC, K.IFD
constexpr std::size_t kHash = 20;
constexpr std::size_t kKeyAt = 1 + kPadding;
constexpr std::size_t kHashAt = kKeyAt + kKeyHalf;
constexpr std::uint8_t kMessageStart = 0x6A;
constexpr std::uint8_t kMessageEnd = 0xBC;
static_assert(kHashAt + kHash + 1 == kDeviceAuthBlock, "the message fills the block");

// MANAGE SECURITY ENVIRONMENT C1 A4: the host's public key 73 and the card's
// private key 01 for the mutual authentication.
constexpr std::uint8_t kAuthenticationEnvironment[] = {0x83, 0x01, 0x73, 0x84, 0x01, 0x01};
// The card's keys that verify the first and the second certificate, named
// by MANAGE SECURITY ENVIRONMENT 81 B6 with 83 01 and the key.
constexpr std::uint8_t kCertificateKeys[] = {0x71, 0x72};
// The counters of the two session keys, appended to the shared secret.
constexpr std::uint8_t kEncryptionCounter[] = {0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kMacCounter[] = {0x00, 0x00, 0x00, 0x02};

struct Piece {
    const std::uint8_t* data;
    std::size_t length;
};

// SHA-1 of the pieces one after the other.
void HashOf(std::initializer_list<Piece> pieces, std::uint8_t out[kHash]) {
    SecretBytes input;
    for (const Piece& p : pieces) input.insert(input.end(), p.data, p.data + p.length);
    HashSha1(input.data(), input.size(), out);
    WipeBytes(input);
}

// The host's private RSA function (with blinding) on a block below its
// modulus; false for a block that is not. The key's numbers are wiped as they go.
bool HostPrivate(const HostCredentials& host, const std::uint8_t* block, std::uint8_t* out) {
    const Integer n(host.modulus.data(), host.modulus.size());
    const Integer x(block, kDeviceAuthBlock);
    if (x >= n) return false;
    const Integer d(host.privateExponent.data(), host.privateExponent.size());
    const Integer e(host.publicExponent.data(), host.publicExponent.size());
    RsaPrivateFunction(x, n, e, d).Encode(out, kDeviceAuthBlock);
    return true;
}

// The card's public RSA function on a block.
void CardPublic(const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent,
                const std::uint8_t* block, std::uint8_t* out) {
    RsaPublicFunction(Integer(block, kDeviceAuthBlock), Integer(modulus.data(), modulus.size()),
                      Integer(exponent.data(), exponent.size()))
        .Encode(out, kDeviceAuthBlock);
}

bool HasHostKey(const HostCredentials& host) {
    return host.modulus.size() == kDeviceAuthBlock && host.privateExponent.size() == kDeviceAuthBlock &&
           !host.publicExponent.empty();
}

}  // namespace

LONG ZEMA_Card::PrepareDeviceAuthentication() {
    EndSecureMessaging();
    const LONG rv = SelectMasterFile();
    if (rv != SCARD_S_SUCCESS) return rv;
    if (statusWord != kSwSuccess) return SCARD_F_INTERNAL_ERROR;
    if (ReadIccSerial() != SCARD_S_SUCCESS) return SCARD_F_INTERNAL_ERROR;
    return ReadCardPublicKey(cardModulus, cardExponent);
}

LONG ZEMA_Card::ReadCardPublicKey(std::vector<std::uint8_t>& modulus, std::vector<std::uint8_t>& exponent) {
    modulus.clear();
    exponent.clear();
    // The preparation has just selected the master file (the serial number
    // between comes from the card object): it is not selected twice running.
    if (!Succeeded(SelectMasterFileUnlessCurrent()) || !Succeeded(SelectEF(kCardKeyFile)) ||
        !Succeeded(ReadRecord(kCardModulusRecord)))
        return SCARD_F_INTERNAL_ERROR;
    // The arithmetic of the protocol is on 128-byte numbers: another modulus
    // length cannot take part in it.
    if (response.size() != kDeviceAuthBlock) return SCARD_F_INTERNAL_ERROR;
    std::vector<std::uint8_t> readModulus = response;
    if (!Succeeded(ReadRecord(kCardExponentRecord)) || response.empty() || response.size() > kMaxCardExponent)
        return SCARD_F_INTERNAL_ERROR;
    exponent = response;
    modulus = std::move(readModulus);
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::VerifyCvCertificates(const HostCredentials& host) {
    const CvCertificate* certificates[] = {&host.first, &host.second};
    for (std::size_t i = 0; i < 2; ++i) {
        const CvCertificate& c = *certificates[i];
        const std::uint8_t environment[] = {0x83, 0x01, kCertificateKeys[i]};
        if (ManageSecurityEnvironment(0x81, 0xB6, environment, sizeof environment) != SCARD_S_SUCCESS ||
            !Succeeded(PsoVerifyCertificate(c.signature.data(), static_cast<std::uint32_t>(c.signature.size()),
                                            c.remainder.data(), static_cast<std::uint32_t>(c.remainder.size()))))
            return SCARD_F_INTERNAL_ERROR;
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::AuthenticateDevice(const HostCredentials& host) {
    // The card's public key must have been read (a modulus read has 128
    // bytes), and the host's key be whole.
    if (cardModulus.empty() || cardExponent.empty() || !HasHostKey(host))
        return SCARD_F_INTERNAL_ERROR;
    if (ManageSecurityEnvironment(0xC1, 0xA4, kAuthenticationEnvironment, sizeof kAuthenticationEnvironment) !=
            SCARD_S_SUCCESS ||
        VerifyCvCertificates(host) != SCARD_S_SUCCESS)
        return SCARD_F_INTERNAL_ERROR;

    // The card's half: its message, signed by the card and enciphered for
    // the host, over the host's challenge and serial number.
    SecretBytes snIfd(kHalf), rndIfd(kHalf);
    FillRandomBytes(snIfd.data(), kHalf);
    FillRandomBytes(rndIfd.data(), kHalf);
    if (!Succeeded(InternalAuthenticate(rndIfd.data(), snIfd.data())) || response.size() != kDeviceAuthBlock)
        return SCARD_F_INTERNAL_ERROR;

    // Every buffer that holds a secret, or a hash of one, is wiped on every
    // way out.
    SecretBytes message(kDeviceAuthBlock), signature(kDeviceAuthBlock), kIcc(kKeyHalf), hash(kHash);
    try {
        if (!HostPrivate(host, response.data(), signature.data())) return SCARD_F_INTERNAL_ERROR;
        CardPublic(cardModulus, cardExponent, signature.data(), message.data());
    } catch (const CryptoPP::Exception&) {
        return SCARD_F_INTERNAL_ERROR;
    }
    // The card may have signed with N.ICC - S, the smaller of the two.
    if (message.back() != kMessageEnd)
        SubtractBigEndian(cardModulus.data(), message.data(), message.data(), kDeviceAuthBlock);
    if (message.front() != kMessageStart || message.back() != kMessageEnd) return SCARD_F_INTERNAL_ERROR;
    HashOf({{message.data() + 1, kPadding}, {message.data() + kKeyAt, kKeyHalf}, {rndIfd.data(), kHalf},
            {snIfd.data(), kHalf}},
           hash.data());
    if (!std::equal(hash.begin(), hash.end(), message.data() + kHashAt)) return SCARD_F_INTERNAL_ERROR;
    std::copy_n(message.data() + kKeyAt, kKeyHalf, kIcc.data());

    if (!Succeeded(GetChallenge8()) || response.size() != kHalf) return SCARD_F_INTERNAL_ERROR;
    const SecretBytes rndIcc(response.begin(), response.end());

    // The host's half: its message signed with the host key (the smaller of
    // S and N.IFD - S), enciphered for the card.
    SecretBytes kIfd(kKeyHalf), block(kDeviceAuthBlock);
    message.front() = kMessageStart;
    FillRandomBytes(message.data() + 1, kPadding);
    FillRandomBytes(kIfd.data(), kKeyHalf);
    std::copy_n(kIfd.data(), kKeyHalf, message.data() + kKeyAt);
    HashOf({{message.data() + 1, kPadding}, {kIfd.data(), kKeyHalf}, {rndIcc.data(), kHalf},
            {iccSerial.data(), kHalf}},
           message.data() + kHashAt);
    message.back() = kMessageEnd;
    try {
        if (!HostPrivate(host, message.data(), signature.data())) return SCARD_F_INTERNAL_ERROR;
        if (ShiftLeftOneBit(signature.data(), block.data(), kDeviceAuthBlock) != 0 ||
            IsGreaterBigEndian(block.data(), host.modulus.data(), kDeviceAuthBlock))
            SubtractBigEndian(host.modulus.data(), signature.data(), signature.data(), kDeviceAuthBlock);
        CardPublic(cardModulus, cardExponent, signature.data(), block.data());
    } catch (const CryptoPP::Exception&) {
        return SCARD_F_INTERNAL_ERROR;
    }
    if (!Succeeded(ExternalAuthenticate128(block.data(), 0x00))) return SCARD_F_INTERNAL_ERROR;

    // The session keys (the first 16 bytes of each hash) from the shared
    // secret K.IFD xor K.ICC, and the counter from the two challenges.
    for (std::size_t i = 0; i < kKeyHalf; ++i) kIfd[i] ^= kIcc[i];
    SecretBytes encKey(kHash), macKey(kHash);
    std::uint8_t counter[kHalf];
    HashOf({{kIfd.data(), kKeyHalf}, {kEncryptionCounter, sizeof kEncryptionCounter}}, encKey.data());
    HashOf({{kIfd.data(), kKeyHalf}, {kMacCounter, sizeof kMacCounter}}, macKey.data());
    std::copy_n(rndIcc.data() + kHalf / 2, kHalf / 2, counter);
    std::copy_n(rndIfd.data() + kHalf / 2, kHalf / 2, counter + kHalf / 2);
    secureMessaging = std::make_unique<SecureMessagingChannel>(encKey.data(), macKey.data(), counter);
    return SCARD_S_SUCCESS;
}

bool ZEMA_Card::ActivateSecureMessaging() {
    if (secureMessaging == nullptr) return false;
    smActive = true;
    return true;
}

void ZEMA_Card::EndSecureMessaging() {
    smActive = false;
    secureMessaging.reset();
}
