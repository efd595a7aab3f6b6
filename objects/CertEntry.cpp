/*
 * Builds present CA-certificate entries, with the label and AID cut to their fields, and compares
 * a caller's label with an entry's.
 */
#include "objects/CertEntry.h"

#include <algorithm>
#include <cstring>

#include "objects/ObjectBytes.h"

CertEntry::CertEntry(const std::string& label, const std::vector<std::uint8_t>& aid, std::uint16_t fid,
                     std::uint8_t recordNumber)
    : present(true),
      label(label.substr(0, kMaxLabel)),
      aid(CutBytes(aid, kMaxAid)),
      fid(fid),
      recordNumber(recordNumber) {}

// A stored label is at most 64 bytes, so null and empty input are refused early. An entry with an
// empty label matches nothing.
bool CertEntry::LabelEquals(const std::uint8_t* bytes, std::size_t length) const {
    return bytes != nullptr && length != 0 && length <= kMaxLabel && length == label.size() &&
           std::memcmp(bytes, label.data(), length) == 0;
}
