/*
 * Builds the card's EC key templates from the curve table. AppendTlv writes one tag-length-value
 * element. BuildEcKeyTemplate wraps the value in 86, assembles the template content, wraps that in
 * 7F48 or 7F49 and, for a private key, puts the control template in front. Each work buffer is a
 * SecretBytes, and output is written only once the whole result is known to fit. The per-curve
 * functions fix only the curve and whether the key is private.
 */
#include "objects/EcKeyTemplates.h"

#include <algorithm>

#include "card/SecretBytes.h"

namespace {

// The largest template content and element the builder makes.
constexpr std::uint32_t kTemplateLimit = 2048;

// The key format of the explicit templates, 0.4.0.127.0.7.1.1.2.2.1, the
// same for every curve.
constexpr std::uint8_t kKeyFormatOid[] = {0x06, 0x0A, 0x04, 0x00, 0x7F, 0x00, 0x07, 0x01, 0x01, 0x02, 0x02, 0x01};

// The control template for confidentiality up to the key reference: B8 03 84 01.
constexpr std::uint8_t kControlTemplateHead[] = {0xB8, 0x03, 0x84, 0x01};

// Takes any vector allocator, so the same append serves a SecretBytes and a plain vector.
template <class Allocator>
void Append(std::vector<std::uint8_t, Allocator>& out, const std::uint8_t* data, std::uint32_t size) {
    out.insert(out.end(), data, data + size);
}

// Appends one ready element of the curve table, such as its OID or a domain parameter, exactly as
// stored.
void Append(SecretBytes& out, const CurveBytes& bytes) { Append(out, bytes.data, bytes.size); }

}  // namespace

template <class Allocator>
bool AppendTlv(std::uint16_t tag, const std::uint8_t* value, std::uint32_t length,
               std::vector<std::uint8_t, Allocator>& out, std::uint32_t capacity) {
    // Cleared first, so every early return leaves out empty.
    out.clear();
    // Lengths above FFFF have no field in this form.
    if (length > 0xFFFF || (value == nullptr && length > 0)) return false;
    // Five bytes cover the largest header, two tag bytes plus an 82 xx xx field. length is at most
    // FFFF by now, so the sum cannot overflow.
    if (capacity < length + 5) return false;
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    // 126 bytes give 7E and 200 give 81 C8. 300 give 82 01 2C, so tag 7F49 over 300 bytes makes a
    // 305-byte element.
    if (length < 0x7F) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
    if (length > 0) Append(out, value, length);
    if (out.size() > capacity) {
        out.clear();
        return false;
    }
    return true;
}

template bool AppendTlv(std::uint16_t, const std::uint8_t*, std::uint32_t, std::vector<std::uint8_t>&, std::uint32_t);
template bool AppendTlv(std::uint16_t, const std::uint8_t*, std::uint32_t, SecretBytes&, std::uint32_t);

