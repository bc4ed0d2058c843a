#include "hostparameters.h"

namespace qv {
namespace {

constexpr QChar kBlank = QLatin1Char(' ');
constexpr QChar kQuote = QLatin1Char('"');

// Reads one entry from the front of `rest` and drops what it consumed.
QString takeEntry(QString& rest) {
    QString token;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        const bool opensValue = c == kQuote && i == 0;
        if (c != kBlank && c != kQuote)
            token += c;
        if (c == kBlank || TrimControl(token) == TrimControl(rest)) {
            rest = TrimControl(rest.mid(c == kBlank ? i + 1 : rest.size()));
            return TrimControl(token);
        }
        if (opensValue) {
            const QString afterQuote = rest.mid(1);
            const qsizetype close = afterQuote.indexOf(kQuote);
            const QString value = close < 0 ? QString() : afterQuote.left(close);
            rest = TrimControl(close < 0 ? afterQuote : afterQuote.mid(close + 1));
            return TrimControl(value);
        }
    }
    // Only reached for a word ending in quotes that the test above could not match.
    rest.clear();
    return TrimControl(token);
}

} // namespace

void CargarParametros(const QString& parameterString, QStringList& params, QString& condition) {
    params.clear();
    QString rest = parameterString;
    while (!TrimControl(rest).isEmpty())
        params.append(takeEntry(rest));

    condition.clear();
    for (qsizetype i = params.size() - 1; i >= 0; --i) {
        if (params.at(i).toUpper().startsWith(QLatin1String("AND"))) {
            condition = params.at(i);
            params.removeAt(i);
        }
    }
}

} // namespace qv
