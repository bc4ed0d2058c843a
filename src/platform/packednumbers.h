#pragma once

#include <cstddef>
#include <cstdint>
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
    void widenFor(uint32_t number);

    std::vector<uint8_t> m_bytes;
    size_t m_width = 1;
};

} // namespace qv
