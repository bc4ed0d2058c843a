// A plain gRPC client for checks from outside the process, as a load balancer or an
// administrator runs them: the standard health check and, with --login, a log-in.
// Usage: qv_server_probe HOST:PORT [--login USER COMPANY]   (the password in QV_PASSWORD)
// Exit code 0 when the server is SERVING (and the log-in succeeded), 1 otherwise.
#include "qvorpane.grpc.pb.h"

#include <chrono>
#include <cstdlib>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <iostream>
#include <string>

namespace {

std::chrono::system_clock::time_point soon() {
    return std::chrono::system_clock::now() + std::chrono::seconds(10);
}

// grpc.health.v1.Health/Check for the whole server: 1 SERVING, 2 NOT_SERVING, -1 no answer.
int health(const std::shared_ptr<grpc::Channel>& channel) {
    grpc::TemplatedGenericStub<grpc::ByteBuffer, grpc::ByteBuffer> stub(channel);
    grpc::ClientContext context;
    context.set_deadline(soon());
    grpc::Slice nothing("", 0);
    grpc::ByteBuffer request(&nothing, 1);
    grpc::ByteBuffer response;
    grpc::CompletionQueue queue;
    auto call = stub.PrepareUnaryCall(&context, "/grpc.health.v1.Health/Check", request, &queue);
    call->StartCall();
    grpc::Status status;
    call->Finish(&response, &status, reinterpret_cast<void*>(1));
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }
    if (!status.ok()) {
        std::cerr << "health: " << status.error_message() << '\n';
        return -1;
    }
    std::vector<grpc::Slice> slices;
    response.Dump(&slices);
    std::string bytes;
    for (const auto& slice : slices)
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : 0; // field 1, varint
}

bool login(const std::shared_ptr<grpc::Channel>& channel, const std::string& user, int company) {
    const char* password = std::getenv("QV_PASSWORD");
    auto stub = qvorpane::wire::AppServer::NewStub(channel);
    qvorpane::wire::LoginRequest request;
    request.set_user(user);
    request.set_password(password ? password : "");
    request.set_company(company);
    qvorpane::wire::LoginReply reply;
    grpc::ClientContext context;
    context.set_deadline(soon());
    const grpc::Status status = stub->Login(&context, request, &reply);
    if (!status.ok()) {
        std::cerr << "login: " << status.error_message() << '\n';
        return false;
    }
    std::cout << "login: session " << reply.session_id() << " of " << reply.user_code() << '\n';
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 5 && std::string(argv[2]) == "--login")) {
        std::cerr << "usage: qv_server_probe HOST:PORT [--login USER COMPANY]\n";
        return 2;
    }
    const auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
    const int status = health(channel);
    std::cout << "health: "
              << (status == 1   ? "SERVING"
                  : status == 2 ? "NOT_SERVING"
                                : "no answer")
              << '\n';
    if (status != 1)
        return 1;
    if (argc == 5 && !login(channel, argv[3], std::atoi(argv[4])))
        return 1;
    return 0;
}
