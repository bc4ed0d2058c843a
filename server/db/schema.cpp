/*
 * Creates, upgrades and drops the server's tables on SQLite and PostgreSQL, and gives reported
 * names their declared spelling back. The text kTables is the one source: SQLite runs it as it
 * stands, postgresTables() rewrites it, and DropSchema, DeclaredColumnName and DeclaredTableName
 * read names out of it, so its layout (one column a line, indented by two spaces, types in
 * capitals) is part of how they work. CreateSchema keeps the order: old records are numbered or
 * set aside, tables are made, then columns that older databases lack are added. It can run again
 * on a finished database.
 */
#include "db/schema.h"

#include "db/dialect.h"
#include "db/postgres_dialect.h"

#include <cctype>
#include <map>
#include <regex>
#include <string>

namespace qv::server {
namespace {

// Date-times are TIMESTAMP columns holding "YYYY-MM-DD HH:MM:SS[.zzz]" text.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS GN_EMPRE (
  COD_EMPR SMALLINT NOT NULL PRIMARY KEY,
  NOM_EMPR VARCHAR(100) NOT NULL,
  NIT_EMPR VARCHAR(20) NOT NULL,
  PAI_EMPR SMALLINT,
  BMP_REPO BLOB,
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS GN_USUAR (
  COD_USUA VARCHAR(8) NOT NULL PRIMARY KEY,
  NOM_USUA VARCHAR(60) NOT NULL,
  TIP_USUA VARCHAR(2) NOT NULL,
  HSH_CLAV VARCHAR(255) NOT NULL,
  IND_ACTI CHAR(1) NOT NULL DEFAULT 'S',
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS GN_USEMP (
  COD_USUA VARCHAR(8) NOT NULL REFERENCES GN_USUAR (COD_USUA),
  COD_EMPR SMALLINT NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
  PRIMARY KEY (COD_USUA, COD_EMPR)
);

CREATE TABLE IF NOT EXISTS GN_SECUE (
  NOM_SECU VARCHAR(30) NOT NULL PRIMARY KEY,
  ULT_VALO INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS GN_SESIO (
  RMT_SESI INTEGER NOT NULL PRIMARY KEY,
  HSH_TOKE CHAR(64) NOT NULL UNIQUE,
  COD_USUA VARCHAR(8) NOT NULL,
  COD_EMPR SMALLINT NOT NULL,
  COD_PROG VARCHAR(8),
  TIP_SESI CHAR(1) NOT NULL,
  DIR_CLIE VARCHAR(100),
  FEC_CREA TIMESTAMP NOT NULL,
  FEC_VENC TIMESTAMP NOT NULL,
  FEC_USO TIMESTAMP
);

-- Failed log-ins in a row of a user and, once there were too many, until when (UTC) it is
-- locked out. A successful log-in or an unlock removes the row.
CREATE TABLE IF NOT EXISTS GN_BLOQU (
  COD_USUA VARCHAR(8) NOT NULL PRIMARY KEY,
  NRO_FALL INTEGER NOT NULL,
  FEC_BLOQ TIMESTAMP
);

CREATE TABLE IF NOT EXISTS GN_PROGR (
  COD_PROG CHAR(8) NOT NULL PRIMARY KEY,
  NOM_PROG VARCHAR(60),
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS GN_PAKAC (
  COD_EMPR SMALLINT NOT NULL PRIMARY KEY,
  USA_RFTP CHAR(1) NOT NULL,
  ARC_PHAT VARCHAR(255),
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS NM_SAPCF (
  COD_EMPR SMALLINT NOT NULL PRIMARY KEY,
  BUKRS VARCHAR(4) NOT NULL,
  WAERS VARCHAR(5) NOT NULL DEFAULT 'COP',
  BLART VARCHAR(2) NOT NULL DEFAULT 'NO',
  CTA_COMP VARCHAR(10),
  LON_CUEN SMALLINT NOT NULL DEFAULT 10,
  PRE_CCOS VARCHAR(20) NOT NULL DEFAULT '5,7',
  FMT_FECH VARCHAR(10) NOT NULL DEFAULT 'yyyymmdd',
  COD_TEXT VARCHAR(12) NOT NULL DEFAULT 'UTF-8',
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS NM_SAPMC (
  COD_EMPR SMALLINT NOT NULL,
  FEC_PROC TIMESTAMP NOT NULL,
  FEC_DOCU TIMESTAMP NOT NULL,
  IDE_DOCU INTEGER NOT NULL,
  COD_CONC INTEGER,
  TIP_REGI VARCHAR(2),
  CLA_CONT VARCHAR(2),
  MAN_SCME VARCHAR(1),
  COD_CUEN VARCHAR(16),
  COD_CCOS VARCHAR(16),
  COD_UNEG VARCHAR(4),
  TIP_CONT VARCHAR(1),
  TIP_MANO VARCHAR(1),
  NIT_TERC VARCHAR(17),
  VAL_TRAN DOUBLE PRECISION,
  NAT_TRAN VARCHAR(1),
  OBS_ERVA VARCHAR(255),
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1),
  RMT_SAPM INTEGER NOT NULL PRIMARY KEY
);
CREATE INDEX IF NOT EXISTS NM_SAPMC_PROC ON NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU);
-- The generation reads a date's records in document order: the day of FEC_DOCU, then
-- IDE_DOCU, then RMT_SAPM, the number the database gives each record as it is written, so
-- that a document's lines come in one order on every database and after any update.
CREATE INDEX IF NOT EXISTS NM_SAPMC_LINE ON NM_SAPMC (COD_EMPR, FEC_PROC, substr(FEC_DOCU, 1, 10), IDE_DOCU, RMT_SAPM);

CREATE TABLE IF NOT EXISTS GN_LOGPR (
  COD_EMPR SMALLINT NOT NULL,
  RMT_LOGP INTEGER NOT NULL,
  COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL,
  FEC_PROC TIMESTAMP,
  HOR_INIC TIMESTAMP,
  HOR_FINA TIMESTAMP,
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1),
  PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG)
);

-- RMT_ERRO is the row id, so the database numbers each line it is not given.
CREATE TABLE IF NOT EXISTS GN_DLOGE (
  ACT_USUA VARCHAR(8) NOT NULL,
  ACT_HORA TIMESTAMP NOT NULL,
  ACT_ESTA CHAR(1) NOT NULL,
  COD_EMPR SMALLINT NOT NULL,
  RMT_LOGP INTEGER NOT NULL,
  COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL,
  FEC_PROC TIMESTAMP NOT NULL,
  RMT_ERRO INTEGER NOT NULL PRIMARY KEY,
  RMT_THRD INTEGER NOT NULL,
  TXT_ERRO TEXT
);
CREATE INDEX IF NOT EXISTS GN_DLOGE_LOG ON GN_DLOGE (COD_EMPR, RMT_LOGP, RMT_THRD);

CREATE TABLE IF NOT EXISTS GN_RGPRO (
  COD_EMPR SMALLINT NOT NULL,
  RMT_IPRO INTEGER NOT NULL,
  COD_USUA VARCHAR(8) NOT NULL,
  COD_PROG VARCHAR(8) NOT NULL,
  COD_EMPL INTEGER,
  NOM_EMPL VARCHAR(100),
  NUM_RGPR INTEGER,
  NRO_REGI INTEGER,
  DES_RGPR VARCHAR(255),
  ACT_USUA VARCHAR(8),
  ACT_HORA TIMESTAMP,
  ACT_ESTA VARCHAR(1),
  PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG)
);

-- The files each generation run wrote in the output folder, so that only their owners
-- fetch or remove them. On a database several servers share, the bytes are kept as well:
-- ID_ARCH names their chunks in NM_SAPTR, TAM_ARCH is their size (both empty otherwise).
CREATE TABLE IF NOT EXISTS NM_SAPSA (
  RUT_ARCH VARCHAR(1024) NOT NULL PRIMARY KEY,
  COD_EMPR SMALLINT NOT NULL,
  RMT_IPRO INTEGER NOT NULL,
  COD_USUA VARCHAR(8) NOT NULL,
  FEC_CREA TIMESTAMP NOT NULL,
  ID_ARCH VARCHAR(32),
  TAM_ARCH BIGINT
);

-- The bytes of the generated files, in chunks numbered from 0; no reader role may read them.
CREATE TABLE IF NOT EXISTS NM_SAPTR (
  ID_ARCH VARCHAR(32) NOT NULL,
  NRO_TROZ INTEGER NOT NULL,
  DAT_TROZ BLOB NOT NULL,
  FEC_CREA TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_ARCH, NRO_TROZ)
);

-- Every generation run: who ran it, how it ended, what it wrote (file names and their
-- SHA-256). TIP_CORR is 'G' for a generation and 'V' for a check that writes no file;
-- amounts are in hundredths. The delivery of its pair is a fact of its own, recorded once
-- it happened: EST_ENTR 'E' delivered into the folder CAR_ENTR, 'N' not delivered (why in
-- MOT_ENTR), 'S' left on the server for the transfer; empty while nobody reported it.
CREATE TABLE IF NOT EXISTS NM_SAPCR (
  RMT_CORR INTEGER NOT NULL PRIMARY KEY,
  COD_EMPR SMALLINT NOT NULL,
  FEC_PROC TIMESTAMP NOT NULL,
  RMT_IPRO INTEGER NOT NULL,
  COD_USUA VARCHAR(8) NOT NULL,
  USU_SAP TEXT,
  TIP_CORR CHAR(1) NOT NULL,
  HOR_INIC TIMESTAMP NOT NULL,
  HOR_FINA TIMESTAMP NOT NULL,
  COD_RESU SMALLINT NOT NULL,
  NRO_DOCU INTEGER,
  NRO_LINE INTEGER,
  NRO_RECH INTEGER,
  TOT_DEBI BIGINT,
  TOT_CRED BIGINT,
  ARC_CABE VARCHAR(255),
  SHA_CABE CHAR(64),
  ARC_DETA VARCHAR(255),
  SHA_DETA CHAR(64),
  EST_ENTR CHAR(1),
  CAR_ENTR TEXT,
  HOR_ENTR TIMESTAMP,
  USU_ENTR VARCHAR(8),
  MOT_ENTR TEXT
);
CREATE INDEX IF NOT EXISTS NM_SAPCR_FECHA ON NM_SAPCR (COD_EMPR, FEC_PROC);

CREATE TABLE IF NOT EXISTS GN_DLOGF (
  ACT_USUA VARCHAR(8) NOT NULL,
  ACT_HORA TIMESTAMP NOT NULL,
  ACT_ESTA CHAR(1) NOT NULL,
  COD_EMPR SMALLINT NOT NULL,
  RMT_LOGP INTEGER NOT NULL,
  COD_USUA CHAR(8) NOT NULL,
  COD_PROG CHAR(8) NOT NULL,
  FEC_PROC TIMESTAMP,
  RMT_FLAG INTEGER NOT NULL,
  TXT_FLAG VARCHAR(255),
  PRIMARY KEY (COD_EMPR, RMT_FLAG)
);

CREATE TABLE IF NOT EXISTS GN_CORMT (
  COD_EMPR SMALLINT NOT NULL,
  NOM_TABL VARCHAR(30) NOT NULL,
  RMT_MAXI INTEGER,
  PRIMARY KEY (COD_EMPR, NOM_TABL)
);

CREATE TABLE IF NOT EXISTS gn_paise (
  cod_pais SMALLINT NOT NULL PRIMARY KEY,
  nom_pais VARCHAR(40) NOT NULL,
  abr_pais VARCHAR(8),
  ind_pais INTEGER,
  cod_mone SMALLINT,
  act_usua VARCHAR(8),
  act_hora TIMESTAMP,
  act_esta VARCHAR(1)
);

CREATE TABLE IF NOT EXISTS gn_divip (
  cod_pais SMALLINT NOT NULL,
  cod_dpto SMALLINT NOT NULL,
  cod_mpio SMALLINT NOT NULL,
  cod_loca INTEGER NOT NULL,
  nom_mpio VARCHAR(30) NOT NULL,
  act_usua VARCHAR(8),
  act_hora TIMESTAMP,
  act_esta VARCHAR(1),
  PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca)
);
)sql";

