/*
 * Checks GetFileServer and DeleteFileServer, partly against an embedded server and partly against
 * lambdas that record the request and hand back a prepared reply. The suite shares one demo
 * database and one logged-in connection, while each test gets its own temporary directory for
 * local files. A typical fetch test writes a file into the server's folder, registers it as an
 * output, fetches it and compares the bytes. The two calls signal differently: GetFileServer
 * returns true when the file was fetched, DeleteFileServer returns true when the deletion failed.
 * Several tests pre-fill the error text to prove that the call clears it.
 */
#include "client/pluginidentity.h"
#include "client/sdcomconnection.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "support/demodatabase.h"
#include "transfer/filetransfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>

using namespace qv;

namespace {

// A file that cannot be opened gives a marker instead of an empty array, so an expected empty file
// is not confused with one that was never created.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

// ASSERT_TRUE returns from this helper alone: a failed open is recorded, but the calling test
// carries on. The data is flushed and the file closed when f goes out of scope, so callers can
// read it straight away.
void put(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// Bytes that differ from one position to the next, so a misplaced chunk shows.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The product alone repeats every 256 bytes, so chunks starting at multiples of 1 MiB would
    // look alike. The slow term i / 7919 breaks that: byte 0 is 0, while byte 1048576 is 0 + 132 =
    // 0x84.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7919) & 0xFF);
    return bytes;
}

class FileTransferTest : public testing::Test {
  protected:
    // Runs once for the suite. The order matters: the endpoint comes from the demo database, so
    // that has to exist first, and the connection is opened before it logs in.
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        connection = new SDCOMConnection;
        connection->ComputerName = demo->EmbeddedEndpoint();
        connection->ServerGUID = ServerGuid();
        connection->ServerName = ServerName();
        connection->Open();
        connection->Login(QStringLiteral("ANA"), test::DemoDatabase::Password(), 1,
                          QStringLiteral("QVorpane"), QStringLiteral("PELMAR"));
    }
    static void TearDownTestSuite() {
        // The connection goes first, while the server at its other end still exists.
        delete connection;
        connection = nullptr;
        delete demo;
        demo = nullptr;
    }

    // The embedded server serves the folder "salida" beside its database.
    static QString serverFile(const QString& name) {
        return QDir(demo->Folder()).filePath(QStringLiteral("salida/") + name);
    }
    QString localFile(const QString& name) const { return local.filePath(name); }

    static test::DemoDatabase* demo;
    static SDCOMConnection* connection;
    // GoogleTest builds a new fixture object for each test, so this directory starts empty and is
    // removed afterwards. The server's folder lives as long as the suite, so files put there stay
    // visible to later tests and their names must not clash.
    QTemporaryDir local;
};

test::DemoDatabase* FileTransferTest::demo = nullptr;
SDCOMConnection* FileTransferTest::connection = nullptr;

