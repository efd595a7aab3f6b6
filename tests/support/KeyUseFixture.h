// What the tests of key writes share: a simulated card (of a kind, or an
// image a test prepared) in "Reader A", the Porvid module, a read-write
// session logged in as the user with every object loaded; a new process on
// the same card (the module finalised and started again, the card put back
// when a test pulled it, the faults not yet struck dropped); key templates
// as pkcs11-tool sends them; faults at a command of a recorded run; and the
// check that users rely on after any write, cut or refusal: every private
// key the token lists signs, and every public key and certificate of its
// CKA_ID verifies the signature (one without either, the key the card
// holds), checked with Crypto++ apart from the module.
#pragma once

#include <gtest/gtest.h>

#include <cryptopp/eccrypto.h>
#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimReaders.h"
#include "sim/engine/KeyRecords.h"
#include "sim/engine/Keys.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/DerBytes.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/Template.h"

namespace keyuse {

using sim::Bytes;

const Bytes kMscpAid = sim::FromHex("D2760000030C01");
const Bytes kExtAid = sim::FromHex("D2760000030D01");
const Bytes kRecoveryAid = sim::FromHex("D27600010500 02");

using testsupport::Template;

inline Bytes Unsigned(const CryptoPP::Integer& value, std::size_t length = 0) {
    return sim::IntegerBytes(value, length != 0 ? length : value.MinEncodedSize());
}

using testsupport::OctetString;

// What pkcs11-tool sends for --write-object of a key with --type privkey or
// --type pubkey and an --id (a label only with --label).
inline Template RsaKeyTemplate(const sim::CardKey& key, bool privateKey, const Bytes& id,
                               const std::string& label = "") {
    const CryptoPP::InvertibleRSAFunction& rsa = key.rsa();
    const std::size_t half = key.ModulusBytes() / 2;
    Template t;
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_TOKEN, true);
    if (!id.empty()) t.Add(CKA_ID, id);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    t.Add(CKA_MODULUS, key.Modulus()).Add(CKA_PUBLIC_EXPONENT, key.Exponent());
    if (privateKey) {
        t.Bool(CKA_PRIVATE, true)
            .Bool(CKA_SIGN, true)
            .Add(CKA_PRIVATE_EXPONENT, Unsigned(rsa.GetPrivateExponent()))
            .Add(CKA_PRIME_1, Unsigned(rsa.GetPrime1(), half))
            .Add(CKA_PRIME_2, Unsigned(rsa.GetPrime2(), half))
            .Add(CKA_EXPONENT_1, Unsigned(rsa.GetModPrime1PrivateExponent()))
            .Add(CKA_EXPONENT_2, Unsigned(rsa.GetModPrime2PrivateExponent()))
            .Add(CKA_COEFFICIENT, Unsigned(rsa.GetMultiplicativeInverseOfPrime2ModPrime1()));
    } else {
        t.Bool(CKA_VERIFY, true);
    }
    return t;
}

inline Template EcKeyTemplate(const sim::CardKey& key, bool privateKey, const Bytes& id,
                              const std::string& label = "") {
    Template t;
    t.Ulong(CKA_CLASS, privateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC).Bool(CKA_TOKEN, true);
    if (!id.empty()) t.Add(CKA_ID, id);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    t.Add(CKA_EC_PARAMS, key.CurveOidDer());
    if (privateKey)
        t.Add(CKA_VALUE, key.EcPrivateValue());
    else
        t.Add(CKA_EC_POINT, OctetString(key.EcPoint()));
    return t;
}

inline Template KeyTemplate(const sim::CardKey& key, bool privateKey, const Bytes& id, const std::string& label = "") {
    return key.type() == sim::CardKey::Type::Rsa ? RsaKeyTemplate(key, privateKey, id, label)
                                                 : EcKeyTemplate(key, privateKey, id, label);
}

// The fault that strikes command `at` (counted from 0) of a recorded run:
// the nth command with its INS, P1 and P2. A status word as its whole
// answer, or a PC/SC error from the exchange.
inline sim::InjectedFault FaultAt(const std::vector<std::string>& commands, std::size_t at, std::uint16_t sw,
                                  plat::LONG error = 0) {
    int nth = 0;
    for (std::size_t i = 0; i <= at; ++i)
        if (commands[i].substr(2, 6) == commands[at].substr(2, 6)) ++nth;
    const Bytes header = sim::FromHex(commands[at].substr(0, 8));
    return {header[1], header[2], header[3], nth, sw, error};
}

