/*
 * Shows and edits the delivery row of one company. RunCompanyCommand() loads the row, or starts
 * from defaults, applies the given options to that copy in memory, and saves it only after all of
 * them have passed their checks. One bad value therefore leaves the table as it was. Without
 * options it only reads.
 */
#include "cli/company_command.h"

#include "base/option_text.h"
#include "base/server_error.h"
#include "base/text.h"
#include "core/civildate.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"
#include "db/company_option.h"
#include "db/dialect.h"

#include <optional>
#include <ostream>

namespace qv::server {
namespace {

constexpr const char* kAuditUser = "QVSERVER";
constexpr size_t kLongestFolder = 255; // ARC_PHAT's column size

// The initial values are also the starting point for a company that has no row yet.
struct DeliveryRow {
    std::string useRftp = "N";
    std::string publicFolder; // empty: none
};

// An absent row gives nullopt rather than defaults, so the caller can tell "not configured" from
// "configured with the defaults". Values are trimmed so that padding doesn't defeat the comparison
// with "S" in print().
std::optional<DeliveryRow> load(Connection& db, int company) {
    const auto row = QueryRow(db, "SELECT USA_RFTP, ARC_PHAT FROM GN_PAKAC WHERE COD_EMPR = ?1",
                              {int64_t{company}});
    if (row.empty())
        return std::nullopt;
    return DeliveryRow{std::string(Trimmed(TextOf(row[0]))), std::string(Trimmed(TextOf(row[1])))};
}

void apply(DeliveryRow& row, const std::string& option, const std::string& value) {
    const std::string trimmed(Trimmed(value));
    if (option == "use-rftp") {
        // Either case is accepted, but upper case is kept: " s " becomes "S".
        if (!EqualsIgnoringCase(trimmed, "S") && !EqualsIgnoringCase(trimmed, "N"))
            ThrowInvalid("--use-rftp debe ser S o N: '" + value + "'");
        row.useRftp = ToUpper(trimmed);
    } else if (option == "public-folder") {
        // The clients open the folder: a relative one would depend on where each was started.
        if (!trimmed.empty() && trimmed.front() != '/')
            ThrowInvalid("--public-folder debe ser una carpeta absoluta: '" + value + "'");
        // The limit counts characters, not bytes, so accented letters count once. An empty value
        // passes and clears the folder.
        if (!IsValidUtf8(trimmed) || Utf8CharacterCount(trimmed) > kLongestFolder)
            ThrowInvalid("--public-folder debe ser un texto UTF-8 de 255 caracteres como máximo");
        row.publicFolder = trimmed;
    } else {
        ThrowInvalid(UnknownOptionText(option, "company"));
    }
}

void save(Connection& db, int company, const DeliveryRow& row) {
    const SqlValue folder = row.publicFolder.empty() ? SqlValue() : SqlValue(row.publicFolder);
    Transaction transaction(db);
    // Deleting first lets the same insert serve new and existing rows. Columns the insert doesn't
    // name are not carried over.
    Execute(db, "DELETE FROM GN_PAKAC WHERE COD_EMPR = ?1", {int64_t{company}});
    Execute(db,
            "INSERT INTO GN_PAKAC (COD_EMPR, USA_RFTP, ARC_PHAT, ACT_USUA, ACT_HORA, ACT_ESTA) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'M')",
            {int64_t{company}, row.useRftp, folder, std::string(kAuditUser),
             FormatTimestamp(LocalNow())});
    transaction.commit();
}

void print(std::ostream& out, int company, const DeliveryRow& row) {
    out << "Parámetros de entrega de la empresa " << company << ":\n"
        << "  public-folder  " << (row.publicFolder.empty() ? "(ninguna)" : row.publicFolder)
        << '\n'
        << "  use-rftp       " << row.useRftp
        << (row.useRftp == "S" ? "  (los archivos no se copian en la carpeta pública)\n"
                               : "  (el cliente copia los archivos en la carpeta pública)\n");
}

} // namespace

const std::set<std::string>& CompanyCommandOptions() {
    static const std::set<std::string> options = {"company", "public-folder", "use-rftp"};
    return options;
}

int RunCompanyCommand(Connection& db, const std::map<std::string, std::string>& values,
                      std::ostream& out) {
    const int company = CompanyOption(values);
    RequireCompany(db, company);
    const auto stored = load(db, company);
    // Options left out keep their stored values: giving only --use-rftp leaves the folder alone.
    DeliveryRow row = stored.value_or(DeliveryRow{});
    bool changed = false;
    for (const auto& [option, value] : values) {
        if (option == "company" || option == "db")
            continue;
        apply(row, option, value);
        changed = true;
    }
    // Merely looking must not create a row.
    if (!stored && !changed) {
        out << "La empresa " << company
            << " no tiene parámetros de entrega; créelos con --public-folder CARPETA o "
               "--use-rftp S.\n";
        return 0;
    }
    // Repeating a stored value still counts as a change and renews ACT_HORA.
    if (changed)
        save(db, company, row);
    print(out, company, row);
    return 0;
}

} // namespace qv::server
