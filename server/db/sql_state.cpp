/*
 * Sorts SQLSTATE codes into the few kinds of failure that call for different reactions. A
 * predicate compares either the two-character class or whole codes; a code may match none of them.
 */
#include "db/sql_state.h"

namespace qv::server {
namespace {

// The length check keeps an empty or cut-off state out of every class: "23505" is in class "23",
// while "23" alone is not.
bool inClass(std::string_view state, std::string_view code) {
    return state.size() == 5 && state.substr(0, 2) == code;
}

} // namespace

bool IsTransactionConflict(std::string_view state) {
    return state == sql_state::kSerializationFailure || state == sql_state::kDeadlockDetected;
}

bool IsConnectionLoss(std::string_view state) {
    return inClass(state, "08") || state == sql_state::kAdminShutdown ||
           state == sql_state::kCrashShutdown || state == sql_state::kCannotConnectNow;
}

bool IsConstraintViolation(std::string_view state) {
    return inClass(state, "23");
}

bool IsCallersText(std::string_view state) {
    return inClass(state, "42") || inClass(state, "22");
}

bool IsBeyondLimits(std::string_view state) {
    return state == sql_state::kProgramLimitExceeded || state == sql_state::kStatementTooComplex ||
           state == sql_state::kOutOfMemory || state == sql_state::kConfigurationLimitExceeded;
}

} // namespace qv::server
