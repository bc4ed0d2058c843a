// The standard health check, as a load balancer or a probe asks it with a plain client, and
// the reflection service that a setting turns on.
#include "rpc/health_watch.h"
#include "support/health_probe.h"
#include "support/server_fixture.h"

#include <atomic>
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

// A database back within one interval changes nothing; one gone for longer turns the status
// NOT_SERVING until the first check that answers.
TEST(Health, NotServingOnlyOnceTheDatabaseWasGoneForAnInterval) {
    std::atomic<bool> answers{true};
    std::mutex mutex;
    std::vector<bool> reports;
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return reports;
    };
    HealthWatch watch([&] { return answers.load(); },
                      [&](bool serving) {
                          std::lock_guard lock(mutex);
                          reports.push_back(serving);
                      },
                      std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answers = false; // for about one check
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    answers = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(reported().empty());

    answers = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(reported(), std::vector<bool>{false});
    answers = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(reported(), (std::vector<bool>{false, true}));
}

TEST(Health, ServingWhileTheDatabaseAnswersAndNotServingWhenItDoesNot) {
    ServerFixture server(Transport::Tcp);
    server.stop();
    server.options().healthInterval = std::chrono::milliseconds(50);
    server.start();
    const std::string address = server.host().address();
    EXPECT_EQ(WaitForHealth(address, 1), 1);

    const auto moved = server.database().string() + ".fuera";
    std::filesystem::rename(server.database(), moved);
    EXPECT_EQ(WaitForHealth(address, 2), 2);
    std::filesystem::rename(moved, server.database());
    EXPECT_EQ(WaitForHealth(address, 1), 1);
}

// grpc.reflection.v1alpha's list_services asked with a plain client: the status and the
// bytes of the first answer (the service names are strings in it).
std::pair<grpc::Status, std::string> listServices(const std::string& address) {
    grpc::GenericStub stub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::CompletionQueue queue;
    auto call = stub.PrepareCall(
        &context, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", &queue);
    void* tag = nullptr;
    bool ok = false;
    // Waits for one event and accepts it only if it belongs to the expected operation and that
    // operation succeeded. The numbers 1 to 4 tag the start, the write, the read and the finish.
    const auto step = [&](int wanted) {
        return queue.Next(&tag, &ok) && tag == reinterpret_cast<void*>(wanted) && ok;
    };
    call->StartCall(reinterpret_cast<void*>(1));
    std::string bytes;
    if (step(1)) {
        // 0x3A is 58, that is 7 * 8 + 2: field 7 with the length-delimited wire type. The zero is
        // the length; the field must be present even when empty, since it selects the kind of
        // request.
        const char listServices[] = {0x3A, 0x00}; // field 7, the empty text
        grpc::Slice slice(listServices, sizeof listServices);
        grpc::ByteBuffer request(&slice, 1);
        // WriteLast also closes the client's side of the stream, so the server knows that no
        // further request follows.
        call->WriteLast(request, grpc::WriteOptions(), reinterpret_cast<void*>(2));
        grpc::ByteBuffer response;
        if (step(2)) {
            call->Read(&response, reinterpret_cast<void*>(3));
            if (step(3)) {
                std::vector<grpc::Slice> slices;
                response.Dump(&slices);
                for (const auto& s : slices)
                    bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
            }
        }
    }
    grpc::Status status;
    // Finish is reached whichever step failed, because it is what yields the reason, such as
    // UNIMPLEMENTED when the service is off.
    call->Finish(&status, reinterpret_cast<void*>(4));
    while (queue.Next(&tag, &ok) && tag != reinterpret_cast<void*>(4)) {
    }
    // A completion queue must be shut down and emptied until Next returns false before it is
    // destroyed.
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }
    return {status, bytes};
}

// Goes through three states of one fixture: the default, the setting on, and the setting off
// again. The server is restarted for each change of the option.
TEST(Reflection, OffUnlessTheSettingTurnsItOn) {
    ServerFixture server(Transport::Tcp);
    auto [status, names] = listServices(server.host().address());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << names;

    server.stop();
    server.options().reflection = true;
    server.start();
    std::tie(status, names) = listServices(server.host().address());
    EXPECT_TRUE(status.ok()) << status.error_message();
    // Service names are plain text inside the encoded answer, so a search in the raw bytes finds
    // them without parsing the message.
    EXPECT_NE(names.find("qvorpane.wire.AppServer"), std::string::npos) << names;
    EXPECT_NE(names.find("grpc.health.v1.Health"), std::string::npos) << names;

    server.stop();
    server.options().reflection = false; // a later server of the process has it off again
    server.start();
    EXPECT_EQ(listServices(server.host().address()).first.error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
}

} // namespace
