#include "generation/sap_generator.h"

#include "base/metrics.h"
#include "base/server_error.h"
#include "base/text.h"
#include "context/run_outputs.h"
#include "context/server_context.h"
#include "core/atomicfile.h"
#include "generation/record_count.h"
#include "generation/sap_files.h"
#include "generation/sap_records.h"

#include <filesystem>
#include <limits>
#include <optional>

namespace qv::server {
namespace {

constexpr int32_t kAllPassed = 0;
constexpr int32_t kSomeLeftOut = 1;
constexpr int32_t kNothingGenerated = 2;

// Rows between two looks at the clock inside a long document.
constexpr int64_t kProgressStride = 1024;

// What the records of one document may hold in memory; past it, as past the line limit,
// the document is rejected and the rest of its records are read past, not held.
constexpr size_t kMaxDocumentBytes = size_t{64} << 20;

size_t heldBytes(const SapRecord& r) {
    return sizeof(SapRecord) + r.conceptCode.size() + r.recordType.size() + r.key.size() +
           r.account.size() + r.costCentre.size() + r.businessUnit.size() + r.postingType.size() +
           r.labour.size() + r.thirdParty.size() + r.remark.size() + r.nature.size();
}

std::string summaryText(const RunTotals& totals) {
    return std::to_string(totals.documents) + " documentos, " + std::to_string(totals.lines) +
           " líneas, " + std::to_string(totals.rejected) + " rechazados, " +
           std::to_string(totals.zeros) + " en cero";
}

// A document's error line as the report prints it: the document id in bold, then the fault.
std::string errorLine(const DocumentKey& document, const std::string& fault) {
    const std::string id = document.badId.empty() ? std::to_string(document.id) : document.badId;
    return "<b>" + id + "</b>  " + fault;
}

// One pass over the records: each document is checked when its last record has been read,
// then written (counted only, without files) or left out. A document longer than the limits
// is left out as soon as it passes them, without holding the rest of it. The progress row
// is started once the records are counted; the stream opens meanwhile.
class DocumentPass {
  public:
    DocumentPass(SapRecordCursor& cursor, RecordCount& count, const SapSettings& settings,
                 SapFileWriter* files, RunJournal& journal, size_t lineLimit)
        : m_cursor(cursor), m_count(count), m_settings(settings), m_files(files),
          m_journal(journal), m_lineLimit(lineLimit) {}

    RunTotals run() {
        DocumentKey key;
        size_t count = 0; // records of the current document held, at the front of m_records
        for (;;) {
            if (count == m_records.size())
                m_records.emplace_back();
            const bool more = m_cursor.next(key, m_records[count]);
            const bool sameDocument = m_started && more && key == m_current;
            if (m_started && !sameDocument)
                finishDocument(count);
            if (!more)
                break;
            ++m_done;
            if (!sameDocument) {
                startDocument(key, count);
                count = 0;
            } else if (m_done % kProgressStride == 0) {
                progress();
            }
            if (hold(m_records[count]))
                ++count; // else its slot takes the next record
        }
        return m_totals;
    }

    int64_t lastDocument() const { return m_current.id; }
    int64_t recordsRead() const { return m_done; }

    /// Waits for the count, if it is not in yet. @throws what the count threw.
    void startJournal() {
        if (m_journalStarted)
            return;
        m_journal.start(m_count.get());
        m_journalStarted = true;
    }

  private:
    // Until the count is in, progress waits for it only once a write is due, so that every
    // progress row written holds the total, as when the count ran first.
    void progress() {
        if (!m_journalStarted && !m_count.ready() && !m_journal.due())
            return;
        startJournal();
        m_journal.progress(m_current.id, m_done);
    }

    // The record just read, at `position`, opens the next document: it moves to the front.
    void startDocument(const DocumentKey& key, size_t position) {
        std::swap(m_records[0], m_records[position]);
        m_current = key;
        m_started = true;
        m_lines = 0;
        m_bytes = 0;
        m_tooLong.clear();
        progress();
    }

    // Whether the record just read stays with its document: not once the document has
    // passed a limit.
    bool hold(const SapRecord& record) {
        if (!m_tooLong.empty())
            return false;
        ++m_lines;
        m_bytes += heldBytes(record);
        if (m_lineLimit > 0 && m_lines > m_lineLimit)
            m_tooLong = "tiene más de " + std::to_string(m_lineLimit) +
                        " líneas, más de las que el servidor admite en un documento.";
        else if (m_bytes > kMaxDocumentBytes)
            m_tooLong = "sus líneas ocupan más de " + SizeText(kMaxDocumentBytes) +
                        ", más de lo que el servidor admite en un documento.";
        return m_tooLong.empty();
    }

