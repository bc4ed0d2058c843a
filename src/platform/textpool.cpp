/*
 * Stores texts end to end in m_bytes and records in m_ends where each one stops, so a number is
 * enough to cut a text out again. Intern probes a hash table of numbers to find a text already
 * stored and calls append when there is none. If too few texts repeat, the table is dropped for
 * good, until Clear, and only the last text is compared.
 */
#include "textpool.h"

#include "error.h"

#include <functional>
#include <limits>

namespace qv {
namespace {

size_t hashOf(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

} // namespace

// `id` must be below Count(). The view points into m_bytes, so a later Intern that adds text, or
// Clear, may invalidate it.
std::string_view TTextPool::Text(uint32_t id) const {
    const uint32_t begin = id == 0 ? 0 : m_ends[id - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[id] - begin);
}

uint32_t TTextPool::Intern(std::string_view utf8) {
    if (m_unhashed) {
        if (Count() > 0 && Text(Count() - 1) == utf8)
            return Count() - 1;
        return append(utf8);
    }
    // Texts that are seldom met twice are not worth a table: after enough of them, fewer
    // than one in eight repeated, the table goes.
    if (++m_lookups >= kTrialTexts && m_repeats * 8 < m_lookups) {
        m_unhashed = true;
        // Swapping with an empty vector gives the memory back, which clear() would not do. The
        // flag is already set, so the call below takes the first branch and goes no deeper.
        std::vector<uint32_t>().swap(m_slots);
        return Intern(utf8);
    }
    // At least half the slots stay free, so the probe below always meets a 0 and ends. Growing has
    // to come before the mask is taken, because it replaces the table.
    if (m_slots.size() < 2 * (m_ends.size() + 1))
        grow();
    const size_t mask = m_slots.size() - 1;
    size_t at = hashOf(utf8) & mask;
    for (; m_slots[at] != 0; at = (at + 1) & mask) {
        if (Text(m_slots[at] - 1) == utf8) {
            ++m_repeats;
            return m_slots[at] - 1;
        }
    }
    // When append refuses the text, its exception leaves this slot free.
    m_slots[at] = append(utf8) + 1;
    return Count() - 1;
}

uint32_t TTextPool::append(std::string_view utf8) {
    // Ends are 32-bit offsets. The check comes before any change, so a refused text leaves the
    // pool as it was.
    if (m_bytes.size() + utf8.size() > std::numeric_limits<uint32_t>::max())
        throw Exception(QStringLiteral("Los textos de una columna pasan de 4 GiB"));
    m_bytes.append(utf8);
    m_ends.push_back(static_cast<uint32_t>(m_bytes.size()));
    return Count() - 1;
}

void TTextPool::grow() {
    // Sizes start at 16 and double, so they stay powers of two and `size - 1` works as a mask.
    std::vector<uint32_t> table(std::max<size_t>(16, m_slots.size() * 2), 0);
    const size_t mask = table.size() - 1;
    // A new mask moves the texts to other slots, so each is hashed again. Stored texts are
    // distinct here, so finding a free slot needs no comparison.
    for (uint32_t id = 0; id < Count(); ++id) {
        size_t at = hashOf(Text(id)) & mask;
        while (table[at] != 0)
            at = (at + 1) & mask;
        table[at] = id + 1;
    }
    m_slots = std::move(table);
}

size_t TTextPool::ResidentBytes() const {
    return m_bytes.capacity() + m_ends.capacity() * sizeof(uint32_t) +
           m_slots.capacity() * sizeof(uint32_t);
}

void TTextPool::Clear() {
    // Resetting the counters and the flag starts a new trial, so a pool that had dropped its table
    // looks texts up again.
    m_lookups = m_repeats = 0;
    m_unhashed = false;
    std::string().swap(m_bytes);
    std::vector<uint32_t>().swap(m_ends);
    std::vector<uint32_t>().swap(m_slots);
}

} // namespace qv