// The tables each client-text provider serves; one reader role per set.
const std::vector<std::vector<std::string>> kReaderTables = {
    {"NM_SAPMC"}, {"GN_PAKAC"}, {"gn_paise", "gn_divip"}};
// The served tables filtered by company.
constexpr const char* kCompanyTables[] = {"NM_SAPMC", "GN_PAKAC"};

// The same tables in PostgreSQL's terms. Date-times stay texts (a domain the dialect reports
// as TIMESTAMP), so that they compare and come back exactly as written, as on SQLite.
std::string postgresTables() {
    // The patterns depend on the exact spelling in kTables: "ACT_HORA TIMESTAMP," becomes
    // "ACT_HORA qv_timestamp,", but a type in lower case or a key with other spacing would be left
    // as it is, without an error.
    std::string sql = kTables;
    sql = std::regex_replace(sql, std::regex(" TIMESTAMP\\b"), " qv_timestamp");
    sql = std::regex_replace(sql, std::regex(" BLOB\\b"), " BYTEA");
    // On SQLite an INTEGER PRIMARY KEY numbers itself; PostgreSQL needs an identity column for
    // that. BY DEFAULT still accepts a number that an INSERT gives. A key not named in these
    // patterns, such as RMT_SESI, must be given on PostgreSQL by whoever inserts the row.
    sql = std::regex_replace(sql, std::regex("(RMT_ERRO|RMT_CORR) INTEGER NOT NULL PRIMARY KEY"),
                             "$1 INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    sql = std::regex_replace(sql, std::regex("RMT_SAPM INTEGER NOT NULL PRIMARY KEY"),
                             "RMT_SAPM BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    sql = std::regex_replace(sql, std::regex("(substr\\(FEC_DOCU, 1, 10\\))"), "($1)");
    return sql;
}

// What only PostgreSQL has: the date-time domain first, then, after the tables, the
// companies of the confined reads and the policies that show a reader role only the rows of
// those companies. A reader's companies are found by its connection's backend, which a
// client text can neither choose nor change: the server writes them from its own connection
// before each confined read, and a reader role may not read the table.
constexpr const char* kPostgresDomain = R"sql(
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n
                 ON n.oid = t.typnamespace WHERE t.typname = 'qv_timestamp'
                 AND n.nspname = current_schema()) THEN
    CREATE DOMAIN qv_timestamp AS VARCHAR(32);
  END IF;
