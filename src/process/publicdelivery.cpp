/*
 * Copies generated files into a shared folder in two stages. Preparar does the slow work, filling
 * and flushing a temporary file beside its target; Publicar then takes the folder lock, moves
 * earlier files aside and renames the temporaries. m_archivos and m_retirados record where each
 * file went, and deshacer and devolverRetirados read them to undo the moves. Preparar must have
 * succeeded for the whole set before Publicar is called: a failed copy is not recorded, so the
 * remaining files would be published without it.
 */
#include "publicdelivery.h"

#include "core/folderlock.h"
#include "core/uniquefd.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"
#include "platform/posixfile.h"
#include "platform/systemerror.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

const QString kReemplazados = QStringLiteral("Reemplazados");

QByteArray nativo(const QString& path) {
    return QFile::encodeName(path);
}

// Flushing a file does not flush its directory entry, so the renames need this to survive a power
// cut. Errors are ignored: the files already have their names by then.
void sincronizarCarpeta(const QString& carpeta) {
    const UniqueFd fd(::open(nativo(carpeta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// "SAPCAB_1.txt" modified at 10:15:00 on 29/02/2024 becomes "SAPCAB_1_20240229-101500.txt";
// a counter keeps two replacements of the same second apart.
QString nombreReemplazado(const QString& carpeta, const QFileInfo& anterior) {
    const QString marca = anterior.lastModified().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = anterior.completeBaseName() + QLatin1Char('_') + marca;
    // A name without a suffix gets no trailing point: "LISTA" becomes "LISTA_20240229-101500".
    const QString extension =
        anterior.suffix().isEmpty() ? QString() : QLatin1Char('.') + anterior.suffix();
    QString nombre = base + extension;
    // The counter starts at 2, so the second file of that second ends in "-101500_2.txt". The
    // check and the later rename are separate steps; Publicar holds the folder lock across both.
    for (int n = 2; QFileInfo::exists(carpeta + QLatin1Char('/') + nombre); ++n)
        nombre = base + QLatin1Char('_') + QString::number(n) + extension;
    return carpeta + QLatin1Char('/') + nombre;
}

// A delivery killed half-way leaves only its hidden temporary copy; the next delivery into
// the folder removes those an hour old or more (a delivery under way is far younger).
void quitarRestos(const QString& carpeta) {
    // Must keep matching the names Preparar builds, such as ".SAPCAB_1_20240229_7.txt.aB3xY9",
    // where mkostemp chose the last six characters. Other hidden files are left alone.
    static const QRegularExpression resto(QStringLiteral("^\\.SAP(CAB|DET)_.+\\.[A-Za-z0-9]{6}$"));
    const QDateTime limite = QDateTime::currentDateTime().addSecs(-3600);
    const QFileInfoList ocultos = QDir(carpeta).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& f : ocultos) {
        if (resto.match(f.fileName()).hasMatch() && f.lastModified() < limite)
            QFile::remove(f.absoluteFilePath());
    }
}

} // namespace

// The trailing separator is dropped because the methods append '/' themselves. Old remains are
// cleared here, before this object has temporaries of its own.
TEntregaPublica::TEntregaPublica(QString carpetaPublica)
    : m_carpeta(ExcludeTrailingPathDelimiter(std::move(carpetaPublica))) {
    quitarRestos(m_carpeta);
}

// After a failed Publicar the list is already empty, so this matters for a delivery abandoned
// before publishing.
TEntregaPublica::~TEntregaPublica() {
    if (m_publicado)
        return;
    for (const Archivo& archivo : m_archivos)
        ::unlink(nativo(archivo.temporal).constData());
}

QString TEntregaPublica::Destino(const QString& archivoLocal) const {
    return IncludeTrailingPathDelimiter(m_carpeta) + ExtractFileName(archivoLocal);
}

bool TEntregaPublica::Preparar(const QString& archivoLocal, int& pInCodigo) {
    const QString destino = Destino(archivoLocal);
    // The temporary lives in the destination folder because rename cannot cross file systems. The
    // array has to be writable: mkostemp replaces the X's in place, and the real name is read back
    // from it afterwards.
    QByteArray plantilla = nativo(m_carpeta + QStringLiteral("/.") + ExtractFileName(archivoLocal) +
                                  QStringLiteral(".XXXXXX"));
    const UniqueFd desde(::open(nativo(archivoLocal).constData(), O_RDONLY | O_CLOEXEC));
    if (!desde.valid()) {
        pInCodigo = errno;
        return false;
    }
    UniqueFd hacia(::mkostemp(plantilla.data(), O_CLOEXEC));
    if (!hacia.valid()) {
        pInCodigo = errno;
        return false;
    }
    const QString temporal = QFile::decodeName(plantilla);
    struct stat origen {};
    // mkostemp creates the file readable by its owner alone, so the source's permission bits are
    // copied: a 0640 source gives a 0640 copy. If fstat fails the copy keeps the narrow mode, and
    // that is not an error.
    const bool copiado =
        CopyAll(desde.get(), hacia.get()) && ::fsync(hacia.get()) == 0 &&
        (::fstat(desde.get(), &origen) != 0 || ::fchmod(hacia.get(), origen.st_mode & 0777) == 0);
    // Saved at once, since later calls may overwrite errno.
    const int codigo = errno;
    // close is checked too, as some file systems report a write error only there. When the copy
    // failed, close is skipped here and UniqueFd closes the descriptor on return.
    if (!copiado || ::close(hacia.release()) != 0) {
        pInCodigo = copiado ? errno : codigo;
        ::unlink(plantilla.constData());
        return false;
    }
    // Recorded only when complete; the failure paths above have no entry to clean up later.
    m_archivos.push_back({temporal, destino, {}});
    return true;
}

// Naming a file twice does no harm: the second time apartar finds nothing, and that entry has
// nothing to return.
void TEntregaPublica::Retirar(const QString& archivo) {
    m_retirados.push_back({archivo, {}});
}

// Only the name is kept; the folder is searched in Publicar, under the lock.
void TEntregaPublica::RetirarAnteriores(const QString& nombre) {
    m_anterioresDe << nombre;
}

// Moves a file of the folder into "Reemplazados/"; `apartado` stays empty when there is no
// file to keep (a folder in its place makes the later rename fail instead).
bool TEntregaPublica::apartar(const QString& ruta, QString& apartado, int& codigo) {
    // isFile follows links, hence the separate test. A link under a destination name is not kept:
    // rename replaces the link itself, not its target.
    const QFileInfo anterior(ruta);
    if (!anterior.isFile() || anterior.isSymLink())
        return true;
    // The payroll files kept there are their owner's alone, as in every folder made for them.
    const QString carpeta = m_carpeta + QLatin1Char('/') + kReemplazados;
    if (!ForceDirectories(carpeta, true)) {
        codigo = GetLastError();
        return false;
    }
    const QString nuevo = nombreReemplazado(carpeta, anterior);
    if (std::rename(nativo(ruta).constData(), nativo(nuevo).constData()) != 0) {
        if (errno == ENOENT) // gone meanwhile: nothing in the way any more
            return true;
        codigo = errno;
        return false;
    }
    apartado = nuevo;
    return true;
}

bool TEntregaPublica::retirarAnteriores(QString& fallido, int& codigo) {
    for (Retirado& retirado : m_retirados) {
        if (!apartar(retirado.origen, retirado.apartado, codigo)) {
            fallido = retirado.origen;
            // Entries not reached yet have an empty `apartado` and are skipped.
            devolverRetirados();
            return false;
        }
    }
    return true;
}

void TEntregaPublica::devolverRetirados() noexcept {
    for (Retirado& retirado : m_retirados) {
        if (!retirado.apartado.isEmpty())
            std::rename(nativo(retirado.apartado).constData(), nativo(retirado.origen).constData());
        // Clearing it makes a second call harmless.
        retirado.apartado.clear();
    }
}

bool TEntregaPublica::Publicar(QString& pStFallido, int& pInCodigo) {
    // Taken before the folder is searched, so a second run sees the pair the first one published.
    // It is held until return and so covers the undoing as well.
    const FolderLock turno(nativo(m_carpeta).toStdString());
    for (const QString& nombre : std::as_const(m_anterioresDe))
        for (const QString& anterior : ArchivosAnteriores(m_carpeta, nombre))
            Retirar(anterior);
    // The earlier pair and the new one change places with nothing slow in between.
    if (!retirarAnteriores(pStFallido, pInCodigo)) {
        // No new file has its name yet, so only temporaries go; retirarAnteriores has already put
        // back what it moved.
        deshacer(0);
        return false;
    }
    for (std::vector<Archivo>::size_type i = 0; i < m_archivos.size(); ++i) {
        Archivo& archivo = m_archivos[i];
        int codigo = 0;
        // rename runs only if apartar succeeded, so `codigo` holds the error of whichever step
        // failed; the comma expression stores errno and yields false.
        const bool listo = apartar(archivo.destino, archivo.reemplazado, codigo) &&
                           (std::rename(nativo(archivo.temporal).constData(),
                                        nativo(archivo.destino).constData()) == 0 ||
                            (codigo = errno, false));
        if (!listo) {
            // deshacer(i) covers only the files before this one, so its replaced file returns
            // here. If the second of two fails, i is 1: the second is restored here and the first
            // by deshacer(1).
            if (!archivo.reemplazado.isEmpty())
                std::rename(nativo(archivo.reemplazado).constData(),
                            nativo(archivo.destino).constData());
            // Copied before deshacer clears m_archivos, which `archivo` refers into.
            pStFallido = archivo.destino;
            pInCodigo = codigo;
            deshacer(i);
            // Comes after deshacer: a retired file may have had the name of a new one, and the
            // unlink there would delete it if it were already back.
            devolverRetirados();
            return false;
        }
    }
    m_publicado = true;
    sincronizarCarpeta(m_carpeta);
    return true;
}

// Takes back the first `publicados` files: each leaves its name (the file it replaced
// returns) and the temporary files go.
void TEntregaPublica::deshacer(std::vector<Archivo>::size_type publicados) noexcept {
    for (std::vector<Archivo>::size_type i = 0; i < publicados; ++i) {
        const Archivo& archivo = m_archivos[i];
        ::unlink(nativo(archivo.destino).constData());
        if (!archivo.reemplazado.isEmpty())
            std::rename(nativo(archivo.reemplazado).constData(),
                        nativo(archivo.destino).constData());
    }
    // Published files no longer have a temporary name, so their unlink simply finds nothing.
    for (const Archivo& archivo : m_archivos)
        ::unlink(nativo(archivo.temporal).constData());
    m_archivos.clear();
}

QStringList ArchivosAnteriores(const QString& carpeta, const QString& nombre) {
    // "SAPCAB_1_20240229_7.txt" gives "1_20240229" and session "7". "SAPDET_1_20240229_5.txt" is
    // then an earlier file, while "SAPDET_1_20240229_7.txt" belongs to the same run. Names already
    // stamped for "Reemplazados" do not match.
    static const QRegularExpression generado(
        QStringLiteral("^SAP(?:CAB|DET)_(\\d+_\\d{8})_(\\d+)\\.txt$"));
    const QRegularExpressionMatch propio = generado.match(nombre);
    // A name of another form has no earlier runs, so nothing is retired for it.
    if (!propio.hasMatch())
        return {};
    QStringList anteriores;
    const QString base = IncludeTrailingPathDelimiter(ExcludeTrailingPathDelimiter(carpeta));
    for (const QString& otro : QDir(carpeta).entryList(QDir::Files | QDir::System, QDir::Name)) {
        const QRegularExpressionMatch m = generado.match(otro);
        if (m.hasMatch() && m.captured(1) == propio.captured(1) &&
            m.captured(2) != propio.captured(2))
            anteriores << base + otro;
    }
    return anteriores;
}

} // namespace qv
