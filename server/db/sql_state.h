#pragma once

#include <string_view>

namespace qv::server {

/// @brief The database error codes (SQLSTATE) the server acts on, named once. PostgreSQL
/// reports them; a connection that libpq finds lost is given kConnectionFailure.
namespace sql_state {
inline constexpr std::string_view kSerializationFailure = "40001";
inline constexpr std::string_view kDeadlockDetected = "40P01";
inline constexpr std::string_view kConnectionFailure = "08006";
inline constexpr std::string_view kAdminShutdown = "57P01";
inline constexpr std::string_view kCrashShutdown = "57P02";
inline constexpr std::string_view kCannotConnectNow = "57P03";
inline constexpr std::string_view kQueryCanceled = "57014";
inline constexpr std::string_view kReadOnlyTransaction = "25006";
inline constexpr std::string_view kProgramLimitExceeded = "54000";
inline constexpr std::string_view kStatementTooComplex = "54001";
inline constexpr std::string_view kOutOfMemory = "53200";
inline constexpr std::string_view kTooManyConnections = "53300";
inline constexpr std::string_view kDiskFull = "53100";
inline constexpr std::string_view kConfigurationLimitExceeded = "53400";
inline constexpr std::string_view kInsufficientPrivilege = "42501";
/// The server's own: a value beyond the cap of a client text (raised by qv_valor_excedido).
inline constexpr std::string_view kValueBeyondCap = "QV001";
} // namespace sql_state

/// @brief A serialization failure or a deadlock: the database rolled the transaction back,
/// and the same transaction may succeed when run again.
bool IsTransactionConflict(std::string_view state);

/// @brief The connection is gone: lost (class 08) or ended by its server (an administrator's
/// stop, a crash, a server still starting).
bool IsConnectionLoss(std::string_view state);

/// @brief A row that breaks a key, a reference or a check (class 23): a fault to report,
/// never a reason to try again.
bool IsConstraintViolation(std::string_view state);

/// @brief Text the database rejects as the caller's: a syntax or access rule (class 42) or
/// a value it cannot take (class 22).
bool IsCallersText(std::string_view state);

/// @brief A statement or value beyond what the database admits (limits, memory).
bool IsBeyondLimits(std::string_view state);

} // namespace qv::server
