#pragma once

namespace qv::server {

class Connection;

/// @brief Creates every table and index of the server that does not exist yet; existing
/// tables are left as they are. @throws ServerError (Internal).
void CreateSchema(Connection& db);

/// @brief The sequence that numbers sessions (a row of GN_SECUE).
inline constexpr const char* kSessionSequence = "GN_SESIO";

} // namespace qv::server
