#include "demodatabase.h"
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
#include "platform/pelmarpaths.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class RecordingDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget*) override { errors << message; }
    void MessageBox(const QString& text, const QString&, MessageIcon, QWidget*) override {
        boxes << text;
    }
    QStringList errors;
    QStringList boxes;
};

TFormatSettings dayFirst() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = QLatin1Char('/');
    return fs;
}

class FrmVorpaneTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        qputenv("PELMAR_ROOT", demo->Folder().toUtf8() + "/root");
    }
    static void TearDownTestSuite() {
        delete demo;
        demo = nullptr;
    }
    void SetUp() override {
        previous = SetMessageDisplay(display);
        PluginSession::Load({1,
                             QStringLiteral("DCOM"),
                             QStringLiteral("PELMAR"),
                             demo->EmbeddedEndpoint(),
                             QStringLiteral("ANA"),
                             test::DemoDatabase::Password(),
                             QStringLiteral("1"),
                             {},
                             QStringLiteral("1.0;hoy")});
        form = FrmVorpane;
    }
    void TearDown() override {
        PluginSession::Unload();
        SetMessageDisplay(previous);
    }

    // Changes the demo database behind the server's back (the next re-query sees it).
    void sql(const QString& statement) {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(demo->DatabaseFile());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
        DtmVorpane->QryGnPakac.Close();
    }

    QString verificar() {
        try {
            form->VerificarDatos();
            return QStringLiteral("ok");
        } catch (const Exception& e) {
            return e.message();
        }
    }

    void list(const QString& date) {
        form->EdtFecProc->setText(date);
        form->QSDBQbe1->Click();
    }

    static test::DemoDatabase* demo;
    ScopedFormatSettings settings{dayFirst()};
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previous;
    TFrmVorpane* form = nullptr;
};

test::DemoDatabase* FrmVorpaneTest::demo = nullptr;

TEST_F(FrmVorpaneTest, StartsUpWithItsControlsAndSettings) {
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(
        form->windowTitle(),
        QStringLiteral("GESTION ADMON REC HUMANOS - Nómina - Generación Interfaz Pelmar /Sap"));
    EXPECT_EQ(form->size(), QSize(666, 504));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("Fecha Proceso"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Usuario Autorizado"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("Último Empleado Liquidado:"));
    EXPECT_EQ(form->LblNomEmpl->text(), QStringLiteral("Último Empleado"));
    EXPECT_EQ(form->Label7->text(), QStringLiteral("Tiempo Transcurrido:"));
    EXPECT_EQ(form->LblItemActual->text(), QStringLiteral("0 de 0"));
    EXPECT_EQ(form->LblSubProc->text(), QStringLiteral("..."));
    EXPECT_EQ(form->btnActualizar->text(), QStringLiteral("Actualizar"));
    EXPECT_EQ(form->btnErrores->text(), QStringLiteral("Errores"));
    EXPECT_FALSE(form->btnErrores->isEnabled());
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
    EXPECT_EQ(form->QsFecProc->toolTip(), QStringLiteral("Fecha"));

    const QStringList fields = {"FEC_PROC", "FEC_DOCU", "IDE_DOCU", "COD_CONC", "TIP_REGI",
                                "CLA_CONT", "COD_CUEN", "COD_CCOS", "COD_UNEG", "TIP_CONT",
                                "TIP_MANO", "NIT_TERC", "VAL_TRAN", "NAT_TRAN"};
    const auto& columns = form->DBGrid1->Columns();
    ASSERT_EQ(columns.size(), fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(columns[i].FieldName, fields[i]);
        const bool unset =
            fields[i] == "FEC_PROC" || fields[i] == "COD_CONC" || fields[i] == "VAL_TRAN";
        EXPECT_EQ(columns[i].Width, unset ? -1 : 64) << fields[i].toStdString();
    }
    EXPECT_EQ(form->DBGrid1->model()->headerData(6, Qt::Horizontal).toString(),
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
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 1266);
    if (const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
        form->show();
        QApplication::processEvents();
        form->grab().save(dir + QStringLiteral("/frmvorpane.png"));
    }

    list(QStringLiteral("31/01/2024 10:00")); // a time of day: the date-only reading fails
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).AsDateTime(), 0.0);
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));

    list(QString());
    EXPECT_EQ(records.Params().ParamByName(QStringLiteral("P_FEC_PROC")).AsDateTime(), 0.0);
    EXPECT_TRUE(display->errors.isEmpty());

    list(QStringLiteral("29/02/2024"));
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 2400"));
    form->QSDBQbe1->SetCriterio(QStringLiteral("IDE_DOCU"), QStringLiteral("950"));
    form->QSDBQbe1->Click();
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 1200"));
    records.Close();
    EXPECT_EQ(form->lblQBEGrid->text(), QStringLiteral("Nro. Registros: 0"));
}

TEST_F(FrmVorpaneTest, DateChecksOnLeavingTheField) {
    struct Row {
        const char* text;
        bool fails;
    };
    for (const Row r : {Row{"31/01/2024", false}, Row{"31/01/2024 10:30", false}, Row{"", false},
                        Row{"31/02/2024", true}, Row{"hoy", true}}) {
        form->EdtFecProc->setText(QString::fromUtf8(r.text));
        if (r.fails) {
            try {
                form->EdtFecProcExit();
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
                    return;
                }
                if (pick)
                    emit calendar->clicked(QDate(2024, 2, 15));
                else
                    popup->close();
            },
            Qt::QueuedConnection);
        form->QsFecProc->click();
        EXPECT_EQ(form->EdtFecProc->text(), row.expected);
    }
}

TEST_F(FrmVorpaneTest, ResizeCentresTheRefreshButtonAndCompanyChangeFollows) {
    form->PgeProceso->resize(501, 300);
    form->PgeProcesoResize();
    EXPECT_EQ(form->btnActualizar->x(), 501 / 2 - form->btnActualizar->width() / 2);

    form->SeleccionarEmpresa(2);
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
    QDir().mkpath(folder + QStringLiteral("/a'b"));
    struct Row {
        const char* name;
        QString user, date, update;
        QString expected;
    };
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
        if (!r.update.isEmpty())
            sql(r.update);
        form->EdtUsuario->setText(r.user);
        form->EdtFecProc->setText(r.date);
        EXPECT_EQ(verificar(), r.expected);
    }
}

} // namespace
