// Writes the manual page qvorpane-server(8) to standard output from the texts of the
// command line's help, so that the two never tell different things.
// Usage: qv_server_manual DATE VERSION
#include "cli/command_help.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qv_server_manual DATE VERSION\n";
        return 2;
    }
    std::cout << qv::server::ManualPage(argv[1], argv[2]);
    return std::cout.good() ? 0 : 1;
}
