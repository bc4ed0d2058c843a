/*
 * Shifts dates, counts the days between them and names months under payroll calendar rules. Month
 * and year shifts decode the date and rebuild it through encodeClamped, which settles the month
 * before clamping the day; day and week shifts go through shiftDays and keep the time of day.
 * Commercial counts decode both ends, normalise their days and subtract on a 360-day year.
 * Clamping accepts 29 February 1900 while EncodeDate refuses it, so that date surfaces as an
 * exception.
 */
#include "calendar.h"

#include "platform/error.h"
#include "platform/variant.h"

#include <cmath>

namespace qv {
namespace {

struct Ymd {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
};

Ymd decode(TDateTime value) {
    Ymd r;
    DecodeDate(value, r.year, r.month, r.day);
    return r;
}

bool isLeapByRule(int year) {
    return year % 4 == 0;
}

bool isThirtyDayMonth(int month) {
    return month == 4 || month == 6 || month == 9 || month == 11;
}

int lastFebruaryDay(int year) {
    return isLeapByRule(year) ? 29 : 28;
}

// Days below 1 or above 31 pass through unchanged, so EncodeDate refuses them instead of their
// being quietly corrected. Asking for 30 February gives 28 in 2023 and 29 in 2024.
int clampDayToMonth(int year, int month, int day) {
    if (isThirtyDayMonth(month) && day == 31)
        return 30;
    if (month == 2 && day >= 29 && day <= 31)
        return lastFebruaryDay(year);
    return day;
}

// EncodeDateC on plain integers, so that month + amount cannot wrap on the way.
TDateTime encodeClamped(int year, int month, int day) {
    if (month > 12) {
        // Subtracting 1 first keeps December in its own year: month 24 gives 23 / 12 = 1 year and
        // month 12, month 25 gives 2 years and month 1.
        const int years = (month - 1) / 12;
        year += years;
        month -= 12 * years;
    } else if (month < 1) {
        // Month 0 goes back one year to month 12; month -12 goes back two years, again to month
        // 12.
        const int years = (12 - month) / 12;
        year -= years;
        month += 12 * years;
    }
    return EncodeDate(year, month, clampDayToMonth(year, month, day));
}

// Whole days later with the same time of day; plain addition would turn the time around
// when crossing day 0, because earlier days count their time forward from midnight.
TDateTime shiftDays(TDateTime value, double days) {
    return ComposeDateTime(std::trunc(value) + days, value);
}

[[noreturn]] void failUnit() {
    throw Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
}

bool isDaysUnit(QChar unit) {
    return unit.toUpper() == u'D';
}

// The 31sts among the days from `from` to `from` + `amount`, both included.
int thirtyFirstsWithin(TDateTime from, int amount) {
    if (amount < 0)
        return 0;
    // The time of day is dropped so that a 31st at either end of the span compares as inside it.
    const TDateTime first = DateOf(from);
    const TDateTime last = first + amount;
    const Ymd start = decode(first);
    int year = start.year;
    int month = start.month;
    TDateTime monthStart = first - (start.day - 1);
    int count = 0;
    while (monthStart <= last) {
        const int length = DaysInMonth(year, month);
        // In a shorter month this date falls in the following month, which is why the length is
        // tested as well.
        const TDateTime thirtyFirst = monthStart + 30;
        if (length == 31 && thirtyFirst >= first && thirtyFirst <= last)
            ++count;
        monthStart += length;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return count;
}

// Going through 64 bits keeps the conversion from double defined for large counts; the narrowing
// then wraps, so 40000 becomes -25536.
int16_t toSmallInt(double count) {
    return static_cast<int16_t>(static_cast<int64_t>(count));
}

// Empty text gives the null character, which matches no calendar kind, so the day counts answer 0.
QChar kindOf(const QString& text) {
    return text.isEmpty() ? QChar() : text.at(0);
}

// True when the period runs from the last day of one February to the day before the last day of
// another, as 28 February 2022 to 27 February 2023. Both dates must carry no time of day, since
// they are compared with whole dates.
bool isFebruaryAnniversary(TDateTime ini, TDateTime fin, const Ymd& start, const Ymd& end) {
    return start.month == 2 && end.month == 2 && ini == TGnCalendario::UltimoDiaDelMes(ini) &&
           fin + 1 == TGnCalendario::UltimoDiaDelMes(fin);
}

enum class StartRule { Commercial, CommercialInic };

int16_t commercialDays(TDateTime ini, TDateTime fin, StartRule rule) {
    Ymd s = decode(ini);
    Ymd e = decode(fin);
    const bool anniversary = isFebruaryAnniversary(ini, fin, s, e);
    // Moves 27 February 2023 to the 28th, which ValidarLimFecCalCom can then turn into 30.
    if (anniversary)
        ++e.day;
    if (rule == StartRule::CommercialInic)
        TGnCalendario::ValidarLimFecCalComInic(s.year, s.month, s.day);
    else if (anniversary || s.month != 2)
        TGnCalendario::ValidarLimFecCalCom(s.year, s.month, s.day);
    TGnCalendario::ValidarLimFecCalCom(e.year, e.month, e.day);
    const int days = (e.year - s.year) * 360 + (e.month - s.month) * 30 + (e.day - s.day);
    // 1 to 31 January gives 30 - 1 + 1 = 30. In an anniversary the end was already advanced one
    // day, so adding 1 again would count it twice: 28 February 2022 to 27 February 2023 gives 360
    // under StartRule::Commercial.
    return static_cast<int16_t>(anniversary ? days : days + 1);
}

} // namespace

bool TGnCalendario::EsBisiesto(uint16_t Year) {
    return isLeapByRule(Year);
}

uint16_t TGnCalendario::Year(TDateTime pTDFecha) {
    return decode(pTDFecha).year;
}
uint16_t TGnCalendario::Month(TDateTime pTDFecha) {
    return decode(pTDFecha).month;
}
uint16_t TGnCalendario::Day(TDateTime pTDFecha) {
    return decode(pTDFecha).day;
}

TDateTime TGnCalendario::EneroPrimero(TDateTime pDTFecha) {
    return EncodeDate(decode(pDTFecha).year, 1, 1);
}

TDateTime TGnCalendario::DiciembreUltimo(TDateTime pDTFecha) {
    return EncodeDate(decode(pDTFecha).year, 12, 31);
}

TDateTime TGnCalendario::PrimerDiaDelMes(TDateTime pDTFecha) {
    const Ymd d = decode(pDTFecha);
    return EncodeDate(d.year, d.month, 1);
}

TDateTime TGnCalendario::UltimoDiaDelMes(TDateTime pDTFecha) {
    // The clamped shift cannot skip a month: 31 January 2023 goes to 28 February, then to 1
    // February, and one day less is 31 January.
    return PrimerDiaDelMes(SumaAFecha(1, u'm', pDTFecha, false)) - 1;
}

TDateTime TGnCalendario::EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) {
    return encodeClamped(pSmAno, pSmMes, pSmDia);
}

TDateTime TGnCalendario::SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                    bool pBoAjusteUnDia) {
    // The extra day comes before the shift, and the order matters: 28 February 2023 plus one month
    // gives 1 April this way, not 29 March.
    const TDateTime d = pBoAjusteUnDia ? shiftDays(pTDFecha, 1) : pTDFecha;
    switch (pChUnidad.toUpper().unicode()) {
    case u'D':
        return shiftDays(d, pSmCantidad);
    case u'S':
        return shiftDays(d, 7.0 * pSmCantidad);
    case u'M': {
        const Ymd p = decode(d);
        // 30 November 2023 plus 3 months is month 14, so February 2024, with the day clamped to
        // 29.
        return encodeClamped(p.year, p.month + pSmCantidad, p.day);
    }
    case u'A':
    case u'Y': {
        const Ymd p = decode(d);
        return encodeClamped(p.year + pSmCantidad, p.month, p.day);
    }
    default:
        failUnit();
    }
}

