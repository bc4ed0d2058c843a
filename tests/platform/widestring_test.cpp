/*
 * Checks length-prefixed UTF-16 strings, their conversion to and from QString and UTF-8, their
 * ownership by TWideString, and the per-thread count of COM initialisations. A string pointer
 * points at the text; the four bytes before it hold the length in bytes, and a zero unit follows
 * the text. Raw strings enter an owner through Adopt() or Out() and leave it through Release(),
 * after which the caller has to free them.
 */
#include "platform/comthread.h"
#include "platform/widestring.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;

namespace {

// Reads the length straight from memory, independently of SysStringByteLen(). memcpy avoids
// reading a char16_t buffer through a pointer of another type.
uint32_t PrefixOf(const char16_t* text) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    return bytes;
}

TEST(WideString, RoundTripsKeepTextAndLayout) {
    struct Row {
        const char* name;
        QString text;
        uint32_t length;
    };
    // Lengths count UTF-16 units, not characters: the clef takes two, so "clave " plus the clef
    // makes 8 units and a prefix of 16.
    const Row rows[] = {
        {"ASCII", QStringLiteral("QVorpane.QVorpaneDmr"), 20},
        {"accents", QStringLiteral("Generación Interfaz Pelmar /Sap"), 31},
        {"eñes and capitals", QStringLiteral("ÑANDÚ ñandú"), 11},
        {"surrogate pair", QStringLiteral("clave 𝄞"), 8},
        {"empty", QString(), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TWideString wide(r.text);
        ASSERT_FALSE(wide.IsNull()) << "empty text is a zero-length string, not null";
        EXPECT_EQ(wide.Length(), r.length);
        EXPECT_EQ(SysStringByteLen(wide.Data()), 2 * r.length);
        EXPECT_EQ(PrefixOf(wide.Data()), 2 * r.length);
        EXPECT_EQ(wide.Data()[r.length], u'\0');
        EXPECT_EQ(wide.ToQString(), r.text);
        EXPECT_EQ(WideTextToQString(wide.Data()), r.text);

        const std::string utf8 = r.text.toStdString();
        const TWideString fromUtf8 = TWideString::Adopt(Utf8ToBstr(utf8));
        EXPECT_EQ(fromUtf8.Length(), r.length);
        EXPECT_EQ(BstrToUtf8(fromUtf8.Data()), utf8);
    }
}

TEST(WideString, LengthComesFromThePrefixNotFromZeros) {
    const char16_t withZero[] = {u'a', u'\0', u'b'};
    const TWideString wide = TWideString::Adopt(SysAllocStringLen(withZero, 3));
    EXPECT_EQ(wide.Length(), 3u);
    EXPECT_EQ(wide.ToQString(), QString::fromUtf16(withZero, 3));
    // This conversion takes a plain zero-terminated text and stops at the first zero, where
    // ToQString() above keeps all three units.
    EXPECT_EQ(WideTextToQString(wide.Data()), QStringLiteral("a"));

    // Without a source the string is still allocated, here as four zero units.
    const TWideString zeros = TWideString::Adopt(SysAllocStringLen(nullptr, 4));
    ASSERT_FALSE(zeros.IsNull());
    EXPECT_EQ(zeros.Length(), 4u);
    EXPECT_EQ(zeros.ToQString(), QString(4, QChar(0)));

    const TWideString copy = TWideString::Adopt(SysAllocString(u"Textos"));
    EXPECT_EQ(copy.Length(), 6u);
    // 0x80000000 units would take 2^32 bytes, one more than the prefix can hold. The refusal has
    // to come before any copying, since the source is far shorter than the length given.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr) << "byte length beyond 32 bits";
}

TEST(WideString, NullStandsForTheEmptyText) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_TRUE(BstrToQString(nullptr).isEmpty());
    EXPECT_TRUE(WideTextToQString(nullptr).isEmpty());
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    const TWideString none;
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.Length(), 0u);
}

TEST(WideString, ReAllocReplacesAndFreesTheOldString) {
    BSTR text = SysAllocString(u"valor anterior");
    ASSERT_TRUE(SysReAllocString(&text, u"nuevo"));
    EXPECT_EQ(BstrToQString(text), QStringLiteral("nuevo"));

    // The source points into the string being replaced, so the new copy has to be made before the
    // old one is freed.
    ASSERT_TRUE(SysReAllocString(&text, text + 2)) << "source inside the old string";
    EXPECT_EQ(BstrToQString(text), QStringLiteral("evo"));

    // A null source frees the old string, leaves null behind and still counts as success; a null
    // target is what fails.
    ASSERT_TRUE(SysReAllocString(&text, nullptr));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(WideString, MemoryBelongsToTheCAllocator) {
    // A plug-in linking its own copy of this code frees with plain free().
    BSTR text = QStringToBstr(QStringLiteral("compartido"));
    // The allocation begins at the prefix, so that is the address to free, not the text pointer.
    std::free(reinterpret_cast<char*>(text) - 4);
}

TEST(WideString, OwnerMovesAndReleases) {
    TWideString first(QStringLiteral("uno"));
    TWideString second(std::move(first));
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(second.ToQString(), QStringLiteral("uno"));

    TWideString third(QStringLiteral("tres"));
    // The target already owns "tres", so move assignment has to replace a held string and not just
    // fill an empty owner.
    third = std::move(second);
    EXPECT_EQ(third.ToQString(), QStringLiteral("uno"));

    // Out() frees what was held before the callee writes its new string.
    ASSERT_TRUE(SysReAllocString(third.Out(), u"por referencia"));
    EXPECT_EQ(third.ToQString(), QStringLiteral("por referencia"));

    BSTR released = third.Release();
    EXPECT_TRUE(third.IsNull());
    SysFreeString(released);
}

TEST(ComThread, InitialisationIsCountedPerThread) {
    // The counts below are absolute, so nothing may have left this thread initialised beforehand.
    ASSERT_EQ(ComInitCount(), 0);
    {
        const TComThreadScope scope;
        // The scope has already initialised the thread, so this call reports S_FALSE. It still
        // raises the count and needs the matching CoUninitialize() below.
        EXPECT_EQ(CoInitialize(), S_FALSE);
        EXPECT_EQ(ComInitCount(), 2);
        int other = -1;
        std::thread([&] {
            const TComThreadScope own;
            other = ComInitCount();
        }).join();
        EXPECT_EQ(other, 1);
        CoUninitialize();
    }
    EXPECT_EQ(ComInitCount(), 0);
    CoUninitialize();
    EXPECT_EQ(ComInitCount(), 0) << "never below zero";
    // S_OK marks a first initialisation, which shows that the surplus CoUninitialize() above left
    // no negative count behind.
    EXPECT_EQ(CoInitialize(), S_OK);
    CoUninitialize();
}

} // namespace
