#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::server {

/// @brief Bytes of a BLOB column or parameter.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

/// @brief One value that goes into or comes out of the database: null, integer, real,
/// text or bytes. Date-times travel as text (see base/timestamp_text.h).
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline bool IsNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

/// @brief What a declared column type means to a client.
enum class FieldKind {
    Unknown,
    String,    ///< VARCHAR(n): at most n characters
    FixedChar, ///< CHAR(n): exactly n characters, padded with blanks
    Memo,      ///< TEXT, CLOB
    Int16,     ///< SMALLINT
    Int32,     ///< INTEGER
    Int64,     ///< BIGINT
    Float,     ///< DOUBLE PRECISION, REAL, NUMERIC
    Date,      ///< DATE
    Time,      ///< TIME
    DateTime,  ///< TIMESTAMP
    Boolean,   ///< BOOLEAN
    Bytes,     ///< BLOB, BYTEA
};

/// @brief A declared column type: its kind and, for texts, its size.
struct DeclaredType {
    FieldKind kind = FieldKind::Unknown;
    int size = 0;
};

/// @brief The kind and size of a declared SQL type ("VARCHAR(16)", "DOUBLE PRECISION",
/// ...), matched ignoring case. Unknown for an empty or unfamiliar text.
DeclaredType ParseDeclaredType(std::string_view declared);

/// @brief What a result column is: its name, declared type (empty for an expression) and
/// whether the table column it reads is NOT NULL; `quotedName` names it, quoted as the
/// database spells it, in a query around the statement.
struct ColumnInfo {
    std::string name;
    std::string declaredType;
    bool notNull = false;
    std::string quotedName;
};

/// @brief A value of the current row as the database holds it, without a copy: its text or
/// bytes stay valid until the statement steps again.
struct ColumnView {
    enum class Kind { Null, Integer, Real, Text, Bytes };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view bytes; ///< of a text or bytes
};

/// @brief `view` into `out`, reusing the text or bytes buffer `out` holds; false when `out`
/// held that value already. Inline: a listing reads every value of its rows through it.
inline bool AssignColumnView(const ColumnView& view, SqlValue& out) {
    const auto assignBytes = [](std::string& target, std::string_view bytes) {
        if (std::string_view(target) == bytes)
            return false;
        target.assign(bytes);
        return true;
    };
    switch (view.kind) {
    case ColumnView::Kind::Integer:
        if (const auto* held = std::get_if<int64_t>(&out); held && *held == view.integer)
            return false;
        out = view.integer;
        return true;
    case ColumnView::Kind::Real:
        if (const auto* held = std::get_if<double>(&out); held && *held == view.real)
            return false;
        out = view.real;
        return true;
    case ColumnView::Kind::Text:
        if (auto* held = std::get_if<std::string>(&out))
            return assignBytes(*held, view.bytes);
        out.emplace<std::string>(view.bytes);
        return true;
    case ColumnView::Kind::Bytes:
        if (auto* held = std::get_if<Blob>(&out))
            return assignBytes(held->bytes, view.bytes);
        out.emplace<Blob>().bytes.assign(view.bytes);
        return true;
    case ColumnView::Kind::Null:
        break;
    }
    if (std::holds_alternative<std::monostate>(out))
        return false;
    out = std::monostate{};
    return true;
}

/// @brief One prepared statement. Not thread-safe; used by the thread that prepared it.
class Statement {
  public:
    virtual ~Statement() = default;

    /// @brief Number of parameters, and the name of parameter `index` (1-based) without
    /// its prefix character; empty for a positional "?".
    virtual int parameterCount() const = 0;
    virtual std::string parameterName(int index) const = 0;

    /// @brief Binds parameter `index` (1-based). @throws ServerError (Internal).
    virtual void bind(int index, const SqlValue& value) = 0;

    /// @brief Runs to the next row; false when done.
    /// @throws ServerError (Internal for a database error, Cancelled when interrupted,
    /// PermissionDenied when a read guard refused a re-preparation, ResourceExhausted for a
    /// value or row beyond the size limit or a statement beyond its time limit).
    virtual bool step() = 0;

    /// @brief Makes the statement ready to run again; the bindings stay.
    virtual void reset() = 0;

    virtual int columnCount() const = 0;
    /// @brief Column `index` (0-based) of the current row.
    virtual SqlValue column(int index) const = 0;
    /// @brief The same into `out`, reusing the text or bytes buffer it holds; false when
    /// `out` held that value already (a row that repeats the one before).
    /// By default through columnView() where it sees the value, else through column().
    virtual bool columnInto(int index, SqlValue& out) const;
    /// @brief Column `index` of the current row seen in place; false when the statement has no
    /// such view of it, which is then read with column() or columnInto().
    virtual bool columnView(int /*index*/, ColumnView& /*out*/) const { return false; }
    virtual ColumnInfo columnInfo(int index) const = 0;

