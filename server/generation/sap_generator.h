#pragma once

#include "context/generator.h"
#include "generation/run_journal.h"

#include <chrono>

namespace qv::server {

/// @brief How the generation reports its progress.
struct SapGeneratorOptions {
    /// The least time between two progress writes while records are read.
    std::chrono::milliseconds progressInterval{500};
    /// Called after each progress write is committed; empty in production.
    RunJournal::Observer onProgress;
};

/// @brief The generation behind `Procesar`: runs the client's record query confined to the
/// caller's company (as the DtsPNmSapMc provider runs client texts), groups the records into
/// SAP accounting documents by document date and id, checks each document, and writes the
/// header file "SAPCAB_<company>_<yyyymmdd>_<session>.txt" and the item file "SAPDET_..."
/// into the server's output folder, both under temporary names until the end; where servers
/// share the database (PostgreSQL), their bytes also go into it as they are written, on a
/// connection of their own, and are recorded with the run.
///
/// A check (`checkOnly`) runs the same pass and writes no file.
///
/// Result 0 when every document passed, 1 when some were left out (one error line each
/// fault in GN_DLOGE), 2 when nothing could be generated (the reason as an error line).
/// Output: a summary ("<n> documentos, <m> líneas, <r> rechazados, <z> en cero") and, unless
/// the result is 2 or the run a check, the absolute paths of the header and the item file;
/// the totals once every record was read. Every run ends with its row in the run journal
/// (NM_SAPCR, with the files' SHA-256), written in the transaction that records its files;
/// the files take their names only after it. One pass over the records; memory is bounded
/// by the largest document; a document of more lines than the server's documentLineLimit,
/// or of more than 64 MB, is rejected with its error line as soon as it passes the limit,
/// and the rest of it is not held. Thread-safe: each call has its own connections and files.
Generator MakeSapGenerator(SapGeneratorOptions options = {});

} // namespace qv::server
