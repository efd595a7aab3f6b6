// Device authentication with key transport and the secure messaging that
// follows it, on the card's side: session keys from the exchanged key
// halves, send sequence counter, retail MAC and triple-DES enciphered data
// objects (87, 97, 99, 8E).
#pragma once

#include "sim/engine/Card.h"

namespace sim {

class CwaSecureMessaging : public SecureMessaging {
public:
    // Two-key triple-DES keys (16 bytes each) and the 8-byte counter.
    CwaSecureMessaging(Bytes encKey, Bytes macKey, Bytes ssc);

    std::optional<Command> Unwrap(const Command& protectedCommand, std::uint16_t& sw) override;
    Response Wrap(const Response& plain) override;

    const Bytes& Counter() const { return ssc_; }
    // The session keys, for tests that look for them in the module's memory.
    const Bytes& EncKey() const { return enc_; }
    const Bytes& MacKey() const { return mac_; }

private:
    Bytes Mac(const Bytes& input);  // increments the counter first

    Bytes enc_, mac_, ssc_;
};

// Session keys from the XOR of both key halves: SHA-1(K || 00000001) and
// SHA-1(K || 00000002), 16 bytes each.
void DeriveSessionKeys(const Bytes& kIfd, const Bytes& kIcc, Bytes& encKey, Bytes& macKey);

// ISO/IEC 9797-1 padding method 2, and the MAC algorithm 3 (retail MAC)
// over padded data with a zero start value.
Bytes PadMethod2(Bytes data);
Bytes RetailMac(const Bytes& key16, const Bytes& padded);
Bytes TripleDesCbc(bool encrypt, const Bytes& key16, const Bytes& data);

}  // namespace sim
