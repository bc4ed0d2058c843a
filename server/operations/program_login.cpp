/*
 * Signs a user in for one program. The login array is checked and read first, then credentials,
 * company and program are settled in that order, and only a request that passes them all opens a
 * session. A refusal at any step leaves through one helper, which sets result 1 and puts the
 * reason in argument 2. Success sets result 0, the session token and an array describing the
 * session and its user in argument 1.
 */
#include "auth/authentication.h"
#include "auth/programs.h"
#include "base/server_log.h"
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"

namespace qv::server {
namespace {

constexpr int kLoginElements = 9;

// Positions in the login array.
enum LoginElement { Alias = 0, User = 1, Password = 2, UserType = 3, Company = 4, Program = 5 };

struct LoginRequest {
    std::string user;
    std::string password;
    int company = 0;
    std::string program;
};

// The request, or the reason it is malformed.
std::string readRequest(const wire::Value& argument, LoginRequest& request) {
    const wire::ValueArray* login = ArrayOf(argument);
    if (!login || login->elements_size() != kLoginElements)
        return "El arreglo de inicio de sesión debe tener 9 elementos";
    const auto user = TextOfValue(login->elements(User));
    const auto password = TextOfValue(login->elements(Password));
    const auto program = TextOfValue(login->elements(Program));
    if (!user || !password || !program)
        return "El usuario, la contraseña y el programa deben ser textos";
    const auto company = IntegerOfValue(login->elements(Company));
    // Zero passes here, though CompanyOfElement refuses it, and is left for ChooseCompany to
    // judge. The range is checked on the wide integer, before the cast to int below.
    if (!company || *company < 0 || *company > 32767)
        return "El código de empresa no es válido";
    request = {*user, *password, static_cast<int>(*company), *program};
    return {};
}

void refuse(Invocation& invocation, std::string reason) {
    // Argument 1 is not touched, so a refused caller should read only the result and the reason.
    invocation.result = Int32Value(1);
    invocation.argument(2) = TextValue(std::move(reason));
}

} // namespace

void ProgramLogin(CallContext& call, Invocation& invocation) {
    LoginRequest request;
    if (std::string problem = readRequest(invocation.argument(0), request); !problem.empty())
        return refuse(invocation, std::move(problem));
    const auto user = Authenticate(call.server.pool(), call.server.logins(),
                                   {request.user, request.password, call.peer},
                                   call.server.options().passwordCost);
    if (!user) {
        // An empty user carries no cause, so the client gets one text for every failed
        // authentication; the name it tried and its peer go to the log.
        call.server.log().warning("ProgramLogin rechazado user='" + LogText(request.user) +
                                  "' peer=" + call.peer);
        return refuse(invocation, kWrongCredentials);
    }
    const auto company = ChooseCompany(*user, request.company);
    if (!company)
        return refuse(invocation, CompanyRefusal(*user, request.company));
    // Taken only now, so a login refused for its credentials or company never holds this
    // connection.
    auto db = call.database(ConnectionPool::Priority::Reserved);
    const auto program = FindProgram(*db, request.program);
    if (!program)
        return refuse(invocation,
                      "El programa " + request.program + " no existe en el maestro de programas");
    const auto opened = call.server.sessions().open(*db, *user, *company, *program,
                                                    SessionKind::Program, call.peer);
    call.server.log().write("ProgramLogin user=" + user->code +
                            " company=" + std::to_string(*company) + " program=" + *program +
                            " session=" + std::to_string(opened.session->id) +
                            " peer=" + call.peer);
    invocation.sessionToken = opened.token;
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue({Int32Value(opened.session->id), TextValue(user->code),
                                         TextValue(user->name), TextValue(user->type)});
    invocation.argument(2) = TextValue("");
}

} // namespace qv::server