bool BuildEcKeyTemplate(const EcCurve& curve, bool isPrivate, bool shortForm, std::uint8_t keyReference,
                        const std::uint8_t* value, std::uint32_t valueLength, std::uint8_t* output,
                        std::uint32_t& outSize, std::uint32_t capacity) {
    outSize = 0;
    SecretBytes valueElement;
    // The value goes into its 86 element first. Against the 2048 limit and the five-byte
    // allowance, a value above 2043 bytes fails here.
    if (!AppendTlv(0x86, value, valueLength, valueElement, kTemplateLimit)) return false;

    SecretBytes content;
    // Only a private template takes the short form; a public one is always explicit, whatever
    // shortForm says.
    if (isPrivate && shortForm) {
        Append(content, curve.oid);
        content.insert(content.end(), valueElement.begin(), valueElement.end());
    } else {
        Append(content, kKeyFormatOid, sizeof kKeyFormatOid);
        // The explicit order puts the value's 86 between the order 85 and the cofactor 87, so the
        // cofactor is appended after it.
        for (const CurveBytes* element : {&curve.prime, &curve.a, &curve.b, &curve.basePoint, &curve.order})
            Append(content, *element);
        content.insert(content.end(), valueElement.begin(), valueElement.end());
        Append(content, curve.cofactor);
    }
    if (content.size() > kTemplateLimit) return false;

    SecretBytes keyTemplate;
    // Under the same 2048 limit, content above 2043 bytes is refused here even after passing the
    // check above.
    if (!AppendTlv(isPrivate ? 0x7F48 : 0x7F49, content.data(), static_cast<std::uint32_t>(content.size()), keyTemplate,
                   kTemplateLimit))
        return false;
    SecretBytes result;
    // B8 03 covers only 84 01 kr; the 7F48 template follows the control template rather than
    // sitting inside it.
    if (isPrivate) {
        Append(result, kControlTemplateHead, sizeof kControlTemplateHead);
        result.push_back(keyReference);
    }
    result.insert(result.end(), keyTemplate.begin(), keyTemplate.end());

    // With a null output or too small a capacity, nothing is copied and outSize stays 0: a
    // 140-byte result with capacity 128 returns false.
    if (output == nullptr || result.size() > capacity) return false;
    std::copy(result.begin(), result.end(), output);
    outSize = static_cast<std::uint32_t>(result.size());
    return true;
}

// Public templates use no key reference, so 0 is passed; every public builder has this shape.
bool BuildEcPublicKeyTemplateP256(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                  std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveP256, false, false, 0, point, pointLength, output, outSize, capacity);
}

bool BuildEcPublicKeyTemplateSecp384r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                       std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveSecp384r1, false, false, 0, point, pointLength, output, outSize, capacity);
}

bool BuildEcPublicKeyTemplateSecp256k1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                       std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveSecp256k1, false, false, 0, point, pointLength, output, outSize, capacity);
}

bool BuildEcPublicKeyTemplateBrainpoolP256r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveBrainpoolP256r1, false, false, 0, point, pointLength, output, outSize, capacity);
}

bool BuildEcPublicKeyTemplateBrainpoolP384r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveBrainpoolP384r1, false, false, 0, point, pointLength, output, outSize, capacity);
}

bool BuildEcPublicKeyTemplateBrainpoolP512r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity) {
    return BuildEcKeyTemplate(kCurveBrainpoolP512r1, false, false, 0, point, pointLength, output, outSize, capacity);
}

// The private builders pass shortForm on; with it set, the template carries the curve's OID
// instead of its explicit parameters.
bool BuildEcPrivateKeyTemplateP256(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                   std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                   bool shortForm) {
    return BuildEcKeyTemplate(kCurveP256, true, shortForm, keyReference, value, valueLength, output, outSize, capacity);
}

bool BuildEcPrivateKeyTemplateSecp384r1(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                        std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                        bool shortForm) {
    return BuildEcKeyTemplate(kCurveSecp384r1, true, shortForm, keyReference, value, valueLength, output, outSize,
                              capacity);
}

bool BuildEcPrivateKeyTemplateSecp256k1(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                        std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                        bool shortForm) {
    return BuildEcKeyTemplate(kCurveSecp256k1, true, shortForm, keyReference, value, valueLength, output, outSize,
                              capacity);
}

bool BuildEcPrivateKeyTemplateBrainpoolP256r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm) {
    return BuildEcKeyTemplate(kCurveBrainpoolP256r1, true, shortForm, keyReference, value, valueLength, output, outSize,
                              capacity);
}

bool BuildEcPrivateKeyTemplateBrainpoolP384r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm) {
    return BuildEcKeyTemplate(kCurveBrainpoolP384r1, true, shortForm, keyReference, value, valueLength, output, outSize,
                              capacity);
}

bool BuildEcPrivateKeyTemplateBrainpoolP512r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm) {
    return BuildEcKeyTemplate(kCurveBrainpoolP512r1, true, shortForm, keyReference, value, valueLength, output, outSize,
                              capacity);
}
