/*
 * Drives the interface form through complete runs against a demo database and an embedded server,
 * and checks what the clerk sees, what lands on disk and what the database records. A test first
 * calls load(), which opens a session for a company, then starts a generation or a check, then
 * reads the recording display, the form's labels and the folders. File names carry the global
 * session number, so paths have to be built while that session is current. Expected counts and
 * amounts are mostly worked out from the delivered files themselves, which lets the demo data
 * change without touching most expectations.
 */
#include "framework/applicationobject.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "framework/sessionglobals.h"
#include "gnlibre/dtmgnlibre.h"
#include "monitor/estproc.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/historialcorridas.h"
#include "process/modules.h"
#include "process/visorinterfaz.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/formrunfixture.h"
#include "support/recordingdisplay.h"
#include "support/runwait.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace qv;

namespace {

using test::RecordingDisplay;

// Takes the desktop's part: records what the form asks it to open.
class RecordingDesktop final : public QObject {
    Q_OBJECT

  public:
    // Qt calls the slot by its name, so "open" has to stay a slot with that exact spelling. Just
    // the "file" scheme is taken over; a URL of another scheme would still go to the real desktop.
    RecordingDesktop() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration is global to the process, so it ends with this object and later tests get
    // the normal handling back.
    ~RecordingDesktop() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList opened;

  public slots:
    // Stored as a plain path, so a test can compare it directly with a folder name.
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

// What a delivered pair holds: documents (the header lines' keys without their part), item
// lines, and the amounts of the items by the side of their posting key, in hundredths.
struct Contenido {
    // Counts distinct documents, so one that is split into several header lines adds 1 here.
    int documentos = 0;
    int lineas = 0;
    // Whole hundredths, so sums compare exactly and no floating-point remainder builds up over
    // many lines.
    qint64 debitos = 0;
    qint64 creditos = 0;
};

// Reads a delivered tab-separated file into rows of fields, without its first line. The file needs
// at least that line of field names: a failed open is recorded but does not stop the function.
QList<QStringList> table(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QList<QStringList> rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The piece after the final newline is blank and must not count as a row. The carriage
        // return goes too, or it would stick to the last field.
        if (!line.trimmed().isEmpty())
            rows << QString::fromUtf8(line).remove(QLatin1Char('\r')).split(QLatin1Char('\t'));
    }
    // Needs a non-empty list, which the line of field names provides.
    rows.removeFirst(); // the field names
    return rows;
}

// Works out the expected figures from the pair itself. A header key loses its last dash and what
// follows: "7-1" and "7-2" both become "7", giving one document. A key without a dash stays whole,
// because left() with -1 returns the full string.
Contenido contenido(const QString& header, const QString& items) {
    Contenido c;
    QSet<QString> documents;
    for (const QStringList& row : table(header))
        documents.insert(row[0].left(row[0].lastIndexOf(QLatin1Char('-'))));
    // The set has already merged the parts of a split document, so its size is the number of
    // documents, not of header lines.
    c.documentos = static_cast<int>(documents.size());
    for (const QStringList& row : table(items)) {
        ++c.lineas;
        // Rounding matters: 0.29 * 100 comes out just under 29 in a double, and plain truncation
        // would make it 28.
        const qint64 cents = qRound64(row.at(4).toDouble() * 100);
        // Key 40 adds to the debits and 50 to the credits. Another key fails the test without
        // stopping it, and its line stays in the line count.
        if (row.at(2) == QLatin1String("40"))
            c.debitos += cents;
        else if (row.at(2) == QLatin1String("50"))
            c.creditos += cents;
        else
            ADD_FAILURE() << "posting key " << row.at(2).toStdString();
    }
    return c;
}

// "1,234,567.89" as hundredths.
qint64 cents(const QString& amount) {
    QString digits = amount;
    digits.remove(QLatin1Char(','));
    return qRound64(digits.toDouble() * 100);
}

// Returns lowercase hexadecimal, the form in which the tests compare it with the digests in the
// journal. A file that cannot be opened records a failure and hashes as empty content.
QByteArray sha256(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file under `folder` with its size and modification time.
QStringList everyFile(const QString& folder) {
    QStringList files;
    // Hidden files are included so that a leftover temporary file with a leading dot also shows up
    // as a difference.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        // The time goes down to milliseconds, so a file rewritten with the same size still makes
        // the two lists differ.
        files << f.filePath() + QLatin1Char(' ') + QString::number(f.size()) + QLatin1Char(' ') +
                     f.lastModified().toString(Qt::ISODateWithMs);
    }
    // The iterator promises no order; sorting lets two snapshots be compared with ==.
    files.sort();
    return files;
}

// A whole run against the demo database and the server embedded in the process.
class RunTest : public test::FormRunFixture {
  protected:
    // Each test gets its own database and folders, so runs and journal rows of one test cannot
    // affect another. The session is not opened here, because the company differs between tests.
    void SetUp() override {
        demo = std::make_unique<test::DemoDatabase>();
        prepare(demo->Folder(), temp.path());
    }

