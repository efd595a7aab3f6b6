/*
 * Start looks up the mechanism's row, reads a PSS parameter when the row needs one, creates the
 * hash object for hashing rows and computes the buffer limit. Update then sends every part either
 * into the hash or into data_.
 */
#include "token/operations/SignatureInput.h"

#include <algorithm>

#include "hostcrypto/HostCrypto.h"

CK_RV SignatureInput::Start(const CK_MECHANISM& mechanism, std::size_t keyLength) {
    End();
    const SignatureMechanism* row = FindSignatureMechanism(mechanism.mechanism);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    if (row->pss) {
        const CK_RV rv = ReadPssParameter(mechanism, pss_);
        if (rv != CKR_OK) {
            // This clears pss_, which ReadPssParameter may have filled before refusing it.
            End();
            return rv;
        }
    }
    if (row->hash != kNoHash) {
        hash_ = NewHash(row->hash);
        if (hash_ == nullptr) {
            End();
            return CKR_MECHANISM_INVALID;
        }
    }
    mechanism_ = row;
    keyLength_ = keyLength;
    maximum_ = ::MaximumDataLength(*row, keyLength);
    return CKR_OK;
}

std::size_t SignatureInput::SignatureLength() const {
    return mechanism_ != nullptr ? ::SignatureLength(*mechanism_, keyLength_) : 0;
}

CK_RV SignatureInput::Update(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
    if (length == 0) return CKR_OK;
    if (hash_ != nullptr) {
        try {
            hash_->Update(data, length);
        } catch (const CryptoPP::Exception&) {
            // count_ is not advanced for a part the hash refused.
            return CKR_FUNCTION_FAILED;
        }
        count_ += length;
        return CKR_OK;
    }
    // This is a buffering mechanism with no room at all, such as CKM_RSA_PKCS with a key of 11
    // bytes or fewer.
    if (maximum_ == 0) return CKR_OPERATION_NOT_INITIALIZED;
    const std::size_t room = maximum_ - std::min(maximum_, count_);
    // With maximum 245, count 240 and 10 bytes offered, 5 are taken and the answer is
    // CKR_DATA_LEN_RANGE.
    const std::size_t taken = std::min(room, length);
    data_.insert(data_.end(), data, data + taken);
    count_ += taken;
    return taken < length ? CKR_DATA_LEN_RANGE : CKR_OK;
}

void SignatureInput::Reset() {
    data_.clear();
    count_ = 0;
    if (hash_ != nullptr) hash_->Restart();
}

void SignatureInput::End() {
    Reset();
    hash_.reset();
    mechanism_ = nullptr;
    pss_ = CK_RSA_PKCS_PSS_PARAMS{};
    keyLength_ = 0;
    maximum_ = 0;
}
