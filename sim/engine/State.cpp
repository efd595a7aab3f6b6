// The card's mutable state as text, so that a card process can keep its
// files, PINs and keys across runs. One line per item:
//   F depth type fid name sfi lcs internal rules size maxRecords maxRecordLength sizeLimit defaultSign defaultDecipher
//   R record            (a record of the last file)
//   D data              (content of the last transparent file)
//   P ref value max left transport transportValue puk min max field pad
//   K ref sign decipher useRefs kind material...
// Byte strings are hex, "-" when empty.
#include <sstream>

#include "sim/engine/Card.h"

namespace sim {
namespace {

// Empty strings become "-" so that every field stays a single whitespace-free token for the >>
// reads in LoadState.
std::string H(const Bytes& b) { return b.empty() ? "-" : ToHex(b); }
Bytes B(const std::string& s) { return s == "-" ? Bytes{} : FromHex(s); }

// Writes depth-first in pre-order: a file's F line, then its own D, R, P and K lines, then its
// children at depth + 1. LoadState attaches each non-F line to the most recent F line, so this
// order matters.
void SaveFile(std::ostringstream& out, const File& f, int depth) {
    // Encoded rules are followed by "+" so that even an empty encoding stays one token ("-+").
    // "none" marks absent rules.
    out << "F " << depth << ' ' << int(f.type) << ' ' << f.fid << ' ' << H(f.name) << ' ' << f.sfi << ' '
        << int(f.lcs) << ' ' << f.internal << ' ' << (f.rules.present ? H(f.rules.Encode()) + "+" : "none") << ' '
        << f.maxRecords << ' ' << f.maxRecordLength << ' ' << f.sizeLimit << ' ' << f.defaultSignKey << ' '
        << f.defaultDecipherKey << '\n';
    // The length is written as well, so that the loader can check the decoded data against it.
    if (f.type == FileType::Transparent) out << "D " << H(f.data) << ' ' << f.data.size() << '\n';
    for (const auto& r : f.records) out << "R " << H(r) << '\n';
    for (const auto& [ref, p] : f.pins)
        out << "P " << int(ref) << ' ' << H(p.value) << ' ' << int(p.maxTries) << ' ' << int(p.triesLeft) << ' '
            << p.transport << ' ' << H(p.transportValue) << ' ' << p.pukRef << ' ' << p.minLength << ' '
            << p.maxLength << ' ' << p.fieldLength << ' ' << int(p.padByte) << '\n';
    for (const auto& [ref, k] : f.keys) {
        out << "K " << int(ref) << ' ' << k.sign << ' ' << k.decipher << ' ' << H(k.useRefs) << ' ';
        // Private keys are saved as PKCS #8 only. Public keys are saved as modulus and exponent,
        // or as curve OID and point.
        if (k.key.HasPrivate())
            out << "private " << H(k.key.Pkcs8());
        else if (k.key.type() == CardKey::Type::Rsa)
            out << "rsa " << H(k.key.Modulus()) << ' ' << H(k.key.Exponent());
        else
            out << "ec " << H(k.key.CurveOidDer()) << ' ' << H(k.key.EcPoint());
        out << '\n';
    }
    for (const auto& c : f.children) SaveFile(out, *c, depth + 1);
}

}  // namespace

CardImage Card::ImageNow() const {
    CardImage image;
    image.kind = image_.kind;
    image.description = image_.description;
    image.atr = image_.atr;
    // The file tree is copied by CopyTree, so the image holds its own tree rather than the live
    // card's one.
    image.mf = image_.mf->CopyTree();
    image.totalMemory = image_.totalMemory;
    image.listAnswer06 = image_.listAnswer06;
    image.crKeyFid = image_.crKeyFid;
    image.crKeyRef = image_.crKeyRef;
    image.userPin = image_.userPin;
    image.oddRecordInstructions = image_.oddRecordInstructions;
    return image;
}

std::string Card::SaveState() const {
    std::ostringstream out;
    // The kind is part of the header, and LoadState refuses any text saved for a different kind.
    out << "zema-card-state 1 " << image_.kind << '\n';
    SaveFile(out, *image_.mf, 0);
    return out.str();
}

// Builds a new tree on the side, and replaces image_.mf and calls Reset only when every line
// parses and the root is 3F00. On any failure, including a thrown std::exception, it returns false
// and leaves the card's state as it was.
bool Card::LoadState(const std::string& text) {
    std::istringstream in(text);
    std::string line, word;
    if (!std::getline(in, line)) return false;
    {
        std::istringstream head(line);
        std::string magic, version, kind;
        head >> magic >> version >> kind;
        if (magic != "zema-card-state" || version != "1" || kind != image_.kind) return false;
    }
    std::unique_ptr<File> root;
    // Each F line truncates this stack to its own depth and then pushes itself.
    std::vector<File*> stack;  // stack[d] = last DF at depth d
    File* last = nullptr;
    try {
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::istringstream l(line);
            l >> word;
            if (word == "F") {
                int depth, type, sfi, lcs, internal, defSign, defDec;
                unsigned fid;
                std::string name, rules;
                std::size_t maxRecords, maxLen, limit;
                l >> depth >> type >> fid >> name >> sfi >> lcs >> internal >> rules >> maxRecords >> maxLen >> limit >>
                    defSign >> defDec;
                // Rejects short lines, a type outside 0 to 2, and negative depths.
                if (!l || type < 0 || type > 2 || depth < 0) return false;
                auto f = std::make_unique<File>();
                f->type = FileType(type);
                f->fid = std::uint16_t(fid);
                f->name = B(name);
                f->sfi = sfi;
                f->lcs = std::uint8_t(lcs);
                f->internal = internal != 0;
                if (rules != "none") {
                    if (rules.empty() || rules.back() != '+') return false;
                    Bytes enc = B(rules.substr(0, rules.size() - 1));
                    auto r = AccessRules::Parse(enc.data(), enc.size());
                    if (!r) return false;
                    f->rules = *r;
                }
                f->maxRecords = maxRecords;
                f->maxRecordLength = maxLen;
                f->sizeLimit = limit;
                f->defaultSignKey = defSign;
                f->defaultDecipherKey = defDec;
                if (depth == 0) {
                    if (root) return false;
                    root = std::move(f);
                    last = root.get();
                } else {
                    // The parent must be the last file seen at depth - 1 and must be a DF. For
                    // example, a depth 3 line while the stack holds two entries fails.
                    if (std::size_t(depth) > stack.size() || !stack[depth - 1]->IsDf()) return false;
                    last = &stack[depth - 1]->Add(std::move(f));
                }
                // Truncating drops the entries of a previous sibling's subtree, so later lines
                // cannot attach under it.
                stack.resize(depth);
                stack.push_back(last);
            } else if (!last) {
                return false;
            } else if (word == "D") {
                std::string data;
                std::size_t size;
                l >> data >> size;
                last->data = B(data);
                if (!l || last->data.size() != size) return false;
            } else if (word == "R") {
                std::string data;
                l >> data;
                // Records are appended in line order, so their numbers follow the order of the
                // lines.
                last->records.push_back(B(data));
            } else if (word == "P") {
                int ref, maxTries, left, transport, puk, pad;
                std::string value, tv;
                Pin p;
                l >> ref >> value >> maxTries >> left >> transport >> tv >> puk >> p.minLength >> p.maxLength >>
                    p.fieldLength >> pad;
                if (!l) return false;
                p.value = B(value);
                p.maxTries = std::uint8_t(maxTries);
                p.triesLeft = std::uint8_t(left);
                p.transport = transport != 0;
                p.transportValue = B(tv);
                p.pukRef = puk;
                p.padByte = std::uint8_t(pad);
                // A repeated PIN reference overwrites the earlier entry.
                last->pins[std::uint8_t(ref)] = p;
            } else if (word == "K") {
                int ref, sign, decipher;
                std::string refs, kind, a, b;
                l >> ref >> sign >> decipher >> refs >> kind >> a;
                if (!l) return false;
                std::optional<CardKey> key;
                // An unknown kind leaves the key empty, which fails below. Malformed PKCS #8
                // throws and is caught by the outer handler.
                if (kind == "private") {
                    key = CardKey::FromPkcs8(B(a));
                } else if (kind == "rsa") {
                    l >> b;
                    key = CardKey::RsaPublic(B(a), B(b));
                } else if (kind == "ec") {
                    l >> b;
                    key = CardKey::EcPublic(B(a), B(b));
                }
                if (!key) return false;
                // Because emplace keeps an existing entry, a repeated key reference keeps the
                // first key read.
                last->keys.emplace(std::uint8_t(ref), KeyObject{*key, sign != 0, decipher != 0, B(refs)});
            } else {
                return false;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!root || root->fid != 0x3F00) return false;
    image_.mf = std::move(root);
    Reset();
    return true;
}

}  // namespace sim
