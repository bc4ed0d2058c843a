#pragma once

#include <cstddef>
#include <string>

namespace qv::server {

/// @brief `bytes` bytes from the system's secure random source, as lower-case hexadecimal
/// (twice as many characters): session tokens, keys and names nobody can guess.
/// @throws ServerError (Internal) when the random source cannot be initialised.
std::string RandomHex(size_t bytes);

/// @brief The failure of every unit that starts libsodium.
inline constexpr const char* kSodiumUnavailableText = "no se puede iniciar libsodium";

} // namespace qv::server
