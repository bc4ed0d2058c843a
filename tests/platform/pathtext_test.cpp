/*
 * Checks how a path is split into folder, file name and extension, how its extension is changed,
 * and how a trailing delimiter is added or removed. The rows are plain text and need no such files
 * on disk.
 */
#include "platform/pathtext.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

TEST(FilePaths, PartsOfAPath) {
    struct Row {
        const char* name;
        const char* path;
        const char* folder;
        const char* fileName;
        const char* ext;
    };
    // Folder and file name joined give back the path, because the folder keeps its trailing
    // delimiter. The extension includes its dot and starts at the last dot of the file name, so
    // "/out.d/informe" has none, while ".bashrc" is all extension.
    const Row rows[] = {
        {"full path", "/out/informe.txt", "/out/", "informe.txt", ".txt"},
        {"no extension", "/out/informe", "/out/", "informe", ""},
        {"last dot counts", "/out/a.txt.txt", "/out/", "a.txt.txt", ".txt"},
        {"dot in folder only", "/out.d/informe", "/out.d/", "informe", ""},
        {"hidden file", "/home/u/.bashrc", "/home/u/", ".bashrc", ".bashrc"},
        {"trailing dot", "/out/a.", "/out/", "a.", "."},
        {"bare name", "informe.txt", "", "informe.txt", ".txt"},
        {"folder only", "/out/", "/out/", "", ""},
        {"root", "/", "/", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = QString::fromUtf8(r.path);
        EXPECT_EQ(ExtractFilePath(path), QString::fromUtf8(r.folder));
        EXPECT_EQ(ExtractFileName(path), QString::fromUtf8(r.fileName));
        EXPECT_EQ(ExtractFileExt(path), QString::fromUtf8(r.ext));
    }
}

TEST(FilePaths, ChangingExtensionsAndTrailingDelimiters) {
    struct Row {
        const char* name;
        const char* path;
        const char* ext;
        const char* expected;
    };
    // The new extension is passed with its dot. An empty one removes the old extension together
    // with the dot.
    const Row extensions[] = {
        {"replaced", "/out/informe.txt", ".csv", "/out/informe.csv"},
        {"appended", "/out/informe", ".csv", "/out/informe.csv"},
        {"dropped", "/out/informe.txt", "", "/out/informe"},
        {"only the last", "/out/a.txt.txt", ".csv", "/out/a.txt.csv"},
        {"folder dot untouched", "/out.d/informe", ".csv", "/out.d/informe.csv"},
    };
    for (const Row& r : extensions) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ChangeFileExt(QString::fromUtf8(r.path), QString::fromUtf8(r.ext)),
                  QString::fromUtf8(r.expected));
    }

    struct DelimiterRow {
        const char* path;
        const char* included;
        const char* excluded;
    };
    // Adding does nothing when a delimiter is already there, and removing takes off one at most:
    // "/out//" becomes "/out/". At the edges, an empty path turns into the root "/", and removing
    // from "/" leaves an empty text.
    const DelimiterRow delimiters[] = {
        {"/out", "/out/", "/out"},
        {"/out/", "/out/", "/out"},
        {"/out//", "/out//", "/out/"},
        {"/", "/", ""},
        {"", "/", ""},
    };
    for (const DelimiterRow& r : delimiters) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(IncludeTrailingPathDelimiter(QString::fromUtf8(r.path)),
                  QString::fromUtf8(r.included));
        EXPECT_EQ(ExcludeTrailingPathDelimiter(QString::fromUtf8(r.path)),
                  QString::fromUtf8(r.excluded));
    }
}

} // namespace
