// The host's parameter string: it always splits, into trimmed entries none of which is the
// condition, and the condition begins with AND.
#include "framework/hostparameters.h"
#include "qtfuzzsupport.h"

using namespace qv;

namespace {

bool isTrimmed(const QString& entry) {
    return TrimControl(entry) == entry;
}

bool isCondition(const QString& entry) {
    return entry.toUpper().startsWith(QLatin1String("AND"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::Text(data, size);
    QStringList params{QStringLiteral("left over")};
    QString condition = QStringLiteral("AND left over");
    CargarParametros(text, params, condition);
    fuzz::Check(condition.isEmpty() || isCondition(condition), "the condition begins with AND",
                condition);
    fuzz::Check(isTrimmed(condition), "the condition is trimmed", condition);
    for (const QString& entry : params) {
        fuzz::Check(isTrimmed(entry), "entries are trimmed", entry);
        fuzz::Check(!isCondition(entry), "conditions are taken out of the entries", entry);
    }
    fuzz::Check(params.size() <= text.size(), "no more entries than characters", text);
    return 0;
}
