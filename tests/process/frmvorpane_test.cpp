/*
 * Runs the plug-in's main form against a demo database and checks what a user would see: listing
 * by date, the date field and its calendar, column widths, the footer's totals, the report's
 * export, the keyboard and the checks before a run. The fixture loads the plug-in before each test
 * and unloads it afterwards, while the database is shared by the suite, so changes to its data
 * last into later tests. Messages go to a recording display instead of the screen. Dialogs and
 * popups that block are answered by callbacks queued before the click that opens them, or by a
 * timer.
 */
#include "framework/applicationobject.h"
#include "framework/dbgrid.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "framework/qsfecha.h"
#include "framework/sessionglobals.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/formatsettings.h"
#include "platform/numberpatterns.h"
#include "platform/pelmarpaths.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/formrunfixture.h"
#include "support/recordingdisplay.h"
#include "support/runwait.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qv;

namespace {

using test::RecordingDisplay;

// A control's text as shown, without the marks of its access key.
QString caption(const QWidget* w) {
    // Reads the text as a property, so labels and buttons need no cast; a widget without that
    // property gives an empty string.
    QString text = w->property("text").toString();
    return text.remove(QLatin1Char('&'));
}

class FrmVorpaneTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        qputenv("PELMAR_ROOT", demo->Folder().toUtf8() + "/root");
        // The grid's widths go to settings of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           demo->Folder() + QStringLiteral("/settings"));
    }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }
    void SetUp() override {
        // The recorder is in place before the load, so messages shown while the form starts are
        // caught as well.
        previous = SetMessageDisplay(display);
        PluginSession::Load(test::DemoLoad(demo->EmbeddedEndpoint()));
        form = FrmVorpane;
    }
    void TearDown() override {
        // Unloaded before the old display returns, so messages of the unloading still reach the
        // recorder.
        PluginSession::Unload();
        SetMessageDisplay(previous);
    }

    // Changes the demo database behind the server's back (the next re-query sees it).
    void sql(const QString& statement) {
        {
            // The inner block ends the life of the connection object and the query before
            // removeDatabase, which otherwise warns that the connection is still in use.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(demo->DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        // Closed so that the next check fetches the parameters again and does not go on with the
        // row it already has.
        DtmVorpane->QryGnPakac.Close();
    }

    // Turns the outcome of the form's check into a text, "ok" or the error's message, so that
    // tables of cases can compare it. Exceptions of other types pass through and fail the test.
    QString verificar() {
        try {
            form->VerificarDatos();
            return QStringLiteral("ok");
        } catch (const Exception& e) {
            return e.message();
        }
    }

    // Types a date and presses the listing's button in code. The date goes in unchecked, which
    // lets tests list with a text that is no valid date.
    void list(const QString& date) {
        form->EdtFecProc->setText(date);
        form->QSDBQbe1->Click();
    }

    static test::DemoDatabase* demo;
    // Members are built before SetUp and destroyed after TearDown, so the day-first formats hold
    // during both the load and the unload.
    ScopedFormatSettings settings{test::DayFirst()};
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previous;
    // Belongs to the plug-in. After an unload it points to a destroyed form, so a test that loads
    // again has to read FrmVorpane anew.
    TFrmVorpane* form = nullptr;
};

test::DemoDatabase* FrmVorpaneTest::demo = nullptr;

// The form's session ends when the plug-in unloads, not hours later with its lifetime.
TEST_F(FrmVorpaneTest, UnloadingEndsTheFormsSession) {
    // Copied before the unload, so that both readings ask for the same session's row.
    const int32_t session = gInSessionID;
    ASSERT_NE(session, 0);
    // Reads the session's expiry through a connection of its own and returns it as text, empty
    // when there is no row. The scope inside serves the same purpose as in sql().
    const auto expiry = [&] {
        QString expires;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(demo->DatabaseFile());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT FEC_VENC FROM GN_SESIO WHERE RMT_SESI = ") +
                               QString::number(session)));
            if (q.next())
                expires = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        return expires;
    };
    const QString whileLoaded = expiry();
    ASSERT_FALSE(whileLoaded.isEmpty());
    PluginSession::Unload();
    const QString afterUnload = expiry();
    // The comparison is one of text, which follows time as long as the stored form runs from year
    // down to seconds with fixed widths.
    EXPECT_LT(afterUnload, whileLoaded)
        << "the session still runs until " << whileLoaded.toStdString();
}

