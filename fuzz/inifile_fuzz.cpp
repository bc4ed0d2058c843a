// The ini file: whatever the file holds, every section and key it lists can be looked up,
// also in other letter case, and names are listed once, trimmed.
#include "platform/inifile.h"
#include "qtfuzzsupport.h"

#include <QSet>
#include <sys/mman.h>
#include <unistd.h>

using namespace qv;

namespace {

// Puts each input into one in-memory file, opens it through its /proc path and checks the reader's
// listings against its lookups. The descriptor is made once at start-up, and every run refills the
// file before the reader is constructed. Listed names must be unique ignoring case, and each
// listed key must give a value.
int g_file = -1; // the input as a file, rewritten for each run

bool isAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

// Control characters count as blanks along with the space, as all have codes up to 32. An empty
// name passes, and testing it first keeps front() off an empty string.
bool isTrimmed(const QString& name) {
    return name.isEmpty() || (name.front().unicode() > 32 && name.back().unicode() > 32);
}

void checkNamesOnce(const QStringList& names, const char* property) {
    QSet<QString> seen;
    for (const QString& name : names) {
        fuzz::Check(isTrimmed(name), "names are trimmed", name);
        fuzz::Check(!seen.contains(name.toUpper()), property, name);
        seen.insert(name.toUpper());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = memfd_create("fuzz.ini", 0);
    if (g_file < 0)
        fuzz::Finding("memfd_create failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Truncating first removes the tail of a longer earlier input: 10 bytes written over 100 would
    // leave 90 old ones.
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size))
        fuzz::Finding("the input file cannot be written");
    const TIniFile ini(QStringLiteral("/proc/self/fd/%1").arg(g_file));

    const QString missing = QStringLiteral("\n(none)"); // no value holds a line break
    const QStringList sections = ini.ReadSections();
    checkNamesOnce(sections, "a section is listed once");
    for (const QString& section : sections) {
        fuzz::Check(ini.SectionExists(section), "a section listed exists", section);
        const QStringList keys = ini.ReadSection(section);
        checkNamesOnce(keys, "a key is listed once in its section");
        for (const QString& key : keys) {
            const QString value = ini.ReadString(section, key, missing);
            fuzz::Check(value != missing, "a key listed has a value", section + u'/' + key);
            fuzz::Check(!value.contains(u'\n'), "a value is one line", value);
            // Outside ASCII a change of case can alter a name for good, as with the sharp s that
            // becomes SS, so only ASCII names are held to this.
            if (isAscii(section) && isAscii(key))
                fuzz::Check(ini.ReadString(section.toLower(), key.toLower(), missing) == value,
                            "names match ignoring letter case", section + u'/' + key);
            // The number is ignored; a value that is not one must simply not throw, since nothing
            // here catches it.
            ini.ReadInteger(section, key, 0);
        }
    }
    return 0;
}
