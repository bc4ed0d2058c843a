#include "db/postgres_dialect.h"

#include "base/random_text.h"
#include "base/server_error.h"
#include "base/text.h"
#include "db/postgres_text.h"
#include "db/read_ahead.h"
#include "db/reader_privileges.h"
#include "db/schema.h"
#include "db/sql_state.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <libpq-fe.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <utility>

namespace qv::server {
namespace {

// Type OIDs of the built-in types (pg_type.h); stable across versions.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
              kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
              kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;

// Rows fetched at a time from a cursor, so that a streamed result never sits whole in
// memory: a first small batch tells how wide the rows are, then as many as fit in
// kFetchBytes, at most kFetchRows. The batch being read and kBatchesAhead more are held at
// once: with two ahead, neither the database nor the reader waits on the other's slower
// moments.
constexpr int kFirstFetchRows = 64;
constexpr int kFetchRows = 8000;
constexpr int64_t kFetchBytes = int64_t{4} << 20;
constexpr size_t kBatchesAhead = 2;

// What a confined statement's batches hold at most, counted by the widest rows it can make.
constexpr int64_t kGuardedFetchBytes = int64_t{8} << 20;

// A client text without a time limit of the connection's own still stops after this long.
constexpr std::chrono::milliseconds kGuardedTimeLimit = std::chrono::minutes(10);
constexpr const char* kCancelledText =
    "La consulta se canceló: la llamada terminó o venció su plazo";

// Gives each PGresult a single owner, so it is cleared on every path, including when an exception
// leaves the function that holds it.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// How a confined statement's column is held to the cap of a client text's values.
enum class Capped {
    ByType,       ///< a type of a few bytes, or a text of a declared size
    ByLength,     ///< a text or bytes: its length
    ByTextLength, ///< anything else: the length of its text (a numeric's digits, an array)
};

Capped cappingOf(Oid type, int modifier) {
    switch (type) {
    case kBool:
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kFloat4:
    case kFloat8:
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestampTz:
        return Capped::ByType;
    case kVarchar:
    case kBpchar:
        return modifier > 4 && int64_t{4} * (modifier - 4) <= kGuardedValueBytes ? Capped::ByType
                                                                                 : Capped::ByLength;
    case kText:
    case kBytea:
        return Capped::ByLength;
    default:
        return Capped::ByTextLength;
    }
}

// The most bytes a value of a confined statement's column can come as.
int64_t widestValue(Oid type, int modifier) {
    switch (cappingOf(type, modifier)) {
    case Capped::ByType:
        return type == kVarchar || type == kBpchar ? 4 * (modifier - 4) : 40;
    case Capped::ByLength:
        return type == kBytea ? 2 * kGuardedValueBytes + 2 : kGuardedValueBytes;
    case Capped::ByTextLength:
        break;
    }
    return kGuardedValueBytes;
}

// PostgreSQL's name of a column type, written as the schema declares it.
std::string declaredSpelling(std::string type, const std::string& baseName) {
    // The test is on the catalog's own type name, because the formatted spelling of this type
    // would match none of the aliases below.
    if (baseName == "qv_timestamp")
        return "TIMESTAMP";
    struct Alias {
        const char* from;
        const char* to;
    };
    constexpr Alias kAliases[] = {
        {"character varying", "VARCHAR"},
        {"character", "CHAR"},
        {"timestamp without time zone", "TIMESTAMP"},
        {"bytea", "BLOB"},
    };
    for (const Alias& alias : kAliases) {
        const size_t length = std::strlen(alias.from);
        // The alias must end the text or be followed by its length. So "character varying(40)"
        // becomes "VARCHAR(40)" and is not taken for "character", which in that text is followed
        // by a space, while "character(3)" becomes "CHAR(3)".
        if (type.compare(0, length, alias.from) == 0 &&
            (type.size() == length || type[length] == '('))
            return alias.to + type.substr(length);
    }
    // What has no alias keeps its server spelling in capitals: "numeric(10,2)" gives
    // "NUMERIC(10,2)".
    for (char& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return type;
}

// PostgreSQL's refusal of a confined text, in the words the SQLite side uses.
std::string refusal(const std::string& message) {
    constexpr std::string_view kTable = "permission denied for table ";
    constexpr std::string_view kFunction = "permission denied for function ";
    constexpr std::string_view kView = "permission denied for view ";
    if (message.rfind(kTable, 0) == 0)
        return "la tabla " + DeclaredTableName(message.substr(kTable.size())) +
               " no está disponible para este proveedor";
    if (message.rfind(kView, 0) == 0)
        return "la tabla " + message.substr(kView.size()) +
               " no está disponible para este proveedor";
    if (message.rfind(kFunction, 0) == 0)
        return "la función " + message.substr(kFunction.size()) + " no está permitida";
    return message;
}

class PgConnection;

class PgStatement final : public Statement {
  public:
    PgStatement(PgConnection& owner, PostgresText text, Result description);
    ~PgStatement() override;

    int parameterCount() const override { return static_cast<int>(m_text.names.size()); }
    std::string parameterName(int index) const override {
        return index >= 1 && index <= parameterCount() ? m_text.names[index - 1] : std::string();
    }
    void bind(int index, const SqlValue& value) override;
    bool step() override;
    void reset() override;
    int columnCount() const override { return PQnfields(m_description.get()); }
    SqlValue column(int index) const override;
    bool columnView(int index, ColumnView& out) const override;
    ColumnInfo columnInfo(int index) const override;
    std::string_view trailingText() const override { return m_text.trailing; }
    bool isReadOnly() const override { return ReadsOnly(m_text.sql); }

    // Stops the batches read ahead, keeping the one read, before the connection runs
    // anything else.
    void settlePrefetch() noexcept;

  private:
    void execute();
    void fetch();
    void readAhead();
    void closeCursor() noexcept;
    std::string cappedText() const;
    int guardedFetchRows() const;

    PgConnection& m_owner;
    PostgresText m_text;
    Result m_description; ///< parameter and column types, from the server
    std::vector<std::optional<std::string>> m_values;
    std::vector<int> m_formats;
    Result m_rows;
    int m_row = -1;
    bool m_running = false;
    std::string m_cursor; ///< open while the rows come from a cursor
    bool m_cursorDone = false;
    int m_fetchRows = kFirstFetchRows;          ///< asked for by each FETCH
    std::unique_ptr<ReadAhead<Result>> m_ahead; ///< has the connection while it runs
    std::deque<Result> m_prefetched;            ///< what it read before it was stopped
    // A failure met while settling a pending batch, kept until this statement's own fetch rethrows
    // it, so that it does not surface in the unrelated command that forced the settling.
    std::exception_ptr m_prefetchError;
};

class PgReadGuard final : public ReadGuard {
  public:
    PgReadGuard(PgConnection& owner, const ReadRules& rules);
    ~PgReadGuard() override;

  private:
    void forget() noexcept;

    PgConnection& m_owner;
    PgConnection& m_reader;
    int m_pid = 0;
};

class PgConnection final : public Connection {
  public:
    PgConnection(PGconn* connection, const PostgresOptions& options, std::string uri)
        : m_connection(connection), m_options(options), m_uri(std::move(uri)) {}
    ~PgConnection() override { PQfinish(m_connection); }

    std::unique_ptr<Statement> prepare(std::string_view sql) override;

    // The login of `rules`' reader role, opened on first use once the database is seen to
    // confine it. @throws ServerError (FailedPrecondition when it is not confined).
    PgConnection& readerFor(const ReadRules& rules);
    // While a guard is in place, the reader its statements are prepared on.
    void setReading(PgConnection* reader) { m_reading = reader; }
    int backendPid() {
        ensureOpen();
        return PQbackendPID(m_connection);
    }
    void executeScript(std::string_view sql) override;
    int64_t changes() const override { return m_changes; }
    std::string lastError() const override { return m_lastError; }
    void beginWrite() override {
        run("BEGIN");
        m_inTransaction = true;
    }
    void commit() override {
        run("COMMIT");
        m_inTransaction = false;
    }
    void rollback() noexcept override {
        settle();
        if (PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
            PQclear(PQexec(m_connection, "ROLLBACK"));
        }
        m_inTransaction = false;
    }
    std::unique_ptr<ReadGuard> guardReads(const ReadRules& rules) override {
        return std::make_unique<PgReadGuard>(*this, rules);
    }
    void setInterrupt(std::function<bool()> shouldStop) override {
        m_shouldStop = std::move(shouldStop);
        for (auto& [role, reader] : m_readers)
            reader->m_shouldStop = m_shouldStop;
    }
    std::string mainSchema() const override { return m_schema; }
    bool isEmpty() override {
        const auto row = QueryRow(*this, "SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE "
                                         "schemaname = current_schema()");
        return row.empty() || IntegerOf(row[0]) == 0;
    }
    Dialect dialect() const override { return Dialect::Postgres; }
    bool broken() override;

    void start();

    // Runs a text without parameters. @throws ServerError.
    Result run(const std::string& sql, ErrorCode code = ErrorCode::Internal,
               const char* what = "exec") {
        settle();
        ensureOpen();
        return sendOnce(ReadsOnly(sql) || isBegin(sql), [&] {
            if (!PQsendQuery(m_connection, sql.c_str()))
                failConnection(what);
            return wait(code, what);
        });
    }

    // Lends the connection to `owner`'s reading thread until the next use of it by anyone
    // else (settle).
    void lend(PgStatement* owner) {
        settle();
        m_prefetcher = owner;
    }
    // On the reading thread: runs a text the connection is lent for. @throws ServerError.
    Result fetchAhead(const std::string& sql) {
        if (!PQsendQuery(m_connection, sql.c_str()))
            failConnection("step");
        Result batch = wait(ErrorCode::Internal, "step");
        // A batch read ahead is often there before anyone waits for it, so the wait never saw
        // the call stop: a long reading stops between its batches.
        if (m_shouldStop && m_shouldStop())
            throw ServerError(ErrorCode::Cancelled, kCancelledText);
        return batch;
    }
    void giveBack(const PgStatement* owner) noexcept {
        if (m_prefetcher == owner)
            m_prefetcher = nullptr;
    }
    void settle() noexcept {
        if (PgStatement* owner = std::exchange(m_prefetcher, nullptr))
            owner->settlePrefetch();
    }

    Result runParams(const std::string& sql, const std::vector<std::optional<std::string>>& values,
                     const std::vector<int>& formats, const Oid* types, ErrorCode code,
                     const char* what);

    Result prepareUnnamed(const std::string& sql);

    bool inTransaction() const { return m_inTransaction; }
    void setInTransaction(bool value) { m_inTransaction = value; }
    void setChanges(const PGresult* result) {
        const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
        // PQcmdTuples gives the count as text, "3" after an UPDATE of three rows, and an empty
        // string for commands that have no count, which becomes 0.
        m_changes = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
    }
    // The counter only grows during the connection's life, so several readings open in the same
    // transaction never share a cursor name.
    std::string nextCursorName() { return "qv_cursor_" + std::to_string(++m_cursors); }
    bool guarded() const { return m_guarded; }
    void setGuarded(bool value) { m_guarded = value; }
    std::chrono::milliseconds statementTimeLimit() const { return m_options.statementTimeLimit; }

    // The declared type and NOT NULL of a table column.
    std::pair<std::string, bool> tableColumn(Oid table, int column);

  private:
    // Outside a transaction nothing is lost with the connection: one found broken before a
    // statement is opened again first.
    void ensureOpen() {
        if (!m_inTransaction && !m_reopening && broken())
            reopen();
    }
    bool reopen();
    static bool isBegin(const std::string& sql) { return sql.rfind("BEGIN", 0) == 0; }

    // Sends a statement. One that cannot have written anything (a read, a preparation, a
    // BEGIN), sent outside a transaction on a connection that turns out lost, is sent once
    // more on a fresh connection: whatever broke, the statement did not run.
    template <class Send> Result sendOnce(bool harmless, Send send) {
        const bool retryable = harmless && !m_inTransaction && !m_reopening;
        try {
            return send();
        } catch (const ServerError& failure) {
            if (!retryable || !IsConnectionLoss(failure.sqlState()) || !reopen())
                throw;
        }
        return send();
    }
    Result wait(ErrorCode code, const char* what);
    [[noreturn]] void failConnection(const char* what);
    [[noreturn]] void fail(const PGresult* result, ErrorCode code, const char* what);

    PGconn* m_connection;
    PostgresOptions m_options;
    std::string m_schema;
    std::function<bool()> m_shouldStop;
    int64_t m_changes = 0;
    std::string m_lastError;
    std::string m_uri;
    // Readers by role; a reader keeps its server connection for what it may not read itself.
    std::map<std::string, std::unique_ptr<PgConnection>> m_readers;
    PgConnection* m_reading = nullptr;
    PgConnection* m_catalog = nullptr;
    std::set<std::string> m_confinedRoles; ///< seen confined by the database, once each
    bool m_inTransaction = false;
    bool m_guarded = false;
    bool m_cancelSent = false;
    bool m_reopening = false;
    int m_cursors = 0;
    std::map<std::pair<Oid, int>, std::pair<std::string, bool>> m_tableColumns;
    PgStatement* m_prefetcher = nullptr; ///< whose reading thread has the connection
};

void PgConnection::start() {
    // No JIT: compiling a plan cost the readers' check and the counts more than it saved,
    // and the streams of rows gained nothing by it.
    std::string settings = "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, YMD'; "
                           "SET extra_float_digits = 1; SET client_min_messages = warning; "
                           "SET jit = off; SET statement_timeout = " +
                           std::to_string(m_options.statementTimeLimit.count());
    run(settings);
    if (m_catalog)
        return; // a reader takes its server's schema, and may not call current_schema()
    const Result schema = run("SELECT current_schema()");
    if (PQntuples(schema.get()) != 1 || PQgetisnull(schema.get(), 0, 0))
        throw ServerError(ErrorCode::Internal,
                          "La base de datos no tiene un esquema en su search_path");
    m_schema = PQgetvalue(schema.get(), 0, 0);
}

bool PgConnection::broken() {
    if (PQstatus(m_connection) == CONNECTION_BAD)
        return true;
    if (m_prefetcher || PQisBusy(m_connection))
        return false; // lent, or a reply is on its way: the connection is in use
    // An idle connection has nothing to read, unless its server said goodbye (an
    // administrator's stop, a restart) or closed it.
    pollfd descriptor{PQsocket(m_connection), POLLIN, 0};
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    return !PQconsumeInput(m_connection) || PQstatus(m_connection) == CONNECTION_BAD;
}

// A new server connection in place of the lost one, set up as the first was. False when the
// database does not take it (yet); the next statement then fails with the reason.
bool PgConnection::reopen() {
    m_reopening = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_reopening};
    // Readers stay: a guard may hold one, and each reopens itself as this one does.
    PQreset(m_connection);
    if (PQstatus(m_connection) != CONNECTION_OK)
        return false;
    start();
    return true;
}

// Waits for the answer to the command just sent, checking meanwhile whether the caller wants to
// stop. After a cancellation it keeps waiting, because the server still has to answer and the
// connection is usable again only once that answer is read.
Result PgConnection::wait(ErrorCode code, const char* what) {
    m_cancelSent = false;
    for (;;) {
        if (!PQconsumeInput(m_connection))
            failConnection(what);
        if (!PQisBusy(m_connection))
            break;
        pollfd descriptor{PQsocket(m_connection), POLLIN, 0};
        ::poll(&descriptor, 1, m_shouldStop ? 100 : 1000);
        if (!m_cancelSent && m_shouldStop && m_shouldStop()) {
            if (PGcancel* cancel = PQgetCancel(m_connection)) {
                char message[256];
                PQcancel(cancel, message, sizeof message);
                PQfreeCancel(cancel);
            }
            // Marked even if no cancel object could be obtained, so the request is made once per
            // wait and not on every round.
            m_cancelSent = true;
        }
    }
    Result last, failure;
    // libpq accepts no new command until PQgetResult has returned null, so all results are drained
    // even after an error. The first failure is kept, since it is the one that explains the rest;
    // of the other results only the last survives.
    while (PGresult* next = PQgetResult(m_connection)) {
        const ExecStatusType status = PQresultStatus(next);
        if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !failure)
            failure.reset(next);
        else
            last.reset(next);
    }
    if (failure)
        fail(failure.get(), code, what);
    if (!last)
        failConnection(what);
    return last;
}

void PgConnection::failConnection(const char* what) {
    m_lastError = PQerrorMessage(m_connection);
    throw ServerError(ErrorCode::Internal,
                      std::string("Error de base de datos (") + what +
                          "): " + std::string(Trimmed(m_lastError)),
                      std::string(sql_state::kConnectionFailure));
}

void PgConnection::fail(const PGresult* result, ErrorCode code, const char* what) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // A connection ended without a code of its server's is lost all the same.
    std::string sqlState = state ? state
                           : PQstatus(m_connection) == CONNECTION_BAD
                               ? std::string(sql_state::kConnectionFailure)
                               : std::string();
    m_lastError = primary ? primary : PQresultErrorMessage(result);
    const auto raise = [&](ErrorCode kind, std::string message) {
        throw ServerError(kind, std::move(message), sqlState);
    };
    if (sqlState == sql_state::kQueryCanceled && m_cancelSent)
        raise(ErrorCode::Cancelled, kCancelledText);
    if (sqlState == sql_state::kQueryCanceled) {
        const auto limit = m_guarded && m_options.statementTimeLimit.count() <= 0
                               ? kGuardedTimeLimit
                               : m_options.statementTimeLimit;
        raise(ErrorCode::ResourceExhausted,
              "La consulta superó el tiempo máximo de " + DurationText(limit) + " y se canceló");
    }
    if (sqlState == sql_state::kValueBeyondCap)
        raise(ErrorCode::ResourceExhausted, "La consulta produce un valor o una fila de más de " +
                                                SizeText(kGuardedValueBytes) +
                                                ", el máximo que admite el servidor");
    if (IsBeyondLimits(sqlState))
        raise(ErrorCode::ResourceExhausted,
              "La consulta produce un valor o una fila de más de lo que admite el servidor: " +
                  m_lastError);
    if (m_guarded && sqlState == sql_state::kReadOnlyTransaction)
        raise(ErrorCode::PermissionDenied,
              "Consulta denegada: la consulta solo puede leer (" + m_lastError + ")");
    if (m_guarded &&
        (sqlState == sql_state::kInsufficientPrivilege || sqlState.rfind("0A", 0) == 0))
        raise(ErrorCode::PermissionDenied, "Consulta denegada: " + refusal(m_lastError));
    // Text the database rejects is the caller's, whenever it shows.
    if (IsCallersText(sqlState))
        code = ErrorCode::InvalidArgument;
    raise(code, std::string("Error de base de datos (") + what + "): " + m_lastError);
    std::terminate(); // not reached: raise throws
}

