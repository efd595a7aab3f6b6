/*
 * Turns key descriptions kept in a DF's record EFs into usable keys, and writes keys back into
 * those records. A description record names a key reference and, through its 94 location, points
 * to consecutive records of a key EF that hold RSA components or an EC private value.
 * KeyFromRecords finds the description and builds the CardKey, caching each build by its raw
 * material. KeysHeldBy lists these keys together with the DF's own key objects, StoreKeyInRecords
 * overwrites the component records, and DescribeEcCurve patches the curve into the description.
 */
#include "sim/engine/KeyRecords.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include "sim/engine/Tlv.h"

namespace sim {
namespace {

using CryptoPP::Integer;

// Codes 4 and 13 name the same curve.
const char* CurveName(std::uint8_t code) {
    switch (code) {
        case 4: case 13: return "brainpoolP256r1";
        case 6: return "brainpoolP384r1";
        case 7: return "brainpoolP512r1";
        case 16: return "secp256r1";
        case 17: return "secp384r1";
        case 18: return "secp256k1";
        default: return nullptr;
    }
}

// These are the codes tried when mapping a curve back to a code; 13 is absent, so its curve is
// written back as 4.
const std::uint8_t kCurveCodes[] = {4, 6, 7, 16, 17, 18};

// A key built from its records once: the same records make the same key,
// and building one (the public point, the private exponent) costs far
// more than the lookup that uses it. `make` answers nothing for records
// that hold no key, which is remembered too.
std::optional<CardKey> KeyOfRecords(const Bytes& material, const std::function<std::optional<CardKey>()>& make) {
    // The cache is never emptied. The lock is dropped while make runs, so two threads may build
    // the same key; emplace then keeps whichever result was stored first, and both callers get
    // that one.
    static std::mutex lock;
    static std::map<Bytes, std::optional<CardKey>> built;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = built.find(material);
        if (found != built.end()) return found->second;
    }
    std::optional<CardKey> key = make();
    std::lock_guard<std::mutex> hold(lock);
    return built.emplace(material, std::move(key)).first->second;
}

struct Description {
    bool ec = false;
    std::uint16_t keyFid = 0;
    int firstRecord = 0;
    std::uint8_t curveCode = 0;
    bool sign = false, decipher = false;
    std::vector<std::uint8_t> useRefs;
};

std::optional<Description> Parse(const Bytes& record, std::uint8_t ref) {
    // A0 { 83 reference, 8A life cycle, 94 key location, A1 conditions of use },
    // then the templates of its use: B6 signature, B8 confidentiality.
    auto top = ReadTlvList(record.data(), record.size());
    // The description's parts are the A0 contents followed by the TLVs after A0 at the top level,
    // so B6 and B8 are found either inside A0 or after it.
    if (!top || top->empty() || (*top)[0].tag != 0xA0) return std::nullopt;
    auto parts = ReadTlvList((*top)[0].value, (*top)[0].length);
    if (!parts) return std::nullopt;
    parts->insert(parts->end(), top->begin() + 1, top->end());
    Description d;
    bool named = false, located = false;
    for (const auto& t : *parts) {
        if (t.tag == 0x83 && t.length == 1) {
            // The reference is stored with its top bit set, e.g. ref 02 matches 83 01 82. When
            // there are several 83 tags, the last one decides.
            named = t.value[0] == std::uint8_t(ref | 0x80);
        } else if (t.tag == 0x94) {
            const std::uint8_t* v = t.value;
            // In the RSA layout the key EF identifier is at bytes 5–6 and the first record at byte
            // 7. In the EC layout the curve code is at byte 3, the identifier at bytes 6–7 and the
            // record at byte 8. Locations of any other length are ignored.
            if (t.length == 0x25 && v[0] == 0x03 && v[1] == 0x00) {
                // five components 81 L 60 FID r, then the exponent E 60 FID r
                d.keyFid = std::uint16_t(v[5] << 8 | v[6]);
                d.firstRecord = v[7];
                located = true;
            } else if (t.length == 0x09 && v[0] == 0x08 && v[1] == 0x40) {
                d.ec = true;
                d.curveCode = v[3];
                d.keyFid = std::uint16_t(v[6] << 8 | v[7]);
                d.firstRecord = v[8];
                located = true;
            }
        } else if (t.tag == 0xA1) {
            auto ab = FindTlv(t.value, t.length, 0xAB);
            if (ab) {
                auto rules = AccessRules::Parse(ab->value, ab->length);
                if (rules) {
                    auto it = rules->byIns.find(0x2A);
                    // The references in the rule for instruction 2A become the conditions of use;
                    // a rule with no references, or no such rule, leaves the list empty.
                    if (it != rules->byIns.end()) d.useRefs = it->second.refs;
                }
            }
        } else if (t.tag == 0xB6) {
            d.sign = true;
        } else if (t.tag == 0xB8) {
            d.decipher = true;
        }
    }
    // Record numbers count from 1, so a first record of 0 is refused.
    if (!named || !located || d.firstRecord < 1) return std::nullopt;
    return d;
}

// Drops leading zero bytes but keeps at least one, e.g. 00 01 00 01 gives 01 00 01 and 00 00 gives
// 00.
Bytes Strip(const Bytes& b) {
    std::size_t i = 0;
    while (i + 1 < b.size() && b[i] == 0) ++i;
    return Bytes(b.begin() + i, b.end());
}

}  // namespace

