// Signature verification and verification with message recovery. Both run on
// the host with the public key's parts; only ECDSA signatures under keys of
// the key-directory card go to the card.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "token/TokenSlot.h"

// ---- Verification ----------------------------------------------------------------

// Checks in this order: session and login (user or SO), the mechanism given,
// a public key that may verify, the mechanism allowed for the key and listed
// for verification, then listed for the key's size; a refusal among these
// leaves an operation under way as it was. Then the operation starts, ending
// the one under way; a mechanism or parameter it refuses leaves none.
CK_RV TokenSlot::VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!Objects().IsPublicKey(key) || !Objects().CanKeyVerify(key)) return CKR_KEY_HANDLE_INVALID;
    if (!Objects().IsMechanismAllowedForKey(key, mechanism->mechanism) ||
        !state_.MechanismCanVerify(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    const CK_ULONG keyLength = Objects().GetKeyLength(key);
    if (!state_.IsMechanismKeySizeSupported(mechanism->mechanism, keyLength)) return CKR_MECHANISM_INVALID;
    return session->Verify().Init(*mechanism, key, keyLength);
}

CK_RV TokenSlot::VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    VerifyOperation& verify = session->Verify();
    if (!verify.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    return verify.Update(part, partLength);
}

// The one-shot verification takes the data whole; it does not follow
// C_VerifyUpdate. More data than the mechanism takes is refused before
// anything goes in, keeping the operation.
CK_RV TokenSlot::Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                        CK_ULONG signatureLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    VerifyOperation& verify = session->Verify();
    if (!verify.IsActive() || verify.Input().Count() != 0) return CKR_OPERATION_NOT_INITIALIZED;
    const std::size_t maximum = verify.Input().MaximumDataLength();
    if (maximum != 0 && dataLength > maximum) return CKR_DATA_LEN_RANGE;
    const CK_RV fed = verify.Update(data, dataLength);
    if (fed != CKR_OK) return fed;
    const CK_RV result = VerifyFinal(handle, signature, signatureLength);
    verify.Reset();
    return result;
}

namespace {

// The signature's bytes that verification takes, given the length of the
// key's first part (modulus, or X): an RSA signature is as long as the
// modulus; an ECDSA signature is r || s, twice the first part, and one of
// fewer bytes (but at least one part) is taken as that part alone, which
// does not verify. A signature longer than the key's signatures, or shorter
// than its first part, is refused by its length: bytes beyond a valid
// signature would make a second one of the same data.
bool UsedSignatureLength(std::size_t given, std::size_t firstPart, bool ecdsa, std::size_t& used) {
    const std::size_t full = ecdsa ? 2 * firstPart : firstPart;
    if (given < firstPart || given > full) return false;
    used = given == full ? full : firstPart;
    return true;
}

// CKM_RSA_PKCS: the signature opens to a PKCS #1 type-1 block whose whole
// payload is the data, a DigestInfo as much as any other.
bool PayloadIsData(const std::vector<std::uint8_t>& data, const std::uint8_t* signature, std::size_t length,
                   const std::vector<std::uint8_t>& modulus, const std::vector<std::uint8_t>& exponent) {
    std::vector<std::uint8_t> payload;
    CK_MECHANISM_TYPE payloadKind = CKM_RSA_PKCS;
    return RsaPublicRecover(signature, length, modulus.data(), modulus.size(), exponent.data(), exponent.size(),
                            payload, payloadKind) == 0 &&
           payload == data;
}

}  // namespace

