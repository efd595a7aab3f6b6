/*
 * Checks a token and a simulated card's files for what an application depends on, reporting each
 * problem as one sentence. TokenProblems reads every listed object into a Seen record, taking a
 * host-side key from each public key and certificate. It then matches certificates to public keys
 * by CKA_ID, makes each private key sign a fixed message (or run ECDH against a fixed host key)
 * and checks the result with every paired object, and compares data objects with written values.
 * ContainerProblems checks that both container forms in the card's file tree name each other
 * consistently.
 */
#include "tests/token/writing/sweep/WhatUsersRelyOn.h"

#include <cryptopp/sha.h>

#include <cstdio>
#include <optional>

#include "sim/images/ContainerView.h"
#include "tests/token/writing/sweep/CertificateDer.h"

namespace sweep {
namespace {

// Every check signs this fixed message, so signatures and problem lines repeat from run to run.
const Bytes kMessage = {'s', 'w', 'e', 'e', 'p', ' ', 'c', 'h', 'e', 'c', 'k'};

// Codes print in hex, so 0xA0 prints as "CKR 0xA0"; 24 characters fit the longest 64-bit value.
std::string Rv(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof text, "CKR 0x%lX", static_cast<unsigned long>(rv));
    return text;
}

// Keys match only when they have the same type and the same public parts; an RSA key never matches
// an EC key.
bool SameKey(const sim::CardKey& a, const sim::CardKey& b) {
    if (a.type() != b.type()) return false;
    if (a.type() == sim::CardKey::Type::Rsa) return a.Modulus() == b.Modulus() && a.Exponent() == b.Exponent();
    return a.CurveOidDer() == b.CurveOidDer() && a.EcPoint() == b.EcPoint();
}

Bytes Sha256(const Bytes& data) {
    Bytes digest(32);
    CryptoPP::SHA256().CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

// The PKCS #1 type-1 block of the message's SHA-256 DigestInfo.
Bytes Pkcs1Block(std::size_t length) {
    // This is the DigestInfo prefix; with the 32-byte digest appended, info is 51 bytes.
    Bytes info = sim::FromHex("3031300D060960864801650304020105000420");
    const Bytes digest = Sha256(kMessage);
    info.insert(info.end(), digest.begin(), digest.end());
    Bytes block = {0x00, 0x01};
    // A block needs at least 8 padding bytes, so below 62 bytes nothing is returned and no
    // recovered block can equal it. For a 256-byte modulus the block is 00 01, 202 bytes of FF, 00
    // and the 51-byte info.
    if (length < info.size() + 11) return {};
    block.insert(block.end(), length - info.size() - 3, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), info.begin(), info.end());
    return block;
}

bool Verifies(const sim::CardKey& key, const Bytes& signature) {
    try {
        // ECDSA verifies against the hash the host made, the same hash Sign passes to CKM_ECDSA.
        if (key.type() == sim::CardKey::Type::Ec) return key.EcdsaVerify(Sha256(kMessage), signature);
        // An RSA signature must be exactly the modulus length; one with its leading zeros stripped
        // fails here.
        if (signature.size() != key.ModulusBytes()) return false;
        const std::optional<Bytes> block = key.RsaPublicRaw(signature);
        // The block is recovered with the public key and compared whole with the expected one, so
        // any other padding or digest fails.
        return block && *block == Pkcs1Block(key.ModulusBytes());
    } catch (const std::exception&) {
        return false;
    }
}

// One listed object with what the checks need beside it. keyType stays all ones unless the object
// is a public or private key.
struct Seen {
    CK_OBJECT_HANDLE handle;
    ListedObject listed;
    CK_KEY_TYPE keyType = ~CK_ULONG(0);
    std::optional<sim::CardKey> key;  // a public key's, or the key a certificate carries
};

// A signature by the private key over the message: SHA-256 with PKCS #1
// v1.5, or ECDSA with SHA-256; each also as the bare mechanism over the
// hash the host made, for keys that allow only that.
CK_RV Sign(CK_SESSION_HANDLE session, const Seen& key, Bytes& signature) {
    const bool ec = key.keyType == CKK_EC;
    // For RSA the bare mechanism signs the DigestInfo, not the hash, since CKM_RSA_PKCS only pads
    // what it is given.
    Bytes bare = Sha256(kMessage);
    if (!ec) {
        Bytes info = sim::FromHex("3031300D060960864801650304020105000420");
        info.insert(info.end(), bare.begin(), bare.end());
        bare = info;
    }
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const Bytes* data;
    } kTries[] = {{ec ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS, &kMessage}, {ec ? CKM_ECDSA : CKM_RSA_PKCS, &bare}};
    CK_RV rv = CKR_GENERAL_ERROR;
    for (const auto& t : kTries) {
        CK_MECHANISM mechanism = {t.mechanism, nullptr, 0};
        rv = C_SignInit(session, &mechanism, key.handle);
        // These three codes mean the mechanism does not suit this key, so the next try runs; any
        // other failure ends signing.
        if (rv == CKR_MECHANISM_INVALID || rv == CKR_KEY_FUNCTION_NOT_PERMITTED || rv == CKR_KEY_TYPE_INCONSISTENT) continue;
        if (rv != CKR_OK) return rv;
        CK_BYTE_PTR data = const_cast<CK_BYTE_PTR>(t.data->data());
        CK_ULONG size = 0;
        // The first call, with a null buffer, only asks for the size. The second signs into a
        // buffer of that size, which is then cut to what was written.
        if ((rv = C_Sign(session, data, static_cast<CK_ULONG>(t.data->size()), nullptr, &size)) != CKR_OK) return rv;
        signature.assign(size, 0);
        rv = C_Sign(session, data, static_cast<CK_ULONG>(t.data->size()), signature.data(), &size);
        signature.resize(size);
        return rv;
    }
    // This is reached only when every try was refused, and it returns the last refusal.
    return rv;
}

