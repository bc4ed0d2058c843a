#pragma once

namespace qv::server {

struct CallContext;
struct Invocation;

/// @brief Set_Appserver(protocol, server): recorded in the server log; result 0.
void SetAppserver(CallContext& call, Invocation& invocation);

/// @brief ProgramLogin(login array of 9, out array, text): 0 and a new session, or 1 and
/// the reason in the text.
void ProgramLogin(CallContext& call, Invocation& invocation);

/// @brief Procesar(input of 5, output, text): checks the input and its session id, then
/// runs the generation when the server has one; otherwise 2 and the reason. Element 4 of
/// the input is 1 for a generation, 0 for a check that writes no file. The output holds the
/// summary, the two file paths and the typed outcome of the run (run_wire.h).
void Procesar(CallContext& call, Invocation& invocation);

/// @brief UltimaCorrida([company, process date], output, text): the latest generation of
/// that company and date whose pair was delivered, as [delivery (date), session,
/// user, SAP user, result, header file name, item file name]; an empty output when there
/// is none. Result 1 and the reason in the text for a malformed input or a company that is
/// not one of the caller's.
void UltimaCorrida(CallContext& call, Invocation& invocation);

/// @brief CorridasEmpresa([company], output, text): the company's runs from the journal,
/// newest first, as one byte array holding a RunHistory message. Result 1 and the reason
/// for a malformed input or a company that is not one of the caller's.
void CorridasEmpresa(CallContext& call, Invocation& invocation);

/// @brief RegistrarEntrega(report, output, text): records in the run journal what became of
/// a pair the caller's client fetched (the report of run_wire.h); a delivered pair is taken
/// only with the SHA-256 its run wrote. 0, or 1 and the reason.
void RegistrarEntrega(CallContext& call, Invocation& invocation);

/// @brief EjecutarSQL([sql, params...], array, text): only the clean-up deletions of the
/// error log and the process registry, for the caller's own log identity; 1 and the reason
/// for anything else.
void EjecutarSql(CallContext& call, Invocation& invocation);

/// @brief BuscarFechaServidor(): the server's local date and time.
void BuscarFechaServidor(CallContext& call, Invocation& invocation);

/// @brief Generic(["GetFile", path], reply): a file of the output folder as [empty, bytes],
/// or 1 and [error text].
void Generic(CallContext& call, Invocation& invocation);

/// @brief DiviPol(codes, out, text): the names of a country, department, municipality and
/// locality ("NO EXISTE" where missing), or non-zero and the reason.
void DiviPol(CallContext& call, Invocation& invocation);

} // namespace qv::server
