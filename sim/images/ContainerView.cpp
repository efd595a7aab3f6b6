#include "sim/images/ContainerView.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace sim {
namespace {

const Bytes kFileSystemAid = FromHex("D276000003 0B01");
const Bytes kMscpName{'M', 'S', 'C', 'P'};
constexpr int kTableSfi = 7;
constexpr std::size_t kTableSize = 297;
constexpr std::size_t kEntrySize = 34;
constexpr std::size_t kMapRecord = 86;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Field(const Bytes& bytes, std::size_t at) {
    std::string text;
    for (std::size_t i = 0; i < 9 && bytes[at + i] != 0; ++i) text.push_back(static_cast<char>(bytes[at + i]));
    return text;
}

std::string Hex2(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The 86-byte container records of a map, one line each: index, flags, the
// two key sizes and the name (its UTF-16LE characters as text).
void DumpMapRecords(std::ostringstream& out, const Bytes& records, const std::string& indent) {
    for (std::size_t i = 0; (i + 1) * kMapRecord <= records.size(); ++i) {
        const std::uint8_t* r = records.data() + i * kMapRecord;
        std::string name;
        for (std::size_t c = 0; c < 40; ++c) {
            const unsigned ch = r[2 * c] | r[2 * c + 1] << 8;
            if (ch == 0) break;
            name.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
        }
        out << indent << "record " << Hex2(static_cast<unsigned>(i), 2) << ": flags " << Hex2(r[80], 2) << " reserved "
            << Hex2(r[81], 2) << " signature " << (r[82] | r[83] << 8) << " exchange " << (r[84] | r[85] << 8)
            << " name \"" << name << "\"\n";
    }
}

}  // namespace

const EmulatedEntry* EmulatedContainers::Find(const std::string& directory, const std::string& name) const {
    for (const EmulatedEntry& entry : entries)
        if (!entry.isDirectory && Lower(entry.directory) == Lower(directory) && Lower(entry.name) == Lower(name))
            return &entry;
    return nullptr;
}

EmulatedContainers ReadEmulatedContainers(File& mf) {
    EmulatedContainers view;
    if (File* table = mf.ChildBySfi(kTableSfi); table != nullptr && table->type == FileType::Transparent) {
        view.hasTable = true;
        view.table = table->data;
    }
    File* application = mf.FindByName(kFileSystemAid);
    File* directory = application != nullptr ? application->Child(0x8042) : nullptr;
    if (directory == nullptr || directory->type != FileType::Transparent) return view;
    view.hasFileSystem = true;
    view.directory = directory->data;
    const Bytes& d = view.directory;
    if (d.size() < 2 || d[0] != 0x01 || d.size() - 2 < d[1] * kEntrySize) return view;
    view.directoryValid = true;
    for (std::size_t i = 0; i < d[1]; ++i) {
        const Bytes raw(d.begin() + static_cast<long>(2 + i * kEntrySize),
                        d.begin() + static_cast<long>(2 + (i + 1) * kEntrySize));
        if (raw[0] == 0) continue;
        EmulatedEntry entry;
        entry.raw = raw;
        entry.size = raw[1] | raw[2] << 8 | raw[3] << 16 | static_cast<std::uint32_t>(raw[4]) << 24;
        entry.flags = raw[5];
        entry.isDirectory = (raw[5] & 0x08) != 0;
        entry.access = raw[6];
        entry.type = raw[7];
        entry.record = raw[8];
        entry.container = raw[9];
        entry.keyReference = static_cast<std::uint16_t>(raw[10] | raw[11] << 8);
        entry.name = Field(raw, 16);
        entry.directory = entry.isDirectory ? std::string() : Field(raw, 25);
        if (!entry.isDirectory && entry.keyReference == 0) {
            File* data = application->Child(entry.access == 1 || entry.access == 3 ? 0x8043 : 0x8044);
            if (data != nullptr && entry.record >= 1 && entry.record <= data->records.size()) {
                const Bytes& record = data->records[entry.record - 1];
                entry.content.assign(record.begin(),
                                     record.begin() + static_cast<long>(std::min<std::size_t>(record.size(), entry.size)));
            }
        }
        view.entries.push_back(entry);
    }
    return view;
}

NativeContainers ReadNativeContainers(File& mf) {
    NativeContainers view;
    File* store = mf.FindByName(kMscpName);
    if (store == nullptr) return view;
    view.present = true;
    auto content = [store](std::uint16_t fid) -> std::optional<Bytes> {
        File* f = store->Child(fid);
        if (f == nullptr || f->type != FileType::Transparent) return std::nullopt;
        return f->data;
    };
    view.keyList = content(0x80FF);
    view.map = content(0x0002);
    view.cache = content(0x8001);
    for (const auto& child : store->children)
        if (child->type == FileType::Transparent && child->fid >= 0x1100 && child->fid <= 0x12FF)
            view.links[child->fid] = child->data;
    return view;
}

std::string DumpContainerFiles(File& mf) {
    std::ostringstream out;
    const EmulatedContainers emulated = ReadEmulatedContainers(mf);
    if (emulated.hasTable && emulated.table.size() >= kTableSize) {
        const Bytes& t = emulated.table;
        out << "container table (SFI 7): header " << ToHex(t.data(), 5) << '\n';
        for (std::size_t i = 0; i < 46; ++i) {
            const std::uint8_t* e = t.data() + 21 + 6 * i;
            if (std::all_of(e, e + 6, [](std::uint8_t b) { return b == 0; })) continue;
            out << "  container " << Hex2(static_cast<unsigned>(i), 2) << ": in use " << Hex2(e[0], 2) << " key "
                << Hex2(static_cast<unsigned>(e[1] | e[2] << 8), 4) << " specification " << Hex2(e[3], 2) << ' '
                << Hex2(e[4], 2) << " usage " << Hex2(e[5], 2) << '\n';
        }
    }
    if (emulated.hasFileSystem) {
        out << "emulated file system (EF 8042): ";
        if (!emulated.directoryValid) {
            out << "unreadable directory " << ToHex(emulated.directory.data(), std::min<std::size_t>(2, emulated.directory.size()))
                << '\n';
        } else {
            out << unsigned(emulated.directory[1]) << " entries\n";
            for (const EmulatedEntry& e : emulated.entries) {
                if (e.isDirectory) {
                    out << "  " << e.name << "\\ (directory)\n";
                    continue;
                }
                out << "  " << e.directory << '\\' << e.name << ": size " << e.size << " flags " << Hex2(e.flags, 2)
                    << " access " << unsigned(e.access) << " type " << unsigned(e.type);
                if (e.keyReference != 0) {
                    out << " container " << Hex2(e.container, 2) << " key " << Hex2(e.keyReference, 4) << '\n';
                    continue;
                }
                out << " record " << unsigned(e.record) << '\n';
                if (Lower(e.name) == "cmapfile")
                    DumpMapRecords(out, e.content, "    ");
                else
                    out << "    " << ToHex(e.content) << '\n';
            }
        }
    }
    const NativeContainers native = ReadNativeContainers(mf);
    if (native.present) {
        out << "MSCP directory\n";
        if (native.keyList) {
            const Bytes& k = *native.keyList;
            out << "  key list (EF 80FF): " << k.size() << " bytes\n";
            for (std::size_t i = 0; k.size() >= 2 && 2 + (i + 1) * 32 <= k.size(); ++i) {
                const std::uint8_t* r = k.data() + 2 + 32 * i;
                out << "    key " << i << ": container " << Hex2(r[0], 2) << " flags " << Hex2(r[5], 2) << " usage "
                    << Hex2(r[7], 2) << " certificate " << ToHex(r + 8, 2) << " application " << ToHex(r + 16, 16)
                    << '\n';
            }
        }
        if (native.map) {
            const Bytes& m = *native.map;
            out << "  container map (EF 0002): header " << ToHex(m.data(), std::min<std::size_t>(5, m.size())) << '\n';
            if (m.size() > 5) DumpMapRecords(out, Bytes(m.begin() + 5, m.end()), "    ");
        }
        if (native.cache) out << "  card cache (EF 8001): " << ToHex(*native.cache) << '\n';
        for (const auto& [fid, data] : native.links) out << "  link EF " << Hex2(fid, 4) << ": " << ToHex(data) << '\n';
    }
    return out.str();
}

}  // namespace sim
