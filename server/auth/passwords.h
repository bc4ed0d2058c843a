#pragma once

#include <string>
#include <string_view>

namespace qv::server {

/// @brief How much work and memory an argon2id hash costs. Interactive is the default for
/// real users; Minimum exists for tests that create many users.
enum class PasswordCost { Minimum, Interactive, Moderate };

/// @brief A password in the clear, as given: a type of its own, so that a call cannot take a
/// user code for it (both are text) without saying so.
class Password {
  public:
    explicit Password(std::string_view text) : m_text(text) {}
    std::string_view text() const { return m_text; }

  private:
    std::string_view m_text; ///< the caller's text, which outlives the call
};

/// @brief An argon2id hash of `password` in the standard encoded form (salt and cost
/// included). @throws ServerError (Internal) when the hash cannot be computed.
std::string HashPassword(std::string_view password, PasswordCost cost = PasswordCost::Interactive);

/// @brief True when `password` matches `encodedHash`; false for a wrong password or a hash
/// that is not argon2id. The comparison takes the same time whatever the password.
bool VerifyPassword(std::string_view encodedHash, std::string_view password);

/// @brief Spends the time of one verification without a user to check, so an unknown user
/// cannot be told from a wrong password by the time the answer takes. Always false.
bool VerifyWithoutUser(std::string_view password, PasswordCost cost);

} // namespace qv::server
