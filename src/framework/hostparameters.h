#pragma once

#include "platform/text.h"

#include <QString>
#include <QStringList>

namespace qv {

/// @brief Splits the host parameter string into words and quoted values.
///
/// Only blanks separate words (a tab stays inside its word); a double quote that begins a
/// word opens a value that runs to the next double quote and keeps its blanks; an opening
/// quote without a closing one gives an empty entry and the rest is read as words. A double
/// quote inside or at the end of a word is dropped and the word goes on. Entries are
/// trimmed of characters up to code 32; leading blanks and "" give an empty entry.
///
/// Entries whose upper-case form begins with "AND" are taken out of the list; the one
/// nearest the front is returned in `condition` (empty when there is none).
void CargarParametros(const QString& parameterString, QStringList& params, QString& condition);

} // namespace qv
