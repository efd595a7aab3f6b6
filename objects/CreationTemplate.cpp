/*
 * Reads a caller's template once into a CreationTemplate. Well-formedness is checked over the
 * whole template first; then a single pass keeps the class, the key type, whether a CKA_EC_PARAMS
 * value appeared, and CKA_TOKEN.
 */
#include "objects/CreationTemplate.h"

#include "objects/TemplateReader.h"

CK_RV CreationTemplate::Read(const CK_ATTRIBUTE* entries, CK_ULONG count, CreationTemplate& out) {
    // Reset first, so a failed read leaves out with the defaults and no partial result.
    out = CreationTemplate();
    // A null template is accepted only with zero entries, and then the defaults stand.
    if (entries == nullptr) return count == 0 ? CKR_OK : CKR_ARGUMENTS_BAD;
    const CK_RV wellFormed = TemplateReader(entries, count).CheckWellFormed();
    if (wellFormed != CKR_OK) return wellFormed;
    for (const CK_ATTRIBUTE& entry : TemplateReader(entries, count)) {
        CK_ULONG value = 0;
        switch (entry.type) {
            case CKA_CLASS:
            case CKA_KEY_TYPE: {
                // ReadTemplateUlong's error is returned as it stands and ends the read.
                const CK_RV rv = ReadTemplateUlong(entry, value);
                if (rv != CKR_OK) return rv;
                if (entry.type == CKA_CLASS) {
                    out.hasClass = true;
                    // A later CKA_CLASS or CKA_KEY_TYPE entry overwrites an earlier one.
                    out.objectClass = value;
                } else {
                    out.keyType = value;
                }
                break;
            }
            case CKA_EC_PARAMS:
                // Once any CKA_EC_PARAMS entry carries bytes, a later empty one does not clear the
                // flag.
                out.hasEcParameters = out.hasEcParameters || (entry.pValue != nullptr && entry.ulValueLen != 0);
                break;
            case CKA_TOKEN:
                out.sessionObject = *static_cast<const CK_BBOOL*>(entry.pValue) == CK_FALSE;
                break;
            default:
                break;
        }
    }
    return CKR_OK;
}
