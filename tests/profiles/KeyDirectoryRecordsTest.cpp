// The records of the key-directory card (key information, certificate
// information, domain parameters), its named curves and the lists the
// records are kept in. Every record is parsed from a buffer of exactly its
// own size, so that a read past it is a sanitizer error.
#include <cryptopp/asn.h>
#include <cryptopp/oids.h>
#include <cryptopp/queue.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/CertInfoList.h"
#include "profiles/DomainInfoList.h"
#include "profiles/KeyInfoList.h"
#include "profiles/NamedCurve.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the parts in the order given, so a record is written element by element exactly as the
// card stores them; an empty list gives an empty buffer.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One element: a one- or two-byte tag and a one-byte length.
Bytes Tlv(std::uint16_t tag, const Bytes& value) {
    // The tag goes out high byte first: 0x7F49 gives 7F 49, while 0x90 gives the single byte 90.
    // The length is one byte holding value.size(), so every value built here stays under 256
    // bytes. Example: Tlv(0x90, {0x0C}) is 90 01 0C, and wrapping that in 0x7F49 gives the six
    // bytes 7F 49 03 90 01 0C.
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    return Cat({out, value});
}

// Takes only the characters, with no terminating zero, so a label element's length equals the
// text's length.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The parse of a copy of exactly the given bytes.
template <class Record>
Record Parse(const Bytes& bytes) {
    // An empty input is passed as nullptr with size 0 rather than as data() of an empty vector, so
    // each parser also meets the null, zero-length case on every empty record.
    const Bytes copy(bytes);
    return Record(copy.empty() ? nullptr : copy.data(), copy.size());
}

// What the byte getters return for a field the record lacks, such as a key reference or a curve
// id. File identifiers read 0 when absent instead.
constexpr std::uint8_t kNone = 0xFF;

// ----------------------------------------------------------------------------
// Named curves

struct CurveCase {
    // The card's curve number, passed to NamedCurveById.
    int id;
    const char* name;
    // Dotted form expected in the curve's objectIdentifier text.
    const char* objectIdentifier;
    // The expected DER bytes come from this Crypto++ OID through DerOf, not from a byte list
    // written by hand.
    CryptoPP::OID oid;
};

// Encodes into a ByteQueue, then drains all CurrentSize() bytes into a vector of that size. The
// result holds tag, length and body, the same form as NamedCurve::derOid.
Bytes DerOf(const CryptoPP::OID& oid) {
    CryptoPP::ByteQueue queue;
    oid.DEREncode(queue);
    Bytes der(queue.CurrentSize());
    queue.Get(der.data(), der.size());
    return der;
}

// The card's ids with the curves that Crypto++ publishes under those names.
const CurveCase kCurves[] = {
    {11, "brainpoolP224r1", "1.3.36.3.3.2.8.1.1.5", CryptoPP::ASN1::brainpoolP224r1()},
    {12, "secp256r1", "1.2.840.10045.3.1.7", CryptoPP::ASN1::secp256r1()},
    {13, "brainpoolP256r1", "1.3.36.3.3.2.8.1.1.7", CryptoPP::ASN1::brainpoolP256r1()},
    {14, "brainpoolP320r1", "1.3.36.3.3.2.8.1.1.9", CryptoPP::ASN1::brainpoolP320r1()},
    {15, "secp384r1", "1.3.132.0.34", CryptoPP::ASN1::secp384r1()},
    {16, "brainpoolP384r1", "1.3.36.3.3.2.8.1.1.11", CryptoPP::ASN1::brainpoolP384r1()},
    {17, "brainpoolP512r1", "1.3.36.3.3.2.8.1.1.13", CryptoPP::ASN1::brainpoolP512r1()},
    {18, "secp256k1", "1.3.132.0.10", CryptoPP::ASN1::secp256k1()},
};

