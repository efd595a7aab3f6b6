// zema-host-credentials: prints the registry values of device authentication
// for the simulated Vemo RSA cards: a host key pair and its two
// card-verifiable certificates, the first signed with the cards' device root
// key (their key 71), the second with the host CA key the first certifies.
// The keys are derived from a label, so the same label always gives the same
// values.
#include <cstdio>
#include <iostream>
#include <string>

#include <cryptopp/sha.h>

#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"

using namespace sim;

namespace {

void Usage() {
    std::cerr << "usage: zema-host-credentials [--label TEXT] [--issuer KEY]\n"
                 "\n"
                 "Prints \"DeviceAuthHostKey\", \"DeviceAuthCertificate1\" and \"DeviceAuthCertificate2\"\n"
                 "in the .reg format, for keys derived from TEXT (default \"p11zema\").\n"
                 "  --issuer KEY   sign the first certificate with another key than the cards'\n"
                 "                 device root key (a derived key name: derived-rsa1024:NAME)\n";
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& text, std::size_t length) {
    Bytes out(text.begin(), text.end());
    out.resize(length, ' ');
    return out;
}

// The certified public key closes the certificate's content: the modulus
// (128 bytes) and the exponent (4 bytes).
Bytes PublicKeyPart(const CardKey& key) {
    Bytes exponent = key.Exponent();
    exponent.insert(exponent.begin(), 4 - exponent.size(), 0x00);
    return Cat({key.Modulus(), exponent});
}

// A card-verifiable certificate of the subject's key under the issuer's key:
// ISO/IEC 9796-2 signature with SHA-1 (6A || the first 106 bytes of the
// content || hash || BC) in DO 5F37, the rest of the content in DO 5F38.
Bytes CvCertificate(const CardKey& issuer, const CardKey& subject, const Bytes& header) {
    const Bytes content = Cat({header, PublicKeyPart(subject)});
    Bytes hash(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(hash.data(), content.data(), content.size());
    const Bytes message = Cat({{0x6A}, Bytes(content.begin(), content.begin() + 106), hash, {0xBC}});
    Bytes out = MakeTlv(0x5F37, *issuer.RsaPrivateRaw(message));
    AppendTlv(out, 0x5F38, Bytes(content.begin() + 106, content.end()));
    return out;
}

void PrintValue(const char* name, const Bytes& value) {
    std::printf("\"%s\"=hex:", name);
    for (std::size_t i = 0; i < value.size(); ++i) std::printf(i == 0 ? "%02x" : ",%02x", value[i]);
    std::printf("\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string label = "p11zema", issuerName = images::kDeviceRootKey;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--label" || a == "--issuer") && i + 1 < argc) {
            (a == "--label" ? label : issuerName) = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    const CardKey& issuer = images::Key(issuerName);
    const CardKey& hostCa = images::Key("derived-rsa1024:" + label + "-host-ca");
    const CardKey& host = images::Key("derived-rsa1024:" + label + "-host");
    // Profile byte, authority reference, holder reference, holder
    // authorisation and an algorithm identifier: 38 bytes before the key in
    // the first certificate, 37 in the second.
    const Bytes first = Cat({{0x41}, Text("ZEMADR71", 8), Text(label + "-CA", 16), Bytes(7, 0x00),
                             {0x2B, 0x24, 0x03, 0x04, 0x02, 0x02}});
    const Bytes second = Cat({{0x41}, Text(label + "-CA", 8), Text(label + "-HOST", 16), Bytes(7, 0x00),
                              {0x2B, 0x24, 0x03, 0x04, 0x02}});
    PrintValue("DeviceAuthHostKey", host.Pkcs8());
    PrintValue("DeviceAuthCertificate1", CvCertificate(issuer, hostCa, first));
    PrintValue("DeviceAuthCertificate2", CvCertificate(hostCa, host, second));
    return 0;
}
