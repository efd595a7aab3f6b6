// The device-authentication values the module uses where the registry names
// none: a host key pair (PKCS #8 DER) and its two card-verifiable
// certificates, issued under the device root key of the simulated Vemo RSA
// cards by zema-host-credentials. A deployment sets its own.
#pragma once

#include <string_view>

std::string_view DefaultDeviceAuthHostKey();
std::string_view DefaultDeviceAuthCertificate1();
std::string_view DefaultDeviceAuthCertificate2();
