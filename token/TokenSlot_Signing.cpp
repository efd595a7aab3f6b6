// Signing and signing with recovery. The private key stays on the card: the
// host hashes, builds the block that the card signs, selects the key's
// application and sets the card's security environment where the slot and
// the edition call for it, and the card signs (COMPUTE DIGITAL SIGNATURE, or
// DECIPHER for keys that also decrypt). The init and update steps send no
// card command.
#include <algorithm>
#include <cstring>
#include <vector>

#include <cryptopp/integer.h>

#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "token/KeySelection.h"
#include "token/TokenSlot.h"
#include "token/operations/SignatureMechanisms.h"

namespace {

// The card refuses the signature because the key's PIN is not verified (any
// more): the token must be looked at again.
constexpr std::uint16_t kSwSecurityStatusNotSatisfied = 0x6982;

// The most data that CKM_RSA_X_509 and CKM_ECDSA send to the card as given.
constexpr std::size_t kRawBlockMaximum = 1024;

// The real bit length of an RSA private key's modulus; length bytes' worth
// when the key shows none, or only the zero bytes of a key whose public key
// the card does not give.
std::size_t ModulusBits(const TokenObjects& objects, CK_OBJECT_HANDLE key, std::size_t length) {
    const CKO_Object* object = objects.FindObject(key);
    const void* value = nullptr;
    CK_ULONG size = 0;
    if (object == nullptr || !object->GetAttribute(CKA_MODULUS, &value, &size) || value == nullptr || size == 0)
        return 8 * length;
    const std::size_t bits = CryptoPP::Integer(static_cast<const CryptoPP::byte*>(value), size).BitCount();
    return bits != 0 ? bits : 8 * length;
}

// The answer of a signature command: a status word other than 9000 is a
// failure, 6982 the lost security status. Only an answer of exactly the
// signature's length is a signature; it is copied to the caller's buffer,
// which holds at least that length.
CK_RV TakeSignature(ZEMA_Card& card, plat::LONG rv, std::size_t length, CK_BYTE_PTR out, CK_ULONG_PTR outLength,
                    bool reportLostSecurityStatus) {
    if (!card.Succeeded(rv)) {
        const bool lost = card.GetStatusWord() == kSwSecurityStatusNotSatisfied;
        return lost && reportLostSecurityStatus ? CKR_DEVICE_REMOVED : CKR_FUNCTION_FAILED;
    }
    const std::vector<std::uint8_t>& answer = card.Response();
    if (answer.size() != length) return CKR_FUNCTION_FAILED;
    std::copy(answer.begin(), answer.end(), out);
    *outLength = static_cast<CK_ULONG>(length);
    return CKR_OK;
}

// The length rules of every step that hands out a signature of length
// bytes: no buffer asks for the length, a short one is refused with it.
// CKR_OK with a buffer that fits.
CK_RV CheckSignatureBuffer(CK_BYTE_PTR out, CK_ULONG_PTR outLength, std::size_t length, bool& lengthOnly) {
    lengthOnly = true;
    if (out == nullptr) {
        *outLength = static_cast<CK_ULONG>(length);
        return CKR_OK;
    }
    if (*outLength < length) {
        *outLength = static_cast<CK_ULONG>(length);
        return CKR_BUFFER_TOO_SMALL;
    }
    lengthOnly = false;
    return CKR_OK;
}

}  // namespace

// ---- Signing ----

