/*
 * Checks how a log line becomes a journal entry and how that entry travels. JournalEntry turns the
 * line into "NAME=value" fields, compared here as one exact text, and SendToJournal passes such a
 * text to a datagram socket, which the test binds itself in a temporary folder.
 */
#include "base/journal_entry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qv::server;

namespace {

// The log's own lines, as the journal receives them: the call and the fields of its words,
// a client's quoted text without its quotes, only the call's own fields.
TEST(JournalEntryTest, TheLinesFieldsBecomeTheEntrysFields) {
    struct Row {
        const char* name;
        const char* line;
        int priority;
        const char* fields; ///< after MESSAGE, PRIORITY and SYSLOG_IDENTIFIER
    };
    // In the third row the colon after "local:generate" ends the peer and the call's own fields,
    // so "user=OTRO" in the text behind it does not replace ANA. The last row names no call and
    // gets no extra fields.
    const Row rows[] = {
        {"a log-in", "Login user=ANA company=1 session=12 peer=ipv4:127.0.0.1:51234", 6,
         "QV_CALL=Login\nQV_USER=ANA\nQV_COMPANY=1\nQV_SESSION=12\nQV_PEER=ipv4:127.0.0.1:51234\n"},
        {"a refusal with a client's text", "Login refused user='ana maría' peer=ipv6:[::1]:5", 4,
         "QV_CALL=Login\nQV_USER=ana maría\nQV_PEER=ipv6:[::1]:5\n"},
        {"a run's end and its text",
         "Procesar ended result=1 company=1 session=3 user=ANA "
         "peer=local:generate: 76 documentos user=OTRO",
         6, "QV_CALL=Procesar\nQV_COMPANY=1\nQV_SESSION=3\nQV_USER=ANA\nQV_PEER=local:generate\n"},
        {"no call", "stopping (SIGTERM): no new calls", 6, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JournalEntry(row.line, row.priority),
                  std::string("MESSAGE=") + row.line +
                      "\nPRIORITY=" + std::to_string(row.priority) +
                      "\nSYSLOG_IDENTIFIER=qvorpane-server\n" + row.fields);
    }
}

TEST(JournalEntryTest, AnEntryIsOneDatagramOnTheSocket) {
    char folder[] = "/tmp/qv-journal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/socket";
    // The path does not exist yet, so sending must report failure by its return value.
    EXPECT_FALSE(SendToJournal("MESSAGE=x\n", path.c_str())) << "nobody listens yet";

    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string entry = JournalEntry("Logout user=ANA session=2 peer=ipv4:1.2.3.4:5", 6);
    EXPECT_TRUE(SendToJournal(entry, path.c_str()));
    char received[4096];
    // A datagram socket hands over one message for each recv, so equality with the whole entry
    // shows that it was not split.
    const ssize_t n = recv(fd, received, sizeof received, 0);
    EXPECT_EQ(std::string(received, n > 0 ? static_cast<size_t>(n) : 0), entry);
    close(fd);
    std::filesystem::remove_all(folder);
}

} // namespace
