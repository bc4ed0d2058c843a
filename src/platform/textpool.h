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
/// a few more, not an object of its own. Once the texts met prove rarely repeated (remarks
/// of their own on every record), the pool stops looking them up: a new text is compared
/// with the last one only, and a repeated one may then get a number of its own.
class TTextPool {
  public:
    /// @brief How many texts are looked up before the pool judges how often they repeat.
    static constexpr uint64_t kTrialTexts = 4096;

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
    uint32_t append(std::string_view utf8);

    std::string m_bytes;
    uint64_t m_lookups = 0;
    uint64_t m_repeats = 0;
    bool m_unhashed = false;       ///< rarely repeated texts: no table to look them up
    std::vector<uint32_t> m_ends;  ///< where text i ends in m_bytes
    std::vector<uint32_t> m_slots; ///< text numbers + 1 by hash, open addressing; 0 is free
};

} // namespace qv
