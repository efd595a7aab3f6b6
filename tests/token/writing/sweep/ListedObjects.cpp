/*
 * Turns what a logged-in session lists into comparable ListedObject values and describes how two
 * such states differ. SessionReader searches the session in batches, reads each object's class,
 * label, CKA_ID and a value that depends on the class, and collects them into a TokenState
 * multiset. That multiset's ordering is what lets Difference use std::set_difference. Missing
 * attributes read as empty bytes or an all-ones ulong, so an object that answers nothing still
 * lists. PublicKey rebuilds a host-side key from the same attributes.
 */
#include "tests/token/writing/sweep/ListedObjects.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "tests/support/AttributeReads.h"

namespace sweep {

// Classes without a name here print in hex, so class 0x1234 prints as "object of class 0x1234".
std::string ClassName(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
        case CKO_DATA: return "data object";
        case CKO_CERTIFICATE: return "certificate";
        case CKO_PUBLIC_KEY: return "public key";
        case CKO_PRIVATE_KEY: return "private key";
        case CKO_SECRET_KEY: return "secret key";
        default: {
            std::ostringstream out;
            out << "object of class 0x" << std::hex << objectClass;
            return out.str();
        }
    }
}

std::string Describe(const ListedObject& object) {
    std::string text = ClassName(object.objectClass) + " '" + object.label + "'";
    // An empty CKA_ID is left out instead of printing a bare "id ".
    if (!object.id.empty()) text += " id " + sim::ToHex(object.id);
    return text;
}

// Both states are sorted by ListedObject::operator<, as set_difference needs. Because they are
// multisets, an object present twice in from and once in to leaves one copy in gone.
std::string Difference(const TokenState& from, const TokenState& to) {
    std::vector<ListedObject> gone, added;
    std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(gone));
    std::set_difference(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(added));
    std::ostringstream out;
    // An object of the same class and label on both sides changed.
    for (auto g = gone.begin(); g != gone.end();) {
        // The first added object of the same class and label pairs with g. Both are erased, so
        // each pairing prints once as "~" and only unpaired objects print as "-" or "+".
        auto a = std::find_if(added.begin(), added.end(), [&](const ListedObject& o) {
            return o.objectClass == g->objectClass && o.label == g->label;
        });
        if (a == added.end()) {
            ++g;
            continue;
        }
        out << "      ~ " << Describe(*g) << ":";
        if (a->id != g->id) out << " CKA_ID now " << (a->id.empty() ? "empty" : sim::ToHex(a->id)) << ";";
        if (a->value != g->value) {
            // first.first indexes the new value. When one value is a prefix of the other it equals
            // the shorter length: 10 bytes against 12 reports byte 10.
            const auto first = std::mismatch(a->value.begin(), a->value.end(), g->value.begin(), g->value.end());
            out << " value of " << a->value.size() << " bytes (was " << g->value.size() << "), first different at byte "
                << (first.first - a->value.begin()) << ";";
        }
        out << "\n";
        added.erase(a);
        g = gone.erase(g);
    }
    for (const auto& o : gone) out << "      - " << Describe(o) << "\n";
    for (const auto& o : added) out << "      + " << Describe(o) << "\n";
    return out.str();
}

std::vector<CK_OBJECT_HANDLE> SessionReader::Search(CK_ATTRIBUTE* templ, CK_ULONG count) const {
    std::vector<CK_OBJECT_HANDLE> found;
    // A failed init returns nothing and skips C_FindObjectsFinal, since no search is active.
    if (C_FindObjectsInit(session_, templ, count) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG got = 0;
    while (C_FindObjects(session_, batch, 64, &got) == CKR_OK && got > 0) found.insert(found.end(), batch, batch + got);
    // Once init has succeeded the search is always ended, so the session can start the next one.
    C_FindObjectsFinal(session_);
    return found;
}

// A null template with count 0 matches every object the session can see.
std::vector<CK_OBJECT_HANDLE> SessionReader::All() const { return Search(nullptr, 0); }

std::vector<CK_OBJECT_HANDLE> SessionReader::Find(CK_OBJECT_CLASS objectClass, const std::string& label) const {
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                            {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
    return Search(templ, 2);
}

std::optional<Bytes> SessionReader::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    return testsupport::ReadAttribute(session_, object, type);
}

CK_ULONG SessionReader::Ulong(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    // A missing or unreadable attribute gives all ones, which matches no class or key type.
    // PublicKey, for example, then takes the RSA path.
    return testsupport::ReadAttributeAs<CK_ULONG>(session_, object, type).value_or(~CK_ULONG(0));
}

bool SessionReader::Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    return testsupport::IsSetFlag(Value(object, type));
}

