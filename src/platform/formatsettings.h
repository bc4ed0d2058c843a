#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace qv {

/// @brief The locale-dependent formats that the date and number conversions use.
///
/// Patterns use the platform's date pattern language (see datepatterns.h): `d`, `m`, `yyyy`,
/// `h`, `n`, `s`, with "/" and ":" standing for the separators below.
struct TFormatSettings {
    QString ShortDatePattern = QStringLiteral("dd/mm/yyyy");
    QString LongDatePattern = QStringLiteral("dddd, d mmmm yyyy");
    QString ShortTimePattern = QStringLiteral("hh:nn");
    QString LongTimePattern = QStringLiteral("hh:nn:ss");
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QStringList ShortMonthNames; ///< 12 names, January first
    QStringList LongMonthNames;  ///< 12 names, January first
    QStringList ShortDayNames;   ///< 7 names, Sunday first
    QStringList LongDayNames;    ///< 7 names, Sunday first

    /// @brief The neutral settings used for the "C" and "POSIX" locales: day-first dates
    /// dd/mm/yyyy, point as decimal separator, comma for thousands, English names.
    static TFormatSettings Neutral();

    /// @brief Settings of a named locale such as "es_CO.UTF-8" or "en_US"; "C", "POSIX" and
    /// the empty name give Neutral(). Two-digit years of the locale become four digits.
    static TFormatSettings FromLocale(const QString& localeName);

    /// @brief Settings from the environment: dates from LC_ALL, else LC_TIME, else LANG;
    /// numbers from LC_ALL, else LC_NUMERIC, else LANG.
    static TFormatSettings FromEnvironment();
};

/// @brief `pattern` (a short date pattern) with the day and the month in two digits, in the
/// locale's order: "d/m/yyyy" gives "dd/mm/yyyy", "m/d/yyyy" "mm/dd/yyyy".
QString TwoDigitDayAndMonth(const QString& pattern);

/// @brief The process-wide settings, initialised from the environment on first use.
/// Reading is safe from any thread as long as no thread changes them at the same time.
TFormatSettings& FormatSettings();

/// @brief Replaces the process-wide settings.
void SetFormatSettings(const TFormatSettings& settings);

/// @brief Sets the process-wide settings for its lifetime and restores the earlier ones.
class ScopedFormatSettings {
  public:
    explicit ScopedFormatSettings(const TFormatSettings& settings);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings&) = delete;
    ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

  private:
    TFormatSettings m_saved;
};

} // namespace qv