// The shared secret the card derives with the private key and the host
// key's point (ECDH, the X coordinate alone).
CK_RV Derive(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const sim::CardKey& host, Bytes& secret) {
    Bytes point = host.EcPoint();
    // CKD_NULL with no shared data gives the raw X coordinate, which the caller compares with
    // EcdhSharedX.
    CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(point.size()), point.data()};
    CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    // The derived object is a generic secret key whose CKA_VALUE is read back below.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secretClass, sizeof secretClass}, {CKA_KEY_TYPE, &generic, sizeof generic}};
    CK_OBJECT_HANDLE derived = 0;
    const CK_RV rv = C_DeriveKey(session, &mechanism, key, templ, 2, &derived);
    if (rv != CKR_OK) return rv;
    const std::optional<Bytes> value = SessionReader(session).Attribute(derived, CKA_VALUE);
    // The derived object is destroyed before its value is judged, so no run leaves an extra object
    // on the token.
    C_DestroyObject(session, derived);
    // A secret the session cannot read is reported as CKR_ATTRIBUTE_SENSITIVE.
    if (!value) return CKR_ATTRIBUTE_SENSITIVE;
    secret = *value;
    return CKR_OK;
}

// A host key on the curve: a fixed scalar, so that runs repeat.
std::optional<sim::CardKey> HostKey(const Bytes& curveOid) {
    // A curve sim cannot name gives no host key, and the caller then reports
    // CKR_DOMAIN_PARAMS_INVALID.
    const auto group = sim::CurveFromOid(curveOid);
    if (!group) return std::nullopt;
    return sim::CardKey::EcPrivate(*group, sim::FromHex("1F2E3D4C5B6A7988"));
}

}  // namespace

