#pragma once

#include "field.h"

#include <QString>
#include <memory>
#include <vector>

namespace qv {

/// @brief A local filter expression of a dataset, parsed once and tested against its rows.
///
/// Grammar: comparisons of fields and constants with =, <>, !=, <, >, <=, >=; IS NULL and
/// IS NOT NULL; AND, OR, NOT and parentheses. Field names are matched ignoring case and may
/// be written [in brackets] or "in double quotes"; constants are numbers (a point for the
/// decimals, an optional sign and exponent), 'quoted text' (a doubled quote inside stands for
/// one) and TRUE/FALSE. Keywords are case-insensitive. A comparison with a Null side is
/// false (so NOT of it is true); a constant compared with a field is first converted to the
/// field's type.
class TLocalFilter {
  public:
    /// @throws Exception (DataSet) "Expresión de filtro no válida: <reason>" for text that is
    /// no expression.
    explicit TLocalFilter(const QString& text);
    ~TLocalFilter();
    TLocalFilter(const TLocalFilter&) = delete;
    TLocalFilter& operator=(const TLocalFilter&) = delete;

    /// @brief Ties the field names to the positions of `fields` and converts the constants.
    /// @throws Exception (DataSet) "Expresión de filtro no válida: <reason>" for a name that
    /// is no field or a constant that does not convert to its field's type.
    void Bind(const TFields& fields);

    /// @brief True when the row (values in field order) passes; Bind must have been called.
    bool Matches(const TRow& row, bool caseInsensitive) const;
    /// @brief The positions of the fields the expression reads (after Bind), each once: only
    /// these values of a row need to be there for Matches.
    const std::vector<int>& Columns() const { return m_columns; }

    struct Node;

  private:
    std::unique_ptr<Node> m_root;
    std::vector<int> m_columns;
};

} // namespace qv
