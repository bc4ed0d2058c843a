/*
 * Runs an in-memory table with a cursor, editing, a filter, a change log and observers. Opening
 * goes through prepare, which converts and checks a packet apart from the current data, and
 * commit, which installs it. Records have a physical position in m_rows and a visible one, which
 * physicalOf translates through m_visible while a filter applies; the cursor is a visible
 * position. Edits are written straight into m_rows, with the old values set aside until Post logs
 * the change or Cancel restores them. Operations that move the cursor first post a pending edit,
 * and observers are told after the new state is in place.
 */
#include "dataset.h"

#include "error.h"
#include "localfilter.h"

#include <algorithm>

namespace qv {
namespace {

[[noreturn]] void throwNotEditing() {
    throw Exception(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"),
                    ErrorKind::DataSet);
}

bool isEditing(TDataSetState state) {
    return state == dsEdit || state == dsInsert;
}

// Splits on semicolons and drops blanks and empty parts: "ID; NAME;" gives ID and NAME.
QStringList keyFieldNames(const QString& keyFields) {
    QStringList names;
    for (const QString& part : keyFields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// Compares both sides as text. With both options set, the key "mar" finds "MARTA"; without
// loPartialKey the whole text has to match.
bool textKeyMatches(const Variant& value, const Variant& key, TLocateOptions options) {
    QString text = VarToStr(value);
    QString wanted = VarToStr(key);
    if (options & loCaseInsensitive) {
        text = text.toUpper();
        wanted = wanted.toUpper();
    }
    return (options & loPartialKey) ? text.startsWith(wanted) : text == wanted;
}

} // namespace

/// The data of an opening, converted and checked, ready to be installed without failing.
struct TDataSet::Prepared {
    TFieldDefs defs;
    TColumnStore rows;
    TFields dynamicFields; ///< built from defs; empty when persistent fields are used
    bool persistent = false;
};

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

// --------------------------------------------------------------------------- opening

void TDataSet::Open() {
    if (Active())
        return;
    openWith(doOpen());
}

void TDataSet::openWith(TDataPacket packet) {
    // Conversion and checks come before Close, so a packet that does not fit throws while the open
    // records, fields and cursor are still untouched.
    Prepared prepared = prepare(std::move(packet));
    Close();
    commit(std::move(prepared));
}

namespace {

// The packet's records in column form, checked to have a value per field.
TColumnStore columnsOf(TDataPacket& packet, const QString& name) {
    // Takes the data out of the packet: ready columns are moved, rows are copied into columns and
    // then released. Either way a width that differs from the field definitions throws, so later
    // code can index by field without checking.
    const int width = packet.FieldDefs.Count();
    if (packet.Columns.ColumnCount() > 0) {
        if (packet.Columns.ColumnCount() != width || !packet.Columns.IsRectangular())
            throw Exception(QStringLiteral("%1: las columnas traen %2 campos para %3")
                                .arg(name)
                                .arg(packet.Columns.ColumnCount())
                                .arg(width),
                            ErrorKind::DataSet);
        return std::move(packet.Columns);
    }
    for (const TRow& row : packet.Rows) {
        if (row.size() != static_cast<size_t>(width))
            throw Exception(QStringLiteral("%1: una fila trae %2 valores para %3 campos")
                                .arg(name)
                                .arg(row.size())
                                .arg(width),
                            ErrorKind::DataSet);
    }
    TColumnStore store(width);
    if (width == 0) {
        for (size_t row = 0; row < packet.Rows.size(); ++row)
            store.AppendRow({}); // records of no field still count
    }
    for (int c = 0; c < width; ++c) {
        TValueColumn& column = store.Column(c);
        column.Reserve(static_cast<int>(packet.Rows.size()));
        for (const TRow& row : packet.Rows)
            column.Append(row[static_cast<size_t>(c)]);
    }
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity; otherwise rows and columns would both stay in memory during the conversions that
    // follow.
    std::vector<TRow>().swap(packet.Rows);
    return store;
}

} // namespace

// Builds everything commit needs: columns in field order, values of each field's type and, without
// persistent fields, new fields made from the definitions. It works on its own copy of the packet
// and leaves records and cursor alone.
TDataSet::Prepared TDataSet::prepare(TDataPacket packet) {
    Prepared p;
    TColumnStore rows = columnsOf(packet, m_name);
    const auto width = static_cast<size_t>(packet.FieldDefs.Count());

    p.persistent = std::any_of(m_fields.m_items.begin(), m_fields.m_items.end(),
                               [](const auto& f) { return f->m_persistent; });
    std::vector<int> columns;
    if (p.persistent) {
        // Persistent fields decide what is kept and in which order. The packet may bring more
        // columns, in another order, but a field it lacks is an error.
        for (const auto& f : m_fields.m_items) {
            const int column = packet.FieldDefs.IndexOf(f->FieldName());
            if (column < 0)
                throwFieldNotFound(f->FieldName());
            columns.push_back(column);
        }
    } else {
        for (int i = 0; i < packet.FieldDefs.Count(); ++i) {
            const TFieldDef& def = packet.FieldDefs[i];
            auto field = std::make_unique<TField>(*this, def.Name, def.DataType, def.Size);
            field->m_index = i;
            field->m_precision = def.Precision;
            field->m_required = def.Required;
            field->m_readOnly = def.ReadOnly;
            if (def.AutoIncrement)
                field->m_autoGenerate = arAutoInc;
            field->m_providerFlags = def.ProviderFlags;
            p.dynamicFields.m_items.push_back(std::move(field));
            columns.push_back(i);
        }
    }

    const TFields& target = p.persistent ? m_fields : p.dynamicFields;
    // Fields NAME, ID over a packet ID, NAME, AGE give columns {1, 0}: two against a width of
    // three, so the columns are picked and reordered. Dynamic fields match the packet as it stands
    // and skip this.
    bool sameLayout = columns.size() == width;
    for (size_t i = 0; sameLayout && i < columns.size(); ++i)
        sameLayout = columns[i] == static_cast<int>(i);
    // Field names are unique, so each column is picked at most once.
    if (!sameLayout)
        rows.SelectColumns(columns);
    for (int i = 0; i < target.Count(); ++i) {
        const TField& f = target[i];
        // After the selection, column i of `rows` belongs to field i, while the definitions keep
        // packet order and are still reached through `columns`.
        const TFieldDef& def = packet.FieldDefs[columns[static_cast<size_t>(i)]];
        // A size set on the field wins over the packet's; a field of size 0 takes the
        // definition's, the same choice commit makes for good.
        const int bound = f.Size() > 0 ? f.Size() : def.Size;
        const TFieldType type = f.DataType();
        // Cheapest case first: nothing to do when the kind already suits the type, then a change
        // of kind in place, and a conversion of the values last.
        if (CoercionKeeps(rows.Column(i).Kind(), type))
            continue;
        // Texts that fit the field stay where they are: only their kind changes.
        if (IsTextType(type) &&
            rows.Column(i).RetypeTexts(VarType::String, IsBoundedTextType(type) ? bound : 0))
            continue;
        rows.Column(i).Map(
            [type, bound](const Variant& cell) { return CoerceToFieldType(cell, type, bound); });
    }

    // Bound to the fields about to be installed, because passesFilter reads the filter's column
    // numbers as soon as commit rebuilds the visible list.
    if (filterApplies())
        m_filter->Bind(target);
    p.defs = std::move(packet.FieldDefs);
    p.rows = std::move(rows);
    return p;
}

void TDataSet::commit(Prepared p) {
    if (p.persistent) {
        for (const auto& f : m_fields.m_items) {
            // prepare has already found every persistent field in these definitions, so the result
            // is used without a test.
            const TFieldDef* def = p.defs.Find(f->FieldName());
            if (f->m_size == 0)
                f->m_size = def->Size;
            if (f->m_precision == 0)
                f->m_precision = def->Precision;
        }
    } else {
        m_fields = std::move(p.dynamicFields);
    }
    m_fieldDefs = std::move(p.defs);
    m_rows = std::move(p.rows);
    m_changeLog.clear();
    // Reads both the fields and the records, so it has to follow their installation.
    startAutoIncrement();
    m_state = dsBrowse; // observers hear of it once the cursor is in place
    // The order matters: moveTo clamps to visibleCount, which is 0 for a closed dataset and
    // otherwise counts the visible list, so state and list must be ready first.
    rebuildVisible();
    moveTo(0);
    // moveTo turns Bof off when there are records, and a fresh opening starts at the beginning, so
    // it is set again afterwards.
    m_bof = true;
    notify(true);
    notify(false);
}

// Releases records, change log and dynamic fields. A record being edited is dropped with the rest,
// not posted, and unsent changes in the log are lost.
void TDataSet::Close() {
    if (!Active())
        return;
    doClose();
    m_editOriginal.clear();
    m_rows = TColumnStore();
    std::vector<int>().swap(m_visible);
    m_changeLog.clear();
    m_cursor = -1;
    m_bof = m_eof = true;
    dropDynamicFields();
    // Comes last, so that state observers already find the dataset empty.
    setState(dsInactive);
    notify(false);
}

void TDataSet::dropDynamicFields() {
    auto& items = m_fields.m_items;
    // Fields made by CreateField stay for the next opening; those built from a packet go, since
    // the next packet may define others.
    items.erase(
        std::remove_if(items.begin(), items.end(), [](const auto& f) { return !f->m_persistent; }),
        items.end());
}

void TDataSet::emptyRecords() {
    checkActive();
    m_editOriginal.clear();
    // The new store keeps one column per field, which later inserts and value access rely on.
    m_rows = TColumnStore(FieldCount());
    m_visible.clear();
    m_changeLog.clear();
    m_cursor = -1;
    m_bof = m_eof = true;
    setState(dsBrowse);
    notify(false);
}

// Copies the records in physical order, so those hidden by the filter are included. A pending edit
// is posted first, and if that throws no packet is made.
TDataPacket TDataSet::currentData() {
    checkActive();
    checkBrowseMode();
    TDataPacket packet;
    for (const auto& f : m_fields.m_items)
        packet.FieldDefs.Add(f->Definition());
    packet.Rows.reserve(static_cast<size_t>(m_rows.RowCount()));
    for (int row = 0; row < m_rows.RowCount(); ++row)
        packet.Rows.push_back(m_rows.Row(row));
    return packet;
}

// --------------------------------------------------------------------------- checks

void TDataSet::checkActive() const {
    if (!Active())
        throw Exception(
            QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"),
            ErrorKind::DataSet);
}

void TDataSet::checkInactive() const {
    if (Active())
        throw Exception(
            QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"),
            ErrorKind::DataSet);
}

// Called before the cursor moves or the view changes: a pending record is posted, and when Post
// throws, the caller stops before it has moved anything.
void TDataSet::checkBrowseMode() {
    if (isEditing(m_state))
        Post();
}

void TDataSet::throwFieldNotFound(const QString& name) const {
    const QString message = QStringLiteral("Campo '%1' no encontrado").arg(name);
    throw Exception(m_name.isEmpty() ? message : m_name + QStringLiteral(": ") + message);
}

// --------------------------------------------------------------------------- fields

TField& TDataSet::FieldByName(const QString& name) const {
    if (TField* f = m_fields.FindField(name))
        return *f;
    throwFieldNotFound(name);
}

TField& TDataSet::CreateField(const QString& name, TFieldType type, int size) {
    checkInactive();
    if (m_fields.FindField(name))
        throw Exception(QStringLiteral("El campo '%1' ya existe").arg(name), ErrorKind::DataSet);
    auto field = std::make_unique<TField>(*this, name, type, size);
    field->m_persistent = true;
    field->m_index = m_fields.Count();
    m_fields.m_items.push_back(std::move(field));
    // The list holds pointers to its fields, so this reference stays valid when further fields are
    // added.
    return *m_fields.m_items.back();
}

Variant TDataSet::fieldValue(int index) const {
    // An empty dataset has no cursor position to translate, so reading a field there gives Null
    // and does not fail.
    if (!hasCurrentRecord())
        return Variant::Null();
    return m_rows.Value(physicalOf(m_cursor), index);
}

void TDataSet::setFieldValue(TField& field, const Variant& value) {
    if (!isEditing(m_state))
        throwNotEditing();
    if (field.ReadOnly())
        throw Exception(
            QStringLiteral("El campo '%1' no se puede modificar").arg(field.FieldName()),
            ErrorKind::DataSet);
    // Converted before anything is written: a value the field cannot take throws and leaves the
    // record as it was.
    Variant stored = field.Coerce(value);
    m_rows.SetValue(physicalOf(m_cursor), field.Index(), stored);
    notify(false);
}

// Sets the next number of each auto-increment field beyond the values loaded. With seed 1, step 1
// and values 3 and 7, it goes from 1 to 4 to 8. With a negative step the minimum is taken: seed
// -1, step -1 and value -5 give -6.
void TDataSet::startAutoIncrement() {
    for (const auto& f : m_fields.m_items) {
        if (f->m_autoGenerate != arAutoInc)
            continue;
        int64_t next = f->m_autoIncSeed;
        const int64_t step = f->m_autoIncStep;
        const TValueColumn& column = m_rows.Column(f->m_index);
        for (int row = 0; row < column.Count(); ++row) {
            const Variant v = column.Value(row);
            if (v.isNull() || !v.isNumeric())
                continue;
            const int64_t after = v.toInt64() + step;
            next = step >= 0 ? std::max(next, after) : std::min(next, after);
        }
        f->m_autoIncNext = next;
    }
}

void TDataSet::assignAutoIncrement(TRow& row) {
    for (const auto& f : m_fields.m_items) {
        if (f->m_autoGenerate != arAutoInc)
            continue;
        row[static_cast<size_t>(f->m_index)] = f->Coerce(Variant::FromInt64(f->m_autoIncNext));
        // The number is used up here, when the record is started; Cancel does not return it, so
        // cancelled insertions leave gaps.
        f->m_autoIncNext += f->m_autoIncStep;
    }
}

void TDataSet::checkRequiredFields() const {
    const int row = physicalOf(m_cursor);
    for (const auto& f : m_fields.m_items) {
        // A read-only field is exempt because setFieldValue refuses to write it, so the record
        // could not be completed by hand.
        if (f->Required() && !f->ReadOnly() && m_rows.Column(f->Index()).IsNull(row))
            throw Exception(QStringLiteral("El campo '%1' debe tener un valor").arg(f->FieldName()),
                            ErrorKind::DataSet);
    }
}

// --------------------------------------------------------------------------- cursor

int TDataSet::visibleCount() const {
    if (!Active())
        return 0;
    // m_visible is filled only while a filter applies; without one the store's own row count is
    // the answer.
    return static_cast<int>(filterApplies() ? m_visible.size()
                                            : static_cast<size_t>(m_rows.RowCount()));
}

int TDataSet::physicalOf(int visiblePosition) const {
    // With m_visible {2, 5, 9}, position 1 is physical record 5. The position must be that of an
    // existing visible record, as no range is checked.
    return filterApplies() ? m_visible[static_cast<size_t>(visiblePosition)] : visiblePosition;
}

bool TDataSet::passesFilter(int physicalPosition) const {
    // Only the values the filter reads come out of the columns.
    m_filterRow.resize(static_cast<size_t>(FieldCount()));
    // The row is reused between calls, so its other cells may hold values of an earlier record;
    // they do not matter because the filter reads just these columns.
    for (const int column : m_filter->Columns())
        m_filterRow[static_cast<size_t>(column)] = m_rows.Value(physicalPosition, column);
    return m_filter->Matches(m_filterRow, (m_filterOptions & foCaseInsensitive) != 0);
}

void TDataSet::rebuildVisible() {
    m_visible.clear();
    if (!filterApplies())
        return;
    // Goes through the records in physical order, so the list is ascending; insertRow and eraseRow
    // keep the numbers in step with the store.
    for (int i = 0; i < m_rows.RowCount(); ++i) {
        if (passesFilter(i))
            m_visible.push_back(i);
    }
}

// Makes the record visible without asking the filter, so a new one can be filled in before Post
// tests it.
void TDataSet::insertRow(int visiblePosition, int physicalPosition, const TRow& row) {
    m_rows.InsertRow(physicalPosition, row);
    if (!filterApplies())
        return;
    // Records behind the new one have moved up. With {1, 4} and a record inserted at physical 4,
    // visible 1, the list becomes {1, 5} and then {1, 4, 5}.
    for (int& p : m_visible) {
        if (p >= physicalPosition)
            ++p;
    }
    m_visible.insert(m_visible.begin() + visiblePosition, physicalPosition);
}

void TDataSet::eraseRow(int visiblePosition) {
    // Looked up before the list changes, since afterwards the same visible position names another
    // record.
    const int physical = physicalOf(visiblePosition);
    m_rows.EraseRow(physical);
    if (!filterApplies())
        return;
    m_visible.erase(m_visible.begin() + visiblePosition);
    // The reverse of insertRow: taking visible 1 out of {1, 4, 5} leaves {1, 5}, and 5 becomes 4.
    for (int& p : m_visible) {
        if (p > physical)
            --p;
    }
}

// Places the cursor on a visible record, clamped to the records; Bof and Eof go off unless
// there is none.
void TDataSet::moveTo(int visiblePosition) {
    const int count = visibleCount();
    m_cursor = count == 0 ? -1 : std::clamp(visiblePosition, 0, count - 1);
    m_bof = m_eof = count == 0;
}

int TDataSet::RecordCount() const {
    checkActive();
    // A record being inserted is already in the store but is not counted until it is posted.
    return visibleCount() - (m_state == dsInsert ? 1 : 0);
}

void TDataSet::SetRecNo(int recNo) {
    checkActive();
    checkBrowseMode();
    // Record numbers start at 1. Numbers out of range are clamped by moveTo: 0 goes to the first
    // record and 99 of 10 to the last.
    moveTo(recNo - 1);
}

void TDataSet::First() {
    checkActive();
    checkBrowseMode();
    moveTo(0);
    m_bof = true;
}

void TDataSet::Last() {
    checkActive();
    checkBrowseMode();
    moveTo(visibleCount() - 1);
    m_eof = true;
}

void TDataSet::Next() {
    checkActive();
    checkBrowseMode();
    if (m_cursor + 1 < visibleCount()) {
        moveTo(m_cursor + 1);
        return;
    }
    // Trying to go past the last record leaves the cursor there and turns Eof on. Bof goes off
    // unless there are no records, even when the only record is also the first.
    m_eof = true;
    m_bof = visibleCount() == 0;
}

void TDataSet::Prior() {
    checkActive();
    checkBrowseMode();
    if (m_cursor > 0) {
        moveTo(m_cursor - 1);
        return;
    }
    m_bof = true;
    m_eof = visibleCount() == 0;
}

// Reads a record without moving the cursor or posting. Values of an unposted edit show up, because
// edits go straight into the store.
Variant TDataSet::VisibleValue(int record, int field) const {
    if (record < 0 || record >= visibleCount())
        ThrowListIndexError(record);
    if (field < 0 || field >= FieldCount())
        ThrowListIndexError(field);
    return m_rows.Value(physicalOf(record), field);
}

std::optional<uint32_t> TDataSet::VisibleTextNumber(int record, int field) const {
    if (record < 0 || record >= visibleCount())
        ThrowListIndexError(record);
    if (field < 0 || field >= FieldCount())
        ThrowListIndexError(field);
    return m_rows.Column(field).TextNumberAt(physicalOf(record));
}

// --------------------------------------------------------------------------- editing

void TDataSet::Append() {
    checkActive();
    checkBrowseMode();
    // Remembered after the posting above, which may itself have moved the cursor; Cancel goes back
    // to this position.
    m_cursorBeforeInsert = m_cursor;
    startRecord(visibleCount(), m_rows.RowCount());
}

void TDataSet::Insert() {
    checkActive();
    checkBrowseMode();
    m_cursorBeforeInsert = m_cursor;
    const int visible = hasCurrentRecord() ? m_cursor : 0;
    // With nothing visible there is no neighbour to insert before, so the record goes to the
    // physical end: three hidden records give visible 0 and physical 3.
    const int physical = visible < visibleCount() ? physicalOf(visible) : m_rows.RowCount();
    startRecord(visible, physical);
}

void TDataSet::startRecord(int visiblePosition, int physicalPosition) {
    TRow row(static_cast<size_t>(FieldCount()), Variant::Null());
    assignAutoIncrement(row);
    insertRow(visiblePosition, physicalPosition, row);
    // The record must be in the store before this, because moveTo clamps to the count; the state
    // changes afterwards, so observers find the cursor on the new record.
    moveTo(visiblePosition);
    setState(dsInsert);
    notify(false);
}

void TDataSet::Edit() {
    checkActive();
    if (isEditing(m_state))
        return;
    if (visibleCount() == 0) {
        // An empty view has no record to edit, so Edit starts a new one.
        Insert();
        return;
    }
    // This copy is what Cancel writes back and what Post and Delete log as the old values.
    m_editOriginal = m_rows.Row(physicalOf(m_cursor));
    setState(dsEdit);
}

// Hook for derived classes, asked before Post or Delete completes a change. Returning false keeps
// the change out of the log; an exception stops the operation.
bool TDataSet::doRecordChange(const TChangeLogEntry&) {
    return true;
}

void TDataSet::Post() {
    if (!isEditing(m_state))
        throwNotEditing();
    checkRequiredFields();
    const int physical = physicalOf(m_cursor);
    TChangeLogEntry change;
    // The log keeps physical positions as they were at the time of the change, which is why
    // CancelUpdates has to go backwards.
    change.Position = physical;
    change.UpdateKind = m_state == dsInsert ? ukInsert : ukModify;
    change.NewValues = m_rows.Row(physical);
    if (change.UpdateKind == ukModify)
        change.OldValues = m_editOriginal;
    // Up to here neither the state nor the saved values have changed, so an exception leaves the
    // record in editing and it can be corrected or cancelled.
    if (doRecordChange(change))
        m_changeLog.push_back(std::move(change));
    m_editOriginal.clear();
    afterPostKeepVisible();
    setState(dsBrowse);
    notify(false);
}

// A posted record that no longer passes the filter drops out of sight.
void TDataSet::afterPostKeepVisible() {
    if (!filterApplies() || passesFilter(physicalOf(m_cursor)))
        return;
    // Only the view loses the record; it stays in m_rows. The same cursor position then names the
    // following record, or the last one after clamping.
    m_visible.erase(m_visible.begin() + m_cursor);
    moveTo(m_cursor);
}

void TDataSet::Cancel() {
    if (m_state == dsInsert) {
        // Removes the half-filled record before moving, so the remembered position is clamped
        // against the records that remain.
        eraseRow(m_cursor);
        moveTo(m_cursorBeforeInsert);
    } else if (m_state == dsEdit) {
        restoreEditedRecord();
    } else {
        // Harmless without a pending edit, which lets CancelUpdates call it in whatever state the
        // open dataset is.
        return;
    }
    setState(dsBrowse);
    notify(false);
}

void TDataSet::restoreEditedRecord() {
    m_rows.SetRow(physicalOf(m_cursor), m_editOriginal);
    m_editOriginal.clear();
}

void TDataSet::Delete() {
    checkActive();
    // A record not yet posted is simply cancelled; it was not logged, so its removal is not logged
    // either.
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (visibleCount() == 0)
        throw Exception(
            QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"),
            ErrorKind::DataSet);
    const int physical = physicalOf(m_cursor);
    TChangeLogEntry change;
    change.UpdateKind = ukDelete;
    change.Position = physical;
    // During an edit the store holds unposted values, so the log gets the ones from before the
    // edit, which undoing must bring back.
    change.OldValues = m_state == dsEdit ? m_editOriginal : m_rows.Row(physical);
    if (doRecordChange(change))
        m_changeLog.push_back(std::move(change));
    m_editOriginal.clear();
    // Taken before the record goes. Deleting the last one leaves the cursor on the new last record
    // with Eof on, so a loop that deletes until Eof comes to an end.
    const bool wasLast = m_cursor == visibleCount() - 1;
    eraseRow(m_cursor);
    moveTo(m_cursor);
    m_eof = m_eof || wasLast;
    setState(dsBrowse);
    notify(false);
}

// --------------------------------------------------------------------------- change log

void TDataSet::MergeChangeLog() {
    // Accepts the logged changes as they stand: the records keep their values, and CancelUpdates
    // can no longer undo them.
    m_changeLog.clear();
}

void TDataSet::CancelUpdates() {
    if (!Active())
        return;
    // The pending record is not in the log yet, so it is undone separately and first.
    Cancel();
    // Backwards, so that each position is valid again when used. With three records, append at 3
    // and then delete 0: undoing re-inserts at 0, giving four records, and then erases 3.
    // Forwards, position 3 would be out of range.
    for (auto it = m_changeLog.rbegin(); it != m_changeLog.rend(); ++it) {
        const int count = m_rows.RowCount();
        const int at = std::clamp(it->Position, 0, count);
        switch (it->UpdateKind) {
        case ukInsert:
            if (at < count)
                m_rows.EraseRow(at);
            break;
        case ukModify:
            if (at < count)
                m_rows.SetRow(at, it->OldValues);
            break;
        case ukDelete:
            m_rows.InsertRow(at, it->OldValues);
            break;
        }
    }
    m_changeLog.clear();
    // The loop changed m_rows directly, without adjusting the visible list, so the list is made
    // anew before the cursor is placed.
    rebuildVisible();
    moveTo(0);
    m_bof = true;
    notify(false);
}

// --------------------------------------------------------------------------- locate

bool TDataSet::Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options) {
    checkActive();
    checkBrowseMode();
    const QStringList names = keyFieldNames(keyFields);
    std::vector<const TField*> fields;
    std::vector<Variant> keys;
    // One field may take a plain value as its key; several fields need an array with one value per
    // name, in the same order.
    const bool single = names.size() == 1 && !keyValues.isArray();
    for (int i = 0; i < names.size(); ++i) {
        const TField& f = FieldByName(names[i]);
        const Variant key = single ? keyValues : keyValues.at(i);
        fields.push_back(&f);
        // Converted once, before the search, so that each comparison is between values of the
        // field's type. Text keys stay as given, because textKeyMatches compares them as text.
        keys.push_back(key.isEmptyOrNull() || IsTextType(f.DataType()) ? key : f.Coerce(key));
    }
    // Searches the visible records from the first, wherever the cursor is. If none matches, the
    // cursor stays in place.
    for (int r = 0; r < visibleCount(); ++r) {
        const int row = physicalOf(r);
        bool all = true;
        for (size_t k = 0; all && k < fields.size(); ++k) {
            const Variant value = m_rows.Value(row, fields[k]->Index());
            const Variant& key = keys[k];
            // Null matches a Null or empty key and nothing else; the options affect text fields
            // alone.
            if (key.isEmptyOrNull() || value.isNull())
                all = key.isEmptyOrNull() && value.isNull();
            else if (IsTextType(fields[k]->DataType()))
                all = textKeyMatches(value, key, options);
            else
                all = VarCompareValue(value, key) == VarCompare::Equal;
        }
        if (all) {
            moveTo(r);
            return true;
        }
    }
    return false;
}

// --------------------------------------------------------------------------- filter

void TDataSet::SetFilter(const QString& text) {
    std::unique_ptr<TLocalFilter> parsed;
    // Parsing and binding happen on a separate object, so a text that fails there leaves the
    // previous filter working. A blank text means no filter.
    if (!text.trimmed().isEmpty())
        parsed = std::make_unique<TLocalFilter>(text);
    if (parsed && Active() && m_filtered)
        parsed->Bind(m_fields);
    // Posts the pending record while the old filter is still in force, before the view changes.
    if (Active())
        checkBrowseMode();
    m_filterText = text;
    m_filter = std::move(parsed);
    if (Active() && m_filtered) {
        rebuildVisible();
        First();
        notify(false);
    }
}

void TDataSet::SetFiltered(bool filtered) {
    if (filtered == m_filtered)
        return;
    if (Active()) {
        checkBrowseMode();
        // When the dataset is closed the binding is left to prepare, which does it at the next
        // opening.
        if (filtered && m_filter)
            m_filter->Bind(m_fields);
    }
    m_filtered = filtered;
    if (Active()) {
        // Also needed when the filter is switched off: it then empties the list, and positions are
        // physical again.
        rebuildVisible();
        First();
        notify(false);
    }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
    if (options == m_filterOptions)
        return;
    if (Active())
        checkBrowseMode();
    m_filterOptions = options;
    // The options are handed to the filter at each match, so a rebuilt view is enough and no new
    // binding is needed.
    if (Active() && filterApplies()) {
        rebuildVisible();
        First();
        notify(false);
    }
}

// --------------------------------------------------------------------------- observers

int TDataSet::AddStateObserver(Observer observer) {
    // State and data observers share one list and one counter, so an id identifies an observer of
    // either kind and is not given out twice.
    m_observers.push_back({m_nextObserverId, true, std::move(observer)});
    return m_nextObserverId++;
}

int TDataSet::AddDataObserver(Observer observer) {
    m_observers.push_back({m_nextObserverId, false, std::move(observer)});
    return m_nextObserverId++;
}

void TDataSet::RemoveObserver(int id) {
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [id](const ObserverEntry& e) { return e.id == id; }),
                      m_observers.end());
}

void TDataSet::setState(TDataSetState state) {
    // Setting the same state again tells nobody, so state observers hear of changes only.
    if (state == m_state)
        return;
    m_state = state;
    notify(true);
}

void TDataSet::notify(bool onState) {
    if (m_observers.empty())
        return;
    // As a consequence, one removed during this round may still be called in it, and one added
    // waits for the next.
    const std::vector<ObserverEntry> observers = m_observers; // an observer may unregister
    for (const ObserverEntry& e : observers) {
        if (e.onState == onState)
            e.function(*this);
    }
}

} // namespace qv