Result PgConnection::runParams(const std::string& sql,
                               const std::vector<std::optional<std::string>>& values,
                               const std::vector<int>& formats, const Oid* types, ErrorCode code,
                               const char* what) {
    settle();
    ensureOpen();
    std::vector<const char*> pointers(values.size());
    std::vector<int> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        pointers[i] = values[i] ? values[i]->data() : nullptr;
        lengths[i] = values[i] ? static_cast<int>(values[i]->size()) : 0;
    }
    return sendOnce(ReadsOnly(sql), [&] {
        if (!PQsendQueryParams(m_connection, sql.c_str(), static_cast<int>(values.size()), types,
                               pointers.data(), lengths.data(), formats.data(), 0))
            failConnection(what);
        return wait(code, what);
    });
}

Result PgConnection::prepareUnnamed(const std::string& sql) {
    settle();
    ensureOpen();
    return sendOnce(true, [&] {
        if (!PQsendPrepare(m_connection, "", sql.c_str(), 0, nullptr))
            failConnection("prepare");
        wait(ErrorCode::InvalidArgument, "prepare");
        if (!PQsendDescribePrepared(m_connection, ""))
            failConnection("prepare");
        return wait(ErrorCode::InvalidArgument, "prepare");
    });
}

std::pair<std::string, bool> PgConnection::tableColumn(Oid table, int column) {
    if (m_catalog)
        return m_catalog->tableColumn(table, column);
    const auto key = std::make_pair(table, column);
    const auto found = m_tableColumns.find(key);
    if (found != m_tableColumns.end())
        return found->second;
    const Result row =
        runParams("SELECT pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, t.typname "
                  "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                  "WHERE a.attrelid = $1 AND a.attnum = $2",
                  {std::to_string(table), std::to_string(column)}, {0, 0}, nullptr,
                  ErrorCode::Internal, "column");
    std::pair<std::string, bool> info;
    if (PQntuples(row.get()) == 1)
        info = {declaredSpelling(PQgetvalue(row.get(), 0, 0), PQgetvalue(row.get(), 0, 2)),
                PQgetvalue(row.get(), 0, 1)[0] == 't'};
    return m_tableColumns[key] = info;
}

