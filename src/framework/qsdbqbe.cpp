#include "qsdbqbe.h"

#include "messagedisplay.h"
#include "platform/clientdataset.h"
#include "platform/datepatterns.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "platform/numberpatterns.h"
#include "platform/text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace qv {
namespace {

struct Comparison {
    QString op;
    QString value;
};

// Splits a criterion into operator and value: ">= 100" gives ">=" and "100", "5105*" gives LIKE
// with the star still in place, and a plain "D" gives "=".
Comparison splitComparison(const QString& criterion) {
    const QString c = criterion.trimmed();
    // The two-character operators come first. If ">" were tried before ">=", then ">=100" would be
    // read as ">" with the value "=100".
    for (const char* op : {">=", "<=", "<>", ">", "<", "="}) {
        const QString o = QString::fromLatin1(op);
        if (c.startsWith(o))
            return {o, c.mid(o.size()).trimmed()};
    }
    if (c.contains(QLatin1Char('*')))
        return {QStringLiteral("LIKE"), c};
    return {QStringLiteral("="), c};
}

// An unknown type counts as text, so its value is quoted rather than refused as a bad number.
bool isTextField(TFieldType t) {
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar ||
           t == ftMemo || t == ftWideMemo || t == ftUnknown;
}

bool isDateField(TFieldType t) {
    return t == ftDate || t == ftDateTime || t == ftTimeStamp || t == ftTime;
}

// What a criterion of a kind of field is expected to look like, with examples in the forms
// the grid shows.
QString expectedFor(TFieldType type) {
    if (isDateField(type))
        return QStringLiteral("una fecha como %1 o >%1").arg(DateToStr(EncodeDate(2024, 1, 31)));
    if (isTextField(type))
        return QStringLiteral("un texto, un patrón con * o una comparación como >A");
    const TFormatSettings& fs = FormatSettings();
    const QString shown = QStringLiteral("1") + fs.ThousandSeparator + QStringLiteral("000") +
                          fs.ThousandSeparator + QStringLiteral("000") + fs.DecimalSeparator +
                          QStringLiteral("00");
    const QString plain = QStringLiteral("1000000") + fs.DecimalSeparator + QLatin1Char('5');
    return QStringLiteral("un número como %1 o >%2").arg(shown, plain);
}

[[noreturn]] void badValue(const QString& label, TFieldType type, const QString& value) {
    throw Exception(QStringLiteral("Criterio no válido para %1: '%2'. Se espera %3.")
                        .arg(label, value, expectedFor(type)));
}

// An amount as the grid shows it ("1.000.000,00", thousands in groups of three) or typed
// without the groups.
bool readAmount(const QString& text, double& value) {
    if (TryStrToFloat(text, value))
        return true;
    const TFormatSettings& fs = FormatSettings();
    const QString group = QRegularExpression::escape(QString(fs.ThousandSeparator));
    const QString decimal = QRegularExpression::escape(QString(fs.DecimalSeparator));
    const QRegularExpression grouped(
        QStringLiteral("^\\s*[+-]?\\d{1,3}(%1\\d{3})+(%2\\d+)?\\s*$").arg(group, decimal));
    if (!grouped.match(text).hasMatch())
        return false;
    QString plain = text;
    plain.remove(fs.ThousandSeparator);
    return TryStrToFloat(plain, value);
}

// The literals of a criterion's value; empty when the value does not fit its field.
QString numberLiteral(const QString& value) {
    double d = 0;
    if (!readAmount(value, d) || !std::isfinite(d))
        return {};
    TFormatSettings invariant = TFormatSettings::Neutral();
    return FloatToStr(d, invariant);
}

QString dateLiteral(const QString& value) {
    TDateTime d = 0;
    if (!TryStrToDateTime(value, d))
        return {};
    return QuotedStr(FormatDateTime(QStringLiteral("yyyy\"-\"mm\"-\"dd hh\":\"nn\":\"ss"), d));
}

struct FieldInfo {
    QString name;
    QString label;
    TFieldType type = ftUnknown;
};

// Uses the dataset's field objects when there are some, for their display labels. Otherwise it
// falls back to the field definitions, where the name also serves as the label.
QList<FieldInfo> fieldsOf(const TClientDataSet& ds) {
    QList<FieldInfo> out;
    if (ds.FieldCount() > 0) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            const TField& f = ds.Fields()[i];
            out.append({f.FieldName(), f.DisplayLabel(), f.DataType()});
        }
        return out;
    }
    for (const TFieldDef& d : ds.FieldDefs())
        out.append({d.Name, d.Name, d.DataType});
    return out;
}

} // namespace

TQSDBQbe::TQSDBQbe(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QSDBQbe1"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_consultar = new QPushButton(QStringLiteral("&Consultar"), this);
    m_consultar->setObjectName(QStringLiteral("btnConsultar"));
    m_criterios = new QPushButton(QStringLiteral("C&riterios..."), this);
    m_criterios->setObjectName(QStringLiteral("btnCriterios"));
    m_quitar = new QPushButton(QStringLiteral("&Quitar filtro"), this);
    m_quitar->setObjectName(QStringLiteral("btnQuitarFiltro"));
    m_quitar->setToolTip(QStringLiteral("Quita los criterios y lista de nuevo"));
    layout->addWidget(m_consultar);
    layout->addWidget(m_criterios);
    layout->addWidget(m_quitar);
    OnClickShowingErrors(m_consultar, this, [this] { Click(); });
    connect(m_criterios, &QPushButton::clicked, this, [this] { editCriteria(); });
    OnClickShowingErrors(m_quitar, this, [this] { QuitarFiltro(); });
    criteriaChanged();
}

