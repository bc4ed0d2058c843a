/*
 * Resizes and re-encodes a byte buffer whose numbers all share one width, so one large number
 * widens them all.
 */
#include "packednumbers.h"

#include <utility>

namespace qv {

void TPackedNumbers::push_back(uint32_t number) {
    // Widening comes first: pushing 300 onto three one-byte numbers gives 6 bytes, then 8 with the
    // new slot.
    widenFor(number);
    m_bytes.resize(m_bytes.size() + m_width);
    set(size() - 1, number);
}

void TPackedNumbers::insert(size_t index, uint32_t number) {
    widenFor(number);
    m_bytes.insert(m_bytes.begin() + static_cast<std::ptrdiff_t>(index * m_width), m_width, 0);
    set(index, number);
}

void TPackedNumbers::erase(size_t index) {
    const auto from = m_bytes.begin() + static_cast<std::ptrdiff_t>(index * m_width);
    m_bytes.erase(from, from + static_cast<std::ptrdiff_t>(m_width));
}

void TPackedNumbers::assign(size_t count) {
    // The width stays as it was, even though zeros fit in one byte.
    m_bytes.assign(count * m_width, 0);
}

void TPackedNumbers::reserve(size_t count) {
    m_bytes.reserve(count * m_width);
}

void TPackedNumbers::clear() {
    // Swapping gives up the capacity, which m_bytes.clear() would keep.
    std::vector<uint8_t>().swap(m_bytes);
    m_width = 1;
}

// Widening keeps every number and the room reserved for as many.
void TPackedNumbers::widen(size_t width) {
    TPackedNumbers wider;
    wider.m_width = width;
    wider.m_bytes.reserve(m_bytes.capacity() / m_width * width);
    // set writes in place, so the slots must exist before the loop.
    wider.m_bytes.resize(size() * width);
    for (size_t i = 0; i < size(); ++i)
        wider.set(i, at(i));
    *this = std::move(wider);
}

} // namespace qv