std::unique_ptr<Statement> PgConnection::prepare(std::string_view sql) {
    if (m_reading)
        return m_reading->prepare(sql);
    PostgresText text = TranslateForPostgres(sql);
    if (IsBlankStatement(text.sql))
        throw ServerError(ErrorCode::InvalidArgument, "La sentencia está vacía");
    // A second wall: what reaches the database is confined by its privileges anyway.
    if (m_guarded && m_options.checkClientTexts) {
        // A recursive query could double a text at every step.
        if (HasKeyword(text.sql, "RECURSIVE"))
            throw ServerError(ErrorCode::PermissionDenied,
                              "Consulta denegada: no se permiten consultas recursivas");
        const std::string function = FirstUnsafeFunction(text.sql);
        if (!function.empty())
            throw ServerError(ErrorCode::PermissionDenied,
                              "Consulta denegada: la función " + function + " no está permitida");
    }
    Result description = prepareUnnamed(text.sql);
    return std::make_unique<PgStatement>(*this, std::move(text), std::move(description));
}

PgConnection& PgConnection::readerFor(const ReadRules& rules) {
    if (m_inTransaction)
        ThrowInternal("una lectura protegida no puede empezar dentro de una transacción");
    const std::string role = ReaderRoleOf(rules.tables);
    if (const auto found = m_readers.find(role); found != m_readers.end())
        return *found->second;
    if (!m_confinedRoles.count(role)) {
        const std::string fault = ReaderConfinementFault(*this, role, rules.tables);
        if (!fault.empty())
            throw ServerError(ErrorCode::FailedPrecondition,
                              "Consulta denegada: la base de datos no confina los textos de los "
                              "clientes (" +
                                  role + ": " + fault +
                                  "); un superusuario debe ejecutar qvorpane-server "
                                  "confine-readers");
        m_confinedRoles.insert(role);
    }
    // One reader login at a time for each of the server's connections, so that the logins
    // add at most as many connections to the database as the server's pool has.
    m_readers.clear();
    auto& reader = m_readers[role];
    // The server's address with the reader's role; its password, if any, comes as the
    // server's does (the password file or the service file).
    const char* keywords[] = {"dbname", "user", nullptr};
    const char* values[] = {m_uri.c_str(), role.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        const std::string reason =
            connection ? std::string(Trimmed(PQerrorMessage(connection))) : "sin memoria";
        PQfinish(connection);
        m_readers.erase(role);
        throw ServerError(ErrorCode::Internal,
                          "No se puede abrir la base de datos como " + role + ": " + reason);
    }
    auto opened = std::make_unique<PgConnection>(connection, m_options, m_uri);
    opened->m_catalog = this;
    opened->m_schema = m_schema;
    opened->m_shouldStop = m_shouldStop;
    try {
        opened->start();
    } catch (...) {
        m_readers.erase(role);
        throw;
    }
    reader = std::move(opened);
    return *reader;
}

