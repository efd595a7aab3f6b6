// Device authentication of the card object against the simulated Vemo RSA
// card: the host's credentials and their readers, the free helpers, the
// preparation, the key transport both ways and the secure messaging it leads
// to, and every way it can fail. A card in between can re-make the card's
// answer (its signature as S or N.ICC - S, or a message with another hash)
// and keeps the host's signature of each EXTERNAL AUTHENTICATE.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "card/DeviceAuthentication.h"
#include "card/ZEMA_Card.h"
#include "settings/DeviceAuthDefaults.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"
#include "tests/card/FreedMemoryWatch.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::ToHex;
using cardtest::kReader;
using CryptoPP::Integer;

const Bytes kVemoAid = FromHex("D27600006601");
const Bytes kUserPin = {'1', '2', '3', '4', '5', '6'};
constexpr std::uint8_t kUserPinRef = 0x81;

const std::uint8_t* Data(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

Integer Number(const Bytes& bytes) { return Integer(bytes.data(), bytes.size()); }
Bytes Block(const Integer& value) {
    Bytes out(128);
    value.Encode(out.data(), out.size());
    return out;
}

// The default credentials, read as the token layer reads them.
HostCredentials DefaultCredentials() {
    HostCredentials host;
    const auto key = DefaultDeviceAuthHostKey(), first = DefaultDeviceAuthCertificate1(),
               second = DefaultDeviceAuthCertificate2();
    EXPECT_TRUE(ReadHostKey(Data(key), key.size(), host));
    EXPECT_TRUE(ReadCvCertificate(Data(first), first.size(), host.first));
    EXPECT_TRUE(ReadCvCertificate(Data(second), second.size(), host.second));
    return host;
}

// The default host key pair as a Crypto++ key.
CryptoPP::RSA::PrivateKey DefaultHostKey() {
    const auto der = DefaultDeviceAuthHostKey();
    CryptoPP::ArraySource source(Data(der), der.size(), true);
    CryptoPP::RSA::PrivateKey key;
    key.Load(source);
    return key;
}

// The card's own key of device authentication, whose public part is in EF 4570.
const sim::CardKey& CardAuthKey() { return sim::images::Key("rsa1024-auth"); }

// How the card in between answers INTERNAL AUTHENTICATE.
enum class CardAnswer {
    AsSent,      // as the card made it
    Signature,   // enciphering the card's signature S
    Complement,  // enciphering N.ICC - S
    WrongHash,   // a message whose hash differs in one byte, signed as S
};

class AuthenticationPeer : public sim::CardPeer {
public:
    explicit AuthenticationPeer(std::shared_ptr<sim::Card> card) : card_(std::move(card)) {}

    sim::Card& Inner() { return *card_; }
    Bytes Atr() const override { return card_->Atr(); }
    void Reset() override { card_->Reset(); }
    Bytes Transmit(const Bytes& command) override {
        // What the card and this peer do in between is not the module's:
        // their copies of the secrets do not count.
        std::optional<cardtest::FreedMemoryWatch::NotCounting> notCounting;
        if (watch != nullptr) notCounting.emplace(*watch);
        if (command.size() >= 2) instructions.push_back(command[1]);
        if (command.size() == 5 + 128 && command[1] == 0x82) {
            // The host's signature: the card's private key undoes the enciphering.
            hostSignatures.push_back(*CardAuthKey().RsaPrivateRaw(Bytes(command.begin() + 5, command.end())));
        }
        Bytes answer = card_->Transmit(command);
        if (command.size() >= 2 && command[1] == 0x88 && answer.size() == 130) {
            if (watchKeys) {
                // The card's key half is watched from the moment it leaves the
                // card, through every step of the module after it.
                kIcc_ = KeyHalf(CardMessage(answer));
                const std::vector<Bytes> secrets{kIcc_};
                watch = std::make_unique<cardtest::FreedMemoryWatch>(secrets);
                notCounting.emplace(*watch);  // for the copies freed on the way out
            }
            if (cardAnswer != CardAnswer::AsSent) {
                cardMessage = CardMessage(answer);
                answer = Remake(answer);
            }
        }
        if (watchKeys && watch != nullptr && command.size() == 5 + 128 && command[1] == 0x82) {
            LearnSessionKeys();
            watch->Add({kIfd_, key_, enc_, mac_});
        }
        return answer;
    }

    CardAnswer cardAnswer = CardAnswer::AsSent;
    // The card's own message, when the answer was remade.
    Bytes cardMessage;
    std::vector<std::uint8_t> instructions;
    std::vector<Bytes> hostSignatures;
    // Set: the key halves and session keys are found out as the
    // authentication runs; the watch is armed for the card's key half as the
    // card sends it, and for the host's half, the shared secret and the
    // session keys once the card has taken the host's half.
    bool watchKeys = false;
    std::unique_ptr<cardtest::FreedMemoryWatch> watch;

    bool Sent(std::uint8_t ins) const {
        return std::find(instructions.begin(), instructions.end(), ins) != instructions.end();
    }

private:
    // The card's message in its answer to INTERNAL AUTHENTICATE, deciphered
    // with the host key and taken back from S or N.ICC - S.
    static Bytes CardMessage(const Bytes& answer) {
        CryptoPP::AutoSeededRandomPool random;
        const Integer nIcc = Number(CardAuthKey().Modulus());
        const Integer x = DefaultHostKey().CalculateInverse(random, Number(Bytes(answer.begin(), answer.end() - 2)));
        Bytes m = Block(a_exp_b_mod_c(x, Number(CardAuthKey().Exponent()), nIcc));
        return m.back() == 0xBC ? m : Block(nIcc - Number(m));
    }
    // The host's message, from its signature (the smaller of S and N.IFD - S).
    static Bytes HostMessage(const Bytes& signature) {
        const CryptoPP::RSA::PrivateKey host = DefaultHostKey();
        Bytes m = Block(host.ApplyFunction(Number(signature)));
        return m.back() == 0xBC ? m : Block(host.GetModulus() - Number(m));
    }
    static Bytes KeyHalf(const Bytes& message) { return Bytes(message.begin() + 75, message.begin() + 107); }
    void LearnSessionKeys() {
        kIfd_ = KeyHalf(HostMessage(hostSignatures.back()));
        key_ = kIfd_;
        for (std::size_t i = 0; i < key_.size(); ++i) key_[i] ^= kIcc_[i];
        for (std::uint8_t counter : {1, 2}) {
            Bytes input = key_;
            input.insert(input.end(), {0x00, 0x00, 0x00, counter});
            Bytes digest(CryptoPP::SHA1::DIGESTSIZE);
            CryptoPP::SHA1().CalculateDigest(digest.data(), input.data(), input.size());
            (counter == 1 ? enc_ : mac_).assign(digest.begin(), digest.begin() + 16);
        }
    }

    Bytes Remake(const Bytes& answer) {
        CryptoPP::RSA::PrivateKey host = DefaultHostKey();
        CryptoPP::AutoSeededRandomPool random;
        const Integer nIcc = Number(CardAuthKey().Modulus()), eIcc = Number(CardAuthKey().Exponent());
        const Integer x = host.CalculateInverse(random, Number(Bytes(answer.begin(), answer.end() - 2)));
        Integer message = a_exp_b_mod_c(x, eIcc, nIcc), signature = x;
        if (Block(message).back() != 0xBC) {
            message = nIcc - message;
            signature = nIcc - x;
        }
        if (cardAnswer == CardAnswer::WrongHash) {
            Bytes m = Block(message);
            m[110] ^= 0x01;
            signature = Number(*CardAuthKey().RsaPrivateRaw(m));
        }
        const Integer sent = cardAnswer == CardAnswer::Complement ? nIcc - signature : signature;
        Bytes out = Block(host.ApplyFunction(sent));
        out.push_back(0x90);
        out.push_back(0x00);
        return out;
    }

    std::shared_ptr<sim::Card> card_;
    Bytes kIcc_, kIfd_, key_, enc_, mac_;
};

class DeviceAuthenticationTest : public cardtest::SimReaderTest {
protected:
    // A Vemo RSA card in the reader, with the card in between.
    std::shared_ptr<AuthenticationPeer> Insert() {
        auto peer = std::make_shared<AuthenticationPeer>(std::shared_ptr<sim::Card>(sim::MakeCard("vemo-rsa")));
        Readers().InsertCard(kReader, peer);
        return peer;
    }
    // What a login does before the authentication: preparation, the
    // application, the user PIN.
    static void PrepareAndVerify(ZEMA_Card& card) {
        ASSERT_EQ(card.PrepareDeviceAuthentication(), SCARD_S_SUCCESS);
        ASSERT_TRUE(card.Succeeded(card.SelectApplication(kVemoAid.data(), 6)));
        ASSERT_TRUE(card.Succeeded(card.Verify(kUserPinRef, kUserPin.data(), 6)));
    }
};

TEST_F(DeviceAuthenticationTest, authentication_with_the_default_credentials_leads_to_secure_messaging) {
    auto peer = Insert();
    ZEMA_Card card(kReader);
    PrepareAndVerify(card);
    const HostCredentials host = DefaultCredentials();
    ASSERT_EQ(card.AuthenticateDevice(host), SCARD_S_SUCCESS);
    EXPECT_FALSE(card.IsSecureMessagingActive());  // until the login switches it on
    ASSERT_TRUE(card.ActivateSecureMessaging());

    // The card's serial number was read by the preparation.
    const Bytes id = peer->Inner().Mf().Child(0x2F02)->data;
    EXPECT_EQ(ToHex(card.GetIccSerial().data(), 8), ToHex(Bytes(id.end() - 8, id.end())));
    // Commands now go protected (class byte with bits 0C) and their answers
    // are unwrapped.
    Readers().ClearTrace(kReader);
    ASSERT_TRUE(card.Succeeded(card.SelectMasterFile()));
    ASSERT_TRUE(card.Succeeded(card.SelectEF(0x2F02)));
    ASSERT_TRUE(card.Succeeded(card.ReadBinary(0)));
    EXPECT_EQ(ToHex(card.Response()), ToHex(id));
    for (const std::string& command : Sent(kReader)) EXPECT_EQ(command.substr(0, 2), "0C") << command;
}

// The card sends the smaller of its signature S and N.ICC - S; the host
// takes either.
TEST_F(DeviceAuthenticationTest, card_signature_as_S_or_as_the_modulus_minus_S_is_taken) {
    for (CardAnswer answer : {CardAnswer::Signature, CardAnswer::Complement}) {
        SCOPED_TRACE(answer == CardAnswer::Signature ? "S" : "N.ICC - S");
        auto peer = Insert();
        peer->cardAnswer = answer;
        ZEMA_Card card(kReader);
        PrepareAndVerify(card);
        EXPECT_EQ(card.AuthenticateDevice(DefaultCredentials()), SCARD_S_SUCCESS);
        EXPECT_TRUE(card.ActivateSecureMessaging());
        EXPECT_TRUE(card.Succeeded(card.SelectMasterFile()));
    }
}

// The host signs with the smaller of S and N.IFD - S, whichever S is.
TEST_F(DeviceAuthenticationTest, host_signature_is_the_smaller_of_S_and_the_modulus_minus_S) {
    auto peer = Insert();
    ZEMA_Card card(kReader);
    const HostCredentials host = DefaultCredentials();
    const Integer half = Number(Bytes(host.modulus.begin(), host.modulus.end())) / 2;
    for (int run = 0; run < 12; ++run) {
        PrepareAndVerify(card);
        ASSERT_EQ(card.AuthenticateDevice(host), SCARD_S_SUCCESS);
    }
    ASSERT_EQ(peer->hostSignatures.size(), 12u);
    for (const Bytes& signature : peer->hostSignatures) {
        EXPECT_EQ(signature.size(), 128u);
        EXPECT_LE(Number(signature), half) << ToHex(signature);
    }
}

Bytes Flipped(std::string_view bytes, std::size_t at) {
    Bytes out(bytes.begin(), bytes.end());
    out[at] ^= 0x01;
    return out;
}

// Every failure ends the authentication at once with
// SCARD_F_INTERNAL_ERROR and leaves no keys to switch secure messaging on with.
TEST_F(DeviceAuthenticationTest, failures_end_the_authentication_and_leave_no_keys) {
    const Bytes otherKey = sim::images::Key("derived-rsa1024:other-host").Pkcs8();
    // (failure, what the card in between does, the instructions that must
    // not have gone out)
    const struct {
        const char* name;
        std::function<void(HostCredentials&, AuthenticationPeer&)> arrange;
        std::vector<std::uint8_t> notSent;
    } cases[] = {
        {"first certificate does not verify",
         [](HostCredentials& h, AuthenticationPeer&) {
             const Bytes c = Flipped(DefaultDeviceAuthCertificate1(), 40);
             ASSERT_TRUE(ReadCvCertificate(c.data(), c.size(), h.first));
         },
         {0x88, 0x82}},
        {"second certificate does not verify",
         [](HostCredentials& h, AuthenticationPeer&) {
             const Bytes c = Flipped(DefaultDeviceAuthCertificate2(), 150);
             ASSERT_TRUE(ReadCvCertificate(c.data(), c.size(), h.second));
         },
         {0x88, 0x82}},
        {"certificates in the wrong order",
         [](HostCredentials& h, AuthenticationPeer&) { std::swap(h.first, h.second); }, {0x88, 0x82}},
        {"host key that the certificates do not name",
         [&](HostCredentials& h, AuthenticationPeer&) {
             ASSERT_TRUE(ReadHostKey(otherKey.data(), otherKey.size(), h));
         },
         {0x84, 0x82}},
        {"card message with another hash",
         [](HostCredentials&, AuthenticationPeer& p) { p.cardAnswer = CardAnswer::WrongHash; }, {0x84, 0x82}},
        {"card key file with another key",
         [](HostCredentials&, AuthenticationPeer& p) {
             p.Inner().Mf().Child(0x4570)->records[0] = sim::images::Key("derived-rsa1024:other-card").Modulus();
         },
         {0x84, 0x82}},
        // Both halves are known by then: the keys must not be derived, or not
        // be kept, before the card took the host's half.
        {"card refuses EXTERNAL AUTHENTICATE",
         [](HostCredentials&, AuthenticationPeer&) {
             sim::SimReaders::Instance().InjectFault(kReader, {0x82, 0x00, 0x00, 1, 0x6300, 0});
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = Insert();
        HostCredentials host = DefaultCredentials();
        c.arrange(host, *peer);
        ZEMA_Card card(kReader);
        PrepareAndVerify(card);
        peer->instructions.clear();
        EXPECT_EQ(card.AuthenticateDevice(host), SCARD_F_INTERNAL_ERROR);
        for (std::uint8_t ins : c.notSent) EXPECT_FALSE(peer->Sent(ins)) << std::hex << int{ins};
        EXPECT_FALSE(card.ActivateSecureMessaging());
        EXPECT_FALSE(card.IsSecureMessagingActive());
        // Commands still go in plain.
        Readers().ClearTrace(kReader);
        EXPECT_TRUE(card.Succeeded(card.SelectMasterFile()));
        EXPECT_EQ(Sent(kReader).at(0).substr(0, 2), "00");
    }
}

// The arithmetic is on 128-byte numbers: a card modulus of another length
// stops the preparation, and nothing of the authentication goes out.
TEST_F(DeviceAuthenticationTest, card_modulus_must_have_128_bytes) {
    const Bytes modulus = CardAuthKey().Modulus();
    const struct {
        const char* name;
        Bytes record;
    } cases[] = {
        {"129 bytes with a leading zero", cardtest::Cat({0x00}, modulus)},
        {"127 bytes", Bytes(modulus.begin() + 1, modulus.end())},
        {"256 bytes", sim::images::Key("rsa2048-a").Modulus()},
        {"64 bytes", Bytes(modulus.begin(), modulus.begin() + 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = Insert();
        peer->Inner().Mf().Child(0x4570)->records[0] = c.record;
        ZEMA_Card card(kReader);
        EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_F_INTERNAL_ERROR);
        ASSERT_TRUE(card.Succeeded(card.SelectApplication(kVemoAid.data(), 6)));
        ASSERT_TRUE(card.Succeeded(card.Verify(kUserPinRef, kUserPin.data(), 6)));
        peer->instructions.clear();
        EXPECT_EQ(card.AuthenticateDevice(DefaultCredentials()), SCARD_F_INTERNAL_ERROR);
        EXPECT_TRUE(peer->instructions.empty());
        EXPECT_FALSE(card.ActivateSecureMessaging());
    }
}

// Preparation: secure messaging off and its keys gone; a failed selection of
// the master file is reported as the selection gave it, every other failure
// as SCARD_F_INTERNAL_ERROR.
TEST_F(DeviceAuthenticationTest, preparation_ends_secure_messaging_and_reports_its_failures) {
    auto peer = Insert();
    ZEMA_Card card(kReader);
    PrepareAndVerify(card);
    ASSERT_EQ(card.AuthenticateDevice(DefaultCredentials()), SCARD_S_SUCCESS);
    ASSERT_TRUE(card.ActivateSecureMessaging());
    ASSERT_EQ(card.PrepareDeviceAuthentication(), SCARD_S_SUCCESS);
    EXPECT_FALSE(card.IsSecureMessagingActive());
    EXPECT_FALSE(card.ActivateSecureMessaging());  // the keys went with it

    Readers().InjectFault(kReader, {0xA4, 0x00, 0x0C, 1, 0, SCARD_E_COMM_DATA_LOST});
    EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_E_COMM_DATA_LOST);
    Readers().InjectFault(kReader, {0xA4, 0x00, 0x0C, 1, 0x6A82, 0});
    EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_E_FILE_NOT_FOUND);
    Readers().InjectFault(kReader, {0xA4, 0x00, 0x0C, 1, 0x6D00, 0});
    EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_F_INTERNAL_ERROR);
    Readers().InjectFault(kReader, {0xB3, 0x01, 0x04, 1, 0x6982, 0});
    EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_F_INTERNAL_ERROR);
    // The serial number, read once per connection, is not read again.
    Readers().InjectFault(kReader, {0xB0, -1, -1, 1, 0x6982, 0});
    EXPECT_EQ(card.PrepareDeviceAuthentication(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().ClearFaults(kReader), 1);
    // A card whose serial-number file is too short.
    peer->Inner().Mf().Child(0x2F02)->data.resize(7);
    ZEMA_Card other(kReader);
    EXPECT_EQ(other.PrepareDeviceAuthentication(), SCARD_F_INTERNAL_ERROR);
}

// The stack memory below the caller's frame, as the last call left it.
[[gnu::noinline]] Bytes StackBelow() {
    volatile std::uint8_t area[32 * 1024];
    asm volatile("" : : "r"(area) : "memory");
    Bytes copy(sizeof area);
    for (std::size_t i = 0; i < sizeof area; ++i) copy[i] = area[i];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
    return copy;
}

bool HoldsRunOf(const Bytes& memory, const Bytes& secret) {
    for (std::size_t at = 0; at + 8 <= secret.size(); ++at)
        if (std::search(memory.begin(), memory.end(), secret.begin() + at, secret.begin() + at + 8) != memory.end())
            return true;
    return false;
}

// A run that ends at the check of the card's message (its hash differs):
// the module's SHA-1 of it (PRND1 || K.ICC || RND.IFD || SN.IFD) stays
// nowhere in the stack memory the authentication used.
TEST_F(DeviceAuthenticationTest, hash_of_the_card_message_stays_nowhere_after_a_failed_check) {
    auto peer = Insert();
    peer->cardAnswer = CardAnswer::WrongHash;
    ZEMA_Card card(kReader);
    PrepareAndVerify(card);
    const HostCredentials host = DefaultCredentials();
    const LONG rv = card.AuthenticateDevice(host);
    const Bytes stack = StackBelow();
    ASSERT_EQ(rv, SCARD_F_INTERNAL_ERROR);
    ASSERT_EQ(peer->cardMessage.size(), 128u);
    const Bytes hash(peer->cardMessage.begin() + 107, peer->cardMessage.begin() + 127);
    EXPECT_FALSE(HoldsRunOf(stack, hash));
}

// The host's private exponent leaves no copy in memory that goes back to the heap.
TEST_F(DeviceAuthenticationTest, host_private_key_leaves_no_copy_behind) {
    Insert();
    ZEMA_Card card(kReader);
    PrepareAndVerify(card);
    const Bytes d = Block(DefaultHostKey().GetPrivateExponent());
    cardtest::FreedMemoryWatch watch({d});
    watch.Restart();  // the test's own copies
    {
        const HostCredentials host = DefaultCredentials();
        ASSERT_EQ(card.AuthenticateDevice(host), SCARD_S_SUCCESS);
    }
    EXPECT_EQ(watch.BlocksLeftBehind(), 0u);
}

// The key halves, the shared secret and the keys of secure messaging leave
// no copy in memory that goes back to the heap, also when the card object
// goes.
TEST_F(DeviceAuthenticationTest, session_keys_leave_no_copy_behind) {
    auto peer = Insert();
    peer->watchKeys = true;
    {
        ZEMA_Card card(kReader);
        PrepareAndVerify(card);
        const HostCredentials host = DefaultCredentials();
        ASSERT_EQ(card.AuthenticateDevice(host), SCARD_S_SUCCESS);
        ASSERT_NE(peer->watch, nullptr);
        ASSERT_TRUE(card.ActivateSecureMessaging());
    }
    EXPECT_EQ(peer->watch->BlocksLeftBehind(), 0u) << ::testing::PrintToString(peer->watch->SizesLeftBehind());
    peer->watch.reset();
}

TEST(DeviceAuthenticationCredentials, host_key_must_be_a_whole_1024_bit_rsa_key_pair) {
    const auto key = DefaultDeviceAuthHostKey();
    const Bytes good(key.begin(), key.end());
    const Bytes wide = sim::images::Key("rsa2048-a").Pkcs8();
    const Bytes narrow = sim::images::Key("derived-rsa512:narrow").Pkcs8();
    Bytes mismatched = good;
    mismatched[good.size() - 20] ^= 0x01;  // a CRT part that no longer fits
    // (key bytes, taken)
    const struct {
        const char* name;
        Bytes der;
        bool taken;
    } cases[] = {
        {"default", good, true},
        {"2048 bits", wide, false},
        {"512 bits", narrow, false},
        {"a byte after it", cardtest::Cat(good, {0x00}), false},
        {"cut short", Bytes(good.begin(), good.end() - 1), false},
        {"parts that do not belong together", mismatched, false},
        {"empty", {}, false},
        {"not DER", Bytes(100, 0x30), false},
        {"an EC key", sim::images::Key("p256-a").Pkcs8(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostCredentials host;
        EXPECT_EQ(ReadHostKey(c.der.data(), c.der.size(), host), c.taken);
        EXPECT_EQ(host.modulus.size(), c.taken ? 128u : 0u);
        EXPECT_EQ(host.privateExponent.size(), c.taken ? 128u : 0u);
        EXPECT_EQ(host.publicExponent.size(), c.taken ? 4u : 0u);
    }
    HostCredentials host;
    ASSERT_TRUE(ReadHostKey(good.data(), good.size(), host));
    EXPECT_EQ(ToHex(Bytes(host.publicExponent.begin(), host.publicExponent.end())), "00010001");
}

TEST(DeviceAuthenticationCredentials, certificate_is_a_128_byte_signature_then_a_remainder) {
    const Bytes signature = cardtest::Cat(FromHex("5F378180"), Bytes(128, 0x11));
    const Bytes remainder = cardtest::Cat(FromHex("5F3840"), Bytes(64, 0x22));
    // (certificate bytes, taken)
    const struct {
        const char* name;
        Bytes data;
        bool taken;
    } cases[] = {
        {"signature and remainder", cardtest::Cat(signature, remainder), true},
        {"remainder first", cardtest::Cat(remainder, signature), false},
        {"127-byte signature", cardtest::Cat(cardtest::Cat(FromHex("5F37817F"), Bytes(127, 0x11)), remainder), false},
        {"no remainder", signature, false},
        {"empty remainder", cardtest::Cat(signature, FromHex("5F3800")), false},
        {"a byte after it", cardtest::Cat(cardtest::Cat(signature, remainder), {0x00}), false},
        {"remainder running past the end", cardtest::Cat(signature, cardtest::Cat(FromHex("5F3841"), Bytes(64, 0x22))), false},
        {"length field running past the end", FromHex("5F3782"), false},
        {"other tag", cardtest::Cat(cardtest::Cat(FromHex("5F368180"), Bytes(128, 0x11)), remainder), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CvCertificate certificate;
        EXPECT_EQ(ReadCvCertificate(c.data.data(), c.data.size(), certificate), c.taken);
        EXPECT_EQ(certificate.signature.size(), c.taken ? signature.size() : 0u);
        EXPECT_EQ(certificate.remainder.size(), c.taken ? remainder.size() : 0u);
    }
}

// The big-endian helpers of the protocol against hand-worked values.
TEST(DeviceAuthenticationHelpers, big_endian_subtraction_comparison_and_shift_give_the_listed_bytes) {
    // (a, b, a - b, a > b)
    const struct {
        const char* a;
        const char* b;
        const char* difference;
        bool greater;
    } subtractions[] = {
        {"0500", "0301", "01FF", true},
        {"0301", "0500", "FE01", false},  // the borrow is dropped
        {"FFFF", "FFFF", "0000", false},
        {"0001", "0000", "0001", true},
        {"8000000000000000", "0000000000000001", "7FFFFFFFFFFFFFFF", true},
    };
    for (const auto& c : subtractions) {
        SCOPED_TRACE(std::string(c.a) + " - " + c.b);
        const Bytes a = FromHex(c.a), b = FromHex(c.b);
        Bytes out(a.size());
        SubtractBigEndian(a.data(), b.data(), out.data(), a.size());
        EXPECT_EQ(ToHex(out), c.difference);
        EXPECT_EQ(IsGreaterBigEndian(a.data(), b.data(), a.size()), c.greater);
    }
    // (in, in << 1, the bit shifted out)
    const struct {
        const char* in;
        const char* out;
        int carry;
    } shifts[] = {
        {"4001", "8002", 0},
        {"8001", "0002", 1},
        {"FFFF", "FFFE", 1},
        {"0080", "0100", 0},
    };
    for (const auto& c : shifts) {
        SCOPED_TRACE(c.in);
        Bytes value = FromHex(c.in);
        EXPECT_EQ(ShiftLeftOneBit(value.data(), value.data(), value.size()), c.carry);
        EXPECT_EQ(ToHex(value), c.out);
    }
}

// Random bytes come from a seeded pool, not from a generator seeded anew with
// the time: two calls in a row give other bytes.
TEST(DeviceAuthenticationHelpers, random_bytes_differ_from_call_to_call) {
    Bytes first(32), second(32);
    EXPECT_EQ(FillRandomBytes(first.data(), first.size()), 32u);
    FillRandomBytes(second.data(), second.size());
    EXPECT_NE(first, second);
}

}  // namespace
