/*
 * Reads the two container layouts a card image may carry and turns them into text dumps and lists
 * of consistency problems. ReadNativeContainers collects the files of the directory named MSCP:
 * the key list 80FF, container map 0002, cache 8001 and link EFs 1100 to 12FF.
 * ReadEmulatedContainers collects the container table at SFI 7 and the 34-byte entries of EF 8042
 * in the file-system application, with file contents from EF 8043 or 8044. DumpContainerFiles
 * prints both views, and ContainerProblems runs CheckNative and then CheckEmulated. The ended flag
 * adds checks that hold only once an operation has finished, since a cut midway may leave maps,
 * links or table entries that the next step rewrites.
 */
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
// 297 bytes: a 21-byte header followed by 46 six-byte entries (21 + 46 × 6).
constexpr std::size_t kTableSize = 297;
// Each directory entry of EF 8042 takes 34 bytes, after a two-byte header.
constexpr std::size_t kEntrySize = 34;
// A map record holds 40 UTF-16LE name units in bytes 0 to 79, flags at 80 with bit 0 marking a
// valid container, a reserved byte at 81, and two little-endian key sizes at 82 and 84.
constexpr std::size_t kMapRecord = 86;

std::string Lower(std::string text) {
    // The cast through unsigned char keeps bytes above 0x7F from reaching tolower as negative
    // values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Field(const Bytes& bytes, std::size_t at) {
    std::string text;
    // The caller must leave nine bytes from at; the 34-byte entries read here do, since 25 + 9 =
    // 34.
    for (std::size_t i = 0; i < 9 && bytes[at + i] != 0; ++i) text.push_back(static_cast<char>(bytes[at + i]));
    return text;
}

