/*
 * Checks what a run needs before it starts and words the messages it shows; a failed check throws
 * RunRefused, so a normal return means the check passed.
 */
#include "run/runchecks.h"

#include "core/textrules.h"

#include <cstring>
#include <sys/stat.h>

namespace qv::run {
// Doubling keeps the end of the quoted text recognisable: a'b becomes 'a''b'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string SystemErrorText(int code) {
    std::string text = std::strerror(code);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

void CheckRunInputs(const std::string& sapUser, bool processDateReadable) {
    if (sapUser.empty())
        throw RunRefused("Identificación de Usuario SAP No existe!!!");
    if (!processDateReadable)
        throw RunRefused("Formato de Fecha de Proceso es Invalido o No Existe!!!");
}

// Whatever makes stat fail, a missing permission on a parent folder included, reads as a folder
// that does not exist. The trimmed path is returned, so callers use the one that was checked.
std::filesystem::path CheckPublicFolder(const std::string& folder) {
    const std::string trimmed(Trimmed(folder));
    if (trimmed.empty())
        throw RunRefused("No se ha parametrizado una Carpeta Pública.");
    struct stat info {};
    if (::stat(trimmed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw RunRefused("No existe la Carpeta Pública parametrizada " + Quoted(trimmed) + ".");
    return trimmed;
}

DeliveryTarget CheckDeliveryRow(const std::optional<DeliveryRow>& row) {
    if (!row)
        throw RunRefused("No se ha creado registro en \"Parametros Generales Pelmar\".");
    // "S" returns before the folder is looked at, so such a row may have no public folder. Any
    // other value, an empty one included, means fetching and needs a folder that exists.
    if (Trimmed(row->useRftp) == "S")
        return {false, {}};
    return {true, CheckPublicFolder(row->publicFolder)};
}

std::string RerunQuestion(const std::string& date, int company, const DeliveredRun& last) {
    return "La interfaz de " + date + " de la empresa " + std::to_string(company) +
           " ya se generó el " + last.ended + " (sesión " + std::to_string(last.session) +
           ", usuario " + std::string(Trimmed(last.user)) + ").";
}

} // namespace qv::run
