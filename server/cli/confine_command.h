#pragma once

#include <iosfwd>

namespace qv::server {

struct Arguments;

/// @brief confine-readers --db URI --server-role ROLE: run by a superuser of a PostgreSQL
/// database, confines its client texts by the database's own privileges (see
/// ConfineReaders), the functions and catalogs taken from PUBLIC left to ROLE, the server's
/// own login. Once for each database, and again after an upgrade or a new extension (the
/// server refuses client texts until then). @throws UsageError, ServerError.
int RunConfineReadersCommand(const Arguments& arguments, std::ostream& out);

} // namespace qv::server
