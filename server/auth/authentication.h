#pragma once

#include "auth/passwords.h"
#include "auth/users.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

class Connection;

/// @brief The one answer to an unknown user, an inactive user and a wrong password.
inline constexpr const char* kWrongCredentials = "Usuario o contraseña incorrectos";

/// @brief The user these credentials belong to, or empty. An unknown or inactive user costs
/// the same hash verification as a wrong password, so the answer time tells nothing.
/// `unknownUserCost` is the cost of that stand-in verification.
std::optional<UserRecord> Authenticate(Connection& db, std::string_view user,
                                       std::string_view password, PasswordCost unknownUserCost);

/// @brief "El usuario <U> no tiene acceso a la empresa <c>".
std::string CompanyRefusal(const UserRecord& user, int company);

/// @brief The company a log-in asks for, 0 meaning the user's first; empty when the user
/// may not use it.
std::optional<int> ChooseCompany(const UserRecord& user, int asked);

} // namespace qv::server
