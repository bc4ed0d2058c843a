/*
 * Opens SQLite databases and runs statements on them under a time limit, a cancellation check, a
 * cap on value size and, when asked, a read guard. OpenSqlite sets up the handle and gives it to a
 * connection; its prepared statements step back through it, so that the progress handler finds the
 * deadline of the statement being stepped. A guard writes its first refusal into the connection's
 * m_denial, which prepare and fail turn into PermissionDenied. Handlers leave flags on the
 * connection that tell fail why SQLite stopped. None of this state is locked, so a connection and
 * its statements belong to one thread at a time.
 */
#include "db/sqlite_dialect.h"

#include "base/server_error.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::server {
namespace {

using SteadyClock = std::chrono::steady_clock;
// Stands for "no limit": progress compares with it first and then does not read the clock.
constexpr SteadyClock::time_point kNoDeadline = SteadyClock::time_point::max();

// VM instructions between two calls of the progress handler (cancellation, time limit).
constexpr int kProgressInstructions = 10000;

// Decides whether what follows the first statement is only spaces, semicolons and comments. For ";
// -- end" it skips the semicolon and the space, then the comment up to the end of the text, and
// returns true; "; SELECT 2" stops at the S and returns false. An empty tail is blank.
bool isBlankTail(std::string_view tail) {
    size_t i = 0;
    while (i < tail.size()) {
        const char c = tail[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
            ++i;
        } else if (tail.substr(i, 2) == "--") {
            // A line comment without a newline runs to the end of the text.
            const size_t end = tail.find('\n', i);
            i = end == std::string_view::npos ? tail.size() : end + 1;
        } else if (tail.substr(i, 2) == "/*") {
            const size_t end = tail.find("*/", i + 2);
            i = end == std::string_view::npos ? tail.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Functions that neither write, nor reach outside the database, nor allocate without bound.
constexpr std::array kHarmlessFunctions = {
    "abs",      "avg",       "ceil",     "ceiling",   "char",         "coalesce", "count",  "date",
    "datetime", "floor",     "format",   "glob",      "group_concat", "hex",      "ifnull", "iif",
    "instr",    "julianday", "length",   "like",      "likelihood",   "likely",   "lower",  "ltrim",
    "max",      "min",       "nullif",   "printf",    "quote",        "replace",  "round",  "rtrim",
    "sign",     "strftime",  "substr",   "substring", "sum",          "time",     "total",  "trim",
    "typeof",   "unicode",   "unlikely", "upper",
};

// Matches the whole name after lowering it, so "COUNT" passes as "count". A function missing from
// the list is refused, which means a newly registered function stays closed to guarded texts until
// its name is added there.
bool isHarmlessFunction(const char* name) {
    if (!name)
        return false;
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kHarmlessFunctions.begin(), kHarmlessFunctions.end(), lower) !=
           kHarmlessFunctions.end();
}

// Null for any other action, which refusalOf uses as its test for "not a write".
const char* writeVerb(int action) {
    switch (action) {
    case SQLITE_INSERT:
        return "INSERT";
    case SQLITE_UPDATE:
        return "UPDATE";
    case SQLITE_DELETE:
        return "DELETE";
    default:
        return nullptr;
    }
}

// Affects only the wording of a refusal: decide has already refused the action by the time
// refusalOf asks. REINDEX and ANALYZE share the message of the statements that create or drop
// objects.
bool isSchemaChange(int action) {
    switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
        return true;
    default:
        return false;
    }
}

// Why the guard refuses an action other than reading and calling functions.
std::string refusalOf(int action, const char* table);

class SqliteConnection;

// printf and format as SQLite has them, except that a text past the connection's length
// limit fails as every other value does, where SQLite's own gives NULL without a word. The
// built-in runs on a private in-memory database held to the same limit.
class CheckedPrintf {
  public:
    // Registers this object's address with the connection, so it must stay in place for as long as
    // the functions can be called; hence no copies.
    explicit CheckedPrintf(sqlite3* db);
    ~CheckedPrintf();
    CheckedPrintf(const CheckedPrintf&) = delete;
    CheckedPrintf& operator=(const CheckedPrintf&) = delete;

  private:
    static void call(sqlite3_context* context, int argc, sqlite3_value** argv);
    sqlite3_stmt* statementFor(int argc);

    // The connection served, not owned: it is read for its current length limit.
    sqlite3* m_db;
    // Opened by the first call that needs it, so a connection that does not format text pays
    // nothing.
    sqlite3* m_private = nullptr;
    std::vector<sqlite3_stmt*> m_statements; ///< "SELECT printf(?1, ...)" by argument count
};

// The authorizer behind a read guard: it allows SELECT, reads of the served tables (only
// from inside the company filter when one is named) and harmless functions, and keeps the
// first reason it refused something.
class SqliteReadGuard final : public ReadGuard {
  public:
    SqliteReadGuard(sqlite3* db, ReadRules rules, std::string* denial);
    ~SqliteReadGuard() override;

  private:
    static int authorize(void* self, int action, const char* a3, const char* a4, const char* db,
                         const char* inner);
    int decide(int action, const char* a3, const char* a4, const char* inner);
    int decideRead(const char* table, const char* column, const char* inner);
    int deny(std::string reason);
    bool isServedTable(const char* table) const;

    sqlite3* m_db;
    ReadRules m_rules;
    // Belongs to the connection, so the reason outlives the guard, and the connection must outlive
    // the guard.
    std::string* m_denial;
    int m_savedLengthLimit;
};

// Owns its sqlite3_stmt and borrows the connection, which must still exist whenever the statement
// is bound, stepped or described. One run goes from the first step to the last row, an error or a
// reset, and a single deadline covers it.
class SqliteStatement final : public Statement {
  public:
    SqliteStatement(SqliteConnection& owner, sqlite3_stmt* statement, std::string tail)
        : m_owner(owner), m_statement(statement), m_tail(std::move(tail)) {}
    ~SqliteStatement() override { sqlite3_finalize(m_statement); }

    int parameterCount() const override { return sqlite3_bind_parameter_count(m_statement); }
    std::string parameterName(int index) const override;
    void bind(int index, const SqlValue& value) override;
    bool step() override;
    // Clearing m_running gives the next step a fresh deadline. The bound values stay, as
    // sqlite3_reset does not touch them.
    void reset() override {
        sqlite3_reset(m_statement);
        m_running = false;
    }
    int columnCount() const override { return sqlite3_column_count(m_statement); }
    SqlValue column(int index) const override;
    bool columnInto(int index, SqlValue& out) const override;
    bool columnView(int index, ColumnView& out) const override;
    ColumnInfo columnInfo(int index) const override;
    std::string_view trailingText() const override { return m_tail; }
    bool isReadOnly() const override { return sqlite3_stmt_readonly(m_statement) != 0; }

  private:
    SqliteConnection& m_owner;
    sqlite3_stmt* m_statement;
    std::string m_tail;
    bool m_running = false; ///< stepped since it was prepared, reset or done
    // Fixed at the first step of a run and handed to the connection again at each later step.
    SteadyClock::time_point m_deadline = kNoDeadline;
};

// Owns the database handle, and with it the state its handlers need: what to poll, the deadline of
// the current step, and the reasons for a stop or a refusal. SQLite holds raw pointers to this
// object, so it must not move.
class SqliteConnection final : public Connection {
  public:
    SqliteConnection(sqlite3* db, std::chrono::milliseconds statementTimeLimit,
                     std::chrono::milliseconds busyTimeout)
        : m_db(db), m_printf(db), m_statementTimeLimit(statementTimeLimit),
          m_busyTimeout(busyTimeout) {
        sqlite3_busy_handler(m_db, &SqliteConnection::busy, this);
        updateProgressHandler();
    }
    // The _v2 close tolerates statements that are still open: SQLite then frees the handle when
    // the last of them is finalized.
    ~SqliteConnection() override { sqlite3_close_v2(m_db); }

    std::unique_ptr<Statement> prepare(std::string_view sql) override;
    void executeScript(std::string_view sql) override;
    int64_t changes() const override { return sqlite3_changes64(m_db); }
    std::string lastError() const override { return sqlite3_errmsg(m_db); }
    // IMMEDIATE takes the write lock at once, so the wait for another writer happens here, through
    // busy, and not in the middle of the transaction, where a read turned into a write can fail
    // without any wait.
    void beginWrite() override { executeScript("BEGIN IMMEDIATE"); }
    void commit() override { executeScript("COMMIT"); }
    // SQLite ends the transaction by itself after some errors, and autocommit is then on again; a
    // ROLLBACK would only fail. The result is ignored, since this runs on failure paths and must
    // not throw.
    void rollback() noexcept override {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Drops the reason left by an earlier guard first: deny keeps the first reason it finds and
    // would otherwise hold on to the old one.
    std::unique_ptr<ReadGuard> guardReads(const ReadRules& rules) override {
        m_denial.clear();
        return std::make_unique<SqliteReadGuard>(m_db, rules, &m_denial);
    }
    void setInterrupt(std::function<bool()> shouldStop) override;
    std::string mainSchema() const override { return "main"; }
    bool isEmpty() override;
    Dialect dialect() const override { return Dialect::Sqlite; }

    sqlite3* handle() const { return m_db; }

    // When a statement stepped for the first time now must stop.
    SteadyClock::time_point deadlineOfNewStatement() const {
        // Zero or a negative limit means none. The test also keeps the limit from being added when
        // it has no meaning.
        if (m_statementTimeLimit.count() <= 0)
            return kNoDeadline;
        return SteadyClock::now() + m_statementTimeLimit;
    }

    // One sqlite3_step of a statement, stopped by the progress handler past `deadline`.
    int stepUntil(sqlite3_stmt* statement, SteadyClock::time_point deadline) {
        // The progress handler receives only the connection, so the statement's deadline is lent
        // to it for this one step. Clearing m_timedOut keeps an earlier timeout from being blamed
        // for this step's failure.
        m_deadline = deadline;
        m_timedOut = false;
        const int rc = sqlite3_step(statement);
        // Work outside a step, such as a script, must not be cut short by the deadline of the last
        // statement.
        m_deadline = kNoDeadline;
        return rc;
    }

    // The error of the last failed call, as the exception the callers expect.
    [[noreturn]] void fail(int rc, ErrorCode code, const char* what);

  private:
    static int progress(void* self);
    static int busy(void* self, int attempt);
    void updateProgressHandler();

    sqlite3* m_db;
    CheckedPrintf m_printf; // after m_db is closed, nothing calls it
    // Written by the guard through a pointer, read by prepare and fail; empty means that nothing
    // was refused.
    std::string m_denial;
    // Polled by both progress and busy on the thread that runs the statement, up to once every
    // kProgressInstructions, so it should be cheap. Empty when nothing can cancel the work.
    std::function<bool()> m_shouldStop;
    std::chrono::milliseconds m_statementTimeLimit;
    SteadyClock::time_point m_deadline = kNoDeadline; ///< of the statement being stepped
    bool m_timedOut = false;                          ///< the progress handler stopped it
    std::chrono::milliseconds m_busyTimeout;
    // Start of the current wait for a lock, set by busy at its attempt 0.
    SteadyClock::time_point m_busySince;
    bool m_busyStopped = false; ///< the wait for a lock ended because the call must stop
};

// Whether a %c of the format repeats its character more than `limit` times: SQLite would
// spend seconds finding out that the text is too long, a character at a time.
bool repeatsPast(const char* format, int argc, sqlite3_value** argv, int64_t limit) {
    // Larger than any length limit, which is an int, yet small enough that ten times it plus a
    // digit fits in 64 bits; a precision of any number of digits can therefore be read without
    // overflow.
    constexpr int64_t kCap = int64_t{1} << 40;
    int next = 1; // the argument the next '*' or conversion takes
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        // "%%" prints a percent sign and takes no argument, so `next` stays where it is.
        if (*++p == '%')
            continue;
        // The test for the end comes first because strchr also finds the terminating zero, which
        // would carry the loop past the format.
        while (*p && std::strchr("-+ #!0,", *p))
            ++p;
        // A width given as '*' uses up an argument. Its value is not needed here, as it is the
        // precision that repeats a character, but skipping it keeps `next` in step.
        if (*p == '*') {
            ++next;
            ++p;
        }
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        int64_t precision = 0;
        if (*p == '.') {
            if (*++p == '*') {
                // A missing argument counts as 0 and a negative one by its size: -5 gives 5. The
                // range is tested before the sign is changed, so the smallest 64-bit integer
                // becomes kCap and is not negated, which would overflow.
                const int64_t given = next < argc ? sqlite3_value_int64(argv[next]) : 0;
                precision = given < -kCap || given > kCap ? kCap : given < 0 ? -given : given;
                ++next;
                ++p;
            }
            for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
                precision = std::min(kCap, precision * 10 + (*p - '0'));
        }
        while (*p == 'l')
            ++p;
        // The format ended inside a conversion, as in "50%". Leaving here stops the loop's own ++p
        // from stepping over the terminating zero.
        if (!*p)
            break;
        // With a limit of 1000000, "%.*c" called with 5000000 and 'x' reads the precision from
        // argument 1, moves `next` to 2 and returns true here, before any text is built.
        if (*p == 'c' && precision > limit)
            return true;
        ++next;
    }
    return false;
}

// Registering the names with any number of arguments (-1) puts these functions in place of the
// built-ins on this connection only. INNOCUOUS keeps them usable inside views and triggers, where
// configure's TRUSTED_SCHEMA setting refuses functions without that mark.
CheckedPrintf::CheckedPrintf(sqlite3* db) : m_db(db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const char* name : {"printf", "format"})
        sqlite3_create_function_v2(m_db, name, -1, kFlags, this, &CheckedPrintf::call, nullptr,
                                   nullptr, nullptr);
}

// Slots for argument counts that were not used are null, and so is m_private when no call needed
// it; SQLite accepts null in both calls.
CheckedPrintf::~CheckedPrintf() {
    for (sqlite3_stmt* statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_private);
}

// Returns the cached statement for this number of arguments, preparing it on first use. Three
// arguments fill slot 3 with "SELECT printf(?1, ?2, ?3)". A null result makes call report that
// memory ran out.
sqlite3_stmt* CheckedPrintf::statementFor(int argc) {
    if (!m_private &&
        sqlite3_open_v2(":memory:", &m_private,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return nullptr;
    if (m_statements.size() <= static_cast<size_t>(argc))
        m_statements.resize(static_cast<size_t>(argc) + 1, nullptr);
    // A reference into the vector, so the prepare below fills the cache slot itself.
    sqlite3_stmt*& statement = m_statements[static_cast<size_t>(argc)];
    if (!statement) {
        std::string sql = "SELECT printf(";
        for (int i = 1; i <= argc; ++i)
            sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
        sql += ")";
        sqlite3_prepare_v2(m_private, sql.c_str(), -1, &statement, nullptr);
    }
    return statement;
}

// Runs the built-in on the private database with the same arguments and passes on its result or
// its error. Formats that would take too long are turned away before that.
void CheckedPrintf::call(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* self = static_cast<CheckedPrintf*>(sqlite3_user_data(context));
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context); // as the built-in: no format, no text
        return;
    }
    // The value -1 reads the limit without changing it. It is read at each call because a read
    // guard lowers it for as long as it lives.
    const int limit = sqlite3_limit(self->m_db, SQLITE_LIMIT_LENGTH, -1);
    const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (format && repeatsPast(format, argc, argv, limit)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    sqlite3_stmt* statement = self->statementFor(argc);
    if (!statement) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Must precede the binding and the step, which both obey it: a text that would be too long
    // here is too long there as well.
    sqlite3_limit(self->m_private, SQLITE_LIMIT_LENGTH, limit);
    int bound = SQLITE_OK;
    for (int i = 0; i < argc && bound == SQLITE_OK; ++i)
        bound = sqlite3_bind_value(statement, i + 1, argv[i]);
    if (bound != SQLITE_OK)
        sqlite3_result_error_code(context, bound);
    else if (sqlite3_step(statement) != SQLITE_ROW)
        sqlite3_result_error(context, sqlite3_errmsg(self->m_private), -1);
    else if (sqlite3_column_type(statement, 0) == SQLITE_NULL) // a format gives NULL only
        sqlite3_result_error_toobig(context);                  // when its text is too long
    else
        sqlite3_result_value(context, sqlite3_column_value(statement, 0));
    // Comes last, since the result value and the error message are read from the statement while
    // it is still on its row. Clearing the bindings frees the copies of the arguments, which may
    // be large, and leaves the cached statement ready for the next call.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// sqlite3_limit sets the new limit and returns the old one, which is how the saved value is
// obtained. That initializer uses m_db, so m_db must stay declared before m_savedLengthLimit. The
// lower limit holds for everything on the connection, not just for the guarded text.
SqliteReadGuard::SqliteReadGuard(sqlite3* db, ReadRules rules, std::string* denial)
    : m_db(db), m_rules(std::move(rules)), m_denial(denial),
      m_savedLengthLimit(
          sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, static_cast<int>(kGuardedValueBytes))) {
    // SQLite asks the authorizer while it compiles a statement, not for each row, so a guarded
    // text must be prepared while the guard is alive.
    sqlite3_set_authorizer(m_db, &SqliteReadGuard::authorize, this);
}

// Leaves the connection with no authorizer, not with a previous one, so guards on one connection
// cannot be nested: the end of the inner one would also end the outer one's checks.
SqliteReadGuard::~SqliteReadGuard() {
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, m_savedLengthLimit);
}

int SqliteReadGuard::authorize(void* self, int action, const char* a3, const char* a4, const char*,
                               const char* inner) {
    return static_cast<SqliteReadGuard*>(self)->decide(action, a3, a4, inner);
}

// Ignores case because SQLite does so for table names. An action that names no table is not about
// a served one.
bool SqliteReadGuard::isServedTable(const char* table) const {
    if (!table)
        return false;
    return std::any_of(
        m_rules.tables.begin(), m_rules.tables.end(),
        [table](const std::string& served) { return EqualsIgnoringCase(served, table); });
}

// Keeps the first reason, as later refusals of the same text tend to follow from it. SQLITE_DENY
// makes the whole statement fail to compile, where SQLITE_IGNORE would let it run with NULL in
// place of the column.
int SqliteReadGuard::deny(std::string reason) {
    if (m_denial->empty())
        *m_denial = "Consulta denegada: " + std::move(reason);
    return SQLITE_DENY;
}

// The meaning of a3 and a4 depends on the action: table and column for a read, while a function's
// name comes in a4. `inner` names the innermost view or trigger the access comes from, and is null
// for the text itself. Whatever is not allowed explicitly falls through to a refusal.
int SqliteReadGuard::decide(int action, const char* a3, const char* a4, const char* inner) {
    if (action == SQLITE_SELECT)
        return SQLITE_OK;
    if (action == SQLITE_READ)
        return decideRead(a3, a4, inner);
    if (action == SQLITE_FUNCTION) {
        if (isHarmlessFunction(a4))
            return SQLITE_OK;
        return deny(std::string("la función ") + (a4 ? a4 : "?") + " no está permitida");
    }
    return deny(refusalOf(action, a3));
}

int SqliteReadGuard::decideRead(const char* table, const char* column, const char* inner) {
    if (!isServedTable(table))
        return deny(std::string("la tabla ") + (table ? table : "?") +
                    " no está disponible para este proveedor");
    // A served table named in FROM without any of its columns being read (COUNT(*)): with
    // schema names refused in client texts, the name can only be the company filter.
    const bool noColumn = column && !*column;
    // With no filter named, a served table may be read from anywhere. With one, a column read
    // written directly in the client's text has a null `inner` and is refused, while the same read
    // made from inside the filter carries its name and passes.
    if (noColumn || m_rules.onlyWithin.empty() || (inner && m_rules.onlyWithin == inner))
        return SQLITE_OK;
    return deny(std::string("la tabla ") + table +
                " solo se puede leer a través del filtro de empresas del servidor");
}

// Goes from the specific to the general; an action that fits no group, such as BEGIN, gets the
// last message. The table name is used only for writes.
std::string refusalOf(int action, const char* table) {
    if (const char* verb = writeVerb(action))
        return std::string("la consulta solo puede leer (") + verb + " en " +
               (table ? table : "?") + ")";
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH)
        return "no se permite adjuntar ni separar bases de datos";
    if (action == SQLITE_PRAGMA)
        return "no se permiten instrucciones PRAGMA";
    if (action == SQLITE_RECURSIVE)
        return "no se permiten consultas recursivas";
    if (isSchemaChange(action))
        return "no se permite crear, modificar ni borrar objetos";
    return "la instrucción no está permitida";
}

