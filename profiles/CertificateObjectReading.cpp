// A certificate read from its card file into a certificate object.
#include <memory>
#include <vector>

#include "card/DesCipher.h"
#include "card/ZEMA_Card.h"
#include "cryptoki/token/TokenSlot.h"
#include "objects/CKO_Certificate.h"
#include "profiles/TokenDetector.h"

// The file holds the DER certificate from its first byte, often followed by
// unused bytes up to the file's size; the certificate's own length tells
// where it ends. A length that claims more than the file holds gives no
// certificate.
std::unique_ptr<CKO_Certificate> TokenDetector::ReadCertificateObject(TokenSlot& slot, std::uint16_t fid,
                                                                      const std::vector<std::uint8_t>& aid,
                                                                      const std::string& label) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr || !card->Succeeded(card->SelectEF(fid)) || !card->Succeeded(card->ReadBinary(0)))
        return nullptr;
    const std::vector<std::uint8_t>& file = card->Response();
    if (file.size() < 2) return nullptr;
    const auto available = static_cast<std::uint32_t>(file.size() - 1);
    std::uint32_t contentLength = 0;
    const int fieldSize = DecodeDerLength(file.data() + 1, available, contentLength);
    if (fieldSize <= 0 || contentLength == 0 || contentLength > available - static_cast<std::uint32_t>(fieldSize))
        return nullptr;
    const std::size_t total = 1 + static_cast<std::size_t>(fieldSize) + contentLength;

    CertificateFields fields;
    fields.label = label;
    fields.aid = aid;
    fields.keyReference = 0;
    fields.fid = fid;
    fields.certificateType = CKC_X_509;
    fields.value.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(total));
    fields.trusted = true;
    fields.modifiable = true;
    return std::make_unique<CKO_Certificate>(fields);
}
