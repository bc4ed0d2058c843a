#pragma once

#include <span>

namespace qv::server {

/// @brief The functions a client text may call on PostgreSQL, in upper case: those that
/// neither write, nor reach outside the database, nor run other SQL, nor change a setting,
/// nor wait, lock or signal, nor make a value much longer than their arguments. ARRAY( ) is
/// not one: it gathers every row of a subquery into one value. The scan of a client text and
/// the reader roles' EXECUTE privileges both come from this one list.
std::span<const char* const> AllowedFunctionNames();

} // namespace qv::server
