// What each card kind shows to token detection: its answer-to-reset, the
// identification file, the applications, PIN status and memory; and the
// certificates every kind carries.
#include <gtest/gtest.h>

#include <functional>

#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "sim/engine/Certificates.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"

using namespace sim;
using simtest::Data;
using simtest::Send;
using simtest::Sw;

namespace {

// One row of expectations for a card kind. The h fields are the historical bytes checked at their
// positions 4, 5, 7 and 9.
struct KindCase {
    const char* kind;
    int atrForm;             // 15: long form with these bytes; 13: the fixed ECC ATR; 0: no ZEMA ATR
    std::uint8_t h4, h5, h7, h9;
    const char* idFile;
    const char* userPin;     // reference, with the application to select first when local
    const char* application;
    std::vector<const char*> applications;
    const char* serialDigits;  // 3rd and 4th character of the serial text
};

// One row per kind named by CardKinds except "unknown".
const KindCase kKinds[] = {
    {"porvid-z3", 15, 0x03, 0x02, 0xC0, 0xF7, "2F02", "00", "", {"D2760000030102"}, "32"},
    {"porvid-z3-full", 15, 0x03, 0x02, 0xC0, 0xF7, "2F02", "00", "",
     {"D2760000030102", "D2760000030C01", "D2760000030D01", "D2760001050002", "D2760000030E01"}, "32"},
    {"porvid-z3-ext", 15, 0x03, 0x02, 0xC0, 0xF7, "2F02", "00", "", {"D2760000030D01"}, "32"},
    {"porvid-z4", 15, 0x04, 0x00, 0xC0, 0xF7, "2F02", "00", "", {"D2760000030C01", "D2760000030D01", "D2760000030B01"}, "42"},
    {"porvid-ecc", 15, 0x01, 0xC2, 0xF8, 0xF4, "2F02", "03", "", {"D2760000030102"}, "52"},
    {"porvid-ecc2", 15, 0x03, 0x04, 0xC0, 0xF7, "2F02", "03", "", {"D2760000030102"}, "52"},
    {"porvid-ecc13", 13, 0, 0, 0, 0, "2F02", "03", "", {"D2760000030102"}, "52"},
    {"keydir", 15, 0x03, 0x02, 0xC0, 0xB7, "2FE2", "01", "", {"D276000132444542 4F533033"}, "33"},
    {"rvx-z4", 15, 0x04, 0x00, 0xC0, 0xF7, "2F02", "03", "", {"D2760000030102"}, "42"},
    {"rvx-z3", 15, 0x03, 0x02, 0xC0, 0xF7, "2F02", "03", "", {"D2760000030102"}, "42"},
    {"vemo-rsa", 15, 0x03, 0x01, 0xC0, 0xF7, "2F02", "81", "D27600006601", {"D27600006601"}, "31"},
    {"vemo-ecc", 15, 0x03, 0x04, 0xC0, 0xF7, "2F02", "81", "A000000167455349474E", {"A000000167455349474E"}, "52"},
    {"mavik-z3", 15, 0x03, 0x02, 0xC0, 0xF7, "2F02", "00", "", {"D2760000030102", "D2760000030C01", "4D534350"}, "36"},
    {"mavik-z4", 15, 0x04, 0x00, 0xC0, 0xF7, "2F02", "00", "", {"D2760000030C01", "D2760000030B01"}, "46"},
};

// Two uppercase hex digits of the byte count, e.g. "D2760000030102" gives "07".
std::string Lc(const std::string& hex) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", unsigned(FromHex(hex).size()));
    return b;
}

TEST(Kinds, EveryKindIsListedAndBuilt) {
    std::vector<std::string> names;
    for (const auto& k : CardKinds()) names.push_back(k.name);
    std::vector<std::string> expected = {"unknown", "porvid-z3", "porvid-z3-full", "porvid-z3-ext", "porvid-z4",
                                         "porvid-ecc", "porvid-ecc2", "porvid-ecc13", "keydir", "rvx-z4",
                                         "rvx-z3", "vemo-rsa", "vemo-ecc", "mavik-z3", "mavik-z4"};
    // Compared as a whole vector, so the order of CardKinds matters too.
    EXPECT_EQ(names, expected);
    // An unknown name yields no card rather than a default one.
    EXPECT_EQ(MakeCard("no-such-card"), nullptr);
}

