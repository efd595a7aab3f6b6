// zema-card-keys: prints the private keys of a simulated card kind as
// PKCS #8 PEM, so that another implementation can sign with them: every
// private key of the kind's card (in a DF's key table or in its key files),
// then the fixed test keys, whose public halves some images keep in public-key
// files. Each key follows a comment line that tells where it comes from.
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "sim/engine/KeyRecords.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"

using namespace sim;

namespace {

void Usage() {
    std::cerr << "usage: zema-card-keys --card KIND [--card-only]\n"
                 "\n"
                 "Prints the private keys of the kind's card as PKCS #8 PEM, then the fixed\n"
                 "test keys (not with --card-only).\n";
}

void PrintPem(const std::string& where, const CardKey& key) {
    const Bytes der = key.Pkcs8();
    std::string base64;
    CryptoPP::StringSource(der.data(), der.size(), true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), true, 64));
    std::printf("# %s\n-----BEGIN PRIVATE KEY-----\n%s-----END PRIVATE KEY-----\n", where.c_str(), base64.c_str());
}

std::string Hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Every private key that the DF and the DFs below it hold, by their path.
void PrintKeysOf(File& df, const std::string& path) {
    for (int ref = 0; ref <= 0xFF; ++ref) {
        const auto inRecords = KeyFromRecords(df, std::uint8_t(ref));
        const auto inTable = df.keys.find(std::uint8_t(ref));
        const CardKey* key = inRecords ? &inRecords->key : inTable != df.keys.end() ? &inTable->second.key : nullptr;
        if (key != nullptr && key->HasPrivate()) PrintPem(path + " key " + Hex4(std::uint16_t(ref)).substr(2), *key);
    }
    for (const auto& child : df.children)
        if (child->IsDf()) PrintKeysOf(*child, path + "/" + Hex4(child->fid));
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind;
    bool cardOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--card" && i + 1 < argc) {
            kind = argv[++i];
        } else if (a == "--card-only") {
            cardOnly = true;
        } else {
            Usage();
            return 2;
        }
    }
    const auto card = kind.empty() ? nullptr : MakeCard(kind);
    if (card == nullptr) {
        Usage();
        return 2;
    }
    PrintKeysOf(card->Mf(), Hex4(card->Mf().fid));
    if (!cardOnly)
        for (const std::string& name : TestKeyNames()) PrintPem("test key " + name, images::Key(name));
    return 0;
}
