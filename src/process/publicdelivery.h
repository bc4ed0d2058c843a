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
/// a run. Temporary files never outlive the object. Runs on one thread.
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

    /// @brief Gives every prepared file its name, in the order they were prepared.
    /// @return false, with the file that failed and the errno, after taking back the ones
    /// renamed before it; the temporary files are then removed.
    bool Publicar(QString& pStFallido, int& pInCodigo);

  private:
    struct Archivo {
        QString temporal;
        QString destino;
        QString reemplazado; ///< where the earlier file of that name went, or empty
    };

    bool apartarAnterior(Archivo& archivo, int& codigo);
    void deshacer(std::vector<Archivo>::size_type publicados) noexcept;

    QString m_carpeta;
    std::vector<Archivo> m_archivos;
    bool m_publicado = false;
};

} // namespace qv