TDateTime TGnCalendario::SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                          bool pBoAjusteUnDia, QChar pChTipoCalen) {
    if (!isDaysUnit(pChUnidad) || pChTipoCalen != u'C')
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
    const TDateTime d = pBoAjusteUnDia ? shiftDays(pTDFecha, 1) : pTDFecha;
    // 30 January plus 2 days spans 31 January, so the shift is 3 days and the result 2 February.
    return shiftDays(d, pSmCantidad + thirtyFirstsWithin(d, pSmCantidad));
}

void TGnCalendario::ValidarLimFecCalCom(uint16_t& pWoYear, uint16_t& pWoMonth, uint16_t& pWoDay) {
    if (pWoMonth == 2) {
        if (pWoDay == lastFebruaryDay(pWoYear))
            pWoDay = 30;
        return;
    }
    if (pWoDay == 31)
        pWoDay = 30;
}

void TGnCalendario::ValidarLimFecCalComInic(uint16_t& /*pWoYear*/, uint16_t& /*pWoMonth*/,
                                            uint16_t& pWoDay) {
    if (pWoDay == 31)
        pWoDay = 30;
}

int16_t TGnCalendario::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                 const QString& pStTipoDeCalentario) {
    switch (kindOf(pStTipoDeCalentario).unicode()) {
    case u'A':
        return toSmallInt(std::trunc(std::fabs(pDTFechaFin - pDTFechaIni)) + 1);
    case u'C':
        return commercialDays(pDTFechaIni, pDTFechaFin, StartRule::Commercial);
    default:
        return 0;
    }
}

int16_t TGnCalendario::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                       const QString& pStTipoDeCalentario) {
    switch (kindOf(pStTipoDeCalentario).unicode()) {
    case u'A':
        // The sign is kept: 10 January back to 1 January gives -8 here, where DiasEntre gives 10.
        return toSmallInt(std::trunc(pDTFechaFin - pDTFechaIni + 1));
    case u'C':
        return commercialDays(pDTFechaIni, pDTFechaFin, StartRule::CommercialInic);
    default:
        return 0;
    }
}

bool TGnCalendario::EsFecha(const Variant& pVrFecha) {
    try {
        static_cast<void>(pVrFecha.toDateTime());
        return true;
    } catch (const Exception& e) {
        // Only a failed conversion means "not a date"; other errors must still reach the caller.
        if (e.kind() == ErrorKind::VariantConversion)
            return false;
        throw;
    }
}

QString TGnCalendario::NombreMes(int16_t pSmMes, QChar pChTipo) {
    static const char* const full[] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                       "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                       "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    if (pSmMes < 1 || pSmMes > 12)
        return {};
    const QString name = QString::fromLatin1(full[pSmMes - 1]);
    return pChTipo == u'C' ? name : name.left(3);
}

} // namespace qv
