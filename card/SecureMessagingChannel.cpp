/*
 * Protects plain commands and checks protected answers with two-key triple-DES. WrapSecureApdu
 * enciphers the data into DO 87, adds the Le object, and appends DO 8E with a retail MAC over the
 * secured header and those objects. UnwrapSecureResponse checks an answer's trailing MAC, then
 * walks its data objects to recover the data and status word. Both go through Mac, which advances
 * the shared send sequence counter by one per call, so calls must follow the order of the
 * exchanges with the card. The keys and counter are fixed at construction.
 */
#include "card/SecureMessagingChannel.h"

#include <algorithm>

#include <cryptopp/misc.h>

#include "card/DesCipher.h"
#include "card/SecretBytes.h"

using namespace plat;

namespace {

// ORed into the class byte of every protected command, which is also the first byte of the MAC
// input, so the MAC covers the class byte with these bits set.
constexpr std::uint8_t kSecureClassBits = 0x0C;
constexpr std::uint8_t TAG_PLAIN = 0x81;
constexpr std::uint8_t TAG_CRYPTOGRAM = 0x87;
constexpr std::uint8_t TAG_LE = 0x97;
constexpr std::uint8_t TAG_STATUS = 0x99;
constexpr std::uint8_t TAG_MAC = 0x8E;
constexpr std::uint8_t kPaddingContent = 0x01;  // padded per ISO/IEC 9797-1 method 2
constexpr std::uint32_t kMacLength = 8;
// Ten bytes: counted into the Lc of every protected command, and cut from the end of an answer to
// find the bytes its MAC covers.
constexpr std::uint32_t kMacObject = 2 + kMacLength;  // 8E 08 MAC
constexpr std::uint32_t kMaxLc = 0xFFFF;

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

// Each argument must point at no fewer bytes than its array holds (16, 16 and 8); the bytes are
// copied in.
SecureMessagingChannel::SecureMessagingChannel(const std::uint8_t enc[16], const std::uint8_t mac[16],
                                               const std::uint8_t counter[8]) {
    std::copy_n(enc, encKey.size(), encKey.begin());
    std::copy_n(mac, macKey.size(), macKey.begin());
    std::copy_n(counter, ssc.size(), ssc.begin());
}

SecureMessagingChannel::~SecureMessagingChannel() {
    CryptoPP::SecureWipeBuffer(encKey.data(), encKey.size());
    CryptoPP::SecureWipeBuffer(macKey.data(), macKey.size());
}

// The counter moves before the DES step, so even a failed MAC uses up one counter value; the ECB
// step uses only the first 8 key bytes.
bool SecureMessagingChannel::Mac(const std::uint8_t* padded, std::size_t length, std::uint8_t mac[8]) {
    IncrementCounter8(ssc.data());
    // Starting from DES(K1, SSC) equals the MAC over SSC followed by the input.
    std::uint8_t iv[8];
    if (!DesCipher(true, kDesEcb, macKey.data(), 8, ssc.data(), iv, 8)) return false;
    return ComputeRetailMac(macKey.data(), padded, static_cast<std::uint32_t>(length), mac, iv) == 0;
}

LONG SecureMessagingChannel::WrapSecureApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                            bool extended, const std::uint8_t* data, std::uint32_t dataLength,
                                            const std::uint8_t* le, std::uint32_t leCount,
                                            std::vector<std::uint8_t>& command) {
    // Emptied first so that an early refusal returns no partial command; more than two Le bytes,
    // or a missing buffer for a nonzero count, is refused.
    command.clear();
    if (leCount > 2 || (leCount > 0 && le == nullptr) || (dataLength > 0 && data == nullptr))
        return SCARD_F_INTERNAL_ERROR;
    const std::uint8_t securedCla = static_cast<std::uint8_t>(cla | kSecureClassBits);

    std::vector<std::uint8_t> leObject;
    if (leCount > 0) {
        leObject = {TAG_LE, static_cast<std::uint8_t>(leCount)};
        leObject.insert(leObject.end(), le, le + leCount);
    }
    std::vector<std::uint8_t> dataObject;
    if (dataLength > 0) {
        SecretBytes padded(data, data + dataLength);
        PadIso9797Method2(padded);
        const auto n = static_cast<std::uint32_t>(padded.size());
        // The DO 87 value is the padding-content byte plus n enciphered bytes, so n + 1 must fit
        // the largest extended Lc.
        if (n + 1 > kMaxLc) return SCARD_F_INTERNAL_ERROR;
        dataObject = {TAG_CRYPTOGRAM};
        // Example: 5 data bytes padded to 8 give n = 8, and the object is 87, the encoded length
        // of 9, then 01 and 8 cipher bytes.
        Append(dataObject, EncodeDerLength(n + 1));
        dataObject.push_back(kPaddingContent);
        const std::size_t at = dataObject.size();
        dataObject.resize(at + n);
        if (!DesCipher(true, kDesCbc, encKey.data(), 16, padded.data(), dataObject.data() + at, n))
            return SCARD_F_INTERNAL_ERROR;
    }

    // The secured header padded to one 8-byte block, then DO 87 and DO 97 exactly as they go out,
    // is what the MAC covers.
    std::vector<std::uint8_t> macInput = {securedCla, ins, p1, p2, 0x80, 0x00, 0x00, 0x00};
    Append(macInput, dataObject);
    Append(macInput, leObject);
    PadIso9797Method2(macInput);
    std::uint8_t mac[kMacLength];
    // From here on the counter has moved, even if the Lc check below refuses the command.
    if (!Mac(macInput.data(), macInput.size(), mac)) return SCARD_F_INTERNAL_ERROR;

    // Example: an 11-byte DO 87 and no Le give lc = 11 + 0 + 10 = 21, which fits one Lc byte;
    // anything past 255 needs the extended form.
    const std::size_t lc = dataObject.size() + leObject.size() + kMacObject;
    if (lc > (extended ? kMaxLc : 0xFFu)) return SCARD_F_INTERNAL_ERROR;
    command = {securedCla, ins, p1, p2};
    // Extended Lc is 00 followed by two bytes, high byte first; the trailing Le is left for the
    // caller to add.
    if (extended) {
        command.insert(command.end(), {0x00, static_cast<std::uint8_t>(lc >> 8), static_cast<std::uint8_t>(lc)});
    } else {
        command.push_back(static_cast<std::uint8_t>(lc));
    }
    Append(command, dataObject);
    Append(command, leObject);
    command.insert(command.end(), {TAG_MAC, static_cast<std::uint8_t>(kMacLength)});
    command.insert(command.end(), mac, mac + kMacLength);
    return SCARD_S_SUCCESS;
}

