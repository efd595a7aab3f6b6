// The digest state of a session: the mechanism, its hash object and how many
// bytes went in. Idle until an init; a new init replaces a digest under way.
// A length query or a buffer too short keeps it; the final step and a failed
// update end it.
#pragma once

#include <cstddef>
#include <memory>

#include <cryptopp/cryptlib.h>

#include "cryptoki/pkcs11.h"

class DigestOperation {
public:
    // Starts a digest with a hash mechanism (SHA-1, RIPEMD-160, SHA-256,
    // SHA-384, SHA-512), ending one under way; CKR_MECHANISM_INVALID for any
    // other, with the state ended.
    CK_RV Init(CK_MECHANISM_TYPE mechanism);
    bool IsActive() const { return hash_ != nullptr; }
    std::size_t HashLength() const { return hashLength_; }
    // Bytes hashed since the init or the last restart.
    std::size_t BytesHashed() const { return bytesHashed_; }

    // Hashes length bytes of data.
    void Update(const CK_BYTE* data, std::size_t length);
    // The hash into out (HashLength() bytes); the state ends.
    void Final(CK_BYTE* out);
    // The hash starts over with nothing hashed; the mechanism stays.
    void Restart();
    void End();

private:
    CK_MECHANISM_TYPE mechanism_ = 0;
    std::size_t hashLength_ = 0;
    std::size_t bytesHashed_ = 0;
    std::unique_ptr<CryptoPP::HashTransformation> hash_;
};
