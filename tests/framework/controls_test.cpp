#include "framework/qsdbqbe.h"

#include "platform/clientdataset.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

TEST(QSDBQbe, AnErrorOfTheParameterStepEndsTheClickBeforeTheQueryChanges) {
    TClientDataSet records;
    records.FieldDefs().Add(QStringLiteral("NOMBRE"), ftString, 40);
    records.SetCommandText(QStringLiteral("SELECT NOMBRE FROM T"));
    TQSDBQbe qbe;
    qbe.SetDataSet(&records);
    qbe.SetCriterio(QStringLiteral("NOMBRE"), QStringLiteral("ANA*"));
    QObject form;
    int calls = 0;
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
    EXPECT_EQ(records.CommandText(), QStringLiteral("SELECT NOMBRE FROM T"));
    EXPECT_FALSE(records.Active());
}

} // namespace