TEST_F(FrmVorpaneTest, StartsUpWithItsControlsAndSettings) {
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(
        form->windowTitle(),
        QStringLiteral("GESTION ADMON REC HUMANOS - Nómina - Generación Interfaz Pelmar /Sap"));
    EXPECT_EQ(form->size(), QSize(666, 504));
    EXPECT_EQ(caption(form->Label2), QStringLiteral("Fecha Proceso"));
    EXPECT_EQ(caption(form->Label1), QStringLiteral("Usuario Autorizado"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("Último Empleado Liquidado:"));
    EXPECT_EQ(form->LblNomEmpl->text(), QStringLiteral("Último Empleado"));
    EXPECT_EQ(form->Label7->text(), QStringLiteral("Tiempo Transcurrido:"));
    EXPECT_EQ(form->LblItemActual->text(), QStringLiteral("0 de 0"));
    EXPECT_EQ(form->LblSubProc->text(), QStringLiteral("..."));
    EXPECT_EQ(caption(form->btnActualizar), QStringLiteral("Actualizar"));
    EXPECT_EQ(caption(form->btnErrores), QStringLiteral("Errores"));
    EXPECT_FALSE(form->btnErrores->isEnabled());
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
    EXPECT_EQ(form->QsFecProc->toolTip(), QStringLiteral("Fecha"));

    // The amount and its nature right after the document, where a narrow window shows them.
    const QStringList fields = {"FEC_PROC", "FEC_DOCU", "IDE_DOCU", "VAL_TRAN", "NAT_TRAN",
                                "COD_CONC", "TIP_REGI", "CLA_CONT", "COD_CUEN", "COD_CCOS",
                                "COD_UNEG", "TIP_CONT", "TIP_MANO", "NIT_TERC"};
    const auto& columns = form->DBGrid1->Columns();
    // Fatal on a mismatch, because the loop below indexes the columns by the positions of the
    // expected fields.
    ASSERT_EQ(columns.size(), fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(columns[i].FieldName, fields[i]);
        EXPECT_EQ(columns[i].Width, -1) << fields[i].toStdString(); // fits its values
    }
    // Positions count from zero in the list of fields above: 8 is COD_CUEN and 1 is FEC_DOCU.
    EXPECT_EQ(form->DBGrid1->model()->headerData(8, Qt::Horizontal).toString(),
              QStringLiteral("Cuenta"));
    EXPECT_EQ(form->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Fecha Documento"));

    EXPECT_EQ(DtmGnLibre->gStTituloRpt, QStringLiteral("Reporte de Errores"));
    EXPECT_EQ(DtmGnLibre->gStCodProg, QStringLiteral("QVorpane"));
    EXPECT_EQ(DtmGnLibre->gStCodUsua, QStringLiteral("ANA"));
    EXPECT_TRUE(DirectoryExists(PelmarPath(QStringLiteral("Bruk/nm/wrk"))));
}

TEST_F(FrmVorpaneTest, SelectionSetsTheParametersAndCountsTheRecords) {
    list(QStringLiteral("31/01/2024"));
    TClientDataSet& records = DtmVorpane->QryNmSapMc;
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_COD_EMPR")).AsInteger(), 1);
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).AsDateTime(),
              EncodeDate(2024, 1, 31));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 1266"));
    // The model has to hold as many rows as the label counts, not just the part in sight.
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 1266);
    // Pictures are taken only when the variable names a folder; the checks that follow do not
    // depend on it.
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
        form->show();
        QApplication::processEvents();
        form->grab().save(dir + QStringLiteral("/frmvorpane.png"));
    }

    list(QStringLiteral("31/01/2024 10:00")); // a time of day: the date-only reading fails
    // A text that cannot be read becomes the date zero, which no record has. The listing is then
    // empty, and no error is shown, as the check on the recorder confirms further down.
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).AsDateTime(), 0.0);
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));

    list(QString());
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).AsDateTime(), 0.0);
    EXPECT_TRUE(display->errors.isEmpty());

    list(QStringLiteral("29/02/2024"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 2400"));
    // The criterion is added to the date, which stays in its field: of the 2400 records of
    // 29/02/2024, the 1200 of this document remain.
    form->QSDBQbe1->SetCriterio(QStringLiteral("IDE_DOCU"), QStringLiteral("950"));
    form->QSDBQbe1->Click();
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 1200"));
    // Closed directly and not through the form, to show that the label follows the data set
    // itself.
    records.Close();
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
}

TEST_F(FrmVorpaneTest, DateChecksOnLeavingTheField) {
    struct Row {
        const char* text;
        bool fails;
    };
    // The check on leaving is wider than the listing's reading: a date with a time of day passes
    // here, though listing with one finds nothing. An empty field passes too, while 31 February
    // has the right shape but is no date.
    for (const Row r : {Row{"31/01/2024", false}, Row{"31/01/2024 10:30", false}, Row{"", false},
                        Row{"31/02/2024", true}, Row{"hoy", true}}) {
        form->EdtFecProc->setText(QString::fromUtf8(r.text));
        if (r.fails) {
            try {
                form->EdtFecProcExit();
                // Reached only when the call did not throw.
                ADD_FAILURE() << r.text;
            } catch (const Exception& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Formato de Fecha Invalido!!!"));
            }
        } else {
            EXPECT_NO_THROW(form->EdtFecProcExit()) << r.text;
        }
    }
}

TEST_F(FrmVorpaneTest, TheDateButtonFillsTheFieldOnlyWithAPickedDate) {
    struct Row {
        const char* name;
        bool pick;
        QString expected;
    };
    // The second row closes the calendar while the button still holds the first row's date.
    const Row rows[] = {
        {"a picked date", true, QStringLiteral("15/02/2024")},
        {"the calendar closed without a pick", false, QStringLiteral("01/01/2024")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set again for each row and different from the picked date, so an old pick that slipped
        // in would show.
        form->EdtFecProc->setText(QStringLiteral("01/01/2024"));
        const bool pick = row.pick;
        // Runs once the calendar is up, inside the button's click.
        QMetaObject::invokeMethod(
            qApp,
            [pick] {
                QWidget* popup = QApplication::activePopupWidget();
                auto* calendar = popup ? popup->findChild<QCalendarWidget*>() : nullptr;
                if (!calendar) {
                    ADD_FAILURE() << "no calendar shown";
                    if (popup)
                        popup->close();
                    // A popup of another kind is closed before leaving, because the button's click
                    // would otherwise go on waiting for it.
                    return;
                }
                // Emits the signal that a click on a day would send; the other branch closes the
                // popup as a user does who picks nothing.
                if (pick)
                    emit calendar->clicked(QDate(2024, 2, 15));
                else
                    popup->close();
            },
            Qt::QueuedConnection);
        // Returns only after the popup has gone; the call queued above runs in the meantime.
        form->QsFecProc->click();
        EXPECT_EQ(form->EdtFecProc->text(), row.expected);
    }
}

// The calendar opens on the date typed (read in the short date format), else on the last
// one picked, and names months and days in Spanish under any locale.
TEST_F(FrmVorpaneTest, TheDateButtonOpensOnTheTypedDateInSpanish) {
    struct Row {
        const char* name;
        QString typed;
        QDate shown;
    };
    const Row rows[] = {
        {"a typed date", QStringLiteral("31/01/2024"), QDate(2024, 1, 31)},
        {"another typed date", QStringLiteral("29/02/2024"), QDate(2024, 2, 29)},
        {"no date: the last one picked", QStringLiteral("hoy"), QDate(2023, 12, 24)},
        {"a time of day is no short date", QStringLiteral("29/02/2024 10:00"), QDate(2023, 12, 24)},
        {"empty: the last one picked", QString(), QDate(2023, 12, 24)},
    };
    // The fallback for texts that are no short date: "hoy" opens the calendar on 24/12/2023, and
    // so does "29/02/2024 10:00", although it starts with a valid date.
    form->QsFecProc->SetFecha(QDate(2023, 12, 24));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form->EdtFecProc->setText(row.typed);
        // A null date and a language other than Spanish to start with, so both checks fail if no
        // calendar came up. The callback may hold references to them because the click does not
        // return before the popup is closed.
        QDate shown;
        QLocale::Language language = QLocale::AnyLanguage;
        QMetaObject::invokeMethod(
            qApp,
            [&shown, &language] {
                QWidget* popup = QApplication::activePopupWidget();
                auto* calendar = popup ? popup->findChild<QCalendarWidget*>() : nullptr;
                if (calendar) {
                    shown = calendar->selectedDate();
                    language = calendar->locale().language();
                }
                if (popup)
                    popup->close();
            },
            Qt::QueuedConnection);
        form->QsFecProc->click();
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(language, QLocale::Spanish);
        EXPECT_EQ(form->EdtFecProc->text(), row.typed); // closed without a pick
    }
}

// Enter in the date field lists as "Consultar" does, once the date has passed its check.
TEST_F(FrmVorpaneTest, EnterInTheDateFieldLists) {
    // The key press goes straight to the field, so the form needs neither to be shown nor to have
    // the focus.
    const auto enter = [this](const QString& date) {
        form->EdtFecProc->setText(date);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(form->EdtFecProc, &press);
    };
    enter(QStringLiteral("31/01/2024"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 1266"));
    enter(QStringLiteral("29/02/2024"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 2400"));
    EXPECT_TRUE(display->errors.isEmpty()) << display->errors.join(u'|').toStdString();

    enter(QStringLiteral("31/02/2024"));
    // The error's box takes the focus from the field: one message for one Enter.
    QFocusEvent toTheBox(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    // The reason tells the cases apart: a field that loses the focus because another window became
    // active must not repeat the message that Enter has just caused. Leaving by Tab is a new
    // action and reports again, which makes two.
    QApplication::sendEvent(form->EdtFecProc, &toTheBox);
    EXPECT_EQ(display->errors, QStringList({"Formato de Fecha Invalido!!!"}));
    QFocusEvent tabbedAway(QEvent::FocusOut, Qt::TabFocusReason); // another action
    QApplication::sendEvent(form->EdtFecProc, &tabbedAway);
    EXPECT_EQ(display->errors.size(), 2);
    display->errors.removeLast();
    // The listing of 29/02/2024 is gone after the refused date, so the grid does not show records
    // of a date that is no longer in the field.
    EXPECT_FALSE(DtmVorpane->QryNmSapMc.Active());
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
}

// The columns fit what they show; a width the user gives one stays, also at the next start.
TEST_F(FrmVorpaneTest, ColumnsFitTheirValuesAndKeepTheWidthTheUserGives) {
    const QString settingsKey = QStringLiteral("FrmVorpane/COD_CUEN");
    // Widths kept by an earlier start would hide the fitting that is tested first, so the group is
    // emptied before the form is loaded again.
    QSettings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane"))
        .remove(QStringLiteral("FrmVorpane"));
    PluginSession::Unload(); // a start without kept widths
    PluginSession::Load(test::DemoLoad(demo->EmbeddedEndpoint()));
    form = FrmVorpane;
    TDBGrid* grid = form->DBGrid1;
    // Positions in the grid, counted from zero: COD_CUEN, FEC_DOCU and VAL_TRAN.
    const int account = 8, documentDate = 1, amount = 3;
    // Measures the header and a sample of the values, every 97th row. For 2400 records that is 25
    // rows, from 0 to 2328.
    const auto fits = [grid](int column) {
        const QFontMetrics metrics(grid->font());
        const QString header = grid->model()->headerData(column, Qt::Horizontal).toString();
        int widest = metrics.horizontalAdvance(header);
        for (int row = 0; row < grid->model()->rowCount(); row += 97)
            widest = std::max(widest, metrics.horizontalAdvance(
                                          grid->model()->index(row, column).data().toString()));
        // The space that Qt's item delegate leaves beside a text: the style's focus margin plus
        // one pixel, on both sides. A margin of 2 gives 2 * (2 + 1) = 6 pixels.
        const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        return grid->columnWidth(column) >= widest + margins; // nothing cut short
    };
    list(QStringLiteral("29/02/2024"));
    form->show();
    // Lets pending layout and resize events run before the widths are read.
    QApplication::processEvents();
    for (const int column : {documentDate, account, amount})
        EXPECT_TRUE(fits(column)) << column << ": " << grid->columnWidth(column);
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        form->resize(1720, 504); // every column in sight
        QApplication::processEvents();
        form->grab().save(dir + QStringLiteral("/frmvorpane-columnas.png"));
    }
    // Fitting a column resizes its section just as a drag does, but must not be stored as the
    // user's choice.
    EXPECT_FALSE(
        QSettings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane")).contains(settingsKey))
        << "a width kept that nobody gave";

    grid->horizontalHeader()->resizeSection(account, 150); // as a drag of its border does
    // Another listing brings other values to fit. The account column keeps its 150 pixels, while a
    // column left alone still follows its contents.
    list(QStringLiteral("31/01/2024"));
    QApplication::processEvents();
    EXPECT_EQ(grid->columnWidth(account), 150);
    EXPECT_TRUE(fits(documentDate));

    // The stored width is read after the form has gone, since it is the next start that needs it.
    PluginSession::Unload();
    EXPECT_EQ(
        QSettings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane")).value(settingsKey).toInt(),
        150);
    PluginSession::Load(test::DemoLoad(demo->EmbeddedEndpoint()));
    form = FrmVorpane;
    list(QStringLiteral("29/02/2024"));
    QApplication::processEvents();
    // Asked of the new form, because the grid pointer above belongs to the one destroyed by the
    // unload.
    EXPECT_EQ(form->DBGrid1->columnWidth(account), 150);
    // Removed again so that the width does not reach the tests that follow, which share these
    // settings.
    QSettings(QStringLiteral("Tavenor"), QStringLiteral("QVorpane"))
        .remove(QStringLiteral("FrmVorpane"));
}

// The report's PDF export offers the user's documents folder and a name like the run's SAP
// files (company, date of the listing, session), in Qt's dialog in Spanish, and says where
// it wrote the file.
TEST_F(FrmVorpaneTest, TheReportsPdfExportSuggestsItsNameInTheDocumentsFolder) {
    // Kept in order to be put back after the export, since the environment belongs to the whole
    // process.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    const QString documents = demo->Folder() + QStringLiteral("/home/Documentos");
    QDir().mkpath(documents);
    QDir().mkpath(demo->Folder() + QStringLiteral("/home/.config"));
    QFile dirs(demo->Folder() + QStringLiteral("/home/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // On Linux Qt reads the user's documents folder from this file. With HOME set below, the entry
    // leads to the folder created above.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
    dirs.close();
    qputenv("HOME", demo->Folder().toUtf8() + "/home");
    qputenv("XDG_CONFIG_HOME", demo->Folder().toUtf8() + "/home/.config");

    list(QStringLiteral("31/01/2024"));
    // The field and the listing now differ on purpose: the suggested name has to carry 20240131,
    // the date of the records listed, and not the date typed later.
    form->EdtFecProc->setText(QStringLiteral("29/02/2024")); // typed since, not listed
    QString suggested, message;
    QStringList buttons;
    QTimer answer; // answers the dialogs of the export as a user would
    // The export's dialogs block inside their own event loops, where the timer goes on firing;
    // every 20 milliseconds it looks at which dialog is on top.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The empty name lets this branch run once, so a later tick does not answer the same file
        // dialog again.
        if (auto* files = qobject_cast<QFileDialog*>(modal); files && suggested.isEmpty()) {
            suggested = files->selectedFiles().value(0);
            for (const QPushButton* b : files->findChildren<QPushButton*>())
                buttons << b->text();
            if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                files->resize(760, 460);
                QApplication::processEvents();
                files->grab().save(dir + QStringLiteral("/exportar-pdf.png"));
            }
            // QFileDialog declares accept as protected. Called through the base class it is
            // reachable, and being virtual it still runs the file dialog's version.
            static_cast<QDialog*>(files)->accept(); // its own accept, which checks the name
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            message = box->text();
            box->accept();
        }
    });
    // Stands in for the user at the preview: the runner gets the dialog, finds the export action
    // by name and triggers it.
    DtmGnLibre->RptErrores.setPreviewRunner([&answer](QPrintPreviewDialog& preview) {
        auto* action = preview.findChild<QAction*>(QStringLiteral("exportPdfAction"));
        ASSERT_NE(action, nullptr);
        answer.start();
        // Returns when the export's dialogs have been answered, so the timer has to run before it
        // and can stop right after.
        action->trigger();
        answer.stop();
    });
    // Called directly, because the button is disabled on a freshly loaded form and a click on a
    // disabled button does nothing.
    form->btnErroresClick();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);

    // Company 1, the listing's date as year, month and day, then the session: session 12 would
    // give Errores_1_20240131_12.pdf.
    const QString pdf = documents + QStringLiteral("/Errores_1_20240131_%1.pdf").arg(gInSessionID);
    EXPECT_EQ(suggested, pdf);
    EXPECT_TRUE(QFileInfo(pdf).size() > 0);
    EXPECT_EQ(message, QStringLiteral("Se guardó el reporte en ") + pdf);
    if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                      QStringLiteral("/qtbase_es.qm"))) {
        EXPECT_TRUE(buttons.contains(QStringLiteral("&Guardar")))
            << buttons.join(u'|').toStdString();
        EXPECT_TRUE(buttons.contains(QStringLiteral("Cancelar")))
            << buttons.join(u'|').toStdString();
    } else {
        std::printf("Qt's Spanish translations are not installed: the dialog's texts are not "
                    "checked\n");
    }
}

TEST_F(FrmVorpaneTest, ResizeCentresTheRefreshButtonAndCompanyChangeFollows) {
    form->PgeProceso->resize(501, 300);
    // Called by hand, since Qt holds back the resize event of a widget that is not shown.
    form->PgeProcesoResize();
    // Both halves are whole-number divisions, so the odd width counts: a button 75 wide would
    // stand at 250 - 37 = 213.
    EXPECT_EQ(form->btnActualizar->x(), 501 / 2 - form->btnActualizar->width() / 2);

    QList<int> told; // what a host hears
    // Declared after the list, so it is destroyed first and its connection ends while the list
    // still exists.
    QObject host;
    QObject::connect(form, &TFrmFormaProcesos::EmpresaCambiada, &host,
                     [&told](int company) { told << company; });
    EXPECT_EQ(form->property("empresa").toInt(), 1);
    // One call has to reach four places: the signal, once, the form's property, the application
    // object and the data module. The next listing then asks for company 2.
    form->SeleccionarEmpresa(2);
    EXPECT_EQ(told, QList<int>({2}));
    EXPECT_EQ(form->property("empresa").toInt(), 2);
    EXPECT_EQ(Application().CodigoEmpresa(), 2);
    EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 2);
    list(QStringLiteral("31/01/2024"));
    EXPECT_EQ(DtmVorpane->QryNmSapMc.Params().ParamByName(QStringLiteral("P_COD_EMPR")).AsInteger(),
              2);
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 80"));
    EXPECT_EQ(verificar(), QStringLiteral("Identificación de Usuario SAP No existe!!!"));
    form->EdtUsuario->setText(QStringLiteral("SAPUSR"));
    EXPECT_EQ(verificar(), QStringLiteral("ok")); // company 2 does not fetch: no folder needed
}

TEST_F(FrmVorpaneTest, VerificarDatosChecksInOrder) {
    const QString folder = demo->PublicFolder();
    // Made beforehand for the row about a quote in an existing folder.
    QDir().mkpath(folder + QStringLiteral("/a'b"));
    struct Row {
        const char* name;
        QString user, date, update;
        QString expected;
    };
    // The rows build on each other, because an update stays in the database for those after it.
    // Blanks around the folder are ignored, and blanks alone count as no folder. The doubled quote
    // in the SQL stores a single one, as in no'existe, and the message doubles it again inside its
    // own quotes.
    const Row rows[] = {
        {"no user", "", "31/01/2024", {}, "Identificación de Usuario SAP No existe!!!"},
        {"blanks are a user", "   ", "31/01/2024", {}, "ok"},
        {"no date", "SAP", "", {}, "Formato de Fecha de Proceso es Invalido o No Existe!!!"},
        {"bad date",
         "SAP",
         "31/02/2024",
         {},
         "Formato de Fecha de Proceso es Invalido o No Existe!!!"},
        {"date with time passes", "SAP", "31/01/2024 08:00", {}, "ok"},
        {"folder with blanks", "SAP", "31/01/2024",
         "UPDATE GN_PAKAC SET ARC_PHAT = '  " + folder + "  ' WHERE COD_EMPR = 1", "ok"},
        {"empty folder", "SAP", "31/01/2024",
         "UPDATE GN_PAKAC SET ARC_PHAT = '   ' WHERE COD_EMPR = 1",
         "No se ha parametrizado una Carpeta Pública."},
        {"missing folder", "SAP", "31/01/2024",
         "UPDATE GN_PAKAC SET ARC_PHAT = '" + folder + "/no''existe' WHERE COD_EMPR = 1",
         "No existe la Carpeta Pública parametrizada '" + folder + "/no''existe'."},
        {"quote in an existing folder", "SAP", "31/01/2024",
         "UPDATE GN_PAKAC SET ARC_PHAT = '" + folder + "/a''b' WHERE COD_EMPR = 1", "ok"},
        {"no parameters", "SAP", "31/01/2024", "DELETE FROM GN_PAKAC WHERE COD_EMPR = 1",
         "No se ha creado registro en \"Parametros Generales Pelmar\"."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows without an update run with the parameters as the last change left them.
        if (!r.update.isEmpty())
            sql(r.update);
        form->EdtUsuario->setText(r.user);
        form->EdtFecProc->setText(r.date);
        EXPECT_EQ(verificar(), r.expected);
    }
}

// With the locale's "d/m/yyyy" (es_ES) every date the form shows has two-digit day and month:
// the grid, the calendar's pick, the re-run question.
TEST(FrmVorpaneDates, EveryDateShownIsDdMmYyyy) {
    test::DemoDatabase demo;
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    qputenv("TEMP", demo.Folder().toUtf8() + "/tmp");
    TFormatSettings spanish = test::DayFirst();
    // With this pattern a plain conversion would show 3 January 2027 as 3/1/2027. It is set before
    // the load, so the form starts with it.
    spanish.ShortDatePattern = QStringLiteral("d/m/yyyy");
    ScopedFormatSettings settings(spanish);
    auto display = std::make_shared<RecordingDisplay>();
    const auto previous = SetMessageDisplay(display);
    PluginSession::Load(test::DemoLoad(demo.EmbeddedEndpoint()));
    TFrmVorpane* form = FrmVorpane;
    form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    form->QSDBQbe1->Click();
    const QAbstractItemModel* grid = form->DBGrid1->model();
    ASSERT_GT(grid->rowCount(), 0);
    EXPECT_EQ(grid->index(0, 0).data().toString(), QStringLiteral("29/02/2024"));
    // Day and month both have one digit, so a missing zero would show in either place.
    form->QsFecProc->SetFecha(QDate(2027, 1, 3));
    EXPECT_EQ(form->QsFecProc->Fecha(), QStringLiteral("03/01/2027"));
    // The first run marks the date as delivered and must ask nothing, as the count of one question
    // further down includes this run too.
    test::Aceptar(*form);
    // The user declines, so the second click stops at the question.
    display->answer = false;
    form->QSDBQbe1->Click();
    form->BitBtnAcepta->click(); // delivered before: the question
    ASSERT_EQ(display->questions.size(), 1);
    EXPECT_TRUE(display->questions[0].startsWith(QStringLiteral("La interfaz de 29/02/2024 ")))
        << display->questions[0].toStdString();
    // Same order as in the fixture's TearDown, done by hand because this test sets its own formats
    // and does not use the fixture.
    PluginSession::Unload();
    SetMessageDisplay(previous);
}

// Tab visits the inputs, the grid once and the buttons in reading order; every button and
// every label of an input has an access key of its own; Enter in the user lists; Escape
// closes the criteria dialog.
TEST_F(FrmVorpaneTest, TheKeyboardReachesEveryControl) {
    form->show();
    // Qt gives a focus widget only in an active window, and the walk below depends on it.
    QApplication::setActiveWindow(form);
    form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form->EdtUsuario, &enter);
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 2400"));

    form->EdtFecProc->setFocus();
    QStringList visited;
    // value() gives an empty text while the list is still empty, so the first pass is allowed. The
    // limit of 20 ends the walk if the focus gets caught before the last button.
    for (int i = 0; i < 20 && visited.value(visited.size() - 1) != QStringLiteral("BitBtnAcepta");
         ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Noted before Tab is sent, so the list starts with the date field. The grid must appear
        // once: Tab leaves it and does not step from cell to cell.
        visited << focus->objectName();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
    }
    EXPECT_EQ(visited,
              (QStringList{"EdtFecProc", "QsFecProc", "EdtUsuario", "DBGrid1", "btnConsultar",
                           "btnCriterios", "btnHistorial", "btnValidar", "BitBtnAcepta"}));
    // The walk also left the date field, which runs its check; a valid date must cause no message.
    EXPECT_TRUE(display->errors.isEmpty()) << display->errors.join(u'|').toStdString();

    QMap<QString, QString> keys; // access key -> control
    // Gathers push buttons and labels with a buddy, since those are the widgets whose access key
    // leads somewhere.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        // The date's "..." opens with Alt+Down in the field instead.
        if (!qobject_cast<QPushButton*>(w) && !(label && label->buddy()))
            continue;
        // The letter after the mark gives the key: "&Aceptar" becomes Alt+A, and a text without a
        // mark gives an empty sequence.
        const QKeySequence key = QKeySequence::mnemonic(w->property("text").toString());
        EXPECT_FALSE(key.isEmpty())
            << w->objectName().toStdString() << " " << caption(w).toStdString();
        if (key.isEmpty())
            continue;
        // Two controls with the same key would make it ambiguous, and Qt then triggers neither at
        // the first press.
        EXPECT_FALSE(keys.contains(key.toString()))
            << key.toString().toStdString() << ": " << keys.value(key.toString()).toStdString()
            << " and " << caption(w).toStdString();
        keys.insert(key.toString(), caption(w));
    }
    EXPECT_EQ(keys.value(QStringLiteral("Alt+A")), QStringLiteral("Aceptar"));
    EXPECT_EQ(keys.value(QStringLiteral("Alt+C")), QStringLiteral("Consultar"));

    bool closed = false;
    // Queued before the click, because the dialog blocks it; the callback runs in the dialog's own
    // event loop. If no dialog came up, the flag stays false and the check at the end fails.
    QTimer::singleShot(0, [&closed] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
        closed = !dialog->isVisible();
    });
    form->QSDBQbe1->findChild<QPushButton*>(QStringLiteral("btnCriterios"))->click();
    EXPECT_TRUE(closed);
}