    void finishDocument(size_t count) {
        const auto date = ParseTimestamp(m_current.storedDate);
        if (!m_tooLong.empty()) {
            ++m_totals.rejected;
            m_journal.error(errorLine(m_current, DocumentFault(m_current, date, m_tooLong)));
            return;
        }
        CheckDocument(m_current, date, m_records, count, m_settings, m_checked);
        m_totals.zeros += m_checked.zeroRecords;
        if (!m_checked.faults.empty()) {
            ++m_totals.rejected;
            for (const std::string& fault : m_checked.faults)
                m_journal.error(errorLine(m_current, fault));
            return;
        }
        if (m_checked.items.empty())
            return; // only zero amounts: nothing to post
        const std::vector<DocumentPart> parts = SplitDocument(m_checked);
        m_totals.parts += static_cast<int64_t>(parts.size());
        for (const DocumentPart& part : parts) {
            m_totals.lines += static_cast<int64_t>(part.lineCount());
            addSaturating(m_totals.debitCents, part.debits);
            addSaturating(m_totals.creditCents, part.credits);
        }
        if (m_files)
            m_files->write(m_current, *date, m_records, m_checked, parts);
        ++m_totals.documents;
    }

    // Each document's sums fit; only the run's could pass the range, and never in a payroll.
    static void addSaturating(int64_t& sum, int64_t amount) {
        if (__builtin_add_overflow(sum, amount, &sum))
            sum = std::numeric_limits<int64_t>::max();
    }

    SapRecordCursor& m_cursor;
    RecordCount& m_count;
    bool m_journalStarted = false;
    const SapSettings& m_settings;
    SapFileWriter* m_files; ///< null for a check
    RunJournal& m_journal;
    std::vector<SapRecord> m_records;
    DocumentKey m_current;
    CheckedDocument m_checked;
    RunTotals m_totals;
    int64_t m_done = 0;
    bool m_started = false; ///< a document is being read
    size_t m_lineLimit;
    size_t m_lines = 0;    ///< records of the current document read while it was held
    size_t m_bytes = 0;    ///< what they hold
    std::string m_tooLong; ///< the fault of a document past a limit; empty while within
};

// Why a run ended with nothing generated; its message is the error line. The totals are
// there when every record was read.
struct NothingGenerated {
    std::string reason;
    std::optional<RunTotals> totals = std::nullopt;
};

SapSettings requireSettings(Connection& db, int company) {
    auto settings = LoadSapSettings(db, company);
    if (!settings)
        throw NothingGenerated{"La empresa " + std::to_string(company) +
                               " no tiene configuración SAP (NM_SAPCF): no se puede generar la "
                               "interfaz."};
    return *settings;
}

class SapGeneration {
  public:
    SapGeneration(CallContext& call, const GenerationRequest& request,
                  const SapGeneratorOptions& options)
        : m_call(call), m_request(request), m_options(options), m_session(call.requireSession()) {}

    GenerationResult run() {
        const auto processDate = CivilOfOleDate(m_request.processDate);
        const std::string storedDate =
            TimestampOfOleDate(m_request.processDate).value_or("1899-12-30 00:00:00");
        // The journal has a connection of its own: a run never holds a pooled connection
        // while it waits for another.
        const auto journalDb = m_call.dedicatedDatabase();
        RunJournal journal(*journalDb,
                           {m_session.company, m_request.sessionId, m_session.userCode, storedDate,
                            std::string(Trimmed(m_request.sapUser)), m_request.checkOnly},
                           m_options.progressInterval, m_options.onProgress);
        try {
            if (!processDate)
                throw NothingGenerated{"La fecha de proceso no es válida."};
            return generate(journal, *processDate, storedDate);
        } catch (const NothingGenerated& failure) {
            return nothingGenerated(journal, failure.reason, failure.totals);
        } catch (const ServerError& failure) {
            if (failure.code() == ErrorCode::Cancelled && m_call.server.stopping())
                return nothingGenerated(journal, "No se generó la interfaz: la corrida se "
                                                 "interrumpió porque el servidor se detuvo.");
            return nothingGenerated(journal, "No se generó la interfaz: " + failure.message());
        } catch (const FileError& failure) {
            return nothingGenerated(journal,
                                    std::string("No se generó la interfaz: ") + failure.what());
        } catch (const std::exception& failure) {
            return nothingGenerated(journal, std::string("No se generó la interfaz por un error "
                                                         "interno del servidor: ") +
                                                 failure.what());
        }
    }

