/*
 * Hashes and checks passwords with libsodium's argon2id. Hashing maps a cost level to libsodium's
 * work and memory limits and yields a text that carries its own salt and cost, so checking needs
 * only that text and the password. An attempt without a user is checked against a throwaway hash,
 * made once per cost level and kept for the life of the process.
 */
#include "auth/passwords.h"

#include "base/random_text.h"
#include "base/server_error.h"

#include <mutex>
#include <sodium.h>

namespace qv::server {
namespace {

// Runs sodium_init once, even with several threads arriving together. It returns 1 when the
// library was already initialised, so only a negative result is a failure.
void ensureSodium() {
    static const int result = sodium_init();
    if (result < 0)
        ThrowInternal(kSodiumUnavailableText);
}

void limitsOf(PasswordCost cost, unsigned long long& ops, size_t& memory) {
    switch (cost) {
    case PasswordCost::Minimum:
        ops = crypto_pwhash_OPSLIMIT_MIN;
        memory = crypto_pwhash_MEMLIMIT_MIN;
        return;
    case PasswordCost::Interactive:
        ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
        return;
    case PasswordCost::Moderate:
        ops = crypto_pwhash_OPSLIMIT_MODERATE;
        memory = crypto_pwhash_MEMLIMIT_MODERATE;
        return;
    }
}

// The `- 1` drops the terminating NUL that sizeof counts. A text shorter than the prefix simply
// compares unequal.
bool isArgon2id(std::string_view hash) {
    return hash.substr(0, sizeof crypto_pwhash_argon2id_STRPREFIX - 1) ==
           crypto_pwhash_argon2id_STRPREFIX;
}

} // namespace

std::string HashPassword(std::string_view password, PasswordCost cost) {
    ensureSodium();
    unsigned long long ops = 0;
    size_t memory = 0;
    limitsOf(cost, ops, memory);
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(encoded, password.data(), password.size(), ops, memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        ThrowInternal("no hay memoria suficiente para el hash de una contraseña");
    return encoded;
}

bool VerifyPassword(std::string_view encodedHash, std::string_view password) {
    ensureSodium();
    if (!isArgon2id(encodedHash) || encodedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    // libsodium reads up to a NUL, which a string_view need not have.
    const std::string hash(encodedHash);
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool VerifyWithoutUser(std::string_view password, PasswordCost cost) {
    // One hash per cost, of a random password nobody knows, made on first need.
    static std::once_flag once[3];
    static std::string dummy[3];
    // The enum's values, 0 to 2, index both arrays: a new cost level needs them larger.
    const auto index = static_cast<size_t>(cost);
    // If hashing throws, the flag stays unset and the next call tries again.
    std::call_once(once[index], [&] {
        ensureSodium();
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        dummy[index] = HashPassword(
            std::string_view(reinterpret_cast<const char*>(secret), sizeof secret), cost);
    });
    VerifyPassword(dummy[index], password);
    return false;
}

} // namespace qv::server
