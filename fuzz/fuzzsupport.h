#pragma once

// What the fuzz targets share: the input as bytes, and a finding that stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// @brief A broken property: says which and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void Finding(const char* property, std::string_view detail = {}) {
    std::fprintf(stderr, "FINDING: %s\n", property);
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool holds, const char* property, std::string_view detail = {}) {
    if (!holds)
        Finding(property, detail);
}

} // namespace qv::fuzz
