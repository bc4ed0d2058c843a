/*
 * Checks the data-aware controls and the message dialogs on in-memory datasets, with no server. A
 * data source passes the changes of its dataset on to a grid, and the criteria control turns what
 * is typed per field into the command text of its dataset and lists again. Modal dialogs block the
 * call that opens them, so those tests queue a zero timer first, and it acts on the dialog from
 * inside the dialog's own event loop. The message display is shared by the whole process: tests
 * that replace it put the earlier one back.
 */
#include "framework/datasource.h"
#include "framework/dbgrid.h"
#include "framework/messagedisplay.h"
#include "framework/qsdbqbe.h"
#include "platform/clientdataset.h"
#include "platform/error.h"
#include "platform/formatsettings.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace qv;

namespace {

// An in-memory list of names, open.
void fill(TClientDataSet& names, const QStringList& rows) {
    // The fields have to be defined before CreateDataSet(), which builds the dataset from them and
    // opens it. With no rows the dataset stays open and empty.
    names.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    names.CreateDataSet();
    for (const QString& row : rows) {
        names.Append();
        names.FieldByName(QStringLiteral("NOMBRE")).SetAsString(row);
        names.Post();
    }
}

TEST(DataSource, TellsOfTheLinkAndOfTheDatasetsChangesAndTheGridFollows) {
    TClientDataSet names;
    TDataSource source;
    // The QObject serves as the context of the connections: they end when it is destroyed, so the
    // lambdas cannot outlive the counters they refer to.
    QObject form;
    int states = 0;
    int changes = 0;
    QObject::connect(&source, &TDataSource::OnStateChange, &form, [&states] { ++states; });
    QObject::connect(&source, &TDataSource::OnDataChange, &form, [&changes] { ++changes; });
    // Linking a dataset that is still closed counts as one change of state and none of data.
    source.SetDataSet(&names);
    EXPECT_EQ(states, 1);
    EXPECT_EQ(changes, 0);

    TDBGrid grid;
    grid.SetColumns({{QStringLiteral("NOMBRE"), -1, {}}});
    grid.SetDataSource(&source);
    // Filled after the grid was linked, so the rows can only show if the source passes the
    // dataset's changes on. How many notices that takes is left open; the checks ask only for more
    // than before.
    fill(names, {QStringLiteral("ANA"), QStringLiteral("LUIS")});
    EXPECT_GT(states, 1);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(grid.model()->rowCount(), 2);
    EXPECT_EQ(grid.model()->data(grid.model()->index(1, 0)).toString(), QStringLiteral("LUIS"));
    names.Close();
    EXPECT_EQ(grid.model()->rowCount(), 0);

    // Counting starts again, so the 1 below is the unlinking alone.
    states = 0;
    source.SetDataSet(nullptr);
    EXPECT_EQ(states, 1);
    // The field definitions outlive Close(), so the dataset can be created again. The counter
    // stays at 1 because the source no longer listens to it.
    names.CreateDataSet();
    EXPECT_EQ(states, 1);
    EXPECT_EQ(grid.model()->rowCount(), 0);
}

TEST(DBGrid, GridAndSourceMayGoInEitherOrder) {
    TClientDataSet names;
    fill(names, {QStringLiteral("ANA")});
    {
        SCOPED_TRACE("the source first: the grid empties and keeps no source");
        // Held by pointer so that it can be destroyed while the grid still lives.
        auto source = std::make_unique<TDataSource>();
        source->SetDataSet(&names);
        TDBGrid grid;
        grid.SetColumns({{QStringLiteral("NOMBRE"), -1, {}}});
        grid.SetDataSource(source.get());
        ASSERT_EQ(grid.model()->rowCount(), 1);
        source.reset();
        EXPECT_EQ(grid.DataSource(), nullptr);
        EXPECT_EQ(grid.model()->rowCount(), 0);
        // The dataset outlives the source, so this change would follow any link left from the
        // dataset through the dead source to the grid. The added row stays in names for the next
        // block, which counts no rows.
        names.Append();
        names.Post();
        EXPECT_EQ(grid.model()->rowCount(), 0);
    }
    {
        SCOPED_TRACE("the grid first: the source's later changes reach nobody");
        TDataSource source;
        source.SetDataSet(&names);
        auto grid = std::make_unique<TDBGrid>();
        grid->SetDataSource(&source);
        grid.reset();
        // A change that reached the freed grid would be caught by the sanitizer build.
        names.Append();
        names.Post();
        // Unlinking sends a notice of its own, the last one that could reach the freed grid.
        source.SetDataSet(nullptr);
    }
}

// Columns without a width fit when the list opens and, once events run, after rows are added
// to it; a closed list keeps them; a column with a width keeps that.
TEST(DBGrid, ColumnsFitTheirValuesAsTheListOpensAndGrows) {
    TClientDataSet names;
    TDataSource source;
    source.SetDataSet(&names);
    TDBGrid grid;
    // Two columns on the same field, one without a width and one fixed at 50, so both rules are
    // tried on the same values.
    grid.SetColumns({{QStringLiteral("NOMBRE"), -1, {}}, {QStringLiteral("NOMBRE"), 50, {}}});
    grid.SetDataSource(&source);
    const QString longName = QStringLiteral("MARIA DE LOS ANGELES RESTREPO");
    // The width of the bare text. A fitted column has to be wider than this, not just equal, to
    // leave room for its margins.
    const int needed = grid.fontMetrics().horizontalAdvance(longName);
    fill(names, {QStringLiteral("ANA")});
    // Fitted to "ANA", the column is still too narrow for the long name, so the growth checked
    // below can only come from the added row.
    EXPECT_LT(grid.columnWidth(0), needed);
    names.Append();
    names.FieldByName(QStringLiteral("NOMBRE")).SetAsString(longName);
    names.Post();
    // The new fit is posted as an event and no event loop runs in this test, so it is delivered by
    // hand; without this the column would keep its old width.
    QCoreApplication::sendPostedEvents(&grid);
    EXPECT_GT(grid.columnWidth(0), needed);
    EXPECT_EQ(grid.columnWidth(1), 50);
    const int fitted = grid.columnWidth(0);
    names.Close();
    // Any refit posted by the closing is delivered before the width is compared, so the check does
    // not pass just because it was still waiting.
    QCoreApplication::sendPostedEvents(&grid);
    EXPECT_EQ(grid.columnWidth(0), fitted);
}

TEST(QSDBQbe, AnErrorOfTheParameterStepEndsTheClickBeforeTheQueryChanges) {
    TClientDataSet records;
    records.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    records.SetCommandText(QStringLiteral("SELECT NOMBRE FROM T"));
    TQSDBQbe qbe;
    qbe.SetDataSet(&records);
    qbe.SetCriterio(QStringLiteral("NOMBRE"), QStringLiteral("ANA*"));
    QObject form;
    int calls = 0;
    // The handler runs directly inside Click(), so its exception travels out through the signal to
    // the caller.
    QObject::connect(&qbe, &TQSDBQbe::OnSetupParametros, &form, [&calls] {
        ++calls;
        throw Exception(QStringLiteral("Sin parámetros"));
    });
    try {
        qbe.Click();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sin parámetros"));
    }
    EXPECT_EQ(calls, 1);
    // The original text shows that the parameter step comes before the criterion is written into
    // the command. The dataset was never opened, so it must still be closed.
    EXPECT_EQ(records.CommandText(), QStringLiteral("SELECT NOMBRE FROM T"));
    EXPECT_FALSE(records.Active());
}

// OK in the criteria dialog lists again with the criteria just typed, and the control says
// what they are.
TEST(QSDBQbe, OkInTheCriteriaDialogListsAgain) {
    TClientDataSet records;
    records.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    records.SetCommandText(QStringLiteral("SELECT NOMBRE FROM T"));
    TQSDBQbe qbe;
    qbe.SetDataSet(&records);
    QObject form;
    int clicks = 0;
    QObject::connect(&qbe, &TQSDBQbe::OnSetupParametros, &form, [&clicks] { ++clicks; });
    QPushButton* criterios = nullptr;
    // Looks for the button by its object name and not by its position; it stays null if there is
    // none, and the assertion ends the test before the click.
    for (QPushButton* b : qbe.findChildren<QPushButton*>())
        criterios = b->objectName() == QStringLiteral("btnCriterios") ? b : criterios;
    ASSERT_NE(criterios, nullptr);
    // Queued before the click, which does not return while the dialog is open. The timer fires in
    // the dialog's loop, fills in the criterion of the only field and accepts.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("ANA*"));
        dialog->accept();
    });
    // The listing that follows fails, and a real error box would be modal and wait for an answer
    // nobody gives. This display swallows it.
    struct Quiet final : IMessageDisplay {
        void ShowError(const QString&, QWidget*) override {}
        void MessageBox(const QString&, const QString&, MessageIcon, QWidget*) override {}
    };
    const auto previous = SetMessageDisplay(std::make_shared<Quiet>());
    criterios->click(); // the list opens on a dataset that has no data to give: shown, not thrown
    SetMessageDisplay(previous);
    // One parameter step means that OK started one listing by itself, without a second click.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(qbe.TieneCriterios());
    // No display label was set, so the description falls back on the field's name.
    EXPECT_EQ(qbe.DescripcionCriterios(), QStringLiteral("NOMBRE ANA*"));
    EXPECT_TRUE(qbe.ConstruirConsulta().contains(QStringLiteral("LIKE")));
    // The listing that failed left the dataset as it was.
    EXPECT_FALSE(records.CommandText().contains(QStringLiteral("LIKE")))
        << records.CommandText().toStdString();
}

} // namespace

