// Gathered reads under secure messaging. A protected answer to a short
// command holds at most 256 bytes, which leaves room for fewer plain bytes
// than a plain piece of 256, and a card status other than 9000 (such as 6B00
// for a read at the end of a file) fails the whole exchange. So the pieces
// ask for no more than fits, a piece of fewer than kSecureReadPiece bytes is
// the last one, and every further piece starts at the last byte already
// received: it always lies inside the file, and the byte read twice is
// checked to be the same.
#include "card/BerTlv.h"
#include "card/CommandApdu.h"
#include "iso7816/Instructions.h"
#include "card/SecretBytes.h"
#include "card/SecureMessagingChannel.h"
#include "card/ZEMA_Card.h"

using namespace plat;
using namespace ins;

namespace {

constexpr std::uint32_t kPiece = SecureMessagingChannel::kSecureReadPiece;

std::uint8_t High(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

}  // namespace

LONG ZEMA_Card::ReadBinaryProtected(std::uint16_t offset) {
    if (offset > kMaxBinaryOffset) return SCARD_E_INVALID_PARAMETER;
    SecretBytes gathered;
    for (bool first = true;; first = false) {
        const std::uint32_t at = first ? offset : offset + static_cast<std::uint32_t>(gathered.size()) - 1;
        if (at > kMaxBinaryOffset) break;
        LONG rv = Send(BuildCommandApduWithLe(cla, INS_READ_BINARY, High(at), Low(at), kPiece, nullptr, 0));
        if (rv != SCARD_S_SUCCESS) return rv;
        if (!first && (response.empty() || response.front() != gathered.back())) {
            ClearResponse();
            return SCARD_F_UNKNOWN_ERROR;
        }
        const std::size_t fresh = response.size() - (first ? 0 : 1);
        if (gathered.size() + fresh > kMaxResponseLength) {
            ClearResponse();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        gathered.insert(gathered.end(), response.end() - static_cast<long>(fresh), response.end());
        if (response.size() < kPiece) break;
    }
    ReplaceResponseData(gathered);
    statusWord = kSwSuccess;
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::ReadRecordProtected(std::uint8_t record) {
    SecretBytes gathered;
    for (bool first = true;; first = false) {
        const std::uint32_t at = first ? 0 : static_cast<std::uint32_t>(gathered.size()) - 1;
        if (at > kMaxRecordOffset) break;
        const std::uint8_t data[] = {TAG_OFFSET, 0x02, High(at), Low(at)};
        // Short form with Le kPiece: the builder would ask Le 00 after data.
        std::vector<std::uint8_t> apdu =
            BuildCommandApduNoLe(cla, INS_READ_RECORD_ODD, record, kRecordByNumber, data, sizeof data);
        apdu.push_back(static_cast<std::uint8_t>(kPiece));
        LONG rv = Send(std::move(apdu));
        if (rv != SCARD_S_SUCCESS) return rv;
        const std::uint8_t* value = nullptr;
        std::size_t valueLength = 0;
        RecordDataOf(response, value, valueLength);
        if (!first && (valueLength == 0 || value[0] != gathered.back())) {
            ClearResponse();
            return SCARD_F_UNKNOWN_ERROR;
        }
        const std::size_t skip = first ? 0 : 1;
        const RecordPiece judged = JudgeRecordPiece(response, value, valueLength, valueLength - skip, kPiece);
        if (judged == RecordPiece::Fault) {
            ClearResponse();
            return SCARD_F_UNKNOWN_ERROR;
        }
        if (gathered.size() + valueLength - skip > kMaxResponseLength) {
            ClearResponse();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        gathered.insert(gathered.end(), value + skip, value + valueLength);
        if (judged == RecordPiece::Last) break;
    }
    ReplaceResponseData(gathered);
    statusWord = kSwSuccess;
    return SCARD_S_SUCCESS;
}
