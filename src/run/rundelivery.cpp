/*
 * Takes a generated pair from the server to the public folder and records how that ended.
 * DeliverRun either leaves the pair on the server, or fetches both files through the backend and
 * hands them to DeliverPair. Problems on the way are gathered as lines in the errors of the
 * returned RunDelivery. Where files are fetched, the server's copies are removed at the end,
 * whether or not the delivery succeeded.
 */
#include "run/rundelivery.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qv::run {
namespace {

const std::string kUnrecorded = "La entrega no quedó registrada en el diario de corridas: ";

std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

DeliveryFact factOf(DeliveryState state, const GeneratedPair& pair) {
    DeliveryFact fact;
    fact.state = state;
    fact.header = fileName(pair.header);
    fact.headerSha256 = pair.headerSha256;
    fact.items = fileName(pair.items);
    fact.itemsSha256 = pair.itemsSha256;
    return fact;
}

// A journal that fails must not stop the run, so the exception becomes an error line. The callback
// given to DeliverPair calls the backend directly instead, because there the exception has to get
// through to keep the intent in the folder.
void record(RunBackend& backend, const DeliveryFact& fact, RunDelivery& delivery) {
    try {
        backend.record(fact);
    } catch (const std::exception& failure) {
        delivery.errors.push_back(kUnrecorded + std::string(failure.what()));
    }
}

void notDelivered(RunBackend& backend, const GeneratedPair& pair, const std::string& reason,
                  RunDelivery& delivery) {
    DeliveryFact fact = factOf(DeliveryState::NotDelivered, pair);
    fact.reason = reason;
    record(backend, fact, delivery);
}

} // namespace

RunDelivery DeliverRun(RunBackend& backend, const DeliveryTarget& target,
                       const GeneratedPair& pair) {
    RunDelivery delivery;
    if (!target.fetch) {
        delivery.state = DeliveryState::OnServer;
        record(backend, factOf(DeliveryState::OnServer, pair), delivery);
        return delivery;
    }
    std::vector<fs::path> locals;
    // The second file is fetched even when the first failed, so both errors are reported. Header
    // first matters: with two entries, locals[0] is the header and locals[1] the items.
    for (const std::string* path : {&pair.header, &pair.items}) {
        std::string error;
        const fs::path local = backend.fetch(*path, error);
        if (local.empty())
            delivery.errors.push_back(error);
        else
            locals.push_back(local);
    }
    if (locals.size() < 2) {
        for (const fs::path& local : locals)
            delivery.errors.push_back("No se entregó el archivo " +
                                      Quoted(local.filename().string()) +
                                      " a la carpeta pública: falta el otro archivo de la "
                                      "interfaz.");
        // At least one fetch failed to get here and its error was added before the lines above, so
        // front() exists and is the cause, not the consequence.
        notDelivered(backend, pair, delivery.errors.front(), delivery);
        backend.removeServerFiles(pair);
        return delivery;
    }
    // A pair that stands delivered is recorded before its intent leaves the folder, so that a
    // delivery killed in between is recorded by the next one.
    const auto recordDelivered = [&](const CompletedPair& done, bool completed) {
        // Runs inside DeliverPair, for this pair and for abandoned ones it finished; the last
        // field tells the two apart in the journal.
        backend.record({DeliveryState::Delivered, done.header, done.headerSha256, done.items,
                        done.itemsSha256, target.folder.string(),
                        completed ? "completada por una entrega posterior" : ""});
    };
    PairDeliveryResult result = DeliverPair(target.folder, locals[0], locals[1],
                                            {pair.headerSha256, pair.itemsSha256}, recordDelivered);
    // These may concern other runs' pairs finished on the way, so they are reported whether or not
    // this pair was delivered.
    for (const std::string& failure : result.unrecorded)
        delivery.errors.push_back(kUnrecorded + failure);
    if (!result.delivered) {
        delivery.errors.push_back(result.reason);
        delivery.errors.push_back("Los archivos de la interfaz no se entregaron en " +
                                  Quoted(target.folder.string()) +
                                  ": la carpeta pública conserva lo que tenía.");
        notDelivered(backend, pair, result.reason, delivery);
        // The fetched copies are dropped after a failed delivery; the error code overload keeps a
        // failed removal from throwing and hiding the real reason.
        for (const fs::path& local : locals) {
            std::error_code ec;
            fs::remove(local, ec);
        }
    } else {
        delivery.state = DeliveryState::Delivered;
        delivery.files = result.files;
        delivery.retired = result.retired;
    }
    backend.removeServerFiles(pair);
    return delivery;
}

} // namespace qv::run
