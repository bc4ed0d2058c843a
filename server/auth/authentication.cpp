/*
 * Checks credentials and settles the company a user works in. An attempt passes the guard's
 * admission, the user lookup and a turn for the hash check, then is reported as succeeded or
 * failed. The admission lives until Authenticate() returns, so the pair counts as being checked
 * until the outcome is noted.
 */
#include "auth/authentication.h"

#include "auth/login_guard.h"
#include "auth/users.h"
#include "db/connection_pool.h"

#include <algorithm>

namespace qv::server {

std::optional<UserRecord> Authenticate(ConnectionPool& pool, LoginGuard& guard,
                                       const LoginAttempt& attempt, PasswordCost unknownUserCost) {
    if (!CouldBeUserCode(attempt.user))
        return std::nullopt;
    const auto admission = guard.admit(attempt.user, attempt.peer);
    if (!admission)
        return std::nullopt;
    std::optional<UserRecord> record;
    LockOutState lockOut;
    {
        auto db = pool.acquire(ConnectionPool::Priority::Reserved);
        record = FindUser(*db, attempt.user);
        if (record && !record->active)
            record.reset();
        if (record)
            lockOut = guard.stateOf(*db, record->code);
    }
    // Checked also for a locked-out user, so that the answer time does not tell a lock-out;
    // and a lock-out refuses even the right password, so that it cannot be found meanwhile.
    bool matches = false;
    {
        // The turn ends with this scope, before the outcome is written, so database work does not
        // hold up the next check.
        const auto turn = guard.waitForTurn(admission->address());
        matches = record ? VerifyPassword(record->passwordHash, attempt.password)
                         : VerifyWithoutUser(attempt.password, unknownUserCost);
    }
    if (matches && !lockOut.lockedUntil) {
        guard.succeeded(pool, *admission, record->code, lockOut);
        return record;
    }
    // An unknown or inactive user gives an empty code: the failure counts by pair and address, but
    // toward no lock-out.
    guard.failed(pool, *admission, attempt.user, record ? record->code : std::string(), lockOut);
    return std::nullopt;
}

std::string CompanyRefusal(const UserRecord& user, int company) {
    return "El usuario " + user.code + " no tiene acceso a la empresa " + std::to_string(company);
}

std::optional<int> ChooseCompany(const UserRecord& user, int asked) {
    // With companies {3, 7}, asking 0 gives 3, 7 gives 7 and 5 gives nothing; with no companies, 0
    // is refused too.
    if (asked == 0 && !user.companies.empty())
        return user.companies.front();
    if (std::find(user.companies.begin(), user.companies.end(), asked) == user.companies.end())
        return std::nullopt;
    return asked;
}

} // namespace qv::server
