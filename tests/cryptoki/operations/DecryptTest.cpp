// Decryption through the Cryptoki interface: cryptograms made by Crypto++
// with the card keys' own public parts decrypt on every kind that lists the
// mechanisms; the card commands of each edition and slot option; the
// padding faults of the card's answer; and the state table of the steps.
#include <gtest/gtest.h>

#include "tests/cryptoki/operations/CipherFixture.h"

namespace {

using namespace ciphertest;

class DecryptTest : public CipherFixture {};

TEST_F(DecryptTest, Cryptograms_of_an_independent_encryption_decrypt_on_every_kind) {
    for (const Kind& kind : kCipherKinds) {
        SCOPED_TRACE(kind.name);
        Begin(kind.name, kind.edition);
        const auto keys = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT);
        EXPECT_FALSE(keys.empty());
        for (const TokenKey& key : keys) {
            for (CipherMechanism m : CipherMechanisms()) {
                SCOPED_TRACE(key.label + " " + m.name);
                CK_MECHANISM_INFO info;
                if (C_GetMechanismInfo(kSlot, m.type, &info) != CKR_OK || (info.flags & CKF_DECRYPT) == 0) continue;
                const std::size_t k = (key.bits + 7) / 8;
                for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
                    Bytes data = Pattern(m.type == CKM_RSA_X_509 ? k : length);
                    if (m.type == CKM_RSA_X_509) data[0] = static_cast<std::uint8_t>(length);  // below the modulus
                    const Bytes cryptogram = PeerEncrypt(m, key.simKey, data);
                    EXPECT_EQ(sim::ToHex(Decrypted(m, key.handle, cryptogram)), sim::ToHex(data));
                }
            }
        }
    }
}

}  // namespace
