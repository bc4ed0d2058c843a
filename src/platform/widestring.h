#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

/// @brief A wide string of the plug-in interface: length-prefixed UTF-16 text.
///
/// The pointer addresses the first character. The four bytes before it hold the length in
/// bytes (characters times two, the terminator not counted), and a zero character follows
/// the text, so a BSTR also reads as zero-terminated text (unless it holds zeros itself).
/// A null BSTR stands for the empty text.
///
/// Memory comes from the process's C allocator (malloc/free), never from operator new or a
/// private heap: the host and each plug-in link this code separately, and a string
/// allocated by one must be freeable by the other. All functions are thread-safe.
using BSTR = char16_t*;

/// @brief A new BSTR holding a copy of zero-terminated `text`; null for null `text` or when
/// memory runs out.
BSTR SysAllocString(const char16_t* text);

/// @brief A new BSTR of `length` characters copied from `text`, zeros included; with null
/// `text` the characters are zeros. Null when memory runs out or the byte length would not
/// fit the 32-bit prefix.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);

/// @brief Replaces `*target` by a new BSTR copied from zero-terminated `text` (which may lie
/// inside the old string) and frees the old one.
/// @return false, leaving `*target` as it was, for a null `target` or when memory runs out.
bool SysReAllocString(BSTR* target, const char16_t* text);

/// @brief Frees a BSTR; null is allowed.
void SysFreeString(BSTR text);

/// @brief Length in characters; 0 for null.
uint32_t SysStringLen(const char16_t* text);

/// @brief Length in bytes, as held in the prefix; 0 for null.
uint32_t SysStringByteLen(const char16_t* text);

/// @brief The text of a BSTR (its prefix decides the length); null gives the empty text.
QString BstrToQString(const char16_t* text);

/// @brief The text of zero-terminated UTF-16 (the plain wide-text arguments of the
/// exports); null gives the empty text.
QString WideTextToQString(const char16_t* text);

/// @brief A new BSTR with the text; the empty text gives a zero-length BSTR, not null.
/// @throws std::bad_alloc when memory runs out.
BSTR QStringToBstr(const QString& text);

/// @brief A new BSTR with UTF-8 text converted (invalid sequences become U+FFFD).
/// @throws std::bad_alloc when memory runs out.
BSTR Utf8ToBstr(std::string_view utf8);

/// @brief The text of a BSTR as UTF-8; null gives "".
std::string BstrToUtf8(const char16_t* text);

/// @brief Owns one BSTR and frees it on destruction. Move-only.
class TWideString {
  public:
    /// @brief Owns nothing (the null BSTR).
    TWideString() = default;

    /// @brief Owns a new copy of `text`.
    /// @throws std::bad_alloc when memory runs out.
    explicit TWideString(const QString& text) : m_text(QStringToBstr(text)) {}

    /// @brief Takes ownership of `text`, which must come from SysAlloc* (or be null).
    static TWideString Adopt(BSTR text) noexcept;

    ~TWideString() { SysFreeString(m_text); }

    TWideString(TWideString&& other) noexcept;
    TWideString& operator=(TWideString&& other) noexcept;
    TWideString(const TWideString&) = delete;
    TWideString& operator=(const TWideString&) = delete;

    /// @brief The owned BSTR, still owned; may be null.
    BSTR Data() const noexcept { return m_text; }

    /// @brief Gives up ownership and returns the BSTR; the caller frees it.
    BSTR Release() noexcept;

    /// @brief Frees the owned BSTR and takes `text` instead.
    void Reset(BSTR text = nullptr) noexcept;

    /// @brief Frees the owned BSTR and returns the address of the now-null slot, for calls
    /// that deliver a new BSTR through a BSTR* argument.
    BSTR* Out() noexcept;

    uint32_t Length() const noexcept { return SysStringLen(m_text); }
    bool IsNull() const noexcept { return m_text == nullptr; }
    QString ToQString() const { return BstrToQString(m_text); }

  private:
    BSTR m_text = nullptr;
};

} // namespace qv
