// The file of a data object on the card (a transparent EF 0x44nn of the
// data-object application), as data-object creation writes it and token
// loading reads it:
//   offset 0   flags: bit 0 label, bit 1 application, bit 2 object identifier present
//   then       for each field present: its length n (1 byte) and n bytes
//   then       the rest of the file: CKA_VALUE
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AidBytes;
struct DataObjectFields;

struct DataObjectFile {
    static constexpr std::uint8_t kLabelPresent = 0x01;
    static constexpr std::uint8_t kApplicationPresent = 0x02;
    static constexpr std::uint8_t kObjectIdPresent = 0x04;
    // Data-object files are 0x4400 to 0x44FF.
    static constexpr std::uint8_t kFileHighByte = 0x44;

    // Reads a file of length bytes. A field whose length byte does not fit
    // the file counts as absent and leaves the reading position where it
    // was; an empty file gives nothing at all.
    static DataObjectFile Parse(const std::uint8_t* data, std::size_t length);
    // The data object that file fid of the application aid holds, read from
    // its length bytes as Parse reads them: what loading finds on the card
    // and what creation keeps of the file it wrote. Data objects are private.
    static DataObjectFields ReadFields(const std::uint8_t* data, std::size_t length, const AidBytes& aid,
                                       std::uint16_t fid);
    // The file's bytes: each of label, application and object identifier
    // that is not empty, cut to its first 255 bytes, then the value.
    std::vector<std::uint8_t> Build() const;
    // How long Build's file is.
    std::size_t FileLength() const;

    std::string label;
    std::vector<std::uint8_t> application;
    std::vector<std::uint8_t> objectId;
    std::vector<std::uint8_t> value;
};
