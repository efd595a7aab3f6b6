#include "objects/CKO_Data.h"

#include "objects/ObjectBytes.h"
#include "objects/ObjectHandle.h"

// Attributes a data object answers beyond those of every object: value and
// length as stored (application and object identifier 0 to 255 bytes, the
// value 0 to 10240).
const AttributeRule<CKO_Data> CKO_Data::kAttributes[] = {
    {CKA_APPLICATION, [](const CKO_Data& o) { return AttributeValue::Of(o.application_); }},
    {CKA_VALUE, [](const CKO_Data& o) { return AttributeValue::Of(o.value_); }},
    {CKA_OBJECT_ID, [](const CKO_Data& o) { return AttributeValue::Of(o.objectId_); }},
};

CKO_Data::CKO_Data(const DataObjectFields& fields)
    : CKO_Object(MakeFileObjectHandle(fields.aid.data(), fields.aid.size(), fields.fid), CKO_DATA, true,
                 fields.isPrivate, false, fields.fid, fields.aid.data(), static_cast<std::uint32_t>(fields.aid.size()),
                 0xFF),
      application_(CutBytes(fields.application, kMaxApplication)),
      objectId_(CutBytes(fields.objectId, kMaxObjectId)),
      value_(CutBytes(fields.value, kMaxValue)) {
    SetLabel(fields.label);
}

bool CKO_Data::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return CKO_Object::GetAttribute(type, value, length) || AnswerFrom(kAttributes, *this, type, value, length);
}