// Every known id must resolve, and all four descriptions must agree. DerOidLength() must equal the
// size of derOid.
TEST(NamedCurveTest, Ids_11_to_18_name_the_published_curves) {
    for (const CurveCase& c : kCurves) {
        SCOPED_TRACE(c.name);
        const std::optional<NamedCurve> curve = NamedCurveById(c.id);
        ASSERT_TRUE(curve.has_value());
        EXPECT_EQ(curve->id, c.id);
        EXPECT_EQ(curve->name, c.name);
        EXPECT_EQ(curve->objectIdentifier, c.objectIdentifier);
        EXPECT_EQ(curve->derOid, DerOf(c.oid));
        EXPECT_EQ(curve->DerOidLength(), curve->derOid.size());
    }
}

// Covers a negative id, zero, an id far below the range, both neighbours 10 and 19, and 255. 268
// has low byte 12, so the lookup has to use the whole int and not just its low byte.
TEST(NamedCurveTest, Other_ids_name_no_curve) {
    for (int id : {-1, 0, 4, 10, 19, 255, 256 + 12}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(NamedCurveById(id).has_value());
    }
}

// ----------------------------------------------------------------------------
// Key-information records

const Bytes kSignatureTemplate = Tlv(0xB6, Cat({Tlv(0x80, {0x17}), Tlv(0x83, {0x11}), Tlv(0x84, {0x81})}));
// Curve template 7F49 holding the element 90 01 0C, six bytes in all. Curve id 0x0C is 12, which
// kCurves pairs with secp256r1.
const Bytes kCurve12 = Tlv(0x7F49, Tlv(0x90, {0x0C}));
// Six bytes: A3 04 81 02 4E 11. The two value bytes of 81 are read high byte first as file 0x4E11.
const Bytes kFile4E11 = Tlv(0xA3, Tlv(0x81, {0x4E, 0x11}));

// One expected value per getter. kNone marks an absent byte field, 0 an absent file, and empty
// label or rawLabel an absent label of that kind.
struct KeyCase {
    const char* name;
    Bytes record;
    bool valid;
    // The cases whose first element is no template, including the empty record, expect 0xB8 here
    // rather than kNone.
    std::uint8_t templateTag;
    std::uint8_t algorithm;
    std::uint8_t publicRef;
    std::uint8_t privateRef;
    bool curve;
    std::uint8_t curveId;
    std::uint16_t fid;
    std::string label;
    // Label bytes given under a non-text tag (04 or 12 in the table). They are kept with any zero
    // bytes inside and cut to 20.
    Bytes rawLabel;
    // Label text plus " Public". It reads " Public" even without label text once the template was
    // taken, and is empty only where the template itself was rejected.
    const char* publicLabel;
};