// SQLite returns the name with its prefix: ":id" gives "id". A numbered "?3" and a plain "?", for
// which SQLite returns null, both give an empty string, meaning that the parameter goes by
// position.
std::string SqliteStatement::parameterName(int index) const {
    const char* name = sqlite3_bind_parameter_name(m_statement, index);
    if (!name || name[0] == '?')
        return {};
    return name + 1;
}

// Indexes start at 1, as in SQLite. SQLITE_TRANSIENT makes SQLite copy texts and blobs during the
// call, so the caller may change or free the value afterwards. A value over the length limit fails
// here and is reported by fail as ResourceExhausted.
void SqliteStatement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (IsNull(value))
        rc = sqlite3_bind_null(m_statement, index);
    else if (const auto* integer = std::get_if<int64_t>(&value))
        rc = sqlite3_bind_int64(m_statement, index, *integer);
    else if (const auto* real = std::get_if<double>(&value))
        rc = sqlite3_bind_double(m_statement, index, *real);
    else if (const auto* text = std::get_if<std::string>(&value))
        rc = sqlite3_bind_text64(m_statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    else if (const auto* blob = std::get_if<Blob>(&value))
        rc = sqlite3_bind_blob64(m_statement, index, blob->bytes.data(), blob->bytes.size(),
                                 SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_owner.fail(rc, ErrorCode::Internal, "bind");
}

bool SqliteStatement::step() {
    if (!m_running) {
        m_running = true;
        // Taken once per run, so the time the caller spends between rows counts too: with a limit
        // of 5 s and 4 s gone by the second row, the rest of the rows have 1 s.
        m_deadline = m_owner.deadlineOfNewStatement();
    }
    const int rc = m_owner.stepUntil(m_statement, m_deadline);
    if (rc == SQLITE_ROW)
        return true;
    m_running = false; // the next step runs it afresh
    if (rc == SQLITE_DONE)
        return false;
    m_owner.fail(rc, ErrorCode::Internal, "step");
}

SqlValue SqliteStatement::column(int index) const {
    SqlValue value;
    columnInto(index, value);
    return value;
}

// Seen in place first (a final class: no second virtual call on the hot path of a listing).
bool SqliteStatement::columnInto(int index, SqlValue& out) const {
    ColumnView view;
    columnView(index, view);
    return AssignColumnView(view, out);
}

// Reads through the column's value object: one call for the type, text and length instead
// of three calls on the statement, which is used by one thread only.
bool SqliteStatement::columnView(int index, ColumnView& out) const {
    // The views for text and bytes point into SQLite's own memory: they hold until the next step,
    // reset or end of the statement, and a caller that needs them longer must copy them.
    sqlite3_value* value = sqlite3_column_value(m_statement, index);
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        out.kind = ColumnView::Kind::Integer;
        out.integer = static_cast<int64_t>(sqlite3_value_int64(value));
        return true;
    case SQLITE_FLOAT:
        out.kind = ColumnView::Kind::Real;
        out.real = sqlite3_value_double(value);
        return true;
    case SQLITE_TEXT: {
        // The text is asked for before its length, because fetching it may convert the value's
        // encoding and so change the number of bytes.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        out.kind = ColumnView::Kind::Text;
        out.bytes = text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)))
                         : std::string_view();
        return true;
    }
    case SQLITE_BLOB: {
        // SQLite gives a null pointer for a blob of no bytes; the view is then empty but its kind
        // is still Bytes, which keeps it apart from NULL.
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        out.kind = ColumnView::Kind::Bytes;
        out.bytes = bytes ? std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value)))
                          : std::string_view();
        return true;
    }
    default:
        out.kind = ColumnView::Kind::Null;
        return true;
    }
}