std::vector<std::string> TokenProblems(const SessionReader& token, const WrittenData& written) {
    std::vector<std::string> problems;
    std::vector<Seen> objects;
    // All objects are read before any check, since the pairing checks look across the whole list.
    for (CK_OBJECT_HANDLE handle : token.All()) {
        Seen s{handle, token.Read(handle), ~CK_ULONG(0), std::nullopt};
        const CK_OBJECT_CLASS c = s.listed.objectClass;
        // Only key objects get a key type; others keep all ones.
        if (c == CKO_PUBLIC_KEY || c == CKO_PRIVATE_KEY) s.keyType = token.Ulong(handle, CKA_KEY_TYPE);
        if (c == CKO_PUBLIC_KEY) {
            s.key = token.PublicKey(handle);
            if (!s.key) problems.push_back(Describe(s.listed) + " gives no public key the host can read");
        }
        if (c == CKO_CERTIFICATE) {
            // A certificate's key comes from parsing its CKA_VALUE; if that fails, the value is
            // reported as not being exactly one certificate.
            s.key = CertificateKey(s.listed.value);
            if (!s.key)
                problems.push_back(Describe(s.listed) + " is not exactly one DER X.509 certificate (" +
                                   std::to_string(s.listed.value.size()) + " bytes)");
        }
        objects.push_back(std::move(s));
    }
    // Gives the algorithm of a parsed key as a CKK value, so it compares with a private key's
    // CKA_KEY_TYPE. Objects without a key give all ones.
    auto kindOf = [](const Seen& s) {
        return s.key ? (s.key->type() == sim::CardKey::Type::Ec ? CKK_EC : CKK_RSA) : ~CK_ULONG(0);
    };

    // Certificates pair with their keys by CKA_ID.
    for (const Seen& certificate : objects) {
        // Each certificate is compared with each public key both ways: the same CKA_ID must carry
        // the same key, and the same key must not sit under another CKA_ID. Objects whose key
        // could not be read were reported above and are skipped here.
        if (certificate.listed.objectClass != CKO_CERTIFICATE || !certificate.key) continue;
        for (const Seen& publicKey : objects) {
            if (publicKey.listed.objectClass != CKO_PUBLIC_KEY || !publicKey.key) continue;
            const bool sameId = publicKey.listed.id == certificate.listed.id;
            const bool sameKey = SameKey(*publicKey.key, *certificate.key);
            if (sameId && !sameKey)
                problems.push_back(Describe(certificate.listed) + " carries another key than " + Describe(publicKey.listed));
            if (!sameId && sameKey)
                problems.push_back(Describe(certificate.listed) + " carries the key of " + Describe(publicKey.listed) +
                                   " under another CKA_ID");
        }
    }

    // Paired objects share the private key's CKA_ID exactly, hold a readable key and use the same
    // algorithm. An empty CKA_ID pairs with every other empty one.
    auto pairedWith = [&](const Seen& privateKey) {
        std::vector<const Seen*> out;
        for (const Seen& other : objects) {
            const CK_OBJECT_CLASS c = other.listed.objectClass;
            if ((c == CKO_PUBLIC_KEY || c == CKO_CERTIFICATE) && other.key && other.listed.id == privateKey.listed.id &&
                kindOf(other) == privateKey.keyType)
                out.push_back(&other);
        }
        return out;
    };

    // Private keys sign (or, made for key agreement alone, derive), and what
    // pairs with them verifies it (or agrees).
    for (const Seen& privateKey : objects) {
        if (privateKey.listed.objectClass != CKO_PRIVATE_KEY) continue;
        // An EC key with CKA_SIGN false and CKA_DERIVE true is checked by deriving instead of
        // signing.
        if (privateKey.keyType == CKK_EC && !token.Flag(privateKey.handle, CKA_SIGN) &&
            token.Flag(privateKey.handle, CKA_DERIVE)) {
            const std::optional<sim::CardKey> host = HostKey(token.Value(privateKey.handle, CKA_EC_PARAMS));
            Bytes secret;
            // host is always set whenever rv is CKR_OK, so the loop below may dereference it.
            const CK_RV rv = host ? Derive(token.Session(), privateKey.handle, *host, secret) : CKR_DOMAIN_PARAMS_INVALID;
            if (rv != CKR_OK) {
                problems.push_back(Describe(privateKey.listed) + " does not derive (" + Rv(rv) + ")");
                continue;
            }
            // The card's secret must equal the host's ECDH result with each paired object's point.
            for (const Seen* other : pairedWith(privateKey))
                if (host->EcdhSharedX(other->key->EcPoint()) != secret)
                    problems.push_back(Describe(other->listed) + " does not agree with what " +
                                       Describe(privateKey.listed) + " derives");
            continue;
        }
        Bytes signature;
        // A key that cannot sign is reported once, and its pairs are not checked.
        const CK_RV rv = Sign(token.Session(), privateKey, signature);
        if (rv != CKR_OK) {
            problems.push_back(Describe(privateKey.listed) + " does not sign (" + Rv(rv) + ")");
            continue;
        }
        const std::vector<const Seen*> paired = pairedWith(privateKey);
        for (const Seen* other : paired)
            if (!Verifies(*other->key, signature))
                problems.push_back(Describe(other->listed) + " does not verify what " + Describe(privateKey.listed) +
                                   " signs");
        // Only an RSA private key with nothing paired is checked further, against its own public
        // attributes.
        if (!paired.empty() || privateKey.keyType != CKK_RSA) continue;
        // No public key nor certificate: the private key's own modulus.
        const Bytes modulus = token.Value(privateKey.handle, CKA_MODULUS);
        const Bytes exponent = token.Value(privateKey.handle, CKA_PUBLIC_EXPONENT);
        // If either attribute is missing, this check is skipped instead of adding a problem.
        if (!modulus.empty() && !exponent.empty() && !Verifies(sim::CardKey::RsaPublic(modulus, exponent), signature))
            problems.push_back(Describe(privateKey.listed) + " signs, but not for its own CKA_MODULUS");
    }

    // Data objects read back whole.
    for (const Seen& data : objects) {
        if (data.listed.objectClass != CKO_DATA) continue;
        // The presence of CKA_VALUE is checked apart from its content, since Read turns an absent
        // value into empty bytes.
        if (!token.Attribute(data.handle, CKA_VALUE))
            problems.push_back(Describe(data.listed) + " gives no CKA_VALUE");
        // Only labels the caller wrote are compared; other data objects need only give a value.
        const auto it = written.find(data.listed.label);
        if (it != written.end() && data.listed.value != it->second)
            problems.push_back(Describe(data.listed) + " holds " + std::to_string(data.listed.value.size()) +
                               " bytes, not the " + std::to_string(it->second.size()) + " written");
    }
    return problems;
}

