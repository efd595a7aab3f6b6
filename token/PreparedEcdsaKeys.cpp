/*
 * Looks up the prepared key by curve and point, preparing it and storing it on a miss.
 */
#include "token/PreparedEcdsaKeys.h"

std::shared_ptr<const EcdsaPublicKey> PreparedEcdsaKeys::Find(std::uint32_t curveId,
                                                              const std::vector<std::uint8_t>& x,
                                                              const std::vector<std::uint8_t>& y) {
    constexpr std::size_t kKeysKept = 16;
    // The name is the curve id's bytes, then the length of x as one byte, then x and y; for x
    // under 256 bytes that length keeps each split between x and y apart.
    std::string name(reinterpret_cast<const char*>(&curveId), sizeof curveId);
    name.push_back(static_cast<char>(x.size()));
    name.append(x.begin(), x.end());
    name.append(y.begin(), y.end());
    const auto found = keys_.find(name);
    if (found != keys_.end()) return found->second;
    std::shared_ptr<const EcdsaPublicKey> key =
        EcdsaPublicKey::Prepare(curveId, x.data(), x.size(), y.data(), y.size(), true);
    if (key == nullptr) return nullptr;
    // At 16 keys the whole map is emptied rather than one entry dropped; a caller still holding a
    // key keeps it through its shared_ptr.
    if (keys_.size() >= kKeysKept) keys_.clear();
    keys_.emplace(std::move(name), key);
    return key;
}
