/*
 * Gathers input into one RSA block across calls and turns each full block into output through the
 * core passed with each step. A nonzero maximum_, set by Init from the subclass's maximum
 * function, marks the buffer active. Update and Final answer length queries before touching the
 * block, then hand it to Process. A one-shot call is TakeWhole, then Final, then DropWhole.
 */
#include "token/operations/BlockBuffer.h"

#include <algorithm>

CK_RV BlockBuffer::Init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, std::size_t keyLength) {
    End();
    RsaCipherMechanism read;
    const CK_RV rv = ReadRsaCipherMechanism(mechanism, read);
    if (rv != CKR_OK) return rv;
    const std::size_t maximum = maximumOf_(read, keyLength);
    // A zero maximum returns before any field is set, so the buffer stays idle.
    if (maximum == 0) return CKR_MECHANISM_INVALID;
    key_ = key;
    mechanism_ = read;
    keyLength_ = keyLength;
    maximum_ = maximum;
    data_.reserve(maximum);
    return CKR_OK;
}

void BlockBuffer::End() {
    WipeBytes(data_);
    key_ = 0;
    mechanism_ = RsaCipherMechanism();
    keyLength_ = 0;
    maximum_ = 0;
    whole_ = false;
}

std::size_t BlockBuffer::Append(const CK_BYTE* bytes, std::size_t length) {
    // This never underflows, because the buffer never grows past maximum_. With maximum 245, 200
    // bytes buffered and 100 offered, 45 are taken.
    const std::size_t taken = std::min(length, maximum_ - data_.size());
    if (taken != 0) data_.insert(data_.end(), bytes, bytes + taken);
    return taken;
}

CK_RV BlockBuffer::Process(const BlockCore& core, CK_BYTE* out, CK_ULONG capacity, CK_ULONG* outLength) {
    SecretBytes output;
    CK_RV rv = core(data_, output);
    // The block is wiped whether or not the core succeeded.
    WipeBytes(data_);
    whole_ = false;
    if (rv == CKR_OK && output.size() > capacity) rv = CKR_FUNCTION_FAILED;  // never past the caller's buffer
    if (rv != CKR_OK) return rv;
    std::copy(output.begin(), output.end(), out);
    *outLength = static_cast<CK_ULONG>(output.size());
    return CKR_OK;
}

CK_RV BlockBuffer::Update(const CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out, CK_ULONG* outLength,
                          const BlockCore& core) {
    if (!IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if ((part == nullptr && partLength != 0) || outLength == nullptr) {
        End();
        return CKR_ARGUMENTS_BAD;
    }
    if (partLength > maximum_) return lengthRange_;
    // With maximum 245, key 256 and 200 bytes buffered, a 45-byte part fills the block and
    // announces 256. A 44-byte part announces 0.
    const CK_ULONG announced = data_.size() + partLength < maximum_ ? 0 : static_cast<CK_ULONG>(keyLength_);
    if (out == nullptr || *outLength < announced) {
        const bool query = out == nullptr;
        *outLength = announced;
        return query ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    // Capacity is kept here before outLength becomes the announced length.
    const CK_ULONG capacity = *outLength;
    *outLength = announced;
    const std::size_t taken = Append(part, partLength);
    if (data_.size() < maximum_) return CKR_OK;
    const CK_RV rv = Process(core, out, capacity, outLength);
    if (rv != CKR_OK) {
        End();
        return rv;
    }
    // The rest always fits, because the part is at most maximum_ and the block was just emptied.
    // In the example above, 55 bytes start the next block.
    Append(part + taken, partLength - taken);
    return CKR_OK;
}

CK_RV BlockBuffer::Final(CK_BYTE* out, CK_ULONG* outLength, const BlockCore& core) {
    if (!IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (outLength == nullptr) {
        End();
        return CKR_ARGUMENTS_BAD;
    }
    // whole_ makes an empty one-shot input still count as a block to process.
    const bool block = whole_ || !data_.empty();
    const CK_ULONG announced = block ? static_cast<CK_ULONG>(keyLength_) : 0;
    if (out == nullptr || *outLength < announced) {
        const bool query = out == nullptr;
        *outLength = announced;
        return query ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    const CK_ULONG capacity = *outLength;
    *outLength = announced;
    const CK_RV rv = block ? Process(core, out, capacity, outLength) : CKR_OK;
    // Only calls that got past the length checks reach this line, so a query or a short buffer
    // keeps the operation.
    End();
    return rv;
}

CK_RV BlockBuffer::TakeWhole(const CK_BYTE* data, CK_ULONG dataLength) {
    if (!IsActive()) return CKR_OPERATION_NOT_INITIALIZED;
    if (!data_.empty() || (data == nullptr && dataLength != 0)) {
        // Data buffered by Update takes precedence over a bad argument.
        const CK_RV rv = data_.empty() ? CKR_ARGUMENTS_BAD : CKR_OPERATION_NOT_INITIALIZED;
        End();
        return rv;
    }
    if (dataLength > maximum_) return lengthRange_;
    Append(data, dataLength);
    whole_ = true;
    return CKR_OK;
}

void BlockBuffer::DropWhole() {
    WipeBytes(data_);
    whole_ = false;
}