void PgConnection::executeScript(std::string_view sql) {
    run(std::string(sql));
}

PgStatement::PgStatement(PgConnection& owner, PostgresText text, Result description)
    : m_owner(owner), m_text(std::move(text)), m_description(std::move(description)),
      m_values(m_text.names.size()), m_formats(m_text.names.size(), 0) {}

PgStatement::~PgStatement() {
    // Besides closing the cursor, this takes in a pending batch, so the connection never keeps a
    // pointer to a destroyed statement.
    closeCursor();
}

void PgStatement::bind(int index, const SqlValue& value) {
    if (index < 1 || index > parameterCount())
        throw ServerError(ErrorCode::Internal,
                          "Error de base de datos (bind): índice de columna fuera de rango");
    auto& slot = m_values[static_cast<size_t>(index - 1)];
    int& format = m_formats[static_cast<size_t>(index - 1)];
    format = 0;
    if (IsNull(value)) {
        slot.reset();
    } else if (const auto* integer = std::get_if<int64_t>(&value)) {
        slot = std::to_string(*integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        if (std::isnan(*real)) {
            slot = "NaN";
        } else if (std::isinf(*real)) {
            slot = *real > 0 ? "Infinity" : "-Infinity";
        } else {
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
            slot = std::string(buffer, result.ptr);
        }
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        slot = *text;
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        slot = blob->bytes;
        format = 1;
    }
}

void PgStatement::execute() {
    std::vector<std::optional<std::string>> values;
    std::vector<int> formats;
    for (const size_t source : m_text.sources) {
        values.push_back(m_values[source - 1]);
        formats.push_back(m_formats[source - 1]);
    }
    const int count = PQnparams(m_description.get());
    std::vector<Oid> types(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        types[static_cast<size_t>(i)] = PQparamtype(m_description.get(), i);
    const Oid* typesOrNull = types.empty() ? nullptr : types.data();
    // Inside a transaction the rows come through a cursor, a batch at a time; elsewhere a
    // statement is small enough to come whole.
    if (columnCount() > 0 && m_owner.inTransaction() && ReadsOnly(m_text.sql)) {
        const std::string cursor = m_owner.nextCursorName();
        m_owner.runParams("DECLARE " + cursor + " NO SCROLL CURSOR FOR " +
                              (m_owner.guarded() ? cappedText() : m_text.sql),
                          values, formats, typesOrNull, ErrorCode::Internal, "step");
        m_cursor = cursor;
        m_cursorDone = false;
        m_fetchRows = m_owner.guarded() ? guardedFetchRows() : kFirstFetchRows;
        fetch();
        return;
    }
    m_rows =
        m_owner.runParams(m_text.sql, values, formats, typesOrNull, ErrorCode::Internal, "step");
    m_owner.setChanges(m_rows.get());
    m_row = -1;
}

// After the first batch, a thread of the statement's own asks for the next as soon as one
// is taken and parses it as it arrives, so that the database finds it while this one is
// read, as a COPY streams, and this thread only reads the rows.
void PgStatement::fetch() {
    if (!m_prefetched.empty()) {
        m_rows = std::move(m_prefetched.front());
        m_prefetched.pop_front();
    } else if (m_prefetchError) {
        std::rethrow_exception(std::exchange(m_prefetchError, nullptr));
    } else if (m_ahead) {
        Result batch;
        if (m_ahead->take(batch) != ReadAhead<Result>::Taken::Item)
            ThrowInternal("la lectura adelantada terminó antes que el cursor");
        m_rows = std::move(batch);
    } else {
        m_rows = m_owner.run("FETCH FORWARD " + std::to_string(m_fetchRows) + " FROM " + m_cursor,
                             ErrorCode::Internal, "step");
    }
    m_row = -1;
    const int rows = PQntuples(m_rows.get());
    if (rows < m_fetchRows) {
        m_cursorDone = true;
        return;
    }
    if (m_fetchRows == kFirstFetchRows && !m_owner.guarded()) {
        int64_t bytes = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < PQnfields(m_rows.get()); ++c)
                bytes += PQgetlength(m_rows.get(), r, c) + 16;
        }
        const int64_t fit = kFetchBytes / std::max<int64_t>(1, bytes / rows);
        m_fetchRows = static_cast<int>(std::clamp<int64_t>(fit, 1, kFetchRows));
    }
    if (!m_ahead && m_prefetched.empty() && !m_prefetchError)
        readAhead();
}