// Whether a command asks the card for data (reads, searches, generation):
// only there is 9000 without data an odd answer; to a write or a selection
// it is the card's word that the command was carried out.
inline bool AsksForData(const std::string& command) {
    static const std::set<std::string> kAsking = {"B0", "B1", "B2", "B3", "A2", "47", "CA"};
    return command.size() >= 4 && kAsking.count(command.substr(2, 2)) != 0;
}

// One object as a search shows it.
struct Listed {
    CK_OBJECT_HANDLE handle;
    CK_OBJECT_CLASS objectClass;
    std::string label;
    Bytes id;
    bool operator<(const Listed& o) const {
        return std::tie(handle, objectClass, label, id) < std::tie(o.handle, o.objectClass, o.label, o.id);
    }
    bool operator==(const Listed& o) const {
        return std::tie(handle, objectClass, label, id) == std::tie(o.handle, o.objectClass, o.label, o.id);
    }
};

inline std::ostream& operator<<(std::ostream& out, const Listed& o) {
    return out << std::hex << o.handle << std::dec << " " << o.label << " " << sim::ToHex(o.id);
}

class KeyUseFixture : public LoginFixture {
protected:
    void StartWith(std::shared_ptr<sim::Card> card) {
        Stop();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
        Readers().AddReader(kReader);
        card_ = std::move(card);
        Readers().InsertCard(kReader, card_);
        SetTestEdition(Edition::Porvid);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
    }
    void StartKind(const std::string& kind = "porvid-z4") {
        StartWith(std::shared_ptr<sim::Card>(sim::MakeCard(kind)));
    }
    void StartImage(std::unique_ptr<sim::CardImage> image) {
        StartWith(std::make_shared<sim::Card>(std::move(*image)));
    }
    // A read-write session logged in as the user, every object loaded, the
    // trace cleared.
    void LogIn() {
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
        FindAll();
        Readers().ClearTrace(kReader);
    }
    // A new process on the same card.
    void NewProcess() {
        C_Finalize(nullptr);
        Readers().ClearFaults(kReader);
        Readers().RemoveCardAfter(kReader, 0);
        if (Readers().CardIn(kReader) == nullptr) Readers().InsertCard(kReader, card_);
        SetTestEdition(Edition::Porvid);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
    }
    // The card leaves the reader for good after answering `answered`
    // commands: the next one finds it gone.
    void PullAfter(int answered) { Readers().RemoveCardAfter(kReader, answered); }

