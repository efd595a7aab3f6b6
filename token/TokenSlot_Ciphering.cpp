// Digesting, encryption and decryption.
#include <algorithm>
#include <exception>

#include <cryptopp/integer.h>

#include "card/ResponseWipedOnExit.h"
#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "hostcrypto/RsaDecoding.h"
#include "token/KeySelection.h"
#include "token/TokenSlot.h"

// Digesting runs on the host. The init needs a logged-in user or SO, every
// later step a logged-in user; a new init replaces a digest under way.
CK_RV TokenSlot::DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (!state_.IsMechanismKeySizeSupported(mechanism->mechanism, 0) ||
        !state_.MechanismCanDigest(mechanism->mechanism))
        return CKR_MECHANISM_INVALID;
    return session->Digest().Init(mechanism->mechanism);
}

CK_RV TokenSlot::DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (part == nullptr && partLength != 0) {
        digest.End();
        return CKR_ARGUMENTS_BAD;
    }
    digest.Update(part, partLength);
    return CKR_OK;
}

// A length query and a buffer too short keep the digest; a missing length
// pointer ends it, as every other failure does.
CK_RV TokenSlot::DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOperationSession(handle, OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (outLength == nullptr) {
        digest.End();
        return CKR_ARGUMENTS_BAD;
    }
    const CK_ULONG needed = static_cast<CK_ULONG>(digest.HashLength());
    if (out == nullptr) {
        *outLength = needed;
        return CKR_OK;
    }
    if (*outLength < needed) {
        *outLength = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    digest.Final(out);
    *outLength = needed;
    return CKR_OK;
}

// The one-shot digest hashes the data and finishes; after a length query the
// hash starts over, so the application repeats the call with the same data.
// It does not follow C_DigestUpdate.
CK_RV TokenSlot::Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                        CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    DigestOperation& digest = session->Digest();
    if (!digest.IsActive() || digest.BytesHashed() != 0) return CKR_OPERATION_NOT_INITIALIZED;
    if (data == nullptr && dataLength != 0) {
        digest.End();
        return CKR_ARGUMENTS_BAD;
    }
    digest.Update(data, dataLength);
    const CK_RV result = DigestFinal(handle, out, outLength);
    digest.Restart();
    return result;
}

// ---- Encryption and decryption ----
//
// Encryption runs on the host with the public key's parts; for decryption
// the card deciphers the cryptogram with the private key and the host takes
// the padding off. Both go one block at a time through the session's
// BlockBuffer, which holds the rules of their steps. The init needs a
// logged-in user or SO, the update and final steps a logged-in user; the
// one-shot calls look only for the session and leave the login to the final
// step they run.

