// Objects for the object-model tests, built directly as the loaders will
// build them from card data.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/CKO_Certificate.h"
#include "objects/CKO_Data.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/CKO_SecretKey.h"
#include "objects/CKO_Vendor.h"
#include "sim/engine/Apdu.h"

namespace objtest {

using sim::Bytes;
using sim::FromHex;
using sim::ToHex;

// These are the application identifiers the fixtures pass as aid. Each trailing comment gives the
// high 16 bits that handles of objects in that application carry.
inline const Bytes kSigG = FromHex("D27600006601");        // prefix 0xDF01
inline const Bytes kPorvid = FromHex("D2760000030102");    // prefix 0xDF02
inline const Bytes kDataApp = FromHex("D276000003 0E01");  // prefix 0xDF44

// The bytes of a value as an attribute answers it.
inline Bytes Ulong(CK_ULONG value) {
    // Copies the value's native bytes, so the result is sizeof(CK_ULONG) long and in host byte
    // order, as a CK_ULONG attribute holds it in memory.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
// Gives one byte holding CK_TRUE or CK_FALSE, the size of a CK_BBOOL value.
inline Bytes Bool(bool on) { return Bytes{static_cast<std::uint8_t>(on ? CK_TRUE : CK_FALSE)}; }
inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Points into the string's own buffer, so the pointer stays valid only while that string lives
// unchanged.
inline const std::uint8_t* Ptr(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// n bytes counting up from first.
inline Bytes Counting(std::size_t n, std::uint8_t first = 1) {
    Bytes bytes(n);
    // The cast wraps past 0xFF: Counting(3, 0xFE) gives FE FF 00.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// An RSA modulus of n bytes with its top bit set, as a DER INTEGER's value
// holds it: after a sign byte 00.
inline Bytes SignedModulus(std::size_t n) {
    Bytes modulus = Counting(n);
    // 0xC1 sets the top bit, which is why the sign byte is added. SignedModulus(256) returns 257
    // bytes: 00 C1 02 03 and so on.
    modulus[0] = 0xC1;
    modulus.insert(modulus.begin(), 0x00);
    return modulus;
}

// An uncompressed point 04 || X || Y with coordinates of n bytes.
inline Bytes Point(std::size_t n, std::uint8_t first = 0x10) {
    // Point(32) yields 65 bytes: 04, then 64 bytes counting from 0x10 to 0x4F.
    Bytes point = Counting(2 * n, first);
    point.insert(point.begin(), 0x04);
    return point;
}

// Both EC factories below pass these curve parameters, whatever point the key holds.
inline const Bytes kP256Params = FromHex("06082A8648CE3D030107");

// fid defaults to 0 and keyNumber to 0xFF. With 0xFF the handle comes from the file or key
// reference, while a number n gives a handle ending in 02nn: 7 in DF02 gives 0xDF020207.
inline KeyFields Key(CK_KEY_TYPE type, const Bytes& aid, const std::string& label, const Bytes& id,
                     std::uint16_t fid = 0, std::uint8_t keyNumber = 0xFF) {
    KeyFields key;
    key.keyType = type;
    key.aid = aid;
    key.label = label;
    key.id = id;
    key.fid = fid;
    key.keyNumber = keyNumber;
    // EC keys get 32 and all other types 0; DerivedKey overwrites this with the value's length.
    key.keySize = type == CKK_EC ? 32 : 0;
    // These mechanisms are set for every key type, EC included; DerivedKey clears the list.
    key.allowedMechanisms = {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS};
    return key;
}

inline PublicKeyFields PublicUsage() {
    PublicKeyFields fields;
    fields.encrypt = true;
    fields.verify = true;
    fields.verifyRecover = true;
    return fields;
}

inline PrivateKeyFields PrivateUsage(std::uint8_t keyReference) {
    PrivateKeyFields fields;
    // keyReference becomes the low byte of the key's handle: 0x85 in the signature application
    // gives 0xDF010385.
    fields.keyReference = keyReference;
    fields.sensitive = true;
    fields.alwaysSensitive = true;
    fields.neverExtractable = true;
    fields.sign = true;
    fields.decrypt = true;
    return fields;
}

inline std::unique_ptr<CKO_RSAPrivateKey> RsaPrivateKey(const Bytes& aid, std::uint8_t keyReference,
                                                        const std::string& label, const Bytes& id,
                                                        const Bytes& modulus = SignedModulus(256)) {
    // Every RSA key built here gets the exponent 010001.
    return std::make_unique<CKO_RSAPrivateKey>(Key(CKK_RSA, aid, label, id), PrivateUsage(keyReference), modulus,
                                               FromHex("010001"));
}

inline std::unique_ptr<CKO_RSAPublicKey> RsaPublicKey(const Bytes& aid, std::uint16_t fid, const std::string& label,
                                                      const Bytes& id, const Bytes& modulus = SignedModulus(256)) {
    return std::make_unique<CKO_RSAPublicKey>(Key(CKK_RSA, aid, label, id, fid), PublicUsage(), modulus,
                                              FromHex("010001"));
}

inline std::unique_ptr<CKO_ECPrivateKey> EcPrivateKey(const Bytes& aid, std::uint8_t keyReference,
                                                      const std::string& label, const Bytes& id,
                                                      const Bytes& rawPoint = Point(32)) {
    return std::make_unique<CKO_ECPrivateKey>(Key(CKK_EC, aid, label, id), PrivateUsage(keyReference), kP256Params,
                                              rawPoint);
}

inline std::unique_ptr<CKO_ECPublicKey> EcPublicKey(const Bytes& aid, std::uint16_t fid, const std::string& label,
                                                    const Bytes& id, const Bytes& rawPoint = Point(32),
                                                    std::uint8_t curveCode = 16) {
    // Unlike RsaPublicKey, the usage here also carries a card key reference, and curveCode is
    // passed through unchanged.
    PublicKeyFields usage = PublicUsage();
    usage.cardKeyReference = 0x91;
    return std::make_unique<CKO_ECPublicKey>(Key(CKK_EC, aid, label, id, fid), usage, kP256Params, rawPoint, curveCode);
}

inline CertificateFields Certificate(const Bytes& aid, std::uint16_t fid, const std::string& label, const Bytes& value,
                                     std::uint8_t number = 0xFF) {
    CertificateFields fields;
    fields.aid = aid;
    fields.fid = fid;
    fields.label = label;
    fields.value = value;
    // 0xFF means no record number, and the handle then uses fid. A number n gives 01nn in the low
    // half instead: 5 in DF02 gives 0xDF020105.
    fields.number = number;
    return fields;
}

inline DataObjectFields Data(const Bytes& aid, std::uint16_t fid, const std::string& label, bool isPrivate,
                             const Bytes& value = FromHex("CAFE")) {
    DataObjectFields fields;
    fields.aid = aid;
    fields.fid = fid;
    fields.label = label;
    fields.isPrivate = isPrivate;
    // Every object made by Data gets this same application and object ID; only aid, fid, label,
    // privacy and value vary.
    fields.application = Text("app");
    fields.objectId = FromHex("0603550403");
    fields.value = value;
    return fields;
}

// A secret key as key derivation makes it: numbered in the public-key form.
inline std::unique_ptr<CKO_SecretKey> DerivedKey(const Bytes& aid, std::uint8_t number, const Bytes& value) {
    // The key has an empty ID and fid 0, with number in the key-number slot, so its handle ends in
    // 02nn: 3 in DF02 gives 0xDF020203.
    KeyFields key = Key(CKK_GENERIC_SECRET, aid, "derived", Bytes{}, 0, number);
    // keySize follows the value: a 16-byte value gives 16.
    key.keySize = static_cast<std::uint32_t>(value.size());
    key.modifiable = true;  // as key derivation makes it
    key.allowedMechanisms.clear();
    return std::make_unique<CKO_SecretKey>(key, PublicUsage(), value);
}

inline std::unique_ptr<CKO_Vendor> Vendor() {
    // sizeof kId - 1 leaves out the terminating NUL.
    static const char kId[] = "Veltrix_Vendor_Info";
    // 0x0815 reappears as the low half of the vendor object's handle, 0xDF000815.
    return std::make_unique<CKO_Vendor>(reinterpret_cast<const std::uint8_t*>(kId), sizeof kId - 1,
                                        "p11zema3porvid64.dll", "1.19.0.0", 0x20, 0x0815, false);
}

// Template values and entries.
inline const CK_BBOOL kTrue = CK_TRUE;
// Holds the same value as kTrue but is CK_ULONG wide; a CKA_TOKEN entry of that size matches no
// object in the search test.
inline const CK_ULONG kTrueAsUlong = CK_TRUE;
inline const CK_OBJECT_CLASS kDataClass = CKO_DATA;
inline const CK_OBJECT_CLASS kCertificateClass = CKO_CERTIFICATE;
inline const CK_OBJECT_CLASS kPrivateKeyClass = CKO_PRIVATE_KEY;
inline const CK_OBJECT_CLASS kSecretKeyClass = CKO_SECRET_KEY;
inline const CK_OBJECT_CLASS kVendorClass = CKO_VENDOR_DEFINED;

inline CK_ATTRIBUTE Entry(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    // The const_cast is needed because CK_ATTRIBUTE's pValue is non-const. The entry holds only
    // the pointer, so the value must outlive the entry.
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}
// Takes a reference so the entry can point at a long-lived object such as the k*Class constants; a
// temporary would leave the pointer dangling.
inline CK_ATTRIBUTE ClassIs(const CK_OBJECT_CLASS& objectClass) {
    return Entry(CKA_CLASS, &objectClass, sizeof objectClass);
}

// The stored value of an attribute; "<unknown>" or "<empty>" when there is none.
inline std::string ValueHex(const CKO_Object& object, CK_ATTRIBUTE_TYPE type) {
    // Tells a missing attribute apart from a present one for which GetAttribute yields no value.
    if (!object.HasAttribute(type)) return "<unknown>";
    const void* value = nullptr;
    CK_ULONG length = 0;
    if (!object.GetAttribute(type, &value, &length)) return "<empty>";
    return ToHex(static_cast<const std::uint8_t*>(value), length);
}

}  // namespace objtest