namespace {

// The dialogs themselves: "No" is the default answer, and a window that goes while its box
// is open (a plug-in unloaded meanwhile) takes the box with it and the call just returns.
TEST(DialogDisplay, TheQuestionDefaultsToNoAndABoxOutlivesNoParent) {
    // A null display brings the real message boxes into use, which are what this test examines.
    const auto previous = SetMessageDisplay(nullptr);
    // Starts as a value other than No, so the check fails if the timer never found the box.
    QMessageBox::StandardButton defaultAnswer = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        defaultAnswer = box->standardButton(box->defaultButton());
        // Pressing the default button closes the box, which lets Confirm() return.
        box->defaultButton()->click();
    });
    EXPECT_FALSE(
        MessageDisplay().Confirm(QStringLiteral("¿Seguro?"), QStringLiteral("T"), nullptr));
    EXPECT_EQ(defaultAnswer, QMessageBox::No);

    // Takes the three kinds of box in turn: question, message and error. A question whose window
    // has gone must answer false, the same as "No".
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        auto* parent = new QWidget;
        // Queued before the blocking call, so the parent is deleted while the box is open. This is
        // the only place that deletes it.
        QTimer::singleShot(0, [parent] { delete parent; });
        if (kind == 0)
            EXPECT_FALSE(
                MessageDisplay().Confirm(QStringLiteral("¿Seguro?"), QStringLiteral("T"), parent));
        else if (kind == 1)
            MessageDisplay().MessageBox(QStringLiteral("Listo"), QStringLiteral("T"),
                                        MessageIcon::Information, parent);
        else
            MessageDisplay().ShowError(QStringLiteral("Falló"), parent);
    }
    SetMessageDisplay(previous);
}