std::string Hex2(unsigned value, int digits) {
    char text[16];
    // Uppercase and zero-padded to the given digits; a wider value prints all its digits.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The 86-byte container records of a map, one line each: index, flags, the
// two key sizes and the name (its UTF-16LE characters as text).
void DumpMapRecords(std::ostringstream& out, const Bytes& records, const std::string& indent) {
    // A trailing partial record is skipped: 200 bytes give two lines and leave 28 bytes out.
    for (std::size_t i = 0; (i + 1) * kMapRecord <= records.size(); ++i) {
        const std::uint8_t* r = records.data() + i * kMapRecord;
        std::string name;
        for (std::size_t c = 0; c < 40; ++c) {
            const unsigned ch = r[2 * c] | r[2 * c + 1] << 8;
            if (ch == 0) break;
            // Characters outside printable ASCII show as '?'.
            name.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
        }
        out << indent << "record " << Hex2(static_cast<unsigned>(i), 2) << ": flags " << Hex2(r[80], 2) << " reserved "
            << Hex2(r[81], 2) << " signature " << (r[82] | r[83] << 8) << " exchange " << (r[84] | r[85] << 8)
            << " name \"" << name << "\"\n";
    }
}


// A DER certificate's whole element at the start of bytes.
bool StartsWithWholeCertificate(const Bytes& bytes) {
    // Four bytes are needed so the two-byte length form can be read; only tag 30 with a short, 81
    // or 82 length counts.
    if (bytes.size() < 4 || bytes[0] != 0x30) return false;
    std::size_t length = 0, header = 0;
    if (bytes[1] < 0x80) {
        length = bytes[1];
        header = 2;
    } else if (bytes[1] == 0x81) {
        length = bytes[2];
        header = 3;
    } else if (bytes[1] == 0x82) {
        length = static_cast<std::size_t>(bytes[2]) << 8 | bytes[3];
        header = 4;
    } else {
        return false;
    }
    // Zero-length elements fail, and bytes after the element are allowed, as padded files have
    // them; 30 82 04 B0 needs 4 + 1200 bytes.
    return length > 0 && header + length <= bytes.size();
}

bool ValidRecord(const Bytes& records, std::size_t i) {
    // An index past the map counts as not valid, so a key naming container FF never passes.
    return (i + 1) * kMapRecord <= records.size() && (records[i * kMapRecord + 80] & 0x01) != 0;
}

// ---- ZEMA 3.0 Mavik: the "MSCP" directory ----------------------------------

File* Application(File& mf, const Bytes& aid) { return mf.FindByName(aid); }

void CheckNative(File& mf, bool ended, std::vector<std::string>& problems) {
    const NativeContainers native = ReadNativeContainers(mf);
    // With no MSCP directory or no key list there is nothing to check, and no problem is reported.
    if (!native.present || !native.keyList) return;
    const Bytes& list = *native.keyList;
    // The key list is a two-byte header and 32-byte entries: 66 bytes give two keys, while 67
    // bytes do not parse.
    if (list.size() < 2 || (list.size() - 2) % 32 != 0) {
        problems.push_back("the key list does not parse");
        return;
    }
    bool kept = false;
    // A key keeps a container when its first byte is not FF.
    for (std::size_t k = 0; 2 + 32 * k < list.size(); ++k) kept = kept || list[2 + 32 * k] != 0xFF;
    // A map a cut took while it grew (missing, or made and not written)
    // holds no container; the next step makes it again.
    const Bytes map = native.map ? *native.map : Bytes(5, 0x00);
    const bool blank = std::all_of(map.begin(), map.end(), [](std::uint8_t b) { return b == 0; });
    if (ended && blank && kept) problems.push_back("keys keep indexes without a map");
    // In a non-blank map the first two bytes, read big-endian, must equal the size past the
    // five-byte header, and bytes 2 to 4 are fixed. A blank map skips that check but still needs
    // five bytes plus whole records.
    if (map.size() < 5 || (map.size() - 5) % kMapRecord != 0 ||
        (!blank && ((static_cast<std::size_t>(map[0]) << 8 | map[1]) != map.size() - 5 || map[2] != 0x04 ||
                    map[3] != 0x3D || map[4] != 0x00))) {
        problems.push_back("the map does not parse");
        return;
    }
    const Bytes records(map.begin() + 5, map.end());
    const std::size_t keys = (list.size() - 2) / 32, containers = records.size() / kMapRecord;
    auto index = [&](std::size_t k) { return list[2 + 32 * k]; };
    auto usage = [&](std::size_t k) { return list[2 + 32 * k + 7]; };
    for (std::size_t i = 0; i < containers; ++i) {
        // Every valid container needs exactly one owning key: two keys with index 3 give
        // "container 03 has 2 keys", and none gives 0.
        if (!ValidRecord(records, i)) continue;
        std::size_t owners = 0;
        for (std::size_t k = 0; k < keys; ++k) owners += index(k) == i;
        if (owners != 1) problems.push_back("container " + Hex2(unsigned(i), 2) + " has " + std::to_string(owners) + " keys");
    }
    // A key naming a container that is not valid is reported only after the end.
    for (std::size_t k = 0; k < keys; ++k)
        if (ended && index(k) != 0xFF && !ValidRecord(records, index(k)))
            problems.push_back("key " + std::to_string(k) + " keeps container " + Hex2(index(k), 2) + ", which is not valid");
    for (const auto& [fid, link] : native.links) {
        const std::string name = "link EF " + Hex2(fid, 4);
        // A link's low byte is its container index and its high byte picks the usage: link 1203
        // needs a key with index 3 and usage 1, link 1103 a key with index 3 and any other usage.
        const std::size_t i = fid & 0xFF;
        bool owned = false;
        for (std::size_t k = 0; k < keys; ++k)
            owned = owned || (index(k) == i && (usage(k) == 1) == ((fid & 0xFF00) == 0x1200));
        if (!ValidRecord(records, i) || !owned) {
            // No container shows it: what a cut left, for the next step.
            if (ended) problems.push_back(name + " is left of no valid container");
            continue;
        }
        // A link is 14 bytes: five fixed header bytes, the certificate fid big-endian at bytes 5
        // and 6, and a 7-byte application name.
        if (link.size() != 14 || link[0] != 0 || link[1] != 9 || link[2] != 0x01 || link[3] != 0x3D || link[4] != 0) {
            problems.push_back(name + " does not parse");
            continue;
        }
        const std::uint16_t certificateFid = static_cast<std::uint16_t>(link[5] << 8 | link[6]);
        File* application = Application(mf, Bytes(link.begin() + 7, link.end()));
        File* certificate = application != nullptr ? application->Child(certificateFid) : nullptr;
        if (certificate == nullptr || !StartsWithWholeCertificate(certificate->data))
            problems.push_back(name + " names certificate " + Hex2(certificateFid, 4) + ", which the card does not hold");
    }
}

// ---- ZEMA 4.0 Mavik: the container table and the emulated files -------------

// The certificate a card key reference reaches: the certificate record of the
// key's number in the MSCP application (09nn) or the Ext. application (06nn).
bool HoldsCertificate(File& mf, std::uint16_t keyReference) {
    // The reference's high byte chooses the application and its low byte the 1-based record of EF
    // C000, so 0x0902 means record 2 there. Any other high byte, or record 0, reaches nothing.
    const char* aid = (keyReference & 0xFF00) == 0x0900 ? "D276000003 0C01"
                      : (keyReference & 0xFF00) == 0x0600 ? "D276000003 0D01"
                                                          : nullptr;
    if (aid == nullptr) return false;
    File* application = Application(mf, FromHex(aid));
    File* certificates = application != nullptr ? application->Child(0xC000) : nullptr;
    const std::size_t record = keyReference & 0xFF;
    if (certificates == nullptr || record == 0 || record > certificates->records.size()) return false;
    return StartsWithWholeCertificate(certificates->records[record - 1]);
}

void CheckEmulated(File& mf, bool ended, std::vector<std::string>& problems) {
    const EmulatedContainers emulated = ReadEmulatedContainers(mf);
    // Without both the table and the file system there is nothing to compare.
    if (!emulated.hasTable || !emulated.hasFileSystem) return;
    const Bytes& table = emulated.table;
    // The table must be exactly 297 bytes, with a nonzero first byte and the two fixed bytes after
    // it.
    if (table.size() != 297 || table[0] == 0 || table[1] != 0x15 || table[2] != 0x73) {
        problems.push_back("the container table does not parse");
        return;
    }
    if (!emulated.directoryValid) {
        problems.push_back("the directory does not parse");
        return;
    }
    // Entry i starts at 21 + 6i: byte 0 marks it in use, and bytes 1 and 2 hold its key reference
    // little-endian.
    auto inUse = [&](std::size_t i) { return table[21 + 6 * i] != 0; };
    auto reference = [&](std::size_t i) {
        return static_cast<std::uint16_t>(table[21 + 6 * i + 1] | table[21 + 6 * i + 2] << 8);
    };
    const sim::EmulatedEntry* map = emulated.Find("mscp", "cmapfile");
    Bytes records = map != nullptr ? map->content : Bytes{};
    if (records.size() == 1 && records[0] == 0) records.clear();  // made, nothing written yet
    // Only whole 86-byte records parse; a missing cmapfile counts as empty.
    if (records.size() % kMapRecord != 0) {
        problems.push_back("cmapfile does not parse");
        return;
    }
    // A valid map record past the 46 table entries, or one whose entry is free, is reported
    // whether or not the operation has ended.
    for (std::size_t i = 0; i < records.size() / kMapRecord; ++i)
        if (ValidRecord(records, i) && (i >= 46 || !inUse(i)))
            problems.push_back("container " + Hex2(unsigned(i), 2) + " has no table entry");
    for (std::size_t i = 0; i < 46; ++i)
        if (ended && inUse(i) && !ValidRecord(records, i))
            problems.push_back("table entry " + Hex2(unsigned(i), 2) + " keeps a container that is not valid");
    for (const EmulatedEntry& entry : emulated.entries) {
        // Only files in mscp named ksc or kxc plus two characters link keys to certificates.
        if (entry.isDirectory || entry.directory != "mscp" || entry.name.size() != 5) continue;
        const std::string prefix = entry.name.substr(0, 3);
        if (prefix != "ksc" && prefix != "kxc") continue;
        // The last two characters are hex, so ksc0A names table entry 10.
        const unsigned i = static_cast<unsigned>(std::stoul(entry.name.substr(3), nullptr, 16));
        if (!HoldsCertificate(mf, entry.keyReference))
            problems.push_back(entry.name + " names key " + Hex2(entry.keyReference, 4) + ", whose certificate the card does not hold");
        // The table entry must be in use with the same key reference; only when it is, and the
        // operation has ended, is the map record's validity checked.
        if (i >= 46 || !inUse(i) || reference(i) != entry.keyReference)
            problems.push_back(entry.name + " is not its table entry's key");
        else if (ended && !ValidRecord(records, i))
            problems.push_back(entry.name + " is left of no valid container");
    }
}

}  // namespace

