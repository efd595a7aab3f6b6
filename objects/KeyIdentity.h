// What tells one key of the card from another where a place may hold
// another key by now, and what the card told of a private key the token
// shows no public value of.
#pragma once

#include <cstdint>
#include <vector>

// A key as the card holds it: its public value (an RSA modulus without
// leading zero bytes, or an EC point 04 || X || Y). An empty value: no key.
struct KeyIdentity {
    bool rsa = true;
    std::vector<std::uint8_t> value;
};

// What the card told of a private key when the token took the key in, where
// the token shows no public value of it: nothing yet (it was not asked, or
// its answer could not tell); the public key it holds under the key's
// reference (the identity; an empty value when it holds none there); or
// that it never tells, refusing the command that reads it.
struct HeldKey {
    enum class Word { NotTold, Told, NeverTells };
    Word word = Word::NotTold;
    KeyIdentity key;
};
