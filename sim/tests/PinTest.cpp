// PIN handling of the card kinds: status, retry counter, blocking, change,
// unblocking with the PUK or after the challenge-response authentication,
// the transport state and padded PIN fields.
#include <gtest/gtest.h>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>

#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using simtest::Exchange;
using simtest::Hex;
using simtest::Send;

namespace {

const std::string kUser = Hex("123456");
const std::string kSo = Hex("12345678");
const std::string kPuk = Hex("87654321");
const std::string kWrong = Hex("654321");

std::string Lc(const std::string& hexData) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", unsigned(hexData.size() / 2));
    return b;
}

TEST(Pins, CountDownBlockAndUnblockWithThePuk) {
    auto card = MakeCard("porvid-z3");
    Exchange(*card, {
                        {"00200000", "63C3"},
                        {"00200000" + Lc(kWrong) + kWrong, "63C2"},
                        {"00200000" + Lc(kWrong) + kWrong, "63C1"},
                        {"00200000" + Lc(kUser) + kUser, "9000"},   // resets the counter
                        {"00200000", "9000"},                       // verified
                        {"00200000" + Lc(kWrong) + kWrong, "63C2"},
                        {"00200000", "63C2"},                       // no longer verified
                        {"00200000" + Lc(kWrong) + kWrong, "63C1"},
                        {"00200000" + Lc(kWrong) + kWrong, "63C0"},
                        {"00200000" + Lc(kWrong) + kWrong, "6983"},
                        {"00200000" + Lc(kUser) + kUser, "6983"},
                        {"00200000", "63C0"},
                        {"00200001", "63C3"},                       // the SO PIN is untouched
                        {"00200099", "6A88"},                       // no such PIN
                        // a wrong PUK counts down too
                        {"002C0000" + Lc(kWrong + kUser) + kWrong + kUser, "63C2"},
                        {"002C0000" + Lc(kPuk + Hex("1234")) + kPuk + Hex("1234"), "6A87"},  // new PIN too short
                        {"002C0000" + Lc(kPuk + Hex("246810")) + kPuk + Hex("246810"), "9000"},
                        {"00200000" + Lc(kUser) + kUser, "63C2"},
                        {"00200000" + Lc(Hex("246810")) + Hex("246810"), "9000"},
                    });
}

TEST(Pins, ChangeReferenceData) {
    auto card = MakeCard("porvid-z3");
    const std::string newPin = Hex("654987");
    Exchange(*card, {
                        {"00240000" + Lc(kWrong + newPin) + kWrong + newPin, "63C2"},
                        {"00240000" + Lc(kUser + Hex("12")) + kUser + Hex("12"), "6A87"},
                        {"00240000" + Lc(kUser + newPin) + kUser + newPin, "9000"},
                        {"00200000" + Lc(kUser) + kUser, "63C2"},
                        {"00200000" + Lc(newPin) + newPin, "9000"},
                        {"00240001" + Lc(kSo + kSo) + kSo + kSo, "9000"},  // the SO PIN likewise
                    });
}

TEST(Pins, ResetWithoutPukNeedsTheChallengeResponseKey) {
    auto card = MakeCard("porvid-z3");
    Exchange(*card, {{"002C0200" + Lc(kWrong) + kWrong, "6982"}});
    // The host answers the challenge with E(K, challenge) || challenge under three-key triple DES.
    auto authenticate = [&](const Bytes& key) {
        std::string r = Send(*card, "0084000008");
        Bytes challenge = simtest::Data(r);
        Bytes cryptogram(8), iv(8, 0);
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption enc(key.data(), key.size(), iv.data());
        enc.ProcessData(cryptogram.data(), challenge.data(), 8);
        return Send(*card, "0082000110" + ToHex(cryptogram) + ToHex(challenge));
    };
    Bytes wrongKey = images::ChallengeResponseKey();
    wrongKey[0] ^= 0x80;  // not a parity bit
    EXPECT_EQ(authenticate(wrongKey), "6300");
    Exchange(*card, {{"002C0200" + Lc(kWrong) + kWrong, "6982"}});
    EXPECT_EQ(authenticate(images::ChallengeResponseKey()), "9000");
    Exchange(*card, {
                        {"0082000110" + std::string(32, '0'), "6985"},   // no fresh challenge
                        {"002C0200" + Lc(kWrong) + kWrong, "9000"},
                        {"00200000" + Lc(kWrong) + kWrong, "9000"},
                    });
    // The key file is never readable, and after the authentication its record can be replaced.
    Bytes newKey(24, 0x42);
    Exchange(*card, {
                        {"00A4000C", "9000"},
                        {"00A4020C024352", "9000"},
                        {"00B2010400", "6982"},
                        {"00DC010418" + ToHex(newKey), "9000"},
                    });
    card->Reset();
    EXPECT_EQ(authenticate(images::ChallengeResponseKey()), "6300");
    EXPECT_EQ(authenticate(newKey), "9000");
}

TEST(Pins, TransportStateUntilChangedFromTheTransportValue) {
    CardOptions options;
    options.transport = true;
    auto card = MakeCard("porvid-z3", options);
    const std::string transport = Hex(images::kTransportPin);
    Exchange(*card, {
                        {"00200000", "6985"},
                        {"00200000" + Lc(kUser) + kUser, "6985"},
                        {"00240000" + Lc(kUser + kUser) + kUser + kUser, "63C2"},
                        {"00240000" + Lc(transport + kUser) + transport + kUser, "9000"},
                        {"00200000" + Lc(kUser) + kUser, "9000"},
                    });
    auto ecc = MakeCard("porvid-ecc", options);
    const std::string eccTransport = Hex(images::kEccTransportPin);
    Exchange(*ecc, {
                       {"00200003", "6985"},
                       {"00240003" + Lc(eccTransport + kUser) + eccTransport + kUser, "9000"},
                       {"00200003", "9000"},
                   });
}

TEST(Pins, KeyDirectoryCardTakesPaddedFields) {
    auto card = MakeCard("keydir");
    const std::string padded = kUser + "FFFF";
    const std::string paddedNew = Hex("4321") + "FFFFFFFF";
    Exchange(*card, {
                        {"00200001" + Lc(kUser) + kUser, "6700"},          // must fill the field
                        {"0020000108" + padded, "9000"},
                        {"0070000001", "01 9000"},
                        {"01A4040C0CD276000132444542 4F533033", "9000"},
                        {"01200001", "9000"},                               // verified, seen from channel 1
                        {"0124000110" + padded + Hex("654321") + "FFFF", "9000"},
                        {"0020000108" + padded, "63C2"},
                        {"0124000110" + Hex("654321") + "FFFF" + paddedNew, "6A87"},  // 4 digits are too few
                    });
}

TEST(Pins, ApplicationPinsAreLocalToTheirDf) {
    auto card = MakeCard("vemo-rsa");
    Exchange(*card, {
                        {"00200081", "6A88"},                               // not visible from the MF
                        {"00A4040C06D27600006601", "9000"},
                        {"00200081", "63C3"},
                        {"00200081" + Lc(kUser) + kUser, "9000"},
                        {"00200000", "63C3"},                               // the global SO PIN
                    });
}

}  // namespace
