#pragma once

#include "platform/datetime.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace qv {

/// @brief Everything the error report prints, as plain values.
///
/// Error lines may hold "<b>"..."</b>" (see errorreportmarkup.h) and line breaks (CR LF, LF
/// or CR), which start a new printed line inside the same band.
struct ErrorReportData {
    QImage logo; ///< company logo; a null image leaves the logo box blank
    QString companyName;
    QString taxId; ///< printed after "NIT: "
    QString title;
    QString definition;
    QString programCode;       ///< printed in the footer after "PelmaR: "
    QString userCode;          ///< printed in the footer after "Usuario: "
    QStringList inMemoryLines; ///< printed first, in this order
    QStringList storedLines;   ///< printed after the in-memory lines, in this order
    TDateTime preparedAt = 0;  ///< date and time of preparation, printed in the header
};

} // namespace qv
