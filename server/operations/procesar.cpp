/*
 * Checks a generation request and hands it to the server's configured generator. The five input
 * elements are decoded into a request, the session id in it must belong to the logged-in user, and
 * a generator must be present; failing any of these answers 2 with a reason and an empty output.
 * After a run, its duration and line count go to the metrics, a line goes to the log, and the
 * reply carries the generator's result, text and typed outcome.
 */
#include "base/metrics.h"
#include "base/server_log.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"
#include "operations/run_wire.h"

#include <chrono>
#include <climits>

namespace qv::server {
namespace {

constexpr int kInputElements = 5;
constexpr int32_t kNothingGenerated = 2;
// Element 4 of the input: what the run does.
constexpr int64_t kCheckOnly = 0;
constexpr int64_t kGenerate = 1;
// Where the typed outcome is in the output: after the summary and the two paths.
constexpr size_t kFirstOutcome = 3;

// The request, or the reason the input is malformed.
std::string readInput(const wire::Value& argument, GenerationRequest& request) {
    // The element count is checked first, since the reads below index elements 0 to 4 directly.
    // `request` is filled only when every element is valid.
    const wire::ValueArray* input = ArrayOf(argument);
    if (!input || input->elements_size() != kInputElements)
        return "La entrada de Procesar debe tener 5 elementos";
    const auto query = TextOfValue(input->elements(0));
    const auto date = DateOfValue(input->elements(1));
    const auto sapUser = TextOfValue(input->elements(2));
    const auto session = IntegerOfValue(input->elements(3));
    const auto version = IntegerOfValue(input->elements(4));
    if (!query)
        return "El elemento 0 de la entrada (la consulta) debe ser un texto";
    if (!date)
        return "El elemento 1 de la entrada (la fecha de proceso) debe ser una fecha";
    if (!sapUser)
        return "El elemento 2 de la entrada (el usuario SAP) debe ser un texto";
    // The range check makes the narrowing to 32 bits below lossless; 2147483648, for example, is
    // refused instead of wrapping to a negative session id.
    if (!session || *session < INT32_MIN || *session > INT32_MAX)
        return "El elemento 3 de la entrada (la sesión) debe ser un número entero";
    if (!version || (*version != kGenerate && *version != kCheckOnly))
        return "El elemento 4 de la entrada debe ser 1 (generar) o 0 (solo validar)";
    request = {*query, *date, *sapUser, static_cast<int32_t>(*session), *version == kCheckOnly};
    return {};
}

// Output: the summary and the two paths, then the typed outcome of the run; empty for an
// input refused before any run.
void answer(Invocation& invocation, int32_t result, std::string text,
            const std::optional<GenerationResult>& generated = {}) {
    std::vector<wire::Value> elements;
    if (generated) {
        // Missing texts are padded with empty ones so the outcome stays at index 3: an output
        // holding just the summary gives summary, "", "", outcome.
        for (size_t i = 0; i < kFirstOutcome; ++i)
            elements.push_back(TextValue(i < generated->output.size() ? generated->output[i] : ""));
        elements.push_back(RunOutcomeValue(*generated));
    }
    invocation.result = Int32Value(result);
    invocation.argument(1) = ArrayValue(std::move(elements));
    invocation.argument(2) = TextValue(std::move(text));
}

} // namespace

void Procesar(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    GenerationRequest request;
    if (std::string problem = readInput(invocation.argument(0), request); !problem.empty())
        return answer(invocation, kNothingGenerated, std::move(problem));
    {
        // The scope ends before the generator starts, so this connection is not held for the
        // length of a run.
        auto db = call.database();
        // Expired outputs are cleared on each well-formed request, even one that is refused
        // afterwards.
        call.server.removeExpiredOutputs(*db);
        if (!SessionStore::belongsToUser(*db, request.sessionId, session.userCode))
            return answer(invocation, kNothingGenerated,
                          "La sesión " + std::to_string(request.sessionId) +
                              " no pertenece al usuario " + session.userCode);
    }
    const Generator& generator = call.server.options().generator;
    if (!generator)
        return answer(invocation, kNothingGenerated,
                      "La generación no está disponible en este servidor");
    // A steady clock keeps the measured duration right if the system time is changed during the
    // run.
    const auto start = std::chrono::steady_clock::now();
    GenerationResult result = generator(call, request);
    // Checks are counted too, told apart by the first argument; a run without totals counts as 0
    // lines.
    metrics::CountRun(
        request.checkOnly, result.result, result.totals ? result.totals->lines : 0,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    call.server.log().write("Procesar terminó result=" + std::to_string(result.result) +
                            " company=" + std::to_string(session.company) + " session=" +
                            std::to_string(request.sessionId) + " user=" + session.userCode +
                            " peer=" + call.peer + ": " + LogText(result.text));
    // A run that ended with a non-zero result still returns its full output, unlike the refusals
    // above.
    answer(invocation, result.result, result.text, result);
}

} // namespace qv::server