    // Has to come before the form is used. Company 1 gets its files delivered to the public
    // folder; company 2 is the one whose files stay on the server.
    void load(const QString& company = QStringLiteral("1")) {
        FormRunFixture::load(test::DemoLoad(demo->EmbeddedEndpoint(), company));
    }

    // Fills both fields and accepts. Dates are written day first, matching the format settings the
    // fixture holds. An exception raised while accepting reaches the caller.
    void run(const QString& date, const QString& sapUser = QStringLiteral("SAPNOMINA")) {
        form->EdtFecProc->setText(date);
        form->EdtUsuario->setText(sapUser);
        test::Aceptar(*form);
    }

    // Session 15 of company 1 gives "SAPCAB_1_20240229_15.txt". The session is read at the time of
    // the call, so the name of an earlier session's file must be saved before the next load().
    QString fileName(const char* kind, const char* date) const {
        return QStringLiteral("%1_%2_%3_%4.txt")
            .arg(QString::fromLatin1(kind))
            .arg(Application().CodigoEmpresa())
            .arg(QString::fromLatin1(date))
            .arg(gInSessionID);
    }

    // Starts at -1 so that a failed query cannot pass for a count of 0, which several tests
    // expect.
    int count(const QString& sql) {
        int n = -1;
        {
            // A named connection leaves the default one alone. The inner block matters: the
            // database and query objects must be gone before removeDatabase(), or Qt warns that
            // the connection is still in use.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(demo->DatabaseFile());
            db.open();
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                n = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return n;
    }

    // The rows of the run journal: session, kind, result, header, its SHA-256, items, theirs.
    QList<QStringList> journal(const QString& where) {
        // Opens its own connection, scoped as in count(). A query that fails gives an empty list,
        // which the callers catch by checking the size before they index.
        QList<QStringList> rows;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal"));
            db.setDatabaseName(demo->DatabaseFile());
            db.open();
            QSqlQuery q(db);
            // Ordering by RMT_CORR puts the earlier run first, so runs[0] is the first generation.
            // HOR_FINA comes last, at index 7, and supplies the time quoted in the repeat
            // question.
            q.exec(QStringLiteral("SELECT RMT_IPRO, TIP_CORR, COD_RESU, ARC_CABE, SHA_CABE, "
                                  "ARC_DETA, SHA_DETA, HOR_FINA FROM NM_SAPCR WHERE ") +
                   where + QStringLiteral(" ORDER BY RMT_CORR"));
            while (q.next()) {
                QStringList row;
                // The limit has to match the number of columns selected above, and callers address
                // the fields by position.
                for (int c = 0; c < 8; ++c)
                    row << q.value(c).toString();
                rows << row;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("journal"));
        return rows;
    }

    // The heading of the error report "Errores" opens, as its first page prints it.
    QStringList reportHeading() {
        // The runner stands in for the preview dialog, so the click returns at once and the
        // laid-out pages can be read. It stays installed after this call.
        DtmGnLibre->RptErrores.setPreviewRunner([](QPrintPreviewDialog&) {});
        form->btnErrores->click();
        QStringList lines;
        const auto& pages = DtmGnLibre->RptErrores.pages();
        // Without pages there is no first one to read; the empty list then fails the caller's
        // contains() check.
        if (pages.isEmpty())
            return lines;
        for (const ErrorReportTextLine& line : pages.first().lines) {
            // A line belongs to the heading when its top edge lies above the header height; the
            // body lines below it are left out.
            if (line.rect.top() < pages.first().headerHeight)
                lines << line.plainText();
        }
        return lines;
    }

    // "Ver archivo" opened the window's viewer on both files: every row under its column
    // names, a header document's items when it is selected, the search over both.
    void expectTheViewerShows(const QString& header, const QString& items) {
        // Looked up as a child of the form, so the button has to be clicked before this is called.
        // The assertion leaves just this helper; the calling test goes on.
        auto* visor = form->findChild<TFrmVisorInterfaz*>();
        ASSERT_NE(visor, nullptr);
        const QList<QStringList> headers = table(header), lines = table(items);
        // With no document selected yet, the lower table holds the items of every document in the
        // file.
        EXPECT_EQ(visor->FilasCabecera(), headers.size());
        EXPECT_EQ(visor->FilasDetalle(), lines.size());
        EXPECT_EQ(visor->TblCabecera->model()->headerData(0, Qt::Horizontal).toString(),
                  QStringLiteral("DOCKEY"));
        EXPECT_EQ(visor->TblDetalle->model()->headerData(4, Qt::Horizontal).toString(),
                  QStringLiteral("WRBTR"));
        // Uses the last header line, which also shows that selection works beyond the first row.
        // The key is compared whole, part included, so the items of another part of the same
        // document are not counted.
        const QString key = headers.last()[0];
        const auto ofKey = std::count_if(lines.begin(), lines.end(),
                                         [&key](const QStringList& l) { return l[0] == key; });
        // Rows count from zero, so the last one is the count less one.
        visor->SeleccionarDocumento(visor->FilasCabecera() - 1);
        EXPECT_EQ(visor->FilasDetalle(), ofKey);
        EXPECT_TRUE(visor->LblDetalle->text().contains(key));
        // The full key names a single header line, so the search has to narrow the table to one
        // row.
        visor->Buscar(key);
        EXPECT_EQ(visor->FilasCabecera(), 1);
        EXPECT_EQ(visor->TblCabecera->editTriggers(), QAbstractItemView::NoEditTriggers);
        visor->close();
        // Closing leaves the viewer waiting for deferred deletion. Delivering that event here
        // destroys it now, so the next call to this helper cannot find the old window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(form->findChild<TFrmVisorInterfaz*>(), nullptr);
    }

    // Joined with a plain '/', because tests also compare this text with the paths shown on the
    // panel.
    QString publicFile(const char* kind, const char* date) const {
        return demo->PublicFolder() + QLatin1Char('/') + fileName(kind, date);
    }

    // Keeps day-first dates in force for the life of the test, so "31/01/2024" is read as 31
    // January. Members go in reverse order: the database, then the temporary folder, then these
    // settings.
    ScopedFormatSettings settings{test::DayFirst()};
    QTemporaryDir temp;
    std::unique_ptr<test::DemoDatabase> demo;
};

TEST_F(RunTest, CleanRunDeliversBothFilesToThePublicFolder) {
    load();
    run(QStringLiteral("29/02/2024"));
    // Exactly one box is expected per run. The recorded errors are printed on failure, since they
    // usually tell why the box did not come.
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    const QString message = display->boxes.first();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Tiempo Total de Liquidación: ")))
        << message.toStdString();
    // Read back from the public folder, so the message is held against what was really delivered.
    const Contenido files =
        contenido(publicFile("SAPCAB", "20240229"), publicFile("SAPDET", "20240229"));
    // Only the end is compared, because the elapsed time before it changes from run to run. The
    // lines of the message are separated by "\r".
    EXPECT_TRUE(message.endsWith(
        QStringLiteral("S.\rProceso Terminado Exitosamente.\rSe entregaron %1 documentos (%2 "
                       "líneas).")
            .arg(files.documentos)
            .arg(files.lineas)))
        << message.toStdString();
    EXPECT_EQ(display->icons.first(), MessageIcon::Information);
    EXPECT_EQ(display->captions.first(), QStringLiteral("Generación Interfaz Pelmar SAP"));
    EXPECT_FALSE(form->btnErrores->isEnabled());
    // After a delivery each file exists in two places, the public folder and the user's working
    // folder, and its copy on the server has been removed.
    for (const char* kind : {"SAPCAB", "SAPDET"}) {
        const QString name = fileName(kind, "20240229");
        EXPECT_TRUE(QFileInfo::exists(demo->PublicFolder() + QLatin1Char('/') + name))
            << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(TFrmVorpane::CarpetaTrabajo() + name)) << "working copy";
        EXPECT_FALSE(QFileInfo::exists(demo->Folder() + QStringLiteral("/salida/") + name))
            << "server copy";
    }
    EXPECT_TRUE(
        TFrmVorpane::CarpetaTrabajo().startsWith(temp.path() + QStringLiteral("/Tavenor/ANA/")));
    // Masks out the read bits for group and others and expects none of them to be set.
    EXPECT_EQ(QFileInfo(temp.path() + QStringLiteral("/Tavenor/ANA")).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    // The row a run has in GN_RGPRO must be gone once it ends.
    EXPECT_EQ(
        count(
            QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(gInSessionID)),
        0);
    // The form is back on its first page with the accept button on, ready for another run.
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
}

TEST_F(RunTest, FaultyDocumentsEndWithErrorsAndEnableTheReport) {
    load();
    run(QStringLiteral("31/01/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    // A partial delivery says what SAP has to import, below the outcome.
    const Contenido files =
        contenido(publicFile("SAPCAB", "20240131"), publicFile("SAPDET", "20240131"));
    // The counts cover just what was written; the three rejected documents are named apart and are
    // in neither file.
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.\rSe entregaron %1 "
                       "documentos (%2 líneas); 3 documentos rechazados no se incluyeron.")
            .arg(files.documentos)
            .arg(files.lineas)))
        << display->boxes.first().toStdString();
    EXPECT_EQ(display->icons.first(), MessageIcon::Error);
    EXPECT_TRUE(form->btnErrores->isEnabled());
    // The log rows are keyed by the session number; they have to exist for the report to have
    // something to print.
    EXPECT_GT(
        count(
            QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = %1").arg(gInSessionID)),
        0);
    // Rejected documents do not hold back the good ones: the pair is still delivered.
    EXPECT_TRUE(QFileInfo::exists(demo->PublicFolder() + QLatin1Char('/') +
                                  fileName("SAPDET", "20240131")));

    // A new list is not that run's: the report goes off until a run of it has errors.
    form->QSDBQbe1->Click();
    EXPECT_FALSE(form->btnErrores->isEnabled());

    // A clean run afterwards disables the report again.
    display->boxes.clear();
    // Same session but another date, so the file names differ and no repeat question comes up.
    run(QStringLiteral("29/02/2024"));
    // value(0) gives an empty string when no box was shown, so the check fails instead of reading
    // past the end.
    EXPECT_TRUE(
        display->boxes.value(0).contains(QStringLiteral("\rProceso Terminado Exitosamente.")));
    EXPECT_FALSE(form->btnErrores->isEnabled());
}

TEST_F(RunTest, CompanyThatDoesNotFetchLeavesThePublicFolderAlone) {
    load(QStringLiteral("2"));
    run(QStringLiteral("31/01/2024"));
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    // Subfolders are not counted here, just files.
    EXPECT_TRUE(QDir(demo->PublicFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(display->boxes.first().contains(
        QStringLiteral("\rLos archivos quedaron en el servidor con ")))
        << display->boxes.first().toStdString();
    // Both files of the pair must still be on the server, since no copy of them exists in the
    // public folder.
    EXPECT_TRUE(QDir(demo->Folder() + QStringLiteral("/salida"))
                    .entryList({QStringLiteral("SAP*")}, QDir::Files)
                    .size() == 2)
        << "nothing fetched, nothing deleted";
    // The panel says where the files are; nothing here to open.
    const QString server =
        QFileInfo(demo->Folder() + QStringLiteral("/salida")).canonicalFilePath();
    // The panel shows the resolved path, so the expected one is made canonical first. The folder
    // stands twice in the text and both places are filled from the same argument.
    EXPECT_EQ(form->LblArchivos->text(),
              QStringLiteral("Los archivos quedaron en el servidor: %1/%2, %1/%3")
                  .arg(server, fileName("SAPCAB", "20240131"), fileName("SAPDET", "20240131")));
    // With nothing delivered to this side there is no folder or file for these buttons to open.
    EXPECT_FALSE(form->btnAbrirCarpeta->isEnabled());
    EXPECT_FALSE(form->btnVerArchivo->isEnabled());
}

TEST_F(RunTest, CopyRefusedByThePublicFolderIsLoggedWithTheSystemText) {
    load();
    // The session is already open, so the name the run will use is known beforehand.
    const QString blocked =
        demo->PublicFolder() + QLatin1Char('/') + fileName("SAPCAB", "20240229");
    ASSERT_TRUE(QDir().mkpath(blocked)); // a folder where the file should go
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.\rNo se entregó ningún "
                       "archivo.")));
    // The system's text and number are expected word for word; 21 is the Linux code for a file
    // operation that meets a directory.
    const QString expected = QStringLiteral("Error al subir el archivo a '") +
                             demo->PublicFolder() + QStringLiteral("/'. Is a directory (21)");
    EXPECT_TRUE(logLines().contains(expected)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(TFrmVorpane::CarpetaTrabajo() + fileName("SAPCAB", "20240229")));
    // Half a pair is never delivered: the item file is taken back with it.
    EXPECT_FALSE(QFileInfo::exists(demo->PublicFolder() + QLatin1Char('/') +
                                   fileName("SAPDET", "20240229")));
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("Los archivos de la interfaz no se entregaron en '") + demo->PublicFolder() +
        QStringLiteral("': la carpeta pública conserva lo que tenía.")))
        << logLines().join(QLatin1Char('\n')).toStdString();
    // Hidden files are listed too, so a temporary copy left behind would fail here. The blocking
    // folder itself is not a file and does not appear.
    EXPECT_EQ(QDir(demo->PublicFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(RunTest, RefusedWorkerLoginIsReportedNotSuccess) {
    load();
    // Changed after load(), so the form's session is already open and the refusal falls on the
    // login the run makes for itself.
    gStPassUsua = QStringLiteral("mala");
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.\rNo se entregó ningún "
                       "archivo.")));
    // Stops the test on an empty log, since first() needs at least one line.
    ASSERT_FALSE(logLines().isEmpty());
    // The server's own reason follows this prefix and is left out of the comparison.
    EXPECT_TRUE(logLines().first().startsWith(
        QStringLiteral("Error en la ejecución del hilo de Liquidación: Error al iniciar sesión: ")))
        << logLines().first().toStdString();
    // A run that never started its work still has a logged error, so the report can be opened.
    EXPECT_TRUE(form->btnErrores->isEnabled());
    EXPECT_TRUE(QDir(demo->PublicFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(RunTest, NothingListedStopsBeforeAnythingChanges) {
    load();
    form->EdtFecProc->setText(QStringLiteral("01/01/2030"));
    form->EdtUsuario->setText(QStringLiteral("SAP"));
    // The error leaves Aceptar as an exception, before a run starts. FAIL() marks the case where
    // none is thrown and ends the test there.
    try {
        test::Aceptar(*form);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("No se han seleccionado datos para iniciar el proceso"));
    }
    // No outcome box and no change of page: the clerk can correct the date and try again.
    EXPECT_TRUE(display->boxes.isEmpty());
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
}

// The panel after a run shows what the delivered files hold, until the next listing; its
// buttons open the public folder, the report and the header file.
TEST_F(RunTest, ThePanelShowsWhatTheDeliveredFilesHold) {
    struct Row {
        const char* name;
        const char* date;
        const char* fileDate;
        int rejected;
    };
    // The faulty run comes first, so the clean one also proves that the rejected count and the
    // errors button are reset.
    const Row rows[] = {
        {"faulty documents", "31/01/2024", "20240131", 3},
        {"clean", "29/02/2024", "20240229", 0},
    };
    load();
    // Has to outlive the clicks on the folder button below, or they would reach the real desktop.
    RecordingDesktop desktop;
    int previews = 0;
    DtmGnLibre->RptErrores.setPreviewRunner([&previews](QPrintPreviewDialog&) { ++previews; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        display->boxes.clear();
        // Cleared on each pass so that the list holds just the folder opened for this row.
        desktop.opened.clear();
        run(QString::fromLatin1(row.date));
        ASSERT_EQ(display->boxes.size(), 1)
            << display->errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(form->GrpResultado->isVisibleTo(form));
        const QString header = publicFile("SAPCAB", row.fileDate);
        const QString items = publicFile("SAPDET", row.fileDate);
        const Contenido files = contenido(header, items);
        EXPECT_EQ(form->GrpResultado->title(), QStringLiteral("Resultado de la generación"));
        EXPECT_EQ(form->LblDocumentos->text(), QString::number(files.documentos));
        EXPECT_EQ(form->LblLineas->text(), QString::number(files.lineas));
        EXPECT_EQ(form->LblRechazados->text(), QString::number(row.rejected));
        // The labels show grouped amounts; both sides are compared in hundredths, free of
        // formatting.
        EXPECT_EQ(cents(form->LblDebitos->text()), files.debitos);
        EXPECT_EQ(cents(form->LblCreditos->text()), files.creditos);
        // Keeps the two comparisons above from passing merely because both sides are zero.
        EXPECT_GT(files.debitos, 0);
        EXPECT_EQ(form->LblFechaResultado->text(), QString::fromLatin1(row.date));
        EXPECT_EQ(form->LblSesionResultado->text(), QString::number(gInSessionID));
        EXPECT_EQ(form->LblUsuarioSapResultado->text(), QStringLiteral("SAPNOMINA"));
        EXPECT_EQ(form->LblArchivos->text(),
                  QStringLiteral("Archivos entregados:\n") + header + QLatin1Char('\n') + items);
        EXPECT_EQ(form->btnVerErrores->isEnabled(), row.rejected > 0);

        form->btnAbrirCarpeta->click();
        form->btnVerArchivo->click();
        // One entry although two buttons were clicked: the folder goes to the desktop, while the
        // file opens in the form's own viewer.
        EXPECT_EQ(desktop.opened, QStringList{demo->PublicFolder()});
        expectTheViewerShows(header, items);
        if (row.rejected > 0) {
            form->btnVerErrores->click();
            // Only the first row has rejections, so the report is previewed once in the whole
            // loop.
            EXPECT_EQ(previews, 1);
        }
    }
    EXPECT_TRUE(display->errors.isEmpty()) << display->errors.join(QLatin1Char('\n')).toStdString();
    // The earlier result no longer describes what is listed, so the panel disappears and its text
    // is emptied.
    form->QSDBQbe1->Click(); // the next listing
    EXPECT_FALSE(form->GrpResultado->isVisibleTo(form));
    EXPECT_EQ(form->TextoResultado(), QString());
}

// A company and date delivered before is generated again only when the clerk says so; the
// earlier pair then goes into "Reemplazados/", kept whole, and the journal holds both runs.
TEST_F(RunTest, ASecondRunOfADeliveredDateAsksAndKeepsTheEarlierPairAside) {
    load();
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->questions.isEmpty()) << "nothing delivered before";
    // Saved now, together with the paths below, because the next load() replaces the global
    // session number they are built from.
    const int32_t first = gInSessionID;
    const QString firstHeader = publicFile("SAPCAB", "20240229");
    const QString firstItems = publicFile("SAPDET", "20240229");
    QFile firstFile(firstHeader);
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    // The full content is kept in memory, since the file itself will be moved by the second
    // generation.
    const QByteArray firstBytes = firstFile.readAll();
    firstFile.close();
    // Header digest followed by item digest, 64 characters each; the journal's two columns are
    // joined in the same order below.
    const QByteArray firstHashes = sha256(firstHeader) + sha256(firstItems);

    // Another session, later: the clerk who does not know it was delivered.
    PluginSession::Unload();
    load();
    // The test rests on a new session: with the same number the new files would carry the names of
    // the old ones.
    ASSERT_NE(gInSessionID, first);
    const QList<QStringList> before = journal(QStringLiteral("COD_EMPR = 1"));
    ASSERT_EQ(before.size(), 1);
    // The first 19 characters drop fractions of a second, and the question shows no seconds:
    // "2024-02-29 10:15:30.123" would be quoted as "29/02/2024 10:15".
    const QString when =
        QDateTime::fromString(before[0][7].left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    // Taken before the refusal, so that a rewritten file would be noticed as well as a missing
    // one.
    const QStringList folderBefore = everyFile(demo->PublicFolder());
    display->boxes.clear();
    run(QStringLiteral("29/02/2024")); // answered No
    ASSERT_EQ(display->questions.size(), 1);
    // The question names the earlier session, not the current one, so the clerk can find that run.
    EXPECT_EQ(display->questions[0],
              QStringLiteral("La interfaz de 29/02/2024 de la empresa 1 ya se generó el %1 (sesión "
                             "%2, usuario ANA). ¿Desea generarla de nuevo?")
                  .arg(when)
                  .arg(first));
    EXPECT_TRUE(display->boxes.isEmpty());
    EXPECT_EQ(everyFile(demo->PublicFolder()), folderBefore);
    // A refused repeat leaves no trace in the journal.
    EXPECT_EQ(journal(QStringLiteral("COD_EMPR = 1")).size(), 1) << "nothing generated";
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());

    // From here on the display answers Yes to what it is asked.
    display->answer = true;
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    // The list was not cleared after the refusal, so this is the earlier question plus the one
    // just accepted.
    EXPECT_EQ(display->questions.size(), 2);
    QStringList current = QDir(demo->PublicFolder()).entryList(QDir::Files);
    // Just the new session's pair is left at the top level; the subfolder with the old pair is not
    // listed as a file.
    EXPECT_EQ(current,
              (QStringList{fileName("SAPCAB", "20240229"), fileName("SAPDET", "20240229")}));
    const QString aside = demo->PublicFolder() + QStringLiteral("/Reemplazados");
    // Sorting by name puts SAPCAB before SAPDET, so kept[0] is the header and kept[1] the items.
    const QStringList kept = QDir(aside).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 2) << kept.join(QLatin1Char(' ')).toStdString();
    // For first session 15 this is "_1_20240229_15_". The closing underscore shows that the name
    // is extended when the file is moved, so just its beginning is compared.
    const QString stem = QStringLiteral("_1_20240229_%1_").arg(first);
    EXPECT_TRUE(kept[0].startsWith(QStringLiteral("SAPCAB") + stem)) << kept[0].toStdString();
    EXPECT_TRUE(kept[1].startsWith(QStringLiteral("SAPDET") + stem)) << kept[1].toStdString();
    // The panel names the pair moved aside, and the parts of the document split in two.
    const qsizetype parts = table(publicFile("SAPCAB", "20240229")).size();
    const Contenido files =
        contenido(publicFile("SAPCAB", "20240229"), publicFile("SAPDET", "20240229"));
    // The demo data must contain a split document, or the notice checked next would have no reason
    // to appear. Header lines "7-1" and "7-2" make two parts but one document.
    ASSERT_GT(parts, files.documentos);
    // Single arguments fill the lowest marker left, so parts and documents take %1 and %2, and the
    // last call fills the remaining three.
    EXPECT_EQ(form->LblAvisoResultado->text(),
              QStringLiteral("Documentos divididos: la cabecera tiene %1 partes para %2 documentos "
                             "(SAP admite hasta 999 líneas por documento).\nEl par anterior de "
                             "esta fecha se movió a %3/: %4, %5")
                  .arg(parts)
                  .arg(files.documentos)
                  .arg(aside, kept[0], kept[1]));
    QFile keptHeader(aside + QLatin1Char('/') + kept[0]);
    ASSERT_TRUE(keptHeader.open(QIODevice::ReadOnly));
    // Moved byte for byte, not generated anew.
    EXPECT_EQ(keptHeader.readAll(), firstBytes);

    // The process date is stored with a midnight time, so the filter has to spell it out.
    const QList<QStringList> runs = journal(QStringLiteral("COD_EMPR = 1 AND FEC_PROC = "
                                                           "'2024-02-29 00:00:00'"));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0][0], QString::number(first));
    EXPECT_EQ(runs[1][0], QString::number(gInSessionID));
    // The first run's row keeps its digests after the repeat, and the files moved aside still
    // match them, so an old pair can be tied to its run by content.
    EXPECT_EQ(runs[0][4].toLatin1() + runs[0][6].toLatin1(), firstHashes);
    EXPECT_EQ(sha256(aside + QLatin1Char('/') + kept[0]) +
                  sha256(aside + QLatin1Char('/') + kept[1]),
              firstHashes);
    // The second row describes the new pair, by name and by digest.
    EXPECT_EQ(runs[1][3], fileName("SAPCAB", "20240229"));
    EXPECT_EQ(runs[1][4].toLatin1(), sha256(publicFile("SAPCAB", "20240229")));
    EXPECT_EQ(runs[1][6].toLatin1(), sha256(publicFile("SAPDET", "20240229")));
}

