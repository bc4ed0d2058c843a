#include "base/server_log.h"

#include "core/timestamptext.h"

#include <iostream>

namespace qv::server {

ServerLog::ServerLog(Sink sink) : m_sink(std::move(sink)) {
    if (!m_sink)
        m_sink = [](const std::string& line) {
            std::cerr << FormatTimestamp(LocalNow()) << ' ' << line << std::endl;
        };
}

void ServerLog::write(std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_sink(std::string(line));
}

} // namespace qv::server
