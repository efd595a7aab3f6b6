// Template primitives over one object: a caller's CK_ATTRIBUTE template
// matched against, answered from and written to an object through its
// attribute answers. A null template counts as empty; a null pValue is never
// read.
#pragma once

#include "cryptoki/pkcs11.h"

class CKO_Object;

// CKR_OK when every entry equals the object's attribute (same length and
// bytes), CKR_ATTRIBUTE_VALUE_INVALID at the first that does not. An empty
// template matches.
CK_RV MatchTemplate(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);
// As MatchTemplate, but a private object never matches.
CK_RV MatchTemplateIfPublic(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count);
// MatchTemplate when private objects are visible, else MatchTemplateIfPublic.
CK_RV MatchTemplateVisible(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible);

// Answers every entry of the template (CKO_Object::ReadAttribute). When an
// entry failed: CKR_ATTRIBUTE_SENSITIVE, else CKR_ATTRIBUTE_TYPE_INVALID,
// else CKR_BUFFER_TOO_SMALL; CKR_OK when none did.
CK_RV GetAttributeValues(const CKO_Object& object, CK_ATTRIBUTE* entries, CK_ULONG count);
// Whether the object takes every entry of the template, so that it shows
// each value afterwards (CKO_Object::CheckChange); the first refusal, in the
// template's order, else CKR_OK. With labelFixed the label names the
// object's place on the card and keeps it (CKR_ATTRIBUTE_READ_ONLY for
// another). Changes nothing.
CK_RV CheckAttributeValues(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count,
                           bool labelFixed = false);
// Writes the whole template when the object takes every entry
// (CheckAttributeValues), else changes nothing and answers the refusal.
CK_RV SetAttributeValues(CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool labelFixed = false);
