#pragma once

#include "qvorpane.grpc.pb.h"

#include <chrono>
#include <grpcpp/grpcpp.h>
#include <string>

namespace qv::server::bench {

namespace wire = qvorpane::wire;

/// @brief The process form's query of the records of a company and date.
inline constexpr const char* kFormQuery = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = "
                                          ":P_COD_EMPR\r\n  AND FEC_PROC = :P_FEC_PROC\r\n";

/// @brief The framework log-in of `user` in `company` for the program QVorpane.
grpc::Status LogIn(wire::AppServer::Stub& stub, const std::string& user,
                   const std::string& password, wire::LoginReply& reply,
                   std::chrono::seconds deadline = std::chrono::seconds(60), int company = 1);

/// @brief What Procesar answered: the call's status and the reply's head.
struct ProcesarAnswer {
    grpc::Status status;
    wire::InvokeReply head;
};

/// @brief One Procesar of the caller's own session: the records of `query` on `date` (a day
/// count), for the SAP user `sapUser`.
ProcesarAnswer Procesar(wire::AppServer::Stub& stub, const wire::LoginReply& caller,
                        const std::string& query, double date, const std::string& sapUser,
                        std::chrono::minutes deadline = std::chrono::minutes(10));

} // namespace qv::server::bench
