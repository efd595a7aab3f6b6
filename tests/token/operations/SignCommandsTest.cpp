// The commands in front of a signature, on a token slot of each edition and
// slot options, for signing and deciphering keys of two applications; and the
// card's answer to the signature, of which only exactly the signature's
// length is taken and nothing is written past it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "tests/objects/ObjectFixtures.h"
#include "tests/support/ModuleFixture.h"
#include "token/TokenSlot.h"

namespace {

const char kReader[] = "Reader A";
constexpr std::uint8_t kKeyReference = 0x81;
const sim::Bytes kMscp = sim::FromHex("D2760000030C01");

// A card that accepts every command and answers a signature (COMPUTE
// DIGITAL SIGNATURE or DECIPHER) with the bytes it is given.
class AcceptingCard : public sim::CardPeer {
public:
    sim::Bytes Atr() const override { return sim::FromHex("3B 80 80 01 01"); }
    sim::Bytes Transmit(const sim::Bytes& command) override {
        received.push_back(sim::ToHex(command));
        sim::Bytes answer;
        if (command.size() >= 4 && command[1] == 0x2A) answer = signature;
        answer.insert(answer.end(), {0x90, 0x00});
        return answer;
    }
    void Reset() override {}

    std::vector<std::string> received;
    sim::Bytes signature = sim::Bytes(256, 0x5C);
};

class SignCommandsTest : public ModuleFixture {
protected:
    // A slot of the edition with its options, holding one 2048-bit key of the
    // application that signs, signs with recovery, and deciphers or not; the
    // application's session logged in as the user.
    void Prepare(Edition edition, bool multiApplication, bool deviceAuthentication, bool decipher,
                 const sim::Bytes& aid) {
        card_ = std::make_shared<AcceptingCard>();
        Readers().RemoveReader(kReader);
        Readers().AddReader(kReader);
        Readers().InsertCard(kReader, card_);
        slot_ = std::make_unique<TokenSlot>(ProfileOf(edition), 4096, kReader);
        slot_->SetCardObject(std::make_unique<ZEMA_Card>(kReader));
        slot_->SetMultiApplication(multiApplication);
        slot_->SetSecureChannel(deviceAuthentication);
        slot_->State().AddMechanism(CKM_SHA256_RSA_PKCS, 1024, 4096, CKF_HW | CKF_SIGN);
        slot_->State().AddMechanism(CKM_RSA_9796, 1024, 4096, CKF_HW | CKF_SIGN_RECOVER);
        // The MSCP application as a ZEMA 3.0 card holds it (0xDF01), whose
        // keys the card keeps fixed: nothing is confirmed before they sign.
        ApplicationStore& store =
            slot_->State().AddApplicationStore(aid.data(), aid.size(), aid == objtest::kPorvid ? 0xDF02 : 0xDF01);
        KeyFields key = objtest::Key(CKK_RSA, aid, "key", {0x01});
        key.keySize = 256;
        key.allowedMechanisms = {CKM_SHA256_RSA_PKCS, CKM_RSA_9796};
        PrivateKeyFields usage = objtest::PrivateUsage(kKeyReference);
        usage.decrypt = decipher;
        usage.signRecover = true;
        CKO_KeyCert_Bundle* bundle = store.AddBundle(
            std::make_unique<CKO_RSAPrivateKey>(key, usage, objtest::SignedModulus(256), sim::FromHex("010001")),
            nullptr, BundleFields());
        key_ = bundle->GetPrivateKeyHandle();
        ASSERT_EQ(slot_->OpenSession(CKF_SERIAL_SESSION, nullptr, nullptr, &session_), CKR_OK);
        slot_->Sessions().LoginApplication(nullptr, CKU_USER);
        card_->received.clear();
    }
    CK_RV Sign(CK_BYTE_PTR out, CK_ULONG& length) {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE data[3] = {'a', 'b', 'c'};
        const CK_RV rv = slot_->SignInit(session_, &mechanism, key_);
        if (rv != CKR_OK) return rv;
        return slot_->Sign(session_, data, 3, out, &length);
    }
    CK_RV SignRecover(CK_BYTE_PTR out, CK_ULONG& length) {
        CK_MECHANISM mechanism = {CKM_RSA_9796, nullptr, 0};
        CK_BYTE data[3] = {'a', 'b', 'c'};
        const CK_RV rv = slot_->SignRecoverInit(session_, &mechanism, key_);
        if (rv != CKR_OK) return rv;
        return slot_->SignRecover(session_, data, 3, out, &length);
    }
    // The commands before the signature; the signature command's header
    // apart.
    std::vector<std::string> Before(std::string& signatureHeader) const {
        std::vector<std::string> before = card_->received;
        signatureHeader.clear();
        if (!before.empty()) {
            signatureHeader = before.back().substr(0, 8);
            before.pop_back();
        }
        return before;
    }