// The thread asks for batches until one comes short, the last.
void PgStatement::readAhead() {
    m_owner.lend(this);
    const std::string command =
        "FETCH FORWARD " + std::to_string(m_fetchRows) + " FROM " + m_cursor;
    m_ahead = std::make_unique<ReadAhead<Result>>(
        [this, command, last = false]() mutable -> std::optional<Result> {
            if (last)
                return std::nullopt;
            Result batch = m_owner.fetchAhead(command);
            last = PQntuples(batch.get()) < m_fetchRows;
            return batch;
        },
        kBatchesAhead);
}

// The client's text, its rows let through only while every value is within the cap: the
// database refuses a longer one (qv_valor_excedido) before sending it.
std::string PgStatement::cappedText() const {
    std::string names, checks;
    for (int i = 0; i < columnCount(); ++i) {
        const std::string column = "q.c" + std::to_string(i + 1);
        names += (i ? ", c" : "c") + std::to_string(i + 1);
        const Capped capped =
            cappingOf(PQftype(m_description.get(), i), PQfmod(m_description.get(), i));
        if (capped == Capped::ByType)
            continue;
        const std::string value = capped == Capped::ByLength ? column : column + "::text";
        checks += (checks.empty() ? "" : " AND ") + std::string("COALESCE(octet_length(") + value +
                  "), 0) <= " + std::to_string(kGuardedValueBytes);
    }
    std::string sql = "SELECT q.* FROM (\n" + m_text.sql + "\n) AS q(" + names + ")";
    if (!checks.empty())
        sql += " WHERE (" + checks + ") OR " + QuotedIdentifier(m_owner.mainSchema()) +
               ".qv_valor_excedido()";
    return sql;
}

