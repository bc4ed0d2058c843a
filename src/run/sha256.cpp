/*
 * Feeds bytes to OpenSSL's digest context, which the constructor starts, update() advances and
 * hex() finishes and turns into text.
 */
#include "run/sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace qv::run {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    // The state is already owned here, so its destructor frees the context if this throws.
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("No se pudo iniciar el SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    if (EVP_DigestUpdate(m_state->context, data, size) != 1)
        throw std::runtime_error("No se pudo continuar el SHA-256");
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        throw std::runtime_error("No se pudo terminar el SHA-256");
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives its high four bits first: 0xA7 becomes "a7", and the 32 bytes become 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

} // namespace qv::run
