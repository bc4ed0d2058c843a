#pragma once

#include <QString>

namespace qv {

/// @brief The installation root, without a trailing "/": $PELMAR_ROOT when set, else
/// $XDG_DATA_HOME/pelmar, else $HOME/.local/share/pelmar.
QString PelmarRoot();

/// @brief `relative` (parts separated by "/" or "\") joined under PelmarRoot(). Each part
/// that does not exist as written but exists in another letter case takes that spelling,
/// so "Version/Textos.ini" finds version/textos.ini; the first part not found at all and
/// those after it stay as written.
QString PelmarPath(const QString& relative);

} // namespace qv
