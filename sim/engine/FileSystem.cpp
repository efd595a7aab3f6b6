/*
 * Translates between the card's file tree and its byte encodings, and manages the tree itself.
 * Access rules are read as runs of 84 instruction tags, each run followed by one condition
 * template, and are written back grouped the same way. A File owns its children through
 * unique_ptr, and Add sets each child's pointer back to its parent. Fcp produces a 62
 * control-parameter template, and FileFromFcp reads the same kind of template from CREATE FILE,
 * checking each field and filling defaults such as a short identifier taken from the file
 * identifier.
 */
#include "sim/engine/FileSystem.h"

#include <algorithm>

#include "sim/engine/Tlv.h"

namespace sim {
namespace {

// Nested OR and AND templates are flattened: every reference found inside, at any depth, is merged
// into this template's single list, and the list keeps the outer template's kind.
std::optional<Condition> ParseCondition(const Tlv& t) {
    switch (t.tag) {
        case 0x90:
            return Condition::Always();
        case 0x97:
            return Condition::Never();
        case 0xA4: {  // authentication template: 83 holds the reference
            auto ref = FindTlv(t.value, t.length, 0x83);
            // Only a one-byte 83 is accepted; a missing or longer one makes the whole rule set
            // unreadable.
            if (!ref || ref->length != 1) return std::nullopt;
            return Condition::Ref(ref->value[0]);
        }
        case 0xA0:    // OR of conditions
        case 0xAF: {  // AND of conditions
            auto inner = ReadTlvList(t.value, t.length);
            if (!inner || inner->empty()) return std::nullopt;
            Condition c{t.tag == 0xA0 ? Condition::Kind::AnyOf : Condition::Kind::AllOf, {}};
            for (const auto& e : *inner) {
                auto sub = ParseCondition(e);
                if (!sub) return std::nullopt;
                // An always-true member settles an OR at once, and a never-true member settles an
                // AND at once; inside an OR, a never-true member is just skipped.
                if (sub->kind == Condition::Kind::Always && c.kind == Condition::Kind::AnyOf)
                    return Condition::Always();
                if (sub->kind == Condition::Kind::Never) {
                    if (c.kind == Condition::Kind::AllOf) return Condition::Never();
                    continue;
                }
                c.refs.insert(c.refs.end(), sub->refs.begin(), sub->refs.end());
            }
            // With no reference left, an OR of only never-true members can never hold, and an AND
            // of only always-true members always holds; e.g. A0 { 97 00 } gives Never.
            if (c.refs.empty()) return c.kind == Condition::Kind::AnyOf ? Condition::Never() : Condition::Always();
            return c;
        }
        default:
            // Secure-messaging and other templates: not satisfiable here.
            return Condition::Never();
    }
}

Bytes EncodeCondition(const Condition& c) {
    switch (c.kind) {
        case Condition::Kind::Always:
            return {0x90, 0x00};
        case Condition::Kind::Never:
            return {0x97, 0x00};
        default:
            break;
    }
    Bytes inner;
    // Each reference becomes an A4 template holding 95 01 08 and then 83 with the reference, which
    // ParseCondition reads back through its 83.
    for (auto r : c.refs) AppendTlv(inner, 0xA4, {0x95, 0x01, 0x08, 0x83, 0x01, r});
    // A single reference is written bare, without an A0 or AF wrapper, so an AND of one reference
    // reads back as an OR of one, which holds in exactly the same cases.
    if (c.refs.size() == 1) return inner;
    return MakeTlv(c.kind == Condition::Kind::AnyOf ? 0xA0 : 0xAF, inner);
}

}  // namespace

// Instruction bytes from 84 tags collect until the next condition, which then applies to all of
// them. A later condition for the same instruction replaces an earlier one, and a condition with
// no 84 before it applies to no instruction.
std::optional<AccessRules> AccessRules::Parse(const std::uint8_t* data, std::size_t size) {
    auto list = ReadTlvList(data, size);
    if (!list) return std::nullopt;
    AccessRules rules;
    rules.present = true;
    std::vector<std::uint8_t> pending;
    for (const auto& t : *list) {
        if (t.tag == 0x84) {
            if (t.length != 1) return std::nullopt;
            pending.push_back(t.value[0]);
            continue;
        }
        auto c = ParseCondition(t);
        if (!c) return std::nullopt;
        for (auto ins : pending) rules.byIns[ins] = *c;
        pending.clear();
    }
    // Trailing 84 tags with no condition after them make the whole template invalid.
    if (!pending.empty()) return std::nullopt;
    return rules;
}

Bytes AccessRules::Encode() const {
    // Instructions sharing a condition are grouped in front of it.
    Bytes out;
    // Each instruction is written once. The outer loop goes in ascending instruction order and
    // starts a group at the first unwritten instruction; the inner loop pulls in every other
    // instruction whose encoding is byte-identical. For example, A4 and B0 both Always give 84 01
    // A4 84 01 B0 90 00.
    std::vector<bool> done(256, false);
    for (const auto& [ins, cond] : byIns) {
        if (done[ins]) continue;
        Bytes enc = EncodeCondition(cond);
        for (const auto& [other, c2] : byIns) {
            if (!done[other] && EncodeCondition(c2) == enc) {
                AppendTlv(out, 0x84, {other});
                done[other] = true;
            }
        }
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

// Even an empty list marks the rules present, so every instruction not named is refused from then
// on.
AccessRules& AccessRules::Allow(std::initializer_list<std::uint8_t> ins, Condition c) {
    present = true;
    for (auto i : ins) byIns[i] = c;
    return *this;
}

// Each file counts 32 bytes plus its content. A record EF counts its size limit when it has one,
// otherwise each record plus two; e.g. records of 10 and 20 bytes with no limit give 32 + 12 + 22
// = 66. A DF adds the footprint of each child.
std::size_t File::Footprint() const {
    std::size_t n = 32;  // header
    if (type == FileType::Transparent) n += data.size();
    if (type == FileType::Records) {
        if (sizeLimit) {
            n += sizeLimit;
        } else {
            for (const auto& r : records) n += r.size() + 2;
        }
    }
    for (const auto& c : children) n += c->Footprint();
    return n;
}

// Returns the first child with that identifier, DF or EF alike.
File* File::Child(std::uint16_t id) {
    for (auto& c : children)
        if (c->fid == id) return c.get();
    return nullptr;
}

// Only EFs are considered, and the first match in child order wins.
File* File::ChildBySfi(int s) {
    for (auto& c : children)
        if (!c->IsDf() && c->sfi == s) return c.get();
    return nullptr;
}

File* File::FindByName(const Bytes& aid) {
    // An empty DF name never matches. Only DF children are searched, depth first, so the first
    // match in child order is returned.
    if (IsDf() && !name.empty() && name == aid) return this;
    for (auto& c : children) {
        if (!c->IsDf()) continue;
        if (File* f = c->FindByName(aid)) return f;
    }
    return nullptr;
}

// Takes ownership and sets the back pointer; the returned reference stays valid for as long as the
// file remains a child.
File& File::Add(std::unique_ptr<File> f) {
    f->parent = this;
    children.push_back(std::move(f));
    return *children.back();
}

bool File::Remove(File* f) {
    auto it = std::find_if(children.begin(), children.end(), [f](const auto& c) { return c.get() == f; });
    if (it == children.end()) return false;
    // Erasing destroys f and everything below it, so any File* kept elsewhere to those files
    // dangles afterwards. The function answers false when f is not a direct child.
    children.erase(it);
    return true;
}

// The copy's root has no parent, and Add gives each copied child its parent as the copy is built.
std::unique_ptr<File> File::CopyTree() const {
    auto copy = std::make_unique<File>();
    copy->type = type;
    copy->fid = fid;
    copy->name = name;
    copy->sfi = sfi;
    copy->sfiImplicit = sfiImplicit;
    copy->lcs = lcs;
    copy->internal = internal;
    copy->rules = rules;
    copy->data = data;
    copy->records = records;
    copy->maxRecords = maxRecords;
    copy->maxRecordLength = maxRecordLength;
    copy->sizeLimit = sizeLimit;
    copy->pins = pins;
    copy->keys = keys;
    copy->defaultSignKey = defaultSignKey;
    copy->defaultDecipherKey = defaultDecipherKey;
    for (const auto& c : children) copy->Add(c->CopyTree());
    return copy;
}

Bytes File::Fcp() const {
    Bytes v;
    switch (type) {
        case FileType::Df:
            // Descriptor bytes: 38 for a DF, 01 or 11 (internal) for a transparent EF, and 04 or
            // 14 for a record EF. The record form is followed by coding byte 41, a two-byte
            // maximum record length and a one-byte record count.
            AppendTlv(v, 0x82, {0x38});
            break;
        case FileType::Transparent:
            // The size takes two bytes, matching FileFromFcp, which refuses any size above 0xFFFF.
            AppendTlv(v, 0x80, {std::uint8_t(data.size() >> 8), std::uint8_t(data.size())});
            AppendTlv(v, 0x82, {std::uint8_t(internal ? 0x11 : 0x01)});
            break;
        case FileType::Records: {
            std::size_t total = 0;
            for (const auto& r : records) total += r.size();
            // A record EF reports its size limit when it has one, otherwise the sum of its record
            // lengths.
            if (sizeLimit) total = sizeLimit;
            AppendTlv(v, 0x80, {std::uint8_t(total >> 8), std::uint8_t(total)});
            AppendTlv(v, 0x82, {std::uint8_t(internal ? 0x14 : 0x04), 0x41, std::uint8_t(maxRecordLength >> 8),
                                std::uint8_t(maxRecordLength), std::uint8_t(records.size())});
            break;
        }
    }
    AppendTlv(v, 0x83, {std::uint8_t(fid >> 8), std::uint8_t(fid)});
    if (IsDf() && !name.empty()) AppendTlv(v, 0x84, name);
    if (!IsDf()) {
        // The SFI sits in the top five bits, e.g. 5 becomes 0x28. An EF without an SFI gets an
        // empty 88, which FileFromFcp reads back as no SFI.
        if (sfi >= 0)
            AppendTlv(v, 0x88, {std::uint8_t(sfi << 3)});
        else
            AppendTlv(v, 0x88, {});
    }
    AppendTlv(v, 0x8A, {lcs});
    if (rules.present) AppendTlv(v, 0xAB, rules.Encode());
    return MakeTlv(0x62, v);
}

std::unique_ptr<File> FileFromFcp(const std::uint8_t* data, std::size_t size) {
    auto outer = ReadTlv(data, size);
    // The outer 62 must span exactly the given bytes, so trailing data is refused. Inside it, a
    // repeated tag overwrites the earlier one and unknown tags are skipped.
    if (!outer || outer->tag != 0x62 || outer->headerLength + outer->length != size) return nullptr;
    auto list = ReadTlvList(outer->value, outer->length);
    if (!list) return nullptr;
    auto f = std::make_unique<File>();
    bool haveFid = false, haveDescriptor = false, haveSfi = false;
    std::size_t declaredSize = 0;
    bool haveSize = false;
    // The file is activated unless an 8A says otherwise.
    f->lcs = kLcsActivated;
    for (const auto& t : *list) {
        switch (t.tag) {
            case 0x80:  // number of data bytes
            case 0x81:
                if (t.length < 1 || t.length > 3) return nullptr;
                declaredSize = 0;
                // The size is big-endian over one to three bytes, e.g. 01 00 gives 256.
                for (std::size_t i = 0; i < t.length; ++i) declaredSize = (declaredSize << 8) | t.value[i];
                if (declaredSize > 0xFFFF) return nullptr;  // no file of the card is that large
                haveSize = true;
                break;
            case 0x82: {
                if (t.length < 1) return nullptr;
                std::uint8_t d = t.value[0];
                haveDescriptor = true;
                // All three bits of 38 set means a DF. On an EF, any of those bits marks it
                // internal, and the low three bits choose a transparent EF (1) or a record EF (2
                // to 5).
                if ((d & 0x38) == 0x38) {
                    f->type = FileType::Df;
                } else {
                    f->internal = (d & 0x38) != 0;
                    switch (d & 0x07) {
                        case 0x01:
                            f->type = FileType::Transparent;
                            break;
                        case 0x02: case 0x03: case 0x04: case 0x05:
                            f->type = FileType::Records;
                            break;
                        default:
                            return nullptr;  // cyclic and others are not offered
                    }
                    if (f->type == FileType::Records) {
                        // descriptor, coding byte, maximum record size (1 or
                        // 2 bytes), number of records (1 or 2 bytes)
                        const std::uint8_t* v = t.value;
                        // Lengths 1 and 2 keep the defaults of 255 bytes per record and 254
                        // records. Length 3 gives a one-byte maximum length and 4 a two-byte one;
                        // 5 and 6 add a one- or two-byte record count.
                        switch (t.length) {
                            case 1: case 2: break;
                            case 3: f->maxRecordLength = v[2]; break;
                            case 4: f->maxRecordLength = std::size_t(v[2]) << 8 | v[3]; break;
                            case 5:
                                f->maxRecordLength = std::size_t(v[2]) << 8 | v[3];
                                f->maxRecords = v[4];
                                break;
                            case 6:
                                f->maxRecordLength = std::size_t(v[2]) << 8 | v[3];
                                f->maxRecords = std::size_t(v[4]) << 8 | v[5];
                                break;
                            default: return nullptr;
                        }
                        if (f->maxRecordLength == 0 || f->maxRecords == 0) return nullptr;
                    }
                }
                break;
            }
            case 0x83:
                if (t.length != 2) return nullptr;
                f->fid = std::uint16_t(t.value[0] << 8 | t.value[1]);
                haveFid = true;
                break;
            case 0x84:
                if (t.length < 1 || t.length > 16) return nullptr;
                f->name = t.Value();
                break;
            case 0x88:
                haveSfi = true;
                if (t.length == 0) {
                    f->sfi = -1;
                } else if (t.length == 1) {
                    // The value 0x28 gives SFI 5; values that give 0 or 31 are refused.
                    f->sfi = t.value[0] >> 3;
                    if (f->sfi == 0 || f->sfi > 30) return nullptr;
                } else {
                    return nullptr;
                }
                break;
            case 0x8A:
                if (t.length != 1) return nullptr;
                // Only the four life cycle states the card knows are accepted.
                if (t.value[0] != kLcsCreation && t.value[0] != kLcsInitialisation &&
                    t.value[0] != kLcsActivated && t.value[0] != kLcsDeactivated)
                    return nullptr;
                f->lcs = t.value[0];
                break;
            case 0xAB: {
                auto rules = AccessRules::Parse(t.value, t.length);
                if (!rules) return nullptr;
                f->rules = *rules;
                break;
            }
            default:  // 85 and other proprietary data are kept by nobody
                break;
        }
    }
    if (!haveFid || !haveDescriptor) return nullptr;
    // The MF's identifier 3F00 and the values FFFF and 3FFF are refused.
    if (f->fid == 0x3F00 || f->fid == 0xFFFF || f->fid == 0x3FFF) return nullptr;
    if (f->type == FileType::Transparent) {
        if (!haveSize) return nullptr;
        // A transparent EF must state its size and starts as that many zero bytes.
        f->data.assign(declaredSize, 0x00);
    } else if (f->type == FileType::Records) {
        // For a record EF, a missing or zero size means no limit on its total.
        f->sizeLimit = haveSize ? declaredSize : 0;
    }
    if (!f->IsDf() && !haveSfi) {
        // Without an 88, the low five bits of the identifier serve as the SFI when they give 1 to
        // 30; e.g. 5032 gives 18 and 5000 gives none. sfiImplicit notes that the SFI was derived
        // this way.
        int low = f->fid & 0x1F;
        f->sfi = (low >= 1 && low <= 30) ? low : -1;
        f->sfiImplicit = true;
    }
    // A DF never keeps an SFI, even one given in 88.
    if (f->IsDf()) f->sfi = -1;
    return f;
}

}  // namespace sim
