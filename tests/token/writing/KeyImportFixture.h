// What the key-import tests share: a simulated card (of a kind, or an image
// a test prepared) in "Reader A", the module of an edition, a read-write
// session logged in as the user; key templates made from the simulator's
// keys; the token's objects as a set that a new detection can be held
// against; the card commands a call sent.
#pragma once

#include <gtest/gtest.h>

#include <cryptopp/integer.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "module/ModuleState.h"
#include "sim/engine/Keys.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/DerBytes.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/Template.h"
#include "token/TokenSlot.h"

namespace keyimport {

using sim::Bytes;

using testsupport::Template;

inline Bytes Big(const CryptoPP::Integer& value, std::size_t length = 0) {
    return sim::IntegerBytes(value, length != 0 ? length : value.MinEncodedSize());
}

// The template of an RSA key of the simulator's, private or public half.
inline Template RsaTemplate(const sim::CardKey& key, bool privateKey, const Bytes& id, const std::string& label = "") {
    const CryptoPP::InvertibleRSAFunction& rsa = key.rsa();
    const std::size_t half = key.ModulusBytes() / 2;
    Template t;
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Add(CKA_ID, id);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    t.Add(CKA_MODULUS, key.Modulus()).Add(CKA_PUBLIC_EXPONENT, key.Exponent());
    if (privateKey) {
        t.Add(CKA_PRIME_1, Big(rsa.GetPrime1(), half))
            .Add(CKA_PRIME_2, Big(rsa.GetPrime2(), half))
            .Add(CKA_EXPONENT_1, Big(rsa.GetModPrime1PrivateExponent()))
            .Add(CKA_EXPONENT_2, Big(rsa.GetModPrime2PrivateExponent()))
            .Add(CKA_COEFFICIENT, Big(rsa.GetMultiplicativeInverseOfPrime2ModPrime1()));
    }
    return t;
}

using testsupport::OctetString;

// The template of an EC key of the simulator's: the private value, or the
// point in the form given (raw or wrapped).
inline Template EcTemplate(const sim::CardKey& key, bool privateKey, const Bytes& id, const std::string& label = "",
                           bool wrappedPoint = true) {
    Template t;
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC);
    if (!id.empty()) t.Add(CKA_ID, id);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    t.Add(CKA_EC_PARAMS, key.CurveOidDer());
    if (privateKey)
        t.Add(CKA_VALUE, key.EcPrivateValue());
    else
        t.Add(CKA_EC_POINT, wrappedPoint ? OctetString(key.EcPoint()) : key.EcPoint());
    return t;
}

// One object as a search shows it: handle, class, label, and a key's public
// value (its modulus or EC point).
using ObjectView = std::tuple<CK_OBJECT_HANDLE, CK_OBJECT_CLASS, std::string, Bytes>;

// INS bytes of the commands that change a card.
inline bool IsWrite(const std::string& command) {
    if (command.size() < 4) return false;
    static const std::set<std::string> kWrites = {"D6", "D7", "DC", "DD", "E2", "E0", "E4", "44", "54"};
    return kWrites.count(command.substr(2, 2)) != 0;
}

class KeyImportFixture : public LoginFixture {
protected:
    // The card in the reader, the module of the edition, the user logged in.
    void StartWith(std::shared_ptr<sim::Card> card, Edition edition) {
        Stop();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
        Readers().AddReader(kReader);
        card_ = std::move(card);
        Readers().InsertCard(kReader, card_);
        edition_ = edition;
        SetTestEdition(edition);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
    }
    void StartKind(const std::string& kind, Edition edition) {
        StartWith(std::shared_ptr<sim::Card>(sim::MakeCard(kind)), edition);
    }
    void StartKind(const std::string& kind) { StartKind(kind, testsupport::EditionOf(kind)); }
    void StartImage(std::unique_ptr<sim::CardImage> image, Edition edition = Edition::Porvid) {
        StartWith(std::make_shared<sim::Card>(std::move(*image)), edition);
    }
    void LogIn() {
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    }
    // A new detection of the same card: the module finalised and started
    // again, and every object loaded (by a search).
    void Redetect() {
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        SetTestEdition(edition_);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
        LoadAll();
    }
    // Every object of the token loaded, so that a call after it sends only its own commands.
    void LoadAll() { Find(); }
    static TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }

    CK_RV Create(Template& t, CK_OBJECT_HANDLE* made = nullptr) {
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = C_CreateObject(session_, t.Entries(), t.Count(), &handle);
        if (made != nullptr) *made = handle;
        return rv;
    }
    // Imports the template and expects it taken.
    CK_OBJECT_HANDLE Import(Template& t) {
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(Create(t, &handle), CKR_OK);
        return handle;
    }

    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> templ = {}) {
        EXPECT_EQ(C_FindObjectsInit(session_, templ.empty() ? nullptr : templ.data(), templ.size()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(256);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    std::vector<CK_OBJECT_HANDLE> FindKeys(CK_OBJECT_CLASS objectClass, const Bytes& id = {}) {
        std::vector<CK_ATTRIBUTE> templ = {{CKA_CLASS, &objectClass, sizeof objectClass}};
        if (!id.empty())
            templ.push_back({CKA_ID, const_cast<std::uint8_t*>(id.data()), static_cast<CK_ULONG>(id.size())});
        return Find(templ);
    }
    std::vector<CK_OBJECT_HANDLE> FindByLabel(const std::string& label) {
        return Find({{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}});
    }
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeValue(session_, object, type);
    }
    std::string Label(CK_OBJECT_HANDLE object) { return testsupport::AttributeText(session_, object, CKA_LABEL); }
    CK_ULONG Ulong(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeAs<CK_ULONG>(session_, object, type);
    }
    // Every object of the token with its class and label, as a search finds them.
    std::multiset<ObjectView> Objects() {
        std::multiset<ObjectView> out;
        for (CK_OBJECT_HANDLE handle : Find()) {
            const CK_OBJECT_CLASS objectClass = Ulong(handle, CKA_CLASS);
            Bytes value;
            if (objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY) {
                value = Attribute(handle, CKA_MODULUS);
                if (value.empty()) value = Attribute(handle, CKA_EC_POINT);
            }
            out.emplace(handle, objectClass, Label(handle), value);
        }
        return out;
    }

    // The commands sent since the trace was cleared.
    void ClearSent() { Readers().ClearTrace(kReader); }
    bool SentAnyWrite() {
        for (const std::string& command : Sent())
            if (IsWrite(command)) return true;
        return false;
    }

    CK_SESSION_HANDLE session_ = 0;
    Edition edition_ = Edition::Porvid;
};

// ---- Card images the tests prepare ----

// The card's application with the AID.
inline sim::File* Application(sim::CardImage& image, const std::string& aidHex) {
    return image.mf->FindByName(sim::FromHex(aidHex));
}

// An ECC card whose fourth key position is empty: no key under reference
// 85, its public-key file (548 bytes, room for every curve's template)
// cleared, and no certificate for it.
inline std::unique_ptr<sim::CardImage> EccCardWithFreeFourthKey(const std::string& kind = "porvid-ecc") {
    auto image = sim::MakeImage(kind);
    sim::File* app = Application(*image, "D27600000301 02");
    app->keys.erase(0x85);
    sim::File* publicKey = app->Child(0x45B2);
    publicKey->data.assign(548, 0x00);
    app->Remove(app->Child(0xC201));
    return image;
}

}  // namespace keyimport
