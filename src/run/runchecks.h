#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv::run {

/// @brief A check that refuses a run before anything changed; the message is what the
/// clerk reads.
class RunRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// @brief The company's delivery row (GN_PAKAC) as stored.
struct DeliveryRow {
    std::string publicFolder; ///< ARC_PHAT
    std::string useRftp;      ///< USA_RFTP
};

/// @brief Where a run's files go: fetched into the public folder, or left on the server
/// for the transfer (USA_RFTP "S").
struct DeliveryTarget {
    bool fetch = false;
    std::filesystem::path folder; ///< the public folder, without surrounding blanks
};

/// @brief `text` in single quotes, a quote inside doubled, as messages name paths.
std::string Quoted(const std::string& text);

/// @brief The system's text for an errno value, without trailing blanks or periods, as the
/// run's messages quote it.
std::string SystemErrorText(int code);

/// @brief The inputs of a run: an authorised SAP user (blanks count as one) and a process
/// date that reads as a date. @throws RunRefused with the first that fails.
void CheckRunInputs(const std::string& sapUser, bool processDateReadable);

/// @brief The delivery row of the company, absent when there is none.
/// @throws RunRefused "No se ha creado registro en "Parametros Generales Pelmar".", "No se
/// ha parametrizado una Carpeta Pública." or "No existe la Carpeta Pública parametrizada
/// '<folder>'." (a link to a folder is followed).
DeliveryTarget CheckDeliveryRow(const std::optional<DeliveryRow>& row);

/// @brief The public folder's check alone, for a folder given by other means.
/// @throws RunRefused as CheckDeliveryRow.
std::filesystem::path CheckPublicFolder(const std::string& folder);

/// @brief The last delivered pair of a company and process date.
struct DeliveredRun {
    std::string ended; ///< when it was delivered, as shown to the clerk
    int32_t session = 0;
    std::string user;
};

/// @brief "La interfaz de <date> de la empresa <company> ya se generó el <ended> (sesión
/// <session>, usuario <user>)." — what a run of a delivered company and date asks or says.
std::string RerunQuestion(const std::string& date, int company, const DeliveredRun& last);

} // namespace qv::run
