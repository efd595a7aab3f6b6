// Thrown by the raw RSA public function of encryption for a value that is not
// below the modulus: such a value cannot be encrypted as it is, and taking it
// modulo the modulus would encrypt other data. The encryption step answers it
// with CKR_DATA_LEN_RANGE, every other exception with CKR_FUNCTION_FAILED.
#pragma once

#include <stdexcept>

class RsaInputOutOfRange : public std::out_of_range {
public:
    RsaInputOutOfRange() : std::out_of_range("RSA input not below the modulus") {}
};
