// Pictures of the clerk's day for the developers' notes: only with QV_SCREENSHOT_DIR set (run
// it under a real display server, such as Xvfb, so message boxes can be taken with the screen).
#include "framework/qsdbqbe.h"
#include "gnlibre/dtmgnlibre.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "plugin/pluginsession.h"
#include "process/frmvorpane.h"
#include "process/historialcorridas.h"
#include "process/modules.h"
#include "process/visorinterfaz.h"
#include "support/demodatabase.h"
#include "support/demoload.h"
#include "support/recordingdisplay.h"
#include "support/runwait.h"
#include "support/serverprocess.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// A box as the dialog display shows it, taken with the screen behind it.
void shootBox(const QString& file, QMessageBox::Icon icon, const QString& caption,
              const QString& text, QWidget* parent) {
    // exec() blocks in its own event loop until the box closes, so the timer has to be armed
    // first: 600 ms later, time enough for the box to be painted, it takes the picture and accepts
    // the box, which lets exec() return. With the box as context, the timer dies with it.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    QTimer::singleShot(600, &box, [&box, file] {
        // Window 0 is the whole screen, so the form behind the box is in the picture too.
        QGuiApplication::primaryScreen()->grabWindow(0).save(file);
        box.accept();
    });
    box.exec();
}

// Handling one event can post others, such as a layout that asks for a repaint, so several passes
// are made before a widget is grabbed.
void settle() {
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

TEST(Screenshots, TheClerksDay) {
    const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "QV_SCREENSHOT_DIR not set";
    test::DemoDatabase demo;
    test::ServerProcess server(demo);
    ASSERT_TRUE(server.Start());
    qputenv("PELMAR_ROOT", demo.Folder().toUtf8() + "/root");
    qputenv("TEMP", demo.Folder().toUtf8() + "/tmp");
    TFormatSettings spanish = TFormatSettings::FromLocale(QStringLiteral("es_ES.UTF-8"));
    // The date and the amount typed below, 31/01/2024 and 1.000.000,00, are written the Spanish
    // way.
    ScopedFormatSettings settings(spanish);
    auto display = std::make_shared<test::RecordingDisplay>();
    // The previous display is kept to be put back once the session is unloaded.
    const auto previous = SetMessageDisplay(display);
    PluginSession::Load(test::DemoLoad(server.Endpoint()));
    TFrmVorpane* form = FrmVorpane;
    form->resize(1100, 700);
    form->move(20, 20);
    form->show();
    // QApplication::focusWidget() is null while no window is active, and the key events below are
    // sent to what it returns.
    QApplication::setActiveWindow(form);
    const auto shot = [&](QWidget* w, const char* name) {
        settle();
        w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
    };

    form->EdtFecProc->setText(QStringLiteral("31/01/2024"));
    form->EdtUsuario->setText(QStringLiteral("SAPNOMINA"));
    form->QSDBQbe1->Click();
    shot(form, "08-pie-del-listado.png");

    form->QSDBQbe1->SetCriterio(QStringLiteral("VAL_TRAN"), QStringLiteral(">1.000.000,00"));
    form->QSDBQbe1->SetCriterio(QStringLiteral("COD_CUEN"), QStringLiteral("5105*"));
    form->QSDBQbe1->Click();
    shot(form, "07-linea-de-filtro.png");
    // Without this, both criteria would still narrow the listing in the later clicks.
    form->QSDBQbe1->QuitarFiltro();

    form->EdtFecProc->setFocus();
    // The focus is asked for again on each turn because every Tab moves it. The limit of 20 makes
    // a tab order that misses the button fail the check below instead of looping forever.
    for (int i = 0; i < 20 && QApplication::focusWidget() != form->BitBtnAcepta; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtnAcepta);
    shot(form, "03-foco-en-aceptar.png");
    // One step back: the focus frame leaves "Aceptar" (which keeps the default button's).
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
    shot(form, "03b-foco-en-validar.png");

    // With the server down, the click's exception supplies the text of the box; the server has to
    // be back before the next click.
    server.Stop();
    try {
        form->QSDBQbe1->Click();
    } catch (const Exception& e) {
        settle();
        shootBox(dir + QStringLiteral("/01-servidor-perdido.png"), QMessageBox::Critical,
                 QStringLiteral("Error"), e.message(), form);
    }
    ASSERT_TRUE(server.Start());
    form->QSDBQbe1->Click(); // reached at once

    test::Aceptar(*form);
    // The recording display keeps the message, and shootBox draws it again as a real box. Stopping
    // here when there is none keeps first() off an empty list.
    ASSERT_EQ(display->boxes.size(), 1) << display->errors.join(u'|').toStdString();
    settle();
    shootBox(dir + QStringLiteral("/04-entrega-parcial.png"), QMessageBox::Critical,
             display->captions.first(), display->boxes.first(), form);
    shot(form, "05-panel-tras-la-corrida.png");

    form->btnVerArchivo->click();
    auto* visor = form->findChild<TFrmVisorInterfaz*>();
    ASSERT_NE(visor, nullptr);
    visor->SeleccionarDocumento(2);
    shot(visor, "06-visor-de-archivos.png");
    visor->close();

    // A second date is run before the history is opened, after the run of 31/01/2024.
    form->EdtFecProc->setText(QStringLiteral("29/02/2024"));
    test::Aceptar(*form);
    form->btnHistorial->click();
    shot(form, "09-historial.png");

    PluginSession::Unload();
    SetMessageDisplay(previous);
}

} // namespace
