/*
 * Tests CertificateReader against the openssl-made certificates and against certificates built
 * from CertificateParts, in which one part at a time is changed. Each getter fills a byte vector
 * and returns whether it found its field. kGetters holds them as member pointers, so a single loop
 * can check every field. Field turns one getter's answer into hex and also checks that the
 * returned flag agrees with what the getter handed out. The tests compare fields with the .expect
 * files, cut and corrupt certificates so that nothing returned may lie outside the input, and
 * check which changed parts end the walk, the Id fallback and the GetField selectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "objects/CertificateReader.h"
#include "tests/objects/CertificateData.h"

namespace {

using namespace certtest;

using Getter = bool (CertificateReader::*)(std::vector<std::uint8_t>&) const;

// Lets the comparison, truncation and corruption loops treat every field alike; field is also the
// key looked up in ReadExpected's map.
struct NamedGetter {
    const char* field;  // the name in the .expect files
    Getter get;
};

// Every getter, named as in the expected-field files.
const NamedGetter kGetters[] = {
    {"serial", &CertificateReader::GetSerialNumber},   {"issuer", &CertificateReader::GetIssuer},
    {"subject", &CertificateReader::GetSubject},       {"id", &CertificateReader::GetId},
    {"modulus", &CertificateReader::GetRsaModulus},    {"exponent", &CertificateReader::GetRsaExponent},
    {"ecparams", &CertificateReader::GetEcParams},     {"ecpoint", &CertificateReader::GetEcPoint},
    {"extensions", &CertificateReader::GetExtensions},
};

// An empty vector is passed as nullptr, whatever data() gives for it, so zero-length input always
// reaches the constructor as a null pointer.
CertificateReader Reader(const Bytes& der) {
    return CertificateReader(der.empty() ? nullptr : der.data(), static_cast<std::uint32_t>(der.size()));
}

// The field's bytes in hex, or "" when it is not found (the getter's answer
// must agree with what it hands out).
std::string Field(const CertificateReader& reader, Getter get) {
    // Seeded with a stale byte, so a getter that fails without clearing out breaks the check
    // below.
    std::vector<std::uint8_t> out{0xEE};
    const bool found = (reader.*get)(out);
    // Found must match non-empty output. A getter that reports success with nothing, or failure
    // with bytes left over, fails here. So "" can stand for both not found and empty.
    EXPECT_EQ(found, !out.empty());
    return found ? ToHex(out) : "";
}

// Used to show that a returned field is a run of the input bytes, as the reader hands out slices
// of what it was given.
bool Contains(const Bytes& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(CertificateReader, Reader_gives_the_fields_openssl_and_python_print_for_each_certificate) {
    for (const char* name : kCertificates) {
        SCOPED_TRACE(name);
        const Bytes der = ReadCertificate(name);
        const auto expected = ReadExpected(name);
        const CertificateReader reader = Reader(der);
        for (const NamedGetter& g : kGetters) {
            // Extensions are not in the comparison; they are checked after this loop only for
            // presence, their first tag and being a slice of the certificate.
            if (std::string(g.field) == "extensions") continue;
            SCOPED_TRACE(g.field);
            const std::string field = g.field;
            // A field absent from the .expect file must be reported as not found, which Field
            // returns as "".
            std::string want = expected.count(field) ? expected.at(field) : "";
            // The EC parameters are the AlgorithmIdentifier's last OID: for
            // an RSA key, rsaEncryption.
            if (field == "ecparams" && expected.count("modulus")) want = "06092A864886F70D010101";
            EXPECT_EQ(Field(reader, g.get), want);
        }
        // Extensions: the [3] element, present in every version 3 certificate.
        std::vector<std::uint8_t> extensions;
        // Of the data certificates only rsa2048-v1 has no [3] element, so every other name must
        // report it found.
        EXPECT_EQ(reader.GetExtensions(extensions), std::string(name) != "rsa2048-v1");
        if (!extensions.empty()) {
            // The element is handed out whole, starting with its own A3 tag rather than its
            // content.
            EXPECT_EQ(extensions[0], 0xA3);
            EXPECT_TRUE(Contains(der, extensions));
        }
    }
}

TEST(CertificateReader, Reader_gives_the_modulus_in_the_size_of_the_key) {
    // (certificate, modulus bytes): 1032 bits make a 130-byte INTEGER 00 xx..
    // whose even length must not keep the sign byte.
    const std::pair<const char*, std::size_t> cases[] = {
        {"rsa1024", 128}, {"rsa1032", 129}, {"rsa2048", 256}, {"rsa3072", 384}};
    for (const auto& [name, size] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> modulus;
        ASSERT_TRUE(Reader(ReadCertificate(name)).GetRsaModulus(modulus));
        EXPECT_EQ(modulus.size(), size);
        // A leading 00 would mean the INTEGER's sign byte was kept: rsa1032's 130-byte content 00
        // xx.. must come out as 129 bytes.
        EXPECT_NE(modulus[0], 0x00);
    }
}

TEST(CertificateReader, Reader_passes_a_GeneralizedTime_validity_to_subject_key_and_key_identifier) {
    for (const char* name : {"rsa2048-generalizedtime", "prime256v1-generalizedtime"}) {
        SCOPED_TRACE(name);
        const auto expected = ReadExpected(name);
        const CertificateReader reader = Reader(ReadCertificate(name));
        EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), expected.at("subject"));
        EXPECT_EQ(Field(reader, &CertificateReader::GetId), expected.at("id"));
        // The id differs from the serial, so it came from the key identifier and not from the
        // serial-number fallback that Id_is_the_key_identifier_else_the_serial_number_element
        // shows.
        EXPECT_NE(expected.at("id"), expected.at("serial"));
        std::vector<std::uint8_t> key;
        // Either key kind will do; the certificates are one RSA and one EC.
        EXPECT_TRUE(reader.GetRsaModulus(key) || reader.GetEcPoint(key));
    }
    // Both times GeneralizedTime, as certificates valid from 2050 carry them.
    CertificateParts parts;
    // Two GeneralizedTime (tag 18) elements with filler contents. The subject is still found, so
    // only the tags and lengths of the times count, not their text.
    parts.validity = Der(0x30, Cat({Der(0x18, Bytes(15, '0')), Der(0x18, Bytes(15, '1'))}));
    EXPECT_EQ(Field(Reader(parts.Assemble()), &CertificateReader::GetSubject), ToHex(parts.subject));
}

TEST(CertificateReader, Reader_refuses_every_truncation_of_each_certificate) {
    for (const char* name : kCertificates) {
        SCOPED_TRACE(name);
        const Bytes der = ReadCertificate(name);
        // Every prefix from 0 bytes up to one short of the whole. In each one the outer SEQUENCE's
        // length runs past the end, and each getter must refuse.
        for (std::size_t size = 0; size < der.size(); ++size) {
            // An exact copy, so that a read past it is a sanitizer error.
            const Bytes prefix(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size));
            const CertificateReader reader = Reader(prefix);
            for (const NamedGetter& g : kGetters) {
                std::vector<std::uint8_t> out;
                // ASSERT stops at the first failure rather than reporting one per remaining size.
                ASSERT_FALSE((reader.*g.get)(out)) << g.field << " found in the first " << size << " bytes";
            }
        }
    }
}

// The offsets of the length fields of every element in a DER tree.
void CollectLengthFields(const Bytes& der, std::size_t at, std::size_t end, std::vector<std::size_t>& fields) {
    // Reads only single-byte tags and the short, 81 and 82 length forms, so other long forms are
    // read as a short length. At least two bytes must remain for a tag and a length.
    while (at + 2 <= end) {
        const std::size_t lengthAt = at + 1;
        // Header is the tag plus its length bytes, e.g. 30 81 25 gives length 0x25 and header 3.
        std::size_t length = der[lengthAt], header = 2;
        if (length == 0x81)
            length = der[lengthAt + 1], header = 3;
        else if (length == 0x82)
            length = (der[lengthAt + 1] << 8) | der[lengthAt + 2], header = 4;
        // An element running past its parent ends the walk at this level, so nothing inside it or
        // after it is collected.
        if (at + header + length > end) return;
        fields.push_back(lengthAt);
        // Constructed elements, and BIT and OCTET STRINGs that wrap DER.
        const std::uint8_t tag = der[at];
        std::size_t inner = at + header;
        // A BIT STRING's content starts with its unused-bits byte, which is skipped.
        if (tag == 0x03) ++inner;
        if ((tag & 0x20) || tag == 0x03 || tag == 0x04) {
            // A primitive BIT or OCTET STRING is entered only when its content starts with 30 or
            // 04; its other contents are not DER and would yield false length fields.
            const bool wrapsDer = inner < at + header + length && (der[inner] == 0x30 || der[inner] == 0x04);
            if ((tag & 0x20) || wrapsDer) CollectLengthFields(der, inner, at + header + length, fields);
        }
        // Moves to the next sibling within the same parent.
        at += header + length;
    }
}

TEST(CertificateReader, Reader_stays_inside_the_bytes_when_any_length_field_is_corrupted) {
    for (const char* name : kCertificates) {
        SCOPED_TRACE(name);
        const Bytes der = ReadCertificate(name);
        std::vector<std::size_t> lengthFields;
        CollectLengthFields(der, 0, der.size(), lengthFields);
        // More than 20 fields shows the walk went down into the structure instead of stopping near
        // the top.
        ASSERT_GT(lengthFields.size(), 20u);
        for (std::size_t at : lengthFields) {
            // Short-form extremes, the indefinite 80, the longer forms 83 and 84, and FF, plus
            // neighbours within two of the true byte. Neighbours wrap as uint8, e.g. 01 - 2 gives
            // FF.
            std::vector<std::uint8_t> values = {0x00, 0x7F, 0x80, 0x83, 0x84, 0xFF};
            for (int delta : {-2, -1, 1, 2}) values.push_back(static_cast<std::uint8_t>(der[at] + delta));
            for (std::uint8_t value : values) {
                // Skips a value equal to the original, which would test the uncorrupted
                // certificate.
                if (value == der[at]) continue;
                Bytes corrupted = der;
                corrupted[at] = value;
                const CertificateReader reader = Reader(corrupted);
                for (const NamedGetter& g : kGetters) {
                    std::vector<std::uint8_t> out;
                    // A getter may still find its field or refuse it. The only demand is that
                    // anything returned lies inside the corrupted bytes.
                    if (!(reader.*g.get)(out)) continue;
                    ASSERT_TRUE(Contains(corrupted, out)) << g.field << " with byte " << at << " changed";
                }
            }
        }
    }
}

// A length byte 80 (indefinite) or 83 and above (three length bytes or
// more) ends the walk: the element is refused, and every field after it.
TEST(CertificateReader, Reader_refuses_length_bytes_0x80_0x83_0x84) {
    // FF is included too: it is also 83 or above.
    for (std::uint8_t lengthByte : {0x80, 0x83, 0x84, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(lengthByte));
        // An issuer whose content is exactly as long as the byte read as a
        // length, so that a reader taking it for 128, 131, 132 or 255 bytes
        // would stay inside and go on to the subject.
        CertificateParts parts;
        // For example 83 makes 30 83 followed by 131 bytes of 0x41, which fits inside the
        // certificate if the byte were taken as a length.
        parts.issuer = Cat({Bytes{0x30, lengthByte}, Bytes(lengthByte, 0x41)});
        const CertificateReader reader = Reader(parts.Assemble());
        // The serial comes before the issuer and is still found. The issuer and everything after
        // it are refused.
        EXPECT_NE(Field(reader, &CertificateReader::GetSerialNumber), "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetIssuer), "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetRsaModulus), "");
    }
}

TEST(CertificateReader, Reader_reads_long_form_lengths_81_and_82_wherever_they_stand) {
    // The same certificate with a few short lengths written in the longer
    // forms that cards use: 81 xx and 82 xx xx.
    CertificateParts parts;
    parts.serial = FromHex("02 81 01 05");
    parts.subject = FromHex("30 82 0012 3110300E06035504030C075375626A656374");
    parts.spki =
        FromHex("30 81 25 30 81 0D 06092A864886F70D0101010500 03 13 00 3010 0209 00C1020304050607 08 0203010001");
    const CertificateReader reader = Reader(parts.Assemble());
    // The serial is returned as written, with its 81 01 header, not re-encoded to the short form.
    EXPECT_EQ(Field(reader, &CertificateReader::GetSerialNumber), "02810105");
    EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), ToHex(parts.subject));
    // The INTEGER content 00 C1..08 is 9 bytes; the leading sign byte is dropped, leaving 8.
    EXPECT_EQ(Field(reader, &CertificateReader::GetRsaModulus), "C102030405060708");
    EXPECT_EQ(Field(reader, &CertificateReader::GetRsaExponent), "010001");
    // The Id comes from CertificateParts' default extension, whose key identifier is 0A0B0C0D.
    EXPECT_EQ(Field(reader, &CertificateReader::GetId), "0A0B0C0D");
}

TEST(CertificateReader, Reader_reads_an_AlgorithmIdentifier_length_in_long_form) {
    // An EC key whose AlgorithmIdentifier length is written 81 13.
    CertificateParts parts;
    // 04 followed by 64 bytes, the uncompressed form GetEcPoint accepts.
    const Bytes point = Cat({Bytes{0x04}, Bytes(64, 0x5A)});
    parts.spki = Der(
        0x30, Cat({FromHex("30 81 13 06072A8648CE3D0201 06082A8648CE3D030107"), Der(0x03, Cat({Bytes{0x00}, point}))}));
    const CertificateReader reader = Reader(parts.Assemble());
    // The parameters come back as the second OID element with its own header.
    EXPECT_EQ(Field(reader, &CertificateReader::GetEcParams), "06082A8648CE3D030107");
    EXPECT_EQ(Field(reader, &CertificateReader::GetEcPoint), ToHex(point));
}

TEST(CertificateReader, Reader_takes_the_last_of_up_to_five_OIDs_as_EC_parameters) {
    struct Case {
        const char* algorithm;  // content of the AlgorithmIdentifier
        const char* params;     // "" for nothing
    };
    // An OID then an OID gives the second. An OID then NULL gives the OID. Six OIDs give the
    // fifth, so only five are read. A NULL first gives nothing, even with an OID after it. An
    // empty AlgorithmIdentifier gives nothing.
    const Case cases[] = {
        {"06072A8648CE3D0201 06052B81040022", "06052B81040022"},
        {"06072A8648CE3D0201 0500", "06072A8648CE3D0201"},
        {"060101 060102 060103 060104 060105 060106", "060105"},
        {"0500 06052B81040022", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        CertificateParts parts;
        // The key BIT STRING is minimal filler, 00 then 04 01; only the AlgorithmIdentifier
        // varies.
        parts.spki = Der(0x30, Cat({Der(0x30, FromHex(c.algorithm)), FromHex("0303000401")}));
        EXPECT_EQ(Field(Reader(parts.Assemble()), &CertificateReader::GetEcParams), c.params);
    }
}

TEST(CertificateReader, Reader_gives_only_an_uncompressed_point) {
    struct Case {
        const char* bitString;  // content of the BIT STRING
        const char* point;      // "" for nothing
    };
    // A point must start with 04, so the compressed prefixes 02 and 03 are refused. A leading 04
    // with no unused-bits byte is still taken as the point. Unused bits of 01 are refused, and so
    // is a bare unused-bits byte.
    const Case cases[] = {
        {"00 04 0102 0304", "0401020304"},
        {"00 02 0102", ""},
        {"00 03 0102", ""},
        {"04 0102 0304", "0401020304"},  // no unused-bits byte
        {"01 04 0102", ""},
        {"00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitString);
        CertificateParts parts;
        parts.spki =
            Der(0x30, Cat({FromHex("301306072A8648CE3D020106082A8648CE3D030107"), Der(0x03, FromHex(c.bitString))}));
        EXPECT_EQ(Field(Reader(parts.Assemble()), &CertificateReader::GetEcPoint), c.point);
    }
}

// The Id is the inner OCTET STRING's value when a usable key identifier exists. Otherwise it is
// the whole serial element, header included (020105).
TEST(CertificateReader, Id_is_the_key_identifier_else_the_serial_number_element) {
    struct Case {
        const char* what;
        Bytes extensions;
        const char* id;
    };
    // Extension SEQUENCE: OID, then an extnValue OCTET STRING wrapping an OCTET STRING with the
    // 6-byte identifier.
    const Bytes ski = FromHex("300F 0603551D0E 0408 0406 112233445566");
    // A critical extension holding a second, unrelated OID; it must be skipped, not end the
    // search.
    const Bytes basicConstraints = FromHex("300F 0603551D13 0101FF 0405 30030101FF");
    // A critical key identifier, one not wrapped in an OCTET STRING, an empty one, or a
    // non-Extension ahead of it all fall back to the serial.
    const Case cases[] = {
        {"key identifier alone", Der(0xA3, Der(0x30, ski)), "112233445566"},
        {"after a critical extension", Der(0xA3, Der(0x30, Cat({basicConstraints, ski}))), "112233445566"},
        {"marked critical", Der(0xA3, Der(0x30, FromHex("3012 0603551D0E 0101FF 0408 0406 112233445566"))), "020105"},
        {"extnValue not wrapping an OCTET STRING", Der(0xA3, Der(0x30, FromHex("300D 0603551D0E 0406 3004 0402 1122"))),
         "020105"},
        {"empty key identifier", Der(0xA3, Der(0x30, FromHex("3009 0603551D0E 0402 0400"))), "020105"},
        {"no key identifier", Der(0xA3, Der(0x30, basicConstraints)), "020105"},
        {"an element other than an Extension first", Der(0xA3, Der(0x30, Cat({FromHex("0500"), ski}))), "020105"},
        {"extensions without their SEQUENCE", Der(0xA3, ski), "020105"},
        {"no extensions", Bytes{}, "020105"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateParts parts;
        parts.extensions = c.extensions;
        const CertificateReader reader = Reader(parts.Assemble());
        EXPECT_EQ(Field(reader, &CertificateReader::GetId), c.id);
        // GetId, GetSubjectKeyIdentifier and GetField with the Id selector must all agree in every
        // case.
        EXPECT_EQ(Field(reader, &CertificateReader::GetSubjectKeyIdentifier), c.id);
        std::vector<std::uint8_t> byField;
        reader.GetField(CertificateField::Id, byField);
        EXPECT_EQ(ToHex(byField), c.id);
    }
}

TEST(CertificateReader, Key_identifier_search_stays_inside_the_extensions) {
    // The extensions element ends before an Extension that follows it
    // inside the certificate: that one is not searched.
    CertificateParts parts;
    // The ski bytes follow the [3] element inside the TBSCertificate, where the search must not
    // reach.
    parts.extensions = Cat({Der(0xA3, Der(0x30, FromHex("300A 0603551D13 0403 300100"))),
                            FromHex("300F 0603551D0E 0408 0406 112233445566")});
    EXPECT_EQ(Field(Reader(parts.Assemble()), &CertificateReader::GetId), "020105");
}

TEST(CertificateReader, Walk_follows_the_certificate_structure) {
    struct Case {
        const char* what;
        std::function<void(CertificateParts&)> change;
        // Which fields each case must leave findable. subject also stands for the
        // subjectPublicKeyInfo, checked below.
        bool serial, issuer, subject, extensions;
    };
    const Case cases[] = {
        {"as built", [](CertificateParts&) {}, true, true, true, true},
        {"version 1, no [0]", [](CertificateParts& p) { p.version.clear(); }, true, true, true, true},
        {"[0] of another form", [](CertificateParts& p) { p.version = FromHex("A00402020002"); }, false, false, false,
         false},
        {"serial number not an INTEGER", [](CertificateParts& p) { p.serial = FromHex("040105"); }, false, false, false,
         false},
        {"signature without its OID", [](CertificateParts& p) { p.signature = FromHex("30020500"); }, true, false,
         false, false},
        {"validity with empty times",
         [](CertificateParts& p) {
             // The times' contents may be empty; the walk accepts a UTCTime and a GeneralizedTime
             // of any length.
             p.validity = Der(0x30, Cat({FromHex("1700"), FromHex("1800")}));
         },
         true, true, true, true},
        {"validity with an INTEGER", [](CertificateParts& p) { p.validity = Der(0x30, FromHex("170002 0100")); }, true,
         true, false, false},
        {"validity with one time", [](CertificateParts& p) { p.validity = Der(0x30, FromHex("1700")); }, true, true,
         false, false},
        {"unique identifiers", [](CertificateParts& p) { p.uniqueIds = FromHex("8102 0001 8201 00"); }, true, true,
         true, true},
        {"subject unique identifier only", [](CertificateParts& p) { p.uniqueIds = FromHex("820100"); }, true, true,
         true, true},
        {"something else before the extensions", [](CertificateParts& p) { p.uniqueIds = FromHex("8301 00"); }, true,
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateParts parts;
        c.change(parts);
        const CertificateReader reader = Reader(parts.Assemble());
        EXPECT_EQ(Field(reader, &CertificateReader::GetSerialNumber), c.serial ? ToHex(parts.serial) : "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetIssuer), c.issuer ? ToHex(parts.issuer) : "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), c.subject ? ToHex(parts.subject) : "");
        EXPECT_EQ(Field(reader, &CertificateReader::GetExtensions), c.extensions ? ToHex(parts.extensions) : "");
        std::vector<std::uint8_t> spki;
        // The subjectPublicKeyInfo is found exactly when the subject is, as nothing between them
        // can fail.
        EXPECT_EQ(reader.GetField(CertificateField::SubjectPublicKeyInfo, spki), c.subject);
    }
}

TEST(CertificateReader, Walk_stays_inside_the_TBSCertificate_and_refuses_unknown_selectors) {
    CertificateParts parts;
    // The TBSCertificate ends after the issuer; validity and the rest follow
    // it in the outer SEQUENCE.
    const Bytes head = Der(0x30, Cat({parts.version, parts.serial, parts.signature, parts.issuer}));
    const Bytes der = Der(0x30, Cat({head, parts.validity, parts.subject, parts.spki, parts.extensions}));
    const CertificateReader reader = Reader(der);
    EXPECT_EQ(Field(reader, &CertificateReader::GetIssuer), ToHex(parts.issuer));
    // The subject sits outside the TBSCertificate's length, so it is not found even though it is
    // in the buffer.
    EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), "");

    const CertificateReader whole = Reader(parts.Assemble());
    for (int selector : {0, 2, 3, 5, 10, 12, 18, 21, 255}) {
        // Seeded so the check below shows an unknown selector clears out, not just returns false.
        std::vector<std::uint8_t> out{1};
        EXPECT_FALSE(whole.GetField(static_cast<CertificateField>(selector), out)) << selector;
        EXPECT_TRUE(out.empty());
    }
}

TEST(CertificateReader, Reader_keeps_its_own_copy_and_an_empty_reader_finds_nothing) {
    Bytes der = CertificateParts().Assemble();
    const CertificateReader reader = Reader(der);
    // The source buffer is zeroed after construction, yet the subject still reads correctly, so
    // the reader holds its own bytes.
    std::fill(der.begin(), der.end(), 0);
    EXPECT_EQ(Field(reader, &CertificateReader::GetSubject), ToHex(CertificateParts().subject));

    // A null pointer with a nonzero length and a real pointer with a zero length must both yield a
    // reader that finds nothing.
    for (const CertificateReader& empty : {CertificateReader(nullptr, 100), CertificateReader(der.data(), 0)}) {
        for (const NamedGetter& g : kGetters) EXPECT_EQ(Field(empty, g.get), "") << g.field;
    }
}

}  // namespace