namespace {

// The host's RSA encryptions by mechanism; each throws as Crypto++ does.
struct HostEncryption {
    CK_MECHANISM_TYPE type;
    CryptoPP::Integer (*encrypt)(const SecretBytes& block, const CryptoPP::Integer& n, const CryptoPP::Integer& e,
                                 const RsaCipherMechanism& mechanism);
};
const HostEncryption kHostEncryptions[] = {
    {CKM_RSA_PKCS, [](const SecretBytes& b, const CryptoPP::Integer& n, const CryptoPP::Integer& e,
                      const RsaCipherMechanism&) { return RsaEncryptPkcs1(b.data(), b.size(), n, e); }},
    {CKM_RSA_X_509, [](const SecretBytes& b, const CryptoPP::Integer& n, const CryptoPP::Integer& e,
                       const RsaCipherMechanism&) { return RsaPublicRaw(b.data(), b.size(), n, e); }},
    {CKM_RSA_PKCS_OAEP, [](const SecretBytes& b, const CryptoPP::Integer& n, const CryptoPP::Integer& e,
                           const RsaCipherMechanism& m) {
         return RsaEncryptOaep(b.data(), b.size(), n, e, m.hashAlg, m.label.data(), m.label.size());
     }},
};

// EncryptData: the block encrypted with the operation's public key, written
// big-endian in as many bytes as the modulus has. Raw X.509 encrypts exactly
// a key length, and only values below the modulus (CKR_DATA_LEN_RANGE).
CK_RV EncryptData(TokenSlot& slot, const BlockBuffer& operation, const SecretBytes& block, SecretBytes& output) {
    std::vector<std::uint8_t> modulusBytes, exponentBytes;
    if (!slot.Objects().GetPublicKeyParts(operation.Key(), modulusBytes, exponentBytes)) return CKR_FUNCTION_FAILED;
    const RsaCipherMechanism& mechanism = operation.Mechanism();
    if (mechanism.type == CKM_RSA_X_509 && block.size() != operation.Maximum()) return CKR_DATA_LEN_RANGE;
    const CryptoPP::Integer modulus(modulusBytes.data(), modulusBytes.size());
    const CryptoPP::Integer exponent(exponentBytes.data(), exponentBytes.size());
    if (modulus.IsZero()) return CKR_FUNCTION_FAILED;
    const auto* host = std::find_if(std::begin(kHostEncryptions), std::end(kHostEncryptions),
                                    [&](const HostEncryption& h) { return h.type == mechanism.type; });
    if (host == std::end(kHostEncryptions)) return CKR_FUNCTION_FAILED;
    try {
        const CryptoPP::Integer ciphertext = host->encrypt(block, modulus, exponent, mechanism);
        output.resize(modulus.ByteCount());
        ciphertext.Encode(output.data(), output.size());
    } catch (const RsaInputOutOfRange&) {
        return CKR_DATA_LEN_RANGE;
    } catch (const std::exception&) {
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// DecryptData: the card deciphers the cryptogram (DECIPHER with the padding
// indicator 00), after the key's selection where the slot holds several
// applications; the host takes the padding off the card's answer, reading
// no further than the cryptogram's length and the answer's, and wipes the
// answer in the card object. Every malformed block is
// CKR_ENCRYPTED_DATA_INVALID; every refusal of the card CKR_FUNCTION_FAILED.
CK_RV DecryptData(TokenSlot& slot, const BlockBuffer& operation, const SecretBytes& block, SecretBytes& output) {
    if (block.empty()) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    const ApplicationStore* store = slot.Objects().StoreHolding(operation.Key());
    ZEMA_Card* card = slot.CardObject();
    if (store == nullptr || card == nullptr) return CKR_FUNCTION_FAILED;
    // On a slot of several applications: the master file and the key's
    // application selected, the confidentiality template set with the key's
    // reference (the long form for keys of the Porvid application outside
    // the RVX edition).
    const CK_RV ready = ReadyKeyForUse(slot, *card, KeyUse::Deciphering, true, store->Aid(), operation.Key());
    if (ready != CKR_OK) return ready;
    const ResponseWipedOnExit wiped(*card);
    if (!card->Succeeded(card->DecipherWithIndicator(block.data(), static_cast<std::uint32_t>(block.size()))))
        return CKR_FUNCTION_FAILED;
    const std::vector<std::uint8_t>& answer = card->Response();
    if (answer.empty()) return CKR_FUNCTION_FAILED;
    const std::size_t length = std::min(answer.size(), block.size());
    output.resize(length);
    std::size_t messageLength = 0;
    bool valid = true;
    switch (operation.Mechanism().type) {
        case CKM_RSA_PKCS:
            valid = RemovePkcs1Type2(answer.data(), length, output.data(), messageLength);
            break;
        case CKM_RSA_PKCS_OAEP:
            valid = DecodeOaep(answer.data(), length, operation.Mechanism().hashAlg, output.data(), messageLength,
                               operation.Mechanism().label.data(), operation.Mechanism().label.size());
            break;
        case CKM_RSA_X_509:
            std::copy_n(answer.begin(), length, output.begin());
            messageLength = length;
            break;
        default:
            return CKR_FUNCTION_FAILED;
    }
    output.resize(valid ? messageLength : 0);
    return valid ? CKR_OK : CKR_ENCRYPTED_DATA_INVALID;
}

// What tells encryption and decryption apart in their steps.
struct CipherDirection {
    BlockBuffer& (*state)(Session& session);
    bool (TokenObjects::*isKey)(CK_OBJECT_HANDLE key) const;    // a key of the right class
    bool (TokenObjects::*keyAllows)(CK_OBJECT_HANDLE key) const;  // its CKA_ENCRYPT or CKA_DECRYPT
    bool (TokenState::*listed)(CK_MECHANISM_TYPE type) const;  // CKF_ENCRYPT or CKF_DECRYPT
    CK_RV (*core)(TokenSlot& slot, const BlockBuffer& operation, const SecretBytes& block, SecretBytes& output);
};

const CipherDirection kEncryption = {
    [](Session& s) -> BlockBuffer& { return s.Encrypt(); }, &TokenObjects::IsPublicKey, &TokenObjects::CanKeyEncrypt,
    &TokenState::MechanismCanEncrypt, EncryptData};
const CipherDirection kDecryption = {
    [](Session& s) -> BlockBuffer& { return s.Decrypt(); }, &TokenObjects::IsPrivateKey, &TokenObjects::CanKeyDecrypt,
    &TokenState::MechanismCanDecrypt, DecryptData};

BlockCore CoreOf(TokenSlot& slot, const CipherDirection& direction, const BlockBuffer& operation) {
    return [&slot, &direction, &operation](const SecretBytes& block, SecretBytes& output) {
        return direction.core(slot, operation, block, output);
    };
}

// Every refused init ends the operation under way. The key's
// CKA_ALLOWED_MECHANISMS are not consulted.
CK_RV CipherInit(TokenSlot& slot, const CipherDirection& direction, CK_SESSION_HANDLE handle,
                 CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = nullptr;
    const CK_RV rv = slot.Sessions().LookUpOperationSession(handle, TokenSlot::OperationStep::Init, session);
    if (rv != CKR_OK) return rv;
    BlockBuffer& operation = direction.state(*session);
    operation.End();
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    const TokenObjects objects = slot.Objects();
    if (!(objects.*direction.isKey)(key) || !(objects.*direction.keyAllows)(key)) return CKR_KEY_HANDLE_INVALID;
    const CK_ULONG keyLength = slot.Objects().GetKeyLength(key);
    if (!(slot.State().*direction.listed)(mechanism->mechanism) ||
        !slot.State().IsMechanismKeySizeSupported(mechanism->mechanism, keyLength))
        return CKR_MECHANISM_INVALID;
    return operation.Init(*mechanism, key, keyLength);
}

CK_RV CipherUpdate(TokenSlot& slot, const CipherDirection& direction, CK_SESSION_HANDLE handle, CK_BYTE_PTR part,
                   CK_ULONG partLength, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = slot.Sessions().LookUpOperationSession(handle, TokenSlot::OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    BlockBuffer& operation = direction.state(*session);
    return operation.Update(part, partLength, out, outLength, CoreOf(slot, direction, operation));
}

CK_RV CipherFinal(TokenSlot& slot, const CipherDirection& direction, CK_SESSION_HANDLE handle, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    const CK_RV rv = slot.Sessions().LookUpOperationSession(handle, TokenSlot::OperationStep::Continue, session);
    if (rv != CKR_OK) return rv;
    BlockBuffer& operation = direction.state(*session);
    return operation.Final(out, outLength, CoreOf(slot, direction, operation));
}

// The data becomes the whole block and the final step runs; after a length
// query or a buffer too short the data is gone again, so the application
// repeats the call with the same data.
CK_RV CipherOneShot(TokenSlot& slot, const CipherDirection& direction, CK_SESSION_HANDLE handle, CK_BYTE_PTR data,
                    CK_ULONG dataLength, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Session* session = nullptr;
    CK_RV rv = slot.Sessions().LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    BlockBuffer& operation = direction.state(*session);
    rv = operation.TakeWhole(data, dataLength);
    if (rv != CKR_OK) return rv;
    rv = CipherFinal(slot, direction, handle, out, outLength);
    operation.DropWhole();
    return rv;
}

}  // namespace

CK_RV TokenSlot::EncryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CipherInit(*this, kEncryption, h, mechanism, key);
}
CK_RV TokenSlot::Encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                         CK_ULONG_PTR outLength) {
    return CipherOneShot(*this, kEncryption, h, data, length, out, outLength);
}
CK_RV TokenSlot::EncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return CipherUpdate(*this, kEncryption, h, part, length, out, outLength);
}
CK_RV TokenSlot::EncryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CipherFinal(*this, kEncryption, h, out, outLength);
}
CK_RV TokenSlot::DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CipherInit(*this, kDecryption, h, mechanism, key);
}
CK_RV TokenSlot::Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
                         CK_ULONG_PTR outLength) {
    return CipherOneShot(*this, kDecryption, h, data, length, out, outLength);
}
CK_RV TokenSlot::DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG length, CK_BYTE_PTR out,
                               CK_ULONG_PTR outLength) {
    return CipherUpdate(*this, kDecryption, h, part, length, out, outLength);
}
CK_RV TokenSlot::DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CipherFinal(*this, kDecryption, h, out, outLength);
}