const EmulatedEntry* EmulatedContainers::Find(const std::string& directory, const std::string& name) const {
    // Directory and name compare case-insensitively, directory entries are skipped and the first
    // matching file wins; the pointer refers into entries and lasts as long as this view.
    for (const EmulatedEntry& entry : entries)
        if (!entry.isDirectory && Lower(entry.directory) == Lower(directory) && Lower(entry.name) == Lower(name))
            return &entry;
    return nullptr;
}

EmulatedContainers ReadEmulatedContainers(File& mf) {
    EmulatedContainers view;
    // The table counts only when the SFI-7 file is transparent.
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
    // Byte 0 must be 01, and byte 1 an entry count with room for count × 34 bytes after the
    // header; extra bytes are allowed. The size test comes first, so size - 2 cannot wrap.
    if (d.size() < 2 || d[0] != 0x01 || d.size() - 2 < d[1] * kEntrySize) return view;
    view.directoryValid = true;
    for (std::size_t i = 0; i < d[1]; ++i) {
        const Bytes raw(d.begin() + static_cast<long>(2 + i * kEntrySize),
                        d.begin() + static_cast<long>(2 + (i + 1) * kEntrySize));
        // A zero first byte marks a free slot, which is counted in byte 1 but yields no entry.
        if (raw[0] == 0) continue;
        EmulatedEntry entry;
        entry.raw = raw;
        // Size and key reference are little-endian, and flag 0x08 marks a directory; only files
        // read a parent directory name, from offset 25.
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
            // Only files without a key reference get content: access 1 or 3 reads from EF 8043,
            // any other from 8044, at the 1-based record, cut to the entry's size.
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
    // Each of the three files counts only when it exists and is transparent; otherwise its field
    // stays empty.
    auto content = [store](std::uint16_t fid) -> std::optional<Bytes> {
        File* f = store->Child(fid);
        if (f == nullptr || f->type != FileType::Transparent) return std::nullopt;
        return f->data;
    };
    view.keyList = content(0x80FF);
    view.map = content(0x0002);
    view.cache = content(0x8001);
    // Links are the transparent children with fids 1100 to 12FF, keyed by fid.
    for (const auto& child : store->children)
        if (child->type == FileType::Transparent && child->fid >= 0x1100 && child->fid <= 0x12FF)
            view.links[child->fid] = child->data;
    return view;
}

std::string DumpContainerFiles(File& mf) {
    std::ostringstream out;
    const EmulatedContainers emulated = ReadEmulatedContainers(mf);
    // The table is printed only when it holds at least 297 bytes, and all-zero entries are left
    // out.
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
            // An unreadable directory shows at most its first two bytes.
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
                // Entries with a key reference print their container and key instead of content.
                if (e.keyReference != 0) {
                    out << " container " << Hex2(e.container, 2) << " key " << Hex2(e.keyReference, 4) << '\n';
                    continue;
                }
                out << " record " << unsigned(e.record) << '\n';
                // cmapfile content is shown as map records; any other content is shown in hex.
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
            // Only whole 32-byte key entries are printed; a list shorter than two bytes prints
            // none.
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
            // Records are dumped only when the map holds more than its five-byte header.
            if (m.size() > 5) DumpMapRecords(out, Bytes(m.begin() + 5, m.end()), "    ");
        }
        if (native.cache) out << "  card cache (EF 8001): " << ToHex(*native.cache) << '\n';
        for (const auto& [fid, data] : native.links) out << "  link EF " << Hex2(fid, 4) << ": " << ToHex(data) << '\n';
    }
    return out.str();
}

}  // namespace sim

namespace sim {

std::vector<std::string> ContainerProblems(File& mf, bool ended) {
    std::vector<std::string> problems;
    // Native problems come first, then emulated ones; an empty result means neither check found
    // anything.
    CheckNative(mf, ended, problems);
    CheckEmulated(mf, ended, problems);
    return problems;
}

}  // namespace sim
