#include "auth/authentication.h"

#include <algorithm>

namespace qv::server {

std::optional<UserRecord> Authenticate(Connection& db, std::string_view user,
                                       std::string_view password, PasswordCost unknownUserCost) {
    auto record = FindUser(db, user);
    if (!record || !record->active) {
        VerifyWithoutUser(password, unknownUserCost);
        return std::nullopt;
    }
    if (!VerifyPassword(record->passwordHash, password))
        return std::nullopt;
    return record;
}

std::string CompanyRefusal(const UserRecord& user, int company) {
    return "El usuario " + user.code + " no tiene acceso a la empresa " + std::to_string(company);
}

std::optional<int> ChooseCompany(const UserRecord& user, int asked) {
    if (asked == 0 && !user.companies.empty())
        return user.companies.front();
    if (std::find(user.companies.begin(), user.companies.end(), asked) == user.companies.end())
        return std::nullopt;
    return asked;
}

} // namespace qv::server
