/*
 * Draws a two-colour logo and turns an RGB image into the bytes of a PNG. The encoder writes the
 * signature and then the IHDR, IDAT and IEND chunks through one helper that adds length and CRC.
 * All pixel rows are joined, wrapped as one zlib stream and placed in a single IDAT chunk. The
 * whole result is built in memory.
 */
#include "demo/png_image.h"

#include <algorithm>
#include <array>

namespace qv::server {
namespace {

// Built on the first call and then shared; each entry is the CRC remainder of one byte value,
// worked out bit by bit.
const std::array<uint32_t, 256>& crcTable() {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

uint32_t crc32(const std::string& bytes, size_t from) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        c = crcTable()[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so it starts after the four length
    // bytes.
    const size_t start = out.size();
    out += type;
    out += data;
    putBigEndian(out, crc32(out, start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string& raw) {
    std::string out("\x78\x01", 2);
    constexpr size_t kMaxBlock = 65535;
    size_t pos = 0;
    // The body runs at least once, so empty input still yields the final block a deflate stream
    // needs. 70,000 bytes give blocks of 65,535 and 4,465, and just the second carries the last
    // flag.
    do {
        const size_t length = std::min(kMaxBlock, raw.size() - pos);
        const bool last = pos + length == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>((length >> 8) & 0xFF);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(raw, pos, length);
        pos += length;
    } while (pos < raw.size());
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(out, (b << 16) | a);
    return out;
}

void setPixel(RgbImage& image, int x, int y, uint32_t rgb) {
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    image.pixels[at] = static_cast<uint8_t>(rgb >> 16);
    image.pixels[at + 1] = static_cast<uint8_t>(rgb >> 8);
    image.pixels[at + 2] = static_cast<uint8_t>(rgb);
}

} // namespace

std::string EncodePng(const RgbImage& image) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(image.width));
    putBigEndian(header, static_cast<uint32_t>(image.height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    putChunk(out, "IHDR", header);
    std::string raw;
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        raw += '\0'; // no filter
        // Each row reads rowBytes, so pixels must hold width * height * 3 bytes.
        raw.append(reinterpret_cast<const char*>(image.pixels.data()) + y * rowBytes, rowBytes);
    }
    putChunk(out, "IDAT", zlibStored(raw));
    putChunk(out, "IEND", {});
    return out;
}

RgbImage MakeLogo(int width, int height, uint32_t backgroundRgb, uint32_t accentRgb) {
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For 100 by 40 the band is 20 pixels wide and moves one pixel left a row, wrapping at
            // the edge; the square fills x 13 to 31 and y 11 to 29.
            const bool band = (x + y) % width < width / 5;
            const bool square = x > width / 8 && x < width / 8 + height / 2 && y > height / 4 &&
                                y < height / 4 + height / 2;
            setPixel(image, x, y, band || square ? accentRgb : backgroundRgb);
        }
    }
    return image;
}

} // namespace qv::server
