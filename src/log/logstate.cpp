/*
 * Keeps the state that the log classes share: an error list in memory and a register of queries
 * whose connection can be switched together. Queries enter the register by pointer and start on
 * DBGnLibre, and a later bind moves them to another database.
 */
#include "logstate.h"

#include "platform/pathtext.h"
#include "sql/squery.h"

#include <filesystem>
#include <system_error>

namespace qv {

TGnEstadoLog::TGnEstadoLog() {
    CdsRptErrores.SetName(QStringLiteral("CdsRptErrores"));
}

TGnEstadoLog::~TGnEstadoLog() = default;

void TGnEstadoLog::ensureErrorList() {
    // An active list keeps its rows. Otherwise the definitions are cleared first, so that TXT_ERRO
    // is not defined twice when a closed list is created again.
    if (CdsRptErrores.Active())
        return;
    CdsRptErrores.FieldDefs().Clear();
    CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), ftString, kLineLimit);
    CdsRptErrores.CreateDataSet();
}

void TGnEstadoLog::appendErrorLine(const QString& text) {
    ensureErrorList();
    CdsRptErrores.Append();
    CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(text.left(kLineLimit));
    CdsRptErrores.Post();
}

void TGnEstadoLog::addDirectQuery(SQuery& query, bool cachedUpdates) {
    query.SetDatabase(&DBGnLibre);
    // Just the pointer is kept, so the query must outlive any later call of bindDirectQueries.
    m_directQueries.push_back({&query, cachedUpdates});
}

void TGnEstadoLog::bindDirectQueries(SDatabase& database, bool withCachedQuery) {
    for (const DirectQuery& entry : m_directQueries) {
        if (withCachedQuery || !entry.cachedUpdates)
            entry.query->SetDatabase(&database);
    }
}

QString TGnEstadoLog::hostProgramName() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // With the error_code overload a link that cannot be read gives an empty name instead of an
    // exception.
    return error ? QString() : ProgramNameOfExecutable(QString::fromStdString(self.string()));
}

QString ProgramNameOfExecutable(const QString& path) {
    QString name = ExtractFileName(path);
    name.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return name;
}

} // namespace qv
