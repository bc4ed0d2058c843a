#include "generation/sap_records.h"

#include "base/server_error.h"
#include "base/text.h"
#include "core/timestamptext.h"
#include "db/confinement.h"
#include "db/dialect.h"
#include "db/schema.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace qv::server {
namespace {

constexpr const char* kServedTable = "NM_SAPMC";

constexpr std::array<const char*, 14> kColumnNames = {
    "FEC_DOCU", "IDE_DOCU", "COD_CONC", "TIP_REGI", "CLA_CONT", "COD_CUEN", "COD_CCOS",
    "COD_UNEG", "TIP_CONT", "TIP_MANO", "NIT_TERC", "VAL_TRAN", "NAT_TRAN", "OBS_ERVA",
};

// The client's text as the inner query of the one we run, in document order: the date of
// FEC_DOCU (its time of day does not make another document), then IDE_DOCU, then, when the
// text brings it, the record number, so that a document's lines come in the order they were
// written on every database and after updates; the table's index holds that order, so it
// costs no sort. The line breaks keep a trailing comment of the client from swallowing the
// closing parenthesis.
std::string ordered(const std::string& clientText) {
    return "SELECT * FROM (\n" + clientText +
           "\n) AS registros ORDER BY substr(FEC_DOCU, 1, 10), IDE_DOCU";
}

std::string orderedByLine(const std::string& clientText) {
    return ordered(clientText) + ", " + kRecordLineColumn;
}

// The same order with only the columns the files need, each named once: PostgreSQL writes
// out and sends every column of a row, and the others (the dates of process and of change
// above all) cost it about a third of its time.
std::string narrowed(const std::string& clientText, const std::vector<std::string>& quotedNames,
                     bool byLine) {
    std::string sql = "SELECT ";
    for (size_t c = 0; c < quotedNames.size(); ++c)
        sql += (c ? ", " : "") + quotedNames[c] + " AS " + kColumnNames[c];
    std::string order = ordered(clientText);
    order.replace(0, std::strlen("SELECT *"), sql);
    return byLine ? order + ", " + kRecordLineColumn : order;
}

std::string counted(const std::string& clientText) {
    return "SELECT COUNT(*) FROM (\n" + clientText + "\n) AS registros";
}

// Copied into the target's own buffer: the record slots are reused, so a row allocates
// nothing once the slots hold texts as long as its.
void assignText(std::string& target, const SqlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        target = *text;
    else
        target = TextOf(value);
}

std::optional<double> amountOf(const SqlValue& value) {
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* integer = std::get_if<int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto* text = std::get_if<std::string>(&value)) {
        // from_chars, unlike strtod, ignores the locale of a client that embeds the server.
        const std::string_view trimmed = Trimmed(*text);
        double parsed = 0;
        const auto [ptr, ec] =
            std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
        if (!trimmed.empty() && ec == std::errc() && ptr == trimmed.data() + trimmed.size())
            return parsed;
    }
    return std::nullopt;
}

// A document number that is no whole number keeps its text, so that it is rejected as a
// document of its own instead of being cut into another one.
void readDocumentId(const SqlValue& value, DocumentKey& key) {
    key.badId.clear();
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        key.id = *integer;
        return;
    }
    const auto amount = amountOf(value);
    if (amount && std::isfinite(*amount) && *amount == std::trunc(*amount) &&
        std::fabs(*amount) < 9.0e15) {
        key.id = static_cast<int64_t>(*amount);
        return;
    }
    key.id = 0;
    key.badId = IsNull(value) ? std::string("(vacío)") : TextOf(value);
}

} // namespace

SapRecordCursor::SapRecordCursor(Connection& db, std::string clientText, int company,
                                 std::string processDate)
    : m_db(db), m_clientText(std::move(clientText)), m_company(company),
      m_processDate(std::move(processDate)) {
    m_columns.fill(-1);
}

SapRecordCursor::~SapRecordCursor() {
    m_statement.reset();
    m_guard.reset();
}

std::unique_ptr<Statement> SapRecordCursor::prepare(const std::string& around,
                                                    std::unique_ptr<ReadGuard>& guard) {
    const ServedTables served{{kServedTable}, true};
    const std::vector<int> companies = {m_company};
    // The client's own text is what is confined; the statement around it is the server's.
    ConfinedQuery query = ConfineClientQuery(m_clientText, served, companies, m_db.mainSchema());
    // The filter's WITH stays outside: PostgreSQL cannot merge a subquery that holds one into
    // the query around it, and would sort every row itself instead of reading them in order
    // from the table's index.
    const size_t client = query.sql.size() - m_clientText.size();
    query.sql = query.sql.substr(0, client) + around;
    auto statement = PrepareConfined(m_db, query, guard);
    bindParameters(*statement);
    return statement;
}