void TQSDBQbe::criteriaChanged() {
    m_quitar->setEnabled(TieneCriterios());
}

void TQSDBQbe::LimpiarCriterios() {
    m_criteria.clear();
    criteriaChanged();
}

void TQSDBQbe::QuitarFiltro() {
    LimpiarCriterios();
    Click();
}

void TQSDBQbe::SetDataSet(TClientDataSet* dataSet) {
    m_dataSet = dataSet;
    m_baseText = dataSet ? dataSet->CommandText() : QString();
    LimpiarCriterios();
}

bool TQSDBQbe::isExcluded(const QString& fieldName) const {
    const QStringList excluded =
        ExcluirCampos.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts);
    for (const QString& e : excluded) {
        if (e.trimmed().compare(fieldName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList TQSDBQbe::CamposConsultables() const {
    QStringList names;
    if (!m_dataSet)
        return names;
    for (const FieldInfo& f : fieldsOf(*m_dataSet)) {
        if (!isExcluded(f.name))
            names << f.name;
    }
    return names;
}

void TQSDBQbe::SetCriterio(const QString& fieldName, const QString& criterion) {
    bool known = false;
    for (const QString& n : CamposConsultables())
        known = known || n.compare(fieldName, Qt::CaseInsensitive) == 0;
    if (!known)
        throw Exception(
            QStringLiteral("El campo '%1' no admite criterios de consulta").arg(fieldName));
    if (criterion.trimmed().isEmpty())
        m_criteria.remove(fieldName.toUpper());
    else
        m_criteria.insert(fieldName.toUpper(), criterion);
    criteriaChanged();
}

QString TQSDBQbe::ConstruirConsulta() const {
    if (!m_dataSet)
        return {};
    QStringList conditions;
    for (const FieldInfo& f : fieldsOf(*m_dataSet)) {
        const QString criterion = m_criteria.value(f.name.toUpper());
        if (criterion.trimmed().isEmpty() || isExcluded(f.name))
            continue;
        const Comparison c = splitComparison(criterion);
        if (c.value.isEmpty())
            badValue(f.label, f.type, criterion);
        QString column = f.name;
        QString literal;
        if (c.op == QLatin1String("LIKE")) {
            QString pattern = c.value;
            pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
            if (SQLUpperCase) {
                column = QStringLiteral("UPPER(%1)").arg(f.name);
                pattern = pattern.toUpper();
            }
            literal = QuotedStr(pattern);
        } else if (isTextField(f.type)) {
            if (SQLUpperCase)
                column = QStringLiteral("UPPER(%1)").arg(f.name);
            literal = QuotedStr(SQLUpperCase ? c.value.toUpper() : c.value);
        } else if (isDateField(f.type)) {
            literal = dateLiteral(c.value);
        } else {
            literal = numberLiteral(c.value);
        }
        if (literal.isEmpty())
            badValue(f.label, f.type, criterion.trimmed());
        conditions << QStringLiteral("%1 %2 %3").arg(column, c.op, literal);
    }
    if (conditions.isEmpty())
        return m_baseText;
    const bool hasWhere = m_baseText.toUpper().contains(QLatin1String("WHERE"));
    QString text = m_baseText;
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    for (int i = 0; i < conditions.size(); ++i) {
        const bool first = i == 0 && !hasWhere;
        text += (first ? QStringLiteral("WHERE ") : QStringLiteral("  AND ")) + conditions.at(i) +
                QLatin1Char('\n');
    }
    return text;
}

void TQSDBQbe::Click() {
    if (!m_dataSet)
        throw Exception(QStringLiteral("El control de consulta no tiene un conjunto de datos"));
    emit OnSetupParametros();
    // The list on screen stays when the server cannot answer.
    m_dataSet->Reopen(ConstruirConsulta());
}

void TQSDBQbe::editCriteria() {
    if (!m_dataSet)
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Criterios de consulta"));
    auto* outer = new QVBoxLayout(&dialog);
    auto* scroll = new QScrollArea(&dialog);
    auto* inner = new QWidget(scroll);
    auto* form = new QFormLayout(inner);
    QMap<QString, QLineEdit*> edits;
    for (const FieldInfo& f : fieldsOf(*m_dataSet)) {
        if (isExcluded(f.name))
            continue;
        auto* edit = new QLineEdit(Criterio(f.name), inner);
        edit->setPlaceholderText(QStringLiteral("valor, >valor, texto*"));
        form->addRow(f.label, edit);
        edits.insert(f.name, edit);
    }
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    outer->addWidget(buttons);
    // A criterion that does not fit its field keeps the dialog open, saying which and why.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QMap<QString, QString> before = m_criteria;
        try {
            for (auto it = edits.cbegin(); it != edits.cend(); ++it)
                SetCriterio(it.key(), it.value()->text());
            ConstruirConsulta();
        } catch (const std::exception& e) {
            m_criteria = before;
            criteriaChanged();
            ShowException(e, &dialog);
            return;
        }
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.resize(420, 480);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        SetCriterio(it.key(), it.value()->text());
    try {
        Click(); // the list on screen is the list of the criteria just set
    } catch (const std::exception& e) {
        ShowException(e, this);
    }
}

QString TQSDBQbe::DescripcionCriterios() const {
    QStringList parts;
    if (!m_dataSet)
        return {};
    for (const FieldInfo& f : fieldsOf(*m_dataSet)) {
        const QString criterion = m_criteria.value(f.name.toUpper()).trimmed();
        if (!criterion.isEmpty())
            parts << f.label + QLatin1Char(' ') + criterion;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace qv
