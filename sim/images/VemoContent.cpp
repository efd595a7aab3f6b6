#include "sim/images/VemoContent.h"

#include "sim/images/Builder.h"
#include "sim/images/Images.h"

namespace sim::images {

void AddVemoSignatureFiles(File& app, std::uint8_t userRef, std::uint8_t soRef) {
    const CardKey& key = Key("rsa2048-d");
    AddKey(app, userRef, key, true, false, {userRef});
    app.defaultSignKey = userRef;
    AccessRules rules = PublicRead(Pins({soRef}));
    AddRecords(app, 0x4531, {key.Modulus(), key.Exponent()}, rules, 2, 0x200);
    // The signature key's description: 7A, length, 93 02 00 01 (the key of
    // this card's kind, not of a model M card).
    AddRecords(app, 0x5349, {FromHex("7A08930200010000")}, rules, 4, 0x40);
    AddCertificateFile(app, 0xC000, Certificate("Vemo Signature", key, 900, false), rules);
    AddCertificateFile(app, 0xC008, Certificate("Vemo Signature renewed", key, 901, false), rules);
    // The root key information: a public-key template.
    AddBinary(app, 0xB000, FromHex("7F4903810100 820103"), rules);
}

void AddEsignFiles(File& app, std::uint8_t userRef, std::uint8_t soRef) {
    const CardKey& key = Key("bp256-a");
    AddKey(app, 0x84, key, true, false, {userRef});
    app.defaultSignKey = 0x84;
    AddCertificateFile(app, 0xC001, Certificate("eSign Signature", key, 950, false), PublicRead(Pins({soRef})));
}

}  // namespace sim::images
