// The token's EC public keys made ready for verification on the host, by
// curve and point. A point's own precomputation costs a few verifications'
// worth and pays for itself when the key verifies again, as a peer's or a
// CA's key does: it is made on the first verification and kept until the
// token goes. A few keys at most are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcrypto/HostCrypto.h"

class PreparedEcdsaKeys {
public:
    // The key of the curve and point, made ready on first use; null when the
    // key is not usable.
    std::shared_ptr<const EcdsaPublicKey> Find(std::uint32_t curveId, const std::vector<std::uint8_t>& x,
                                               const std::vector<std::uint8_t>& y);
    void Clear() { keys_.clear(); }

private:
    std::unordered_map<std::string, std::shared_ptr<const EcdsaPublicKey>> keys_;
};
