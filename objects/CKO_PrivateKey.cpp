/*
 * Builds a private key's attributes on top of CKO_Key. The constructor turns each boolean of
 * PrivateKeyFields into a one-byte CK_BBOOL. It builds the handle from the application's AID and
 * the card key reference. GetAttribute asks CKO_Key first and looks in this file's table only when
 * that answer is false. The table's CKA_ENCRYPT and CKA_VERIFY rows hand out a constant false, not
 * a field.
 */
#include "objects/CKO_PrivateKey.h"

#include "objects/ObjectHandle.h"

namespace {

// The attribute table hands out a pointer to the stored flag and its size, with no copy. So each
// flag must be held as a CK_BBOOL member, not as a bool.
CK_BBOOL Flag(bool on) { return on ? CK_TRUE : CK_FALSE; }

}  // namespace

// Attributes a private key answers beyond those of every key: value and
// length as stored; CKA_ENCRYPT and CKA_VERIFY are CK_FALSE for every private
// key. A private key answers no other type (not CKA_WRAP,
// CKA_VERIFY_RECOVER, CKA_MODULUS_BITS or CKA_VALUE).
const AttributeRule<CKO_PrivateKey> CKO_PrivateKey::kAttributes[] = {
    {CKA_SENSITIVE, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.sensitive_); }},
    {CKA_ENCRYPT, [](const CKO_PrivateKey&) { return AttributeValue::Of(kAttributeFalse); }},
    {CKA_DECRYPT, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.decrypt_); }},
    {CKA_UNWRAP, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.unwrap_); }},
    {CKA_SIGN, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.sign_); }},
    {CKA_SIGN_RECOVER, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.signRecover_); }},
    {CKA_VERIFY, [](const CKO_PrivateKey&) { return AttributeValue::Of(kAttributeFalse); }},
    {CKA_EXTRACTABLE, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.extractable_); }},
    {CKA_NEVER_EXTRACTABLE, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.neverExtractable_); }},
    {CKA_ALWAYS_SENSITIVE, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.alwaysSensitive_); }},
    {CKA_ALWAYS_AUTHENTICATE, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.alwaysAuthenticate_); }},
    {CKA_WRAP_WITH_TRUSTED, [](const CKO_PrivateKey& o) { return AttributeValue::Of(o.wrapWithTrusted_); }},
};

// The card key reference serves twice: for the handle, and as the key reference CKO_Key receives.
// The padding mode is stored as given.
CKO_PrivateKey::CKO_PrivateKey(const KeyFields& key, const PrivateKeyFields& fields)
    : CKO_Key(MakeObjectHandle(key.aid.data(), key.aid.size(), kPrivateKeyKind, fields.keyReference), CKO_PRIVATE_KEY,
              true, true, key, fields.keyReference),
      sensitive_(Flag(fields.sensitive)),
      alwaysSensitive_(Flag(fields.alwaysSensitive)),
      decrypt_(Flag(fields.decrypt)),
      sign_(Flag(fields.sign)),
      signRecover_(Flag(fields.signRecover)),
      unwrap_(Flag(fields.unwrap)),
      extractable_(Flag(fields.extractable)),
      neverExtractable_(Flag(fields.neverExtractable)),
      wrapWithTrusted_(Flag(fields.wrapWithTrusted)),
      alwaysAuthenticate_(Flag(fields.alwaysAuthenticate)),
      signaturePadding_(fields.signaturePadding) {}

// When outputs are given, CKO_Key also returns false for a known attribute whose value is empty.
// The table is then searched as well. A type known to neither gives false.
bool CKO_PrivateKey::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Key::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
