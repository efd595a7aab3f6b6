// The base of every PKCS#11 object of a token: handle, class, the token,
// private and modifiable flags and the label, answered one attribute at a
// time. Each class asks its base first and answers only what the base did
// not know.
#pragma once

#include <cstdint>
#include <string>

#include "cryptoki/pkcs11.h"
#include "objects/AttributeTable.h"
#include "objects/ZEMA_FileInfo.h"

class CKO_Object : public ZEMA_FileInfo {
public:
    static constexpr std::size_t kMaxLabel = 255;

    virtual ~CKO_Object() = default;

    // With no length output: whether the class knows the attribute. With
    // outputs: the stored value itself (no copy) and its length; true when
    // the length is not 0. An unknown attribute gives false and leaves the
    // outputs alone.
    virtual bool GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const;
    // The attributes a caller may never change: every one but the label
    // (and, in a secret key, the two it takes one way only).
    virtual bool IsAttributeReadOnly(CK_ATTRIBUTE_TYPE type) const;
    // A known attribute whose value is never handed out nor compared (a
    // sensitive or unextractable secret key's value); none by default.
    virtual bool IsAttributeSensitive(CK_ATTRIBUTE_TYPE) const { return false; }

    // The class knows the type, whatever its value.
    bool HasAttribute(CK_ATTRIBUTE_TYPE type) const { return GetAttribute(type, nullptr, nullptr); }
    // The attribute has a value that is not sensitive, and bytes is non-null
    // with exactly its length and bytes.
    bool AttributeEquals(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const;
    // Answers one entry of a caller's template: CKR_OK with the length (and
    // the value when pValue is given and large enough; an empty value has
    // length 0), else CK_UNAVAILABLE_INFORMATION with CKR_ATTRIBUTE_TYPE_INVALID
    // for a type the class does not know, CKR_ATTRIBUTE_SENSITIVE for a
    // sensitive one, or CKR_BUFFER_TOO_SMALL.
    CK_RV ReadAttribute(CK_ATTRIBUTE& entry) const;
    // Whether the attribute may be given the value so that the object shows
    // it afterwards: CKR_OK for the value it holds already (not a sensitive
    // one) or a change the object takes; CKR_ATTRIBUTE_TYPE_INVALID for a
    // type the class does not know; CKR_ATTRIBUTE_READ_ONLY for any change
    // of an object that is not modifiable (CKA_MODIFIABLE false) or of a
    // read-only attribute, and for a change the class takes one way only
    // made the other way; CKR_ATTRIBUTE_VALUE_INVALID for a value the
    // object cannot hold. Changes nothing.
    CK_RV CheckChange(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const;
    // Makes a change CheckChange allows (the value it holds already changes
    // nothing); false and no change for any other.
    bool WriteAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length);

    CK_OBJECT_HANDLE GetHandle() const { return handle_; }
    CK_OBJECT_CLASS GetClass() const { return class_; }
    bool IsToken() const { return token_ == CK_TRUE; }
    bool IsPrivate() const { return private_ == CK_TRUE; }
    bool IsModifiable() const { return modifiable_ == CK_TRUE; }
    std::size_t GetLabelLength() const { return label_.size(); }
    const std::string& Label() const { return label_; }
    // The label as the card's place gives it, which a new detection shows:
    // a caller's change of CKA_LABEL stays in this process's memory and
    // leaves it as it is. What the card holds is confirmed, and named to the
    // container data, by this one.
    const std::string& CardLabel() const { return cardLabel_; }
    // The label as the card gives it: stores at most 255 bytes; a null or
    // empty label gives none.
    void SetLabel(const std::uint8_t* label, std::size_t length);
    void SetLabel(const std::string& label) {
        SetLabel(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    }
    bool LabelEquals(const std::uint8_t* bytes, std::size_t length) const;

protected:
    // A new value of an attribute the class lets a caller change, on a
    // modifiable object: CKR_OK when the object takes it as it is (the label,
    // up to the 255 bytes an object keeps), else the refusal.
    virtual CK_RV CheckNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const;
    // Takes a new value CheckNewValue allowed.
    virtual void WriteNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length);

    CKO_Object(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate, bool modifiable,
               std::uint32_t fid, const std::uint8_t* aid, std::uint32_t aidLength, std::uint8_t keyReference);

    // Answers a value of the given bytes as GetAttribute does.
    static bool Answer(const void* data, CK_ULONG size, const void** value, CK_ULONG* length);
    // Answers type from a class's table as GetAttribute does; false when the
    // table has no row for it.
    template <class T, std::size_t N>
    static bool AnswerFrom(const AttributeRule<T> (&rules)[N], const T& object, CK_ATTRIBUTE_TYPE type,
                           const void** value, CK_ULONG* length) {
        const AttributeRule<T>* rule = FindAttributeRule(rules, type);
        if (rule == nullptr) return false;
        const AttributeValue stored = rule->value(object);
        return Answer(stored.data, stored.size, value, length);
    }

private:
    // The attribute holds exactly these bytes (an empty value, none); a
    // sensitive value is never compared.
    bool Holds(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const;

    static const AttributeRule<CKO_Object> kAttributes[];

    CK_OBJECT_HANDLE handle_;
    CK_OBJECT_CLASS class_;
    CK_BBOOL token_;
    CK_BBOOL private_;
    CK_BBOOL modifiable_;
    std::string label_;
    std::string cardLabel_;
};
