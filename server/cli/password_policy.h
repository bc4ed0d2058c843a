#pragma once

#include <cstddef>
#include <string_view>

namespace qv::server {

struct Arguments;

/// @brief What add-user and set-password accept as a password (--min-password-length).
struct PasswordPolicy {
    size_t minimumLength = 10; ///< in characters
};

/// @brief The policy the command line sets. @throws UsageError for a malformed length.
PasswordPolicy PasswordPolicyOf(const Arguments& arguments);

/// @brief Refuses a password shorter than the policy's length (counted in characters, not
/// bytes) or that is the user's code (ignoring case and surrounding blanks).
/// @throws std::runtime_error saying why.
void CheckPassword(const PasswordPolicy& policy, std::string_view password,
                   std::string_view userCode);

} // namespace qv::server
