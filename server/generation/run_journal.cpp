/*
 * Keeps a run visible in the database while it goes on. start() puts the progress row in place,
 * error() only queues lines, and progress(), when a write is due, and step() update the row and
 * store the queued lines in one short transaction through write(). finish() stores what is still
 * queued together with the end of the run. The flags, the run id and the queue change only after a
 * commit, so a failed write can be tried again without losing lines.
 */
#include "generation/run_journal.h"

#include "core/timestamptext.h"
#include "db/dialect.h"
#include "db/write_transaction.h"

namespace qv::server {
namespace {

std::string now() {
    return FormatTimestamp(LocalNow());
}

// Document 0 means none has been reached and gives an empty name; 42 gives "Documento 42".
std::string documentName(int64_t document) {
    return document == 0 ? std::string() : "Documento " + std::to_string(document);
}

} // namespace

// The interval counts from here, so an early progress() may only store its figures. Both
// statements are prepared once and bound anew for each use.
RunJournal::RunJournal(Connection& db, RunIdentity identity, std::chrono::milliseconds interval,
                       Observer observer)
    : m_db(db), m_identity(std::move(identity)), m_interval(interval),
      m_observer(std::move(observer)), m_lastWrite(std::chrono::steady_clock::now()),
      m_startedAt(now()),
      m_insertError(db.prepare(
          "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
          "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES (?1, ?2, 'A', ?3, ?4, ?1, ?5, ?6, 0, "
          "?7)")),
      m_updateProgress(db.prepare(
          "UPDATE GN_RGPRO SET COD_EMPL = ?5, NOM_EMPL = ?6, NRO_REGI = ?7, DES_RGPR = ?8, "
          "ACT_HORA = ?9, ACT_ESTA = 'M' WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 AND COD_USUA = ?3 "
          "AND COD_PROG = ?4")) {}

RunJournal::~RunJournal() = default;

void RunJournal::start(int64_t records) {
    m_row = {0, 0, records, kStepValidating};
    const std::vector<SqlValue> key = {int64_t{m_identity.company}, int64_t{m_identity.session},
                                       m_identity.user, std::string(kGenerationProgram)};
    RunWriteTransaction(m_db, [&] {
        // The stored user is trimmed and upper-cased for the comparison but the bound one is not,
        // so the identity must bring an upper-case code to match an old row.
        Execute(m_db,
                "DELETE FROM GN_RGPRO WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 AND "
                "UPPER(RTRIM(COD_USUA)) = ?3 AND UPPER(RTRIM(COD_PROG)) = UPPER(?4)",
                key);
        // The total goes into NUM_RGPR here; later updates leave that column alone.
        Execute(m_db,
                "INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, "
                "NOM_EMPL, NUM_RGPR, NRO_REGI, DES_RGPR, ACT_USUA, ACT_HORA, ACT_ESTA) "
                "VALUES (?1, ?2, ?3, ?4, 0, '', ?5, 0, ?6, ?3, ?7, 'A')",
                {key[0], key[1], key[2], key[3], records, m_row.step, now()});
    });
    // Set only once the row is committed, so that the write below has something to update. That
    // write also stores the log header.
    m_started = true;
    write(true);
}

void RunJournal::error(std::string line) {
    m_pendingErrors.push_back(std::move(line));
}

void RunJournal::progress(int64_t document, int64_t done) {
    // The figures are kept even when no write is due, so the next write carries the newest ones.
    m_row.document = document;
    m_row.done = done;
    if (due())
        write(true);
}

void RunJournal::step(const char* step, int64_t document, int64_t done) {
    m_row = {document, done, m_row.total, step};
    write(true);
}

// A second call works because m_runId then names the row to replace and the header is already
// there; the generator relies on this when the files fail to take their names after a first
// finish().
void RunJournal::finish(const RunEnd& end, const std::function<void(Connection&)>& alongside) {
    const std::string stamp = now();
    const std::vector<SqlValue> key = {int64_t{m_identity.company}, int64_t{m_identity.session},
                                       m_identity.user, std::string(kGenerationProgram)};
    int64_t id = 0;
    RunWriteTransaction(m_db, [&] {
        // Comes before the update below, which needs a header row: a run that fails early has
        // written none yet.
        writeBatch(false, stamp);
        Execute(m_db,
                "UPDATE GN_LOGPR SET HOR_FINA = ?5 WHERE COD_EMPR = ?1 AND RMT_LOGP = ?2 AND "
                "COD_USUA = ?3 AND COD_PROG = ?4",
                {key[0], key[1], key[2], key[3], stamp});
        // A check leaves nothing in the registry: no client waits for its files.
        if (m_identity.check)
            Execute(m_db,
                    "DELETE FROM GN_RGPRO WHERE COD_EMPR = ?1 AND RMT_IPRO = ?2 AND "
                    "UPPER(RTRIM(COD_USUA)) = ?3 AND UPPER(RTRIM(COD_PROG)) = UPPER(?4)",
                    key);
        const RunEntry entry{m_runId,
                             m_identity.company,
                             m_identity.processDate,
                             m_identity.session,
                             m_identity.user,
                             m_identity.sapUser,
                             m_identity.check,
                             m_startedAt,
                             stamp,
                             end.result,
                             end.totals,
                             end.files};
        id = RecordRun(m_db, entry);
        if (alongside)
            alongside(m_db);
    });
    // Taken over after the commit, since a rollback would leave m_runId naming a row that does not
    // exist.
    m_runId = id;
    m_headerWritten = true;
    m_pendingErrors.clear();
}

void RunJournal::writeLogHeader() {
    const std::vector<SqlValue> key = {int64_t{m_identity.company}, int64_t{m_identity.session},
                                       m_identity.user, std::string(kGenerationProgram)};
    Execute(m_db,
            "DELETE FROM GN_LOGPR WHERE COD_EMPR = ?1 AND RMT_LOGP = ?2 AND "
            "UPPER(RTRIM(COD_USUA)) = ?3 AND UPPER(RTRIM(COD_PROG)) = UPPER(?4)",
            key);
    // The start hour is that of the first batch; m_startedAt, taken at construction, goes into the
    // run's own row instead.
    const std::string stamp = now();
    Execute(m_db,
            "INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, HOR_INIC, "
            "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?3, ?6, 'A')",
            {key[0], key[1], key[2], key[3], m_identity.processDate, stamp});
}

// Inside the caller's transaction; the caller marks the header written and the lines done
// once it committed.
void RunJournal::writeBatch(bool withProgress, const std::string& stamp) {
    if (!m_headerWritten)
        writeLogHeader();
    for (const std::string& line : m_pendingErrors) {
        m_insertError->reset();
        BindAll(*m_insertError,
                {m_identity.user, stamp, int64_t{m_identity.company}, int64_t{m_identity.session},
                 std::string(kGenerationProgram), m_identity.processDate, line});
        m_insertError->step();
    }
    // Before start() there is no row of this run to update.
    if (withProgress && m_started) {
        m_updateProgress->reset();
        BindAll(*m_updateProgress,
                {int64_t{m_identity.company}, int64_t{m_identity.session}, m_identity.user,
                 std::string(kGenerationProgram), m_row.document, documentName(m_row.document),
                 m_row.done, m_row.step, stamp});
        m_updateProgress->step();
    }
}

// If the transaction throws, the lines stay queued and the time of the last write stands, so the
// next progress() that is due tries again.
void RunJournal::write(bool withProgress) {
    const std::string stamp = now();
    RunWriteTransaction(m_db, [&] { writeBatch(withProgress, stamp); });
    m_headerWritten = true;
    m_pendingErrors.clear();
    // Measured from the end of the write, so a slow database still gets a whole interval of rest.
    m_lastWrite = std::chrono::steady_clock::now();
    if (withProgress && m_started && m_observer)
        m_observer(m_row);
}

} // namespace qv::server