END $$;
)sql";

// The refusal of a value beyond the cap of a client text comes from the database, before
// the value is sent (a state of the server's own, QV001).
constexpr const char* kPostgresReads = R"sql(
DROP TABLE IF EXISTS qv_lectura;
CREATE TABLE IF NOT EXISTS qv_lector (
  pid_lect INTEGER NOT NULL PRIMARY KEY,
  emp_lect SMALLINT[] NOT NULL
);
DO $$ BEGIN
  EXECUTE format('CREATE OR REPLACE FUNCTION qv_empresas_lectura() RETURNS SMALLINT[] '
                 'LANGUAGE sql STABLE SECURITY DEFINER SET search_path = %I, pg_catalog, pg_temp '
                 'AS $f$ SELECT emp_lect FROM qv_lector '
                 'WHERE pid_lect = pg_catalog.pg_backend_pid() $f$', current_schema());
END $$;
CREATE OR REPLACE FUNCTION qv_valor_excedido() RETURNS boolean
  LANGUAGE plpgsql VOLATILE AS $f$ BEGIN
  RAISE EXCEPTION USING ERRCODE = 'QV001', MESSAGE = 'a value beyond the cap of a client text';
END $f$;
REVOKE ALL ON qv_lector FROM PUBLIC;
)sql";

