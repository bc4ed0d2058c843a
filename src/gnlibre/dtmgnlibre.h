#pragma once

#include "lib/calendar.h"
#include "lib/datasethelpers.h"
#include "lib/divipol.h"
#include "lib/filenaming.h"
#include "lib/requery.h"
#include "lib/rounding.h"
#include "lib/stopwatch.h"
#include "log/dbsession.h"
#include "log/errorlog.h"
#include "log/flagslog.h"
#include "report/errorreportbinding.h"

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
    Q_OBJECT

  public:
    /// @brief A module owned by `parent` (the host application object), or by nobody.
    explicit TDtmGnLibre(QObject* parent = nullptr);
    ~TDtmGnLibre() override;
};

} // namespace qv
