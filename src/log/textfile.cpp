/*
 * Writes text lines through a QFile that is held just while the file is open, so a null m_file
 * means closed in each method. Rewrite and Append share one opening path and differ in the mode
 * alone, and failures are thrown as InOut exceptions.
 */
#include "textfile.h"

#include "platform/error.h"

#include <QFile>

namespace qv {
namespace {

[[noreturn]] void throwInOut(const QString& message) {
    throw Exception(QStringLiteral("Error de E/S: ") + message, ErrorKind::InOut);
}

} // namespace

TTextFile::TTextFile() = default;

TTextFile::~TTextFile() = default;

void TTextFile::open(const QString& path, bool append) {
    m_file.reset();
    m_path = path;
    auto file = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file->open(mode))
        throwInOut(QStringLiteral("no se puede abrir %1: %2").arg(path, file->errorString()));
    // The file is kept only once it has opened, so after a failed open the object is closed,
    // though m_path already names the new file.
    m_file = std::move(file);
}

void TTextFile::Rewrite(const QString& path) {
    open(path, false);
}

void TTextFile::Append(const QString& path) {
    open(path, true);
}

bool TTextFile::IsOpen() const {
    return m_file != nullptr;
}

void TTextFile::Writeln(const QString& line) {
    if (!m_file)
        throwInOut(QStringLiteral("el archivo de texto no está abierto"));
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file->write(bytes) != bytes.size() || !m_file->flush())
        throwInOut(
            QStringLiteral("no se puede escribir en %1: %2").arg(m_path, m_file->errorString()));
}

void TTextFile::Close() {
    if (!m_file)
        throwInOut(QStringLiteral("el archivo de texto no está abierto"));
    // Taking the file out first leaves the object closed even when an error is thrown below.
    std::unique_ptr<QFile> file = std::move(m_file);
    // QFile::close ignores errors of its own flush, so the result is taken beforehand.
    const bool flushed = file->flush();
    file->close();
    if (!flushed || file->error() != QFileDevice::NoError)
        throwInOut(QStringLiteral("no se puede cerrar %1: %2").arg(m_path, file->errorString()));
}

} // namespace qv
