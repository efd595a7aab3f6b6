// Key derivation: ECDH with an EC private key of the card. The card computes
// the shared secret Z, the X coordinate of its key times the caller's peer
// point (PERFORM SECURITY OPERATION DECIPHER of the point); the host applies
// the key-derivation function of the parameter and keeps the result as a
// generic secret key: a private object of the session that made it, which
// only the sessions of that session's application find or read while a user
// is logged in, and which never hands its value out when the caller made it
// sensitive or unextractable. It goes when its session closes or its
// application logs out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "card/BerTlv.h"
#include "card/ResponseWipedOnExit.h"
#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "objects/ObjectHandle.h"
#include "objects/ObjectLists.h"
#include "objects/TemplateReader.h"
#include "token/KeySelection.h"
#include "token/TokenSlot.h"

namespace {

// The key-derivation functions: the hash of the X9.63 derivation and its
// digest length, which is also the key length when the template names none.
// CKD_NULL takes Z as it is.
struct Kdf {
    CK_EC_KDF_TYPE kdf;
    HostHashFunction hash;
    std::size_t hashLength;
};
const Kdf kKdfs[] = {
    {CKD_NULL, nullptr, 0},
    {CKD_SHA1_KDF, HashSha1, 20},
    {CKD_SHA256_KDF, HashSha256, 32},
    {CKD_SHA384_KDF, HashSha384, 48},
    {CKD_SHA512_KDF, HashSha512, 64},
};
// The X9.63 derivation yields at most this many digests.
constexpr std::size_t kMaximumDigests = 254;

// The first number a token gives a derived key, in its label and ID.
constexpr std::uint32_t kFirstDerivedKeyNumber = 0x4401;

// What the caller's template says of the new key: its length (0: the
// function's own), whether it is sensitive and whether it may leave the
// token. The template must be well formed, and may not ask for a token
// object: the key is an object of the session. Every other attribute is
// not looked at.
struct DerivedKeyChoice {
    CK_ULONG length = 0;
    SecretKeyFields secret;
};

// The first entry of type holding a value of exactly size bytes: CKR_OK with
// its bytes copied to out, CKR_ATTRIBUTE_VALUE_INVALID for another size or
// none, CKR_OK and out untouched when the template has no such entry.
template <class T>
CK_RV ReadTemplateValue(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, T& out) {
    const TemplateReader::Fixed read = TemplateReader(entries, count).ReadFixed(type, out);
    return read == TemplateReader::Fixed::WrongSize ? CKR_ATTRIBUTE_VALUE_INVALID : CKR_OK;
}

CK_RV ReadChoice(const CK_ATTRIBUTE* entries, CK_ULONG count, const Kdf& kdf, DerivedKeyChoice& choice) {
    CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE, token = CK_FALSE;
    CK_RV rv = TemplateReader(entries, count).CheckWellFormed();
    if (rv == CKR_OK) rv = ReadTemplateValue(entries, count, CKA_VALUE_LEN, choice.length);
    if (rv == CKR_OK) rv = ReadTemplateValue(entries, count, CKA_SENSITIVE, sensitive);
    if (rv == CKR_OK) rv = ReadTemplateValue(entries, count, CKA_EXTRACTABLE, extractable);
    if (rv == CKR_OK) rv = ReadTemplateValue(entries, count, CKA_TOKEN, token);
    if (rv != CKR_OK) return rv;
    if (token != CK_FALSE) return CKR_TEMPLATE_INCONSISTENT;
    // Z itself has the length of the curve, whatever the template asks;
    // the derivation's reach is 254 digests.
    if (kdf.hash != nullptr && choice.length > kMaximumDigests * kdf.hashLength) return CKR_ATTRIBUTE_VALUE_INVALID;
    choice.secret.sensitive = sensitive != CK_FALSE;
    choice.secret.extractable = extractable != CK_FALSE;
    return CKR_OK;
}

// The peer point of a key of fieldLength bytes: the uncompressed 04 || X ||
// Y as it is, or the value of one BER-TLV element (a DER OCTET STRING) that
// the data holds whole; false for anything else.
bool TakePeerPoint(const CK_ECDH1_DERIVE_PARAMS& params, CK_ULONG fieldLength, const std::uint8_t*& point) {
    const std::size_t pointLength = 2 * std::size_t{fieldLength} + 1;
    const std::uint8_t* data = params.pPublicData;
    if (data == nullptr || fieldLength == 0) return false;
    if (params.ulPublicDataLen == pointLength) {
        point = data;
        return true;
    }
    BerTlv::Header header;
    if (params.ulPublicDataLen < pointLength || !BerTlv::ReadHeader(data, params.ulPublicDataLen, header) ||
        header.Total() != params.ulPublicDataLen || header.valueLength != pointLength)
        return false;
    point = data + header.tagSize + header.lengthFieldSize;
    return true;
}

// The curve of the base key (its CKA_EC_PARAMS); empty when it has none.
std::vector<std::uint8_t> CurveOf(const ApplicationStore& store, CK_OBJECT_HANDLE key) {
    const CKO_PrivateKey* privateKey = store.FindPrivateKey(key);
    const void* params = nullptr;
    CK_ULONG length = 0;
    if (privateKey == nullptr || !privateKey->GetAttribute(CKA_EC_PARAMS, &params, &length)) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(params);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// The mechanism's parameter at this platform's size, its shared data only
// for the hash functions and where its length says, and the derivation
// function it names.
CK_RV ReadParameter(const CK_MECHANISM& mechanism, CK_ECDH1_DERIVE_PARAMS& params, const Kdf*& kdf) {
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    std::memcpy(&params, mechanism.pParameter, sizeof params);
    if (params.kdf == CKD_NULL && (params.ulSharedDataLen != 0 || params.pSharedData != nullptr))
        return CKR_MECHANISM_PARAM_INVALID;
    if (params.pSharedData == nullptr && params.ulSharedDataLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    kdf = std::find_if(std::begin(kKdfs), std::end(kKdfs), [&](const Kdf& k) { return k.kdf == params.kdf; });
    return kdf == std::end(kKdfs) ? CKR_MECHANISM_INVALID : CKR_OK;
}

// The peer point, which must lie on the base key's curve before it goes to
// the card: a point of another curve could reveal the card's key.
CK_RV TakePeerPointOnCurve(const CK_ECDH1_DERIVE_PARAMS& params, CK_ULONG fieldLength, const ApplicationStore& store,
                           CK_OBJECT_HANDLE baseKey, const std::uint8_t*& point) {
    if (!TakePeerPoint(params, fieldLength, point)) return CKR_ARGUMENTS_BAD;
    const std::size_t pointLength = 2 * std::size_t{fieldLength} + 1;
    const std::vector<std::uint8_t> curve = CurveOf(store, baseKey);
    switch (CheckEcPoint(curve.data(), curve.size(), point, pointLength)) {
        case EcPointCheck::OnCurve: break;
        case EcPointCheck::OffCurve: return CKR_ARGUMENTS_BAD;
        case EcPointCheck::UnknownCurve: return CKR_DOMAIN_PARAMS_INVALID;
    }
    return CKR_OK;
}

// The host's part: the derivation function applied to Z, at the length the
// template asks for or the function's own.
CK_RV DeriveValue(const Kdf& kdf, const DerivedKeyChoice& choice, const CK_ECDH1_DERIVE_PARAMS& params,
                  const SecretBytes& z, SecretBytes& value) {
    if (kdf.hash == nullptr) {
        value = z;
        return CKR_OK;
    }
    value.resize(choice.length != 0 ? choice.length : kdf.hashLength);
    if (DeriveKeyX963(value.data(), value.size(), z.data(), z.size(), params.pSharedData, params.ulSharedDataLen,
                      kdf.hash, kdf.hashLength) != 0)
        return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

// The fields of the token's derived key with the number, in its label and
// ID, and the value's size.
KeyFields DerivedKeyFields(std::uint32_t number, std::size_t size) {
    char text[40];
    std::snprintf(text, sizeof text, "Derived Secret key %u", static_cast<unsigned>(number));
    const std::string name = text;
    KeyFields fields;
    fields.keyType = CKK_GENERIC_SECRET;
    fields.label = name;
    fields.aid.assign(name.begin(), name.end());
    fields.id = fields.aid;
    fields.subject = fields.aid;
    fields.fid = static_cast<std::uint16_t>(number);
    fields.keySize = static_cast<std::uint32_t>(size);
    fields.modifiable = true;
    return fields;
}

}  // namespace

// The steps in the order of their checks; each returns at its first failure.
CK_RV TokenSlot::DeriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                           CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    const CK_VOID_PTR application = session->GetApplication();
    if (!sessions_.IsUserLoggedIn(application)) return CKR_USER_NOT_LOGGED_IN;
    const TokenObjects objects = Objects();
    if (!objects.IsPrivateKey(baseKey) || !objects.CanKeyDerive(baseKey)) return CKR_KEY_HANDLE_INVALID;
    if (mechanism == nullptr) return CKR_MECHANISM_INVALID;
    if (key == nullptr || (templ == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
    *key = CK_INVALID_HANDLE;

    CK_ECDH1_DERIVE_PARAMS params;
    const Kdf* kdf = nullptr;
    if ((rv = ReadParameter(*mechanism, params, kdf)) != CKR_OK) return rv;
    const CK_ULONG fieldLength = objects.GetKeyLength(baseKey);
    if (!state_.IsMechanismKeySizeSupported(mechanism->mechanism, fieldLength)) return CKR_MECHANISM_INVALID;
    DerivedKeyChoice choice;
    if ((rv = ReadChoice(templ, count, *kdf, choice)) != CKR_OK) return rv;
    const ApplicationStore* store = objects.StoreHolding(baseKey);
    if (store == nullptr) return CKR_KEY_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_ECDH1_DERIVE) return CKR_MECHANISM_INVALID;
    const std::uint8_t* point = nullptr;
    if ((rv = TakePeerPointOnCurve(params, fieldLength, *store, baseKey, point)) != CKR_OK) return rv;
    const std::size_t pointLength = 2 * std::size_t{fieldLength} + 1;
    if (derivedKeySerial_ >= kDerivedKeyHandleCount) return CKR_DEVICE_MEMORY;

    // The card's part: its key's application, the key for deciphering, the
    // point behind a 00 byte.
    ZEMA_Card* card = CardObject();
    if (card == nullptr) return CKR_FUNCTION_FAILED;
    std::vector<std::uint8_t> data(1, 0x00);
    data.insert(data.end(), point, point + pointLength);
    const CK_RV ready = ReadyKeyForUse(*this, *card, KeyUse::Derivation, true, store->Aid(), baseKey);
    if (ready != CKR_OK) return ready;
    SecretBytes value;
    {
        // The card's answer is Z: it stays in the card object no longer
        // than this step.
        const ResponseWipedOnExit wiped(*card);
        if (!card->Succeeded(card->Decipher(data.data(), static_cast<std::uint32_t>(data.size()), false)) ||
            card->Response().empty())
            return CKR_FUNCTION_FAILED;
        const SecretBytes z(card->Response().begin(), card->Response().end());
        if ((rv = DeriveValue(*kdf, choice, params, z, value)) != CKR_OK) return rv;
    }

    // The key: numbered per token, its handle one the slot never gave.
    const KeyFields fields = DerivedKeyFields(kFirstDerivedKeyNumber + state_.SessionSecretKeysMade(), value.size());
    const CK_OBJECT_HANDLE made = MakeDerivedKeyHandle(derivedKeySerial_);
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    state_.AddSessionSecretKey(std::make_unique<CKO_SecretKey>(made, fields, PublicKeyFields{}, choice.secret, bytes),
                               TokenState::SessionKeyOwner{handle, application});
    WipeBytes(bytes);
    ++derivedKeySerial_;
    *key = made;
    return CKR_OK;
}