TEST(Kinds, WhatTokenDetectionReads) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.kind);
        auto card = MakeCard(k.kind);
        ASSERT_TRUE(card);
        Bytes atr = card->Atr();
        if (k.atrForm == 15) {
            // Historical bytes end the ATR before its check byte.
            ASSERT_EQ(atr.size(), 23u);
            // The low nibble of T0 gives the number of historical bytes.
            EXPECT_EQ(atr[1] & 0x0F, 15);
            std::uint8_t tck = 0;
            // XOR from T0 through the check byte must be zero.
            for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
            EXPECT_EQ(tck, 0);
            // The 15 historical bytes sit just before the final check byte.
            const std::uint8_t* h = atr.data() + atr.size() - 16;
            EXPECT_EQ(ToHex(h, 2), "0064");
            EXPECT_EQ(h[4], k.h4);
            EXPECT_EQ(h[5], k.h5);
            EXPECT_EQ(h[6], 0x31);
            EXPECT_EQ(h[7], k.h7);
            EXPECT_EQ(h[8], 0x73);
            EXPECT_EQ(h[9], k.h9);
            EXPECT_EQ(h[10], 0x01);
            EXPECT_EQ(ToHex(h + 12, 3), "009000");
        } else {
            // Only the first 10 bytes and the length are fixed for the short form.
            EXPECT_EQ(ToHex(atr).substr(0, 20), "3B888001304C47127783");
            EXPECT_EQ(atr.size(), 13u);
        }

        EXPECT_EQ(Send(*card, "00A4000C"), "9000");
        EXPECT_EQ(Send(*card, std::string("00A4020C02") + k.idFile), "9000");
        Bytes id = Data(Send(*card, "00B0000000"));
        ASSERT_GE(id.size(), 12u);
        // The model digits are the third and fourth digits of the serial
        // number, which is the identification text (bytes 2 to 11 in hex)
        // from its sixth digit on.
        EXPECT_EQ(ToHex(id.data() + 2, 10).substr(7, 2), k.serialDigits);

        for (const char* aid : k.applications) {
            SCOPED_TRACE(aid);
            EXPECT_EQ(Send(*card, "00A4040C" + Lc(aid) + aid), "9000");
        }
        EXPECT_EQ(Send(*card, "00A4000C"), "9000");
        if (*k.application) {
            EXPECT_EQ(Send(*card, "00A4040C" + Lc(k.application) + k.application), "9000");
        }
        // VERIFY without data asks only for the PIN status. 63C3 reports three tries left.
        EXPECT_EQ(Send(*card, std::string("002000") + k.userPin), "63C3");

        // Total and free memory come back as 3 bytes each.
        std::string total = Send(*card, "80AA040000"), free = Send(*card, "80AA050000");
        ASSERT_EQ(Sw(total), "9000");
        ASSERT_EQ(Sw(free), "9000");
        Bytes t = Data(total), f = Data(free);
        ASSERT_EQ(t.size(), 3u);
        ASSERT_EQ(f.size(), 3u);
        // Same-length hex strings compare in the order of their big-endian values.
        EXPECT_LT(ToHex(f), ToHex(t));
        EXPECT_NE(ToHex(f), "000000");
    }
}

TEST(Kinds, EfDirNamesTheApplications) {
    for (const char* kind : {"porvid-z3-full", "porvid-z4", "keydir", "vemo-rsa", "rvx-z4"}) {
        SCOPED_TRACE(kind);
        auto card = MakeCard(kind);
        EXPECT_EQ(Send(*card, "00A4020C022F00"), "9000");
        std::vector<std::string> aids;
        // Reads records 1, 2, ... until the first failure, which must be 6A83.
        for (int n = 1;; ++n) {
            char cmd[32];
            std::snprintf(cmd, sizeof cmd, "00B2%02X0400", n);
            std::string r = Send(*card, cmd);
            if (Sw(r) != "9000") {
                EXPECT_EQ(Sw(r), "6A83");
                break;
            }
            Bytes rec = Data(r);
            // Each record is a 61 template whose 4F object holds an application identifier.
            auto app = ReadTlv(rec.data(), rec.size());
            ASSERT_TRUE(app);
            EXPECT_EQ(app->tag, 0x61u);
            auto aid = FindTlv(app->value, app->length, 0x4F);
            ASSERT_TRUE(aid);
            aids.push_back(ToHex(aid->Value()));
        }
        EXPECT_FALSE(aids.empty());
        // Every listed identifier must also be selectable.
        for (const auto& aid : aids) EXPECT_EQ(Send(*card, "00A4040C" + Lc(aid) + aid), "9000") << aid;
    }
}

TEST(Kinds, GenerationFileOfTheZema4CardIsSealed) {
    auto card = MakeCard("porvid-z4");
    EXPECT_EQ(Send(*card, "00A4010C02DF09"), "9000");
    EXPECT_EQ(Send(*card, "00A4020C028045"), "9000");
    Bytes g = Data(Send(*card, "00B0000000"));
    ASSERT_EQ(g.size(), 8u);
    EXPECT_EQ(g[6], 2);
    std::uint8_t check = 0;
    for (auto b : images::kGenerationCheck) check ^= b;
    // The check byte is the XOR of kGenerationCheck and the first seven data bytes.
    for (int i = 0; i < 7; ++i) check ^= g[i];
    EXPECT_EQ(check, g[7]);
}