// Checks in this order: session, login (user or SO), key, mechanism listed
// and allowed, key size; then the mechanism and its parameter; then, for
// PSS, that the key's modulus holds the encoding (a hash and a salt as long
// as it, and two bytes more), so that a key too short for the hash is
// refused before any card work (CKR_KEY_SIZE_RANGE). A refused init leaves
// no signature under way.
CK_RV TokenSlot::SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!Objects().IsPrivateKey(key) || !Objects().CanKeySign(key)) return CKR_KEY_HANDLE_INVALID;
    if (!Objects().IsMechanismAllowedForKey(key, mechanism->mechanism) ||
        !state_.MechanismCanSign(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    const CK_ULONG keyLength = Objects().GetKeyLength(key);
    if (!state_.IsMechanismKeySizeSupported(mechanism->mechanism, keyLength)) return CKR_MECHANISM_INVALID;
    SignOperation& sign = session->Sign();
    rv = sign.Init(*mechanism, key, keyLength);
    if (rv != CKR_OK) return rv;
    if (const CK_RSA_PKCS_PSS_PARAMS* pss = sign.Input().Pss()) {
        const std::size_t hashLength = sign.Input().Hash()->DigestSize();
        if (!PssEncodingFits(ModulusBits(Objects(), key, keyLength), hashLength, pss->sLen)) {
            sign.End();
            return CKR_KEY_SIZE_RANGE;
        }
    }
    return CKR_OK;
}

// Only a logged-in user feeds data; a failed update ends the signature.
CK_RV TokenSlot::SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    SignOperation& sign = session->Sign();
    if (!sign.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    return sign.Update(part, partLength);
}

// The one-shot signature: the data, then the final step. It does not follow
// C_SignUpdate. Too much data is refused with the signature kept; after a
// length query the data is dropped again, so that the application repeats
// the call with the same data.
CK_RV TokenSlot::Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                      CK_ULONG_PTR signatureLength) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    SignOperation& sign = session->Sign();
    if (!sign.IsActive() || sign.Count() != 0) return CKR_OPERATION_NOT_INITIALIZED;
    if (sign.MaximumDataLength() != 0 && dataLength > sign.MaximumDataLength()) return CKR_DATA_LEN_RANGE;
    rv = sign.Update(data, dataLength);
    if (rv != CKR_OK) return rv;
    rv = SignFinal(handle, signature, signatureLength);
    sign.ResetData();
    return rv;
}

// A length query and a buffer too short keep the signature; every other
// outcome ends it, a missing length pointer too.
CK_RV TokenSlot::SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    SignOperation& sign = session->Sign();
    if (!sign.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (signatureLength == nullptr) {
        sign.End();
        return CKR_ARGUMENTS_BAD;
    }
    const std::size_t length = sign.SignatureLength();
    bool lengthOnly = false;
    rv = CheckSignatureBuffer(signature, signatureLength, length, lengthOnly);
    if (lengthOnly) return rv;
    rv = SignWithCard(sign, signature, signatureLength);
    sign.End();
    return rv;
}

// The key's application is selected, and its security environment set, only
// on slots with several applications that do not run device authentication;
// a failure there ends the signature before the card signs.
CK_RV TokenSlot::SignWithCard(SignOperation& sign, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    const CK_OBJECT_HANDLE key = sign.Key();
    const ApplicationStore* store = Objects().StoreHolding(key);
    ZEMA_Card* card = CardObject();
    // The key may be gone since the init.
    if (store == nullptr || card == nullptr) return CKR_FUNCTION_FAILED;
    const bool decipherKey = Objects().IsDecipherKey(key);
    if (!decipherKey && !Objects().CanKeySign(key)) return CKR_FUNCTION_FAILED;
    const std::uint32_t paddingMode = Objects().GetKeyPaddingMode(key);
    const CK_RV ready = ReadyKeyForUse(*this, *card, KeyUse::Signature, decipherKey, store->Aid(), key);
    if (ready != CKR_OK) return ready;
    const std::vector<std::uint8_t> data = sign.Input().Data();
    return ComputeSignature(sign, data, signature, signatureLength, paddingMode, decipherKey);
}