ListedObject SessionReader::Read(CK_OBJECT_HANDLE object) const {
    ListedObject o;
    o.objectClass = Ulong(object, CKA_CLASS);
    const Bytes label = Value(object, CKA_LABEL);
    o.label.assign(label.begin(), label.end());
    o.id = Value(object, CKA_ID);
    // Each part goes in behind a two-byte big-endian length, so a 256-byte modulus adds 0x01 0x00
    // first. Without the length, bytes could shift between modulus and exponent and still
    // concatenate to the same value. Lengths above 65535 keep only their low 16 bits.
    auto append = [&](CK_ATTRIBUTE_TYPE type) {
        const Bytes part = Value(object, type);
        o.value.push_back(static_cast<std::uint8_t>(part.size() >> 8));
        o.value.push_back(static_cast<std::uint8_t>(part.size()));
        o.value.insert(o.value.end(), part.begin(), part.end());
    };
    switch (o.objectClass) {
        case CKO_CERTIFICATE:
        case CKO_DATA: o.value = Value(object, CKA_VALUE); break;
        case CKO_PUBLIC_KEY:
            if (Ulong(object, CKA_KEY_TYPE) == CKK_EC) {
                append(CKA_EC_PARAMS);
                append(CKA_EC_POINT);
            } else {
                append(CKA_MODULUS);
                append(CKA_PUBLIC_EXPONENT);
            }
            break;
        // Only the low byte of the key type is kept.
        case CKO_PRIVATE_KEY: o.value = {static_cast<std::uint8_t>(Ulong(object, CKA_KEY_TYPE))}; break;
        default: break;
    }
    return o;
}

TokenState SessionReader::State() const {
    TokenState state;
    // A multiset keeps two identical objects as two entries, so a duplicate made by a call shows
    // in Difference.
    for (CK_OBJECT_HANDLE object : All()) state.insert(Read(object));
    return state;
}

std::optional<sim::CardKey> SessionReader::PublicKey(CK_OBJECT_HANDLE object) const {
    if (Ulong(object, CKA_KEY_TYPE) == CKK_EC) {
        // CKA_EC_POINT is an OCTET STRING around the point.
        const Bytes wrapped = Value(object, CKA_EC_POINT);
        // The attribute needs the OCTET STRING tag 0x04, at least one length byte and one content
        // byte.
        if (wrapped.size() < 3 || wrapped[0] != 0x04) return std::nullopt;
        // Lengths of 128 or more use the 0x81 form with the length in the third byte. A 65-byte
        // point is 04 41 plus the point (header 2); a 133-byte point is 04 81 85 plus the point
        // (header 3).
        const std::size_t header = wrapped[1] == 0x81 ? 3 : 2;
        // The stated length must equal exactly what follows the header, so trailing or missing
        // bytes yield nothing.
        if (wrapped.size() <= header || wrapped.size() - header != (header == 3 ? wrapped[2] : wrapped[1]))
            return std::nullopt;
        return sim::CardKey::EcPublic(Value(object, CKA_EC_PARAMS),
                                      Bytes(wrapped.begin() + static_cast<long>(header), wrapped.end()));
    }
    const Bytes modulus = Value(object, CKA_MODULUS);
    const Bytes exponent = Value(object, CKA_PUBLIC_EXPONENT);
    // If either part is absent, no RSA key can be built.
    if (modulus.empty() || exponent.empty()) return std::nullopt;
    return sim::CardKey::RsaPublic(modulus, exponent);
}

}  // namespace sweep