// Describes a result column, following it back to its table where it has one. For "SELECT a AS b"
// the name is "b" while the origin is "a". The three origin calls exist only in an SQLite library
// built with SQLITE_ENABLE_COLUMN_METADATA.
ColumnInfo SqliteStatement::columnInfo(int index) const {
    ColumnInfo info;
    if (const char* name = sqlite3_column_name(m_statement, index))
        info.name = name;
    info.quotedName = QuotedIdentifier(info.name);
    if (const char* declared = sqlite3_column_decltype(m_statement, index))
        info.declaredType = declared;
    const char* database = sqlite3_column_database_name(m_statement, index);
    const char* table = sqlite3_column_table_name(m_statement, index);
    const char* origin = sqlite3_column_origin_name(m_statement, index);
    // An expression such as COUNT(*) has no origin, so notNull then keeps the default of
    // ColumnInfo.
    if (database && table && origin) {
        int notNull = 0;
        if (sqlite3_table_column_metadata(m_owner.handle(), database, table, origin, nullptr,
                                          nullptr, &notNull, nullptr, nullptr) == SQLITE_OK)
            info.notNull = notNull != 0;
    }
    return info;
}

// Picks the exception by asking from the most specific cause to the least; `code` is used only
// when no cause is recognised. Extended codes are on, so the low byte is compared:
// SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
void SqliteConnection::fail(int rc, ErrorCode code, const char* what) {
    // A timeout and a cancellation both arrive as SQLITE_INTERRUPT, and only m_timedOut tells them
    // apart, so it must be asked first. The exchange clears the flag, so that it explains one
    // failure and not the next.
    if ((rc & 0xff) == SQLITE_INTERRUPT && std::exchange(m_timedOut, false))
        throw ServerError(ErrorCode::ResourceExhausted, "La consulta superó el tiempo máximo de " +
                                                            DurationText(m_statementTimeLimit) +
                                                            " y se canceló");
    if ((rc & 0xff) == SQLITE_INTERRUPT ||
        ((rc & 0xff) == SQLITE_BUSY && std::exchange(m_busyStopped, false)))
        throw ServerError(ErrorCode::Cancelled, "La consulta se canceló: la llamada terminó o "
                                                "venció su plazo");
    // The limit is read at this moment, so under a guard the message gives the guard's lower
    // figure.
    if ((rc & 0xff) == SQLITE_TOOBIG)
        throw ServerError(
            ErrorCode::ResourceExhausted,
            "La consulta produce un valor o una fila de más de " +
                SizeText(static_cast<uint64_t>(sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1))) +
                ", el máximo que admite el servidor");
    // A refusal can also appear while stepping, because SQLite compiles a statement again when the
    // schema has changed and then asks the authorizer once more.
    if ((rc & 0xff) == SQLITE_AUTH && !m_denial.empty())
        throw ServerError(ErrorCode::PermissionDenied, m_denial);
    throw ServerError(code, std::string("Error de base de datos (") + what +
                                "): " + sqlite3_errmsg(m_db));
}

