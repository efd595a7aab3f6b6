// One place on the card where a CA certificate is expected: its label, the
// card application, the file identifier and the record number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CertEntry {
    static constexpr std::size_t kMaxLabel = 64;
    static constexpr std::size_t kMaxAid = 24;

    // An empty entry.
    CertEntry() = default;
    // A present entry; a label or AID longer than its field is cut.
    CertEntry(const std::string& label, const std::vector<std::uint8_t>& aid, std::uint16_t fid,
              std::uint8_t recordNumber);

    // The given label is the entry's whole label: same length (1 to 64
    // bytes) and bytes.
    bool LabelEquals(const std::uint8_t* bytes, std::size_t length) const;

    bool present = false;
    std::string label;
    std::vector<std::uint8_t> aid;
    std::uint16_t fid = 0xFFFF;        // 0xFFFF: none
    std::uint8_t recordNumber = 0xFF;  // 0xFF: none
};
