#pragma once

#include <string>
#include <vector>

namespace qv::server {

class Connection;

/// @brief What the database's own settings allow a reader role in the server's database:
/// the memory of one sort or hash, and the temporary files of one session.
inline constexpr const char* kReaderWorkMem = "8MB";
inline constexpr const char* kReaderTempFileLimit = "256MB";

/// @brief On PostgreSQL, confines the client texts of the connected database by its own
/// privileges; needs a superuser, once for each database (again after an upgrade or an
/// extension that adds functions). Creates the reader login roles that are missing and takes
/// from them any attribute or membership; bounds their memory and temporary files in this
/// database; revokes from PUBLIC, and grants to `serverRole` instead, EXECUTE on every
/// function outside AllowedFunctionNames() and the operators and casts of the catalog,
/// SELECT on the catalog's relations, and TEMPORARY and CREATE in the database; and
/// EXECUTE on the functions `serverRole` makes from then on.
/// @throws ServerError (InvalidArgument for a role name that is not a plain identifier,
/// Internal when the database refuses).
void ConfineReaders(Connection& superuser, const std::string& serverRole);

/// @brief Why the reader role `role`, meant to read only `tables` of the schema of `db`
/// (the server's own connection), is not confined by the database's privileges: it may
/// call, read, write or create more, owns something, is a member of a role, or has no
/// bound on its temporary files. Empty when it is confined. @throws ServerError (Internal).
std::string ReaderConfinementFault(Connection& db, const std::string& role,
                                   const std::vector<std::string>& tables);

} // namespace qv::server
