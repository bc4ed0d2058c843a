/*
 * Runs the server from parsed arguments to exit code. The options are gathered and checked first,
 * then the stop signals are blocked, and only then do the host and the optional metrics listener
 * start. From there this thread does nothing but wait for a signal and ping the watchdog. Once a
 * signal arrives, it reports the stop to the service manager and the log, and shuts the host down.
 */
#include "cli/serve_command.h"

#include "base/server_log.h"
#include "base/service_notify.h"
#include "cli/arguments.h"
#include "cli/command_help.h"
#include "cli/metrics_endpoint.h"
#include "db/database.h"
#include "generation/sap_generator.h"
#include "rpc/app_server.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace qv::server {
namespace {

// Blocks SIGINT and SIGTERM in this thread and the threads it starts, so that serve can
// wait for them with sigwait.
sigset_t blockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for SIGINT or SIGTERM; with a watchdog, tells the service manager between the waits
// that the server still runs. Returns the signal.
int waitForStop(const sigset_t& signals) {
    const auto ping = WatchdogPingInterval();
    for (;;) {
        if (!ping) {
            int received = 0;
            if (sigwait(&signals, &received) == 0)
                return received;
            // sigwait returned an error number and no signal, so the wait starts again.
            continue;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*ping);
        // Splits the interval for timespec: whole seconds, then the milliseconds left over times
        // 1,000,000 as nanoseconds. 1500 ms gives 1 s and 500,000,000 ns.
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((*ping - seconds).count() * 1000000)};
        const int received = sigtimedwait(&signals, nullptr, &wait);
        // A timeout gives -1, and so does an interrupted wait; both fall through to the ping and a
        // new wait.
        if (received > 0)
            return received;
        NotifyServiceManager("WATCHDOG=1");
    }
}

} // namespace

const std::set<std::string>& ServeCommandOptions() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::set<std::string> options = ValueOptions(*FindCommand("serve"));
    return options;
}

int RunServeCommand(const Arguments& arguments, std::ostream& out) {
    ServerOptions options;
    options.databasePath = arguments.required("db");
    // A copy, because options is moved into the host below while the status text still needs the
    // path.
    const std::string databasePath = options.databasePath;
    // The result is dropped at once: the call is here so that a database that cannot be opened
    // ends the command before anything listens.
    OpenExistingDatabase(options.databasePath);
    options.outputFolder = arguments.required("output");
    options.generator = MakeSapGenerator();
    const std::string& listen = arguments.required("listen");
    std::optional<TlsFiles> tls;
    const std::string certificate = arguments.optional("tls-cert");
    const std::string key = arguments.optional("tls-key");
    // True when exactly one of the two is given; both or neither pass.
    if (certificate.empty() != key.empty())
        throw UsageError{"--tls-cert y --tls-key van juntas"};
    if (!certificate.empty())
        tls = TlsFiles{certificate, key};
    if (const std::string clsid = arguments.optional("dcom-clsid"); !clsid.empty())
        options.identity.dcomClassId = clsid;
    if (const std::string guid = arguments.optional("net-guid"); !guid.empty())
        options.identity.netGuid = guid;
    if (const std::string token = arguments.optional("public-key-token"); !token.empty())
        options.identity.publicKeyToken = token;
    if (const std::string days = arguments.optional("output-retention-days"); !days.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(days.data(), days.data() + days.size(), value);
        // The whole text has to be the number: "30d" leaves end at the "d" and is refused, as are
        // "0" and a value that does not fit an int.
        if (ec != std::errc() || end != days.data() + days.size() || value < 1)
            throw UsageError{"--output-retention-days debe ser un número entero de días, 1 o más"};
        options.outputRetention = std::chrono::hours(24 * value);
    }
    if (const std::string idle = arguments.optional("idle-minutes"); !idle.empty())
        options.sessionIdleTimeout = ParseMinutes("idle-minutes", idle);
    // Brings a default to the unit the option is given in, dropping any fraction: 1500 ms becomes
    // 1.
    const auto inSeconds = [](std::chrono::milliseconds limit) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    };
    options.statementTimeLimit = std::chrono::seconds(
        NumberOption(arguments, "statement-time-limit", inSeconds(options.statementTimeLimit)));
    options.callsPerSession = NumberOption(arguments, "calls-per-session", options.callsPerSession);
    options.callsPerUser = NumberOption(arguments, "calls-per-user", options.callsPerUser);
    options.stalledStreamLimit = std::chrono::seconds(
        NumberOption(arguments, "stalled-stream-limit", inSeconds(options.stalledStreamLimit)));
    options.documentLineLimit =
        NumberOption(arguments, "document-lines", options.documentLineLimit);
    options.stopGrace = std::chrono::seconds(
        NumberOption(arguments, "stop-grace", static_cast<uint64_t>(options.stopGrace.count())));
    options.reflection = SwitchOption(arguments, "reflection", options.reflection);
    if (const std::string level = arguments.optional("log-level"); !level.empty()) {
        const auto parsed = LogLevelOf(level);
        if (!parsed)
            throw UsageError{"--log-level debe ser debug, info, warning o error: '" + level + "'"};
        options.logLevel = *parsed;
    }
    options.databaseConnections =
        NumberOption(arguments, "database-connections", options.databaseConnections);
    // Has to come before the host and the metrics listener start, as a thread takes its signal
    // mask from the one that creates it. A thread with SIGTERM unblocked could receive it and end
    // the process with no grace for running calls.
    const sigset_t signals = blockStopSignals();
    auto host = AppServerHost::StartTcp(std::move(options), listen, tls);
    // Declared after host so that it is destroyed first: the endpoint keeps a reference to the log
    // that belongs to the host's context.
    std::unique_ptr<MetricsEndpoint> metrics;
    if (const std::string address = arguments.optional("metrics-listen"); !address.empty())
        metrics = std::make_unique<MetricsEndpoint>(address, host->context().log());
    out << "escuchando en " << host->address() << std::endl;
    // Sent once both listeners are up, so a metrics address that cannot be used ends the command
    // before readiness is reported.
    NotifyServiceManager("READY=1\nSTATUS=escuchando en " + host->address() + ", base de datos " +
                         DatabaseForDisplay(databasePath) +
                         (metrics ? ", métricas en " + metrics->address() : std::string()) +
                         "\nMAINPID=" + std::to_string(::getpid()));
    const int received = waitForStop(signals);
    NotifyServiceManager("STOPPING=1\nSTATUS=deteniéndose: las llamadas en curso tienen " +
                         std::to_string(host->context().options().stopGrace.count()) + " s");
    // The log lives in the host, which stays alive until this function returns; that is why a line
    // can still be written after shutdown.
    ServerLog& log = host->context().log();
    log.write(std::string("deteniéndose (") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
              "): no se aceptan llamadas nuevas; las que están en curso tienen " +
              std::to_string(host->context().options().stopGrace.count()) + " s");
    host->shutdown();
    log.write("detenido");
    return 0;
}

} // namespace qv::server