// Folds ASCII names as PostgreSQL folds unquoted ones, so that declared names can be compared with
// those its catalog reports.
std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True only for a table that exists without RMT_SAPM. A missing table has no columns, so the first
// count is 0 and the answer false: a new database is not taken for an old one.
bool lacksRecordLines(Connection& db) {
    const bool postgres = db.dialect() == Dialect::Postgres;
    // PostgreSQL's catalog holds these names folded to lower case, SQLite's as they were declared,
    // hence the two spellings.
    const auto row = QueryRow(
        db, postgres ? "SELECT COUNT(*), COUNT(CASE WHEN column_name = 'rmt_sapm' THEN 1 END) "
                       "FROM information_schema.columns WHERE table_schema = current_schema() "
                       "AND table_name = 'nm_sapmc'"
                     : "SELECT COUNT(*), COUNT(CASE WHEN name = 'RMT_SAPM' THEN 1 END) "
                       "FROM pragma_table_info('NM_SAPMC')");
    return !row.empty() && IntegerOf(row[0]) > 0 && IntegerOf(row[1]) == 0;
}

// Records of a database made before their line numbers get them in the order they were
// written. PostgreSQL numbers the existing rows as it adds the column. SQLite cannot add a
// key column, so the table is set aside for the schema to make it again (returns true), and
// movePreviousRecords copies its rows in rowid order.
bool numberPreviousRecords(Connection& db) {
    if (!lacksRecordLines(db))
        return false;
    if (db.dialect() == Dialect::Postgres) {
        // The table stays in place with its rows, so there is nothing to move and the result is
        // false here too.
        db.executeScript("ALTER TABLE nm_sapmc ADD COLUMN RMT_SAPM BIGINT GENERATED BY DEFAULT "
                         "AS IDENTITY PRIMARY KEY; DROP INDEX IF EXISTS nm_sapmc_docu");
        return false;
    }
    // SQLite keeps the indexes of a renamed table under their own names. Left there, NM_SAPMC_PROC
    // would make CREATE INDEX IF NOT EXISTS pass over the new table, and would then vanish with
    // the old one.
    db.executeScript("DROP INDEX IF EXISTS NM_SAPMC_PROC; DROP INDEX IF EXISTS NM_SAPMC_DOCU; "
                     "ALTER TABLE NM_SAPMC RENAME TO NM_SAPMC_PREV");
    return true;
}

