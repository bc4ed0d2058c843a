// The database part of the error log (direct and cache modes) and the text log file.
#include "errorlog.h"
#include "platform/error.h"
#include "sql/sdatabase.h"

#include <QStringList>
#include <vector>

namespace qv {
namespace {

// Writes error lines to GN_DLOGE and titles to the text log file. InicLog sets the log's identity,
// binds the queries and builds the statements, so it or InicLogCache must run before a line is
// written. Every database line then passes through writeDatabaseLine, which either posts it to a
// cached dataset or inserts or appends it directly. Cached rows reach the table through
// AplicarLogCache, called by the caller or once this number of rows is pending. Both modes take
// their values from lineValues, and identity, error flag and mode are shared state of the object.
constexpr int kPendingLinesToApply = 50;

const QStringList kProgramLookup = {
    QStringLiteral("SELECT COD_PROG"),
    QStringLiteral("FROM GN_PROGR"),
    QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"),
};

// The WHERE clause must stay equivalent to the one in appendStatement: the count decides between
// insert and append, so a row counted here has to be one the update also finds. The parameter
// names match too, which lets setIdentityParams fill both.
const QStringList kIdentityCount = {
    QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"),
    QStringLiteral("FROM GN_DLOGE"),
    QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
    QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
    QStringLiteral("  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)"),
    QStringLiteral("  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
    QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD"),
};

// The false condition yields the column structure without loading any stored line, however large
// the table is.
const QStringList kCachedRows = {
    QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
    QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
    QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"),
    QStringLiteral("RMT_THRD, TXT_ERRO"),
    QStringLiteral("FROM GN_DLOGE"),
    QStringLiteral("WHERE 1 = 0"),
};

// Builds the update that adds a line break and the new text to an existing row. On SQL Server the
// cast to NVARCHAR(MAX) makes + usable on a legacy text column as well and keeps the result from
// being cut at the ordinary string limit. Otherwise the || form is used.
QStringList appendStatement(bool sqlServer) {
    return {
        QStringLiteral(" UPDATE GN_DLOGE SET "),
        sqlServer ? QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + "
                                   "CHAR(10) + :PST_TXT_ERRO ")
                  : QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO "),
        QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR "),
        QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP "),
        QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) "),
        QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) "),
        QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD "),
    };
}

// On Oracle the line number is written (as 0); elsewhere the database assigns it.
QStringList insertStatement(bool oracle) {
    QStringList lines = {
        QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "),
        QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "),
        QStringLiteral("                       COD_PROG, FEC_PROC, "),
        QStringLiteral("                       RMT_THRD, TXT_ERRO  "),
    };
    // The extra column goes last here and its parameter goes last in VALUES below, so the two
    // lists stay aligned. Both must depend on the same flag.
    if (oracle)
        lines << QStringLiteral(", RMT_ERRO ");
    lines << QStringLiteral(") ")
          << QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, ")
          << QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, ")
          << QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, ")
          << QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  ");
    if (oracle)
        lines << QStringLiteral(", :PIN_RMT_ERRO ");
    lines << QStringLiteral(") ");
    return lines;
}

// The comparisons of the driver id are exact, except for the session setting.
bool isOracle(const IQueryConnection& db) {
    return db.DriverID() == QLatin1String("ORA");
}
bool isSqlServer(const IQueryConnection& db) {
    return db.DriverID() == QLatin1String("MSSQL");
}
bool usesSqlServerSession(const IQueryConnection* db) {
    // A null connection counts as no SQL Server session, so setNoCount does nothing before a
    // database is bound.
    return db && db->DriverID().toUpper() == QLatin1String("MSSQL");
}

TParam& param(TCustomQuery& query, const char* name) {
    return query.Params().ParamByName(QString::fromLatin1(name));
}

TField& field(TDataSet& dataset, const char* name) {
    return dataset.FieldByName(QString::fromLatin1(name));
}

// One column of a line of the log: its name, the direct statement's parameter, its type and
// the value. Both ways of writing a line put the same list, the cached dataset into its
// fields and the direct statement into its parameters.
struct LineValue {
    // Plain pointers are enough because lineValues fills both names with string literals, which
    // live as long as the program.
    const char* column;
    const char* param;
    TFieldType type;
    Variant value;
};

