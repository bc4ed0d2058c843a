#pragma once

#include "client/sclientdataset.h"
#include "platform/variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace qv {

class SDCOMConnection;
class TDataSet;

/// @brief Names of countries and political divisions from their codes: locally, from four
/// lookup lists loaded from the application server once, or in one call of the server's
/// `DiviPol`.
///
/// The lists (`QryPais`, `QryDpto`, `QryMpio`, `QryLoca`) are provider datasets of
/// "DtsPTemporal", closed until the first LocalQuerys, then open for the life of the object.
/// Each has a local filter that hides the code 0 of its own level. Lookups go through an
/// index of the rows that pass the filter (a hash on the key codes), kept in step with the
/// list: a list that is changed, re-filtered or re-opened by its user is indexed again on
/// the next lookup. Not thread-safe: one thread (the user interface's) uses the lists.
class TGnDiviPol {
  public:
    /// @brief The text given for a code that no row of its list has.
    static QString NoExiste() { return QStringLiteral("NO EXISTE"); }

    TGnDiviPol();
    ~TGnDiviPol();
    TGnDiviPol(const TGnDiviPol&) = delete;
    TGnDiviPol& operator=(const TGnDiviPol&) = delete;

    /// @brief Countries (every column of gn_paise), filter "cod_pais > 0".
    SClientDataSet QryPais{QStringLiteral("QryPais")};
    /// @brief Departments: cod_dpto, nom_mpio, cod_pais; filter "cod_dpto > 0".
    SClientDataSet QryDpto{QStringLiteral("QryDpto")};
    /// @brief Municipalities: cod_pais, cod_dpto, cod_mpio, nom_mpio; filter "cod_mpio > 0".
    SClientDataSet QryMpio{QStringLiteral("QryMpio")};
    /// @brief Localities, with the columns of their statement; filter "cod_loca > 0".
    SClientDataSet QryLoca{QStringLiteral("QryLoca")};

    /// @brief The names of a country, department, municipality and locality.
    ///
    /// First each list that is not open is given `DComConnection` and opened, in the order
    /// countries, departments, municipalities, localities; an open list keeps its rows and
    /// its first connection (later calls may pass any connection, even a closed one).
    /// Each name comes from the first row of its own list whose key codes all equal the given
    /// ones (country; country and department; ... and locality), "NO EXISTE" when there is
    /// none. A code matches by numeric value: integers of any kind, whole floating values and
    /// numeric text in the format settings; a Null code matches nothing (key columns are never
    /// Null) and an Empty one counts as 0. `NomLoca` is empty when `Loca` is Null, and also
    /// when `Loca` is 0 (locality 0 is hidden, not missing).
    /// @throws the errors of opening a list (server, connection, missing columns); the lists
    /// opened before stay open and the output texts are not changed.
    void LocalQuerys(SDCOMConnection& DComConnection, const Variant& Pais, const Variant& Dpto,
                     const Variant& Mpio, const Variant& Loca, QString& NomPais, QString& NomDpto,
                     QString& NomMpio, QString& NomLoca);

    /// @brief Asks the server's `DiviPol` for the names of the codes and writes name i into
    /// the field named `pStCampos[i]` of `pDataset`, as text.
    ///
    /// The codes travel in their order, a Null code as the integer 0, with an empty output
    /// array and an empty message text, all by reference. A Null name is written as empty
    /// text.
    /// @throws Exception (General) with the server's message, unchanged, when the result is
    /// not 0; the dataset is then not touched. The platform's errors, after the fields
    /// before them were set: the field-not-found error for a name the dataset lacks, the
    /// array index error when the output has fewer names than there are fields, the
    /// dataset-state error when `pDataset` is not being edited or inserted. Transport
    /// errors of the call.
    static void DiviPol(SDCOMConnection& pDcomCnction, TDataSet& pDataset,
                        const QList<Variant>& pVaCodigos, const QStringList& pStCampos);

  private:
    class ListIndex;
    void ensureOpen(SClientDataSet& list, SDCOMConnection& connection);

    // Declared after the lists, so they leave the lists' observers before the lists go.
    std::unique_ptr<ListIndex> m_paises;
    std::unique_ptr<ListIndex> m_dptos;
    std::unique_ptr<ListIndex> m_mpios;
    std::unique_ptr<ListIndex> m_locas;
};

} // namespace qv
