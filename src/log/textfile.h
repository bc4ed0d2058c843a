#pragma once

#include <QString>
#include <memory>

class QFile;

namespace qv {

/// @brief A text file written line by line, the stand-in for the platform's text files
/// (`TextFile` with Rewrite, Append, Writeln and CloseFile).
///
/// Lines are UTF-8 and end in LF; each line reaches the system when it is written, so a
/// line stands in the file even when a later step of the caller fails. Not thread-safe.
class TTextFile {
  public:
    TTextFile();
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    /// @brief Creates the file, or empties it, and opens it for writing (closing a file
    /// open before).
    /// @throws Exception (InOut) when it cannot be opened.
    void Rewrite(const QString& path);
    /// @brief Opens the file for writing at its end, creating it when missing.
    /// @throws Exception (InOut) when it cannot be opened.
    void Append(const QString& path);
    /// @brief Writes `line` and a line break.
    /// @throws Exception (InOut) when the file is not open or the write fails.
    void Writeln(const QString& line);
    /// @brief Closes the file.
    /// @throws Exception (InOut) when it is not open or the system reports an error.
    void Close();

    bool IsOpen() const;
    /// @brief The path of the last file opened.
    const QString& FileName() const { return m_path; }

  private:
    void open(const QString& path, bool append);

    QString m_path;
    std::unique_ptr<QFile> m_file;
};

} // namespace qv
