/*
 * Allocates, reads and frees length-prefixed UTF-16 strings, and converts them to and from Qt and
 * UTF-8 text. SysAllocStringLen builds the block, and blockOf steps back from the text pointer to
 * its start. Freeing and length reading both rely on that step, so they need a pointer to such a
 * block, not ordinary zero-terminated text. TWideString holds one such pointer and hands ownership
 * over through Release, Reset and Out.
 */
#include "widestring.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qv {
namespace {

using Prefix = uint32_t;

// Largest length whose bytes, prefix and terminator still fit 32 bits.
constexpr uint32_t kMaxLength = (UINT32_MAX - sizeof(Prefix) - sizeof(char16_t)) / 2;

char* blockOf(const char16_t* text) {
    return reinterpret_cast<char*>(const_cast<char16_t*>(text)) - sizeof(Prefix);
}

uint32_t zeroTerminatedLength(const char16_t* text) {
    uint32_t length = 0;
    while (text[length] != u'\0')
        ++length;
    return length;
}

BSTR allocatedOrThrow(BSTR text) {
    if (!text)
        throw std::bad_alloc();
    return text;
}

// Checks the Qt length before it is narrowed to 32 bits; one above the limit is reported as
// std::bad_alloc, like a lack of memory.
BSTR copyOf(const char16_t* text, qsizetype length) {
    if (length < 0 || quint64(length) > kMaxLength)
        throw std::bad_alloc();
    return allocatedOrThrow(SysAllocStringLen(text, uint32_t(length)));
}

} // namespace

BSTR SysAllocString(const char16_t* text) {
    return text ? SysAllocStringLen(text, zeroTerminatedLength(text)) : nullptr;
}

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
    if (length > kMaxLength)
        return nullptr;
    // The limit above keeps this product and the block size from wrapping. For "ab" bytes is 4,
    // and the block takes 4 + 4 + 2 = 10 bytes.
    const Prefix bytes = length * 2;
    auto* block = static_cast<char*>(std::malloc(sizeof(Prefix) + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(Prefix));
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

bool SysReAllocString(BSTR* target, const char16_t* text) {
    if (!target)
        return false;
    // Copy first: `text` may point into the string being replaced.
    BSTR replacement = SysAllocString(text);
    // Null text is a valid request that leaves the target null, so a null copy means failure only
    // when there was text.
    if (text && !replacement)
        return false;
    SysFreeString(std::exchange(*target, replacement));
    return true;
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(blockOf(text));
}

uint32_t SysStringByteLen(const char16_t* text) {
    if (!text)
        return 0;
    Prefix bytes = 0;
    std::memcpy(&bytes, blockOf(text), sizeof bytes);
    return bytes;
}

uint32_t SysStringLen(const char16_t* text) {
    return SysStringByteLen(text) / 2;
}

QString BstrToQString(const char16_t* text) {
    return text ? QString::fromUtf16(text, qsizetype(SysStringLen(text))) : QString();
}

QString WideTextToQString(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

BSTR QStringToBstr(const QString& text) {
    return copyOf(reinterpret_cast<const char16_t*>(text.constData()), text.size());
}

BSTR Utf8ToBstr(std::string_view utf8) {
    return QStringToBstr(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

std::string BstrToUtf8(const char16_t* text) {
    return BstrToQString(text).toStdString();
}

TWideString TWideString::Adopt(BSTR text) noexcept {
    TWideString owner;
    owner.m_text = text;
    return owner;
}

TWideString::TWideString(TWideString&& other) noexcept : m_text(other.Release()) {}

TWideString& TWideString::operator=(TWideString&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

BSTR TWideString::Release() noexcept {
    return std::exchange(m_text, nullptr);
}

void TWideString::Reset(BSTR text) noexcept {
    // Being handed the pointer already owned must not free it, or the owner would keep a dangling
    // one.
    if (text != m_text)
        SysFreeString(std::exchange(m_text, text));
}

BSTR* TWideString::Out() noexcept {
    // The callee overwrites the slot, so a string still in it would be leaked.
    Reset();
    return &m_text;
}

} // namespace qv
