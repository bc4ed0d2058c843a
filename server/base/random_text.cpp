/*
 * Draws random bytes from libsodium and writes them as hexadecimal.
 */
#include "base/random_text.h"

#include "base/server_error.h"

#include <sodium.h>
#include <vector>

namespace qv::server {

std::string RandomHex(size_t bytes) {
    if (sodium_init() < 0)
        ThrowInternal(kSodiumUnavailableText);
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    // sodium_bin2hex also writes an ending null: 16 bytes need 33 characters, and pop_back leaves
    // 32.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    hex.pop_back();
    return hex;
}

} // namespace qv::server