// Builds the block by mechanism and has the card sign it. The signature
// length holds the operation's length on entry.
CK_RV TokenSlot::ComputeSignature(SignOperation& sign, const std::vector<std::uint8_t>& data, CK_BYTE_PTR signature,
                                  CK_ULONG_PTR signatureLength, std::uint32_t paddingMode, bool decipherKey) {
    const SignatureMechanism& mechanism = sign.Mechanism();
    const std::size_t keyLength = sign.Input().KeyLength();
    const std::size_t length = sign.SignatureLength();
    std::vector<std::uint8_t> block;
    if (mechanism.hash == kNoHash) {
        if (data.size() > kRawBlockMaximum) return CKR_FUNCTION_FAILED;
        block = data;
        // Raw RSA signs the data as a number below the modulus: shorter data
        // is that number with zero bytes in front, never a padded block.
        if (mechanism.type == CKM_RSA_X_509 && block.size() < keyLength)
            block.insert(block.begin(), keyLength - block.size(), 0x00);
    } else {
        CryptoPP::HashTransformation* hash = sign.Input().Hash();
        std::vector<std::uint8_t> digest(hash->DigestSize());
        hash->Final(digest.data());
        if (mechanism.pss) {
            const CK_RSA_PKCS_PSS_PARAMS& pss = *sign.Input().Pss();
            block.resize(keyLength);
            if (EncodePss(digest.data(), digest.size(), pss.sLen, pss.hashAlg, pss.mgf,
                          ModulusBits(Objects(), sign.Key(), keyLength), block.data(), block.size()) != 0)
                return CKR_FUNCTION_FAILED;
        } else if (mechanism.algorithmId != nullptr) {
            block = BuildDigestInfo(mechanism, digest.data(), digest.size());
        } else {
            block = digest;
        }
    }
    ZEMA_Card& card = *CardObject();
    const auto size = static_cast<std::uint32_t>(block.size());
    const plat::LONG rv = mechanism.doubleLength
                              ? card.SignRaw(block.data(), size)
                              : card.Sign(block.data(), size, static_cast<std::uint32_t>(keyLength), decipherKey,
                                          paddingMode, false);
    return TakeSignature(card, rv, length, signature, signatureLength, true);
}

// ---- Signing with recovery ----

// Checks: session, login (user or SO), a private key with CKA_SIGN_RECOVER,
// CKM_RSA_9796 listed for the key's length. A parameter is ignored; a
// signature with recovery under way is replaced.
CK_RV TokenSlot::SignRecoverInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!Objects().IsPrivateKey(key) || !Objects().CanKeySignRecover(key)) return CKR_KEY_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_RSA_9796 ||
        !state_.IsMechanismKeySizeSupported(CKM_RSA_9796, Objects().GetKeyLength(key)))
        return CKR_MECHANISM_INVALID;
    session->SignRecover().Init(key);
    return CKR_OK;
}

// A length query, a buffer too short and a signature made keep the
// operation; missing arguments, too much data and every failure from the
// card end it. A lost security status is a failure like any other here.
CK_RV TokenSlot::SignRecover(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                             CK_ULONG_PTR signatureLength) {
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    SignRecoverOperation& recover = session->SignRecover();
    if (!recover.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if ((data == nullptr && dataLength != 0) || signatureLength == nullptr) {
        recover.End();
        return CKR_ARGUMENTS_BAD;
    }
    const CK_OBJECT_HANDLE key = recover.Key();
    const ApplicationStore* store = Objects().StoreHolding(key);
    ZEMA_Card* card = CardObject();
    // The key may be gone since the init.
    if (store == nullptr || card == nullptr) {
        recover.End();
        return CKR_FUNCTION_FAILED;
    }
    const std::size_t length = Objects().GetKeyLength(key);
    bool lengthOnly = false;
    rv = CheckSignatureBuffer(signature, signatureLength, length, lengthOnly);
    if (lengthOnly) return rv;
    const std::vector<std::uint8_t> block = BuildRecoveryBlock(data, dataLength);
    if (block.empty()) {
        recover.End();
        return CKR_DATA_LEN_RANGE;
    }
    rv = SignRecoverWithCard(*card, *store, key, block, length, signature, signatureLength);
    if (rv != CKR_OK) recover.End();
    return rv;
}

// On slots with several applications: the master file, the key's
// application and its security environment, each of which must succeed.
CK_RV TokenSlot::SignRecoverWithCard(ZEMA_Card& card, const ApplicationStore& store, CK_OBJECT_HANDLE key,
                                     const std::vector<std::uint8_t>& block, std::size_t length, CK_BYTE_PTR signature,
                                     CK_ULONG_PTR signatureLength) {
    const bool decipherKey = Objects().IsDecipherKey(key);
    const std::uint32_t paddingMode = Objects().GetKeyPaddingMode(key);
    const CK_RV ready = ReadyKeyForUse(*this, card, KeyUse::SignatureWithRecovery, decipherKey, store.Aid(), key);
    if (ready != CKR_OK) return ready;
    const plat::LONG rv = card.Sign(block.data(), static_cast<std::uint32_t>(block.size()),
                                    static_cast<std::uint32_t>(length), decipherKey, paddingMode, false);
    return TakeSignature(card, rv, length, signature, signatureLength, false);
}
