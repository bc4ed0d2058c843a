/*
 * Keeps a column of 64-bit words in a compact or a plain form and moves it from the first to the
 * second. While compact, a write asks numberOf for the word's number, found or added through an
 * open-addressed hash table, and stores that number. When numberOf answers kNone it has already
 * rewritten the column plainly, so the writer falls through and stores the word itself. The way
 * back to the compact form is clear, which assign also goes through.
 */
#include "wordcolumn.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

size_t slotOf(uint64_t word, size_t mask) {
    // The low half of the product depends on the low half of the word alone; folding the high half
    // down lets the upper bits reach the slot too.
    const uint64_t mixed = word * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(mixed ^ (mixed >> 32)) & mask;
}

} // namespace

uint32_t TWordColumn::numberOf(uint64_t word) {
    if (m_lastNumber != kNone && word == m_lastWord)
        return m_lastNumber;
    if (m_slots.empty())
        growSlots();
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = slotOf(word, mask);; slot = (slot + 1) & mask) {
        const uint32_t held = m_slots[slot];
        if (held == 0) {
            // Tested just for a word not yet held: the 65,537th distinct one turns the column
            // plain and is left for the caller to store.
            if (m_words.size() == kMaxDistinct) {
                turnPlain();
                return kNone;
            }
            m_words.push_back(word);
            m_slots[slot] = static_cast<uint32_t>(m_words.size());
            m_lastNumber = static_cast<uint32_t>(m_words.size() - 1);
            // Growing past half full keeps free slots, without which the probe would not end on a
            // new word: the ninth word takes 16 slots to 32.
            if (m_words.size() * 2 > m_slots.size())
                growSlots();
            break;
        }
        if (m_words[held - 1] == word) {
            m_lastNumber = held - 1;
            break;
        }
    }
    m_lastWord = word;
    return m_lastNumber;
}

void TWordColumn::growSlots() {
    std::vector<uint32_t> slots(std::max<size_t>(16, m_slots.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t number = 0; number < m_words.size(); ++number) {
        size_t slot = slotOf(m_words[number], mask);
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = static_cast<uint32_t>(number + 1);
    }
    m_slots = std::move(slots);
}

void TWordColumn::turnPlain() {
    // Built aside because the loop still looks words up in m_words; the move may come only after
    // it.
    std::vector<uint64_t> words;
    words.reserve(std::max(m_reserved, m_numbers.size()));
    for (size_t i = 0; i < m_numbers.size(); ++i)
        words.push_back(m_words[m_numbers.at(i)]);
    m_words = std::move(words);
    m_numbers.clear();
    std::vector<uint32_t>().swap(m_slots);
    m_lastNumber = kNone;
    m_plain = true;
}

void TWordColumn::set(size_t index, uint64_t word) {
    if (!m_plain) {
        if (const uint32_t number = numberOf(word); number != kNone) {
            m_numbers.set(index, number);
            return;
        }
    }
    m_words[index] = word;
}

void TWordColumn::push_back(uint64_t word) {
    if (!m_plain) {
        if (const uint32_t number = numberOf(word); number != kNone) {
            m_numbers.push_back(number);
            return;
        }
    }
    m_words.push_back(word);
}

void TWordColumn::insert(size_t index, uint64_t word) {
    if (!m_plain) {
        if (const uint32_t number = numberOf(word); number != kNone) {
            m_numbers.insert(index, number);
            return;
        }
    }
    m_words.insert(m_words.begin() + static_cast<std::ptrdiff_t>(index), word);
}

void TWordColumn::erase(size_t index) {
    if (m_plain)
        m_words.erase(m_words.begin() + static_cast<std::ptrdiff_t>(index));
    else
        m_numbers.erase(index);
}

void TWordColumn::assign(size_t count) {
    // clear zeroes m_reserved, so the earlier reservation is carried across it.
    const size_t reserved = m_reserved;
    clear();
    m_reserved = reserved;
    numberOf(0); // number 0, which the zeros below then name
    m_numbers.assign(count);
}

void TWordColumn::reserve(size_t count) {
    m_reserved = std::max(m_reserved, count);
    if (m_plain)
        m_words.reserve(count);
    else
        m_numbers.reserve(count);
}

void TWordColumn::clear() {
    std::vector<uint64_t>().swap(m_words);
    m_numbers.clear();
    std::vector<uint32_t>().swap(m_slots);
    m_lastNumber = kNone;
    m_reserved = 0;
    m_plain = false;
}

size_t TWordColumn::ResidentBytes() const {
    return m_words.capacity() * sizeof(uint64_t) + m_numbers.ResidentBytes() +
           m_slots.capacity() * sizeof(uint32_t);
}

} // namespace qv
