/*
 * Holds the fixed list of SQL function names and hands it out as a read-only view.
 */
#include "db/allowed_functions.h"

#include <iterator>

namespace qv::server {
namespace {

// Kept in alphabetical order and upper case; a name added here reaches every user of the list.
constexpr const char* kAllowed[] = {
    "ABS",          "AVG",         "BOOL_AND",  "BOOL_OR", "BTRIM",      "CEIL",       "CEILING",
    "CHAR_LENGTH",  "CONCAT",      "CONCAT_WS", "COUNT",   "DATE_PART",  "DATE_TRUNC", "DENSE_RANK",
    "EXTRACT",      "FIRST_VALUE", "FLOOR",     "LAG",     "LAST_VALUE", "LEAD",       "LEFT",
    "LENGTH",       "LOWER",       "LTRIM",     "MAX",     "MIN",        "MOD",        "NTILE",
    "OCTET_LENGTH", "POSITION",    "RANK",      "RIGHT",   "ROUND",      "ROW_NUMBER", "RTRIM",
    "SIGN",         "SPLIT_PART",  "STRPOS",    "SUBSTR",  "SUBSTRING",  "SUM",        "TO_CHAR",
    "TO_DATE",      "TO_NUMBER",   "TRUNC",     "UPPER",
};

} // namespace

// The span points into a constant array with static storage, so it stays valid after the call.
std::span<const char* const> AllowedFunctionNames() {
    return {std::begin(kAllowed), std::end(kAllowed)};
}

} // namespace qv::server
