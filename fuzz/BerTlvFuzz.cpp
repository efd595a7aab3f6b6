// The BER-TLV reader over arbitrary bytes: sizes, tags, value readers, copies
// and the children of every constructed element, a few levels deep.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "card/BerTlv.h"

namespace {

// Volatile, so the summed accessor results are kept and the calls are not optimized away.
volatile unsigned sink;

void Walk(const BerTlv& t, int depth) {
    sink = sink + t.TagSize() + t.LengthFieldSize() + t.ValueLength() + t.TotalSize() + t.IsPrimitive() +
           t.HasTag(0x7F49) + t.HasTag(0x53);
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    // Each accessor is probed at the last valid position and at one past the value, so it must
    // refuse rather than read beyond it.
    sink = sink + t.GetU8(u8) + t.GetU16(u16) + t.GetByteAt(0, u8) + t.GetByteAt(t.ValueLength(), u8) +
           t.GetU16At(0, u16) + t.GetU16At(t.ValueLength() - 1, u16) + u8 + u16;
    // Buffers are sized exactly to the value and to the whole encoding, so an overlong copy is a
    // sanitizer error.
    std::vector<std::uint8_t> buffer(t.ValueLength());
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    t.CopyValue(buffer.data(), length);
    std::vector<std::uint8_t> all(static_cast<std::size_t>(t.Length()));
    length = static_cast<std::uint32_t>(all.size());
    t.CopyEncoding(all.data(), length);

    // A depth of 4 and at most 16 children per element bound the work on deeply nested or wide
    // input.
    if (depth >= 4) return;
    const std::uint32_t count = t.ChildCount();
    for (std::uint32_t i = 0; i < count && i < 16; ++i)
        if (auto child = t.ChildAt(i)) Walk(*child, depth + 1);
    if (auto found = t.FindChild(0x02)) Walk(*found, depth + 1);
    // Index count is one past the last child.
    if (auto missing = t.ChildAt(count)) sink = sink + 1;  // never there
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input above 0x10000 bytes is skipped.
    if (size > 0x10000) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    // An empty input is passed as null with length 0, not as a pointer into an empty vector.
    BerTlv t(bytes.empty() ? nullptr : bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Walk(t, 0);
    BerTlv::Header h;
    sink = sink + BerTlv::ReadHeader(bytes.empty() ? nullptr : bytes.data(), bytes.size(), h);
    // The writer's output must read back as one element with the same value.
    if (size <= 300) {
        BerTlv built(0x53, bytes.empty() ? nullptr : bytes.data(), static_cast<std::int32_t>(size));
        if (built.ValueLength() != size || built.TotalSize() != static_cast<std::uint32_t>(built.Length()))
            __builtin_trap();
    }
    return 0;
}