// As many rows as fit in kGuardedFetchBytes at the widest the columns can come.
int PgStatement::guardedFetchRows() const {
    int64_t widest = 0;
    for (int i = 0; i < columnCount(); ++i)
        widest += widestValue(PQftype(m_description.get(), i), PQfmod(m_description.get(), i)) + 16;
    return static_cast<int>(
        std::clamp<int64_t>(kGuardedFetchBytes / std::max<int64_t>(1, widest), 1, kFetchRows));
}

void PgStatement::settlePrefetch() noexcept {
    if (!m_ahead)
        return;
    m_ahead->stop();
    m_owner.giveBack(this);
    try {
        Result batch;
        while (m_ahead->take(batch) == ReadAhead<Result>::Taken::Item)
            m_prefetched.push_back(std::move(batch));
    } catch (...) {
        m_prefetchError = std::current_exception();
    }
    m_ahead.reset();
}

void PgStatement::closeCursor() noexcept {
    settlePrefetch();
    m_prefetched.clear();
    m_prefetchError = nullptr;
    if (m_cursor.empty())
        return;
    const std::string cursor = std::exchange(m_cursor, {});
    try {
        if (m_owner.inTransaction())
            m_owner.run("CLOSE " + cursor);
    } catch (const ServerError&) {
        // the transaction failed: its end closes the cursor
    }
}

