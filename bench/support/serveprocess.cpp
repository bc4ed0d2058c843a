/*
 * Runs the server as a child process and learns its address from the first line it prints. The
 * constructor waits for that line on a pipe; stop, which the destructor also calls, ends the child
 * and collects its status.
 */
#include "support/serveprocess.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::server::bench {

ServeProcess::ServeProcess(const std::string& program, const std::string& database,
                           const std::string& output, const std::vector<std::string>& extra,
                           bool quiet) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program,    "serve",       "--db",     database,
                                     "--listen", "127.0.0.1:0", "--output", output};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the read below would never see end of file if the child
    // died without printing.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        m_pid = -1;
        throw std::runtime_error("cannot start " + program);
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const std::string prefix = "escuchando en ";
    if (line.rfind(prefix, 0) != 0) {
        // A constructor that throws gets no destructor call, so the child is ended and reaped
        // here.
        stop(SIGKILL);
        throw std::runtime_error("the server did not start");
    }
    m_address = line.substr(prefix.size());
}

int ServeProcess::stop(int signal) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // A second stop, such as the destructor's, must not signal a pid the system may have reused.
    m_pid = -1;
    return status;
}

} // namespace qv::server::bench