    /// @brief The text after the first statement, when the prepared text held more.
    virtual std::string_view trailingText() const = 0;
    /// @brief True when the statement does not write to the database.
    virtual bool isReadOnly() const = 0;
};

/// @brief What client-supplied SQL may read while a guard is in place.
struct ReadRules {
    std::vector<std::string> tables; ///< tables that may be read, matched ignoring case
    /// When not empty, the tables may be read only from inside the common table expression
    /// of this name (the server's company filter), never directly.
    std::string onlyWithin;
    /// The caller's companies, for a dialect that filters the rows itself (PostgreSQL's
    /// row-level security) when `onlyWithin` is set.
    std::vector<int> companies;
};

/// @brief The database behind a connection.
enum class Dialect { Sqlite, Postgres };

/// @brief The largest value, or row kept in a table or a sort, that any statement may make.
inline constexpr int64_t kMaxValueBytes = int64_t{16} << 20;

/// @brief The same limit while a read guard is in place. Client texts read short codes and
/// names; with their length bounded too, it bounds what such a statement can hold, whatever
/// it computes (every expression holds at most one value of this size).
inline constexpr int64_t kGuardedValueBytes = int64_t{32} << 10;

/// @brief While it lives, statements prepared on its connection may only read what its
/// rules allow; anything else fails with PermissionDenied and the reason. Their values and
/// sorted rows are limited to kGuardedValueBytes.
class ReadGuard {
  public:
    virtual ~ReadGuard() = default;
};

/// @brief One connection to the database, used by one thread at a time.
class Connection {
  public:
    virtual ~Connection() = default;

    /// @brief Prepares the first statement of `sql`; the rest stays in trailingText().
    /// @throws ServerError (InvalidArgument for text the database rejects,
    /// PermissionDenied when a read guard refuses it).
    virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;

    /// @brief Runs statements separated by semicolons (schema scripts). @throws ServerError.
    virtual void executeScript(std::string_view sql) = 0;

    /// @brief Rows changed by the last INSERT, UPDATE or DELETE.
    virtual int64_t changes() const = 0;

    /// @brief The database's message for the last failed call (errors are also thrown as
    /// ServerError carrying it).
    virtual std::string lastError() const = 0;

    /// @brief Transactions; beginWrite takes the write lock at once.
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    /// @brief Restricts what statements prepared from now on may read (see ReadRules).
    virtual std::unique_ptr<ReadGuard> guardReads(const ReadRules& rules) = 0;

    /// @brief While set, long statements ask `shouldStop` now and then and stop with
    /// ServerError (Cancelled) when it answers true. An empty function clears it.
    /// Independently, a statement that runs longer than the connection's time limit (from
    /// its first step) stops with ServerError (ResourceExhausted).
    virtual void setInterrupt(std::function<bool()> shouldStop) = 0;

    /// @brief The schema name that qualifies the real tables ("main" on SQLite).
    virtual std::string mainSchema() const = 0;

    /// @brief True when the database holds no table at all.
    virtual bool isEmpty() = 0;

    virtual Dialect dialect() const = 0;

    /// @brief True when the connection is known to be unusable: its server ended it, or it
    /// was lost. Asks nothing of the server (no round trip); a connection that answers false
    /// may still turn out lost on its next statement.
    virtual bool broken() { return false; }
};

/// @brief Binds `values` to parameters 1, 2, ... in order.
void BindAll(Statement& statement, const std::vector<SqlValue>& values);

/// @brief Prepares, binds and runs a statement that returns no rows; the rows changed.
int64_t Execute(Connection& db, std::string_view sql, const std::vector<SqlValue>& values = {});

/// @brief The first row of a query, or an empty vector when it has none.
std::vector<SqlValue> QueryRow(Connection& db, std::string_view sql,
                               const std::vector<SqlValue>& values = {});

/// @brief `name` as a quoted SQL identifier ("a""b" for a"b): it names that column or schema
/// and nothing else, whatever its characters.
std::string QuotedIdentifier(std::string_view name);

/// @brief The text of a value (integers and reals written out); empty for null or bytes.
std::string TextOf(const SqlValue& value);
/// @brief The integer of a value (texts parsed, reals truncated); `fallback` otherwise, also
/// for a real that is not finite or beyond the 64-bit range.
int64_t IntegerOf(const SqlValue& value, int64_t fallback = 0);

/// @brief A write transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// @brief Commits. @throws ServerError on failure or when already committed.
    void commit();

  private:
    Connection& m_db;
    bool m_done = false;
};

} // namespace qv::server
