#pragma once

#include "calendar.h"
#include "datasethelpers.h"
#include "divipol.h"
#include "log/dbsession.h"
#include "log/errorlog.h"
#include "log/errorreportbinding.h"
#include "log/flagslog.h"
#include "filenaming.h"
#include "requery.h"
#include "rounding.h"
#include "stopwatch.h"

#include <QObject>

namespace qv {

/// @brief The general library module: one object owned by the host application, offering
/// the operations of each concern base under their own names (`SumaAFecha`, `Cronometro`,
/// `RedondearVenez`, `GenerarSecuenciaArchivo`, ...).
///
/// Each base holds one concern; the module adds no behaviour of its own.
class TDtmGnLibre : public QObject,
                    public TGnCalendario,
                    public TGnCronometro,
                    public TGnRedondeo,
                    public TGnArchivos,
                    public TGnReConsulta,
                    public TGnAyudasDataset,
                    public TGnDiviPol,
                    public TGnLogErrores,
                    public TGnSesionBD,
                    public TGnBanderas,
                    public TGnReporteErrores {
public:
    /// @brief A module owned by `parent` (the host application object), or by nobody.
    explicit TDtmGnLibre(QObject* parent = nullptr);
    ~TDtmGnLibre() override;
};

} // namespace qv
