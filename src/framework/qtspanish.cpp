/*
 * Loads Qt's Spanish texts into the application at most once and can take them out again, and
 * picks a Spanish locale for dates. Installing and removing share one guarded pointer to the
 * translator, which tells whether it is in place.
 */
#include "qtspanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace qv {
namespace {

// The pointer becomes null when the translator is deleted, by RemoveQtSpanish or with its
// application, so a later InstallQtSpanish loads it afresh.
QPointer<QTranslator>& installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

} // namespace

bool InstallQtSpanish() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (installed())
        return true;
    // The application owns it, so that it goes with an application that ends first.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_es"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed() = translator;
    return true;
}

void RemoveQtSpanish() {
    if (QTranslator* translator = installed()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

QLocale SpanishLocale() {
    // A default-constructed QLocale is the application's default locale. English of the United
    // States, for example, gives Spanish of the United States.
    const QLocale system;
    if (system.language() == QLocale::Spanish)
        return system;
    return QLocale(QLocale::Spanish, system.territory());
}

} // namespace qv
