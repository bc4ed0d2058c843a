#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

/// @brief A read-only initialisation file: "[section]" lines, "key=value" lines below them.
///
/// The file is read once, when the object is made; a file that is missing or cannot be read
/// reads as empty, so every lookup gives its default. Text is UTF-8 (a leading BOM is
/// skipped); a file that is not valid UTF-8 is read as Latin-1. Lines end in LF or CR LF.
/// Sections and keys match ignoring letter case; blanks and control characters around
/// names and values are dropped; lines whose first character is ";" or "#" are comments,
/// as are lines before the first section and lines without "=". A value wrapped in a pair
/// of double (or single) quotes loses them. A section named twice is read as one; the first
/// line of a key wins. Reading is safe from several threads.
class TIniFile {
  public:
    /// @brief Reads the file at `fileName`; never throws.
    explicit TIniFile(const QString& fileName);

    /// @brief The path the file was read from.
    const QString& FileName() const { return m_fileName; }

    /// @brief The value of `key` in `section`, or `defaultValue` when either is missing. A
    /// key written with nothing after "=" gives the empty text, not the default.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    /// @brief The value of `key` read as a 32-bit integer (decimal, or hexadecimal after
    /// "0x" or "$"); `defaultValue` when the key is missing or its value is no such integer.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;

    /// @brief True when the file has a section of that name.
    bool SectionExists(const QString& section) const;

    /// @brief The names of the sections, as first written, in file order.
    QStringList ReadSections() const;

    /// @brief The keys of `section`, as first written, in file order; empty when the section
    /// is missing.
    QStringList ReadSection(const QString& section) const;

  private:
    struct Entry {
        QString key;
        QString match; ///< the key upper-cased
        QString value;
    };
    struct Section {
        QString name;
        QString match; ///< the name upper-cased
        QList<Entry> entries;
    };

    void Parse(const QString& text);
    Section& SectionNamed(const QString& name);
    const Section* FindSection(const QString& name) const;
    const Entry* FindEntry(const QString& section, const QString& key) const;

    QString m_fileName;
    QList<Section> m_sections;
};

} // namespace qv
