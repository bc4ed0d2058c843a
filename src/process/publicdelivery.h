#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace qv {

/// @brief Delivers the generated files of one run into the company's public folder as one
/// pair: each file is copied to a hidden temporary name in the folder and flushed first;
/// only when every file is there are they given their names. A file already under one of
/// those names is moved into "Reemplazados/" of the folder, its modification time added to
/// its name, never overwritten. When a file cannot take its name, those that did are taken
/// back (and the files they replaced return), so the folder holds whole pairs or nothing of
/// a run. Files of earlier runs named for retirement go into "Reemplazados/" the same way
/// when the pair takes its names, and come back when it cannot. Temporary files never
/// outlive the object. Runs on one thread.
class TEntregaPublica {
  public:
    /// @brief A delivery into `carpetaPublica` (a folder that exists).
    explicit TEntregaPublica(QString carpetaPublica);
    ~TEntregaPublica();
    TEntregaPublica(const TEntregaPublica&) = delete;
    TEntregaPublica& operator=(const TEntregaPublica&) = delete;

    /// @brief The path a local file gets in the public folder.
    QString Destino(const QString& archivoLocal) const;

    /// @brief Copies `archivoLocal` to its temporary name and flushes it to disk.
    /// @return false, with `pInCodigo` the errno of the failure, when it cannot.
    bool Preparar(const QString& archivoLocal, int& pInCodigo);

    /// @brief Names a file of the folder (an earlier run's) to move into "Reemplazados/"
    /// when the prepared files take their names.
    void Retirar(const QString& archivo);

    /// @brief Moves into "Reemplazados/", when the prepared files take their names, the
    /// files of earlier runs of the same company and date as `nombre` (ArchivosAnteriores),
    /// as the folder holds them then.
    void RetirarAnteriores(const QString& nombre);

    /// @brief Moves the files named for retirement aside, then gives every prepared file its
    /// name, in the order they were prepared. Deliveries into one folder take turns here (a
    /// lock on the folder), so two runs of one company and date delivered at once leave one
    /// pair, the other in "Reemplazados/"; a file to retire that is gone meanwhile is no
    /// longer in the way.
    /// @return false, with the file that failed and the errno, after taking back what was
    /// moved or renamed before it; the temporary files are then removed.
    bool Publicar(QString& pStFallido, int& pInCodigo);

  private:
    struct Archivo {
        QString temporal;
        QString destino;
        QString reemplazado; ///< where the earlier file of that name went, or empty
    };
    struct Retirado {
        QString origen;
        QString apartado; ///< its name in "Reemplazados/" once moved
    };

    bool apartar(const QString& ruta, QString& apartado, int& codigo);
    bool retirarAnteriores(QString& fallido, int& codigo);
    void devolverRetirados() noexcept;
    void deshacer(std::vector<Archivo>::size_type publicados) noexcept;

    QString m_carpeta;
    QStringList m_anterioresDe; ///< names whose earlier runs' files are retired
    std::vector<Archivo> m_archivos;
    std::vector<Retirado> m_retirados;
    bool m_publicado = false;
};

/// @brief The files of `carpeta` that other runs delivered for the same company and process
/// date as the generated file `nombre` ("SAPCAB_<company>_<yyyymmdd>_<session>.txt" and
/// "SAPDET_..."): both kinds, every session but the file's own, sorted by name.
QStringList ArchivosAnteriores(const QString& carpeta, const QString& nombre);

} // namespace qv
