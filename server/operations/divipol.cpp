/*
 * Turns a list of one to four codes into the names of the levels they stand for. All codes are
 * checked before the database is opened, then each level is looked up with its own code and those
 * of the levels above it. Success and failure are answered in the same three places: the result,
 * the array in argument 1 and the text in argument 2.
 */
#include "context/server_context.h"
#include "operations/operation.h"
#include "operations/operations.h"

#include <array>

namespace qv::server {
namespace {

constexpr const char* kMissing = "NO EXISTE";
constexpr int kMaxLevels = 4;

// One query per level: country, department, municipality, locality. Code 0 never matches
// its own level.
constexpr std::array<const char*, kMaxLevels> kLevelQueries = {
    "SELECT nom_pais FROM gn_paise WHERE cod_pais = ?1 AND cod_pais > 0",
    "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ?1 AND cod_dpto = ?2 AND cod_mpio = 0 "
    "AND cod_dpto > 0 ORDER BY cod_loca LIMIT 1",
    "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ?1 AND cod_dpto = ?2 AND cod_mpio = ?3 "
    "AND cod_mpio > 0 AND cod_loca = 0",
    "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ?1 AND cod_dpto = ?2 AND cod_mpio = ?3 "
    "AND cod_loca = ?4 AND cod_loca > 0",
};

// Empties the array as well as setting the text, so a failed call never returns a partial list of
// names.
void fail(Invocation& invocation, std::string text) {
    invocation.result = Int32Value(1);
    invocation.argument(1) = ArrayValue({});
    invocation.argument(2) = TextValue(std::move(text));
}

std::string nameOfLevel(Connection& db, size_t level, const std::vector<SqlValue>& codes) {
    // The key holds as many codes as the level's query has parameters: level 2 takes codes 0 to 2,
    // bound to ?1, ?2 and ?3.
    const std::vector<SqlValue> key(codes.begin(), codes.begin() + static_cast<long>(level) + 1);
    const auto row = QueryRow(db, kLevelQueries[level], key);
    return row.empty() ? kMissing : TextOf(row[0]);
}

} // namespace

void DiviPol(CallContext& call, Invocation& invocation) {
    call.requireSession();
    const wire::ValueArray* input = ArrayOf(invocation.argument(0));
    const int count = input ? input->elements_size() : 0;
    if (count < 1 || count > kMaxLevels)
        return fail(invocation, "DiviPol espera de 1 a 4 códigos (país, departamento, municipio, "
                                "localidad) y recibió " +
                                    std::to_string(count));
    std::vector<SqlValue> codes;
    for (int i = 0; i < count; ++i) {
        const wire::Value& element = input->elements(i);
        const auto code =
            IsNullOrEmpty(element) ? std::optional<int64_t>(0) : IntegerOfValue(element);
        if (!code)
            return fail(invocation, "El código " + std::to_string(i + 1) +
                                        " de DiviPol no es un "
                                        "número: " +
                                        TextOfValue(element).value_or("?"));
        codes.emplace_back(*code);
    }
    auto db = call.database();
    std::vector<wire::Value> names;
    for (size_t level = 0; level < codes.size(); ++level) {
        // A locality of 0 means that none was given, so its name is left empty without a query.
        // Codes 1, 2, 3, 0 give three looked-up names and an empty one, whereas a 0 at a higher
        // level yields "NO EXISTE".
        const bool noLocality = level == 3 && IntegerOf(codes[level]) == 0;
        names.push_back(TextValue(noLocality ? "" : nameOfLevel(*db, level, codes)));
    }
    invocation.result = Int32Value(0);
    invocation.argument(1) = ArrayValue(std::move(names));
    invocation.argument(2) = TextValue("");
}

} // namespace qv::server