void SapRecordCursor::bindParameters(Statement& statement) const {
    for (int i = 1; i <= statement.parameterCount(); ++i) {
        const std::string name = ToUpper(statement.parameterName(i));
        if (name == "P_COD_EMPR")
            statement.bind(i, int64_t{m_company});
        else if (name == "P_FEC_PROC")
            statement.bind(i, m_processDate);
        else
            ThrowInvalid("La consulta usa el parámetro " + (name.empty() ? "?" : ":" + name) +
                         ", que la generación no conoce (solo P_COD_EMPR y P_FEC_PROC)");
    }
}

int64_t SapRecordCursor::count() {
    std::unique_ptr<ReadGuard> guard;
    auto statement = prepare(counted(m_clientText), guard);
    const int64_t records = statement->step() ? IntegerOf(statement->column(0)) : 0;
    statement.reset(); // before its guard goes
    return records;
}

void SapRecordCursor::open() {
    m_statement = prepare(ordered(m_clientText), m_guard);
    int lineColumns = 0; // a join of the table with itself brings two, and names neither
    for (int i = 0; i < m_statement->columnCount(); ++i)
        lineColumns +=
            EqualsIgnoringCase(m_statement->columnInfo(i).name, kRecordLineColumn) ? 1 : 0;
    findColumns();
    // Only where each column is named once can it be named: otherwise all of them come.
    std::vector<std::string> quotedNames;
    std::set<std::string> seen;
    for (int i = 0; i < m_statement->columnCount(); ++i)
        seen.insert(m_statement->columnInfo(i).quotedName);
    const bool nameable = static_cast<int>(seen.size()) == m_statement->columnCount();
    for (const int column : m_columns)
        quotedNames.push_back(m_statement->columnInfo(column).quotedName);
    if (m_db.dialect() == Dialect::Postgres && nameable) {
        m_statement.reset(); // before its guard goes
        m_guard.reset();
        m_statement = prepare(narrowed(m_clientText, quotedNames, lineColumns == 1), m_guard);
        findColumns();
    } else if (lineColumns == 1) {
        m_statement.reset();
        m_guard.reset();
        m_statement = prepare(orderedByLine(m_clientText), m_guard);
    }
}

void SapRecordCursor::findColumns() {
    for (int i = m_statement->columnCount() - 1; i >= 0; --i) {
        const std::string name = m_statement->columnInfo(i).name;
        for (size_t c = 0; c < kColumnNames.size(); ++c) {
            if (EqualsIgnoringCase(name, kColumnNames[c]))
                m_columns[c] = i;
        }
    }
    for (size_t c = 0; c < kColumnNames.size(); ++c) {
        if (m_columns[c] < 0)
            ThrowInvalid(std::string("La consulta no trae la columna ") + kColumnNames[c] +
                         ", que la generación necesita");
    }
}

bool SapRecordCursor::next(DocumentKey& key, SapRecord& record) {
    if (!m_statement)
        open();
    if (!m_statement->step())
        return false;
    const auto column = [this](Column c) -> const SqlValue& {
        m_statement->columnInto(m_columns[c], m_values[c]);
        return m_values[c];
    };
    // A text the row holds goes straight into its slot, in one copy.
    const auto text = [&](Column c, std::string& target) {
        ColumnView view;
        const bool seen = m_statement->columnView(m_columns[c], view);
        if (seen && view.kind == ColumnView::Kind::Text)
            target.assign(view.bytes);
        else if (seen && view.kind == ColumnView::Kind::Null)
            target.clear();
        else
            assignText(target, column(c));
    };
    // One key per date; the records of a document repeat its date, read once.
    text(FecDocu, m_readDate);
    if (m_readDate != m_lastReadDate) {
        m_lastReadDate = m_readDate;
        m_dateKey = m_readDate;
        if (const auto date = ParseTimestamp(Trimmed(m_readDate)))
            m_dateKey = FormatTimestamp({date->year, date->month, date->day});
    }
    key.storedDate = m_dateKey;
    readDocumentId(column(IdeDocu), key);
    text(CodConc, record.conceptCode);
    text(TipRegi, record.recordType);
    text(ClaCont, record.key);
    text(CodCuen, record.account);
    text(CodCcos, record.costCentre);
    text(CodUneg, record.businessUnit);
    text(TipCont, record.postingType);
    text(TipMano, record.labour);
    text(NitTerc, record.thirdParty);
    text(ObsErva, record.remark);
    text(NatTran, record.nature);
    record.amount = amountOf(column(ValTran));
    return true;
}

} // namespace qv::server
