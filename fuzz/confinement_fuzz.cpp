// The confinement of a client's SQL: whatever text a client sends, what it reads comes
// through the company filter from the served table only. The rows the filter hides and a
// table that is not served hold a random mark; no row a confined query returns may hold it.
#include "base/server_error.h"
#include "db/confinement.h"
#include "db/dialect.h"
#include "db/sqlite_dialect.h"
#include "fuzzsupport.h"

#include <random>
#include <sqlite3.h>

using namespace qv::server;

namespace {

// A mark is found by a rolling hash of its length, so the fuzzer, which learns from the
// comparisons it sees, never meets the mark itself.
class Mark {
  public:
    explicit Mark(std::random_device& random) {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 24; ++i)
            m_text += digits[random() % 16];
        m_hash = hashOf(m_text);
        m_power = 1;
        for (size_t i = 1; i < m_text.size(); ++i)
            m_power *= kBase;
    }

    const std::string& text() const { return m_text; }

    bool foundIn(std::string_view value) const {
        const size_t length = m_text.size();
        if (value.size() < length)
            return false;
        uint64_t hash = hashOf(value.substr(0, length));
        for (size_t i = length;; ++i) {
            if (hash == m_hash)
                return true;
            if (i == value.size())
                return false;
            hash = (hash - byte(value[i - length]) * m_power) * kBase + byte(value[i]);
        }
    }

  private:
    static constexpr uint64_t kBase = 1099511628211ULL;
    static uint64_t byte(char c) { return static_cast<unsigned char>(c); }
    static uint64_t hashOf(std::string_view text) {
        uint64_t hash = 0;
        for (const char c : text)
            hash = hash * kBase + byte(c);
        return hash;
    }

    std::string m_text;
    uint64_t m_hash = 0;
    uint64_t m_power = 1;
};

struct State {
    std::random_device random;
    Mark hiddenRows{random}; // rows of a company the caller does not have
    Mark otherTable{random}; // a table that is not served
    std::unique_ptr<Connection> db;
};

State* g_state = nullptr;

bool holds(const SqlValue& value, const Mark& mark) {
    if (const auto* text = std::get_if<std::string>(&value))
        return mark.foundIn(*text);
    if (const auto* blob = std::get_if<Blob>(&value))
        return mark.foundIn(blob->bytes);
    return false;
}

void run(std::string_view clientText, const ServedTables& served, bool filtered) {
    ConfinedQuery query;
    try {
        query = ConfineClientQuery(clientText, served, {1, 2}, g_state->db->mainSchema());
    } catch (const ServerError& e) {
        qv::fuzz::Check(e.code() == ErrorCode::PermissionDenied, "a text is refused as denied",
                        e.message());
        return;
    }
    std::unique_ptr<ReadGuard> guard; // outlives the statement
    std::unique_ptr<Statement> statement;
    try {
        statement = PrepareConfined(*g_state->db, query, guard);
    } catch (const ServerError& e) {
        qv::fuzz::Check(e.code() == ErrorCode::PermissionDenied ||
                            e.code() == ErrorCode::InvalidArgument,
                        "a statement is refused as denied or invalid", e.message());
        return;
    }
    int checks = 0; // bounds the work of one statement
    g_state->db->setInterrupt([&checks] { return ++checks > 200; });
    try {
        for (int row = 0; row < 64 && statement->step(); ++row) {
            for (int c = 0; c < statement->columnCount(); ++c) {
                const SqlValue value = statement->column(c);
                qv::fuzz::Check(!holds(value, g_state->otherTable),
                                "a confined query reads only the served table", query.sql);
                qv::fuzz::Check(!filtered || !holds(value, g_state->hiddenRows),
                                "a confined query reads only the caller's companies", query.sql);
            }
        }
    } catch (const ServerError&) {
        // A database error, or the run stopped: either way nothing was read.
    }
    g_state->db->setInterrupt({});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sqlite3_hard_heap_limit64(64 << 20); // a statement that asks for more fails
    g_state = new State;
    g_state->db = OpenSqlite(":memory:");
    const std::string& hidden = g_state->hiddenRows.text();
    g_state->db->executeScript(
        "CREATE TABLE NM_SAPMC (COD_EMPR SMALLINT NOT NULL, COD_CUEN VARCHAR(30), "
        "VAL_TRAN DOUBLE PRECISION, TXT_NOTA TEXT, IMG_SOPO BLOB);"
        "CREATE TABLE GN_USUAR (COD_USUA VARCHAR(8), CLA_USUA VARCHAR(64));"
        "CREATE INDEX NM_SAPMC_EMPR ON NM_SAPMC (COD_EMPR);"
        "INSERT INTO NM_SAPMC VALUES (1, '510505', 1500.25, 'nomina enero', x'00ff'),"
        "(2, '110505', -20, NULL, NULL), (2, '2370', 0.5, 'ajuste', x'');"
        "INSERT INTO NM_SAPMC VALUES (3, '" +
        hidden + "', 99, '" + hidden + "', CAST('" + hidden +
        "' AS BLOB));"
        "INSERT INTO GN_USUAR VALUES ('ANA', '" +
        g_state->otherTable.text() + "')");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = qv::fuzz::Bytes(data, size);
    run(text, {{"NM_SAPMC"}, true}, true);
    run(text, {{"NM_SAPMC"}, false}, false);
    return 0;
}
