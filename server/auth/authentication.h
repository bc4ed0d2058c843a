#pragma once

#include "auth/passwords.h"
#include "auth/users.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

class ConnectionPool;
class LoginGuard;

/// @brief The one answer to an unknown user, an inactive user, a wrong password, an attempt
/// made too soon after failures and a locked-out user.
inline constexpr const char* kWrongCredentials = "Usuario o contraseña incorrectos";

/// @brief What a log-in gives: who, with which password, from which client (the gRPC peer).
struct LoginAttempt {
    std::string_view user;
    std::string_view password;
    std::string_view peer;
};

/// @brief The user these credentials belong to, or empty. An unknown, inactive or locked-out
/// user costs the same hash verification as a wrong password, so the answer time tells
/// nothing; an attempt `guard` holds back is refused unchecked. The check holds no database
/// connection. `unknownUserCost` is the cost of the stand-in verification.
/// @throws ServerError (ResourceExhausted) when the server is too busy to check.
std::optional<UserRecord> Authenticate(ConnectionPool& pool, LoginGuard& guard,
                                       const LoginAttempt& attempt, PasswordCost unknownUserCost);

/// @brief "El usuario <U> no tiene acceso a la empresa <c>".
std::string CompanyRefusal(const UserRecord& user, int company);

/// @brief The company a log-in asks for, 0 meaning the user's first; empty when the user
/// may not use it.
std::optional<int> ChooseCompany(const UserRecord& user, int asked);

} // namespace qv::server