// The first call executes the statement and the following ones advance through the batch, fetching
// another when it runs out. After returning false the statement is ready to start over: the next
// step executes it again.
bool PgStatement::step() {
    if (!m_running) {
        m_running = true;
        try {
            execute();
        } catch (...) {
            // A failed execution leaves the statement as not started, so another step tries it
            // again instead of reading rows that are not there.
            m_running = false;
            throw;
        }
    }
    if (m_rows && ++m_row < PQntuples(m_rows.get()))
        return true;
    if (!m_cursor.empty() && !m_cursorDone) {
        fetch();
        if (++m_row < PQntuples(m_rows.get()))
            return true;
    }
    closeCursor();
    m_running = false;
    return false;
}

void PgStatement::reset() {
    closeCursor();
    m_rows.reset();
    m_row = -1;
    m_running = false;
}

SqlValue PgStatement::column(int index) const {
    if (!m_rows || m_row < 0 || m_row >= PQntuples(m_rows.get()) ||
        PQgetisnull(m_rows.get(), m_row, index))
        return std::monostate{};
    const char* value = PQgetvalue(m_rows.get(), m_row, index);
    const auto length = static_cast<size_t>(PQgetlength(m_rows.get(), m_row, index));
    switch (PQftype(m_rows.get(), index)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
        int64_t integer = 0;
        std::from_chars(value, value + length, integer);
        return integer;
    }
    case kBool:
        return int64_t{value[0] == 't' ? 1 : 0};
    case kFloat4:
    case kFloat8:
    case kNumeric: {
        const std::string_view text(value, length);
        if (PQftype(m_rows.get(), index) == kNumeric &&
            text.find_first_of(".eE") == std::string_view::npos) {
            int64_t integer = 0;
            const auto [end, error] = std::from_chars(value, value + length, integer);
            if (error == std::errc() && end == value + length)
                return integer;
        }
        if (text == "NaN")
            return std::nan("");
        if (text == "Infinity" || text == "-Infinity")
            return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        double real = 0;
        std::from_chars(value, value + length, real);
        return real;
    }
    case kBytea: {
        size_t size = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
        Blob blob{bytes ? std::string(reinterpret_cast<char*>(bytes), size) : std::string()};
        PQfreemem(bytes);
        return blob;
    }
    case kBpchar: {
        // Padded on output; SQLite gives back what was stored.
        size_t end = length;
        while (end > 0 && value[end - 1] == ' ')
            --end;
        return std::string(value, end);
    }
    default:
        return std::string(value, length);
    }
}

// Nulls and texts in place; numbers and bytes need converting, through column().
bool PgStatement::columnView(int index, ColumnView& out) const {
    if (!m_rows || m_row < 0 || m_row >= PQntuples(m_rows.get()))
        return false;
    if (PQgetisnull(m_rows.get(), m_row, index)) {
        out.kind = ColumnView::Kind::Null;
        return true;
    }
    switch (PQftype(m_rows.get(), index)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kBool:
    case kFloat4:
    case kFloat8:
    case kNumeric:
    case kBytea:
        return false;
    default:
        break;
    }
    const char* value = PQgetvalue(m_rows.get(), m_row, index);
    auto length = static_cast<size_t>(PQgetlength(m_rows.get(), m_row, index));
    if (PQftype(m_rows.get(), index) == kBpchar) {
        while (length > 0 && value[length - 1] == ' ')
            --length;
    }
    out.kind = ColumnView::Kind::Text;
    out.bytes = std::string_view(value, length);
    return true;
}

