/*
 * Loads a whole INI file into memory at construction and answers lookups from there. The bytes are
 * decoded to text, and Parse() turns its lines into a list of sections, each with its list of
 * entries, in file order. Names are kept as written for listing and upper-cased for matching, so a
 * lookup must upper-case its argument in the same way. The lookups are const and leave the lists
 * unchanged.
 */
#include "inifile.h"

#include "text.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace qv {
namespace {

bool isComment(const QString& line) {
    return line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
}

bool isSectionHeader(const QString& line) {
    return line.startsWith(QLatin1Char('['));
}

// Text after the bracket is ignored, and a missing bracket is tolerated: "[ Main ] x" and "[Main"
// both give "Main".
QString sectionName(const QString& line) {
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    return TrimControl(close < 0 ? line.mid(1) : line.mid(1, close - 1));
}

bool isQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

bool isQuotedValue(const QString& value) {
    // The length test keeps a lone quote mark from counting as both ends of a pair.
    return value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
}

QString unquoted(const QString& value) {
    return isQuotedValue(value) ? value.mid(1, value.size() - 2) : value;
}

// Done before decoding, since the Latin-1 fallback would turn the mark into three characters in
// front of the first line and hide a section header there.
QByteArray withoutUtf8Bom(const QByteArray& bytes) {
    static const QByteArray bom("\xEF\xBB\xBF");
    return bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes;
}

QString decoded(const QByteArray& raw) {
    const QByteArray bytes = withoutUtf8Bom(raw);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    // One invalid sequence switches the whole file to Latin-1, which has a character for every
    // byte and so cannot fail.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QString readText(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decoded(file.readAll());
}

// The result counts only when true is returned. "0x1F" and "$1F" give 31; "$FFFFFFFF" fails
// because it exceeds a signed 32-bit integer.
bool parseInteger(const QString& text, int& result) {
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        result = text.mid(2).toInt(&ok, 16);
    else if (text.startsWith(QLatin1Char('$')))
        result = text.mid(1).toInt(&ok, 16);
    else
        result = text.toInt(&ok, 10);
    return ok;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {
    Parse(readText(fileName));
}

void TIniFile::Parse(const QString& text) {
    Section* current = nullptr;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = TrimControl(rawLine); // also drops the CR of CR LF
        if (line.isEmpty() || isComment(line))
            continue;
        if (isSectionHeader(line)) {
            // Appending a section may move the others in memory, so the pointer is fetched anew at
            // each header and stays valid until the next one.
            current = &SectionNamed(sectionName(line));
            continue;
        }
        // Only the first "=" splits the line: "a=b=c" is key "a" with value "b=c".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!current || equals < 0)
            continue;
        const QString key = TrimControl(line.left(equals));
        const QString match = key.toUpper();
        const bool known = std::any_of(current->entries.cbegin(), current->entries.cend(),
                                       [&](const Entry& e) { return e.match == match; });
        // Trimming comes before the quotes are removed, so blanks inside quotes survive.
        if (!known)
            current->entries.append({key, match, unquoted(TrimControl(line.mid(equals + 1)))});
    }
}

// Finds or appends. The returned reference holds only until the next append.
TIniFile::Section& TIniFile::SectionNamed(const QString& name) {
    const QString match = name.toUpper();
    for (Section& section : m_sections)
        if (section.match == match)
            return section;
    m_sections.append({name, match, {}});
    return m_sections.back();
}

const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
    // Trims as the parser did, so " main " finds "[Main]".
    const QString match = TrimControl(name).toUpper();
    for (const Section& section : m_sections)
        if (section.match == match)
            return &section;
    return nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(const QString& section, const QString& key) const {
    const Section* found = FindSection(section);
    if (!found)
        return nullptr;
    const QString match = TrimControl(key).toUpper();
    for (const Entry& entry : found->entries)
        if (entry.match == match)
            return &entry;
    return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const Entry* entry = FindEntry(section, key);
    return entry ? entry->value : defaultValue;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    int value = 0;
    const Entry* entry = FindEntry(section, key);
    // The && short-circuits, so a missing entry is never dereferenced, and it binds tighter than
    // the ?: that picks the default.
    return entry && parseInteger(entry->value, value) ? value : defaultValue;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) != nullptr;
}

QStringList TIniFile::ReadSections() const {
    QStringList names;
    for (const Section& section : m_sections)
        names.append(section.name);
    return names;
}

QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const Section* found = FindSection(section))
        for (const Entry& entry : found->entries)
            keys.append(entry.key);
    return keys;
}

} // namespace qv
