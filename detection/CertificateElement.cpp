#include "detection/CertificateElement.h"

#include "card/DesCipher.h"

std::size_t WholeDerElementLength(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2) return 0;
    std::uint32_t content = 0;
    const int field = DecodeDerLength(data.data() + 1, static_cast<std::uint32_t>(data.size() - 1), content);
    if (field < 0 || content == 0) return 0;
    const std::uint64_t whole = 1ull + static_cast<std::uint64_t>(field) + content;
    return whole <= data.size() ? static_cast<std::size_t>(whole) : 0;
}

std::unique_ptr<CKO_Certificate> CertificateFromElement(const std::vector<std::uint8_t>& data,
                                                        CertificateFields fields) {
    const std::size_t length = WholeDerElementLength(data);
    if (length == 0) return nullptr;
    fields.value.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    return std::make_unique<CKO_Certificate>(fields);
}
