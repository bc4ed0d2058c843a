/*
 * Builds the PostgreSQL scripts that confine the reader roles, and the query that checks the
 * result. ConfineReaders locks the role catalog, puts the role of each set in ReaderTableSets() in
 * order and then takes from PUBLIC what a reader must not inherit; ReaderConfinementFault looks
 * for the first way out that remains. Both rest on allowedFunction(), so that what is revoked and
 * what is checked follow one rule. Catalog objects are named with their schema, so that
 * search_path cannot put another in their place.
 */
#include "db/reader_privileges.h"

#include "base/server_error.h"
#include "db/allowed_functions.h"
#include "db/dialect.h"
#include "db/postgres_dialect.h"
#include "db/schema.h"

#include <cctype>

namespace qv::server {
namespace {

// The server's own functions that a reader's query calls: the companies of the row policy
// and the refusal of a value beyond the cap.
constexpr const char* kServerFunctions = "'qv_empresas_lectura', 'qv_valor_excedido'";

// Makes an array literal with its SQL quotes: LOWER and UPPER give '{lower,upper}'. The catalog
// holds these names in lower case. They go in without quoting, so a name must hold no comma, brace
// or quote.
std::string allowedNames() {
    std::string names = "'{";
    for (const char* name : AllowedFunctionNames()) {
        if (names.size() > 2)
            names += ',';
        for (const char* c = name; *c; ++c)
            names += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return names + "}'";
}

// The one rule for what a reader may call, on the function row `p`: a function of the
// catalog as initdb made it (identifiers below 16384) that is on the list or carries one of
// its operators, casts or types' text forms (a cast through text calls them), or one of the
// server's own. Each look-up is one equality, which the database answers from a hash of the
// catalog built once, not by a scan of it for every function.
std::string allowedFunction(const std::string& p) {
    // `p` is the alias of a pg_proc row in the caller's query. The outer parentheses let the
    // callers put NOT before the whole rule; without them it would bind to the first part only.
    const std::string id = p + ".oid";
    return "((" + p + ".pronamespace = 'pg_catalog'::pg_catalog.regnamespace AND " + id +
           " < 16384 AND (" + p + ".proname = ANY (" + allowedNames() +
           "::pg_catalog.name[]) OR EXISTS (SELECT 1 FROM pg_catalog.pg_operator o WHERE "
           "o.oprcode = " +
           id +
           " AND o.oid < 16384) OR EXISTS (SELECT 1 FROM pg_catalog.pg_cast c WHERE "
           "c.castfunc = " +
           id +
           " AND c.oid < 16384) OR EXISTS (SELECT 1 FROM pg_catalog.pg_type t WHERE "
           "t.typinput = " +
           id +
           " AND t.oid < 16384) OR EXISTS (SELECT 1 FROM pg_catalog.pg_type t WHERE "
           "t.typoutput = " +
           id + " AND t.oid < 16384))) OR (" + p + ".proname IN (" + kServerFunctions + ") AND " +
           p + ".pronamespace <> 'pg_catalog'::pg_catalog.regnamespace))";
}

// The server role's name goes into SQL unquoted, so only lower-case letters, digits and "_" pass,
// with no digit first: "server_1" passes, "1server" and "Server" do not. PostgreSQL cuts names at
// 63 bytes, so a longer one would come to mean another role.
bool isPlainIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 63 || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (const char c : name) {
        if (!std::islower(static_cast<unsigned char>(c)) &&
            !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}

// The block can run again: it creates the role when it is missing, alters it when an attribute is
// wrong and revokes the memberships it finds. `role` goes in both bare and inside literals, so it
// must be a plain identifier. ALTER ROLE ... IN DATABASE takes no expression for the name, hence
// EXECUTE with %I; a regrole text comes quoted where needed, hence %s. The settings count from the
// role's next session.
std::string confineRole(const std::string& role) {
    return "DO $$ DECLARE g text; BEGIN "
           "IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '" +
           role + "') THEN CREATE ROLE " + role +
           " LOGIN; END IF; "
           "IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '" +
           role +
           "' AND (NOT rolcanlogin OR rolsuper OR rolcreatedb OR rolcreaterole OR rolreplication "
           "OR rolbypassrls)) THEN ALTER ROLE " +
           role +
           " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS; END IF; "
           "FOR g IN SELECT m.roleid::pg_catalog.regrole::text FROM pg_catalog.pg_auth_members m "
           "WHERE m.member = '" +
           role + "'::pg_catalog.regrole LOOP EXECUTE pg_catalog.format('REVOKE %s FROM " + role +
           "', g); END LOOP; "
           "EXECUTE pg_catalog.format('ALTER ROLE " +
           role + " IN DATABASE %I SET work_mem = %L', pg_catalog.current_database(), '" +
           kReaderWorkMem +
           "'); "
           "EXECUTE pg_catalog.format('ALTER ROLE " +
           role + " IN DATABASE %I SET temp_file_limit = %L', pg_catalog.current_database(), '" +
           kReaderTempFileLimit + "'); END $$";
}

// Every role has the rights of PUBLIC, so revoking them from a reader alone would change nothing.
// EXECUTE and SELECT go back to `serverRole`, which may have held them only through PUBLIC. A
// regprocedure text carries the argument types, so overloads are told apart. In 'pg\_%' the
// backslash makes "_" literal: bare, the pattern would also match a schema "pgtools" and leave it
// out.
std::string revokeFromPublic(const std::string& serverRole) {
    return "DO $$ DECLARE f text; s text; BEGIN "
           "FOR f IN SELECT p.oid::pg_catalog.regprocedure::text FROM pg_catalog.pg_proc p "
           "WHERE NOT " +
           allowedFunction("p") +
           " LOOP EXECUTE 'REVOKE EXECUTE ON ROUTINE ' || f || ' FROM PUBLIC'; "
           "EXECUTE 'GRANT EXECUTE ON ROUTINE ' || f || ' TO " +
           serverRole +
           "'; END LOOP; "
           "REVOKE ALL ON ALL TABLES IN SCHEMA pg_catalog, information_schema FROM PUBLIC; "
           "GRANT SELECT ON ALL TABLES IN SCHEMA pg_catalog, information_schema TO " +
           serverRole +
           "; "
           "EXECUTE pg_catalog.format('REVOKE TEMPORARY, CREATE ON DATABASE %I FROM PUBLIC', "
           "pg_catalog.current_database()); "
           "EXECUTE pg_catalog.format('GRANT TEMPORARY ON DATABASE %I TO " +
           serverRole +
           "', pg_catalog.current_database()); "
           "ALTER DEFAULT PRIVILEGES FOR ROLE " +
           serverRole +
           " REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC; "
           "FOR s IN SELECT pg_catalog.quote_ident(nspname) FROM pg_catalog.pg_namespace "
           "WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema' LOOP "
           "EXECUTE 'REVOKE CREATE ON SCHEMA ' || s || ' FROM PUBLIC'; END LOOP; END $$";
}

// Unlike allowedNames(), this adds no SQL quotes, as the text is bound to ?2: GN_PAKAC gives
// {gn_pakac}. An empty list gives {}, which excuses no relation.
std::string tableArray(const std::vector<std::string>& tables) {
    std::string array = "{";
    for (const std::string& table : tables) {
        if (array.size() > 1)
            array += ',';
        for (const char c : table)
            array += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return array + "}";
}

// Each way a role could reach past its tables, as the first fault found (role in ?1, its
// tables in ?2).
std::string faultQuery() {
    // The lowest number wins, then the order of the messages; no row means no fault. Branches 2 to
    // 9 read from `r`, so a missing role gives fault 1 alone. Branch 7 asks twice: DELETE,
    // TRUNCATE and TRIGGER are granted on whole tables, while INSERT, UPDATE and REFERENCES may be
    // granted on single columns. Branch 9 wants a setting for this very database; one made for the
    // role in all databases does not count.
    return "WITH r AS (SELECT * FROM pg_catalog.pg_roles WHERE rolname = ?1) "
           "SELECT f FROM ("
           "SELECT 1, 'el rol no existe' WHERE NOT EXISTS (SELECT 1 FROM r) "
           "UNION ALL SELECT 2, 'el rol tiene atributos de administración' FROM r "
           "WHERE rolsuper OR rolcreaterole OR rolcreatedb OR rolreplication OR rolbypassrls "
           "UNION ALL SELECT 3, 'el rol es miembro de ' || m.roleid::pg_catalog.regrole::text "
           "FROM r JOIN pg_catalog.pg_auth_members m ON m.member = r.oid "
           "UNION ALL SELECT 4, 'el rol es dueño de ' || c.oid::pg_catalog.regclass::text "
           "FROM r JOIN pg_catalog.pg_class c ON c.relowner = r.oid "
           "UNION ALL SELECT 4, 'el rol es dueño de ' || p.oid::pg_catalog.regprocedure::text "
           "FROM r JOIN pg_catalog.pg_proc p ON p.proowner = r.oid "
           "UNION ALL SELECT 4, 'el rol es dueño del esquema ' || n.nspname "
           "FROM r JOIN pg_catalog.pg_namespace n ON n.nspowner = r.oid "
           "UNION ALL SELECT 4, 'el rol es dueño del tipo ' || t.oid::pg_catalog.regtype::text "
           "FROM r JOIN pg_catalog.pg_type t ON t.typowner = r.oid "
           "UNION ALL SELECT 4, 'el rol es dueño de la base de datos' FROM r "
           "JOIN pg_catalog.pg_database d ON d.datdba = r.oid "
           "AND d.datname = pg_catalog.current_database() "
           "UNION ALL SELECT 5, 'el rol puede ejecutar ' || p.oid::pg_catalog.regprocedure::text "
           "FROM r, pg_catalog.pg_proc p "
           "WHERE pg_catalog.has_function_privilege(r.oid, p.oid, 'EXECUTE') AND NOT " +
           allowedFunction("p") +
           " UNION ALL SELECT 6, 'el rol puede leer ' || c.oid::pg_catalog.regclass::text "
           "FROM r, pg_catalog.pg_class c WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p') "
           "AND pg_catalog.has_any_column_privilege(r.oid, c.oid, 'SELECT') "
           "AND NOT (c.relnamespace::pg_catalog.regnamespace::text = "
           "pg_catalog.quote_ident(pg_catalog.current_schema()) "
           "AND c.relname = ANY (CAST(?2 AS pg_catalog.name[]))) "
           "UNION ALL SELECT 7, 'el rol puede escribir en ' || c.oid::pg_catalog.regclass::text "
           "FROM r, pg_catalog.pg_class c WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p') "
           "AND (pg_catalog.has_table_privilege(r.oid, c.oid, "
           "'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') "
           "OR pg_catalog.has_any_column_privilege(r.oid, c.oid, 'INSERT, UPDATE, REFERENCES')) "
           "UNION ALL SELECT 8, 'el rol puede crear en la base de datos' FROM r "
           "WHERE pg_catalog.has_database_privilege(r.oid, pg_catalog.current_database(), "
           "'CREATE, TEMPORARY') "
           "UNION ALL SELECT 8, 'el rol puede crear en el esquema ' || n.nspname "
           "FROM r, pg_catalog.pg_namespace n "
           "WHERE pg_catalog.has_schema_privilege(r.oid, n.oid, 'CREATE') "
           "UNION ALL SELECT 9, 'el rol no tiene un límite de archivos temporales "
           "(temp_file_limit) "
           "en esta base de datos' FROM r WHERE NOT EXISTS (SELECT 1 FROM "
           "pg_catalog.pg_db_role_setting s, pg_catalog.unnest(s.setconfig) AS x(v) "
           "WHERE s.setrole = r.oid AND x.v LIKE 'temp\\_file\\_limit=%' AND s.setdatabase = "
           "(SELECT oid FROM pg_catalog.pg_database WHERE datname = "
           "pg_catalog.current_database()))"
           ") AS faults(n, f) ORDER BY n, f LIMIT 1";
}

} // namespace

void ConfineReaders(Connection& superuser, const std::string& serverRole) {
    // Checked before any SQL is built, since revokeFromPublic() puts the name in as it stands.
    if (!isPlainIdentifier(serverRole))
        throw ServerError(ErrorCode::InvalidArgument,
                          "El rol del servidor debe ser un nombre simple en minúsculas: " +
                              serverRole);
    // LOCK TABLE needs a transaction and holds until its end, so the lock below covers each script
    // up to commit(). A script that throws leaves before the commit.
    Transaction transaction(superuser);
    // Roles belong to the cluster: the databases of one cluster confine them one at a time
    // (a lock on a shared catalog holds for the whole cluster).
    superuser.executeScript("LOCK TABLE pg_catalog.pg_authid IN EXCLUSIVE MODE");
    for (const auto& tables : ReaderTableSets())
        superuser.executeScript(confineRole(ReaderRoleOf(tables)));
    superuser.executeScript(revokeFromPublic(serverRole));
    transaction.commit();
}

std::string ReaderConfinementFault(Connection& db, const std::string& role,
                                   const std::vector<std::string>& tables) {
    // `tables` are looked for in the current schema of `db`; a table of the same name in another
    // schema is a fault when the role can read it.
    const auto row = QueryRow(db, faultQuery(), {role, tableArray(tables)});
    return row.empty() ? std::string() : TextOf(row[0]);
}

} // namespace qv::server
