#pragma once

// SHA-256 computed over bytes as they arrive, from OpenSSL's libcrypto, so that a body is
// hashed without being held.

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

namespace Kelo::Examples {

class Sha256 {
public:
    // Throws std::runtime_error when libcrypto fails, as do the other members.
    Sha256() : context_(EVP_MD_CTX_new()) { Restart(); }

    void Update(char const* bytes, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), bytes, size) != 1) {
            throw std::runtime_error("SHA-256 update failed");
        }
    }

    // The 32-byte digest of the bytes given since the start; the hash then starts over.
    std::string Finish() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) {
            throw std::runtime_error("SHA-256 digest failed");
        }
        Restart();
        return std::string(reinterpret_cast<char const*>(digest.data()), size);
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    void Restart() {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 start failed");
        }
    }

    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

} // namespace Kelo::Examples
