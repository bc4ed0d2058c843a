#pragma once

#include <exception>
#include <string>

namespace qv::server {

/// @brief How a refusal or failure reaches the client; the service maps each kind to its
/// gRPC status code.
enum class ErrorCode {
    InvalidArgument,    ///< a request that is malformed (wrong shape, missing parameter)
    NotFound,           ///< an unknown provider or object
    PermissionDenied,   ///< a caller who may not do what it asks
    Unauthenticated,    ///< no valid session, or wrong credentials
    FailedPrecondition, ///< a request the server is not in a state to serve
    Unimplemented,      ///< an unknown operation
    Internal,           ///< the server's own failure (database, file system)
    DataLoss,           ///< a file that changed while it was being sent
    Cancelled,          ///< work stopped because the caller went away or its deadline passed
    ResourceExhausted,  ///< the server is too busy now (it may be tried again), or the call asks
                        ///< more than a limit of the server allows
};

/// @brief The one exception type of the server: a code, a message and, for a failure the
/// database reported, its SQLSTATE (see db/sql_state.h), so that callers can tell a conflict
/// worth another try from a fault to report.
///
/// Messages that reach the client are Spanish; messages of the command line and of the
/// server log are English. The server has no Qt, so it does not use the client's
/// qv::Exception.
class ServerError : public std::exception {
  public:
    ServerError(ErrorCode code, std::string message, std::string sqlState = {});

    ErrorCode code() const noexcept { return m_code; }
    const std::string& message() const noexcept { return m_message; }
    /// @brief The database's five-character error code; empty when the failure is not one.
    const std::string& sqlState() const noexcept { return m_sqlState; }
    const char* what() const noexcept override { return m_message.c_str(); }

  private:
    ErrorCode m_code;
    std::string m_message;
    std::string m_sqlState;
};

/// @brief Shorthands for the common refusals.
[[noreturn]] void ThrowInvalid(std::string message);
[[noreturn]] void ThrowDenied(std::string message);
[[noreturn]] void ThrowInternal(std::string message);

} // namespace qv::server
