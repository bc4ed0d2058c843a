#pragma once

#include "platform/clientdataset.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "sql/sdatabase.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace qv {

class SQuery;

/// @brief What the log concerns of the general library module share: the identity of the
/// current log, the in-memory error list and the report settings, the module's own database
/// connection `DBGnLibre`, and the direct queries the module owns.
///
/// Each log concern (error log, session set-up, flags log, error report) inherits it
/// virtually, so the module holds one of each.
class TGnEstadoLog {
  public:
    TGnEstadoLog();
    virtual ~TGnEstadoLog();
    TGnEstadoLog(const TGnEstadoLog&) = delete;
    TGnEstadoLog& operator=(const TGnEstadoLog&) = delete;

    int16_t gSmCodigoEmpresa = 0;
    QString gStCodUsua;
    QString gStCodProg;
    TDateTime gDtFecProc = 0;
    int32_t gInRmtLogP = 0;
    int32_t gInRmtThrd = 0;

    /// @brief Report settings: title and definition line.
    QString gStTituloRpt;
    QString gStRptDefinicion;

    /// @brief The in-memory error list: one field TXT_ERRO of at most 1024 characters,
    /// created when first needed.
    TClientDataSet CdsRptErrores;

    /// @brief The module's own connection; its settings come from the deployment.
    SDatabase DBGnLibre{QStringLiteral("DBGnLibre")};

  protected:
    /// @brief The longest error text kept in the list and in bounded columns.
    static constexpr int kLineLimit = 1024;

    /// @brief Creates the in-memory error list when it does not exist yet.
    void ensureErrorList();
    /// @brief Appends a row to the in-memory list with `text` cut at kLineLimit.
    void appendErrorLine(const QString& text);

    /// @brief Records a direct query of the module (on DBGnLibre until a log binds it).
    void addDirectQuery(SQuery& query, bool cachedUpdates = false);
    /// @brief Binds the module's direct queries to `database`; the one with cached updates
    /// too when `withCachedQuery`.
    void bindDirectQueries(SDatabase& database, bool withCachedQuery);

    /// @brief The file name of the running executable with every ".exe" removed.
    static QString hostProgramName();

  private:
    struct DirectQuery {
        SQuery* query;
        bool cachedUpdates;
    };
    std::vector<DirectQuery> m_directQueries;
};

/// @brief A program code from an executable's path: its file name with every ".exe"
/// removed, ignoring letter case ("/opt/Proc.EXE" gives "Proc").
QString ProgramNameOfExecutable(const QString& path);

} // namespace qv
