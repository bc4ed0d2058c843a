/*
 * Hands the command line and standard streams to RunCommandLine, returning its result.
 */
#include "cli/cli.h"

#include <iostream>

int main(int argc, char** argv) {
    return qv::server::RunCommandLine(argc, argv, std::cout, std::cerr);
}
