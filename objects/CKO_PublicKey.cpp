/*
 * Builds a public key on top of CKO_Key. Two constructors delegate to the one that takes a handle.
 * The middle one derives the handle from the key fields and lets the class and the token and
 * private flags be chosen. The public one fixes them as a public, non-private token object.
 * GetAttribute chains to CKO_Key the way the private key does.
 */
#include "objects/CKO_PublicKey.h"

#include "objects/ObjectHandle.h"

namespace {

// The key number picks the handle's form. A key number of 0xFF gives a handle from the AID and the
// file identifier. Any other number, such as 3, gives MakeObjectHandle with the public-key-number
// kind and 3.
CK_OBJECT_HANDLE PublicKeyHandle(const KeyFields& key) {
    if (key.keyNumber == 0xFF) return MakeFileObjectHandle(key.aid.data(), key.aid.size(), key.fid);
    return MakeObjectHandle(key.aid.data(), key.aid.size(), kPublicKeyNumberKind, key.keyNumber);
}

}  // namespace

// Attributes a public key answers beyond those of every key: value and
// length as stored.
const AttributeRule<CKO_PublicKey> CKO_PublicKey::kAttributes[] = {
    {CKA_TRUSTED, [](const CKO_PublicKey& o) { return AttributeValue::Of(o.trusted_); }},
    {CKA_ENCRYPT, [](const CKO_PublicKey& o) { return AttributeValue::Of(o.encrypt_); }},
    {CKA_WRAP, [](const CKO_PublicKey& o) { return AttributeValue::Of(o.wrap_); }},
    {CKA_VERIFY, [](const CKO_PublicKey& o) { return AttributeValue::Of(o.verify_); }},
    {CKA_VERIFY_RECOVER, [](const CKO_PublicKey& o) { return AttributeValue::Of(o.verifyRecover_); }},
};

CKO_PublicKey::CKO_PublicKey(const KeyFields& key, const PublicKeyFields& fields)
    : CKO_PublicKey(CKO_PUBLIC_KEY, true, false, key, fields) {}

CKO_PublicKey::CKO_PublicKey(CK_OBJECT_CLASS objectClass, bool token, bool isPrivate, const KeyFields& key,
                             const PublicKeyFields& fields)
    : CKO_PublicKey(PublicKeyHandle(key), objectClass, token, isPrivate, key, fields) {}

// The handle is taken as given. CKO_Key receives 0xFF as the key reference, so the card's
// reference lives only in cardKeyReference_.
CKO_PublicKey::CKO_PublicKey(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate,
                             const KeyFields& key, const PublicKeyFields& fields)
    : CKO_Key(handle, objectClass, token, isPrivate, key, 0xFF),
      encrypt_(fields.encrypt ? CK_TRUE : CK_FALSE),
      verify_(fields.verify ? CK_TRUE : CK_FALSE),
      verifyRecover_(fields.verifyRecover ? CK_TRUE : CK_FALSE),
      wrap_(fields.wrap ? CK_TRUE : CK_FALSE),
      trusted_(fields.trusted ? CK_TRUE : CK_FALSE),
      cardKeyReference_(fields.cardKeyReference) {}

// This is tried in order: CKO_Key first, then this class's table. An empty value from CKO_Key with
// outputs given also falls through to the table.
bool CKO_PublicKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Key::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
