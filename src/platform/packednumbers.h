#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv {

/// @brief Numbers from 0, held one, two or four bytes wide: as wide as the largest number
/// stored so far needs. A column of few distinct texts numbers its records in a byte each.
class TPackedNumbers {
  public:
    size_t size() const { return m_bytes.size() / m_width; }
    uint32_t at(size_t index) const;
    void set(size_t index, uint32_t number);
    void push_back(uint32_t number);
    void insert(size_t index, uint32_t number);
    void erase(size_t index);
    /// @brief `count` zeros in place of what it held.
    void assign(size_t count);
    void reserve(size_t count);
    /// @brief Empties it and gives its memory back.
    void clear();
    /// @brief Bytes it holds, for measurements.
    size_t ResidentBytes() const { return m_bytes.capacity(); }

  private:
    static size_t widthOf(uint32_t number) { return number <= 0xFF ? 1 : number <= 0xFFFF ? 2 : 4; }
    void widenFor(uint32_t number) {
        if (widthOf(number) > m_width)
            widen(widthOf(number));
    }
    void widen(size_t width);

    std::vector<uint8_t> m_bytes;
    size_t m_width = 1;
};

// Read and written for every value of a column: inline.
inline uint32_t TPackedNumbers::at(size_t index) const {
    const uint8_t* place = m_bytes.data() + index * m_width;
    if (m_width == 1)
        return *place;
    if (m_width == 2) {
        uint16_t number = 0;
        std::memcpy(&number, place, sizeof number);
        return number;
    }
    uint32_t number = 0;
    std::memcpy(&number, place, sizeof number);
    return number;
}

inline void TPackedNumbers::set(size_t index, uint32_t number) {
    widenFor(number);
    uint8_t* place = m_bytes.data() + index * m_width;
    if (m_width == 1) {
        *place = static_cast<uint8_t>(number);
    } else if (m_width == 2) {
        const auto narrow = static_cast<uint16_t>(number);
        std::memcpy(place, &narrow, sizeof narrow);
    } else {
        std::memcpy(place, &number, sizeof number);
    }
}

} // namespace qv
