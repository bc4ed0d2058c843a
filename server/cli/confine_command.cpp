/*
 * Turns the parsed command line into one ConfineReaders call on a PostgreSQL database: the address
 * is checked before anything is opened, and failures leave as exceptions, so 0 is the one value
 * returned.
 */
#include "cli/confine_command.h"

#include "cli/arguments.h"
#include "db/database.h"
#include "db/reader_privileges.h"

#include <ostream>

namespace qv::server {

int RunConfineReadersCommand(const Arguments& arguments, std::ostream& out) {
    const std::string& target = arguments.required("db");
    if (!IsDatabaseUri(target))
        throw UsageError{
            "confine-readers trabaja sobre una base de datos PostgreSQL (postgresql://...)"};
    auto db = OpenDatabase(target);
    ConfineReaders(*db, arguments.required("server-role"));
    out << "textos de los clientes de " << DatabaseForDisplay(target)
        << " confinados por los privilegios de la base de datos\n";
    return 0;
}

} // namespace qv::server
