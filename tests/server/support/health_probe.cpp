/*
 * Asks a gRPC server for its health without generated stubs, sending and reading the protobuf
 * bytes by hand through a generic stub. HealthOf turns one callback-style call into a blocking
 * one, and WaitForHealth repeats it until the answer fits or time runs out.
 */
#include "support/health_probe.h"

#include <condition_variable>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::server::test {

// The request for the whole server is the empty message; the status is field 1 of the answer.
int HealthOf(const std::string& address, const std::string& tlsRoots) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = tlsRoots;
    grpc::GenericStub stub(grpc::CreateChannel(address, tlsRoots.empty()
                                                            ? grpc::InsecureChannelCredentials()
                                                            : grpc::SslCredentials(tls)));
    grpc::ClientContext context;
    // Bounds the wait below: a silent server ends the call with an error status, which comes back
    // as -1.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::Slice nothing("", 0);
    grpc::ByteBuffer request(&nothing, 1);
    grpc::ByteBuffer response;
    grpc::Status status;
    bool done = false;
    std::mutex mutex;
    std::condition_variable finished;
    stub.UnaryCall(&context, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &request,
                   &response, [&](grpc::Status s) {
                       std::lock_guard lock(mutex);
                       status = s;
                       done = true;
                       // Notifying under the lock keeps the waiter from returning and destroying
                       // `finished` while it is still in use here.
                       finished.notify_all();
                   });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (!status.ok())
        return -1;
    std::vector<grpc::Slice> slices;
    response.Dump(&slices);
    std::string bytes;
    for (const auto& slice : slices)
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    // The bytes 08 02 give 2. An empty answer gives 0, because protobuf leaves a zero field out.
    return bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : 0; // field 1, varint
}

int WaitForHealth(const std::string& address, int wanted, std::chrono::milliseconds limit,
                  const std::string& tlsRoots) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int health = HealthOf(address, tlsRoots);
    // The limit is checked between calls, so a call begun just before it may still run to its own
    // deadline.
    while (health != wanted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        health = HealthOf(address, tlsRoots);
    }
    return health;
}

} // namespace qv::server::test