// Verifies on the host with the public key's parts; ECDSA signatures under
// keys of the key-directory card go to the card. The operation ends on every
// path past the session checks.
CK_RV TokenSlot::VerifyFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    VerifyOperation& verify = session->Verify();
    if (!verify.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    // What the steps below need, taken before the operation ends.
    const CK_OBJECT_HANDLE key = verify.Key();
    SignatureInput& input = verify.Input();
    const CK_MECHANISM_TYPE mechanism = input.Mechanism().type;
    const bool ecdsa = input.Mechanism().doubleLength;
    struct EndOnExit {
        VerifyOperation& verify;
        ~EndOnExit() { verify.End(); }
    } endOnExit{verify};

    if (signature == nullptr && signatureLength != 0) return CKR_ARGUMENTS_BAD;
    std::vector<std::uint8_t> first, second;
    if (!Objects().GetPublicKeyParts(key, first, second)) return CKR_FUNCTION_FAILED;
    std::size_t used = 0;
    if (!UsedSignatureLength(signatureLength, first.size(), ecdsa, used)) return CKR_SIGNATURE_LEN_RANGE;
    const std::vector<std::uint8_t>& data = input.Data();

    bool valid = false;
    if (ecdsa && state_.Card().keyDirectory) {
        const auto store = std::find_if(state_.Stores().begin(), state_.Stores().end(),
                                        [&](const auto& s) { return s->ContainsHandle(key); });
        if (card_ == nullptr || store == state_.Stores().end()) return CKR_FUNCTION_FAILED;
        std::vector<std::uint8_t> signedInput = data;
        if (CryptoPP::HashTransformation* hash = input.Hash()) {
            signedInput.resize(hash->DigestSize());
            hash->Final(signedInput.data());
        }
        // The only verification that talks to the card; the call's
        // transaction holds its commands together.
        valid = card_->VerifySignature(signedInput.data(), static_cast<std::uint32_t>(signedInput.size()), signature,
                                       static_cast<std::uint32_t>(used), (*store)->Aid().data(),
                                       static_cast<std::uint32_t>((*store)->GetAidLength()), Objects().GetPublicKeyRef(key));
    } else if (ecdsa) {
        const std::shared_ptr<const EcdsaPublicKey> prepared =
            ecdsaKeys_.Find(Objects().GetPublicKeyCurveId(key), first, second);
        valid = prepared != nullptr &&
                VerifyEcdsaSignature(*prepared, data.data(), data.size(), signature, used, mechanism, input.Hash());
    } else if (mechanism == CKM_RSA_PKCS) {
        valid = PayloadIsData(data, signature, used, first, second);
    } else {
        valid = VerifyRsaSignature(data.data(), data.size(), signature, used, first.data(), first.size(),
                                   second.data(), second.size(), mechanism, input.Pss(), input.Hash());
    }
    return valid ? CKR_OK : CKR_SIGNATURE_INVALID;
}

// ---- Verification with message recovery ----------------------------------------

// Checks in this order: session and login (user or SO), the mechanism given,
// a public key that may verify with recovery, the mechanism listed for
// verification with recovery, then listed for the key's size and being
// CKM_RSA_9796. A refused init leaves an operation under way as it was; a
// parameter is ignored.
CK_RV TokenSlot::VerifyRecoverInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!Objects().IsPublicKey(key) || !Objects().CanKeyVerifyRecover(key)) return CKR_KEY_HANDLE_INVALID;
    if (!state_.MechanismCanVerifyRecover(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
    if (!state_.IsMechanismKeySizeSupported(mechanism->mechanism, Objects().GetKeyLength(key)) ||
        mechanism->mechanism != CKM_RSA_9796)
        return CKR_MECHANISM_INVALID;
    session->VerifyRecover().Init(key);
    return CKR_OK;
}

// Opens the signature with the public key and checks the recovery block it
// holds. A key without its parts fails and keeps the operation; so do a
// length query (the block's length) and a buffer too short for the message.
// A signature that opens to no PKCS #1 type-1 block, or is not below the
// modulus, is an invalid signature. Missing arguments end the operation, as
// does every signature judged, valid or not.
CK_RV TokenSlot::VerifyRecover(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                               CK_BYTE_PTR data, CK_ULONG_PTR dataLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    VerifyRecoverOperation& operation = session->VerifyRecover();
    if (!operation.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if ((signature == nullptr && signatureLength != 0) || dataLength == nullptr) {
        operation.End();
        return CKR_ARGUMENTS_BAD;
    }

    std::vector<std::uint8_t> modulus, exponent;
    if (!Objects().GetPublicKeyParts(operation.Key(), modulus, exponent)) {
        *dataLength = 0;
        return CKR_FUNCTION_FAILED;
    }
    std::vector<std::uint8_t> block;
    CK_MECHANISM_TYPE payloadKind = CKM_RSA_PKCS;
    const std::int32_t recovered = RsaPublicRecover(signature, signatureLength, modulus.data(), modulus.size(),
                                                    exponent.data(), exponent.size(), block, payloadKind);
    if (recovered == kHostInvalidValue) {
        operation.End();
        *dataLength = 0;
        return CKR_SIGNATURE_INVALID;
    }
    if (recovered != 0) return CKR_FUNCTION_FAILED;

    const RecoveredMessage message = OpenRecoveryBlock(block.data(), block.size());
    if (data == nullptr) {
        *dataLength = kRecoveryBlockLength;
        return CKR_OK;
    }
    if (*dataLength < message.length) {
        *dataLength = static_cast<CK_ULONG>(message.length);
        return CKR_BUFFER_TOO_SMALL;
    }
    operation.End();
    if (!message.valid) {
        *dataLength = 0;
        return CKR_SIGNATURE_INVALID;
    }
    std::copy_n(block.data() + message.offset, message.length, data);
    *dataLength = static_cast<CK_ULONG>(message.length);
    return CKR_OK;
}
