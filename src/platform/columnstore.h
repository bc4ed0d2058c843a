#pragma once

#include "field.h"
#include "packednumbers.h"
#include "textpool.h"
#include "variant.h"
#include "wordcolumn.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

/// @brief The values of one field for every record, held by kind: integers (the integer
/// kinds, currency, booleans) and reals (floating kinds, dates) as 64-bit words, narrow while
/// they repeat (see TWordColumn), texts as numbers into a pool of the column's distinct texts
/// (each as narrow as their count allows), anything else (arrays, bytes, Empty) as variants.
/// Nulls are a bit per record.
///
/// A column takes the storage of its first non-null value; a value of another kind turns it
/// into variants, so any value can be stored and reads back as it was stored.
class TValueColumn {
  public:
    int Count() const { return static_cast<int>(m_nulls.size()); }
    /// @brief The kind of the non-null values; Empty while there is none or when mixed.
    VarType Kind() const { return m_kind; }
    bool IsNull(int row) const { return m_nulls[static_cast<size_t>(row)]; }
    Variant Value(int row) const;
    /// @brief The number of the row's text among the column's distinct texts (equal numbers,
    /// equal texts), without making the text; nullopt for a null or a value of another kind.
    std::optional<uint32_t> TextNumberAt(int row) const;

    void Append(const Variant& value);
    void AppendNull();
    /// @brief Appends without making a variant first: `kind` must be an integer kind,
    /// Currency or Boolean (AppendInteger), Single, Double or Date (AppendReal), OleStr or
    /// String (AppendText, UTF-8).
    void AppendInteger(VarType kind, int64_t value);
    void AppendReal(VarType kind, double value);
    void AppendText(VarType kind, std::string_view utf8);
    /// @brief AppendText in two steps, so that a text met many times is looked up once: the
    /// number of `utf8` among the column's texts, for AppendTextNumber; nullopt when the
    /// column holds values of another kind (AppendText then).
    std::optional<uint32_t> TextNumber(VarType kind, std::string_view utf8);
    void AppendTextNumber(uint32_t number);
    void Reserve(int rows);

    void Set(int row, const Variant& value);
    void Insert(int row, const Variant& value);
    void Erase(int row);
    /// @brief Replaces every value by `convert` of it; each distinct text is converted once.
    void Map(const std::function<Variant(const Variant&)>& convert);
    /// @brief Makes a column of texts a column of `kind` texts (OleStr or String) in place,
    /// when none of its texts is longer than `maxUnits` UTF-16 units (0: any length). False,
    /// with nothing changed, for a column of other values or with a longer text.
    bool RetypeTexts(VarType kind, int maxUnits);

    /// @brief Bytes the column holds, for measurements.
    size_t ResidentBytes() const;

  private:
    enum class Storage : uint8_t { None, Integer, Real, Text, Generic };

    static Storage storageOf(VarType kind);
    bool accepts(VarType kind) const;
    void prepareFor(VarType kind);
    void makeGeneric();
    void store(size_t at, const Variant& value);
    void insertSlot(size_t at);
    void appendSlot();

    Storage m_storage = Storage::None;
    VarType m_kind = VarType::Empty;
    std::vector<bool> m_nulls;
    TWordColumn m_words; ///< integers, or the bits of reals
    TPackedNumbers m_textIds;
    TTextPool m_texts;
    std::vector<Variant> m_values;
};

/// @brief Records held column by column (see TValueColumn): what a dataset keeps in memory.
class TColumnStore {
  public:
    TColumnStore() = default;
    explicit TColumnStore(int columns) : m_columns(static_cast<size_t>(columns)) {}

    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    int RowCount() const { return m_columns.empty() ? m_rowsWithoutColumns : m_columns[0].Count(); }
    TValueColumn& Column(int column) { return m_columns[static_cast<size_t>(column)]; }
    const TValueColumn& Column(int column) const { return m_columns[static_cast<size_t>(column)]; }

    Variant Value(int row, int column) const { return Column(column).Value(row); }
    void SetValue(int row, int column, const Variant& value) { Column(column).Set(row, value); }
    TRow Row(int row) const;
    /// @brief Replaces, inserts or appends a record of ColumnCount() values.
    void SetRow(int row, const TRow& values);
    void InsertRow(int row, const TRow& values);
    void AppendRow(const TRow& values) { InsertRow(RowCount(), values); }
    void EraseRow(int row);
    /// @brief Keeps only these columns, in this order (each at most once).
    void SelectColumns(const std::vector<int>& columns);
    /// @brief True when every column holds the same number of records.
    bool IsRectangular() const;

    size_t ResidentBytes() const;

  private:
    std::vector<TValueColumn> m_columns;
    int m_rowsWithoutColumns = 0; ///< records of a store without fields
};

} // namespace qv
