/*
 * Reads and writes users in GN_USUAR, the companies they may use in GN_USEMP, and company details
 * from GN_EMPRE. The statements on GN_USUAR take a code in the form CanonicalUserCode gives it, so
 * " ana " and "ANA" reach the same row. AddUser and SetPassword follow one order: hash the
 * password, open the transaction, write, end the user's sessions, commit. A refusal thrown on the
 * way leaves the commit unreached.
 */
#include "auth/users.h"

#include "auth/sessions.h"
#include "base/option_text.h"
#include "base/server_error.h"
#include "base/text.h"
#include "core/timestamptext.h"
#include "db/dialect.h"

#include <algorithm>

namespace qv::server {
namespace {

// Counted in bytes. AddUser's refusal spells the limit out as "1 a 8", so the two must change
// together.
constexpr size_t kMaxUserCode = 8;

// The ORDER BY gives UserRecord its companies in code order; a user without rows gets an empty
// list.
std::vector<int> companiesOfUser(Connection& db, const std::string& code) {
    auto statement =
        db.prepare("SELECT COD_EMPR FROM GN_USEMP WHERE COD_USUA = ?1 ORDER BY COD_EMPR");
    statement->bind(1, code);
    std::vector<int> companies;
    while (statement->step())
        companies.push_back(static_cast<int>(IntegerOf(statement->column(0))));
    return companies;
}

bool companyExists(Connection& db, int code) {
    return !QueryRow(db, "SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?1", {int64_t{code}}).empty();
}

} // namespace

std::string CanonicalUserCode(std::string_view code) {
    return ToUpper(Trimmed(code));
}

// The first limit is 64 * 8 = 512 bytes as received, so a text of 513 is refused before a copy of
// it is made, even if it is a short code among blanks.
bool CouldBeUserCode(std::string_view code) {
    // Blanks around a code go, so only a text of a few times the column's size can still fit.
    if (code.size() > 64 * kMaxUserCode)
        return false;
    const std::string canonical = CanonicalUserCode(code);
    return !canonical.empty() && canonical.size() <= kMaxUserCode;
}

// Inactive users are returned too, so a caller that must keep them out has to look at `active`.
std::optional<UserRecord> FindUser(Connection& db, std::string_view code) {
    const std::string canonical = CanonicalUserCode(code);
    const auto row = QueryRow(db,
                              "SELECT COD_USUA, NOM_USUA, TIP_USUA, HSH_CLAV, IND_ACTI "
                              "FROM GN_USUAR WHERE COD_USUA = ?1",
                              {canonical});
    if (row.empty())
        return std::nullopt;
    UserRecord user;
    user.code = TextOf(row[0]);
    user.name = TextOf(row[1]);
    user.type = TextOf(row[2]);
    user.passwordHash = TextOf(row[3]);
    // Only the exact text "S" means active; a different one makes the user inactive.
    user.active = TextOf(row[4]) == "S";
    user.companies = companiesOfUser(db, user.code);
    return user;
}

std::string NoSuchUserText(std::string_view code) {
    return "no existe el usuario " + std::string(code);
}

// The match is exact: unlike a code, a type is neither trimmed nor upper-cased, so "a" is refused.
bool IsKnownUserType(std::string_view type) {
    return type == kAdministratorType || type == kUserType;
}

void AddUser(Connection& db, const NewUser& user, std::string_view password, PasswordCost cost) {
    const std::string code = CanonicalUserCode(user.code);
    if (code.empty() || code.size() > kMaxUserCode)
        ThrowInvalid("el código de usuario debe tener de 1 a 8 caracteres: '" + user.code + "'");
    if (!IsKnownUserType(user.type))
        ThrowInvalid(std::string("el tipo de usuario debe ser ") + kKnownUserTypesText + ": '" +
                     user.type + "'");
    // Hashed before the transaction opens, so that the database is not held for the time the hash
    // takes.
    const std::string hash = HashPassword(password, cost);
    Transaction transaction(db);
    if (FindUser(db, code))
        ThrowInvalid("el usuario " + code + " ya existe");
    Execute(db,
            "INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, HSH_CLAV, IND_ACTI, ACT_USUA, "
            "ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?3, ?4, 'S', 'QVSERVER', ?5, 'A')",
            {code, user.name, user.type, hash, FormatTimestamp(LocalNow())});
    EndSessionsOfUser(db, code); // left by a deleted user of the same code
    // Sorted and without repeats, {3, 1, 3} becomes {1, 3}; a repeated company would insert the
    // same pair twice.
    std::vector<int> companies = user.companies;
    std::sort(companies.begin(), companies.end());
    companies.erase(std::unique(companies.begin(), companies.end()), companies.end());
    for (const int company : companies) {
        // The user's row is already inserted here, but a throw skips the commit below.
        if (!companyExists(db, company))
            ThrowInvalid(NoSuchCompanyText(company));
        Execute(db, "INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?1, ?2)",
                {code, int64_t{company}});
    }
    transaction.commit();
}

void SetPassword(Connection& db, std::string_view code, Password password, PasswordCost cost) {
    const std::string hash = HashPassword(password.text(), cost);
    Transaction transaction(db);
    // The count of changed rows doubles as the check that the user exists, which saves a query
    // before the update.
    const int64_t changed = Execute(db, "UPDATE GN_USUAR SET HSH_CLAV = ?1 WHERE COD_USUA = ?2",
                                    {hash, CanonicalUserCode(code)});
    if (changed == 0)
        throw ServerError(ErrorCode::NotFound, NoSuchUserText(CanonicalUserCode(code)));
    EndSessionsOfUser(db, code);
    transaction.commit();
}

// Codes without a company are left out, so the result may be shorter than `codes`. A code given
// twice yields its company twice.
std::vector<CompanyRecord> FindCompanies(Connection& db, const std::vector<int>& codes) {
    std::vector<CompanyRecord> result;
    auto statement = db.prepare("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR FROM GN_EMPRE "
                                "WHERE COD_EMPR = ?1");
    std::vector<int> sorted = codes;
    std::sort(sorted.begin(), sorted.end());
    for (const int code : sorted) {
        // One prepared statement serves all the codes, so the previous run must be reset before
        // the next code is bound.
        statement->reset();
        statement->bind(1, int64_t{code});
        if (statement->step())
            result.push_back({static_cast<int>(IntegerOf(statement->column(0))),
                              TextOf(statement->column(1)), TextOf(statement->column(2)),
                              static_cast<int>(IntegerOf(statement->column(3)))});
    }
    return result;
}

} // namespace qv::server