std::optional<ResolvedKey> KeyFromRecords(File& df, std::uint8_t ref) {
    // Internal record EFs are skipped. The first description found for ref decides: if its key EF
    // is missing or not a record EF, the answer is nothing, without searching further.
    for (auto& f : df.children) {
        if (f->type != FileType::Records || f->internal) continue;
        for (auto& record : f->records) {
            auto d = Parse(record, ref);
            if (!d) continue;
            File* keyFile = df.Child(d->keyFid);
            if (!keyFile || keyFile->type != FileType::Records) return std::nullopt;
            // Gives record firstRecord + i, counted from 1, or null beyond the last record.
            auto rec = [&](int i) -> const Bytes* {
                std::size_t n = std::size_t(d->firstRecord + i);
                return n <= keyFile->records.size() ? &keyFile->records[n - 1] : nullptr;
            };
            ResolvedKey k;
            // A description with only B8 is for deciphering only; an EC key can always decipher,
            // which here means key agreement.
            k.sign = d->sign || !d->decipher;
            k.decipher = d->decipher || d->ec;
            k.useRefs = d->useRefs;
            k.keyFile = keyFile;
            k.firstRecord = d->firstRecord;
            // Points into the EF's record vector, so adding or removing records there can leave it
            // dangling.
            k.description = &record;
            if (d->ec) {
                const char* curve = CurveName(d->curveCode);
                const Bytes* value = rec(0);
                if (!curve || !value || value->size() < 2) return std::nullopt;
                // The cache key is the curve name, a zero byte and then the private value.
                Bytes material(curve, curve + std::strlen(curve));
                material.push_back(0);
                material.insert(material.end(), value->begin(), value->end());
                auto key = KeyOfRecords(material, [&] { return CardKey::EcPrivate(*CurveFromOid(CurveOid(curve)), *value); });
                if (!key) return std::nullopt;
                k.key = *key;
                return k;
            }
            // The first record holds q, the second p and the sixth e. The CRT parts between them
            // are not read; D is derived again from p, q and e.
            const Bytes *q = rec(0), *p = rec(1), *e = rec(5);
            if (!q || !p || !e || q->size() < 16 || p->size() < 16 || e->empty()) return std::nullopt;
            Bytes material;
            // Each part is prefixed by its two-byte length, so different splits of the same bytes
            // give different cache keys.
            for (const Bytes* part : {p, q, e}) {
                material.push_back(static_cast<std::uint8_t>(part->size() >> 8));
                material.push_back(static_cast<std::uint8_t>(part->size()));
                material.insert(material.end(), part->begin(), part->end());
            }
            auto key = KeyOfRecords(material, [&]() -> std::optional<CardKey> {
                Integer P(p->data(), p->size()), Q(q->data(), q->size()), E(e->data(), e->size());
                // Refused: a prime not above 1, a zero exponent, or an exponent sharing a factor
                // with (P−1)(Q−1), which then has no inverse.
                if (P <= Integer::One() || Q <= Integer::One() || E.IsZero()) return std::nullopt;
                Integer phi = (P - 1) * (Q - 1);
                if (Integer::Gcd(E, phi) != Integer::One()) return std::nullopt;
                Integer D = E.InverseMod(phi);
                CryptoPP::InvertibleRSAFunction rsa;
                rsa.Initialize(P * Q, E, D, P, Q, D % (P - 1), D % (Q - 1), Q.InverseMod(P));
                CryptoPP::RSA::PrivateKey priv(rsa);
                CryptoPP::ByteQueue queue;
                priv.DEREncode(queue);
                Bytes der(queue.CurrentSize());
                queue.Get(der.data(), der.size());
                return CardKey::FromPkcs8(der);
            });
            if (!key) return std::nullopt;
            k.key = *key;
            return k;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::uint8_t, CardKey>> KeysHeldBy(File& df) {
    std::vector<std::pair<std::uint8_t, CardKey>> keys;
    // Each of the 128 references is tried through the records and reported with its top bit set;
    // the cache keeps repeated scans from rebuilding the same keys.
    for (int ref = 0; ref < 0x80; ++ref)
        if (auto described = KeyFromRecords(df, std::uint8_t(ref))) keys.emplace_back(std::uint8_t(ref | 0x80), described->key);
    for (const auto& [ref, object] : df.keys) {
        // A key object appears under its own reference only when the records do not already
        // describe ref | 0x80.
        const bool described = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == (ref | 0x80); });
        if (!described) keys.emplace_back(ref, object.key);
    }
    return keys;
}

bool StoreKeyInRecords(const ResolvedKey& where, const CardKey& key) {
    File* f = where.keyFile;
    if (!f) return false;
    std::vector<Bytes> parts;
    if (key.type() == CardKey::Type::Ec) {
        parts.push_back(key.EcPrivateValue());
    } else {
        const auto& r = key.rsa();
        // RSA parts are written as q, p, the inverse of q mod p and the two CRT exponents, each
        // sized by half the modulus length, and finally the exponent.
        std::size_t half = key.ModulusBytes() / 2;
        // The exponent is padded on the left to the width of the existing sixth record, e.g. 01 00
        // 01 into a 4-byte record gives 00 01 00 01; without a sixth record no padding is added.
        std::size_t width = f->records.size() >= std::size_t(where.firstRecord + 5)
                                ? f->records[where.firstRecord + 4].size()
                                : 0;
        Bytes e = Strip(key.Exponent());
        if (width > e.size()) e.insert(e.begin(), width - e.size(), 0x00);
        parts = {IntegerBytes(r.GetPrime2(), half), IntegerBytes(r.GetPrime1(), half),
                 IntegerBytes(r.GetMultiplicativeInverseOfPrime2ModPrime1(), half),
                 IntegerBytes(r.GetModPrime2PrivateExponent(), half),
                 IntegerBytes(r.GetModPrime1PrivateExponent(), half), e};
    }
    // Records are written in order, so a false answer can come after earlier records have already
    // changed.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t n = std::size_t(where.firstRecord) + i;
        if (n > f->records.size()) return false;
        f->records[n - 1] = parts[i];
    }
    return true;
}

