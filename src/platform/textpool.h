#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// @brief Distinct texts, each kept once as UTF-8 and named by a number from 0.
///
/// A column of a few distinct texts (codes, flags, dates as text) holds a number per record
/// and its texts once. The texts lie end to end in one buffer, so a text costs its bytes and
/// a few more, not an object of its own.
class TTextPool {
  public:
    /// @brief The number of that text, adding it when it is new.
    /// @throws Exception (General) when the pool would pass 4 GiB of text.
    uint32_t Intern(std::string_view utf8);
    std::string_view Text(uint32_t id) const;
    uint32_t Count() const { return static_cast<uint32_t>(m_ends.size()); }
    /// @brief Bytes the pool holds, for measurements.
    size_t ResidentBytes() const;
    void Clear();

  private:
    void grow();

    std::string m_bytes;
    std::vector<uint32_t> m_ends;  ///< where text i ends in m_bytes
    std::vector<uint32_t> m_slots; ///< text numbers + 1 by hash, open addressing; 0 is free
};

} // namespace qv