// The line: who wrote it and when, the log's identity and the text. On Oracle the line
// number is written (as 0); elsewhere the database assigns it.
std::vector<LineValue> lineValues(const TGnEstadoLog& log, const QString& text, bool oracle) {
    // Each parameter named here must occur in insertStatement, and each column in the field list
    // of setUpCachedQuery. A new column therefore has to be added in all of these places, and in
    // kCachedRows.
    std::vector<LineValue> values = {
        {"ACT_USUA", "PST_ACT_USUA", ftString, Variant::FromString(log.gStCodUsua)},
        {"ACT_HORA", "PDT_ACT_HORA", ftDateTime, Variant::FromDate(Now())},
        {"ACT_ESTA", "PST_ACT_ESTA", ftString, Variant::FromString(QStringLiteral("A"))},
        {"COD_EMPR", "PSM_COD_EMPR", ftSmallint, Variant::FromInt16(log.gSmCodigoEmpresa)},
        {"RMT_LOGP", "PIN_RMT_LOGP", ftInteger, Variant::FromInt32(log.gInRmtLogP)},
        {"COD_USUA", "PST_COD_USUA", ftString, Variant::FromString(log.gStCodUsua)},
        {"COD_PROG", "PST_COD_PROG", ftString, Variant::FromString(log.gStCodProg)},
        {"FEC_PROC", "PDT_FEC_PROC", ftDateTime, Variant::FromDate(log.gDtFecProc)},
    };
    if (oracle)
        values.push_back({"RMT_ERRO", "PIN_RMT_ERRO", ftInteger, Variant::FromInt32(0)});
    values.push_back({"RMT_THRD", "PIN_RMT_THRD", ftInteger, Variant::FromInt32(log.gInRmtThrd)});
    values.push_back({"TXT_ERRO", "PST_TXT_ERRO", ftString, Variant::FromString(text)});
    return values;
}

bool onOracle(const TCustomQuery& query) {
    return query.Connection() && isOracle(*query.Connection());
}

// Closes a dataset on every way out of a scope.
class CloseOnExit {
  public:
    explicit CloseOnExit(TDataSet& dataset) : m_dataset(dataset) {}
    // Runs during exception unwinding too, so a failed Open or field read does not leave the query
    // open for the next call.
    ~CloseOnExit() { m_dataset.Close(); }
    // A copy would close the same dataset a second time, possibly while the first holder still
    // reads it.
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

  private:
    TDataSet& m_dataset;
};

} // namespace

TGnLogErrores::TGnLogErrores() {
    // Registration is what lets bindDirectQueries in InicLog point these queries at the log's
    // database. QryInsGnDloge has no SQL of its own but must be registered, since setNoCount runs
    // on its connection.
    for (SQuery* query :
         {&QryGnProgr, &QryGnDlogeCount, &QryGnDlogeIns, &QryUpdGnDloge, &QryInsGnDloge})
        addDirectQuery(*query);
    addDirectQuery(QryInsGnDlogeCache, true);
    QryGnProgr.SetSQL(kProgramLookup);
    param(QryGnProgr, "PSTCODPROG").SetDataType(ftString);
    QryGnDlogeCount.SetSQL(kIdentityCount);
    setUpCachedQuery();
}

TGnLogErrores::~TGnLogErrores() = default;

void TGnLogErrores::setUpCachedQuery() {
    SQuery& q = QryInsGnDlogeCache;
    q.SetSQL(kCachedRows);
    // Posted rows stay in memory until ApplyUpdates sends them, which is what makes the batches of
    // AplicarLogCache possible.
    q.SetCachedUpdates(true);
    q.SetUpdateTableName(QStringLiteral("GN_DLOGE"));
    struct Column {
        const char* name;
        TFieldType type;
        int size;
        bool required;
    };
    static const Column columns[] = {
        {"ACT_USUA", ftString, 8, true},    {"ACT_HORA", ftDateTime, 0, true},
        {"ACT_ESTA", ftFixedChar, 1, true}, {"COD_EMPR", ftSmallint, 0, true},
        {"RMT_LOGP", ftInteger, 0, true},   {"COD_USUA", ftFixedChar, 8, true},
        {"COD_PROG", ftFixedChar, 8, true}, {"FEC_PROC", ftDateTime, 0, true},
        {"RMT_ERRO", ftInteger, 0, true},   {"RMT_THRD", ftInteger, 0, true},
        {"TXT_ERRO", ftMemo, 0, false},
    };
    // The fields have to exist before useServerNumberedLines, which looks up RMT_ERRO by name.
    for (const Column& c : columns)
        q.CreateField(QString::fromLatin1(c.name), c.type, c.size).SetRequired(c.required);
    useServerNumberedLines(true);
}

