// The public point of an EC private value, as an import compares it with a
// public key the card already holds.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "sim/engine/Keys.h"

namespace {

using sim::Bytes;

// For each of the three curves, the point computed from the curve's DER OID and the private value
// must equal the point the test key carries.
TEST(EcPublicPointTest, Private_value_gives_the_keys_point_on_its_curve) {
    for (const char* name : {"p256-c", "bp256-a", "p384-a"}) {
        SCOPED_TRACE(name);
        const sim::CardKey key = sim::TestKey(name);
        const Bytes oid = key.CurveOidDer();
        const Bytes value = key.EcPrivateValue();
        EXPECT_EQ(EcPublicPointOf(oid.data(), oid.size(), value.data(), value.size()), key.EcPoint());
        // Leading zero bytes change nothing.
        Bytes padded(4, 0x00);
        // Four zero bytes in front make the value longer than the curve's size, yet it is read as
        // the same integer.
        padded.insert(padded.end(), value.begin(), value.end());
        EXPECT_EQ(EcPublicPointOf(oid.data(), oid.size(), padded.data(), padded.size()), key.EcPoint());
    }
}

TEST(EcPublicPointTest, Unknown_curve_and_values_out_of_range_give_none) {
    const sim::CardKey key = sim::TestKey("p256-c");
    const Bytes oid = key.CurveOidDer();
    const Bytes value = key.EcPrivateValue();
    const Bytes unknown = sim::FromHex("06032A0304");
    // An OID outside the function's table, or the right OID cut short by one byte, gives an empty
    // result.
    EXPECT_TRUE(EcPublicPointOf(unknown.data(), unknown.size(), value.data(), value.size()).empty());
    EXPECT_TRUE(EcPublicPointOf(oid.data(), oid.size() - 1, value.data(), value.size()).empty());
    // Zero and 32 bytes of 0xFF both lie outside the P-256 private range, and a null value has
    // nothing to read; each gives an empty result.
    const Bytes zero(32, 0x00), huge(32, 0xFF);
    EXPECT_TRUE(EcPublicPointOf(oid.data(), oid.size(), zero.data(), zero.size()).empty());
    EXPECT_TRUE(EcPublicPointOf(oid.data(), oid.size(), huge.data(), huge.size()).empty());
    EXPECT_TRUE(EcPublicPointOf(oid.data(), oid.size(), nullptr, 0).empty());
}

}  // namespace
