#pragma once

// SHA-256 of a byte string, for the examples' echo of a body, from OpenSSL's libcrypto.

#include <array>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

namespace Kelo::Examples {

// The 32-byte digest of `message`. Throws std::runtime_error when libcrypto fails.
inline std::string Sha256(std::string const& message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return std::string(reinterpret_cast<char const*>(digest.data()), size);
}

} // namespace Kelo::Examples