bool DescribeEcCurve(const ResolvedKey& where, const CardKey& key) {
    // Only curves with a code in kCurveCodes can be described, and the first matching code is
    // used.
    if (!where.description || key.type() != CardKey::Type::Ec) return false;
    const Bytes oid = key.CurveOidDer();
    const std::uint8_t* code = std::find_if(std::begin(kCurveCodes), std::end(kCurveCodes),
                                            [&](std::uint8_t c) { return CurveOid(CurveName(c)) == oid; });
    if (code == std::end(kCurveCodes)) return false;
    // A0 { ..., 94 09 { 08 40 00 curve-code size 60 FID record }, ... }
    Bytes& record = *where.description;
    auto top = ReadTlvList(record.data(), record.size());
    if (!top || top->empty() || (*top)[0].tag != 0xA0) return false;
    // Unlike Parse, only the A0 contents are searched for the 94 location, and it must have the
    // 9-byte EC layout.
    auto location = FindTlv((*top)[0].value, (*top)[0].length, 0x94);
    if (!location || location->length != 0x09) return false;
    // The TLV value points into the record itself, so its offset lets the bytes change in place.
    // Byte 3 gets the curve code, and byte 4 is written from OrderBytes() times eight.
    const std::size_t at = std::size_t(location->value - record.data());
    record[at + 3] = *code;
    record[at + 4] = std::uint8_t(key.OrderBytes() * 8);
    return true;
}

}  // namespace sim
