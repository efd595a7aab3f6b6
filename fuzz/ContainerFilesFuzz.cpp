// The container files' parsers over arbitrary bytes: the emulated file
// system's directory (and its rebuilding), the container table, container
// maps with their defaults and names, the labels of both updaters and the
// hexadecimal decoder; then the file system and both updaters at work
// against a card whose answers come from the input (directories, records,
// tables, FCP templates, key lists and maps as the card sends them, and the
// status words of every step), rollback included.
//
// Input: one byte choosing what to run; for the parsers the bytes
// themselves; for a card run one more byte choosing the operation, then the
// card's answers (fuzz/ScriptedPcsc.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/ScriptedPcsc.h"
#include "minidriver/MdContainerRecords.h"
#include "minidriver/MdDirEntry.h"
#include "minidriver/MdFileSystem.h"
#include "minidriver/MscpEmulated.h"
#include "minidriver/MscpNative.h"

namespace {

using fuzzpcsc::sink;

void RunParsers(const std::uint8_t* data, std::size_t size) {
    // Exactly the input's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t* b = bytes.empty() ? nullptr : bytes.data();

    std::vector<MdDirEntry> entries;
    if (MdParseDirectory(b, bytes.size(), entries) == plat::SCARD_S_SUCCESS) {
        const std::vector<std::uint8_t> rebuilt = MdBuildDirectory(entries, MdFileSystem::kDirectoryFileSize);
        std::vector<MdDirEntry> again;
        if (MdParseDirectory(rebuilt.data(), rebuilt.size(), again) != plat::SCARD_S_SUCCESS) __builtin_trap();
        std::size_t inUse = 0;
        for (const MdDirEntry& e : entries) {
            inUse += e.InUse();
            sink = sink + e.Size() + e.KeyReference() + e.Name().size() + e.Directory().size() + e.IsDirectory();
        }
        if (again.size() != inUse) __builtin_trap();
    }

    ContainerTableRecord table(b, bytes.size());
    sink = sink + table.HasValidHeader() + static_cast<unsigned>(table.FindKey(0x0901) + table.FirstFree() + table.LastInUse());
    for (std::size_t i = 0; i < ContainerTableRecord::kEntries; ++i) sink = sink + table.Entry(i).keyReference;
    table.MakeHeaderValid();
    if (!table.HasValidHeader()) __builtin_trap();

    MdContainerMap map(b, bytes.size());
    const std::size_t count = map.Count();
    for (std::size_t i = 0; i < count; ++i) sink = sink + map.Flags(i) + map.Name(i).size();
    if (count > 0) {
        const std::size_t i = bytes[0] % count;
        const bool wasDefault = map.IsDefault(i);
        map.Clear(i);
        map.PassOnDefault(i, wasDefault, [](std::size_t j) { return j % 2 == 0; });
        map.Fill(i, MdNewContainerName(map, i, bytes[0]), bytes[0] % 6, 2048);
        if (!map.IsDefault(i) && !map.HasDefaultOtherThan(i)) __builtin_trap();
    }
    sink = sink + map.Prefix(bytes.empty() ? 0 : bytes[0] % 50).size();

    const std::string text(bytes.begin(), bytes.end());
    MscpEmulated::LabelKey key;
    sink = sink + MscpEmulated::ParseLabel(text, key) + key.keyReference + KeyIdFromWords(text);
    std::string application, certificate;
    sink = sink + MscpNative::ParseLabel(text, application, certificate) + certificate.size();
    std::uint8_t decoded[32];
    std::size_t length = 0;
    sink = sink + MdHexDecode(text, decoded, sizeof decoded, length) + length;
}

void RunCard(std::uint8_t operation, std::uint8_t selector) {
    static const char* const kLabels[] = {"PrK.ICC.WQ1.RSA", "PuK.ICC.EX17.ECC", "RSA Encryption Key",
                                          "MSCP Public Encryption Key 1", "Ext. Private Encryption Key 2"};
    const std::string label = kLabels[selector % 5];
    const std::uint8_t keySpec = static_cast<std::uint8_t>(selector / 5 % 6);
    try {
        switch (operation % 4) {
        case 0: {
            MscpEmulated updater(1, 1);
            MdOutcome outcome = updater.RemoveCertificates(label);
            if (outcome != MdOutcome::Failed) outcome = updater.RemoveContainer(label);
            if (outcome != MdOutcome::Failed) outcome = updater.AddContainer(label, keySpec, 2048, 1200);
            if (outcome == MdOutcome::Failed) sink = sink + updater.Rollback();
            break;
        }
        case 1: {
            MscpNative updater(1, 1);
            MdOutcome outcome = updater.AddContainerWithCert(label, keySpec, 1024);
            if (outcome != MdOutcome::Failed) outcome = updater.RemoveContainer(label);
            if (outcome != MdOutcome::Failed) outcome = updater.RemoveCertificateLink(label);
            if (outcome == MdOutcome::Failed) sink = sink + updater.Rollback();
            break;
        }
        default: {
            MdConfig settings;
            settings.updaterFlag = 1;
            MdFileSystem fs(MscpEmulated::kAid, 7, 0x8042, 0x8043, 0x8044, 60);
            auto card = MdCard::CreateForHandle(settings, 1, 1, MdCardInfo());
            if (card == nullptr) return;
            std::vector<std::uint8_t> buffer(4096);
            std::uint32_t length = 4096;
            const std::uint8_t content[] = {1, 2, 3, 4, 5, 6};
            sink = sink + fs.ReadFile(card.get(), "mscp", "cmapfile", buffer.data(), &length);
            sink = sink + fs.CreateFile(card.get(), "mscp", "kxc01", 900, 1);
            sink = sink + fs.WriteFile(card.get(), nullptr, "cardcf", content, sizeof content, selector % 2 == 0);
            sink = sink + fs.DeleteFile(card.get(), "mscp", "ksc00");
            if (fs.Changed()) sink = sink + fs.Rollback(card.get());
            break;
        }
        }
    } catch (const std::exception&) {
        // The native updater's constructor refuses every card but one.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    if (choice < 0x80) {
        RunParsers(data + 1, size - 1);
        return 0;
    }
    if (size < 2) return 0;
    fuzzpcsc::script = fuzzpcsc::Script{data + 2, size - 2, 0};
    RunCard(choice, data[1]);
    return 0;
}
