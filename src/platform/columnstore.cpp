/*
 * Keeps the values of one field in a compact layout and puts such columns side by side as records.
 * A column begins without a layout; prepareFor picks one from the first non-null value, and
 * makeGeneric turns it into variants when a value of another kind arrives. The null flags give the
 * row count, so the vector in use must keep one slot per flag; a null has a filler there that
 * Value does not read. The typed Append methods avoid building a variant where the layout allows
 * it and otherwise fall back to Append.
 */
#include "columnstore.h"

#include <algorithm>
#include <bit>

namespace qv {
namespace {

// Inverse of integerBits: the kind is kept once per column, so it has to be supplied to turn a
// bare 64-bit integer back into the variant that was stored.
Variant integerVariant(VarType kind, int64_t v) {
    switch (kind) {
    case VarType::Int8:
        return Variant::FromInt8(static_cast<int8_t>(v));
    case VarType::UInt8:
        return Variant::FromUInt8(static_cast<uint8_t>(v));
    case VarType::Int16:
        return Variant::FromInt16(static_cast<int16_t>(v));
    case VarType::UInt16:
        return Variant::FromUInt16(static_cast<uint16_t>(v));
    case VarType::Int32:
        return Variant::FromInt32(static_cast<int32_t>(v));
    case VarType::UInt32:
        return Variant::FromUInt32(static_cast<uint32_t>(v));
    case VarType::UInt64:
        return Variant::FromUInt64(static_cast<uint64_t>(v));
    case VarType::Currency:
        return Variant::FromCurrencyUnits(v);
    case VarType::Boolean:
        return Variant::FromBool(v != 0);
    default:
        return Variant::FromInt64(v);
    }
}

int64_t integerBits(const Variant& value) {
    switch (value.type()) {
    case VarType::Boolean:
        return value.toBool() ? 1 : 0;
    case VarType::Currency:
        return value.toCurrencyUnits();
    case VarType::UInt64:
        // The cast keeps the 64 bits, so values above the signed range survive:
        // 18446744073709551615 is held as -1 and integerVariant casts it back.
        return static_cast<int64_t>(value.toUInt64());
    default:
        return value.toInt64();
    }
}

Variant realVariant(VarType kind, double v) {
    switch (kind) {
    case VarType::Single:
        // Every float is exactly representable as a double, so narrowing gives back the Single
        // that was stored.
        return Variant::FromSingle(static_cast<float>(v));
    case VarType::Date:
        return Variant::FromDate(v);
    default:
        return Variant::FromDouble(v);
    }
}

uint64_t wordOf(int64_t integer) {
    return static_cast<uint64_t>(integer);
}

uint64_t wordOf(double real) {
    // Copies the bit pattern instead of converting the number, so fractions, negative zero and NaN
    // come back unchanged through realOf.
    return std::bit_cast<uint64_t>(real);
}

int64_t integerOf(uint64_t word) {
    return static_cast<int64_t>(word);
}

double realOf(uint64_t word) {
    return std::bit_cast<double>(word);
}

Variant textVariant(VarType kind, std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return kind == VarType::OleStr ? Variant::FromOleStr(text) : Variant::FromString(text);
}

} // namespace

TValueColumn::Storage TValueColumn::storageOf(VarType kind) {
    switch (kind) {
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::Int16:
    case VarType::UInt16:
    case VarType::Int32:
    case VarType::UInt32:
    case VarType::Int64:
    case VarType::UInt64:
    case VarType::Currency:
    case VarType::Boolean:
        return Storage::Integer;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
        return Storage::Real;
    case VarType::OleStr:
    case VarType::String:
        return Storage::Text;
    default:
        return Storage::Generic;
    }
}

Variant TValueColumn::Value(int row) const {
    const auto at = static_cast<size_t>(row);
    // The flag is tested before the slot is read: the slot of a null holds a filler 0 or a
    // leftover value, and in a text column that 0 may name no text at all.
    if (m_nulls[at])
        return Variant::Null();
    switch (m_storage) {
    case Storage::Integer:
        return integerVariant(m_kind, integerOf(m_words.at(at)));
    case Storage::Real:
        return realVariant(m_kind, realOf(m_words.at(at)));
    case Storage::Text:
        return textVariant(m_kind, m_texts.Text(m_textIds.at(at)));
    case Storage::Generic:
        return m_values[at];
    case Storage::None:
        break;
    }
    return Variant::Null();
}

std::optional<uint32_t> TValueColumn::TextNumberAt(int row) const {
    const auto at = static_cast<size_t>(row);
    if (m_storage != Storage::Text || m_nulls[at])
        return std::nullopt;
    return m_textIds.at(at);
}

// Tells whether a value of this kind fits without turning the column into variants. A column with
// no layout yet and a generic one take any kind.
bool TValueColumn::accepts(VarType kind) const {
    return m_storage == Storage::None || m_storage == Storage::Generic || kind == m_kind;
}

// Gives the column a storage for values of that kind, sized to its records.
void TValueColumn::prepareFor(VarType kind) {
    if (m_storage == Storage::None) {
        m_storage = storageOf(kind);
        // A generic column reports Empty because its variants carry their own kinds.
        m_kind = m_storage == Storage::Generic ? VarType::Empty : kind;
        // Nulls stored before the first value have flags but no slots, so the vector is created at
        // full length. After three nulls, Append of an Int32 has already added a fourth flag, and
        // four words are assigned here.
        const size_t count = m_nulls.size();
        switch (m_storage) {
        case Storage::Integer:
        case Storage::Real:
            m_words.assign(count);
            break;
        case Storage::Text:
            m_textIds.assign(count);
            break;
        default:
            m_values.assign(count, Variant::Null());
            break;
        }
        return;
    }
    // The exact kind decides, not the layout: an Int16 put into an Int32 column makes it generic,
    // since one m_kind could not give both values back with their own type.
    if (m_storage != Storage::Generic && kind != m_kind)
        makeGeneric();
}

void TValueColumn::makeGeneric() {
    // The variants are collected first because Value still needs the old layout, kind and text
    // pool; those are released only after the last row has been read.
    std::vector<Variant> values;
    values.reserve(m_nulls.size());
    for (int row = 0; row < Count(); ++row)
        values.push_back(Value(row));
    m_words.clear();
    m_textIds.clear();
    m_texts.Clear();
    m_values = std::move(values);
    m_storage = Storage::Generic;
    m_kind = VarType::Empty;
}

void TValueColumn::store(size_t at, const Variant& value) {
    // A null needs no layout and does not change the one there is, so a column of nothing but
    // nulls stays without one. In the compact layouts the old slot content remains, masked by the
    // flag.
    if (value.isNull()) {
        m_nulls[at] = true;
        if (m_storage == Storage::Generic)
            m_values[at] = value;
        return;
    }
    // Must come before the flag is cleared: if this makes the column generic, a freshly inserted
    // slot has to be read as Null and not through its filler.
    prepareFor(value.type());
    m_nulls[at] = false;
    switch (m_storage) {
    case Storage::Integer:
        m_words.set(at, wordOf(integerBits(value)));
        break;
    case Storage::Real:
        m_words.set(at, wordOf(value.toDouble()));
        break;
    case Storage::Text:
        m_textIds.set(at, m_texts.Intern(value.toString().toUtf8().toStdString()));
        break;
    default:
        m_values[at] = value;
        break;
    }
}

// Opens a slot that is null until store fills it, keeping flags and values the same length. The
// end position goes to appendSlot, which pushes instead of inserting.
void TValueColumn::insertSlot(size_t at) {
    if (at == m_nulls.size()) {
        appendSlot();
        return;
    }
    m_nulls.insert(m_nulls.begin() + static_cast<std::ptrdiff_t>(at), true);
    const auto offset = static_cast<std::ptrdiff_t>(at);
    switch (m_storage) {
    case Storage::Integer:
    case Storage::Real:
        m_words.insert(at, 0);
        break;
    case Storage::Text:
        m_textIds.insert(at, 0);
        break;
    case Storage::Generic:
        m_values.insert(m_values.begin() + offset, Variant::Null());
        break;
    case Storage::None:
        break;
    }
}

void TValueColumn::appendSlot() {
    m_nulls.push_back(true);
    switch (m_storage) {
    case Storage::Integer:
    case Storage::Real:
        m_words.push_back(0);
        break;
    case Storage::Text:
        m_textIds.push_back(0);
        break;
    case Storage::Generic:
        m_values.push_back(Variant::Null());
        break;
    case Storage::None:
        break;
    }
}

void TValueColumn::Append(const Variant& value) {
    insertSlot(m_nulls.size());
    store(m_nulls.size() - 1, value);
}

void TValueColumn::AppendNull() {
    insertSlot(m_nulls.size());
}

void TValueColumn::AppendInteger(VarType kind, int64_t value) {
    // A kind that would change the layout, or one that is no integer kind, takes the slower way
    // through a variant, where store handles the conversion.
    if (!accepts(kind) || storageOf(kind) != Storage::Integer) {
        Append(integerVariant(kind, value));
        return;
    }
    prepareFor(kind);
    // accepts also lets a generic column through, and prepareFor leaves that one as it is, so the
    // layout has to be tested again before a bare word is pushed.
    if (m_storage != Storage::Integer) {
        Append(integerVariant(kind, value));
        return;
    }
    // prepareFor has sized the words to the rows before this one, so flag and word are pushed
    // together and the lengths stay equal.
    m_nulls.push_back(false);
    m_words.push_back(wordOf(value));
}

void TValueColumn::AppendReal(VarType kind, double value) {
    if (!accepts(kind) || storageOf(kind) != Storage::Real) {
        Append(realVariant(kind, value));
        return;
    }
    prepareFor(kind);
    if (m_storage != Storage::Real) {
        Append(realVariant(kind, value));
        return;
    }
    m_nulls.push_back(false);
    m_words.push_back(wordOf(value));
}

void TValueColumn::AppendText(VarType kind, std::string_view utf8) {
    if (!accepts(kind) || storageOf(kind) != Storage::Text) {
        Append(textVariant(kind, utf8));
        return;
    }
    // Unlike the integer and real versions, the slot is added first. prepareFor then counts it
    // when it creates the numbers, and the text goes into the last slot by set instead of push.
    insertSlot(m_nulls.size());
    prepareFor(kind);
    if (m_storage != Storage::Text) {
        store(m_nulls.size() - 1, textVariant(kind, utf8));
        return;
    }
    m_nulls.back() = false;
    m_textIds.set(m_textIds.size() - 1, m_texts.Intern(utf8));
}

std::optional<uint32_t> TValueColumn::TextNumber(VarType kind, std::string_view utf8) {
    if (storageOf(kind) != Storage::Text || !accepts(kind) || m_storage == Storage::Generic)
        return std::nullopt;
    // Gives a column without layout its text layout now, because AppendTextNumber writes to the
    // text numbers without checking the layout.
    prepareFor(kind);
    return m_texts.Intern(utf8);
}

// The number must come from TextNumber of this same column, with no change of layout or pool in
// between; it is stored without a check.
void TValueColumn::AppendTextNumber(uint32_t number) {
    insertSlot(m_nulls.size());
    m_nulls.back() = false;
    m_textIds.set(m_textIds.size() - 1, number);
}

void TValueColumn::Reserve(int rows) {
    const auto count = static_cast<size_t>(rows);
    // Before the first value there is no layout to reserve for, so only the flags get their
    // capacity.
    m_nulls.reserve(count);
    switch (m_storage) {
    case Storage::Integer:
    case Storage::Real:
        m_words.reserve(count);
        break;
    case Storage::Text:
        m_textIds.reserve(count);
        break;
    case Storage::Generic:
        m_values.reserve(count);
        break;
    case Storage::None:
        break;
    }
}

void TValueColumn::Set(int row, const Variant& value) {
    store(static_cast<size_t>(row), value);
}

void TValueColumn::Insert(int row, const Variant& value) {
    insertSlot(static_cast<size_t>(row));
    store(static_cast<size_t>(row), value);
}

void TValueColumn::Erase(int row) {
    const auto offset = static_cast<std::ptrdiff_t>(row);
    m_nulls.erase(m_nulls.begin() + offset);
    switch (m_storage) {
    case Storage::Integer:
    case Storage::Real:
        m_words.erase(static_cast<size_t>(row));
        break;
    case Storage::Text:
        m_textIds.erase(static_cast<size_t>(row));
        break;
    case Storage::Generic:
        m_values.erase(m_values.begin() + offset);
        break;
    case Storage::None:
        break;
    }
}

void TValueColumn::Map(const std::function<Variant(const Variant&)>& convert) {
    if (m_storage == Storage::Text) {
        std::vector<Variant> converted;
        converted.reserve(m_texts.Count());
        bool sameKindTexts = true;
        // Works through the pool instead of the rows: 10000 rows sharing 3 texts cost 3
        // conversions. Nothing in the column changes until all of them have succeeded, so a
        // throwing convert leaves it as it was.
        for (uint32_t id = 0; id < m_texts.Count(); ++id) {
            converted.push_back(convert(textVariant(m_kind, m_texts.Text(id))));
            sameKindTexts = sameKindTexts && converted.back().isText() &&
                            converted.back().type() == converted.front().type();
        }
        if (sameKindTexts) {
            // Every distinct text converts to a text of one kind: only the pool changes.
            TTextPool pool;
            // Maps old numbers to new ones. If convert trims, "ab" and "ab " with numbers 0 and 1
            // both become "ab" and both map to 0, so equal texts still have equal numbers.
            std::vector<uint32_t> renumbered;
            renumbered.reserve(converted.size());
            for (const Variant& text : converted)
                renumbered.push_back(pool.Intern(text.toString().toUtf8().toStdString()));
            for (size_t row = 0; row < m_textIds.size(); ++row) {
                // The filler number of a null may lie outside the renumbering, for example when
                // the column has no texts, so nulls are skipped.
                if (!m_nulls[row])
                    m_textIds.set(row, renumbered[m_textIds.at(row)]);
            }
            m_texts = std::move(pool);
            if (!converted.empty())
                m_kind = converted.front().type();
            return;
        }
        // The results are of mixed kinds or not texts, so a new column is built through Append,
        // which chooses the layout afresh from what it receives.
        TValueColumn out;
        out.Reserve(Count());
        for (size_t row = 0; row < m_nulls.size(); ++row) {
            if (m_nulls[row])
                out.AppendNull();
            else
                out.Append(converted[m_textIds.at(row)]);
        }
        *this = std::move(out);
        return;
    }
    if (m_storage == Storage::None)
        return;
    TValueColumn out;
    out.Reserve(Count());
    for (int row = 0; row < Count(); ++row) {
        // Nulls of a compact column stay null without calling convert; a generic column passes its
        // nulls to convert too.
        if (IsNull(row) && m_storage != Storage::Generic)
            out.AppendNull();
        else
            out.Append(convert(Value(row)));
    }
    *this = std::move(out);
}

bool TValueColumn::RetypeTexts(VarType kind, int maxUnits) {
    if (m_storage != Storage::Text || storageOf(kind) != Storage::Text)
        return false;
    if (maxUnits > 0) {
        const auto limit = static_cast<size_t>(maxUnits);
        for (uint32_t id = 0; id < m_texts.Count(); ++id) {
            // UTF-8 takes at least as many bytes as UTF-16 takes units: most texts are
            // settled by their size alone.
            const std::string_view text = m_texts.Text(id);
            // With a limit of 3, "año" takes 4 bytes and is therefore decoded, which gives 3
            // units, and it fits. A text of 3 bytes or fewer is accepted without decoding.
            if (text.size() > limit &&
                static_cast<size_t>(
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size()) >
                    limit)
                return false;
        }
    }
    m_kind = kind;
    return true;
}

size_t TValueColumn::ResidentBytes() const {
    // Flags are packed eight to a byte, hence the division. Memory that generic variants own
    // outside themselves is not included.
    return m_nulls.capacity() / 8 + m_words.ResidentBytes() + m_textIds.ResidentBytes() +
           m_texts.ResidentBytes() + m_values.capacity() * sizeof(Variant);
}

TRow TColumnStore::Row(int row) const {
    TRow values;
    values.reserve(m_columns.size());
    for (const TValueColumn& column : m_columns)
        values.push_back(column.Value(row));
    return values;
}

// `values` must hold at least ColumnCount() entries in column order; the length is not checked
// here.
void TColumnStore::SetRow(int row, const TRow& values) {
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].Set(row, values[c]);
}

