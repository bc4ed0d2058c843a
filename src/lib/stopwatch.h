#pragma once

#include "platform/datetime.h"

#include <QChar>
#include <QString>
#include <cstdint>

namespace qv {

/// @brief Five numbered stopwatches (1 to 5) shared by the whole process, adding to a time
/// of day, and the text of an elapsed time.
///
/// The stopwatch table is process-wide, zero at start, and thread-safe without locks: each
/// slot is one atomic date-time, so two threads may start and read stopwatches at once (a
/// read sees the latest completed start). The other functions keep no state.
class TGnCronometro {
  public:
    /// @brief Action "I" stores the current local date-time in the slot and returns it;
    /// action "R" returns the current date-time minus the slot (a stopwatch never started
    /// holds zero, so it returns the current date-time). Letters are case-sensitive.
    /// @throws Exception (General) "Accion inválida para la función Cronometro" for any
    /// other action, leaving the table unchanged; Exception (ListIndex) for a stopwatch
    /// number outside 1 to 5.
    static TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion);

    /// @brief Cronometro(n, "I") with the result dropped.
    static void IniciarCronometro(uint8_t pByCronometro);

    /// @brief Cronometro(n, "R"): the duration in days since the stopwatch was started.
    static double GetTiempoCronometro(uint8_t pByCronometro);

    /// @brief The time of day of `pTDTiempo` (date dropped) with `pSmCantidad` added to one
    /// part: "H" hours, "M" minutes, "S" seconds, "L" milliseconds, in either case; any other
    /// letter adds nothing. Carries go upward only and never into days.
    ///
    /// A part taken below zero is not borrowed from the larger parts: it is no time of day
    /// and fails like an hour of 24 (so 10:05 minus 10 minutes fails, 10:30 minus 10 gives
    /// 10:20).
    /// @throws Exception (Conversion), the platform's invalid-time error, when after the
    /// carries the hour is 24 or more or the changed part is below zero.
    static TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo);

    /// @brief The span from start to end as "<d>D:<h>H:<m>M:<s>S.", milliseconds dropped;
    /// every part truncates toward zero, so a negative span gives parts of zero or below
    /// ("0D:0H:-1M:-30S." for an end 90 seconds before the start).
    ///
    /// The span is counted in whole milliseconds, the resolution of date-times, taking the
    /// nearest one: the difference of two date-times carries a representation error of a
    /// fraction of a millisecond that must not cost a whole second (25 hours is
    /// "1D:1H:0M:0S.", not "1D:0H:59M:59S.").
    static QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina);
};

} // namespace qv