LONG SecureMessagingChannel::UnwrapSecureResponse(const std::uint8_t* answer, std::uint32_t length,
                                                  std::vector<std::uint8_t>& data, std::uint8_t& sw1,
                                                  std::uint8_t& sw2) {
    WipeBytes(data);
    sw1 = sw2 = 0;
    // Nine bytes or fewer cannot hold the 10-byte DO 8E that must end the answer.
    if (answer == nullptr || length <= 9) return SCARD_F_INTERNAL_ERROR;

    // DO 81 carries plain data: the copy is wiped like the data itself.
    SecretBytes macInput(answer, answer + (length - kMacObject));
    // The MAC covers every byte before the final 10, taken to be 8E 08 and the MAC itself.
    PadIso9797Method2(macInput);
    std::uint8_t mac[kMacLength];
    if (!Mac(macInput.data(), macInput.size(), mac)) return SCARD_F_INTERNAL_ERROR;
    // The card's MAC is read from the last 8 bytes and compared in constant time.
    if (!CryptoPP::VerifyBufsEqual(mac, answer + (length - kMacLength), kMacLength)) return SCARD_F_INTERNAL_ERROR;

    // Objects are read in order until DO 8E is reached; each step reads a tag and an encoded
    // length and refuses a value that runs past the answer. A later DO 81 or DO 87 replaces data
    // taken from an earlier one.
    for (std::uint32_t at = 0; at < length;) {
        const std::uint8_t tag = answer[at];
        std::uint32_t valueLength = 0;
        const int field = DecodeDerLength(answer + at + 1, length - at - 1, valueLength);
        if (field < 0) return SCARD_F_INTERNAL_ERROR;
        const std::uint32_t start = at + 1 + static_cast<std::uint32_t>(field);
        if (valueLength > length - start) return SCARD_F_INTERNAL_ERROR;  // runs past the answer
        const std::uint8_t* value = answer + start;
        switch (tag) {
        case TAG_PLAIN:
            WipeBytes(data);
            data.assign(value, value + valueLength);
            break;
        case TAG_CRYPTOGRAM: {
            // The cryptogram after the padding-content byte must be whole 8-byte blocks: a
            // valueLength of 17 gives n = 16, while 16 is refused. The padding-content byte is
            // skipped.
            if (valueLength < 1 || (valueLength - 1) % 8 != 0) return SCARD_F_INTERNAL_ERROR;
            const std::uint32_t n = valueLength - 1;
            WipeBytes(data);
            data.resize(n);
            if (!DesCipher(false, kDesCbc, encKey.data(), 16, value + 1, data.data(), n)) return SCARD_F_INTERNAL_ERROR;
            // The padding starts at the last 80, searched down to the second byte.
            for (std::uint32_t i = n; i-- > 1;) {
                if (data[i] == 0x80) {
                    // Example: 16 deciphered bytes with 80 at index 11 and zeros after it leave 11
                    // bytes of data.
                    data.resize(i);
                    break;
                }
            }
            break;
        }
        case TAG_STATUS:
            if (valueLength != 2) return SCARD_F_INTERNAL_ERROR;
            sw1 = value[0];
            sw2 = value[1];
            break;
        case TAG_MAC:
            // Reaching DO 8E ends the walk with success, since its MAC was already compared above.
            return SCARD_S_SUCCESS;
        default:
            return SCARD_F_INTERNAL_ERROR;
        }
        at = start + valueLength;
    }
    return SCARD_F_INTERNAL_ERROR;  // no DO 8E
}