// (record) -> what the record says about its key.
const KeyCase kKeyRecords[] = {
    {"EC signature key",
     Cat({kSignatureTemplate, kCurve12, kFile4E11, Tlv(0x0C, Text("Signature"))}),
     true,
     0xB6,
     0x17,
     0x11,
     0x81,
     true,
     0x0C,
     0x4E11,
     "Signature",
     {},
     "Signature Public"},
    {"RSA decipher key",
     Cat({Tlv(0xB8, Cat({Tlv(0x80, {0x0A}), Tlv(0x83, {0x12}), Tlv(0x84, {0x82})})), Tlv(0xA3, Tlv(0x81, {0x4E, 0x12})),
          Tlv(0x0C, Text("Encryption"))}),
     true,
     0xB8,
     0x0A,
     0x12,
     0x82,
     false,
     kNone,
     0x4E12,
     "Encryption",
     {},
     "Encryption Public"},
    {"public key only",
     Cat({Tlv(0xB6, Cat({Tlv(0x80, {0x01}), Tlv(0x83, {0x14})})), kFile4E11, Tlv(0x0C, Text("CA"))}),
     true,
     0xB6,
     0x01,
     0x14,
     kNone,
     false,
     kNone,
     0x4E11,
     "CA",
     {},
     "CA Public"},
    {"private reference only: the file names the public key",
     Cat({Tlv(0xB6, Cat({Tlv(0x80, {0x01}), Tlv(0x84, {0x83})})), Tlv(0xA3, Tlv(0x81, {0x4E, 0x13})),
          Tlv(0x0C, Text("Auth"))}),
     true,
     0xB6,
     0x01,
     0x13,
     0x83,
     false,
     kNone,
     0x4E13,
     "Auth",
     {},
     "Auth Public"},
    {"raw label",
     Cat({kSignatureTemplate, kFile4E11, Tlv(0x04, {'Q', 0x00, 'S'})}),
     true,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "",
     {'Q', 0x00, 'S'},
     " Public"},
    {"raw label of 25 bytes is cut to 20", Cat({kSignatureTemplate, kFile4E11, Tlv(0x12, Bytes(25, 0x41))}), true, 0xB6,
     0x17, 0x11, 0x81, false, kNone, 0x4E11, "", Bytes(20, 0x41), " Public"},
    {"label text ends at a zero byte",
     Cat({kSignatureTemplate, kFile4E11, Tlv(0x0C, {'a', 'b', 0x00, 'c'})}),
     true,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "ab",
     {},
     "ab Public"},
    {"bytes after the label are ignored",
     Cat({kSignatureTemplate, kFile4E11, Tlv(0x0C, Text("X")), Bytes{0x99, 0x05}}),
     true,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "X",
     {},
     "X Public"},
    {"template without algorithm byte",
     Cat({Tlv(0xB6, Cat({Tlv(0x83, {0x11}), Tlv(0x84, {0x81})})), kFile4E11, Tlv(0x0C, Text("Signature"))}),
     false,
     0xB6,
     0,
     kNone,
     kNone,
     false,
     kNone,
     0,
     "",
     {},
     ""},
    {"template without key references",
     Cat({Tlv(0xB6, Tlv(0x80, {0x01})), kFile4E11, Tlv(0x0C, Text("S"))}),
     false,
     0xB6,
     0x01,
     kNone,
     kNone,
     false,
     kNone,
     0,
     "",
     {},
     ""},
    {"no template first",
     Cat({kFile4E11, kSignatureTemplate, Tlv(0x0C, Text("S"))}),
     false,
     0xB8,
     0,
     kNone,
     kNone,
     false,
     kNone,
     0,
     "",
     {},
     ""},
    {"reference of two bytes counts as absent",
     Cat({Tlv(0xB6, Cat({Tlv(0x80, {0x01}), Tlv(0x83, {0x11, 0x12}), Tlv(0x84, {0x81})})), kFile4E11,
          Tlv(0x0C, Text("S"))}),
     true,
     0xB6,
     0x01,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "S",
     {},
     "S Public"},
    {"curve template without curve id",
     Cat({kSignatureTemplate, Tlv(0x7F49, Tlv(0x91, {0x0C})), kFile4E11, Tlv(0x0C, Text("S"))}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     true,
     kNone,
     0x4E11,
     "S",
     {},
     "S Public"},
    {"no file reference: no label either",
     Cat({kSignatureTemplate, kCurve12, Tlv(0x0C, Text("S"))}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     true,
     0x0C,
     0,
     "",
     {},
     " Public"},
    {"file reference without 81",
     Cat({kSignatureTemplate, Tlv(0xA3, Tlv(0x82, {0x4E, 0x11})), Tlv(0x0C, Text("S"))}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0,
     "",
     {},
     " Public"},
    {"file identifier of one byte",
     Cat({kSignatureTemplate, Tlv(0xA3, Tlv(0x81, {0x11})), Tlv(0x0C, Text("S"))}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0,
     "",
     {},
     " Public"},
    {"no label",
     Cat({kSignatureTemplate, kFile4E11}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "",
     {},
     " Public"},
    {"label of an unknown tag",
     Cat({kSignatureTemplate, kFile4E11, Tlv(0x13, Text("S"))}),
     false,
     0xB6,
     0x17,
     0x11,
     0x81,
     false,
     kNone,
     0x4E11,
     "",
     {},
     " Public"},
    {"empty record", {}, false, 0xB8, 0, kNone, kNone, false, kNone, 0, "", {}, ""},
};

// The private and plain labels are not in the table. The private one is label plus " Private"
// wherever a public label is expected, and empty otherwise. The plain one always equals the label
// text, so a raw label never shows in it.
TEST(KeyInfoRecordTest, Each_record_gives_its_key_fields) {
    for (const KeyCase& c : kKeyRecords) {
        SCOPED_TRACE(c.name);
        const KeyInfoRecord r = Parse<KeyInfoRecord>(c.record);
        EXPECT_EQ(r.IsValid(), c.valid);
        EXPECT_EQ(r.GetTemplateTag(), c.templateTag);
        EXPECT_EQ(r.GetAlgorithm(), c.algorithm);
        EXPECT_EQ(r.GetPublicKeyReference(), c.publicRef);
        EXPECT_EQ(r.GetPrivateKeyReference(), c.privateRef);
        EXPECT_EQ(r.HasCurve(), c.curve);
        EXPECT_EQ(r.GetCurveId(), c.curveId);
        EXPECT_EQ(r.GetPublicKeyFid(), c.fid);
        EXPECT_EQ(r.GetLabelText(), c.label);
        EXPECT_EQ(r.GetRawLabel(), c.rawLabel);
        EXPECT_EQ(r.GetPublicLabel(), c.publicLabel);
        const bool texts = std::string(c.publicLabel).size() > 0;
        EXPECT_EQ(r.GetPrivateLabel(), texts ? c.label + " Private" : "");
        EXPECT_EQ(r.GetPlainLabel(), c.label);
    }
}

// A null pointer with a claimed length of 40 must not be read. The record is invalid and names no
// key.
TEST(KeyInfoRecordTest, Null_record_describes_no_key) {
    const KeyInfoRecord r(nullptr, 40);
    EXPECT_FALSE(r.IsValid());
    EXPECT_FALSE(r.HasKeyReference());
}

// (references, template, curve) -> the predicates the loader uses.
TEST(KeyInfoRecordTest, Predicates_follow_references_template_and_curve) {
    // templ is the whole template element, and curve adds kCurve12 after it. The four flags are
    // the expected predicates.
    struct Case {
        const char* name;
        Bytes templ;
        bool curve;
        bool verify, encipher, signature, decipher;
    };
    // A key with only its private reference takes the low byte of its file
    // as public reference: it is a public key of its template too.
    const Case cases[] = {
        {"B6 with both", kSignatureTemplate, true, true, false, true, false},
        {"B8 with both", Tlv(0xB8, Cat({Tlv(0x80, {1}), Tlv(0x83, {0x11}), Tlv(0x84, {0x81})})), false, false, true,
         false, true},
        {"B6 public only", Tlv(0xB6, Cat({Tlv(0x80, {1}), Tlv(0x83, {0x11})})), false, true, false, false, false},
        {"B8 private only", Tlv(0xB8, Cat({Tlv(0x80, {1}), Tlv(0x84, {0x81})})), true, false, true, false, true},
    };
    // Each record gets the same file 4E11 and label L, so only template and curve differ. The
    // expected flags show the template tag choosing the use: B6 for verify and signature, B8 for
    // encipher and decipher. A private predicate also needs a 84 reference. Key type and IsRsa
    // follow the curve element alone, whatever the algorithm byte says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyInfoRecord r =
            Parse<KeyInfoRecord>(Cat({c.templ, c.curve ? kCurve12 : Bytes{}, kFile4E11, Tlv(0x0C, Text("L"))}));
        EXPECT_TRUE(r.HasKeyReference());
        EXPECT_EQ(r.HasCurve(), c.curve);
        EXPECT_EQ(r.IsRsa(), !c.curve);
        EXPECT_EQ(r.GetKeyType(), c.curve ? CKK_EC : CKK_RSA);
        EXPECT_EQ(r.IsPublicVerifyKey(), c.verify);
        EXPECT_EQ(r.IsPublicEncipherKey(), c.encipher);
        EXPECT_EQ(r.IsPrivateSignatureKey(), c.signature);
        EXPECT_EQ(r.IsPrivateDecipherKey(), c.decipher);
    }
}

// A label text fills at most its 21-byte field; the texts made from it add
// their words to what the field holds and nothing beyond.
TEST(KeyInfoRecordTest, Label_text_is_bounded_to_its_field) {
    // label21 is 21 characters, the field's size. The second run adds 15 more, making 36, and both
    // runs must read back label21 alone.
    const std::string label21 = "ABCDEFGHIJKLMNOPQRSTU";
    for (const std::string& label : {label21, label21 + "VWXYZ0123456789"}) {
        SCOPED_TRACE(label.size());
        const KeyInfoRecord r = Parse<KeyInfoRecord>(Cat({kSignatureTemplate, kFile4E11, Tlv(0x0C, Text(label))}));
        EXPECT_TRUE(r.IsValid());
        EXPECT_EQ(r.GetLabelText(), label21);
        EXPECT_EQ(r.GetPublicLabel(), label21 + " Public");
        EXPECT_EQ(r.GetPrivateLabel(), label21 + " Private");
        EXPECT_EQ(r.GetPlainLabel(), label21);
    }
}

// Every record cut short: nothing is read past the cut, nothing of an element
// that the cut reaches is taken, and what came before it stays.
TEST(KeyInfoRecordTest, Each_truncation_stays_inside_the_bytes_and_is_invalid) {
    // full is 11 template bytes, 6 curve, 6 file and 11 label, 34 in all; lengths 0 to 33 are
    // tried. The private reference appears from 11 bytes on, the curve from 17 and the file from
    // 23. The label is never whole, and with no label the record stays invalid.
    const Bytes full = Cat({kSignatureTemplate, kCurve12, kFile4E11, Tlv(0x0C, Text("Signature"))});
    for (std::size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const KeyInfoRecord r = Parse<KeyInfoRecord>(Bytes(full.begin(), full.begin() + length));
        EXPECT_FALSE(r.IsValid());
        const bool template_whole = length >= kSignatureTemplate.size();
        EXPECT_EQ(r.GetPrivateKeyReference(), template_whole ? 0x81 : kNone);
        EXPECT_EQ(r.HasCurve(), length >= kSignatureTemplate.size() + kCurve12.size());
        EXPECT_EQ(r.GetPublicKeyFid(),
                  length >= kSignatureTemplate.size() + kCurve12.size() + kFile4E11.size() ? 0x4E11 : 0);
        EXPECT_EQ(r.GetLabelText(), "");
    }
}

// Length fields that do not fit the bytes: an element that claims more than
// is left is no element.
TEST(KeyInfoRecordTest, Odd_length_fields_read_as_absent_elements) {
    // Each case breaks one length field. privateRef shows whether the template survived, and fid
    // whether the file reference did.
    struct Case {
        const char* name;
        Bytes record;
        std::uint8_t privateRef;
        std::uint16_t fid;
    };
    // 81 and 82 announce one or two length bytes to follow, and 85 is not read that way: it is
    // taken as a length of 0x85 bytes. Either way the element claims more than is left. A template
    // that fails, even through one child overrunning it, takes the later file reference with it
    // (fid 0), just as a record that does not open with a template does.
    const Case cases[] = {
        {"label claims more than is left", Cat({kSignatureTemplate, kFile4E11, Bytes{0x0C, 0x30, 'a', 'b'}}), 0x81,
         0x4E11},
        {"length 81 without its byte", Cat({kSignatureTemplate, kFile4E11, Bytes{0x0C, 0x81}}), 0x81, 0x4E11},
        {"length 82 with one byte", Cat({kSignatureTemplate, kFile4E11, Bytes{0x0C, 0x82, 0x00}}), 0x81, 0x4E11},
        {"one length byte above 80 taken as length", Cat({kSignatureTemplate, kFile4E11, Bytes{0x0C, 0x85, 'a'}}), 0x81,
         0x4E11},
        {"two-byte tag at the end", Cat({kSignatureTemplate, Bytes{0x7F}}), 0x81, 0},
        {"template claims more than the record", Bytes{0xB6, 0x40, 0x80, 0x01, 0x84, 0x01, 0x81}, kNone, 0},
        {"child claims more than its template",
         Cat({Tlv(0xB6, Bytes{0x80, 0x01, 0x17, 0x84, 0x05, 0x81}), kFile4E11, Tlv(0x0C, Text("S"))}), kNone, 0},
        {"file reference claims more than the record", Cat({kSignatureTemplate, Bytes{0xA3, 0x09, 0x81, 0x02, 0x4E}}),
         0x81, 0},
    };
    // Every case also leaves the label text empty, because no case has a whole label element
    // behind a whole template and file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyInfoRecord r = Parse<KeyInfoRecord>(c.record);
        EXPECT_FALSE(r.IsValid());
        EXPECT_EQ(r.GetPrivateKeyReference(), c.privateRef);
        EXPECT_EQ(r.GetPublicKeyFid(), c.fid);
        EXPECT_EQ(r.GetLabelText(), "");
    }
}

// ----------------------------------------------------------------------------
// Certificate-information records

struct CertCase {
    // Same scheme as KeyCase: kNone for an absent key reference, 0 for an absent file.
    const char* name;
    Bytes record;
    bool valid;
    std::uint8_t templateTag;
    std::uint8_t keyRef;
    std::uint16_t fid;
    std::string label;
};

// Sixteen bytes: template B6 with reference 83 (5 bytes), file CE11 (6 bytes), label 0C "Sig" (5
// bytes).
const Bytes kCertRecord =
    Cat({Tlv(0xB6, Tlv(0x83, {0x11})), Tlv(0xA3, Tlv(0x81, {0xCE, 0x11})), Tlv(0x0C, Text("Sig"))});

// (record) -> the certificate's key reference, file and label.
const CertCase kCertRecords[] = {
    {"signature certificate", kCertRecord, true, 0xB6, 0x11, 0xCE11, "Sig"},
    {"decipher certificate without label", Cat({Tlv(0xB8, Tlv(0x83, {0x12})), Tlv(0xA3, Tlv(0x81, {0xCE, 0x12}))}),
     true, 0xB8, 0x12, 0xCE12, ""},
    {"label of 30 bytes cut to 21",
     Cat({Tlv(0xB6, Tlv(0x83, {0x11})), Tlv(0xA3, Tlv(0x81, {0xCE, 0x11})), Tlv(0x0C, Bytes(30, 'x'))}), true, 0xB6,
     0x11, 0xCE11, std::string(21, 'x')},
    {"other third element is no label",
     Cat({Tlv(0xB6, Tlv(0x83, {0x11})), Tlv(0xA3, Tlv(0x81, {0xCE, 0x11})), Tlv(0x04, Text("Sig"))}), true, 0xB6, 0x11,
     0xCE11, ""},
    {"no key reference", Cat({Tlv(0xB6, Tlv(0x84, {0x11})), Tlv(0xA3, Tlv(0x81, {0xCE, 0x11}))}), false, 0xB6, kNone, 0,
     ""},
    {"no file reference", Cat({Tlv(0xB6, Tlv(0x83, {0x11})), Tlv(0x0C, Text("Sig"))}), false, 0xB6, 0x11, 0, ""},
    {"no template", Cat({Tlv(0xA3, Tlv(0x81, {0xCE, 0x11})), Tlv(0x0C, Text("Sig"))}), false, 0xB8, kNone, 0, ""},
    {"empty record", {}, false, 0xB8, kNone, 0, ""},
};

// Unlike a key record, a certificate record is valid without a label. Only tag 0C is read as one,
// and it is cut to 21 bytes. A record that does not open with a template reads tag 0xB8, no
// reference and no file.
TEST(CertInfoRecordTest, Each_record_gives_its_certificate_place) {
    for (const CertCase& c : kCertRecords) {
        SCOPED_TRACE(c.name);
        const CertInfoRecord r = Parse<CertInfoRecord>(c.record);
        EXPECT_EQ(r.IsValid(), c.valid);
        EXPECT_EQ(r.GetTemplateTag(), c.templateTag);
        EXPECT_EQ(r.GetKeyReference(), c.keyRef);
        EXPECT_EQ(r.GetCertificateFid(), c.fid);
        EXPECT_EQ(r.GetLabelText(), c.label);
    }
}

// The template and file reference end at 5 + 6 = 11 bytes. Lengths 11 to 15 cut into the 5-byte
// label element.
TEST(CertInfoRecordTest, Each_truncation_stays_inside_the_bytes) {
    for (std::size_t length = 0; length < kCertRecord.size(); ++length) {
        SCOPED_TRACE(length);
        const CertInfoRecord r = Parse<CertInfoRecord>(Bytes(kCertRecord.begin(), kCertRecord.begin() + length));
        // Valid once both required elements are whole; the label is then cut off.
        EXPECT_EQ(r.IsValid(), length >= 11);
        EXPECT_EQ(r.GetCertificateFid(), length >= 11 ? 0xCE11 : 0);
        EXPECT_EQ(r.GetLabelText(), "");
    }
}

// ----------------------------------------------------------------------------
// Domain-parameter records

struct DomainCase {
    // Expected getters. Here an absent curve id reads 0, not kNone.
    const char* name;
    Bytes record;
    bool valid;
    std::uint8_t curveId;
    std::string curveName;
    // The whole identifier element, tag and length included. When cut, its length byte is
    // rewritten to the 20 bytes kept.
    Bytes objectIdentifier;
    Bytes rawParameters;
    Bytes curveOid;  // what CurveDerOid gives
};

// Whole identifier elements as they appear in a record. They are also what CurveDerOid must give
// for ids 12 and 13.
const Bytes kP256Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kBp256Oid = {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};

// (record) -> the curve it names, with the form it describes the curve in.
const DomainCase kDomainRecords[] = {
    {"object identifier", Cat({Tlv(0x90, {12}), kP256Oid}), true, 12, "", kP256Oid, {}, kP256Oid},
    {"name 0C",
     Cat({Tlv(0x90, {13}), Tlv(0x0C, Text("brainpoolP256r1"))}),
     true,
     13,
     "brainpoolP256r1",
     {},
     {},
     kBp256Oid},
    {"name 0D cut to 21",
     Cat({Tlv(0x90, {13}), Tlv(0x0D, Text("brainpoolP256r1 (RFC 5639)"))}),
     true,
     13,
     "brainpoolP256r1 (RFC ",
     {},
     {},
     kBp256Oid},
    {"raw parameters", Cat({Tlv(0x90, {12}), Tlv(0x04, {1, 2, 3})}), true, 12, "", {}, {1, 2, 3}, kP256Oid},
    {"object identifier of 24 bytes cut to 20",
     Cat({Tlv(0x90, {12}), Tlv(0x06, Bytes(24, 0x2A))}),
     true,
     12,
     "",
     Cat({Bytes{0x06, 20}, Bytes(20, 0x2A)}),
     {},
     kP256Oid},
    {"unknown id", Cat({Tlv(0x90, {20}), kP256Oid}), true, 20, "", kP256Oid, {}, {}},
    {"no description of the curve", Tlv(0x90, {12}), false, 12, "", {}, {}, kP256Oid},
    {"other description", Cat({Tlv(0x90, {12}), Tlv(0x05, {1})}), false, 12, "", {}, {}, kP256Oid},
    {"curve id of two bytes", Cat({Tlv(0x90, {0, 12}), kP256Oid}), false, 0, "", {}, {}, {}},
    {"no curve id first", Cat({kP256Oid, Tlv(0x90, {12})}), false, 0, "", {}, {}, {}},
    {"empty record", {}, false, 0, "", {}, {}, {}},
};

// CurveDerOid follows the curve id, not the record's description. A name or raw parameters under
// id 13 or 12 still give kBp256Oid or kP256Oid, unknown id 20 gives nothing despite a valid
// identifier, and even invalid records give their id's identifier. GetCurve() is present exactly
// when that identifier is. "brainpoolP256r1 (RFC " is the 21 bytes kept of the 0D name.
TEST(DomainInfoRecordTest, Each_record_gives_its_curve) {
    for (const DomainCase& c : kDomainRecords) {
        SCOPED_TRACE(c.name);
        const DomainInfoRecord r = Parse<DomainInfoRecord>(c.record);
        EXPECT_EQ(r.IsValid(), c.valid);
        EXPECT_EQ(r.GetCurveId(), c.curveId);
        EXPECT_EQ(r.GetCurveName(), c.curveName);
        EXPECT_EQ(r.GetObjectIdentifier(), c.objectIdentifier);
        EXPECT_EQ(r.GetRawParameters(), c.rawParameters);
        EXPECT_EQ(r.CurveDerOid(), c.curveOid);
        EXPECT_EQ(r.CurveDerOidLength(), c.curveOid.size());
        EXPECT_EQ(r.GetCurve().has_value(), !c.curveOid.empty());
    }
}

// full is the 3-byte curve id element and the 10-byte identifier; lengths 0 to 12 are tried. The
// id 12 appears from 3 bytes on, and the identifier needs all 13 bytes, so it never shows.
TEST(DomainInfoRecordTest, Each_truncation_stays_inside_the_bytes) {
    const Bytes full = Cat({Tlv(0x90, {12}), kP256Oid});
    for (std::size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const DomainInfoRecord r = Parse<DomainInfoRecord>(Bytes(full.begin(), full.begin() + length));
        EXPECT_FALSE(r.IsValid());
        EXPECT_EQ(r.GetCurveId(), length >= 3 ? 12 : 0);
        EXPECT_TRUE(r.GetObjectIdentifier().empty());
    }
}

// ----------------------------------------------------------------------------
// Lists

Bytes CertRecord(std::uint8_t keyRef, std::uint16_t fid) {
    // A template holding only the 83 key reference, plus the file reference with no label. The
    // file is split high byte first, so 0xCE03 gives CE 03.
    return Cat({Tlv(0xB6, Tlv(0x83, {keyRef})), Tlv(0xA3, Tlv(0x81, {std::uint8_t(fid >> 8), std::uint8_t(fid)}))});
}

// Records are kept in append order, and Count includes invalid ones. FindByKeyRef and
// FindByCurveId return the first match, as 0xCE01 and "first" show. FindAllByKeyRef returns every
// match in order. A missing reference or id gives nullptr.
TEST(KeyDirectoryListsTest, Lookups_take_records_in_file_order) {
    CertInfoList certificates;
    const std::pair<std::uint8_t, std::uint16_t> places[] = {{0x12, 0xCE01}, {0x11, 0xCE02}, {0x12, 0xCE03}};
    for (const auto& [ref, fid] : places) certificates.Append(Parse<CertInfoRecord>(CertRecord(ref, fid)));
    certificates.Append(Parse<CertInfoRecord>({}));  // invalid records are kept
    EXPECT_EQ(certificates.Count(), 4u);
    ASSERT_NE(certificates.FindByKeyRef(0x12), nullptr);
    EXPECT_EQ(certificates.FindByKeyRef(0x12)->GetCertificateFid(), 0xCE01);
    EXPECT_EQ(certificates.FindByKeyRef(0x13), nullptr);
    const auto all = certificates.FindAllByKeyRef(0x12);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->GetCertificateFid(), 0xCE01);
    EXPECT_EQ(all[1]->GetCertificateFid(), 0xCE03);

    DomainInfoList domains;
    domains.Append(Parse<DomainInfoRecord>(Cat({Tlv(0x90, {13}), Tlv(0x0C, Text("first"))})));
    domains.Append(Parse<DomainInfoRecord>(Cat({Tlv(0x90, {12}), kP256Oid})));
    domains.Append(Parse<DomainInfoRecord>(Cat({Tlv(0x90, {13}), Tlv(0x0C, Text("second"))})));
    ASSERT_NE(domains.FindByCurveId(13), nullptr);
    EXPECT_EQ(domains.FindByCurveId(13)->GetCurveName(), "first");
    EXPECT_EQ(domains.FindByCurveId(15), nullptr);

    KeyInfoList keys;
    EXPECT_TRUE(keys.Empty());
    // A lone B6 tag with no length byte. It parses as invalid but is still kept and reached
    // through begin().
    keys.Append(Parse<KeyInfoRecord>({0xB6}));
    EXPECT_EQ(keys.Count(), 1u);
    EXPECT_FALSE(keys.begin()->IsValid());
}

}  // namespace
