// Starts or stops the server tests' PostgreSQL cluster: CTest's setup and cleanup steps.
#include "support/pg_test_cluster.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    using qv::server::test::PgTestCluster;
    try {
        if (argc == 2 && std::strcmp(argv[1], "start") == 0)
            PgTestCluster::Start();
        else if (argc == 2 && std::strcmp(argv[1], "stop") == 0)
            PgTestCluster::Stop();
        else
            return std::cerr << "usage: pg_test_cluster start|stop\n", 2;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
