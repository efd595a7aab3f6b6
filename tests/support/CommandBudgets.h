// The card commands a write or a signature may cost, one row per call: the
// benchmark (bench/TokenBenchmark.cpp) reports how many each sends, and a
// test holds each to its budget. Every row runs on a card of its kind whose
// objects are loaded already, through a read-write session logged in as
// the user, and counts the commands of the call alone. A write confirms on
// the card what it acts on, which is in these budgets.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "sim/engine/Certificates.h"
#include "sim/engine/Keys.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"

namespace budgets {

using Bytes = std::vector<std::uint8_t>;
using Call = std::function<CK_RV()>;

struct CommandBudget {
    const char* what;
    const char* kind;
    int most;  // commands the call sends at most
    // The call made ready in the session: what it needs found first.
    std::function<Call(CK_SESSION_HANDLE)> arm;
};

// The one object of the class with the label; 0 when none or several.
inline CK_OBJECT_HANDLE Labelled(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& label) {
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                            {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
    CK_OBJECT_HANDLE found[2] = {0, 0};
    CK_ULONG count = 0;
    if (C_FindObjectsInit(session, templ, 2) != CKR_OK) return 0;
    C_FindObjects(session, found, 2, &count);
    C_FindObjectsFinal(session);
    return count == 1 ? found[0] : 0;
}

inline Bytes Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    return testsupport::ReadAttribute(session, object, type).value_or(Bytes{});
}

// A certificate for the RSA public key with the label, issued by the
// simulator's test CA.
inline Bytes CertificateFor(CK_SESSION_HANDLE session, const std::string& publicKey) {
    const CK_OBJECT_HANDLE key = Labelled(session, CKO_PUBLIC_KEY, publicKey);
    const std::optional<sim::CardKey> held =
        sim::CardKey::RsaPublic(Attribute(session, key, CKA_MODULUS), Attribute(session, key, CKA_PUBLIC_EXPONENT));
    if (!held) return {};
    sim::CertificateRequest request;
    request.subjectCommonName = "Budget";
    request.subjectKey = &*held;
    request.serial = 4242;
    return sim::IssueCertificate(request);
}

// The call that creates an object of the template's class with these
// attributes (its values kept by the call).
inline Call Creating(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                     std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> attributes) {
    return [session, objectClass, attributes] {
        CK_OBJECT_CLASS copy = objectClass;
        std::vector<CK_ATTRIBUTE> templ = {{CKA_CLASS, &copy, sizeof copy}};
        for (const auto& [type, value] : attributes)
            templ.push_back({type, const_cast<std::uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())});
        CK_OBJECT_HANDLE made = 0;
        return C_CreateObject(session, templ.data(), static_cast<CK_ULONG>(templ.size()), &made);
    };
}

// C_SignInit and C_Sign of a short message with the RSA private key.
inline Call Signing(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    return [session, key] {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE message[] = "a message to sign";
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        const CK_RV rv = C_SignInit(session, &mechanism, key);
        return rv != CKR_OK ? rv : C_Sign(session, message, sizeof message - 1, signature, &length);
    };
}

inline const std::vector<CommandBudget>& CommandBudgets() {
    static const std::vector<CommandBudget> kBudgets = {
        {"certificate destruction", "porvid-z3-full", 6,
         [](CK_SESSION_HANDLE s) -> Call {
             const CK_OBJECT_HANDLE certificate = Labelled(s, CKO_CERTIFICATE, "Porvid Signature Certificate 2");
             return [s, certificate] { return C_DestroyObject(s, certificate); };
         }},
        {"certificate write into a free place", "porvid-z3-full", 12,
         [](CK_SESSION_HANDLE s) {
             return Creating(s, CKO_CERTIFICATE, {{CKA_VALUE, CertificateFor(s, "Porvid Public Signature Key")}});
         }},
        // The certificate of a key whose label names a container of the
        // card's own store: the place confirmed and written, the container
        // made with its link; each of the store's files read once.
        {"certificate write with its container into a free place", "mavik-z3", 30,
         [](CK_SESSION_HANDLE s) {
             const std::string label = "MSCP Encryption Certificate 1";
             const CK_OBJECT_HANDLE held = Labelled(s, CKO_CERTIFICATE, label);
             const Bytes value = Attribute(s, held, CKA_VALUE);
             C_DestroyObject(s, held);
             return Creating(s, CKO_CERTIFICATE, {{CKA_VALUE, value}, {CKA_LABEL, Bytes(label.begin(), label.end())}});
         }},
        // A ZEMA 4.0 card's certificate written over the one its place
        // holds, for a key without a container yet: the container files
        // read before the place is confirmed (each once: the card's type,
        // the table, the directory and "cardcf"; "cmapfile" is empty), the
        // place confirmed (the pair's public key, and the old certificate by
        // its first and last pieces) and written, then the container made
        // (the table entry, the certificate entry with the map's new size in
        // one directory write, the map, the card cache).
        {"certificate replacement with its container", "porvid-z4", 30,
         [](CK_SESSION_HANDLE s) {
             const std::string label = "EF.C.ICC.EX1.RSA";
             return Creating(s, CKO_CERTIFICATE,
                             {{CKA_VALUE, CertificateFor(s, "PuK.ICC.EX1.RSA")},
                              {CKA_LABEL, Bytes(label.begin(), label.end())}});
         }},
        {"data-object creation", "porvid-z3-full", 9,
         [](CK_SESSION_HANDLE s) {
             return Creating(s, CKO_DATA, {{CKA_LABEL, Bytes{'n', 'o', 't', 'e', 's'}}, {CKA_VALUE, Bytes(300, 0x5D)}});
         }},
        // As before keys were confirmed: the application, the security
        // environment, the signature.
        {"signature with a key the card keeps fixed", "porvid-z3", 3,
         [](CK_SESSION_HANDLE s) { return Signing(s, Labelled(s, CKO_PRIVATE_KEY, "Porvid Private Signature Key")); }},
        // One command more: the card's read of the key's public key.
        {"signature with a key in a place the module writes", "porvid-z4", 4,
         [](CK_SESSION_HANDLE s) { return Signing(s, Labelled(s, CKO_PRIVATE_KEY, "PrK.ICC.EX1.RSA")); }},
        {"signature with a key the card may generate anew", "porvid-z4", 4,
         [](CK_SESSION_HANDLE s) { return Signing(s, Labelled(s, CKO_PRIVATE_KEY, "PrK.ICC.WQ1.RSA")); }},
    };
    return kBudgets;
}

// The commands one row's call sends: the card of its kind in the reader,
// the module initialised (which the caller finalises), a session logged in,
// every object loaded, then the call, which seconds (when given) gets the
// time of. -1 when the call fails.
inline int CommandsOf(const CommandBudget& budget, const char* reader, CK_SLOT_ID slot, double* seconds = nullptr) {
    sim::SimReaders& readers = sim::SimReaders::Instance();
    readers.Clear();
    readers.AddReader(reader);
    readers.InsertCard(reader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(budget.kind)));
    CK_SESSION_HANDLE session = 0;
    CK_UTF8CHAR pin[] = "123456";
    if (C_Initialize(nullptr) != CKR_OK ||
        C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        C_Login(session, CKU_USER, pin, 6) != CKR_OK || C_FindObjectsInit(session, nullptr, 0) != CKR_OK)
        return -1;
    C_FindObjectsFinal(session);
    const Call call = budget.arm(session);
    const int before = readers.Counters(reader).transmits;
    const auto began = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    if (seconds != nullptr) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return rv == CKR_OK ? readers.Counters(reader).transmits - before : -1;
}

}  // namespace budgets