// Compiles the first statement of the text and keeps what follows it for trailingText, so the
// caller can tell that there was more. The text needs no terminating zero, since its length is
// passed.
std::unique_ptr<Statement> SqliteConnection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        // A guard's refusal shows as SQLITE_AUTH or as a plain error naming the function.
        if (!m_denial.empty())
            throw ServerError(ErrorCode::PermissionDenied, m_denial);
        fail(rc, ErrorCode::InvalidArgument, "prepare");
    }
    if (!statement) // only blanks or comments
        throw ServerError(ErrorCode::InvalidArgument, "La sentencia está vacía");
    std::string rest;
    if (tail) {
        // `tail` points into the caller's text. For "SELECT 1; SELECT 2" it stands 9 characters
        // in, leaving " SELECT 2"; for "SELECT 1; -- x" the remainder is blank and `rest` stays
        // empty.
        const std::string_view remaining(tail, sql.data() + sql.size() - tail);
        if (!isBlankTail(remaining))
            rest = remaining;
    }
    return std::make_unique<SqliteStatement>(*this, statement, std::move(rest));
}

// Runs the statements one after another and stops at the first that fails; those before it keep
// their effect unless a transaction encloses them. Failures do not pass through fail: whatever the
// cause, they are reported as Internal.
void SqliteConnection::executeScript(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return;
    std::string reason = message ? message : sqlite3_errstr(rc);
    // SQLite allocated the message, so it is released with SQLite's own function, after its text
    // has been copied. Null is accepted.
    sqlite3_free(message);
    throw ServerError(ErrorCode::Internal, "Error de base de datos: " + reason);
}