void movePreviousRecords(Connection& db) {
    std::string columns;
    const auto names = db.prepare("SELECT name FROM pragma_table_info('NM_SAPMC_PREV')");
    while (names->step())
        columns += (columns.empty() ? "" : ", ") + TextOf(names->column(0));
    db.executeScript("INSERT INTO NM_SAPMC (" + columns + ") SELECT " + columns +
                     " FROM NM_SAPMC_PREV ORDER BY rowid; DROP TABLE NM_SAPMC_PREV");
}

// The order of the steps matters. The advisory lock lasts until the transaction ends, so the
// caller must have one open. The domain comes before the tables that use it, and the functions
// before the policies and grants that name them.
void createPostgresSchema(Connection& db) {
    // Instances that start together on one database create it one after the other.
    QueryRow(db, "SELECT pg_advisory_xact_lock(7265431)");
    db.executeScript(kPostgresDomain);
    // This comes before the tables because CREATE TABLE IF NOT EXISTS leaves an old nm_sapmc as it
    // is, and the index NM_SAPMC_LINE would then fail for want of RMT_SAPM. The result is false on
    // PostgreSQL, so it is not looked at.
    numberPreviousRecords(db);
    db.executeScript(postgresTables());
    db.executeScript(kPostgresReads);
    // Only where the policy is not in place yet: the exclusive lock it takes would wait for
    // every client text that reads the table (and hold up every one after it).
    for (const char* table : kCompanyTables) {
        const std::string name = lowerCase(table);
        // The policy may exist while row security is off, so it is dropped before it is made;
        // CREATE POLICY alone would fail on the duplicate. A backend without a row in qv_lector
        // gets a null array, which matches no company, so a reader there sees no rows. The inner
        // SELECT lets PostgreSQL call the function once for a statement instead of once for each
        // row.
        db.executeScript(
            "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_policies p JOIN "
            "pg_catalog.pg_class c ON c.relname = p.tablename AND c.relnamespace = "
            "p.schemaname::pg_catalog.regnamespace WHERE p.schemaname = current_schema() AND "
            "p.tablename = '" +
            name +
            "' AND p.policyname = 'qv_empresas' AND c.relrowsecurity) THEN "
            "ALTER TABLE " +
            name + " ENABLE ROW LEVEL SECURITY; DROP POLICY IF EXISTS qv_empresas ON " + name +
            "; CREATE POLICY qv_empresas ON " + name +
            " FOR SELECT USING (COD_EMPR = ANY ((SELECT qv_empresas_lectura())::SMALLINT[])); "
            "END IF; END $$");
    }
    // Reader roles made by init-demo may read their tables.
    for (const auto& tables : kReaderTables) {
        // The set of gn_paise and gn_divip has one role, which gets two GRANT SELECT and one GRANT
        // EXECUTE.
        const std::string role = ReaderRoleOf(tables);
        std::string grants;
        for (const std::string& table : tables)
            grants += "GRANT SELECT ON " + lowerCase(table) + " TO " + role + "; ";
        // Functions the server makes are no one's but its own, except these two.
        grants += "GRANT EXECUTE ON FUNCTION qv_empresas_lectura(), qv_valor_excedido() TO " +
                  role + "; ";
        // GRANT fails for a role that does not exist, so the block checks first and a database
        // without reader roles still gets its schema. The schema's name is known only at run time,
        // hence format with %I.
        db.executeScript("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE "
                         "rolname = '" +
                         role + "') THEN EXECUTE format('GRANT USAGE ON SCHEMA %I TO " + role +
                         "', current_schema()); " + grants + "END IF; END $$");
    }
}

