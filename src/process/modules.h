#pragma once

namespace qv {

class TDtmGnLibre;
class TDtmVorpane;
class TFrmVorpane;

// The plug-in's three modules while it is loaded (created in this order, destroyed in the
// reverse one); null otherwise.
inline TDtmGnLibre* DtmGnLibre = nullptr;
inline TDtmVorpane* DtmVorpane = nullptr;
inline TFrmVorpane* FrmVorpane = nullptr;

} // namespace qv
