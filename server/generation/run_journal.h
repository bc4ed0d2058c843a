#pragma once

#include "context/run_history.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::server {

class Connection;
class Statement;

/// @brief The program code under which the generation logs and registers its runs.
inline constexpr const char* kGenerationProgram = "QVorpane";

/// @brief The steps a run's progress row names.
inline constexpr const char* kStepValidating = "Validando documentos";
inline constexpr const char* kStepWriting = "Escribiendo archivos";

/// @brief Whose run it is: company, session id (log number and registry key), user code,
/// process date as stored, the authorised SAP user and whether it only checks.
struct RunIdentity {
    int company = 0;
    int32_t session = 0;
    std::string user;
    std::string processDate;
    std::string sapUser;
    bool check = false;
};

/// @brief How a run ended, as its row in the run journal keeps it.
struct RunEnd {
    int32_t result = 2;
    std::optional<RunTotals> totals;
    std::vector<RunFile> files;
};

/// @brief A progress row as written to GN_RGPRO.
struct ProgressRow {
    int64_t document = 0;
    int64_t done = 0;
    int64_t total = 0;
    std::string step;
};

/// @brief What the client sees of a run while it goes on and afterwards: its progress row in
/// GN_RGPRO, its error lines in GN_DLOGE (thread 0, one row per line, numbered by the
/// database), the log header in GN_LOGPR and, once it ended, its row in NM_SAPCR.
///
/// Writes go through a connection of their own, each batch in one short transaction, so
/// they are visible while the run still reads its records. Error lines wait for the next
/// progress write or flush(). Not thread-safe.
class RunJournal {
  public:
    /// @brief Called after each progress write is committed (tests watch the run with it).
    using Observer = std::function<void(const ProgressRow&)>;

    RunJournal(Connection& db, RunIdentity identity, std::chrono::milliseconds interval,
               Observer observer = {});
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    /// @brief Writes the progress row of a run of `records` records, replacing one the same
    /// session left. @throws ServerError (Internal).
    void start(int64_t records);

    /// @brief Queues an error line (its whole text, as the report prints it).
    void error(std::string line);

    /// @brief Records how far the run is; writes when the interval has passed since the
    /// last write. @throws ServerError (Internal).
    void progress(int64_t document, int64_t done);

    /// @brief Whether progress() would write: the interval has passed since the last write
    /// (or since the journal was made).
    bool due() const { return std::chrono::steady_clock::now() - m_lastWrite >= m_interval; }

    /// @brief Moves to another step and writes at once. @throws ServerError (Internal).
    void step(const char* step, int64_t document, int64_t done);

    /// @brief Ends the run in one transaction: the queued lines, the end in the log header,
    /// the run's row in NM_SAPCR (a second call replaces the row of the first) and, for a
    /// check, the removal of the progress row; `alongside` writes in that transaction too.
    /// @throws ServerError (Internal); nothing of it is then written.
    void finish(const RunEnd& end, const std::function<void(Connection&)>& alongside = {});

  private:
    void write(bool withProgress);
    void writeBatch(bool withProgress, const std::string& stamp);
    void writeLogHeader();

    Connection& m_db;
    RunIdentity m_identity;
    std::chrono::milliseconds m_interval;
    Observer m_observer;
    std::chrono::steady_clock::time_point m_lastWrite;
    bool m_started = false;
    bool m_headerWritten = false;
    std::string m_startedAt;
    int64_t m_runId = 0; ///< the NM_SAPCR row, once recorded
    ProgressRow m_row;
    std::vector<std::string> m_pendingErrors;
    std::unique_ptr<Statement> m_insertError;
    std::unique_ptr<Statement> m_updateProgress;
};

} // namespace qv::server