// The last use of a session (by any server of the database), in a database made before it.
void addSessionLastUse(Connection& db) {
    // PostgreSQL can skip a column that is already there; SQLite has no such clause, so its list
    // of columns is asked first. In a table that kTables has just made the count is 1 and nothing
    // is done.
    if (db.dialect() == Dialect::Postgres) {
        db.executeScript("ALTER TABLE gn_sesio ADD COLUMN IF NOT EXISTS FEC_USO qv_timestamp");
        return;
    }
    const auto row =
        QueryRow(db, "SELECT COUNT(*) FROM pragma_table_info('GN_SESIO') WHERE name = 'FEC_USO'");
    if (!row.empty() && IntegerOf(row[0]) == 0)
        db.executeScript("ALTER TABLE GN_SESIO ADD COLUMN FEC_USO TIMESTAMP");
}

// Where a recorded output's bytes are kept, in a database made before they were.
void addStoredOutputColumns(Connection& db) {
    if (db.dialect() == Dialect::Postgres) {
        // The index on ID_ARCH is made here and not in kTables, which runs while an older table
        // still lacks the column and would fail on it.
        db.executeScript("ALTER TABLE nm_sapsa ADD COLUMN IF NOT EXISTS ID_ARCH VARCHAR(32); "
                         "ALTER TABLE nm_sapsa ADD COLUMN IF NOT EXISTS TAM_ARCH BIGINT; "
                         "CREATE INDEX IF NOT EXISTS nm_sapsa_contenido ON nm_sapsa (ID_ARCH)");
        // Payroll text in chunks written once: compressing them costs more than it saves.
        db.executeScript("ALTER TABLE nm_saptr ALTER COLUMN DAT_TROZ SET STORAGE EXTERNAL");
        return;
    }
    const auto row =
        QueryRow(db, "SELECT COUNT(*) FROM pragma_table_info('NM_SAPSA') WHERE name = 'ID_ARCH'");
    // Both columns are added by one script, so the absence of ID_ARCH stands for that of TAM_ARCH.
    if (!row.empty() && IntegerOf(row[0]) == 0)
        db.executeScript("ALTER TABLE NM_SAPSA ADD COLUMN ID_ARCH VARCHAR(32); "
                         "ALTER TABLE NM_SAPSA ADD COLUMN TAM_ARCH BIGINT");
}

