#pragma once

#include <iosfwd>

namespace qv::server {

struct Arguments;

/// @brief init-demo --db F [--public-folder DIR] [--force]: the schema and the demo data,
/// the demo users' password from QV_DEMO_PASSWORD or standard input. A database that is not
/// empty is replaced only with --force. Returns the exit code. @throws UsageError.
int RunInitDemoCommand(const Arguments& arguments, std::ostream& out, std::ostream& err);

/// @brief add-user --db F --user U --name N --type T --companies 1,2 (password from
/// QV_PASSWORD or standard input). @throws UsageError, ServerError.
int RunAddUserCommand(const Arguments& arguments, std::ostream& out, std::ostream& err);

/// @brief set-password --db F --user U: a new password; the user's sessions end.
/// @throws UsageError, ServerError.
int RunSetPasswordCommand(const Arguments& arguments, std::ostream& out, std::ostream& err);

/// @brief unlock --db F --user U: ends the lock-out of a user. @throws UsageError, ServerError.
int RunUnlockCommand(const Arguments& arguments, std::ostream& out);

} // namespace qv::server
