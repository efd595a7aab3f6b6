/*
 * Wraps one hash object from NewHash with its length and a running byte count. End resets all four
 * fields, and Final ends the state after writing the hash.
 */
#include "token/operations/DigestOperation.h"

#include "hostcrypto/HostCrypto.h"

CK_RV DigestOperation::Init(CK_MECHANISM_TYPE mechanism) {
    End();
    hash_ = NewHash(mechanism);
    // End already ran, so an unknown mechanism leaves the state idle.
    if (hash_ == nullptr) return CKR_MECHANISM_INVALID;
    mechanism_ = mechanism;
    hashLength_ = hash_->DigestSize();
    return CKR_OK;
}

void DigestOperation::Update(const CK_BYTE* data, std::size_t length) {
    if (length == 0) return;
    hash_->Update(data, length);
    bytesHashed_ += length;
}

void DigestOperation::Final(CK_BYTE* out) {
    hash_->Final(out);
    End();
}

void DigestOperation::Restart() {
    if (hash_ != nullptr) hash_->Restart();
    bytesHashed_ = 0;
}

void DigestOperation::End() {
    hash_.reset();
    mechanism_ = 0;
    hashLength_ = 0;
    bytesHashed_ = 0;
}