// The delivery columns of the run journal, in a database made before them. Its earlier
// generations that wrote files were taken for delivered then, and still are.
void addDeliveryColumns(Connection& db) {
    static constexpr std::pair<const char*, const char*> kColumns[] = {{"EST_ENTR", "CHAR(1)"},
                                                                       {"CAR_ENTR", "TEXT"},
                                                                       {"HOR_ENTR", "TIMESTAMP"},
                                                                       {"USU_ENTR", "VARCHAR(8)"},
                                                                       {"MOT_ENTR", "TEXT"}};
    const bool postgres = db.dialect() == Dialect::Postgres;
    const auto missing = [&](const char* column) {
        const auto row = QueryRow(
            db,
            postgres ? "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema "
                       "= current_schema() AND table_name = 'nm_sapcr' AND column_name = "
                       "lower(?1)"
                     : "SELECT COUNT(*) FROM pragma_table_info('NM_SAPCR') WHERE name = ?1",
            {std::string(column)});
        return !row.empty() && IntegerOf(row[0]) == 0;
    };
    // EST_ENTR stands for all five columns, as they are added together in the transaction of
    // CreateSchema. The early return also keeps the UPDATE below to the one run that adds them:
    // repeated later, it would mark as delivered a generation whose delivery nobody has reported.
    if (!missing("EST_ENTR"))
        return;
    for (const auto& [column, type] : kColumns) {
        // These types do not pass through postgresTables(), so the date-time domain is put in
        // here; otherwise HOR_ENTR would differ from the other date-times on PostgreSQL.
        const std::string kind =
            postgres && std::string(type) == "TIMESTAMP" ? "qv_timestamp" : type;
        db.executeScript(std::string("ALTER TABLE ") + (postgres ? "nm_sapcr" : "NM_SAPCR") +
                         " ADD COLUMN " + column + " " + kind);
    }
    // Checks, runs with another COD_RESU and runs without ARC_CABE keep EST_ENTR null, the state
    // of a delivery nobody reported.
    Execute(db, "UPDATE NM_SAPCR SET EST_ENTR = 'E' WHERE TIP_CORR = 'G' AND COD_RESU IN (0, 1) "
                "AND ARC_CABE IS NOT NULL");
}

} // namespace

// The map from lower case to declared spelling is built from kTables at the first call and kept.
// "fec_proc" gives "FEC_PROC"; a name no table declares, such as an alias, comes back unchanged.
// Where several tables declare one name, emplace keeps the first spelling.
std::string DeclaredColumnName(std::string_view reported) {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> found;
        // A column is found by its line break, exactly two spaces, the name and a capital that
        // starts its type. One laid out otherwise in kTables would be missed, and its name would
        // come back as reported.
        const std::regex column("\\n  ([A-Za-z_]+) [A-Z]");
        // The iterator refers to the text and to the pattern while it runs, so both must be named
        // objects that outlive the loop.
        const std::string tables = kTables;
        for (auto it = std::sregex_iterator(tables.begin(), tables.end(), column);
             it != std::sregex_iterator(); ++it)
            found.emplace(lowerCase((*it)[1]), (*it)[1]);
        return found;
    }();
    const auto it = names.find(lowerCase(std::string(reported)));
    return it == names.end() ? std::string(reported) : it->second;
}

// Both sides are folded, so the column is recognised as SQLite declares it and as PostgreSQL
// reports it.
bool IsHiddenColumn(std::string_view name) {
    return lowerCase(std::string(name)) == lowerCase(kRecordLineColumn);
}

