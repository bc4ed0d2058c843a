#pragma once

#include <QPointer>

namespace qv {

class TDtmGnLibre;
class TDtmVorpane;
class TFrmVorpane;

// The plug-in's three modules while it is loaded (created in this order, destroyed in the
// reverse one); null otherwise. Held by QPointer: a host that embeds the form in a window of
// its own may destroy it with that window.
inline QPointer<TDtmGnLibre> DtmGnLibre;
inline QPointer<TDtmVorpane> DtmVorpane;
inline QPointer<TFrmVorpane> FrmVorpane;

/// @brief The module, for code that cannot work without it.
/// @throws Exception when the plug-in has not created it (or destroyed it already).
TDtmVorpane& RequireDtmVorpane();
TDtmGnLibre& RequireDtmGnLibre();

} // namespace qv
