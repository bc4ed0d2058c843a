/*
 * Runs one of three fixed deletions for a client that sends the SQL text and its parameters. The
 * text serves to pick a statement from the list; the parameters are then decoded into an identity,
 * which is checked against the session and the database before anything is deleted. Each refusal
 * answers 1, zero rows and a reason, and a success answers 0 with the number of rows.
 */
#include "auth/programs.h"
#include "auth/users.h"
#include "base/server_error.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"

#include <array>
#include <cctype>

namespace qv::server {
namespace {

// The only statements a client may have the server run: the clean-up of a run's error
// log (detail, then header) and of its process registry. Each has four parameters, in
// this order: company, session id (log number), user code, program code.
constexpr std::array<const char*, 3> kAllowedDeletions = {
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)"
    "    AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND"
    " (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ",
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)"
    "    AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND"
    " (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ",
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO)"
    " AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER"
    " (:PST_COD_PROG)) ",
};
constexpr int kParameters = 4;

constexpr int32_t kFailed = 1;

// Runs of blanks (any white space) folded to one, ends trimmed, upper-cased.
std::string folded(std::string_view text) {
    // A blank is remembered rather than written, and comes out only when another character
    // follows: "  a \n b " becomes "A B". Leading blanks are dropped because the result is still
    // empty, trailing ones because nothing follows them.
    std::string result;
    bool pendingBlank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            pendingBlank = !result.empty();
            continue;
        }
        if (pendingBlank)
            result += ' ';
        pendingBlank = false;
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// Returns the server's own constant, not the caller's text, so what reaches the database is never
// client-written SQL. Folding forgives the amount of white space but not its presence: "UPPER (X)"
// and "UPPER(X)" remain different. Null when nothing matches.
const char* allowedDeletion(std::string_view text) {
    const std::string asked = folded(text);
    for (const char* allowed : kAllowedDeletions) {
        if (folded(allowed) == asked)
            return allowed;
    }
    return nullptr;
}

// Whose log rows to delete, in the order of the statements' parameters.
struct Identity {
    int64_t company = 0;
    int64_t sessionId = 0;
    std::string user;
    std::string program;
};

// Returns the reason the parameters are malformed, or empty on success. Element 0 is the
// statement, so a valid array has 5 elements: 5 - 1 = 4 parameters. `identity` is written only
// once all four have decoded.
std::string readIdentity(const wire::ValueArray& input, Identity& identity) {
    if (input.elements_size() - 1 != kParameters)
        return "La sentencia espera 4 parámetros y llegaron " +
               std::to_string(input.elements_size() - 1);
    const auto company = IntegerOfValue(input.elements(1));
    const auto session = IntegerOfValue(input.elements(2));
    const auto user = TextOfValue(input.elements(3));
    const auto program = TextOfValue(input.elements(4));
    if (!company || !session || !user || !program)
        return "Los parámetros deben ser la empresa y la sesión (números) y el usuario y el "
               "programa (textos)";
    identity = {*company, *session, *user, *program};
    return {};
}

// Why the caller may not touch this log identity; empty when it may.
std::string refusalOf(Connection& db, const Session& session, const Identity& identity) {
    if (!session.mayUseCompany(static_cast<int>(identity.company)))
        return "La empresa " + std::to_string(identity.company) +
               " no está autorizada para el usuario " + session.userCode;
    // The requested code is brought to canonical form before comparing, so the session's code has
    // to be in that form already.
    if (CanonicalUserCode(identity.user) != session.userCode)
        return "Solo se pueden borrar los registros del usuario " + session.userCode;
    // The checks above need only the session; from here on they query the database, so the order
    // spares queries for requests refused early.
    if (!SessionStore::belongsToUser(db, identity.sessionId, session.userCode))
        return "La sesión " + std::to_string(identity.sessionId) + " no pertenece al usuario " +
               session.userCode;
    const auto program = FindProgram(db, identity.program);
    if (!program)
        return "El programa " + identity.program + " no existe en el maestro de programas";
    // A session of kind Program is tied to its own program; for other kinds it is enough that the
    // program exists. The code compared is the one the program table returned, not the one the
    // client typed.
    if (session.kind == SessionKind::Program && CanonicalUserCode(*program) != session.program)
        return "El programa " + identity.program + " no es el de la sesión";
    return {};
}

void answer(Invocation& invocation, int32_t result, int64_t rows, std::string text) {
    invocation.result = Int32Value(result);
    invocation.argument(1) = Int32Value(static_cast<int32_t>(rows));
    invocation.argument(2) = TextValue(std::move(text));
}

} // namespace

void EjecutarSql(CallContext& call, Invocation& invocation) {
    const Session& session = call.requireSession();
    const wire::ValueArray* input = ArrayOf(invocation.argument(0));
    const auto text =
        input && input->elements_size() > 0 ? TextOfValue(input->elements(0)) : std::nullopt;
    if (!text)
        return answer(invocation, kFailed, 0,
                      "El primer argumento debe ser un arreglo con la sentencia y sus parámetros");
    const char* statement = allowedDeletion(*text);
    if (!statement) {
        call.server.log().warning("EjecutarSQL rechazó una sentencia de user=" + session.userCode +
                                  " peer=" + call.peer);
        return answer(invocation, kFailed, 0,
                      "Sentencia no permitida: solo se admiten los borrados del registro de "
                      "errores y del registro de procesos");
    }
    Identity identity;
    if (std::string problem = readIdentity(*input, identity); !problem.empty())
        return answer(invocation, kFailed, 0, std::move(problem));
    // Taken only after the input has been decoded, so malformed requests use no connection. The
    // checks and the deletion share it.
    auto db = call.database();
    if (std::string refusal = refusalOf(*db, session, identity); !refusal.empty())
        return answer(invocation, kFailed, 0, std::move(refusal));
    try {
        // Values are bound by position, so this order must follow the placeholders: company,
        // session, user, program.
        const int64_t rows =
            Execute(*db, statement,
                    {identity.company, identity.sessionId, identity.user, identity.program});
        answer(invocation, 0, rows, "");
    } catch (const ServerError& error) {
        // A database error of the deletion becomes an ordinary answer; one thrown by the checks
        // above is not caught here and leaves the operation.
        answer(invocation, kFailed, 0, "Error al ejecutar la sentencia: " + error.message());
    }
}

} // namespace qv::server
