#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::server {

/// @brief An RGB image, row by row, three bytes a pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

/// @brief The image as the bytes of a PNG file (8-bit RGB, stored without compression,
/// which keeps the writer small and the demo logos are tiny).
std::string EncodePng(const RgbImage& image);

/// @brief A small demo logo: a background colour with a band and a square of the accent
/// colour, deterministic for the same arguments.
RgbImage MakeLogo(int width, int height, uint32_t backgroundRgb, uint32_t accentRgb);

} // namespace qv::server
