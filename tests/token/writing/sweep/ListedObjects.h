// The token's objects as an application lists them through a logged-in
// session, and the state the sweep compares: the set of (class, label,
// CKA_ID, value) of every listed object.
#pragma once

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "sim/engine/Keys.h"

namespace sweep {

using sim::Bytes;

// One listed object. The value is a certificate's or data object's
// CKA_VALUE, a public key's modulus and exponent (or curve and point), and
// a private key's key type only: what a private key holds shows in what it
// signs, which the checks judge. Labels are compared without trailing zero
// bytes (some places keep the terminating zero in the label).
struct ListedObject {
    CK_OBJECT_CLASS objectClass = 0;
    std::string label;
    Bytes id;
    Bytes value;

    bool operator<(const ListedObject& o) const {
        return std::tie(objectClass, label, id, value) < std::tie(o.objectClass, o.label, o.id, o.value);
    }
    bool operator==(const ListedObject& o) const {
        return std::tie(objectClass, label, id, value) == std::tie(o.objectClass, o.label, o.id, o.value);
    }
};
using TokenState = std::multiset<ListedObject>;

std::string ClassName(CK_OBJECT_CLASS objectClass);
// "certificate 'EF.C.ICC.EX3.RSA' id 01A2..": which object, for messages.
std::string Describe(const ListedObject& object);
// The objects in one state and not in the other, one line each.
std::string Difference(const TokenState& from, const TokenState& to);

// Reads a logged-in session's objects.
class SessionReader {
public:
    explicit SessionReader(CK_SESSION_HANDLE session) : session_(session) {}

    CK_SESSION_HANDLE Session() const { return session_; }
    // Every object a search without a template finds.
    std::vector<CK_OBJECT_HANDLE> All() const;
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass, const std::string& label) const;
    // The attribute's value; nothing when the module gives none.
    std::optional<Bytes> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    Bytes Value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const { return Attribute(object, type).value_or(Bytes()); }
    CK_ULONG Ulong(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;

    ListedObject Read(CK_OBJECT_HANDLE object) const;
    TokenState State() const;
    // The key of a public-key object as the host verifies with it.
    std::optional<sim::CardKey> PublicKey(CK_OBJECT_HANDLE object) const;

private:
    std::vector<CK_OBJECT_HANDLE> Search(CK_ATTRIBUTE* templ, CK_ULONG count) const;

    CK_SESSION_HANDLE session_;
};

}  // namespace sweep