// The footer sums the listed records by the nature of their key, so an unbalanced date shows
// before Accept; at a laptop's width the amount is in sight; Accept without a date names it.
TEST_F(FrmVorpaneTest, TheListingsFooterAndAmountInSight) {
    struct Row {
        const char* date;
        const char* iso;
    };
    for (const Row r : {Row{"29/02/2024", "2024-02-29"}, Row{"31/01/2024", "2024-01-31"}}) {
        SCOPED_TRACE(r.date);
        // Summed in whole cents, so that thousands of additions leave no rounding error: 12.34
        // counts as 1234.
        qint64 debits = 0, credits = 0;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sums"));
            db.setDatabaseName(demo->DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Only the %1 is replaced, so the condition becomes LIKE '2024-02-29%': the column has
            // to start with the day, whatever follows it.
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT NAT_TRAN, VAL_TRAN FROM NM_SAPMC WHERE "
                                              "COD_EMPR = 1 AND FEC_PROC LIKE '%1%'")
                                   .arg(QLatin1String(r.iso))));
            while (q.next())
                (q.value(0).toString() == QLatin1String("D") ? debits : credits) +=
                    qRound64(q.value(1).toDouble() * 100);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sums"));
        list(QString::fromLatin1(r.date));
        // Back from cents to the amount, 123456 to 1234.56, and through the same kind of
        // formatting as the label's text.
        const auto shown = [](qint64 cents) {
            return FormatFloat(QStringLiteral("#,##0.00"), static_cast<double>(cents) / 100);
        };
        EXPECT_EQ(form->lblTotales->text(),
                  QStringLiteral("Débitos: %1    Créditos: %2    Diferencia: %3")
                      .arg(shown(debits), shown(credits), shown(debits - credits)));
        // The label has a style of its own exactly when debits and credits differ, so a balanced
        // date stays plain.
        EXPECT_EQ(form->lblTotales->styleSheet().isEmpty(), debits == credits);
    }
    form->resize(1366 - 40, 504); // a 1366-pixel screen with the host's frame
    form->show();
    QApplication::processEvents();
    const TDBGrid* grid = form->DBGrid1;
    const int amount = 3;
    // The column's right edge, its position plus its width, has to lie within the visible part of
    // the grid.
    EXPECT_LE(grid->columnViewportPosition(amount) + grid->columnWidth(amount),
              grid->viewport()->width());

    // Emptying the date also clears the totals, which would otherwise belong to no date in sight.
    form->EdtFecProc->clear();
    EXPECT_TRUE(form->lblTotales->text().isEmpty());
    // The user is checked before the date, so without one the error would be about the user.
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    try {
        test::Aceptar(*form);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Formato de Fecha de Proceso es Invalido o No Existe!!!"));
    }
}

} // namespace