// ---- Container files ----------------------------------------------------------

namespace {

// Map records are 86 bytes each, and bit 0 of byte 80 marks a record in use.
constexpr std::size_t kMapRecord = 86;
const Bytes kMscpAid = sim::FromHex("D2760000030C01");
const Bytes kExtAid = sim::FromHex("D2760000030D01");

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

bool HoldsCertificate(const Bytes& content) {
    const std::optional<Bytes> element = LeadingElement(content);
    return element && CertificateKey(*element).has_value();
}

// Whether the map's record (from `first` on, 86 bytes each) is in use.
bool RecordInUse(const Bytes& map, std::size_t first, std::size_t index) {
    const std::size_t at = first + index * kMapRecord;
    // A record reaching past the map's end counts as not in use. With first 5 and index 2 it
    // starts at 177, so the map must hold 263 bytes.
    return at + kMapRecord <= map.size() && (map[at + 80] & 0x01) != 0;
}

// The record of a ZEMA 4.0 key's record file for a container key
// reference: 09nn the MSCP application's key nn, 06nn the Ext.
// application's; other references name keys this check does not follow.
const Bytes* KeyRecord(sim::File& mf, std::uint16_t reference, std::uint16_t fid) {
    // The high byte picks the application; any other prefix returns null, and the caller then
    // skips its check.
    const Bytes* aid = (reference >> 8) == 0x09 ? &kMscpAid : (reference >> 8) == 0x06 ? &kExtAid : nullptr;
    if (aid == nullptr) return nullptr;
    // kNone is static so the pointer returned for an absent record stays valid. It is empty, which
    // callers take as the card not holding the key.
    static const Bytes kNone;
    sim::File* application = mf.FindByName(*aid);
    sim::File* file = application != nullptr ? application->Child(fid) : nullptr;
    // The low byte is a record number counted from 1, so reference 0x0903 names record 3 of file
    // fid. A record number of 0 or past the last record yields the empty record.
    const std::size_t record = reference & 0xFF;
    if (file == nullptr || record == 0 || record > file->records.size()) return &kNone;
    return &file->records[record - 1];
}

void EmulatedProblems(sim::File& mf, std::vector<std::string>& problems) {
    const sim::EmulatedContainers view = sim::ReadEmulatedContainers(mf);
    if (view.hasFileSystem && !view.directoryValid) problems.push_back("the emulated file system's directory is unreadable");
    // The table holds 46 entries of 6 bytes from offset 21, so it needs 297 bytes; a shorter table
    // is not checked at all.
    if (!view.hasTable || view.table.size() < 21 + 46 * 6) return;
    const Bytes& table = view.table;
    // For entry i, byte 21+6i nonzero means in use, and bytes 22+6i and 23+6i hold the key
    // reference, low byte first. Entry 2 reads bytes 33, 34 and 35.
    auto inUse = [&](std::size_t i) { return table[21 + 6 * i] != 0; };
    auto reference = [&](std::size_t i) {
        return static_cast<std::uint16_t>(table[22 + 6 * i] | table[23 + 6 * i] << 8);
    };
    const sim::EmulatedEntry* mapEntry = view.Find("mscp", "cmapfile");
    for (std::size_t i = 0; i < 46; ++i) {
        const std::string container = "container " + Hex2(static_cast<unsigned>(i));
        // Container i and cmapfile record i must agree both ways: a used container needs a used
        // record, and a used record needs a used container. Without a cmapfile only the key check
        // runs.
        if (inUse(i)) {
            const std::string named = container + " (key " + Hex4(reference(i)) + ")";
            if (mapEntry != nullptr && !RecordInUse(mapEntry->content, 0, i))
                problems.push_back(named + " has no record in use in cmapfile");
            const Bytes* key = KeyRecord(mf, reference(i), 0x4531);
            // A key record of at most one byte counts as no key; null means the reference is one
            // this check does not follow.
            if (key != nullptr && key->size() <= 1) problems.push_back(named + " names a key the card does not hold");
        } else if (mapEntry != nullptr && RecordInUse(mapEntry->content, 0, i)) {
            problems.push_back("cmapfile record " + Hex2(static_cast<unsigned>(i)) + " is in use for no container");
        }
    }
    for (const sim::EmulatedEntry& entry : view.entries) {
        if (entry.isDirectory || entry.keyReference == 0) continue;
        const std::string named = entry.directory + "\\" + entry.name;
        // A file that names a key must name a container that is in range, in use and holding that
        // same reference.
        if (entry.container >= 46 || !inUse(entry.container) || reference(entry.container) != entry.keyReference)
            problems.push_back(named + " names container " + Hex2(entry.container) + " of key " +
                               Hex4(entry.keyReference) + ", which the table does not hold");
        const Bytes* certificate = KeyRecord(mf, entry.keyReference, 0xC000);
        // The certificate record under the same reference must begin with a whole certificate that
        // yields a key.
        if (certificate != nullptr && !HoldsCertificate(*certificate))
            problems.push_back(named + " names the certificate of key " + Hex4(entry.keyReference) +
                               ", which the card does not hold whole");
    }
}

void NativeProblems(sim::File& mf, std::vector<std::string>& problems) {
    const sim::NativeContainers view = sim::ReadNativeContainers(mf);
    // Without the native form or its key list nothing is checked. A missing map reads as empty, so
    // every map record then counts as not in use.
    if (!view.present || !view.keyList) return;
    const Bytes& list = *view.keyList;
    const Bytes map = view.map.value_or(Bytes());
    struct Key {
        std::uint8_t container;
        std::uint16_t certificate;
        Bytes application;
    };
    std::vector<Key> keys;
    // After a 2-byte header, each key list record is 32 bytes: byte 0 is the container, bytes 8
    // and 9 the certificate file (big-endian), bytes 16 to 31 the application name with trailing
    // zero bytes removed. A 66-byte list holds two records, and a partial tail is ignored.
    for (std::size_t r = 0; 2 + 32 * (r + 1) <= list.size(); ++r) {
        const std::uint8_t* record = list.data() + 2 + 32 * r;
        Bytes application(record + 16, record + 32);
        while (!application.empty() && application.back() == 0) application.pop_back();
        keys.push_back({record[0], static_cast<std::uint16_t>(record[8] << 8 | record[9]), application});
    }
    // Returns the first key naming the container, or null.
    auto keyOf = [&](std::uint8_t container) -> const Key* {
        for (const Key& k : keys)
            if (k.container == container) return &k;
        return nullptr;
    };
    for (const Key& k : keys) {
        // Container 0xFF names no map record; every other key's map record, counted from offset 5,
        // must be in use.
        if (k.container != 0xFF && !RecordInUse(map, 5, k.container))
            problems.push_back("the key of certificate file " + Hex4(k.certificate) + " names container " +
                               Hex2(k.container) + ", whose map record is not in use");
    }
    // In the other direction, each used map record must be named by some key.
    for (std::size_t i = 0; 5 + (i + 1) * kMapRecord <= map.size(); ++i)
        if (RecordInUse(map, 5, i) && keyOf(static_cast<std::uint8_t>(i)) == nullptr)
            problems.push_back("map record " + Hex2(static_cast<unsigned>(i)) + " is in use, but no key names it");
    for (const auto& [fid, link] : view.links) {
        const std::string named = "link EF " + Hex4(fid);
        // The low byte of a link file's FID is its container. The content's bytes 5 and 6 name a
        // certificate file (big-endian), and bytes 7 onward the application; both must match the
        // key exactly.
        const Key* key = keyOf(static_cast<std::uint8_t>(fid & 0xFF));
        if (key == nullptr) {
            problems.push_back(named + " is there for container " + Hex2(fid & 0xFF) + ", which no key has");
            continue;
        }
        if (link.size() < 7 || static_cast<std::uint16_t>(link[5] << 8 | link[6]) != key->certificate ||
            Bytes(link.begin() + 7, link.end()) != key->application) {
            problems.push_back(named + " names another certificate than its key's");
            continue;
        }
        // Finally, the named certificate file itself must hold a whole certificate.
        sim::File* application = mf.FindByName(key->application);
        sim::File* file = application != nullptr ? application->Child(key->certificate) : nullptr;
        if (file == nullptr || !HoldsCertificate(file->data))
            problems.push_back(named + " names certificate file " + Hex4(key->certificate) +
                               ", which holds no whole certificate");
    }
}

}  // namespace

std::vector<std::string> ContainerProblems(sim::File& mf) {
    std::vector<std::string> problems;
    // Both forms are checked on every card, and each adds nothing when its files are absent.
    EmulatedProblems(mf, problems);
    NativeProblems(mf, problems);
    return problems;
}

}  // namespace sweep
