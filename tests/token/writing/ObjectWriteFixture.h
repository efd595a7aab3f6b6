// What the tests of object creation and destruction share: a logged-in
// read-write session on a simulated card of a kind, templates built from
// values, the objects as the module shows them, the token detected anew on
// the same card (which shows what the card really holds), the card's files
// looked at directly, and certificates issued for the card's own keys.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/engine/Certificates.h"
#include "sim/engine/FileSystem.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/Template.h"

namespace writetest {

using sim::Bytes;

using testsupport::Template;

inline Template Certificate(const Bytes& der, const std::string& label = "") {
    Template t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Add(CKA_VALUE, der);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    return t;
}

class ObjectWriteFixture : public LoginFixture {
protected:
    void StartLoggedIn(const std::string& kind, Edition edition) {
        Start(kind, edition);
        Login();
    }
    void StartLoggedIn(const std::string& kind) { StartLoggedIn(kind, testsupport::EditionOf(kind)); }
    void Login() {
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, Pin(sim::images::kUserPin), 6), CKR_OK);
    }
    // The token detected anew on the same card, logged in again: it shows
    // what the card holds.
    void Redetect() {
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        Login();
    }

    CK_RV Create(Template& t, CK_OBJECT_HANDLE& made) {
        made = 0;
        return C_CreateObject(session_, t.Entries(), t.Count(), &made);
    }
    CK_RV Destroy(CK_OBJECT_HANDLE handle) { return C_DestroyObject(session_, handle); }

    std::vector<CK_OBJECT_HANDLE> Find(Template& t) {
        EXPECT_EQ(C_FindObjectsInit(session_, t.Entries(), t.Count()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(256);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_OBJECT_CLASS objectClass) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass);
        return Find(t);
    }
    // The one object of the class with the label; 0 when there is none or
    // more than one.
    CK_OBJECT_HANDLE FindLabelled(CK_OBJECT_CLASS objectClass, const std::string& label) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass).Text(CKA_LABEL, label);
        const std::vector<CK_OBJECT_HANDLE> found = Find(t);
        return found.size() == 1 ? found.front() : 0;
    }
    Bytes Attribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeValue(session_, handle, type);
    }
    std::string Label(CK_OBJECT_HANDLE handle) { return testsupport::AttributeText(session_, handle, CKA_LABEL); }

    // A certificate for the key of a public-key object, issued by the test CA.
    Bytes IssueFor(CK_OBJECT_HANDLE publicKey, const std::string& name = "Written") {
        std::optional<sim::CardKey> key;
        const Bytes point = Attribute(publicKey, CKA_EC_POINT);
        if (!point.empty()) {
            // The attribute is an OCTET STRING around the point.
            const Bytes raw(point.begin() + (point.size() > 2 && point[1] == 0x81 ? 3 : 2), point.end());
            key = sim::CardKey::EcPublic(Attribute(publicKey, CKA_EC_PARAMS), raw);
        } else {
            key = sim::CardKey::RsaPublic(Attribute(publicKey, CKA_MODULUS), Attribute(publicKey, CKA_PUBLIC_EXPONENT));
        }
        EXPECT_TRUE(key.has_value());
        if (!key) return {};
        sim::CertificateRequest request;
        request.subjectCommonName = name;
        request.subjectKey = &*key;
        request.serial = ++serial_;
        return sim::IssueCertificate(request);
    }

    // A file of the card under the application with the AID (hex); null
    // when there is none.
    sim::File* CardFile(const std::string& aidHex, std::uint16_t fid) {
        sim::File* application = Card().Mf().FindByName(sim::FromHex(aidHex));
        return application != nullptr ? application->Child(fid) : nullptr;
    }
    // The card's write commands (CREATE FILE, UPDATE, APPEND, DELETE) since
    // the trace was cleared, by instruction byte.
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        for (const std::string& command : Sent()) {
            const std::string ins = command.substr(2, 2);
            if (ins == "E0" || ins == "D6" || ins == "DC" || ins == "DD" || ins == "E2" || ins == "E4" || ins == "54")
                writes.push_back(command);
        }
        return writes;
    }

    CK_SESSION_HANDLE session_ = 0;
    unsigned long serial_ = 7000;
};

}  // namespace writetest