// A nonzero return makes SQLite end the statement with SQLITE_INTERRUPT. Cancellation is asked
// before the deadline, so a call that is both cancelled and late is reported as cancelled.
int SqliteConnection::progress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (connection->m_shouldStop && connection->m_shouldStop())
        return 1;
    if (connection->m_deadline != kNoDeadline && SteadyClock::now() >= connection->m_deadline) {
        connection->m_timedOut = true;
        return 1;
    }
    return 0;
}

// Waits for another connection's lock in steps that grow to 100 ms, up to the busy timeout,
// as sqlite3_busy_timeout does. SQLite's own wait heeds no interrupt: a connection whose work
// must stop (its call cancelled, the server's stop grace over) waits one second at most, enough
// for the server's own short writes (a stopped run's journal) and no more for a lock that
// another program holds.
int SqliteConnection::busy(void* self, int attempt) {
    constexpr std::chrono::milliseconds kWaitWhenStopping(1000);
    auto* connection = static_cast<SqliteConnection*>(self);
    const auto now = SteadyClock::now();
    // SQLite counts attempts from 0 for each new wait, so this starts the clock and forgets how
    // the previous wait ended.
    if (attempt == 0) {
        connection->m_busySince = now;
        connection->m_busyStopped = false;
    }
    // Asked again at every attempt: a wait that has already lasted 3 s ends at the next look once
    // the call is cancelled. A busy timeout shorter than a second stays as it is.
    const bool stopping = connection->m_shouldStop && connection->m_shouldStop();
    const std::chrono::milliseconds limit =
        stopping ? std::min(connection->m_busyTimeout, kWaitWhenStopping)
                 : connection->m_busyTimeout;
    const auto waited = now - connection->m_busySince;
    if (waited >= limit) {
        // Lets fail report the SQLITE_BUSY that follows as a cancellation, not as a database
        // error.
        connection->m_busyStopped = stopping;
        return 0;
    }
    constexpr std::array<int, 11> kStepsMs = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const std::chrono::milliseconds step(
        attempt < static_cast<int>(kStepsMs.size()) ? kStepsMs[static_cast<size_t>(attempt)] : 100);
    // The last sleep is cut to what is left. With a timeout of 250 ms, the eleven steps add up to
    // 228 ms, and the next one lasts about 22 ms instead of 100.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(step, limit - waited));
    return 1;
}

