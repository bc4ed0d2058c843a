// The standard health check, as a load balancer or a probe asks it with a plain client.
#include "support/server_fixture.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace qv::server;
using namespace qv::server::test;

namespace {

// grpc.health.v1.HealthCheckResponse.status: 1 SERVING, 2 NOT_SERVING; -1 when the call
// failed. The request for the whole server is the empty message.
int healthOf(const std::string& address) {
    grpc::GenericStub stub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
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
    return bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : 0; // field 1, varint
}

int waitForHealth(const std::string& address, int wanted) {
    int health = healthOf(address);
    for (int i = 0; i < 100 && health != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        health = healthOf(address);
    }
    return health;
}

TEST(Health, ServingWhileTheDatabaseAnswersAndNotServingWhenItDoesNot) {
    ServerFixture server(Transport::Tcp);
    server.stop();
    server.options().healthInterval = std::chrono::milliseconds(50);
    server.start();
    const std::string address = server.host().address();
    EXPECT_EQ(waitForHealth(address, 1), 1);

    const auto moved = server.database().string() + ".fuera";
    std::filesystem::rename(server.database(), moved);
    EXPECT_EQ(waitForHealth(address, 2), 2);
    std::filesystem::rename(moved, server.database());
    EXPECT_EQ(waitForHealth(address, 1), 1);
}

} // namespace
