// The query-by-example criteria: typed criteria on the fields of a dataset become one SQL
// statement whatever they hold; a value never escapes its literal. Each statement built is
// prepared by SQLite on a table of the same columns.
//
// Input: a first line of options ("U" upper-case comparison, "W" a base text that has a
// WHERE already, then after ":" the excluded fields), then lines "FIELD criterion".
#include "framework/qsdbqbe.h"
#include "platform/clientdataset.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "qtfuzzsupport.h"

#include <QApplication>
#include <sqlite3.h>

using namespace qv;

namespace {

// Splits the input into options and criteria, applies them to one of two datasets, and has SQLite
// compile the SQL that results without running it. The datasets, the criteria object and the
// database are made once and shared by all runs, so each run sets the dataset, the upper-case flag
// and the excluded fields again before adding criteria. A refusal of kind General is accepted both
// when a criterion is set and when the query is built.
struct State {
    TClientDataSet plain;
    TClientDataSet filtered;
    TQSDBQbe qbe;
    sqlite3* db = nullptr;
};

State* g_state = nullptr;

// These names must match the columns of the table created at start-up; a field without its column
// would make a sound criterion fail to compile and be reported.
void define(TClientDataSet& ds, const char* commandText) {
    TFieldDefs& defs = ds.FieldDefs();
    defs.Add(QStringLiteral("COD_EMPR"), ftSmallint);
    defs.Add(QStringLiteral("COD_CUEN"), ftString, 20);
    defs.Add(QStringLiteral("NOM_TERC"), ftWideString, 40);
    defs.Add(QStringLiteral("NAT_TRAN"), ftFixedChar, 1);
    defs.Add(QStringLiteral("VAL_TRAN"), ftFloat);
    defs.Add(QStringLiteral("VAL_MONE"), ftCurrency);
    defs.Add(QStringLiteral("NUM_DOCU"), ftLargeint);
    defs.Add(QStringLiteral("FEC_TRAN"), ftDate);
    defs.Add(QStringLiteral("FEC_GRAB"), ftDateTime);
    defs.Add(QStringLiteral("HOR_GRAB"), ftTime);
    defs.Add(QStringLiteral("IND_ANUL"), ftBoolean);
    defs.Add(QStringLiteral("OBS_TRAN"), ftMemo);
    ds.SetCommandText(QString::fromLatin1(commandText));
}

// SQLite compiles only the first statement and points tail at the rest, so anything but blanks
// there means a second one. A null statement with SQLITE_OK means the text held no SQL, and a
// parameter count above zero means a parameter mark stood outside a literal.
void prepare(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(g_state->db, utf8.constData(), static_cast<int>(utf8.size()),
                                      &statement, &tail);
    // The message is copied before finalize, as later calls on the connection can replace it.
    const QString reason = QString::fromUtf8(sqlite3_errmsg(g_state->db));
    const bool oneStatement = rc == SQLITE_OK && statement &&
                              QString::fromUtf8(tail).trimmed().isEmpty() &&
                              sqlite3_bind_parameter_count(statement) == 0;
    sqlite3_finalize(statement);
    fuzz::Check(oneStatement, "the criteria make one statement with no parameter",
                reason + u'\n' + sql);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lets the target run without a display, and must come before QApplication, which picks its
    // platform when constructed. A platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they are static to last as long as it
    // does.
    static int argc = 1;
    static char name[] = "fuzz_qbe";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
    SetFormatSettings(TFormatSettings::Neutral());
    g_state = new State;
    define(g_state->plain, "SELECT * FROM NM_SAPMC");
    define(g_state->filtered, "SELECT * FROM NM_SAPMC\nWHERE COD_EMPR = 1");
    if (sqlite3_open(":memory:", &g_state->db) != SQLITE_OK ||
        sqlite3_exec(g_state->db,
                     "CREATE TABLE NM_SAPMC (COD_EMPR SMALLINT, COD_CUEN VARCHAR(20), "
                     "NOM_TERC VARCHAR(40), NAT_TRAN CHAR(1), VAL_TRAN DOUBLE PRECISION, "
                     "VAL_MONE NUMERIC(18, 4), NUM_DOCU BIGINT, FEC_TRAN DATE, "
                     "FEC_GRAB TIMESTAMP, HOR_GRAB TIME, IND_ANUL BOOLEAN, OBS_TRAN TEXT)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        fuzz::Finding("the table of the criteria cannot be made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QStringList lines = fuzz::Text(data, size).split(u'\n');
    // For "UW:COD_CUEN" the options are "UW" and the excluded fields "COD_CUEN". split gives at
    // least one line even for empty input, so front() is valid.
    const QString options = lines.front().section(u':', 0, 0);
    TQSDBQbe& qbe = g_state->qbe;
    qbe.SetDataSet(options.contains(u'W') ? &g_state->filtered : &g_state->plain);
    qbe.SQLUpperCase = options.contains(u'U');
    qbe.ExcluirCampos = lines.front().section(u':', 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString field = lines[i].section(u' ', 0, 0);
        try {
            // Everything after the first space is the criterion, later spaces included: "COD_CUEN
            // 11 05" gives "11 05". A refused line does not stop the ones after it.
            qbe.SetCriterio(field, lines[i].section(u' ', 1));
        } catch (const Exception& e) {
            fuzz::Check(e.kind() == ErrorKind::General, "a criterion is refused as General",
                        e.message());
        }
    }
    // Called only to see that describing the criteria does not throw; the text is dropped.
    qbe.DescripcionCriterios();
    QString sql;
    try {
        sql = qbe.ConstruirConsulta();
    } catch (const Exception& e) {
        fuzz::Check(e.kind() == ErrorKind::General, "a value is refused as General", e.message());
        return 0;
    }
    fuzz::Check(qbe.TieneCriterios() || sql == qbe.DataSet()->CommandText(),
                "without criteria the command text stays", sql);
    // A zero inside a literal would end the text there and be reported as an unclosed string.
    if (!sql.contains(QChar(u'\0'))) // SQLite's text ends at a zero
        prepare(sql);
    return 0;
}