TEST_F(FileTransferTest, FetchesTheWholeFileReplacingALocalOne) {
    struct Row {
        const char* name;
        QByteArray content;
        bool localExists;
    };
    // The large row is 3145745 bytes, which leaves a last piece of 17 bytes after three of 1 MiB.
    // In the last row 5 bytes replace 4096, so a local file that was not truncated would show
    // trailing x characters.
    const Row rows[] = {
        {"small text file", "H;1;CO01;2024-01-31\r\nD;1;6000;100,00\r\n", false},
        {"empty file", QByteArray(), false},
        {"larger than one reply chunk", pattern(3 * 1024 * 1024 + 17), false},
        {"replaces a longer local file", "corto", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QStringLiteral("sap_%1.txt").arg(++n);
        put(serverFile(name), row.content);
        demo->RegisterOutput(serverFile(name));
        if (row.localExists)
            put(localFile(name), QByteArray(4096, 'x'));
        // Stale text that a successful fetch has to clear.
        QString error = QStringLiteral("anterior");
        EXPECT_TRUE(GetFileServer(serverFile(name), localFile(name), *connection, error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(contentOf(localFile(name)) == row.content);
    }
}

TEST_F(FileTransferTest, TheServersRefusalComesBackAsTheErrorText) {
    struct Row {
        const char* name;
        QString path;
        QString beginning;
    };
    // A refusal arrives as a false result plus text, not as an exception. The first path must stay
    // unused by the other tests, because the server's folder is shared. The second names a file
    // that does exist but lies beside the output folder, so it is refused for its place.
    const Row rows[] = {
        {"no such file", serverFile(QStringLiteral("falta.txt")),
         QStringLiteral("Archivo no encontrado")},
        {"outside the output folder", demo->DatabaseFile(), QStringLiteral("Acceso denegado")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(
            GetFileServer(row.path, localFile(QStringLiteral("x.txt")), *connection, error));
        EXPECT_TRUE(error.startsWith(row.beginning)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(localFile(QStringLiteral("x.txt"))));
    }
}

TEST_F(FileTransferTest, RepliesOfOtherShapes) {
    // Replies the real server never gives, from a stand-in for `Generic`.
    struct Row {
        const char* name;
        Variant result;
        // On success the file's bytes are expected in element 1; on failure element 0 carries the
        // error text.
        Variant reply;
        bool fetched;
        QString error;                   ///< when it returns
        std::optional<ErrorKind> thrown; ///< when it raises instead
    };
    // Short arrays after success produce a fixed error text, whereas a reply of the wrong type
    // raises VariantConversion. An empty byte array is a valid file of length zero, not an absent
    // one.
    const Row rows[] = {
        {"one element after success", Variant(0), VarArrayOf({Variant("ignorado")}), false,
         QStringLiteral("Error: Archivo no recuperado"), std::nullopt},
        {"no element after success", Variant(0), VarArrayOf({}), false,
         QStringLiteral("Error: Archivo no recuperado"), std::nullopt},
        {"failure with its text", Variant(7), VarArrayOf({Variant("Disco del servidor lleno")}),
         false, QStringLiteral("Disco del servidor lleno"), std::nullopt},
        {"element 1 is an empty byte array",
         Variant(0),
         VarArrayOf({Variant(), Variant::FromBytes({})}),
         true,
         {},
         std::nullopt},
        {"reply that is no array", Variant(0), Variant(), false, {}, ErrorKind::VariantConversion},
        {"element 1 that is no byte array",
         Variant(0),
         VarArrayOf({Variant(), Variant("texto")}),
         false,
         {},
         ErrorKind::VariantConversion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = localFile(QStringLiteral("forma.txt"));
        // All rows share one target, and the empty byte array row creates it. Without this removal
        // the rows after it would find that file and fail the existence check.
        QFile::remove(target);
        Variant sentRequest;
        const TGenericCall generic = [&](Variant& request, Variant& reply) {
            sentRequest = request;
            reply = row.reply;
            return row.result;
        };
        QString error = QStringLiteral("anterior");
        if (row.thrown) {
            try {
                GetFileServer(QStringLiteral("/srv/a.txt"), target, generic, error);
                ADD_FAILURE() << "no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.kind(), *row.thrown);
            }
            // The old text is gone although the call raised, so the error is cleared even when the
            // reply cannot be converted.
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(GetFileServer(QStringLiteral("/srv/a.txt"), target, generic, error),
                      row.fetched);
            EXPECT_EQ(error, row.error);
        }
        // Also proves that an empty byte array still creates a local file, and that failed rows
        // create none.
        EXPECT_EQ(QFile::exists(target), row.fetched);
        // Holds for the raising rows too, since the request has gone out before the reply is
        // examined.
        EXPECT_TRUE(sentRequest == VarArrayOf({Variant("GetFile"), Variant("/srv/a.txt")}));
    }
}

TEST_F(FileTransferTest, FailuresOfTheCallOrTheLocalFilePropagate) {
    put(serverFile(QStringLiteral("ok.txt")), "contenido");
    demo->RegisterOutput(serverFile(QStringLiteral("ok.txt")));
    struct Row {
        const char* name;
        SDCOMConnection* connection;
        QString local;
        ErrorKind kind;
    };
    // Never opened, so the call itself fails with a Transport error.
    SDCOMConnection closed;
    const Row rows[] = {
        {"the call fails", &closed, localFile(QStringLiteral("a.txt")), ErrorKind::Transport},
        {"the local folder is missing", connection, localFile(QStringLiteral("falta/a.txt")),
         ErrorKind::InOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error = QStringLiteral("anterior");
        try {
            GetFileServer(serverFile(QStringLiteral("ok.txt")), row.local, *row.connection, error);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), row.kind);
        }
        // These failures travel as exceptions; the error text is cleared and stays empty, unlike a
        // refusal by the server.
        EXPECT_TRUE(error.isEmpty());
    }
}

// A streamed fetch whose local file can take its first chunk but not the next (the process
// may write no more than that) reports the local error and leaves no part behind.
TEST_F(FileTransferTest, AStreamedFetchCutShortAfterItsFirstChunkLeavesNothing) {
    const QString name = QStringLiteral("grande.txt");
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    // The server's copy is written before the limit is set, because the limit applies to the whole
    // process and would cut this 3 MiB write short as well.
    put(serverFile(name), content);
    demo->RegisterOutput(serverFile(name));
    const QString target = localFile(name);
    QString error = QStringLiteral("anterior");
    std::optional<ErrorKind> thrown;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of a kill
    // Copying keeps the hard limit as it was. Lowering only the soft one lets an unprivileged
    // process raise it again afterwards.
    rlimit limited = before;
    // That is 1572864 bytes: a file of 1 MiB stays below it, but a second chunk would end at
    // 2097152 and cross it.
    limited.rlim_cur = 1024 * 1024 + 512 * 1024; // the first chunk of 1 MiB fits
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is stored rather than asserted here, so that no early return can skip restoring
    // the limit and the signal handler.
    try {
        GetFileServer(serverFile(name), target, *connection, error);
    } catch (const Exception& e) {
        thrown = e.kind();
    }
    // The limit is lifted before the old handler returns, so no write can meet the limit while the
    // signal might end the process.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(thrown.has_value()) << "the fetch did not fail";
    EXPECT_EQ(*thrown, ErrorKind::InOut);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
    // Catches a partial file left under some other name, which the check on the target would miss.
    EXPECT_TRUE(QDir(local.path()).isEmpty());

    // The same fetch without the limit goes through: the server was not left waiting.
    EXPECT_TRUE(GetFileServer(serverFile(name), target, *connection, error));
    EXPECT_TRUE(contentOf(target) == content);
}

TEST_F(FileTransferTest, DeletesTheFileAtThePathOrInTheFolder) {
    const QString folder = local.path();
    struct Row {
        const char* name;
        QString request;
        QString folder;
        QString existing; ///< the file present beforehand, if any
        // False means no failure, and it covers the case where there was nothing to delete.
        bool result;
        QString error;
    };
    // With an empty folder the requested path is used as it stands. Otherwise only its file name
    // counts: /gen/salida/b.txt becomes b.txt inside the given folder. The doubled separator is
    // harmless because the system treats // within a path like a single one.
    const Row rows[] = {
        {"the path itself",
         localFile(QStringLiteral("a.txt")),
         {},
         localFile(QStringLiteral("a.txt")),
         false,
         {}},
        {"the file name in the folder",
         QStringLiteral("/gen/salida/b.txt"),
         folder,
         localFile(QStringLiteral("b.txt")),
         false,
         {}},
        {"a folder ending in a separator gets a second one",
         QStringLiteral("/gen/c.txt"),
         folder + QLatin1Char('/'),
         localFile(QStringLiteral("c.txt")),
         false,
         {}},
        {"no file at the path", localFile(QStringLiteral("falta.txt")), {}, {}, false, {}},
        {"a folder is no file", folder, {}, {}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.existing.isEmpty())
            put(row.existing, "x");
        // The array holds the path on the way in and must come back empty. As the same variable
        // serves both roles, the path has to be read before the reply is reset.
        Variant reply = VarArrayOf({Variant(row.request)});
        QString error = QStringLiteral("anterior");
        // One variable as request and reply, as the run passes it.
        EXPECT_EQ(DeleteFileServer(reply, reply, error, row.folder), row.result);
        EXPECT_EQ(error, row.error);
        ASSERT_TRUE(reply.isArray());
        EXPECT_EQ(reply.arrayLength(), 0);
        if (!row.existing.isEmpty()) {
            EXPECT_FALSE(QFile::exists(row.existing));
        }
    }
    // The last row asked for this directory itself, which must survive.
    EXPECT_TRUE(DirectoryExists(folder));
}

TEST_F(FileTransferTest, ADeletionTheSystemRefusesIsReported) {
    // procfs has no deletion, even for root, so this is refused on any machine.
    Variant reply;
    QString error;
    EXPECT_TRUE(
        DeleteFileServer(VarArrayOf({Variant("/proc/self/status")}), reply, error, QString()));
    // Only the beginning is compared, since the text after the path is not fixed here.
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("[TcvDCOMFileTransfer.DeleteFileServer]: No se pudo "
                                        "eliminar el archivo /proc/self/status: ")))
        << error.toStdString();
    EXPECT_EQ(reply.arrayLength(), 0);
}

// The run removes the server's copies through the server, never at the server's path on
// this machine.
TEST_F(FileTransferTest, TheServersCopyIsRemovedByTheServer) {
    // A local file at exactly the path sent to the server; it would vanish if the deletion were
    // carried out on this machine.
    const QString sameNameHere = localFile(QStringLiteral("SAPCAB_1_20240229_7.txt"));
    put(sameNameHere, "un archivo de este equipo");
    Variant sent;
    // Reports success without deleting anything, so whatever happens to the local file is the
    // doing of DeleteFileServer itself.
    const TGenericCall generic = [&](Variant& request, Variant& reply) {
        sent = request;
        reply = VarArrayOf({});
        return Variant::FromInt32(0);
    };
    Variant reply = VarArrayOf({Variant(sameNameHere)});
    QString error = QStringLiteral("anterior");
    EXPECT_FALSE(DeleteFileServer(reply, reply, error, generic));
    // The path is sent whole, not reduced to its file name as in the overload that takes a folder.
    EXPECT_TRUE(sent == VarArrayOf({Variant("DeleteFile"), Variant(sameNameHere)}));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(reply.arrayLength(), 0);
    EXPECT_TRUE(QFile::exists(sameNameHere));

    // A real server refuses a file that no run of this user wrote, as if it were not there.
    put(serverFile(QStringLiteral("a_mano.txt")), "x");
    // The file exists but was never passed to RegisterOutput, and the server's refusal comes back
    // as true with a prefixed text.
    EXPECT_TRUE(DeleteFileServer(VarArrayOf({Variant(serverFile(QStringLiteral("a_mano.txt")))}),
                                 reply, error, *connection));
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("[TcvDCOMFileTransfer.DeleteFileServer]: Archivo no encontrado: ")))
        << error.toStdString();
    EXPECT_TRUE(QFile::exists(serverFile(QStringLiteral("a_mano.txt"))));
}

} // namespace
