#pragma once

#include "core/uniquefd.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::run {

/// @brief What a delivery into a public folder is about to do, written into the folder
/// before its first rename, so that whoever delivers there next can finish it when its
/// owner died half-way. Names are of entries of the public folder; retired files go into
/// its "Reemplazados" folder.
struct DeliveryIntent {
    struct Retirement {
        std::string name;    ///< an earlier file in the folder
        std::string retired; ///< its name in "Reemplazados"
    };
    struct Publication {
        std::string temporary; ///< the hidden copy, whole and flushed
        std::string name;      ///< its final name
        std::string sha256;
    };
    /// Headers first: a header leaves before its items and arrives after them.
    std::vector<Retirement> retirements;
    /// Items first, the header last: the header is the pair's commit mark.
    std::vector<Publication> publications;
};

/// @brief The text of an intent; it ends with a line that marks it whole.
std::string IntentText(const DeliveryIntent& intent);

/// @brief The intent of a whole text; empty for a text cut short or not an intent.
std::optional<DeliveryIntent> ParseIntent(std::string_view text);

/// @brief `count` random lower-case letters and digits, for names nobody else picks.
std::string RandomLetters(size_t count);

/// @brief True for the name of an intent record (".qvorpane-entrega-*.intent").
bool IsIntentName(std::string_view name);

/// @brief Writes `intent` into the folder open as `folderFd` under a new hidden name and
/// flushes it with the folder. The returned descriptor holds an exclusive lock on the
/// record for as long as it is open (the kernel drops it when the owner dies), which tells
/// a live delivery from an abandoned one. @throws std::system_error.
UniqueFd WriteIntent(int folderFd, const DeliveryIntent& intent, std::string& name);

} // namespace qv::run
