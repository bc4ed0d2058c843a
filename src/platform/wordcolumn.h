#pragma once

#include "packednumbers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

/// @brief 64-bit words (integers, or the bits of reals) of a column, held as narrow numbers
/// into the column's distinct words while those are few, and plainly once they pass
/// kMaxDistinct. Codes, dates and document numbers repeat: each of their records takes one
/// or two bytes instead of eight. A column of words that seldom repeat costs at most what
/// its first kMaxDistinct distinct words took before it turned plain.
class TWordColumn {
  public:
    /// @brief The distinct words kept before the column holds its words plainly.
    static constexpr size_t kMaxDistinct = 65536;

    size_t size() const { return m_plain ? m_words.size() : m_numbers.size(); }
    uint64_t at(size_t index) const {
        return m_plain ? m_words[index] : m_words[m_numbers.at(index)];
    }
    void set(size_t index, uint64_t word);
    void push_back(uint64_t word);
    void insert(size_t index, uint64_t word);
    void erase(size_t index);
    /// @brief `count` zeros in place of what it held.
    void assign(size_t count);
    void reserve(size_t count);
    /// @brief Empties it and gives its memory back.
    void clear();
    /// @brief True once it holds its words plainly.
    bool IsPlain() const { return m_plain; }
    /// @brief Bytes it holds, for measurements.
    size_t ResidentBytes() const;

  private:
    static constexpr uint32_t kNone = UINT32_MAX;

    /// The number of `word`, added when new; kNone when the column has just turned plain.
    uint32_t numberOf(uint64_t word);
    void growSlots();
    void turnPlain();

    bool m_plain = false;
    std::vector<uint64_t> m_words; ///< the distinct words, or every record's word once plain
    TPackedNumbers m_numbers;      ///< each record's number into m_words, until plain
    std::vector<uint32_t> m_slots; ///< word numbers + 1 by hash, open addressing; 0 is free
    uint64_t m_lastWord = 0;       ///< records of one document repeat the word before
    uint32_t m_lastNumber = kNone;
    size_t m_reserved = 0; ///< the records reserved for, kept for turning plain
};

} // namespace qv