  private:
    // The files are recorded through the journal's connection, in the transaction that ends
    // the run: the records' connection only reads, and only what the client's query may.
    GenerationResult generate(RunJournal& journal, const CivilDateTime& processDate,
                              const std::string& storedDate) {
        const int company = m_session.company;
        auto db = m_call.reader();
        const SapSettings settings = requireSettings(*db, company);
        // Counted on a reader of its own while the records start to come. What the count
        // finds comes first, as when it ran first: its failure, or that there is nothing.
        RecordCount count(m_call.dedicatedReader(), m_request.queryText, company, storedDate);
        const auto countFirst = [&] {
            if (count.get() == 0)
                throw NothingGenerated{"La consulta no trajo registros de interfaz de la empresa " +
                                       std::to_string(company) + " para el " +
                                       SpanishDate(processDate) + "."};
        };
        SapRecordCursor cursor(*db, m_request.queryText, company, storedDate);
        const SapRun run{company, processDate, m_request.sessionId, m_request.sapUser};
        // Where servers share the database, the files' bytes go into it on a connection of
        // their own, while the run goes on.
        std::unique_ptr<ChunkUploader> uploader;
        std::optional<SapFileWriter> files;
        try {
            if (!m_request.checkOnly && m_call.server.storesOutputs())
                uploader = std::make_unique<ChunkUploader>(m_call.dedicatedDatabase());
            if (!m_request.checkOnly)
                files.emplace(m_call.server.output().root(), run, settings, uploader.get());
        } catch (...) {
            countFirst();
            throw;
        }
        DocumentPass pass(cursor, count, settings, files ? &*files : nullptr, journal,
                          m_call.server.options().documentLineLimit);
        RunTotals totals;
        try {
            totals = pass.run();
        } catch (...) {
            countFirst();
            throw;
        }
        countFirst();
        pass.startJournal();
        if (totals.documents == 0) { // the files would hold nothing but their headings
            // Every record was read and checked: the registry says so at the end. A database
            // that takes nothing more fails the run's end as well, which says why.
            try {
                journal.step(kStepValidating, pass.lastDocument(), pass.recordsRead());
            } catch (const std::exception&) {
            }
            throw NothingGenerated{"Ningún documento pasó las validaciones: " +
                                       std::to_string(totals.rejected) + " rechazados.",
                                   totals};
        }
        const int32_t result = totals.rejected > 0 ? kSomeLeftOut : kAllPassed;
        const std::string text = summaryText(totals);
        if (!files) {
            journal.finish({result, totals, {}});
            return {result, {text}, text, totals};
        }
        journal.step(kStepWriting, pass.lastDocument(), pass.recordsRead());
        files->sync();
        journal.finish({result,
                        totals,
                        {{files->headerPath().filename().string(), files->headerSha256()},
                         {files->itemPath().filename().string(), files->itemSha256()}}},
                       [&](Connection& written) { recordOutputs(written, *files); });
        files->commit(); // last, so that no failure after it leaves files of a failed run
        for (const auto& path : {files->headerPath(), files->itemPath()}) {
            std::error_code ec;
            const auto bytes = std::filesystem::file_size(path, ec);
            metrics::CountStoredOutput(ec ? 0 : bytes);
        }
        return {result,
                {text, files->headerPath().string(), files->itemPath().string()},
                text,
                totals,
                files->headerSha256(),
                files->itemSha256()};
    }

    // Before the files take their names, so that no file of a run is ever without its owner.
    void recordOutputs(Connection& db, const SapFileWriter& files) const {
        OutputOwner owner{m_session.company, m_request.sessionId, m_session.userCode};
        owner.stored = files.headerStored();
        RecordOutput(db, files.headerPath().string(), owner);
        owner.stored = files.itemStored();
        RecordOutput(db, files.itemPath().string(), owner);
    }

    // When even the error lines cannot be stored (a full or broken database), the reply is the
    // only place left for the reason: the client adds it to its own log.
    static GenerationResult nothingGenerated(RunJournal& journal, const std::string& reason,
                                             const std::optional<RunTotals>& totals = {}) {
        std::vector<std::string> output = {reason};
        try {
            journal.error(reason);
            journal.finish({kNothingGenerated, totals, {}});
        } catch (const std::exception& failure) {
            output[0] = reason + " Las líneas de error no se pudieron guardar: " + failure.what();
        }
        return {kNothingGenerated, output, output[0], totals};
    }

    CallContext& m_call;
    const GenerationRequest& m_request;
    const SapGeneratorOptions& m_options;
    const Session& m_session;
};

} // namespace

Generator MakeSapGenerator(SapGeneratorOptions options) {
    return [options = std::move(options)](CallContext& call, const GenerationRequest& request) {
        return SapGeneration(call, request, options).run();
    };
}

} // namespace qv::server
