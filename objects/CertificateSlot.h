// A card file that waits for a certificate of a key pair: open while no
// certificate fills it, with the file identifier and the label of the
// certificate that belongs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CertificateSlot {
    // The longest label a slot holds.
    static constexpr std::size_t kMaxLabel = 128;

    // Empties the slot.
    void Clear() { *this = CertificateSlot{}; }

    bool open = false;
    std::uint16_t fid = 0;
    std::string label;
};
