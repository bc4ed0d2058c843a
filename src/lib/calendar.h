#pragma once

#include "platform/datetime.h"

#include <QChar>
#include <QString>
#include <cstdint>

namespace qv {

class Variant;

/// @brief Date arithmetic of payroll work: parts of a date, first and last days, a tolerant
/// date constructor, shifting by days, weeks, months or years, and day counts in the real
/// ("A") and the commercial ("C", twelve 30-day months) calendar.
///
/// No state: every function is thread-safe. Leap years follow the payroll rule (every year
/// divisible by 4, so 1900 and 2100 too); the platform's own encoding stays Gregorian, which
/// is why 29 February 1900 or 2100 fails to encode.
class TGnCalendario {
  public:
    /// @brief True exactly when `Year` is divisible by 4.
    static bool EsBisiesto(uint16_t Year);

    /// @brief The year, month and day of a date-time.
    /// @throws Exception (Conversion) outside years 1 to 9999.
    static uint16_t Year(TDateTime pTDFecha);
    static uint16_t Month(TDateTime pTDFecha);
    static uint16_t Day(TDateTime pTDFecha);

    /// @brief 1 January, 31 December, the first and the last day of the year or month of
    /// the date-time, as dates (time of day dropped).
    /// @throws Exception (Conversion) for a date outside the platform's range;
    /// UltimoDiaDelMes also for 29 to 31 January 1900 or 2100 (see EncodeDateC).
    static TDateTime EneroPrimero(TDateTime pDTFecha);
    static TDateTime DiciembreUltimo(TDateTime pDTFecha);
    static TDateTime PrimerDiaDelMes(TDateTime pDTFecha);
    static TDateTime UltimoDiaDelMes(TDateTime pDTFecha);

    /// @brief A date from a year, a month that may lie outside 1 to 12 (13 is January of
    /// the next year, 0 December of the previous one) and a day clamped to the month
    /// (31 April becomes 30, 30 February becomes 29 or 28).
    /// @throws Exception (Conversion) when the clamped date does not exist: a day below 1 or
    /// above 31, a year outside 1 to 9999, 29 February 1900 or 2100.
    static TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia);

    /// @brief The date-time shifted by `pSmCantidad` units: "D" days and "S" weeks keep the
    /// time of day; "M" months and "A" or "Y" years give a date, its day clamped to the
    /// month. The letter's case does not count. `pBoAjusteUnDia` adds one day first.
    /// @throws Exception (General) "Unidad de Tiempo inválida para la función SumaAFecha"
    /// for any other letter; Exception (Conversion) as EncodeDateC.
    static TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                bool pBoAjusteUnDia);

    /// @brief As SumaAFecha, except that unit "D" with calendar "C" (upper case only) also
    /// skips every 31st of the span from the (adjusted) date to the date plus the amount;
    /// a 31st reached only through the skipped days is not skipped. Negative amounts skip
    /// nothing.
    /// @throws as SumaAFecha.
    static TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                      bool pBoAjusteUnDia, QChar pChTipoCalen);

    /// @brief Commercial end day: the last day of February (29 in a leap year, 28 otherwise)
    /// and any 31st become 30. Year and month are never changed.
    static void ValidarLimFecCalCom(uint16_t& pWoYear, uint16_t& pWoMonth, uint16_t& pWoDay);

    /// @brief Commercial start day: any 31st becomes 30; February is left alone.
    static void ValidarLimFecCalComInic(uint16_t& pWoYear, uint16_t& pWoMonth, uint16_t& pWoDay);

    /// @brief Days of the period, both ends counted. Kind "A": whole days of the absolute
    /// difference plus 1. Kind "C": commercial days, negative when the end comes first. Only
    /// the first character of the kind counts, and its case does; any other kind gives 0.
    /// Counts outside the signed 16-bit range wrap.
    /// @throws Exception (Conversion) for a date outside years 1 to 9999 (kind "C").
    static int16_t DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                             const QString& pStTipoDeCalentario);

    /// @brief As DiasEntre, except that kind "A" is signed (end − start + 1, truncated) and
    /// kind "C" normalises the start with ValidarLimFecCalComInic.
    static int16_t DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                   const QString& pStTipoDeCalentario);

    /// @brief True when the value converts to a date-time (a date, a number, a text in the
    /// short date format); false when that conversion fails.
    /// @throws Exception of any kind other than VariantConversion that the conversion raises.
    static bool EsFecha(const Variant& pVrFecha);

    /// @brief Spanish name of month 1 to 12 in capitals: in full for "C" (upper case only),
    /// in three letters for any other letter; empty for any other month.
    static QString NombreMes(int16_t pSmMes, QChar pChTipo);
};

} // namespace qv