// Amounts typed as the grid shows them; a criterion that does not fit names the field's label
// and what it expects; the description reads by labels.
TEST(QSDBQbe, CriteriaReadAsTheGridShowsAndSayWhatTheyExpect) {
    TFormatSettings spanish = TFormatSettings::Neutral();
    spanish.DecimalSeparator = QLatin1Char(',');
    spanish.ThousandSeparator = QLatin1Char('.');
    // The Spanish separators apply until the end of this scope, after which the earlier settings
    // return, so other tests do not see them.
    ScopedFormatSettings settings(spanish);
    TClientDataSet records;
    records.FieldDefs().Add(QStringLiteral("COD_CUEN"), ftString, 10);
    records.FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat, 0);
    records.CreateDataSet();
    records.FieldByName(QStringLiteral("COD_CUEN")).SetDisplayLabel(QStringLiteral("Cuenta"));
    records.FieldByName(QStringLiteral("VAL_TRAN")).SetDisplayLabel(QStringLiteral("Valor"));
    TQSDBQbe qbe;
    qbe.SetDataSet(&records);
    struct Row {
        const char* criterion;
        const char* condition; ///< null: refused
    };
    // The points are thousand separators and the comma the decimal one: "-12.345,5" becomes
    // -12345.5, and with no operator it is compared with "=". "1.00.000" is refused for its group
    // of two digits, and ">1,000.00" because its separators stand the other way round.
    for (const Row& r :
         {Row{">1.000.000,00", "VAL_TRAN > 1000000"}, Row{">1000000,5", "VAL_TRAN > 1000000.5"},
          Row{"-12.345,5", "VAL_TRAN = -12345.5"}, Row{"1.00.000", nullptr},
          Row{">1,000.00", nullptr}, Row{"diez", nullptr}}) {
        SCOPED_TRACE(r.criterion);
        qbe.SetCriterio(QStringLiteral("VAL_TRAN"), QString::fromUtf8(r.criterion));
        try {
            const QString sql = qbe.ConstruirConsulta();
            // Reaching this point with a null condition means that a criterion was accepted that
            // should have been refused; the handler catches the opposite case.
            ASSERT_NE(r.condition, nullptr) << sql.toStdString();
            EXPECT_TRUE(sql.contains(QString::fromLatin1(r.condition))) << sql.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(r.condition, nullptr) << e.message().toStdString();
            // The message names the field by its label, Valor, not VAL_TRAN, and quotes the
            // criterion as it was typed.
            EXPECT_EQ(e.message(), QStringLiteral("Criterio no válido para Valor: '%1'. Se espera "
                                                  "un número como 1.000.000,00 o >1000000,5.")
                                       .arg(QString::fromUtf8(r.criterion)))
                << e.message().toStdString();
        }
    }
    // Set with the amount first, yet the description puts Cuenta first: it does not follow the
    // order of setting. Each criterion reads as typed, not as converted for the query.
    qbe.SetCriterio(QStringLiteral("VAL_TRAN"), QStringLiteral(">1.000.000,00"));
    qbe.SetCriterio(QStringLiteral("COD_CUEN"), QStringLiteral("5105*"));
    EXPECT_EQ(qbe.DescripcionCriterios(), QStringLiteral("Cuenta 5105*; Valor >1.000.000,00"));
}