// Works as DeclaredColumnName does, on the CREATE TABLE lines: "nm_sapmc" gives "NM_SAPMC", while
// "gn_paise" is declared in lower case and stays so.
std::string DeclaredTableName(std::string_view reported) {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> found;
        const std::regex table("CREATE TABLE IF NOT EXISTS ([A-Za-z_]+)");
        const std::string tables = kTables;
        for (auto it = std::sregex_iterator(tables.begin(), tables.end(), table);
             it != std::sregex_iterator(); ++it)
            found.emplace(lowerCase((*it)[1]), (*it)[1]);
        return found;
    }();
    const auto it = names.find(lowerCase(std::string(reported)));
    return it == names.end() ? std::string(reported) : it->second;
}

// Does nothing on SQLite. The tables go first, with CASCADE, because GN_EMPRE is dropped before
// GN_USEMP, which refers to it. Their policies go with them, and only then can the functions be
// dropped without CASCADE, since a policy depends on qv_empresas_lectura(). The reader roles stay,
// as other databases of the cluster may use them.
void DropSchema(Connection& db) {
    if (db.dialect() != Dialect::Postgres)
        return;
    Transaction transaction(db);
    const std::regex table("CREATE TABLE IF NOT EXISTS ([A-Za-z_]+)");
    const std::string tables = kTables;
    std::string drop;
    for (auto it = std::sregex_iterator(tables.begin(), tables.end(), table);
         it != std::sregex_iterator(); ++it)
        drop += "DROP TABLE IF EXISTS " + lowerCase((*it)[1]) + " CASCADE; ";
    db.executeScript(drop + "DROP TABLE IF EXISTS qv_lectura CASCADE; "
                            "DROP TABLE IF EXISTS qv_lector CASCADE; "
                            "DROP FUNCTION IF EXISTS qv_empresas_lectura(); "
                            "DROP FUNCTION IF EXISTS qv_valor_excedido(); "
                            "DROP DOMAIN IF EXISTS qv_timestamp CASCADE");
    transaction.commit();
}

const std::vector<std::vector<std::string>>& ReaderTableSets() {
    return kReaderTables;
}

// The roles come before the schema, because createPostgresSchema grants rights only to roles that
// exist. On SQLite there are none, so only the schema is made. The inner BEGIN ... EXCEPTION
// covers another database making the same role between the check and CREATE ROLE; an existing role
// that cannot log in gets LOGIN.
void CreateReaderRoles(Connection& db) {
    if (db.dialect() != Dialect::Postgres) {
        CreateSchema(db);
        return;
    }
    for (const auto& tables : kReaderTables) {
        const std::string role = ReaderRoleOf(tables);
        // Roles belong to the cluster: another database may have made it already.
        db.executeScript("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE "
                         "rolname = '" +
                         role + "') THEN BEGIN CREATE ROLE " + role +
                         " LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN "
                         "NULL; END; ELSIF NOT (SELECT rolcanlogin FROM pg_catalog.pg_roles "
                         "WHERE rolname = '" +
                         role + "') THEN ALTER ROLE " + role + " LOGIN; END IF; END $$");
    }
    CreateSchema(db);
}

// One transaction spans the whole, which also holds PostgreSQL's advisory lock until the commit at
// the end. The three functions that add columns run on both databases and alter tables that the
// branch above them has to have made first.
void CreateSchema(Connection& db) {
    Transaction transaction(db);
    if (db.dialect() == Dialect::Postgres) {
        createPostgresSchema(db);
    } else {
        // The old table must be out of the way before kTables runs; otherwise CREATE TABLE IF NOT
        // EXISTS would keep it and the index on RMT_SAPM would fail.
        const bool setAside = numberPreviousRecords(db);
        db.executeScript(kTables);
        if (setAside)
            movePreviousRecords(db);
    }
    addSessionLastUse(db);
    addDeliveryColumns(db);
    addStoredOutputColumns(db);
    // The counter starts at 0 when its row is missing; one already in use keeps its value, however
    // often this runs.
    Execute(db,
            "INSERT INTO GN_SECUE (NOM_SECU, ULT_VALO) SELECT CAST(?1 AS VARCHAR(30)), 0 "
            "WHERE NOT EXISTS (SELECT 1 FROM GN_SECUE WHERE NOM_SECU = ?1)",
            {std::string(kSessionSequence)});
    transaction.commit();
}

} // namespace qv::server
