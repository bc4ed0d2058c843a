#include "demodatabase.h"
#include "framework/applicationobject.h"
#include "framework/messagedisplay.h"
#include "framework/sessionglobals.h"
#include "gnlibre/dtmgnlibre.h"
#include "monitor/estproc.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/dtmvorpane.h"
#include "process/frmvorpane.h"
#include "process/modules.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

class RecordingDisplay final : public IMessageDisplay {
  public:
    void ShowError(const QString& message, QWidget*) override { errors << message; }
    void MessageBox(const QString& text, const QString& caption, MessageIcon icon,
                    QWidget*) override {
        boxes << text;
        captions << caption;
        icons << icon;
    }
    QStringList errors, boxes, captions;
    QList<MessageIcon> icons;
};

TFormatSettings dayFirst() {
    TFormatSettings fs = TFormatSettings::Neutral();
    fs.ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = QLatin1Char('/');
    return fs;
}

// A whole run against the demo database and the server embedded in the process.
class RunTest : public testing::Test {
  protected:
    void SetUp() override {
        demo = std::make_unique<test::DemoDatabase>();
        qputenv("PELMAR_ROOT", demo->Folder().toUtf8() + "/root");
        qputenv("TEMP", temp.path().toUtf8());
        previous = SetMessageDisplay(display);
        // The monitor's pauses stay as they are in production; tests need not wait them out.
        previousHooks = SetMonitorHooks({[](int) {}, {}});
    }
    void TearDown() override {
        PluginSession::Unload();
        SetMessageDisplay(previous);
        SetMonitorHooks(previousHooks);
        qunsetenv("TEMP");
    }

    void load(const QString& company = QStringLiteral("1")) {
        PluginSession::Load({1,
                             QStringLiteral("DCOM"),
                             QStringLiteral("PELMAR"),
                             demo->EmbeddedEndpoint(),
                             QStringLiteral("ANA"),
                             test::DemoDatabase::Password(),
                             company,
                             {},
                             QStringLiteral("1.0;hoy")});
        form = FrmVorpane;
    }

    void run(const QString& date, const QString& sapUser = QStringLiteral("SAPNOMINA")) {
        form->EdtFecProc->setText(date);
        form->EdtUsuario->setText(sapUser);
        form->BitBtnAceptaClick();
    }

    QString fileName(const char* kind, const char* date) const {
        return QStringLiteral("%1_%2_%3_%4.txt")
            .arg(QString::fromLatin1(kind))
            .arg(Application().CodigoEmpresa())
            .arg(QString::fromLatin1(date))
            .arg(gInSessionID);
    }

    int count(const QString& sql) {
        int n = -1;
        {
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

    QStringList logLines() {
        QStringList lines;
        TClientDataSet& list = DtmGnLibre->CdsRptErrores;
        for (list.First(); !list.Eof(); list.Next())
            lines << list.FieldByName(QStringLiteral("TXT_ERRO")).AsString();
        return lines;
    }

    ScopedFormatSettings settings{dayFirst()};
    QTemporaryDir temp;
    std::unique_ptr<test::DemoDatabase> demo;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<IMessageDisplay> previous;
    MonitorHooks previousHooks;
    TFrmVorpane* form = nullptr;
};

TEST_F(RunTest, CleanRunDeliversBothFilesToThePublicFolder) {
    load();
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    const QString message = display->boxes.first();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Tiempo Total de Liquidación: ")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("S.\rProceso Terminado Exitosamente.")))
        << message.toStdString();
    EXPECT_EQ(display->icons.first(), MessageIcon::Information);
    EXPECT_EQ(display->captions.first(), QStringLiteral("Generación Interfaz Pelmar SAP"));
    EXPECT_FALSE(form->btnErrores->isEnabled());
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
    EXPECT_EQ(QFileInfo(temp.path() + QStringLiteral("/Tavenor/ANA")).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    EXPECT_EQ(
        count(
            QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(gInSessionID)),
        0);
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
}

TEST_F(RunTest, FaultyDocumentsEndWithErrorsAndEnableTheReport) {
    load();
    run(QStringLiteral("31/01/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("\rProceso Terminado con Errores. Ver Detalle.")));
    EXPECT_EQ(display->icons.first(), MessageIcon::Error);
    EXPECT_TRUE(form->btnErrores->isEnabled());
    EXPECT_GT(
        count(
            QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = %1").arg(gInSessionID)),
        0);
    EXPECT_TRUE(QFileInfo::exists(demo->PublicFolder() + QLatin1Char('/') +
                                  fileName("SAPDET", "20240131")));

    // A clean run afterwards disables the report again.
    display->boxes.clear();
    run(QStringLiteral("29/02/2024"));
    EXPECT_TRUE(display->boxes.value(0).endsWith(QStringLiteral("Exitosamente.")));
    EXPECT_FALSE(form->btnErrores->isEnabled());
}

TEST_F(RunTest, CompanyThatDoesNotFetchLeavesThePublicFolderAlone) {
    load(QStringLiteral("2"));
    run(QStringLiteral("31/01/2024"));
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QDir(demo->PublicFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(demo->Folder() + QStringLiteral("/salida"))
                    .entryList({QStringLiteral("SAP*")}, QDir::Files)
                    .size() == 2)
        << "nothing fetched, nothing deleted";
}

TEST_F(RunTest, CopyRefusedByThePublicFolderIsLoggedWithTheSystemText) {
    load();
    const QString blocked =
        demo->PublicFolder() + QLatin1Char('/') + fileName("SAPCAB", "20240229");
    ASSERT_TRUE(QDir().mkpath(blocked)); // a folder where the file should go
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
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
    EXPECT_EQ(QDir(demo->PublicFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(RunTest, RefusedWorkerLoginIsReportedNotSuccess) {
    load();
    gStPassUsua = QStringLiteral("mala");
    run(QStringLiteral("29/02/2024"));
    ASSERT_EQ(display->boxes.size(), 1);
    EXPECT_TRUE(display->boxes.first().endsWith(
        QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")));
    ASSERT_FALSE(logLines().isEmpty());
    EXPECT_TRUE(logLines().first().startsWith(
        QStringLiteral("Error en la ejecución del hilo de Liquidación: Error al iniciar sesión: ")))
        << logLines().first().toStdString();
    EXPECT_TRUE(form->btnErrores->isEnabled());
    EXPECT_TRUE(QDir(demo->PublicFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(RunTest, NothingListedStopsBeforeAnythingChanges) {
    load();
    form->EdtFecProc->setText(QStringLiteral("01/01/2030"));
    form->EdtUsuario->setText(QStringLiteral("SAP"));
    try {
        form->BitBtnAceptaClick();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("No se han seleccionado datos para iniciar el proceso"));
    }
    EXPECT_TRUE(display->boxes.isEmpty());
    EXPECT_EQ(form->PgeProceso->currentWidget(), form->ts1);
}

} // namespace