    std::vector<CK_OBJECT_HANDLE> Find(Template t = {}) {
        EXPECT_EQ(C_FindObjectsInit(session_, t.Count() == 0 ? nullptr : t.Entries(), t.Count()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(256);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    std::vector<CK_OBJECT_HANDLE> FindAll() { return Find(); }
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_OBJECT_CLASS objectClass, const Bytes& id = {}) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass);
        if (!id.empty()) t.Add(CKA_ID, id);
        return Find(t);
    }
    // The one object of the class with the label; 0 when none or several.
    CK_OBJECT_HANDLE FindLabelled(CK_OBJECT_CLASS objectClass, const std::string& label) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass).Text(CKA_LABEL, label);
        const std::vector<CK_OBJECT_HANDLE> found = Find(t);
        return found.size() == 1 ? found.front() : 0;
    }
    bool Lists(CK_OBJECT_CLASS objectClass, const std::string& label) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass).Text(CKA_LABEL, label);
        return !Find(t).empty();
    }
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::ReadAttribute(session_, object, type).value_or(Bytes{});
    }
    CK_ULONG Ulong(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        const Bytes value = Attribute(object, type);
        CK_ULONG out = 0;
        if (value.size() == sizeof out) std::memcpy(&out, value.data(), sizeof out);
        return out;
    }
    std::string Label(CK_OBJECT_HANDLE object) {
        const Bytes label = Attribute(object, CKA_LABEL);
        return std::string(label.begin(), label.end());
    }
    // Every object the token lists, with class, label and CKA_ID.
    std::set<Listed> Objects() {
        std::set<Listed> out;
        for (CK_OBJECT_HANDLE handle : FindAll())
            out.insert({handle, Ulong(handle, CKA_CLASS), Label(handle), Attribute(handle, CKA_ID)});
        return out;
    }
    // The labels of the keys and certificates listed.
    std::set<std::string> Labels() {
        std::set<std::string> out;
        for (const Listed& o : Objects())
            if (o.objectClass != CKO_VENDOR_DEFINED) out.insert(o.label);
        return out;
    }

    CK_RV Create(Template t, CK_OBJECT_HANDLE* made = nullptr) {
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = C_CreateObject(session_, t.Entries(), t.Count(), &handle);
        if (made != nullptr) *made = handle;
        return rv;
    }
    CK_RV Destroy(CK_OBJECT_HANDLE handle) { return C_DestroyObject(session_, handle); }

    // ---- Keys as users rely on them ----

    // A signature of the message by the token's private key (RSA PKCS #1
    // v1.5 or ECDSA, over SHA-256); empty when the token refuses it.
    Bytes Sign(CK_OBJECT_HANDLE key, const Bytes& message, CK_RV* result = nullptr) {
        const bool rsa = Ulong(key, CKA_KEY_TYPE) == CKK_RSA;
        CK_MECHANISM mechanism = {rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
        CK_RV rv = C_SignInit(session_, &mechanism, key);
        Bytes signature;
        if (rv == CKR_OK) {
            CK_ULONG size = 1024;
            signature.assign(size, 0);
            rv = C_Sign(session_, const_cast<CK_BYTE_PTR>(message.data()), static_cast<CK_ULONG>(message.size()),
                        signature.data(), &size);
            signature.resize(rv == CKR_OK ? size : 0);
        }
        if (result != nullptr) *result = rv;
        return signature;
    }

    // The subjectPublicKeyInfo of a public-key object or of a certificate's
    // value; empty for anything else.
    Bytes PublicKeyInfoOf(CK_OBJECT_HANDLE object) {
        const CK_OBJECT_CLASS objectClass = Ulong(object, CKA_CLASS);
        if (objectClass == CKO_CERTIFICATE) return CertificateKeyInfo(Attribute(object, CKA_VALUE));
        if (objectClass != CKO_PUBLIC_KEY) return {};
        if (Ulong(object, CKA_KEY_TYPE) == CKK_RSA)
            return sim::CardKey::RsaPublic(Attribute(object, CKA_MODULUS), Attribute(object, CKA_PUBLIC_EXPONENT))
                .SubjectPublicKeyInfo();
        const Bytes der = Attribute(object, CKA_EC_POINT);
        if (der.size() < 3) return {};
        const Bytes point(der.end() - static_cast<long>(der[1] == 0x81 ? der[2] : der[1]), der.end());
        const auto key = sim::CardKey::EcPublic(Attribute(object, CKA_EC_PARAMS), point);
        return key ? key->SubjectPublicKeyInfo() : Bytes{};
    }

    // The subjectPublicKeyInfo of a DER certificate: the seventh element of
    // its tbsCertificate, counting the version; empty when it does not parse.
    static Bytes CertificateKeyInfo(const Bytes& der) {
        struct Element {
            std::size_t start, content, end;
        };
        const auto read = [&](std::size_t at, std::size_t limit, Element& e) {
            if (at + 2 > limit) return false;
            std::size_t length = der[at + 1], header = 2;
            if (length & 0x80) {
                const std::size_t bytes = length & 0x7F;
                if (bytes == 0 || bytes > 3 || at + 2 + bytes > limit) return false;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | der[at + 2 + i];
                header += bytes;
            }
            if (at + header + length > limit) return false;
            e = {at, at + header, at + header + length};
            return true;
        };
        Element certificate{}, tbs{}, field{};
        if (!read(0, der.size(), certificate) || !read(certificate.content, certificate.end, tbs)) return {};
        std::size_t at = tbs.content;
        for (int index = 0; read(at, tbs.end, field); ++index, at = field.end) {
            if (index == 0 && der[field.start] != 0xA0) ++index;  // no version
            if (index == 6)
                return Bytes(der.begin() + static_cast<long>(field.start), der.begin() + static_cast<long>(field.end));
        }
        return {};
    }

    // The key the card holds under a private key's reference (the low byte
    // of its handle) in the application the handle's prefix names.
    std::optional<sim::CardKey> CardKeyOf(CK_OBJECT_HANDLE privateKey) {
        const CK_OBJECT_HANDLE prefix = privateKey >> 16;
        const Bytes& aid = prefix == 0xDF07 ? kMscpAid : prefix == 0x4101 ? kRecoveryAid : kExtAid;
        sim::File* app = Card().Mf().FindByName(aid);
        if (app == nullptr) return std::nullopt;
        const auto reference = static_cast<std::uint8_t>(privateKey & 0xFF);
        for (auto& [held, key] : sim::KeysHeldBy(*app))
            if ((held | 0x80) == (reference | 0x80)) return key;
        return std::nullopt;
    }

    // What users rely on after every write: each private key the token
    // lists signs, and each public key and certificate of its CKA_ID
    // verifies that signature; a key without either must verify with the
    // key the card holds. Failures name the key. With an application's
    // handle prefix (0xDF08), only the keys of that application.
    void ExpectEveryListedKeyWorks(CK_OBJECT_HANDLE prefix = 0) {
        static const Bytes kMessage = sim::FromHex("4B657973206F6E207468652063617264");
        for (CK_OBJECT_HANDLE key : FindClass(CKO_PRIVATE_KEY)) {
            if (prefix != 0 && key >> 16 != prefix) continue;
            const std::string name = Label(key) + " (" + sim::ToHex(Attribute(key, CKA_ID)) + ")";
            CK_RV rv = CKR_OK;
            const Bytes signature = Sign(key, kMessage, &rv);
            EXPECT_EQ(rv, CKR_OK) << name << " does not sign";
            if (rv != CKR_OK) continue;
            const bool rsa = Ulong(key, CKA_KEY_TYPE) == CKK_RSA;
            std::vector<std::pair<std::string, Bytes>> verifiers;
            for (CK_OBJECT_CLASS objectClass : {CKO_PUBLIC_KEY, CKO_CERTIFICATE})
                for (CK_OBJECT_HANDLE other : FindClass(objectClass, Attribute(key, CKA_ID)))
                    verifiers.emplace_back(Label(other), PublicKeyInfoOf(other));
            if (verifiers.empty())
                if (auto held = CardKeyOf(key)) verifiers.emplace_back("the card's key", held->SubjectPublicKeyInfo());
            EXPECT_FALSE(verifiers.empty()) << name << ": nothing verifies it";
            for (const auto& [what, info] : verifiers)
                EXPECT_TRUE(Verifies(info, rsa, kMessage, signature)) << what << " does not verify " << name;
        }
    }

    // Whether the key of a subjectPublicKeyInfo verifies the signature of
    // the message (RSA PKCS #1 v1.5 or ECDSA, both over SHA-256).
    static bool Verifies(const Bytes& spki, bool rsa, const Bytes& message, const Bytes& signature) {
        try {
            CryptoPP::ArraySource source(spki.data(), spki.size(), true);
            if (rsa) {
                CryptoPP::RSA::PublicKey pub;
                pub.Load(source);
                return CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier(pub).VerifyMessage(
                    message.data(), message.size(), signature.data(), signature.size());
            }
            CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::PublicKey pub;
            pub.Load(source);
            return CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA256>::Verifier(pub).VerifyMessage(
                message.data(), message.size(), signature.data(), signature.size());
        } catch (const CryptoPP::Exception&) {
            return false;
        }
    }

    // A file of an application of the card.
    sim::File* CardFile(const Bytes& aid, std::uint16_t fid) {
        sim::File* app = Card().Mf().FindByName(aid);
        return app != nullptr ? app->Child(fid) : nullptr;
    }
    // The commands that change the card, since the trace was cleared:
    // GENERATE ASYMMETRIC KEY PAIR (47) but in its reading form (P1 81).
    std::vector<std::string> Writes() {
        static const std::set<std::string> kWrites = {"D6", "D7", "DC", "DD", "E2", "E0", "E4", "44", "54", "47"};
        std::vector<std::string> out;
        for (const std::string& command : Sent())
            if (command.size() >= 6 && kWrites.count(command.substr(2, 2)) != 0 && command.substr(2, 4) != "4781")
                out.push_back(command);
        return out;
    }

    CK_SESSION_HANDLE session_ = 0;
};

}  // namespace keyuse
