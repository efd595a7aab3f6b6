// The card object's key objects: the card type's table, and reading and
// writing a key's certificate file; the FCP template of a recreated
// certificate file.
#include <cstring>
#include <vector>

#include "card/BerTlv.h"
#include "minidriver/MdApdu.h"
#include "minidriver/MdCard.h"
#include "minidriver/MdKeyTables.h"
#include "minidriver/MdResults.h"

using namespace plat;

namespace {

// FindKeyObject's room for a table.
constexpr std::uint32_t kKeyListRoom = 65;

// The certificate-file template: a transparent working file with no short
// identifier, operational; READ BINARY always, UPDATE BINARY and DELETE FILE
// under any of the authentications 00, 01 and 82.
constexpr std::uint8_t kKeyFileTemplate[MdCard::kKeyFileTemplateLength] = {
    0x62, 0x3D, 0x80, 0x02, 0x00, 0x00, 0x82, 0x01, 0x01, 0x83, 0x02, 0xFF, 0xFF, 0x88, 0x00, 0x8A,
    0x01, 0x05, 0xAB, 0x2B, 0x84, 0x01, 0xB0, 0x84, 0x01, 0xB1, 0x90, 0x00, 0x84, 0x01, 0xD6, 0x84,
    0x01, 0xD7, 0x84, 0x01, 0xE4, 0xA0, 0x18, 0xA4, 0x06, 0x95, 0x01, 0x08, 0x83, 0x01, 0x00, 0xA4,
    0x06, 0x95, 0x01, 0x08, 0x83, 0x01, 0x01, 0xA4, 0x06, 0x95, 0x01, 0x08, 0x83, 0x01, 0x82};
constexpr std::size_t kTemplateSizeAt = 4;
constexpr std::size_t kTemplateFidAt = 11;

}  // namespace

LONG MdCard::EnumKeyObjects(MdKeyObject* keys, std::uint32_t capacity, std::uint32_t& count) {
    return MdKeyTable(GetCardType(), keys, capacity, count);
}

LONG MdCard::FindKeyObject(std::uint16_t keyReference, MdKeyObject& key) {
    std::vector<MdKeyObject> keys(kKeyListRoom);
    std::uint32_t count = 0;
    if (EnumKeyObjects(keys.data(), kKeyListRoom, count) != SCARD_S_SUCCESS || count == 0)
        return SCARD_E_NO_KEY_CONTAINER;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (keys[i].keyReference == keyReference) {
            key = keys[i];
            return SCARD_S_SUCCESS;
        }
    }
    return SCARD_E_NO_KEY_CONTAINER;
}

LONG MdCard::ReadKeyObjectFile(const MdKeyObject& key, std::uint8_t* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    const DWORD capacity = *length;
    *length = 0;
    const MdFileRef& file = key.certificate;
    std::uint16_t sw = 0;
    LONG rv = SelectRefApplication(key, &sw);
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    rv = SelectEf(file.fid, &sw);
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    DWORD n = capacity;
    sw = 0;
    if (file.recordCount > 0)
        rv = ReadRecordAt(file.records[0], buffer, &n, &sw);
    else
        rv = ReadBinary(0, buffer, &n, &sw);
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    *length = n;
    return SCARD_S_SUCCESS;
}

LONG MdCard::WriteKeyObjectFile(const MdKeyObject& key, const std::uint8_t* data, DWORD length) {
    const MdFileRef& file = key.certificate;
    const bool records = file.recordCount > 0;
    if (file.readOnly) return SCARD_E_NO_FILE;
    if (length > kMaxKeyFileLength) return SCARD_E_INSUFFICIENT_BUFFER;
    // Only a transparent file that is kept may be written without data: it
    // is then cleared to zeros.
    if ((data == nullptr && length > 0) || (length == 0 && (records || file.recreate)))
        return SCARD_E_INVALID_PARAMETER;

    std::uint16_t sw = 0;
    LONG rv = SelectRefApplication(key, &sw);
    if ((rv = Judge(rv, sw)) != SCARD_S_SUCCESS) return rv;
    std::vector<std::uint8_t> work(kCommandBufferSize);
    DWORD fcpLength = kCommandBufferSize;
    sw = 0;
    rv = SelectEf(file.fid, work.data(), &fcpLength, &sw);
    const bool present = rv == SCARD_S_SUCCESS && sw == kMdSwSuccess;
    const bool answered = sw != 0;  // the card answered, present or not
    if (!present && (!answered || !file.recreate)) return Judge(rv, sw);

    DWORD writeLength = length;
    if (file.recreate) {
        if (file.fcpBuilder == nullptr) return SCARD_F_INTERNAL_ERROR;
        // A delete or create that the card refuses ends the write: writing
        // into the old file would leave its tail behind, and a new file that
        // was not made holds nothing.
        if (present && (rv = DeleteFile(&sw)) != SCARD_S_SUCCESS) return rv;
        DWORD templateLength = kCommandBufferSize;
        if ((rv = file.fcpBuilder(file.fid, static_cast<std::uint16_t>(length), work.data(), &templateLength)) !=
            SCARD_S_SUCCESS)
            return rv;
        if ((rv = CreateFile(work.data(), templateLength, &sw)) != SCARD_S_SUCCESS) return rv;
    } else if (!records) {
        // A kept transparent file is rewritten whole.
        const BerTlv fcp(work.data(), static_cast<std::int32_t>(fcpLength));
        std::uint16_t size = 0;
        if (MdFcpFileSize(fcp, size) != 0) return SCARD_F_INTERNAL_ERROR;
        if (size < length || size > kMaxKeyFileLength) return SCARD_E_INSUFFICIENT_BUFFER;
        writeLength = size;
    }

    std::vector<std::uint8_t> content(writeLength, 0);
    if (length > 0) std::memcpy(content.data(), data, length);
    sw = 0;
    if (records)
        rv = UpdateRecordAt(file.records[0], content.data(), writeLength, &sw);
    else
        rv = UpdateBinary(0, content.data(), writeLength, &sw);
    return sw != kMdSwSuccess ? SCARD_E_CANCELLED : rv;
}

LONG MdCard::CreateKeyFile(std::uint16_t fid, std::uint16_t size, std::uint8_t* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (*length < kKeyFileTemplateLength) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, kKeyFileTemplate, kKeyFileTemplateLength);
    buffer[kTemplateSizeAt] = static_cast<std::uint8_t>(size >> 8);
    buffer[kTemplateSizeAt + 1] = static_cast<std::uint8_t>(size);
    buffer[kTemplateFidAt] = static_cast<std::uint8_t>(fid >> 8);
    buffer[kTemplateFidAt + 1] = static_cast<std::uint8_t>(fid);
    *length = kKeyFileTemplateLength;
    return SCARD_S_SUCCESS;
}
