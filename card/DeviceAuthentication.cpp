/*
 * Reads the host's DER-encoded RSA key pair and raw certificate bytes into the fixed-length fields
 * of HostCredentials and CvCertificate. It also does the protocol's arithmetic on fixed-length
 * big-endian numbers through Crypto++ integers. Both readers clear their output first, so a failed
 * read leaves no partial key or certificate. The arithmetic helpers end in Encode, which reduces
 * each result modulo 2^(8 length) so that it always fits the caller's buffer.
 */
#include "card/DeviceAuthentication.h"

#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "card/DesCipher.h"

using CryptoPP::Integer;

namespace {

constexpr unsigned kHostModulusBits = 1024;
constexpr std::size_t kPublicExponentBytes = 4;
constexpr std::uint8_t kSignatureTag[] = {0x5F, 0x37};
constexpr std::uint8_t kRemainderTag[] = {0x5F, 0x38};

// Reads a data object with the two-byte tag at the start of length bytes:
// its whole size, or 0 when the tag differs or the object runs past them.
std::size_t ObjectWithTag(const std::uint8_t* data, std::size_t length, const std::uint8_t (&tag)[2],
                          std::uint32_t& valueLength) {
    if (length < 3 || data[0] != tag[0] || data[1] != tag[1]) return 0;
    const int field = DecodeDerLength(data + 2, static_cast<std::uint32_t>(length - 2), valueLength);
    if (field < 0) return 0;
    const std::size_t header = 2 + static_cast<std::size_t>(field);
    // The value must fit in the bytes left after tag and length field; with a two-byte length
    // field, a 128-byte value gives 2 + 2 + 128 = 132.
    return valueLength <= length - header ? header + valueLength : 0;
}

// The number modulo 2^(8 length), as length big-endian bytes.
void Encode(Integer value, std::uint8_t* out, std::size_t length) {
    const Integer range = Integer::Power2(8 * length);
    // A negative difference wraps: for length 1, 1 - 2 is encoded as FF.
    value %= range;
    if (value.IsNegative()) value += range;
    value.Encode(out, length);
}

}  // namespace

bool ReadHostKey(const std::uint8_t* der, std::size_t length, HostCredentials& credentials) {
    // Cleared before any check, so every false return leaves the key parts empty.
    WipeBytes(credentials.modulus);
    WipeBytes(credentials.publicExponent);
    WipeBytes(credentials.privateExponent);
    if (der == nullptr || length == 0) return false;
    try {
        CryptoPP::ArraySource source(der, length, true);
        CryptoPP::RSA::PrivateKey key;
        key.Load(source);
        if (source.MaxRetrievable() != 0) return false;  // bytes after the key
        const Integer& n = key.GetModulus();
        const Integer& e = key.GetPublicExponent();
        const Integer& d = key.GetPrivateExponent();
        CryptoPP::AutoSeededRandomPool random;
        // A modulus of exactly 1024 bits fills all 128 bytes, and an exponent of at most 4 bytes
        // fits its field.
        if (n.BitCount() != kHostModulusBits || e.ByteCount() > kPublicExponentBytes || !key.Validate(random, 1))
            return false;
        // Sizes are set only after every check; each part is encoded left-padded with zeros, e.g.
        // the exponent 65537 as 00 01 00 01.
        credentials.modulus.resize(kDeviceAuthBlock);
        credentials.publicExponent.resize(kPublicExponentBytes);
        credentials.privateExponent.resize(kDeviceAuthBlock);
        n.Encode(credentials.modulus.data(), kDeviceAuthBlock);
        e.Encode(credentials.publicExponent.data(), kPublicExponentBytes);
        d.Encode(credentials.privateExponent.data(), kDeviceAuthBlock);
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

bool ReadCvCertificate(const std::uint8_t* data, std::size_t length, CvCertificate& certificate) {
    certificate = CvCertificate();
    if (data == nullptr) return false;
    std::uint32_t signatureLength = 0, remainderLength = 0;
    const std::size_t signature = ObjectWithTag(data, length, kSignatureTag, signatureLength);
    if (signature == 0 || signatureLength != kDeviceAuthBlock) return false;
    const std::size_t remainder =
        ObjectWithTag(data + signature, length - signature, kRemainderTag, remainderLength);
    // The remainder must hold a value and end at the last input byte, so trailing bytes fail the
    // read.
    if (remainder == 0 || remainderLength == 0 || signature + remainder != length) return false;
    certificate.signature.assign(data, data + signature);
    certificate.remainder.assign(data + signature, data + length);
    return true;
}

std::size_t FillRandomBytes(std::uint8_t* buffer, std::size_t length) {
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(buffer, length);
    return length;
}

void SubtractBigEndian(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t length) {
    // Both operands are read as unsigned big-endian numbers, and the result is complete before
    // Encode writes, so out may alias a or b.
    Encode(Integer(a, length) - Integer(b, length), out, length);
}

bool IsGreaterBigEndian(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    return Integer(a, length) > Integer(b, length);
}

std::uint8_t ShiftLeftOneBit(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    if (length == 0) return 0;
    const Integer value(in, length);
    // The carry is the top bit of the first byte: 80 01 gives carry 1 and out 00 02.
    const std::uint8_t carry = value.GetBit(8 * length - 1) ? 1 : 0;
    Encode(value << 1, out, length);
    return carry;
}
