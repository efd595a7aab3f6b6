// What object creation reads of a caller's template, read once so that every
// step (the loading the dispatch does first, the route to a certificate,
// key import or data object, and the import itself) sees the same object:
// the class and the key type are those of the last entry that gives each.
#pragma once

#include "cryptoki/pkcs11.h"

struct CreationTemplate {
    // The key type when the template gives none.
    static constexpr CK_KEY_TYPE kNoKeyType = 0x80000000;

    bool hasClass = false;
    CK_OBJECT_CLASS objectClass = 0;
    CK_KEY_TYPE keyType = kNoKeyType;
    // A CKA_EC_PARAMS entry with a value.
    bool hasEcParameters = false;
    // CKA_TOKEN false: a session object, which the card does not keep.
    bool sessionObject = false;

    // CKR_ARGUMENTS_BAD for a null template with entries; then what
    // TemplateReader::CheckWellFormed answers for a template that is not (a
    // null value with a length, a CK_ULONG or CK_BBOOL of another size, a
    // type given twice with different values).
    static CK_RV Read(const CK_ATTRIBUTE* entries, CK_ULONG count, CreationTemplate& out);

    bool IsKey() const { return hasClass && (objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY); }
    bool IsPrivateKey() const { return hasClass && objectClass == CKO_PRIVATE_KEY; }
    // CKK_EC (CKK_ECDSA has the same value); nothing else, CKK_DH (2) included.
    bool IsEcKey() const { return IsKey() && keyType == CKK_EC; }
    bool IsRsaKey() const { return IsKey() && keyType == CKK_RSA; }
    // An EC private key with its curve.
    bool IsEcPrivateKey() const { return IsPrivateKey() && keyType == CKK_EC && hasEcParameters; }
};