// Replaces the earlier check; an empty function removes it, and the time limit, if there is one,
// goes on working.
void SqliteConnection::setInterrupt(std::function<bool()> shouldStop) {
    m_shouldStop = std::move(shouldStop);
    updateProgressHandler();
}

// The handler is installed only while there is something to ask, so other connections do not pay
// for the calls. Zero instructions and a null function remove it.
void SqliteConnection::updateProgressHandler() {
    if (m_shouldStop || m_statementTimeLimit.count() > 0)
        sqlite3_progress_handler(m_db, kProgressInstructions, &SqliteConnection::progress, this);
    else
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

// Counts the objects of the schema, not rows: a database with one table and no data is not empty.
bool SqliteConnection::isEmpty() {
    const auto row = QueryRow(*this, "SELECT COUNT(*) FROM sqlite_schema");
    return row.empty() || IntegerOf(row[0]) == 0;
}

// Settings that belong to the open handle and are not stored in the file, so each new connection
// needs them.
void configure(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    // Defensive mode refuses SQL that could damage the file itself, such as direct writes to the
    // schema table. The next setting limits views, triggers and other schema expressions to
    // functions marked innocuous, and the last one turns extension loading off.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // SQLite's own limit is a gigabyte: one printf with a large width would take that much.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxValueBytes));
}

} // namespace

