#pragma once

#include "logstate.h"
#include "platform/datetime.h"
#include "platform/variant.h"
#include "sql/squery.h"
#include "textfile.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace qv {

class SDatabase;

/// @brief The flags log: points a process has reached, each written as a line of the flags
/// text file and stored in GN_DLOGF under the error log's identity, numbered per company by
/// the table sequence GenerarRMT.
///
/// Order of use: open the database error log (InicLog with its arguments), InicBanderas,
/// open gTxArcBand under the path given and set gBoBanderasAbierto, GenerarBandera any number
/// of times, CerrarBanderas.
class TGnBanderas : public virtual TGnEstadoLog {
  public:
    TGnBanderas();
    ~TGnBanderas() override;

    /// @brief The flags text file; the caller opens it.
    TTextFile gTxArcBand;
    /// @brief The caller has opened gTxArcBand.
    bool gBoBanderasAbierto = false;
    /// @brief The query that stores the flags, on DBGnLibre; exists between InicBanderas and
    /// CerrarBanderas.
    std::unique_ptr<SQuery> gQrTemporalB;
    /// @brief The sequence request of the flag numbers: company, "GN_DLOGF", "RMT_FLAG".
    Variant gDataIB;

    /// @brief Creates the folder of the flags file, points the module's direct queries (not
    /// the cached one) at `pDataBase`, creates gQrTemporalB on DBGnLibre, fills an empty
    /// program code (the executable's name) and user code, takes the process date and fixes
    /// the company of the flag numbers.
    void InicBanderas(const QString& pStArchivoBanderas, SDatabase& pDataBase,
                      const QString& pStCodUsua, TDateTime pDtFecProc);
    /// @brief Writes the message to the flags file, then stores it with the next flag number.
    /// @throws Exception (InOut) when the file is not open or cannot be written (nothing is
    /// stored); Exception (General) before InicBanderas; the database's errors (the line is
    /// then already in the file).
    void GenerarBandera(const QString& pStMenBand);
    /// @brief Closes the flags file when marked open, clears the mark and frees the query.
    /// The times are not consulted.
    /// @throws Exception (InOut) when closing the file fails.
    void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);

    /// @brief The next number for the request (company as a 16-bit code, table name, key
    /// column name), drawn on DBGnLibre; see NextTableSequence.
    /// @throws Exception (General) for a table or column name that is no plain identifier;
    /// Exception (ListIndex) for a request of fewer than three elements; the database's
    /// errors.
    int32_t GenerarRMT(const Variant& pDataIn);
};

} // namespace qv