    std::shared_ptr<AcceptingCard> card_;
    std::unique_ptr<TokenSlot> slot_;
    CK_SESSION_HANDLE session_ = 0;
    CK_OBJECT_HANDLE key_ = 0;
};

// The commands, key reference 81.
const std::string kSelectPorvid = "00A4040C07D2760000030102";
const std::string kSelectMscp = "00A4040C07D2760000030C01";
const std::string kSelectMf = "00A4000C";
const std::string kMseB6 = "002241B603840181";            // digital-signature template
const std::string kMseB8 = "002241B803840181";            // confidentiality template
const std::string kMseB8Long = "002241B80684018180010A";  // with the algorithm reference

// The key's application is selected and its environment set before C_Sign
// only on slots with several applications and without device
// authentication; before C_SignRecover on every slot with several
// applications. A deciphering key signs through DECIPHER, with the
// confidentiality template, whose long form goes to keys of D2 76 00 00 03
// 01 02 outside RVX; a signing key needs the digital-signature template,
// which C_Sign leaves out in Vemo.
TEST_F(SignCommandsTest, Application_and_environment_are_set_before_the_signature) {
    // (edition, several applications, device authentication, deciphering
    // key, key of D2 76 00 00 03 01 02 (else of D2 76 00 00 03 0C 01),
    // commands before C_Sign's signature, before C_SignRecover's)
    const struct {
        Edition edition;
        bool multiApplication, deviceAuthentication, decipher, porvidKey;
        std::vector<std::string> sign, signRecover;
    } kMatrix[] = {
        {Edition::Vemo, true, false, false, true, {kSelectPorvid}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::Vemo, true, false, false, false, {kSelectMscp}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::Vemo, true, false, true, true, {kSelectPorvid, kMseB8Long}, {kSelectMf, kSelectPorvid, kMseB8Long}},
        {Edition::Vemo, true, false, true, false, {kSelectMscp, kMseB8}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::Vemo, true, true, false, true, {}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::Vemo, true, true, false, false, {}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::Vemo, true, true, true, true, {}, {kSelectMf, kSelectPorvid, kMseB8Long}},
        {Edition::Vemo, true, true, true, false, {}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::Vemo, false, false, false, true, {}, {}},
        {Edition::Vemo, false, false, false, false, {}, {}},
        {Edition::Vemo, false, false, true, true, {}, {}},
        {Edition::Vemo, false, false, true, false, {}, {}},
        {Edition::Vemo, false, true, false, true, {}, {}},
        {Edition::Vemo, false, true, false, false, {}, {}},
        {Edition::Vemo, false, true, true, true, {}, {}},
        {Edition::Vemo, false, true, true, false, {}, {}},
        {Edition::RVX, true, false, false, true, {kSelectPorvid, kMseB6}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::RVX, true, false, false, false, {kSelectMscp, kMseB6}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::RVX, true, false, true, true, {kSelectPorvid, kMseB8}, {kSelectMf, kSelectPorvid, kMseB8}},
        {Edition::RVX, true, false, true, false, {kSelectMscp, kMseB8}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::RVX, true, true, false, true, {}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::RVX, true, true, false, false, {}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::RVX, true, true, true, true, {}, {kSelectMf, kSelectPorvid, kMseB8}},
        {Edition::RVX, true, true, true, false, {}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::RVX, false, false, false, true, {}, {}},
        {Edition::RVX, false, false, false, false, {}, {}},
        {Edition::RVX, false, false, true, true, {}, {}},
        {Edition::RVX, false, false, true, false, {}, {}},
        {Edition::RVX, false, true, false, true, {}, {}},
        {Edition::RVX, false, true, false, false, {}, {}},
        {Edition::RVX, false, true, true, true, {}, {}},
        {Edition::RVX, false, true, true, false, {}, {}},
        {Edition::Porvid, true, false, false, true, {kSelectPorvid, kMseB6}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::Porvid, true, false, false, false, {kSelectMscp, kMseB6}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::Porvid, true, false, true, true, {kSelectPorvid, kMseB8Long}, {kSelectMf, kSelectPorvid, kMseB8Long}},
        {Edition::Porvid, true, false, true, false, {kSelectMscp, kMseB8}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::Porvid, true, true, false, true, {}, {kSelectMf, kSelectPorvid, kMseB6}},
        {Edition::Porvid, true, true, false, false, {}, {kSelectMf, kSelectMscp, kMseB6}},
        {Edition::Porvid, true, true, true, true, {}, {kSelectMf, kSelectPorvid, kMseB8Long}},
        {Edition::Porvid, true, true, true, false, {}, {kSelectMf, kSelectMscp, kMseB8}},
        {Edition::Porvid, false, false, false, true, {}, {}},
        {Edition::Porvid, false, false, false, false, {}, {}},
        {Edition::Porvid, false, false, true, true, {}, {}},
        {Edition::Porvid, false, false, true, false, {}, {}},
        {Edition::Porvid, false, true, false, true, {}, {}},
        {Edition::Porvid, false, true, false, false, {}, {}},
        {Edition::Porvid, false, true, true, true, {}, {}},
        {Edition::Porvid, false, true, true, false, {}, {}},
    };
    for (const auto& row : kMatrix) {
        SCOPED_TRACE(testing::Message() << "edition " << static_cast<int>(row.edition) << " several "
                                        << row.multiApplication << " device auth " << row.deviceAuthentication
                                        << " deciphering " << row.decipher << " Porvid key " << row.porvidKey);
        const sim::Bytes& aid = row.porvidKey ? objtest::kPorvid : kMscp;
        // A deciphering key signs by DECIPHER, any other by COMPUTE DIGITAL
        // SIGNATURE.
        const std::string signatureHeader = row.decipher ? "002A8086" : "002A9E9A";
        CK_BYTE out[256];
        CK_ULONG length = sizeof out;
        std::string header;

        Prepare(row.edition, row.multiApplication, row.deviceAuthentication, row.decipher, aid);
        ASSERT_EQ(Sign(out, length), CKR_OK);
        EXPECT_EQ(Before(header), row.sign);
        EXPECT_EQ(header, signatureHeader);

        Prepare(row.edition, row.multiApplication, row.deviceAuthentication, row.decipher, aid);
        length = sizeof out;
        ASSERT_EQ(SignRecover(out, length), CKR_OK);
        EXPECT_EQ(Before(header), row.signRecover);
        EXPECT_EQ(header, signatureHeader);
    }
}

// Only an answer of the signature's length is a signature. The caller's
// buffer, however large, gets exactly that length, and a longer answer
// never reaches past it.
TEST_F(SignCommandsTest, Only_an_answer_of_the_signature_length_is_taken) {
    // (answer length, result)
    const struct {
        std::size_t answer;
        CK_RV expected;
    } kAnswers[] = {
        {256, CKR_OK},
        {0, CKR_FUNCTION_FAILED},
        {255, CKR_FUNCTION_FAILED},
        {257, CKR_FUNCTION_FAILED},
        {512, CKR_FUNCTION_FAILED},
    };
    for (const auto& a : kAnswers) {
        SCOPED_TRACE(a.answer);
        for (bool recover : {false, true}) {
            SCOPED_TRACE(recover ? "with recovery" : "signature");
            Prepare(Edition::Porvid, true, false, false, objtest::kPorvid);
            card_->signature.assign(a.answer, 0x5C);
            std::vector<CK_BYTE> out(600, 0xEE);
            CK_ULONG length = 256;
            EXPECT_EQ(recover ? SignRecover(out.data(), length) : Sign(out.data(), length), a.expected);
            if (a.expected == CKR_OK) {
                EXPECT_EQ(length, 256u);
                EXPECT_EQ(std::vector<CK_BYTE>(out.begin(), out.begin() + 256), std::vector<CK_BYTE>(256, 0x5C));
            }
            EXPECT_EQ(std::vector<CK_BYTE>(out.begin() + 256, out.end()), std::vector<CK_BYTE>(344, 0xEE));
        }
    }
}

}  // namespace
