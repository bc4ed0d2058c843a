#pragma once

#include "auth/passwords.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server {

class Connection;

/// @brief A company as the log-in reply and the company provider describe it.
struct CompanyRecord {
    int code = 0;
    std::string name;
    std::string taxId;
    int country = 0;
};

/// @brief A user of the server with the companies it may use, in code order.
struct UserRecord {
    std::string code;
    std::string name;
    std::string type;
    std::string passwordHash;
    bool active = true;
    std::vector<int> companies;
};

/// @brief What the administrator gives to create a user.
struct NewUser {
    std::string code;
    std::string name;
    std::string type;
    std::vector<int> companies;
};

/// @brief The user types the server knows: an administrator fetches the files of every run
/// of its companies, a user those of its own runs.
inline constexpr std::string_view kAdministratorType = "A";
inline constexpr std::string_view kUserType = "U";
bool IsKnownUserType(std::string_view type);
/// @brief The known types as a refusal names them.
inline constexpr const char* kKnownUserTypesText = "A (administrador) o U (usuario)";

/// @brief "no existe el usuario ANA": a user code that no user has.
std::string NoSuchUserText(std::string_view code);

/// @brief The canonical form of a user code: trimmed and upper-cased.
std::string CanonicalUserCode(std::string_view code);

/// @brief True when the canonical form of `code` fits the user code column (1 to 8 bytes):
/// no longer text can name a user, so a log-in under one is refused before anything is kept.
bool CouldBeUserCode(std::string_view code);

/// @brief The user of that code (matched ignoring case and surrounding blanks), if any.
std::optional<UserRecord> FindUser(Connection& db, std::string_view code);

/// @brief Creates a user with a hashed password and its companies.
/// @throws ServerError (InvalidArgument) for an empty or too long code, a type the server
/// does not know, an existing user or a company that does not exist.
void AddUser(Connection& db, const NewUser& user, std::string_view password,
             PasswordCost cost = PasswordCost::Interactive);

/// @brief Replaces the password of an existing user and ends its sessions.
/// @throws ServerError (NotFound) when there is no such user.
void SetPassword(Connection& db, std::string_view code, Password password,
                 PasswordCost cost = PasswordCost::Interactive);

/// @brief The companies of these codes that exist, in code order.
std::vector<CompanyRecord> FindCompanies(Connection& db, const std::vector<int>& codes);

} // namespace qv::server
