#include "packednumbers.h"

#include <cstring>

namespace qv {
namespace {

size_t widthOf(uint32_t number) {
    return number <= 0xFF ? 1 : number <= 0xFFFF ? 2 : 4;
}

} // namespace

uint32_t TPackedNumbers::at(size_t index) const {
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

void TPackedNumbers::set(size_t index, uint32_t number) {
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

void TPackedNumbers::push_back(uint32_t number) {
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
    m_bytes.assign(count * m_width, 0);
}

void TPackedNumbers::reserve(size_t count) {
    m_bytes.reserve(count * m_width);
}

void TPackedNumbers::clear() {
    std::vector<uint8_t>().swap(m_bytes);
    m_width = 1;
}

// Widening keeps every number and the room reserved for as many.
void TPackedNumbers::widenFor(uint32_t number) {
    const size_t width = widthOf(number);
    if (width <= m_width)
        return;
    TPackedNumbers wider;
    wider.m_width = width;
    wider.m_bytes.reserve(m_bytes.capacity() / m_width * width);
    wider.m_bytes.resize(size() * width);
    for (size_t i = 0; i < size(); ++i)
        wider.set(i, at(i));
    *this = std::move(wider);
}

} // namespace qv