// A check runs on the server, reports what the real run rejects and writes no file
// anywhere; it asks nothing and does not count as a delivery.
TEST_F(RunTest, ACheckWritesNothingAndReportsTheRejectionsOfTheRun) {
    load();
    // Every file of the demo's folders and of the working folder's, the database aside.
    const auto files = [this] {
        QStringList all = everyFile(demo->Folder()) + everyFile(temp.path());
        // The check does write to the database, so entries that start with its path are dropped.
        // That also covers side files whose names extend the database's.
        all.erase(
            std::remove_if(all.begin(), all.end(),
                           [this](const QString& f) { return f.startsWith(demo->DatabaseFile()); }),
            all.end());
        return all;
    };
    const QStringList before = files();
    form->EdtFecProc->setText(QStringLiteral("31/01/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    form->btnValidar->click();
    // The run goes on after the click, so the results can be read only once it has finished.
    test::AwaitRun(*form);
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(display->boxes[0].startsWith(QStringLiteral("Tiempo Total de Validación: ")));
    EXPECT_TRUE(display->boxes[0].endsWith(
        QStringLiteral("\rValidación Terminada con Errores. Ver Detalle.")));
    EXPECT_EQ(display->icons[0], MessageIcon::Error);
    // Compares path, size and time of each remaining file, so creating, changing or deleting one
    // would show.
    EXPECT_EQ(files(), before);
    // Counted over the whole table, not just this session: the check leaves no row at all.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")), 0);
    EXPECT_TRUE(form->btnErrores->isEnabled());
    const QStringList reported = form->TextoErrores().split(QLatin1Char('\n'));
    // One line per rejected document.
    EXPECT_EQ(reported.size(), 3) << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form->GrpResultado->title(), QStringLiteral("Resultado de la validación"));
    EXPECT_EQ(form->LblRechazados->text(), QStringLiteral("3"));
    EXPECT_EQ(form->LblArchivos->text(),
              QStringLiteral("Validación: no se escribió ni se entregó ningún archivo."));
    EXPECT_FALSE(form->btnAbrirCarpeta->isEnabled());
    EXPECT_FALSE(form->btnVerArchivo->isEnabled());
    // Skips the first two lines of the text and takes the next four, at positions 2 to 5, to
    // compare with the real run.
    const QStringList checkedTotals = form->TextoResultado().split(QLatin1Char('\n')).mid(2, 4);

    display->boxes.clear();
    run(QStringLiteral("31/01/2024"));
    EXPECT_TRUE(display->questions.isEmpty()) << "a check delivers nothing";
    ASSERT_EQ(display->boxes.size(), 1);
    // Same messages in the same order, so the check foretells the run exactly.
    EXPECT_EQ(form->TextoErrores().split(QLatin1Char('\n')), reported);
    // The check's document count is not compared; the run's is held against the files it wrote.
    EXPECT_EQ(form->LblDocumentos->text(),
              QString::number(
                  contenido(publicFile("SAPCAB", "20240131"), publicFile("SAPDET", "20240131"))
                      .documentos));
    // Rejected, lines, debits and credits as the check said.
    EXPECT_EQ(form->TextoResultado().split(QLatin1Char('\n')).mid(2, 4), checkedTotals);
}

// The error report's heading says which run it comes from: a check or a generation, with its
// date, session, SAP user and counts.
TEST_F(RunTest, TheErrorReportNamesItsRun) {
    load();
    form->EdtFecProc->setText(QStringLiteral("31/01/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    test::Validar(*form);
    // Both runs below share this session, so the headings can differ just in the kind of run, the
    // SAP user and the wording of the counts.
    const QString session = QString::number(gInSessionID);
    // Saved from the check and expected again after the generation, when the labels have been
    // rewritten.
    const QString documents = form->LblDocumentos->text();
    const QString lines = form->LblLineas->text();
    EXPECT_TRUE(reportHeading().contains(QStringLiteral("Validación del 31/01/2024 - Sesión %1 - "
                                                        "Usuario SAP: SAPNOMINA")
                                             .arg(session)))
        << reportHeading().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(reportHeading().contains(
        QStringLiteral("%1 documentos sin errores, 3 rechazados, %2 líneas")
            .arg(documents, lines)));
    // Another SAP user, so a heading kept over from the check would be noticed.
    run(QStringLiteral("31/01/2024"), QStringLiteral("SAPOTRO"));
    const QStringList heading = reportHeading();
    EXPECT_TRUE(heading.contains(
        QStringLiteral("Generación del 31/01/2024 - Sesión %1 - Usuario SAP: SAPOTRO")
            .arg(session)))
        << heading.join(QLatin1Char('|')).toStdString();
    // A generation speaks of documents written, a check of documents without errors; the numbers
    // are the same.
    EXPECT_TRUE(heading.contains(
        QStringLiteral("%1 documentos escritos, 3 rechazados, %2 líneas").arg(documents, lines)));
}

// The history page lists the company's runs from the journal, newest first; a run's files
// open in the viewer and its error report names it; another company's runs stay closed.
TEST_F(RunTest, TheHistoryPageListsTheCompanysRunsAndOpensThem) {
    load();
    form->EdtFecProc->setText(QStringLiteral("31/01/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    test::Validar(*form);
    // Three runs in one session: check, clean generation, faulty generation. The check of 31/01
    // does not count as a delivery, so the last run is not asked about.
    run(QStringLiteral("29/02/2024"));
    run(QStringLiteral("31/01/2024"), QStringLiteral("SAPOTRO"));
    ASSERT_TRUE(display->errors.isEmpty()) << display->errors.join(u'|').toStdString();
    form->btnHistorial->click();
    ASSERT_EQ(form->PgeProceso->currentWidget(), form->TbsHistorial);
    // Hides the file-reading function of the same name within this test; the viewer helper still
    // uses that function.
    const QTableWidget* table = form->TbsHistorial->TblCorridas;
    // Stops here on a wrong count, because the cells read below would not exist.
    ASSERT_EQ(table->rowCount(), 3);
    const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
    const QString session = QString::number(gInSessionID);
    EXPECT_EQ(
        (QStringList{cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3), cell(0, 4), cell(0, 5)}),
        (QStringList{"31/01/2024", session, "ANA", "SAPOTRO", "Generación", "Con rechazados"}));
    // The panel still shows the last run, which is row 0 of the list.
    EXPECT_EQ(cell(0, 6), form->LblDocumentos->text());
    EXPECT_EQ(cell(0, 10), QStringLiteral("Entregada en ") + demo->PublicFolder());
    EXPECT_EQ(cell(0, 12), fileName("SAPCAB", "20240131") + QStringLiteral(", ") +
                               fileName("SAPDET", "20240131"));
    // Newest first: row 1 is the clean generation and row 2 the check that was run at the start.
    EXPECT_EQ(cell(1, 0), QStringLiteral("29/02/2024"));
    EXPECT_EQ(cell(1, 5), QStringLiteral("Sin errores"));
    EXPECT_EQ(cell(2, 4), QStringLiteral("Validación"));

    // Acts on an older run, so the viewer has to take its files from the selected row and not from
    // the latest run.
    form->TbsHistorial->Seleccionar(1);
    form->TbsHistorial->btnArchivosCorrida->click();
    expectTheViewerShows(publicFile("SAPCAB", "20240229"), publicFile("SAPDET", "20240229"));
    form->TbsHistorial->Seleccionar(2);
    EXPECT_FALSE(form->TbsHistorial->btnArchivosCorrida->isEnabled()) << "a check wrote none";
    DtmGnLibre->RptErrores.setPreviewRunner([](QPrintPreviewDialog&) {});
    form->TbsHistorial->btnErroresCorrida->click();
    QStringList heading;
    // value(0) gives an empty page when there is none. The lines of the whole page are gathered,
    // and the heading is searched for among them.
    for (const ErrorReportTextLine& line : DtmGnLibre->RptErrores.pages().value(0).lines)
        heading << line.plainText();
    // The row's own date and SAP user are expected, not SAPOTRO from the latest run.
    EXPECT_TRUE(heading.contains(
        QStringLiteral("Validación del 31/01/2024 - Sesión %1 - Usuario SAP: SAPNOMINA")
            .arg(session)))
        << heading.join(u'|').toStdString();
    EXPECT_TRUE(display->errors.isEmpty()) << display->errors.join(u'|').toStdString();
    form->TbsHistorial->btnVolver->click();
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);

    // Calls the server directly, past the form, to show that the server itself refuses a company
    // the user does not have. The arguments go by address so that the answer and the reason can be
    // written back.
    Variant company = VarArrayOf({Variant::FromInt16(9)});
    Variant output = VarArrayOf({});
    Variant why = Variant::FromOleStr(QString());
    EXPECT_EQ(form->DCOMCnction.AppServer()
                  .Call(QStringLiteral("CorridasEmpresa"), {&company, &output, &why})
                  .toInt(),
              1);
    // The call returns 1 for the refusal and puts its text in the third argument.
    EXPECT_EQ(VarToStr(why),
              QStringLiteral("La empresa 9 no es una de las empresas del usuario ANA"));
}

// A run whose files stayed on the server: its files come from there into the viewer.
TEST_F(RunTest, TheHistoryFetchesTheFilesLeftOnTheServer) {
    // Company 2 again, whose run delivers nothing to the public folder.
    load(QStringLiteral("2"));
    run(QStringLiteral("31/01/2024"));
    form->btnHistorial->click();
    ASSERT_EQ(form->TbsHistorial->TblCorridas->rowCount(), 1);
    EXPECT_EQ(form->TbsHistorial->TblCorridas->item(0, 10)->text(),
              QStringLiteral("En el servidor"));
    form->TbsHistorial->btnArchivosCorrida->click();
    EXPECT_TRUE(display->errors.isEmpty()) << display->errors.join(u'|').toStdString();
    const QString salida = demo->Folder() + QStringLiteral("/salida/");
    // Compared with the server's own files, which must therefore still be there after they have
    // been fetched.
    expectTheViewerShows(salida + fileName("SAPCAB", "20240131"),
                         salida + fileName("SAPDET", "20240131"));
    // Opening them leaves a copy in the working folder under the same name.
    EXPECT_TRUE(QFileInfo::exists(TFrmVorpane::CarpetaTrabajo() + fileName("SAPCAB", "20240131")));
}

} // namespace

#include "run_test.moc"
