#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace qv {

class TClientDataSet;
class TCustomQuery;
class TDBGrid;
class TDataSet;

/// @brief The words of a phrase, indexed from 0; the caller owns the copy it receives.
using TArrayPalabras = QStringList;

/// @brief Makes a dataset a component of a module: a child object of `owner` that stands
/// for the dataset among the module's components, under the dataset's name.
///
/// Datasets are members of their modules, not objects of the component tree; a module that
/// wants BuscarDataset to find one of its datasets (as the dataset's owner, or as the
/// dataset to return) gives it one of these, normally right after creating it. The dataset
/// must outlive the component or be destroyed together with its module (the component only
/// forgets the dataset when destroyed, it never reads it then). Components and BuscarDataset
/// belong to the thread of the modules (the user interface's).
class TDataSetComponent final : public QObject {
    Q_OBJECT

  public:
    /// @brief Registers `dataSet` as a component owned by `owner` (its Qt parent, which
    /// destroys it). A dataset has one component at a time: registering it again makes the
    /// new component the one that stands for it.
    TDataSetComponent(TDataSet& dataSet, QObject* owner);
    ~TDataSetComponent() override;
    TDataSetComponent(const TDataSetComponent&) = delete;
    TDataSetComponent& operator=(const TDataSetComponent&) = delete;

    TDataSet& DataSet() const { return *m_dataSet; }

    /// @brief The component of `dataSet`, or null when it has none.
    static TDataSetComponent* Of(const TDataSet& dataSet);

  private:
    TDataSet* m_dataSet;
};

/// @brief Helpers on datasets, grids and statement texts: resolving a dataset through the
/// application's components, finding a grid column, splitting a phrase into words, cutting
/// the filter clause out of a command text, and replacing the ordering of a direct query.
///
/// No state of its own; the helpers use the objects they are given on the caller's thread.
class TGnAyudasDataset {
  public:
    /// @brief The application's dataset that stands for `pDataset`.
    ///
    /// The owner of `pDataset` is the module its TDataSetComponent belongs to. When the
    /// owner's name has no underscore (also when the dataset has no component or its
    /// component no owner) the answer is `pDataset` itself. Otherwise the first module among
    /// the application object's children whose name equals the owner's (ignoring case) is
    /// searched for its first component whose name equals the dataset's (ignoring case);
    /// a dataset component is named after its dataset, other objects by their object name.
    /// @return the dataset found; null when that module has no component of the name, and
    /// also when the application has no module of the owner's name: there is then no
    /// application dataset to give, and handing back `pDataset` would hide that.
    /// @throws Exception (InvalidCast) "Conversión de tipo no válida: '<name>' no es un
    /// conjunto de datos" when the component of that name is not a dataset component.
    static TDataSet* BuscarDataset(TDataSet& pDataset);

    /// @brief Index from 0 of the first column of `Grilla` whose field name equals
    /// `NomCampo` exactly (same case, no trimming); every column counts, whatever its width.
    /// @throws Exception (ListIndex) "Índice de lista fuera de límites (<column count>)"
    /// when no column shows that field.
    static int32_t NumeroColumna(const TDBGrid& Grilla, const QString& NomCampo);

    /// @brief The words of `pStFrase`: only the blank (code 32) separates them; a word made
    /// only of characters up to code 32 (tabs, control characters) is dropped, any other
    /// word is kept untrimmed. Phrases of any length are split whole. Never throws.
    static TArrayPalabras SepararPalabras(const QString& pStFrase);

    /// @brief The filter clause of the dataset's command text: from the first "WHERE" up to
    /// the character before the first "ORDER BY" (else before the first "GROUP BY", else the
    /// end of the text), keywords found in any case, also inside longer words. Empty when
    /// there is no "WHERE" or the clause would end before it starts. Never throws.
    static QString SentenciaWhere(const TClientDataSet& pQry);

    /// @brief Replaces the ordering of `pQuery` and opens it again.
    ///
    /// `pStFiltro` is an ordering list appended to a statement that runs on the database, so
    /// it is checked first: a comma-separated list of items, each a column name (letters,
    /// digits and underscores, not starting with a digit, optionally qualified with dots
    /// as in T.COD_EMPL) or a column position from 1, followed by an optional ASC or DESC and
    /// an optional NULLS FIRST or NULLS LAST (words in any case, separated by blanks, tabs or
    /// line breaks). A blank list removes the ordering.
    ///
    /// Then the query is closed; the statement is cut before its first "ORDER BY" (any case),
    /// leaving one line with everything before it; a non-blank list is added as the line
    /// " ORDER BY " + `pStFiltro` as given; and the query is opened.
    /// @throws Exception (General) "Lista de ordenamiento no válida: <reason>" for a list
    /// that is not of that form; the query is then left exactly as it was. The errors of
    /// opening pass to the caller, which finds the query closed with the new statement.
    static void VerOrden(TCustomQuery& pQuery, const QString& pStFiltro);
};

} // namespace qv