// A new database holds the payroll and the password hashes: it is made readable by its owner
// only, and SQLite gives its journal files the same mode.
static void createPrivately(const std::string& path) {
    // These names do not stand for a plain path: an empty one is a temporary database, ":memory:"
    // has no file, and "file:" begins a URI.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0)
        return;
    // O_EXCL makes this fail on a file that already exists, which keeps its contents and its mode.
    // Any other failure is passed over too, since the open that follows reports it. SQLite takes
    // the empty file as a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Before the library starts; later (another part of the process opened a database first)
// SQLite refuses it and keeps counting, which is only slower.
static void configureLibrary() {
    // sqlite3_config must not run in two threads at once, nor after the library has started, so
    // the first caller does it and the others wait.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// The order matters: the library is configured before the first open starts it, and the file is
// created with its private mode before SQLite could create it with a wider one.
std::unique_ptr<Connection> OpenSqlite(const std::string& path, const SqliteOptions& options) {
    configureLibrary();
    if (options.create)
        createPrivately(path);
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's lock on the connection, so the callers must not use one
    // connection from two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (options.create)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle, which holds the message and has to be
        // closed; the message is copied first.
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw ServerError(ErrorCode::Internal,
                          "No se puede abrir la base de datos " + path + ": " + reason);
    }
    configure(db);
    auto connection =
        std::make_unique<SqliteConnection>(db, options.statementTimeLimit, options.busyTimeout);
    // Foreign keys are off by default and set per connection, so without this the references would
    // go unchecked.
    connection->executeScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                              "PRAGMA foreign_keys=ON");
    // Comes after the change of journal mode, which may write to the file. The file itself is open
    // for writing, so it is this setting that makes writing statements fail.
    if (options.readOnly)
        connection->executeScript("PRAGMA query_only=ON");
    return connection;
}

} // namespace qv::server
