// The data side of a sign or verify operation: the mechanism's row, its PSS
// parameter, the key length, and what went in so far: hashed by the session's
// hash object for the hashing mechanisms, buffered up to the mechanism's
// maximum for the others. Idle until Start; End clears every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cryptopp/cryptlib.h>

#include "cryptoki/pkcs11.h"
#include "token/operations/SignatureMechanisms.h"

class SignatureInput {
public:
    // Starts with the caller's mechanism for a key of keyLength bytes, ending
    // what was under way. CKR_MECHANISM_INVALID for a mechanism outside the
    // table, CKR_MECHANISM_PARAM_INVALID for a PSS mechanism whose parameter
    // ReadPssParameter refuses; either leaves the input ended. Another
    // mechanism's parameter is ignored.
    CK_RV Start(const CK_MECHANISM& mechanism, std::size_t keyLength);
    bool IsActive() const { return mechanism_ != nullptr; }

    // Valid while active.
    const SignatureMechanism& Mechanism() const { return *mechanism_; }
    // The PSS parameter; null for the other mechanisms.
    const CK_RSA_PKCS_PSS_PARAMS* Pss() const { return mechanism_ != nullptr && mechanism_->pss ? &pss_ : nullptr; }
    std::size_t KeyLength() const { return keyLength_; }
    std::size_t SignatureLength() const;
    // The most data buffered; 0 for the hashing mechanisms.
    std::size_t MaximumDataLength() const { return maximum_; }
    // The bytes fed since the start or the last Reset, hashed or buffered.
    std::size_t Count() const { return count_; }

    // Feeds length bytes. Null data or length 0: nothing, CKR_OK; null data
    // with a length: CKR_ARGUMENTS_BAD. A hashing mechanism hashes them
    // (CKR_FUNCTION_FAILED when the hash throws); the others buffer what fits
    // below the maximum and answer CKR_DATA_LEN_RANGE for a surplus, which is
    // dropped.
    CK_RV Update(const std::uint8_t* data, std::size_t length);
    // The buffered data (empty for the hashing mechanisms).
    const std::vector<std::uint8_t>& Data() const { return data_; }
    // The hash object of a hashing mechanism, else null.
    CryptoPP::HashTransformation* Hash() { return hash_.get(); }

    // Drops what went in and restarts the hash; the operation stays.
    void Reset();
    void End();

private:
    const SignatureMechanism* mechanism_ = nullptr;
    CK_RSA_PKCS_PSS_PARAMS pss_{};
    std::size_t keyLength_ = 0;
    std::size_t maximum_ = 0;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> data_;
    std::unique_ptr<CryptoPP::HashTransformation> hash_;
};