// A refused criterion keeps the dialog open with its message; "Quitar filtro" clears and lists.
TEST(QSDBQbe, ARefusedCriterionKeepsTheDialogOpenAndQuitarFiltroClears) {
    TClientDataSet records;
    records.FieldDefs().Add(QStringLiteral("VAL_TRAN"), ftFloat, 0);
    records.CreateDataSet();
    TQSDBQbe qbe;
    qbe.SetDataSet(&records);
    QPushButton* quitar = qbe.findChild<QPushButton*>(QStringLiteral("btnQuitarFiltro"));
    ASSERT_NE(quitar, nullptr);
    // With no criteria there is nothing to remove, so the button is disabled.
    EXPECT_FALSE(quitar->isEnabled());
    // Keeps the messages instead of showing them, since an error box would open a second modal
    // loop on top of the criteria dialog.
    struct Recording final : IMessageDisplay {
        void ShowError(const QString& message, QWidget*) override { errors << message; }
        void MessageBox(const QString&, const QString&, MessageIcon, QWidget*) override {}
        QStringList errors;
    };
    // The test keeps its own pointer, so the messages can still be read after the earlier display
    // is back.
    auto display = std::make_shared<Recording>();
    const auto previous = SetMessageDisplay(display);
    bool stayedOpen = false;
    // The whole exchange happens in one timer call while the click below is blocked: a refused
    // criterion, OK, a valid one, OK again.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral(">diez"));
        ok->click();
        // Has to be read between the two OKs, because the second one closes the dialog.
        stayedOpen = dialog->isVisible();
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral(">10"));
        ok->click();
    });
    qbe.findChildren<QPushButton*>().at(1)->click(); // "Criterios..."
    SetMessageDisplay(previous);
    EXPECT_TRUE(stayedOpen);
    // Ends the test before first() is called on an empty list.
    ASSERT_FALSE(display->errors.isEmpty());
    // Only the first message is compared: the listing started by the second OK can add an error of
    // its own. The field has no label here, so its name appears.
    EXPECT_TRUE(display->errors.first().startsWith(
        QStringLiteral("Criterio no válido para VAL_TRAN: '>diez'. Se espera un número")))
        << display->errors.first().toStdString();
    // The refused ">diez" left no trace; the criterion kept is the one accepted afterwards.
    EXPECT_EQ(qbe.Criterio(QStringLiteral("VAL_TRAN")), QStringLiteral(">10"));
    EXPECT_TRUE(quitar->isEnabled());
    // It lists again: this dataset has no provider to ask, so that fails after the clearing.
    EXPECT_THROW(qbe.QuitarFiltro(), Exception);
    // The criteria are gone and the button is disabled although the call threw, so the clearing
    // does not depend on the listing.
    EXPECT_FALSE(qbe.TieneCriterios());
    EXPECT_FALSE(quitar->isEnabled());
}

} // namespace
