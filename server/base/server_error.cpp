/*
 * Fills in the server's exception and throws it for the common kinds of refusal.
 */
#include "base/server_error.h"

#include <utility>

namespace qv::server {

ServerError::ServerError(ErrorCode code, std::string message, std::string sqlState)
    : m_code(code), m_message(std::move(message)), m_sqlState(std::move(sqlState)) {}

// Like the two below, it gives no SQLSTATE, so sqlState() is empty and the error does not pass for
// a database failure.
void ThrowInvalid(std::string message) {
    throw ServerError(ErrorCode::InvalidArgument, std::move(message));
}

void ThrowDenied(std::string message) {
    throw ServerError(ErrorCode::PermissionDenied, std::move(message));
}

void ThrowInternal(std::string message) {
    throw ServerError(ErrorCode::Internal, std::move(message));
}

} // namespace qv::server
