/*
 * Builds the two requests the benchmarks share and makes each call wait for its end. The session
 * number and token in the log-in's reply are what Procesar needs, so LogIn comes first.
 */
#include "calls.h"

namespace qv::server::bench {

grpc::Status LogIn(wire::AppServer::Stub& stub, const std::string& user,
                   const std::string& password, wire::LoginReply& reply,
                   std::chrono::seconds deadline, int company) {
    wire::LoginRequest request;
    request.set_user(user);
    request.set_password(password);
    request.set_company(company);
    request.set_program("QVorpane");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    return stub.Login(&context, request, &reply);
}

ProcesarAnswer Procesar(wire::AppServer::Stub& stub, const wire::LoginReply& caller,
                        const std::string& query, double date, const std::string& sapUser,
                        std::chrono::minutes deadline) {
    wire::InvokeRequest request;
    request.set_operation("Procesar");
    // The elements go by position: query, date, SAP user, session number and a 1, each with its
    // own wire type.
    auto* input = request.add_arguments()->mutable_array();
    input->add_elements()->set_ole_str(query);
    input->add_elements()->set_date(date);
    input->add_elements()->set_ole_str(sapUser);
    input->add_elements()->set_int32(caller.session_id());
    input->add_elements()->set_uint8(1);
    // Adds an empty array as the second argument, which keeps the text after it in third place.
    request.add_arguments()->mutable_array();
    request.add_arguments()->set_ole_str("");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    context.AddMetadata("x-qv-session", caller.session_token());
    auto reader = stub.Invoke(&context, request);
    wire::InvokeReplyPart part;
    ProcesarAnswer answer;
    // Reads to the end even after the head, since Finish gives the final status; parts without a
    // head are dropped.
    while (reader->Read(&part)) {
        if (part.has_head())
            answer.head = part.head();
    }
    answer.status = reader->Finish();
    return answer;
}

} // namespace qv::server::bench