TEST(Kinds, ContainerDataOfZema4AndMavikCards) {
    for (const char* kind : {"porvid-z4", "rvx-z4", "mavik-z4"}) {
        SCOPED_TRACE(kind);
        auto card = MakeCard(kind);
        // the container table by its short identifier 7
        std::string table = Send(*card, "00B08700 000129");
        ASSERT_EQ(Sw(table), "9000");
        EXPECT_EQ(Data(table).size(), 297u);
        EXPECT_EQ(table.substr(0, 10), "0115730010");
        // the emulated file system's directory: version 1, three entries
        EXPECT_EQ(Send(*card, "00A4040C07D2760000030B01"), "9000");
        EXPECT_EQ(Send(*card, "00A4020C028042"), "9000");
        Bytes directory = Data(Send(*card, "00B00000 000000"));
        // Each directory entry takes 34 bytes after a 2-byte header. The first entry's name starts
        // at its byte 16.
        ASSERT_GE(directory.size(), 2u + 3 * 34);
        EXPECT_EQ(directory[0], 1);
        EXPECT_EQ(directory[1], 3);
        EXPECT_EQ(std::string(directory.begin() + 2 + 16, directory.begin() + 2 + 22), "cardcf");
        EXPECT_EQ(Send(*card, "00A4020C028043"), "9000");
        // The odd READ RECORD answers with DO 53 holding six bytes.
        EXPECT_EQ(Send(*card, "00B30104 04 54020000 00"), "53060100000000009000");
    }
    auto mavik = MakeCard("mavik-z3");
    EXPECT_EQ(Send(*mavik, "00A4040C044D534350"), "9000");
    for (auto [fid, size] : {std::pair<const char*, std::size_t>{"80FF", 34}, {"0002", 91}, {"8001", 11}}) {
        EXPECT_EQ(Send(*mavik, std::string("00A4020C02") + fid), "9000");
        EXPECT_EQ(Data(Send(*mavik, "00B00000 000000")).size(), size) << fid;
    }
}

// Walks every transparent file of a card that holds a DER certificate.
void ForEachCertificate(File& df, const std::function<void(const File&, const Bytes&)>& visit) {
    // Depth-first over every DF, checking transparent EFs and the records of file C000.
    for (auto& c : df.children) {
        if (c->IsDf()) {
            ForEachCertificate(*c, visit);
        } else if (c->type == FileType::Transparent && c->data.size() > 4 && c->data[0] == 0x30 &&
                   (c->fid >> 8) != 0x45) {  // public-key files may hold a SEQUENCE too
            visit(*c, c->data);
        } else if (c->type == FileType::Records) {
            for (const auto& r : c->records)
                if (r.size() > 300 && r[0] == 0x30 && c->fid == 0xC000) visit(*c, r);
        }
    }
}

TEST(Kinds, CertificatesAreSignedByTheTestCaAndCarryKeyIdentifiers) {
    const CardKey ca = TestKey("rsa2048-ca");
    CryptoPP::RSA::PublicKey caPublic;
    caPublic.Initialize(ca.rsa().GetModulus(), ca.rsa().GetPublicExponent());
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(caPublic);
    for (const auto& kind : CardKinds()) {
        SCOPED_TRACE(kind.name);
        auto card = MakeCard(kind.name);
        int count = 0;
        ForEachCertificate(card->Mf(), [&](const File& f, const Bytes& der) {
            SCOPED_TRACE(ToHex({std::uint8_t(f.fid >> 8), std::uint8_t(f.fid)}));
            auto cert = ReadTlv(der.data(), der.size());
            ASSERT_TRUE(cert);
            auto parts = ReadTlvList(cert->value, cert->length);
            ASSERT_TRUE(parts);
            ASSERT_EQ(parts->size(), 3u);
            const Tlv& tbs = (*parts)[0];
            const Tlv& sig = (*parts)[2];
            ASSERT_EQ(sig.tag, 0x03u);
            // The signed part includes its own tag and length, hence the step back by
            // headerLength. The BIT STRING's first byte counts unused bits and is skipped.
            EXPECT_TRUE(verifier.VerifyMessage(tbs.value - tbs.headerLength, tbs.headerLength + tbs.length,
                                               sig.value + 1, sig.length - 1));
            // The subject key identifier extension (2.5.29.14) is present.
            std::string hex = ToHex(tbs.value, tbs.length);
            EXPECT_NE(hex.find("0603551D0E0416"), std::string::npos);
            ++count;
        });
        // The "unknown" kind may carry no certificate. Every other kind must carry at least one.
        if (kind.name != "unknown") {
            EXPECT_GT(count, 0);
        }
    }
}

}  // namespace
