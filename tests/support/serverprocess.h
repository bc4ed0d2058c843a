#pragma once

#include <QProcess>
#include <QString>

namespace qv::test {

class DemoDatabase;

/// @brief `qvorpane-server serve` on a demo database over TCP loopback, which a test stops
/// and starts again on the same port. Stopped when destroyed.
class ServerProcess {
  public:
    explicit ServerProcess(const DemoDatabase& demo);
    ~ServerProcess();

    /// @brief Starts it, on a free port the first time, on the same one afterwards.
    /// @return false when it did not say that it listens.
    bool Start();
    void Stop();
    /// @brief "127.0.0.1:<port>", once started.
    const QString& Endpoint() const { return m_endpoint; }

  private:
    const DemoDatabase& m_demo;
    QProcess m_process;
    QString m_endpoint;
};

} // namespace qv::test
