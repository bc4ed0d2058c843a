#pragma once

#include "db/dialect.h"
#include "generation/sap_document.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::server {

/// @brief Reads the records of the client's query in document order (by FEC_DOCU, then
/// IDE_DOCU, rows of one document in the order they were written, by RMT_SAPM, when the
/// query brings that column, as SELECT * does; otherwise in the order the query gives them).
///
/// The text runs as the DtsPNmSapMc provider runs client texts: one read-only SELECT that
/// reads only NM_SAPMC, seen through the server's filter on the caller's company. Its
/// parameters P_COD_EMPR and P_FEC_PROC take the caller's company and the process date.
/// Not thread-safe; the connection must outlive the cursor.
class SapRecordCursor {
  public:
    /// @param processDate the process date as stored ("YYYY-MM-DD HH:MM:SS").
    SapRecordCursor(Connection& db, std::string clientText, int company, std::string processDate);
    ~SapRecordCursor();
    SapRecordCursor(const SapRecordCursor&) = delete;
    SapRecordCursor& operator=(const SapRecordCursor&) = delete;

    /// @brief The number of records the query gives (a query of its own, run to the end;
    /// RecordCount runs it on a connection of its own while another cursor reads).
    /// @throws ServerError (PermissionDenied for a text the confinement refuses,
    /// InvalidArgument for bad SQL or an unknown parameter, Internal).
    int64_t count();

    /// @brief Reads the next record into `key` and `record`; false at the end.
    /// @throws ServerError as count() does, and (InvalidArgument) for a query that lacks a
    /// column the files need.
    bool next(DocumentKey& key, SapRecord& record);

  private:
    enum Column {
        FecDocu,
        IdeDocu,
        CodConc,
        TipRegi,
        ClaCont,
        CodCuen,
        CodCcos,
        CodUneg,
        TipCont,
        TipMano,
        NitTerc,
        ValTran,
        NatTran,
        ObsErva,
        kColumnCount
    };

    std::unique_ptr<Statement> prepare(const std::string& around,
                                       std::unique_ptr<ReadGuard>& guard);
    void bindParameters(Statement& statement) const;
    void open();
    void findColumns();

    Connection& m_db;
    std::string m_clientText;
    int m_company;
    std::string m_processDate;
    std::unique_ptr<ReadGuard> m_guard;
    std::unique_ptr<Statement> m_statement;
    std::array<int, kColumnCount> m_columns{};
    std::array<SqlValue, kColumnCount> m_values; ///< the row just read, buffers reused
    std::string m_readDate;                      ///< FEC_DOCU of the record just read
    std::string m_lastReadDate;                  ///< FEC_DOCU of the record before, and its key
    std::string m_dateKey;
};

} // namespace qv::server