// RMT_ERRO is either numbered by the server (a key that is never written) or, on Oracle, an
// ordinary column.
void TGnLogErrores::useServerNumberedLines(bool serverNumbered) {
    TField& number = field(QryInsGnDlogeCache, "RMT_ERRO");
    number.SetAutoGenerateValue(serverNumbered ? arAutoInc : arNone);
    number.SetAutoIncrementSeed(1);
    number.SetAutoIncrementStep(1);
    // Off Oracle lineValues leaves RMT_ERRO out, so the read-only field is not assigned. On Oracle
    // it must be writable, because writeCachedLine puts 0 into it.
    number.SetReadOnly(serverNumbered);
    number.SetProviderFlags(serverNumbered ? TProviderFlags(pfInWhere | pfInKey)
                                           : TProviderFlags(pfInUpdate | pfInWhere | pfInKey));
}

void TGnLogErrores::InicLog(const QString& pStNomProg, int16_t pSmCodigoEmpresa,
                            int32_t pInSessionID, SDatabase& pDataBase, const QString& pStCodUsua,
                            TDateTime pDtFecProc, const QString&, int32_t pInThreadID) {
    // Direct mode is the starting point for both kinds of log. InicLogCache switches the cache on
    // as its last step, so a failed start leaves direct mode in force.
    gBoCacheLogErrores = false;
    if (TrimControl(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    gBoIndErro = false;
    ensureErrorList();
    CdsRptErrores.EmptyDataSet();
    // Must come before the program lookup below, which has to run on the new log's database.
    bindDirectQueries(pDataBase, true);
    if (TrimControl(gStCodProg).isEmpty())
        gStCodProg = hostProgramName();
    if (TrimControl(gStCodProg).isEmpty())
        throw Exception(QStringLiteral("Error al iniciar Log de Errores: El código de programa no "
                                       "ha sido encontrado en el maestro de programas."));
    {
        CloseOnExit closing(QryGnProgr);
        QryGnProgr.Close();
        param(QryGnProgr, "PSTCODPROG").SetAsString(gStCodProg);
        QryGnProgr.Open();
        // Takes the spelling stored in the master: the lookup ignores case, so "abc" becomes "ABC"
        // if that is how it is stored.
        gStCodProg = TrimControl(field(QryGnProgr, "COD_PROG").AsString());
    }
    gDtFecProc = pDtFecProc;
    gInRmtLogP = pInSessionID;
    gInRmtThrd = pInThreadID;
    // Rebuilt at every start because successive logs may use databases of different kinds.
    QryUpdGnDloge.SetSQL(appendStatement(isSqlServer(pDataBase)));
    QryGnDlogeIns.SetSQL(insertStatement(isOracle(pDataBase)));
}

void TGnLogErrores::InicLogCache(const QString& pStNomProg, int16_t pSmCodigoEmpresa,
                                 int32_t pInSessionID, SDatabase& pDataBase,
                                 const QString& pStCodUsua, TDateTime pDtFecProc,
                                 const QString& pStSqlQbe, int32_t pInThreadID) {
    InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc,
            pStSqlQbe, pInThreadID);
    // Kept server-numbered elsewhere, so that a log on another kind after an Oracle one
    // does not write the number.
    useServerNumberedLines(!isOracle(pDataBase));
    gBoCacheLogErrores = true;
}

void TGnLogErrores::GrabarLog(const Variant& pVaCodigo, const QString& pStMenErro) {
    const QString message = DepurarMensaje(pStMenErro);
    // Set before the write, so the flag stays true even when the write throws.
    gBoIndErro = true;
    writeDatabaseLine(
        QStringLiteral("<b>") + TextoCodigo(pVaCodigo) + QStringLiteral("</b>  ") + message, true);
}

void TGnLogErrores::GrabarLogQ2(const QString& pStMenErro) {
    const QString message = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    writeDatabaseLine(message, false);
}

void TGnLogErrores::writeDatabaseLine(const QString& text, bool cutFirstWrite) {
    // Whatever happens to the write, the session setting is restored: after a failure inside the
    // handler, otherwise at the end.
    try {
        if (gBoCacheLogErrores)
            writeCachedLine(cutFirstWrite ? text.left(kLineLimit) : text);
        else
            writeDirectLine(text, cutFirstWrite);
    } catch (...) {
        try {
            setNoCount(true);
        } catch (...) { // the write's own error is the one to report
        }
        // Rethrows the write's exception, not one from the inner handler, which has already ended.
        throw;
    }
    setNoCount(true);
}

void TGnLogErrores::setNoCount(bool on) {
    IQueryConnection* db = QryInsGnDloge.Connection();
    if (!usesSqlServerSession(db))
        return;
    TParams none;
    db->ExecSQL(on ? QStringLiteral("SET NOCOUNT ON") : QStringLiteral("SET NOCOUNT OFF"), none);
}

void TGnLogErrores::writeCachedLine(const QString& text) {
    SQuery& q = QryInsGnDlogeCache;
    // Opened on the first cached line and left open, since closing it between lines would
    // interrupt the collecting of rows.
    if (!q.Active())
        q.Open();
    q.Append();
    for (const LineValue& line : lineValues(*this, text, onOracle(q)))
        field(q, line.column).SetValue(line.value);
    q.Post();
    // Counts the row just posted, so the 50th line triggers the write. If that write is rolled
    // back the rows remain, and the 51st line tries again.
    if (q.ChangeCount() >= kPendingLinesToApply)
        AplicarLogCache();
}

void TGnLogErrores::setIdentityParams(TParams& params) const {
    params.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    params.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
    // Trimmed and upper-cased to match the UPPER(RTRIM(...)) on the column side, so blank padding
    // and letter case do not split one identity into several rows.
    params.ParamByName(QStringLiteral("PST_COD_USUA"))
        .SetAsString(TrimControl(gStCodUsua).toUpper());
    params.ParamByName(QStringLiteral("PST_COD_PROG"))
        .SetAsString(TrimControl(gStCodProg).toUpper());
    params.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
}

int TGnLogErrores::countIdentityLines() {
    CloseOnExit closing(QryGnDlogeCount);
    QryGnDlogeCount.Close();
    setIdentityParams(QryGnDlogeCount.Params());
    QryGnDlogeCount.Open();
    // The value is read before the guard closes the dataset on return.
    return field(QryGnDlogeCount, "CONTEO").AsInteger();
}

void TGnLogErrores::writeDirectLine(const QString& text, bool cutInsert) {
    // Stands outside the try block, so an error from this statement reaches the caller without the
    // "Error GrabarLog: " prefix.
    setNoCount(false);
    try {
        // The first message of an identity inserts its row and later ones extend it: "A" and then
        // "B" leave one row holding "A", a line break and "B". Only the inserted text can be cut;
        // appended text goes in whole.
        if (countIdentityLines() <= 0) {
            SQuery& q = QryGnDlogeIns;
            const QString line = cutInsert ? text.left(kLineLimit) : text;
            for (const LineValue& value : lineValues(*this, line, onOracle(q))) {
                TParam& target = param(q, value.param);
                target.SetDataType(value.type);
                target.SetValue(value.value);
            }
            q.ExecSQL();
        } else {
            SQuery& q = QryUpdGnDloge;
            param(q, "PST_TXT_ERRO").SetAsString(text);
            setIdentityParams(q.Params());
            q.ExecSQL();
        }
    } catch (const std::exception& e) {
        throw Exception::withPrefix(QStringLiteral("Error GrabarLog: "), e);
    }
}

void TGnLogErrores::AplicarLogCache() {
    SQuery& q = QryInsGnDlogeCache;
    // With nothing pending the call ends here, before a missing connection could raise an error.
    if (!q.UpdatesPending())
        return;
    // All or nothing: a failed row rolls back the others, so that a later apply does not
    // write them twice.
    if (!q.Database())
        throw Exception(q.Name() + QStringLiteral(": No hay conexión con la base de datos"),
                        ErrorKind::DataSet);
    STransaction transaction(*q.Database());
    // -1 sets no limit on failed rows, and the result is their number. With 50 rows and one
    // failure it returns 1, the transaction ends without Commit, and all 50 lines stay pending.
    if (q.ApplyUpdates(-1) != 0)
        return;
    transaction.Commit();
    // The cache is cleared only after the database has committed. In the reverse order a failing
    // commit would lose the lines.
    q.CommitUpdates();
}

void TGnLogErrores::GrabarTitulo(const QString& pStMenErro) {
    // Touches neither the error flag nor the database log.
    gTxArcErro.Writeln(pStMenErro + QLatin1Char(' '));
}

} // namespace qv