ColumnInfo PgStatement::columnInfo(int index) const {
    ColumnInfo info;
    const PGresult* described = m_description.get();
    info.name = ColumnSpelling(PQfname(described, index), m_text.sql);
    info.quotedName = QuotedIdentifier(PQfname(described, index));
    const Oid table = PQftable(described, index);
    const int column = PQftablecol(described, index);
    if (table != InvalidOid && column > 0) {
        auto [declared, notNull] = m_owner.tableColumn(table, column);
        info.declaredType = std::move(declared);
        info.notNull = notNull;
    }
    return info;
}

PgReadGuard::PgReadGuard(PgConnection& owner, const ReadRules& rules)
    : m_owner(owner), m_reader(owner.readerFor(rules)) {
    // Every confined read writes its reader's companies first (none without a company
    // filter), so that nothing a reader of this backend saw before is ever seen again.
    std::string companies = "{";
    if (!rules.onlyWithin.empty()) {
        for (const int code : rules.companies)
            companies += (companies.size() > 1 ? "," : "") + std::to_string(code);
    }
    companies += "}";
    const auto limit =
        m_owner.statementTimeLimit().count() > 0 ? m_owner.statementTimeLimit() : kGuardedTimeLimit;
    // The transaction first: a reader may reopen itself until then (a restarted database),
    // never inside it, so the backend whose companies are written is the one that reads. Its
    // snapshot comes with its first read, after them.
    m_reader.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    m_reader.setInTransaction(true);
    try {
        m_pid = m_reader.backendPid();
        m_owner.runParams("INSERT INTO qv_lector (pid_lect, emp_lect) VALUES ($1, $2) "
                          "ON CONFLICT (pid_lect) DO UPDATE SET emp_lect = EXCLUDED.emp_lect",
                          {std::to_string(m_pid), companies}, {0, 0}, nullptr, ErrorCode::Internal,
                          "guard");
        m_reader.run(
            "SET LOCAL search_path TO " + QuotedIdentifier(m_owner.mainSchema()) +
            ", pg_catalog; SET LOCAL statement_timeout = " + std::to_string(limit.count()));
    } catch (...) {
        m_reader.rollback();
        forget();
        throw;
    }
    m_reader.setGuarded(true);
    m_owner.setReading(&m_reader);
}

PgReadGuard::~PgReadGuard() {
    m_owner.setReading(nullptr);
    m_reader.setGuarded(false);
    m_reader.rollback();
    forget();
}

void PgReadGuard::forget() noexcept {
    try {
        m_owner.runParams("DELETE FROM qv_lector WHERE pid_lect = $1", {std::to_string(m_pid)}, {0},
                          nullptr, ErrorCode::Internal, "guard");
    } catch (const ServerError&) {
        // the next confined read of this backend writes its own companies first
    }
}

} // namespace

bool IsPostgresUri(std::string_view target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string PostgresUriForDisplay(const std::string& uri) {
    // No password can be in a URI the server accepts; anything after "?" may hold options.
    return uri.substr(0, uri.find('?'));
}

std::string ReaderRoleOf(const std::vector<std::string>& tables) {
    std::string role = "qv_lee";
    for (const std::string& table : tables) {
        role += '_';
        for (const char c : table)
            role += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // PostgreSQL cuts identifiers to 63 bytes; cutting here gives the same name the server stores.
    // The order of the tables counts, since the names are joined as they come.
    return role.substr(0, 63);
}

namespace {

// The limits come before the URI, so that what the URI itself sets wins.
PGconn* connectWithin(const std::string& uri, std::chrono::milliseconds limit) {
    if (limit.count() <= 0)
        return PQconnectdb(uri.c_str());
    const std::string seconds =
        std::to_string(std::max<long long>(1, (limit.count() + 999) / 1000));
    const std::string milliseconds = std::to_string(limit.count());
    const char* keywords[] = {"connect_timeout", "tcp_user_timeout", "dbname", nullptr};
    const char* values[] = {seconds.c_str(), milliseconds.c_str(), uri.c_str(), nullptr};
    return PQconnectdbParams(keywords, values, 1);
}

} // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& uri, const PostgresOptions& options) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
    if (!parsed) {
        const std::string reason(error ? Trimmed(error) : std::string_view("no se entiende"));
        PQfreemem(error);
        throw ServerError(ErrorCode::InvalidArgument,
                          "La dirección de la base de datos no es válida: " + reason);
    }
    bool hasPassword = false;
    for (const PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
            hasPassword = true;
    }
    PQconninfoFree(parsed);
    if (hasPassword)
        throw ServerError(ErrorCode::InvalidArgument,
                          "La dirección de la base de datos lleva una contraseña: quítela y "
                          "désela por PGPASSFILE, PGPASSWORD o el archivo de servicios");
    PGconn* connection = connectWithin(uri, options.connectTimeLimit);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        const std::string reason =
            connection ? std::string(Trimmed(PQerrorMessage(connection))) : "sin memoria";
        PQfinish(connection);
        throw ServerError(ErrorCode::Internal, "No se puede abrir la base de datos " +
                                                   PostgresUriForDisplay(uri) + ": " + reason);
    }
    auto result = std::make_unique<PgConnection>(connection, options, uri);
    result->start();
    return result;
}

} // namespace qv::server
