#pragma once

#include <string>
#include <string_view>

namespace qv::server {

/// @brief Where the journal takes entries in its native protocol.
inline constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

/// @brief One log line as a journal entry in the native protocol ("NAME=value" lines):
/// MESSAGE (the line), PRIORITY (the syslog priority), SYSLOG_IDENTIFIER, and the line's own
/// fields, so that "journalctl QV_USER=ANA" finds a user's calls: QV_CALL (its first word,
/// "Login"), and QV_USER, QV_COMPANY, QV_SESSION and QV_PEER from its "user=ANA" words (a
/// quoted value without its quotes). `line` holds no line feed (the log escapes them).
std::string JournalEntry(std::string_view line, int priority);

/// @brief Sends an entry to the journal's socket (a datagram). Returns false when it could
/// not, so that the caller writes the line elsewhere.
bool SendToJournal(const std::string& entry, const char* socketPath = kJournalSocket);

} // namespace qv::server
