#include "hostcrypto/RsaDecoding.h"

#include <cstring>

#include <cryptopp/oaep.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

namespace {

// The fewest padding bytes of a type-2 block.
constexpr std::size_t kMinimumPadding = 8;

// Decodes with Crypto++'s EME-OAEP of the hash H; the block is handed over
// as a padded block of 8 * length - 1 bits, so that its first byte must be
// 00. Crypto++ writes at most MaxUnpaddedLength of that, which is below
// length. A block too short for 00, seed, label hash and 01 is refused here:
// Crypto++ would unmask it past its end.
template <class H>
bool DecodeWith(const std::uint8_t* block, std::size_t length, std::uint8_t* message, std::size_t& messageLength,
                const CryptoPP::NameValuePairs& parameters) {
    if (length < 2 * H::DIGESTSIZE + 2) return false;
    const CryptoPP::OAEP<H> oaep;
    const std::size_t bits = 8 * length - 1;
    const CryptoPP::DecodingResult result = oaep.Unpad(block, bits, message, parameters);
    if (!result.isValidCoding) return false;
    messageLength = result.messageLength;
    return true;
}

struct OaepDecoder {
    CK_MECHANISM_TYPE hashAlg;
    bool (*decode)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t&, const CryptoPP::NameValuePairs&);
};

// OAEP decoding by hashAlg: EME-OAEP with that hash and MGF1 over it.
const OaepDecoder kOaepDecoders[] = {
    {CKM_SHA_1, DecodeWith<CryptoPP::SHA1>},
    {CKM_RIPEMD160, DecodeWith<CryptoPP::RIPEMD160>},
    {CKM_SHA256, DecodeWith<CryptoPP::SHA256>},
    {CKM_SHA384, DecodeWith<CryptoPP::SHA384>},
    {CKM_SHA512, DecodeWith<CryptoPP::SHA512>},
};

}  // namespace

bool RemovePkcs1Type2(const std::uint8_t* block, std::size_t length, std::uint8_t* message,
                      std::size_t& messageLength) {
    messageLength = 0;
    if (block == nullptr || message == nullptr || length < 3 + kMinimumPadding) return false;
    if (block[0] != 0x00 || block[1] != 0x02) return false;
    const std::uint8_t* separator = static_cast<const std::uint8_t*>(std::memchr(block + 2, 0x00, length - 2));
    if (separator == nullptr || separator - (block + 2) < static_cast<std::ptrdiff_t>(kMinimumPadding)) return false;
    const std::uint8_t* start = separator + 1;
    messageLength = static_cast<std::size_t>(block + length - start);
    std::memcpy(message, start, messageLength);
    return true;
}

bool DecodeOaep(const std::uint8_t* block, std::size_t length, CK_MECHANISM_TYPE hashAlg, std::uint8_t* message,
                std::size_t& messageLength, const std::uint8_t* label, std::size_t labelLength) {
    messageLength = 0;
    if (block == nullptr || message == nullptr || length == 0) return false;
    if (label == nullptr && labelLength != 0) return false;
    const auto parameters = CryptoPP::MakeParameters(CryptoPP::Name::EncodingParameters(),
                                                     CryptoPP::ConstByteArrayParameter(label, labelLength), false);
    for (const OaepDecoder& decoder : kOaepDecoders)
        if (decoder.hashAlg == hashAlg) return decoder.decode(block, length, message, messageLength, parameters);
    return false;
}
