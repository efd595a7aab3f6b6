// What encryption and decryption share: one RSA block of input collected
// between calls (the key, the mechanism, the bytes taken so far up to the
// most one block holds) and the rules of the steps that feed it and hand
// out what the block gives.
//
// Idle until started; started again by a new init. The update, final and
// one-shot steps process a full block through a core that the token slot
// supplies (host encryption, or the card's decipher with the padding
// removed). Length queries, a buffer too short and data longer than a block
// keep the operation; the final step, a failed update, and a one-shot call
// after data was buffered by an update end it. At most one block stays
// buffered between calls. Missing arguments end the operation, as every
// failure other than a buffer too short does.
#pragma once

#include <cstddef>
#include <functional>

#include "card/SecretBytes.h"
#include "cryptoki/pkcs11.h"
#include "token/operations/RsaCipherMechanism.h"

// Turns a block of input into its output: CKR_OK, or the code that ends the
// operation.
using BlockCore = std::function<CK_RV(const SecretBytes& block, SecretBytes& output)>;

// The most input one block holds for a mechanism and a key of keyLength
// bytes; 0 when the key is too short.
using BlockMaximum = std::size_t (*)(const RsaCipherMechanism& mechanism, std::size_t keyLength);

class BlockBuffer {
public:
    // lengthRange: the answer to input longer than a block.
    BlockBuffer(CK_RV lengthRange, BlockMaximum maximumOf) : lengthRange_(lengthRange), maximumOf_(maximumOf) {}

    // Ends an operation under way and starts one with the mechanism
    // (CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_OAEP, see
    // ReadRsaCipherMechanism) and the key of keyLength bytes, with an empty
    // block. A mechanism or parameter refused leaves the state ended; so does
    // a key too short for the mechanism (CKR_MECHANISM_INVALID).
    CK_RV Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength);
    bool IsActive() const { return maximum_ != 0; }
    CK_OBJECT_HANDLE Key() const { return key_; }
    const RsaCipherMechanism& Mechanism() const { return mechanism_; }
    std::size_t KeyLength() const { return keyLength_; }
    std::size_t Maximum() const { return maximum_; }
    std::size_t Buffered() const { return data_.size(); }
    // Wipes the buffered bytes and goes idle.
    void End();

    // The update step: the part is appended; when the block fills, the core
    // hands out its output and the rest of the part starts the next block.
    // The output announced is a key length when the block fills, else 0.
    CK_RV Update(const CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out, CK_ULONG* outLength,
                 const BlockCore& core);
    // The final step: the core's output of what is buffered (a key length
    // announced, or 0 with nothing buffered), and the operation ends.
    CK_RV Final(CK_BYTE* out, CK_ULONG* outLength, const BlockCore& core);
    // The one-shot step's first half: the data becomes the whole block, even
    // when empty. The caller runs the final step, then DropWhole().
    CK_RV TakeWhole(const CK_BYTE* data, CK_ULONG dataLength);
    // After a one-shot step: what its final step left buffered (after a
    // length query or a buffer too short) is dropped, the operation stays.
    void DropWhole();

private:
    // Appends as much of the bytes as fits; how many were taken.
    std::size_t Append(const CK_BYTE* bytes, std::size_t length);
    // The core's output of the block, which is emptied, into out, which
    // holds capacity bytes; outLength becomes the output's length.
    CK_RV Process(const BlockCore& core, CK_BYTE* out, CK_ULONG capacity, CK_ULONG* outLength);

    const CK_RV lengthRange_;
    const BlockMaximum maximumOf_;
    CK_OBJECT_HANDLE key_ = 0;
    RsaCipherMechanism mechanism_;
    std::size_t keyLength_ = 0;
    std::size_t maximum_ = 0;
    SecretBytes data_;
    // The block is a one-shot call's data, which counts even when empty.
    bool whole_ = false;
};
