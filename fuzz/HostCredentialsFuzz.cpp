// The readers of the device-authentication settings over arbitrary bytes:
// the host key (PKCS #8 DER) and a card-verifiable certificate are read only
// inside the bytes given, and what is taken has the form asked for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/DeviceAuthentication.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    CvCertificate certificate;
    if (ReadCvCertificate(p, size, certificate)) {
        if (certificate.signature.size() + certificate.remainder.size() != size ||
            certificate.signature.size() < 2 + kDeviceAuthBlock || certificate.remainder.size() < 3)
            __builtin_trap();
    } else if (!certificate.signature.empty() || !certificate.remainder.empty()) {
        __builtin_trap();
    }
    HostCredentials host;
    if (ReadHostKey(p, size, host)) {
        if (host.modulus.size() != kDeviceAuthBlock || host.privateExponent.size() != kDeviceAuthBlock ||
            host.publicExponent.size() != 4)
            __builtin_trap();
    } else if (!host.modulus.empty() || !host.privateExponent.empty() || !host.publicExponent.empty()) {
        __builtin_trap();
    }
    return 0;
}