void TColumnStore::InsertRow(int row, const TRow& values) {
    // Without columns there are no flags to count rows by, so a separate counter stands in;
    // EraseRow lowers it the same way.
    if (m_columns.empty())
        ++m_rowsWithoutColumns;
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].Insert(row, values[c]);
}

void TColumnStore::EraseRow(int row) {
    if (m_columns.empty())
        --m_rowsWithoutColumns;
    for (TValueColumn& column : m_columns)
        column.Erase(row);
}

void TColumnStore::SelectColumns(const std::vector<int>& columns) {
    // Saved before the columns are moved away, so that an empty selection still reports the same
    // number of records.
    m_rowsWithoutColumns = RowCount();
    std::vector<TValueColumn> picked;
    picked.reserve(columns.size());
    // Columns are moved, not copied, which is why an index may appear only once: a second pick
    // would get a moved-from column.
    for (int column : columns)
        picked.push_back(std::move(m_columns[static_cast<size_t>(column)]));
    m_columns = std::move(picked);
}

bool TColumnStore::IsRectangular() const {
    // With no columns the predicate is not called, so m_columns[0] is not touched and the answer
    // is true.
    return std::all_of(m_columns.begin(), m_columns.end(),
                       [&](const TValueColumn& c) { return c.Count() == m_columns[0].Count(); });
}

size_t TColumnStore::ResidentBytes() const {
    size_t bytes = m_columns.capacity() * sizeof(TValueColumn);
    for (const TValueColumn& column : m_columns)
        bytes += column.ResidentBytes();
    return bytes;
}

} // namespace qv
