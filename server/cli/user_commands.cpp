/*
 * Carries out the account and demo commands directly on the database. Each opens it, checks its
 * arguments, reads a password where one is needed, and only then writes. Failures leave as
 * exceptions, so a normal return is 0. The demo command also clears away what the database held
 * before it loads its data.
 */
#include "cli/user_commands.h"

#include "auth/login_guard.h"
#include "auth/users.h"
#include "cli/arguments.h"
#include "cli/password_policy.h"
#include "db/database.h"
#include "db/schema.h"
#include "demo/demo_data.h"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace qv::server {
namespace {

std::string notEmpty(const std::string& database) {
    return "la base de datos " + database + " no está vacía; use --force para reemplazarla";
}

// SQLite keeps its write-ahead log and shared memory in files beside the database, which must not
// be left for a new one of the same name. A file that does not exist is no error to fs::remove.
void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path + suffix);
}

} // namespace

int RunInitDemoCommand(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    const std::string& path = arguments.required("db");
    if (IsDatabaseUri(path)) {
        if (!OpenDatabase(path)->isEmpty() && !arguments.flags.count("force"))
            throw UsageError{notEmpty(DatabaseForDisplay(path))};
    } else if (fs::exists(path)) {
        // The connection is a temporary that ends with this statement, so it is gone before the
        // file is removed below.
        const bool empty = OpenDatabase(path, {.create = false})->isEmpty();
        if (!empty && !arguments.flags.count("force"))
            throw UsageError{notEmpty(path)};
        removeDatabase(path);
    }
    std::string publicFolder = arguments.optional("public-folder");
    if (publicFolder.empty() && IsDatabaseUri(path))
        throw UsageError{"init-demo en PostgreSQL requiere --public-folder"};
    // The default lies beside the database file: /srv/demo.db gives /srv/publico. A URI has no
    // such folder, hence the refusal above.
    if (publicFolder.empty())
        publicFolder = (fs::absolute(path).parent_path() / "publico").string();
    const std::string password = ReadPassword("QV_DEMO_PASSWORD", err);
    auto db = OpenDatabase(path);
    // A database behind a URI is cleared only here, after the password was read, so an exception
    // from that step leaves its contents as they were.
    if (IsDatabaseUri(path))
        DropSchema(*db);
    CreateReaderRoles(*db);
    LoadDemoData(*db, {publicFolder, password, PasswordCost::Interactive});
    out << "datos de demostración escritos en " << DatabaseForDisplay(path)
        << " (usuarios ANA y LUIS, carpeta pública " << publicFolder << ")\n";
    return 0;
}

int RunAddUserCommand(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    auto db = OpenExistingDatabase(arguments.required("db"));
    const NewUser user{arguments.required("user"), arguments.required("name"),
                       arguments.required("type"), ParseCompanies(arguments.required("companies"))};
    if (!IsKnownUserType(user.type))
        throw UsageError{std::string("--type debe ser ") + kKnownUserTypesText + ": '" + user.type +
                         "'"};
    // Type and policy are settled before the password is read, so a bad option fails without
    // asking for one.
    const PasswordPolicy policy = PasswordPolicyOf(arguments);
    const std::string password = ReadPassword("QV_PASSWORD", err);
    CheckPassword(policy, password, user.code);
    AddUser(*db, user, password);
    out << "usuario " << CanonicalUserCode(user.code) << " agregado\n";
    return 0;
}

int RunSetPasswordCommand(const Arguments& arguments, std::ostream& out, std::ostream& err) {
    auto db = OpenExistingDatabase(arguments.required("db"));
    const std::string& user = arguments.required("user");
    const PasswordPolicy policy = PasswordPolicyOf(arguments);
    const std::string password = ReadPassword("QV_PASSWORD", err);
    // Checked before SetPassword, so a refused password leaves the old one in force.
    CheckPassword(policy, password, user);
    SetPassword(*db, user, Password(password));
    out << "contraseña de " << CanonicalUserCode(user) << " cambiada\n";
    return 0;
}

int RunUnlockCommand(const Arguments& arguments, std::ostream& out) {
    auto db = OpenExistingDatabase(arguments.required("db"));
    const std::string& user = arguments.required("user");
    UnlockUser(*db, user);
    out << "usuario " << CanonicalUserCode(user) << " desbloqueado\n";
    return 0;
}

} // namespace qv::server
