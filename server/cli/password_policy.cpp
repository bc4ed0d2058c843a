/*
 * Turns the command line's minimum length into a policy and holds a candidate password against it,
 * throwing at the first rule broken. The policy must be built first, since the check takes its
 * limit from there.
 */
#include "cli/password_policy.h"

#include "auth/users.h"
#include "cli/arguments.h"

#include <stdexcept>
#include <string>

namespace qv::server {
namespace {

constexpr uint64_t kLongestMinimum = 1024;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "ñ" is C3 B1, and only C3 is
// counted, so it is one character.
size_t characters(std::string_view text) {
    size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

PasswordPolicy PasswordPolicyOf(const Arguments& arguments) {
    PasswordPolicy policy;
    policy.minimumLength =
        static_cast<size_t>(NumberOption(arguments, "min-password-length", policy.minimumLength));
    // 1024 itself is accepted; 1025 is refused.
    if (policy.minimumLength > kLongestMinimum)
        throw UsageError{"--min-password-length debe ser " + std::to_string(kLongestMinimum) +
                         " como máximo"};
    return policy;
}

void CheckPassword(const PasswordPolicy& policy, std::string_view password,
                   std::string_view userCode) {
    if (characters(password) < policy.minimumLength)
        throw std::runtime_error("la contraseña es demasiado corta: al menos " +
                                 std::to_string(policy.minimumLength) +
                                 " caracteres (--min-password-length)");
    if (CanonicalUserCode(password) == CanonicalUserCode(userCode))
        throw std::runtime_error("la contraseña no puede ser el código del usuario");
}

} // namespace qv::server
