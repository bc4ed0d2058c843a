#pragma once

#include "columnstore.h"
#include "datapacket.h"
#include "field.h"
#include "params.h"
#include "variant.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class TLocalFilter;

/// @brief What a dataset is doing.
enum TDataSetState : uint8_t {
    dsInactive, ///< closed
    dsBrowse,   ///< open, records can be read
    dsEdit,     ///< the current record is being changed
    dsInsert,   ///< a new record is being filled
};

/// @brief Options of Locate.
enum TLocateOption : uint8_t {
    loCaseInsensitive = 1, ///< text keys match ignoring case
    loPartialKey = 2,      ///< text keys match the beginning of the field's text
};
using TLocateOptions = uint8_t;

/// @brief Options of the local filter.
enum TFilterOption : uint8_t {
    foCaseInsensitive = 1, ///< text compares ignoring case
};
using TFilterOptions = uint8_t;

/// @brief The kind of a recorded change.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };

/// @brief One change of the change log, as the code that applies it reads it.
struct TChangeLogEntry {
    TUpdateKind UpdateKind = ukModify;
    TRow NewValues;   ///< the record after the change, in field order (empty for ukDelete)
    TRow OldValues;   ///< the record before the change, in field order (empty for ukInsert)
    int Position = 0; ///< where the record stood among all rows when it changed
};

/// @brief The common base of the datasets: fields, parameters, a cursor over records held in
/// memory, editing, a local filter, and a log of the changes made since the last merge.
///
/// Opening calls the kind's doOpen(), which returns the field definitions and rows. Fields are
/// either persistent (created with CreateField before opening; they stay when the dataset
/// closes and only their columns are kept) or, when there are none, built from the field
/// definitions at each opening and destroyed when it closes.
///
/// Records are counted and reached through the local filter when Filtered is on and Filter is
/// not blank. Moving the cursor, Locate, Append and Insert first post a record being edited.
/// Append and Insert put the new record among the records at once (a grid shows it); Cancel
/// takes it out again. RecordCount does not count a record being inserted until it is posted.
///
/// Every posted Append/Insert, Edit and Delete is recorded in the change log until
/// MergeChangeLog, CommitUpdates or CancelUpdates; EmptyDataSet and closing clear it too.
///
/// Not thread-safe: one thread uses a dataset at a time.
class TDataSet {
  public:
    /// @brief Called with the dataset after the event it was registered for.
    using Observer = std::function<void(TDataSet&)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    /// @brief The component name, used in messages.
    const QString& Name() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }

    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    /// @brief Opens the dataset on its first record; nothing happens when it is open.
    /// @throws the errors of the kind's doOpen; Exception (General) when a persistent field
    /// has no column in the data; conversion errors of values that do not fit their fields;
    /// the filter's error when Filtered is on and the filter does not fit the fields. On
    /// error the dataset stays closed.
    void Open();
    /// @brief Closes the dataset, discarding a record being edited, the records and the
    /// change log.
    void Close();
    TDataSetState State() const { return m_state; }

    /// @brief True when there is no record to show (also when closed).
    bool IsEmpty() const { return visibleCount() == 0; }
    /// @brief The number of records that pass the filter.
    /// @throws Exception (DataSet) when the dataset is closed.
    int RecordCount() const;
    /// @brief Position of the current record from 1; 0 when there is none.
    int RecNo() const { return hasCurrentRecord() ? m_cursor + 1 : 0; }
    /// @brief Moves to the record at that position from 1 (clamped to the records).
    void SetRecNo(int recNo);
    void First();
    void Next();
    void Prior();
    void Last();
    /// @brief True after a Next that found no further record, after Last, and when empty.
    bool Eof() const { return m_eof; }
    /// @brief True after a Prior that found no earlier record, after First, and when empty.
    bool Bof() const { return m_bof; }

    const TFields& Fields() const { return m_fields; }
    int FieldCount() const { return m_fields.Count(); }
    TFieldDefs& FieldDefs() { return m_fieldDefs; }
    const TFieldDefs& FieldDefs() const { return m_fieldDefs; }
    /// @throws Exception (General) "<Name>: Campo 'X' no encontrado".
    TField& FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const { return m_fields.FindField(name); }
    /// @brief Adds a persistent field, to be bound by name to its column when the dataset
    /// opens.
    /// @throws Exception (DataSet) when the dataset is open or a field of that name exists.
    TField& CreateField(const QString& name, TFieldType type, int size = 0);

    TParams& Params() { return m_params; }
    const TParams& Params() const { return m_params; }

    /// @brief Adds a new record at the end and starts inserting it. Fields with
    /// AutoGenerateValue arAutoInc receive the next number at once.
    /// @throws Exception (DataSet) when the dataset is closed.
    void Append();
    /// @brief Adds a new record before the current one and starts inserting it.
    void Insert();
    /// @brief Starts editing the current record (an empty dataset starts an insert instead).
    void Edit();
    /// @brief Ends an edit or insert and records the change.
    /// @throws Exception (DataSet) "El conjunto de datos no está en modo de edición o
    /// inserción" in browse state; "El campo 'X' debe tener un valor" for a required,
    /// writable field that is Null (the record stays in edit).
    void Post();
    /// @brief Discards an edit or insert; nothing happens in browse state.
    void Cancel();
    /// @brief Deletes the current record (while inserting: cancels the insert); the next
    /// record becomes current, or the previous one when it was the last (Eof is then true).
    /// @throws Exception (DataSet) on a closed or empty dataset.
    void Delete();

    /// @brief Moves to the first record whose key fields hold the key values and tells
    /// whether one was found; the cursor stays where it was otherwise.
    /// @param keyFields field names separated by ";".
    /// @param keyValues the value for one field, or an array with one value per field. A Null
    /// key matches a Null field; other keys are converted to the field's type first, except
    /// for text fields, whose text is compared as the options say.
    /// @throws Exception (General) for an unknown field name, conversion errors of keys.
    bool Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options = 0);

    const QString& Filter() const { return m_filterText; }
    /// @brief Sets the local filter expression (see TLocalFilter); blank for none.
    /// @throws Exception (DataSet) "Expresión de filtro no válida: <reason>" when the text is
    /// no expression, or (while open and filtered) names an unknown field; the filter stays
    /// as it was.
    void SetFilter(const QString& text);
    bool Filtered() const { return m_filtered; }
    /// @brief Turns the filter on or off; the cursor goes to the first record.
    /// @throws Exception (DataSet) when turned on while open with a filter that does not fit
    /// the fields; Filtered stays off.
    void SetFiltered(bool filtered);
    TFilterOptions FilterOptions() const { return m_filterOptions; }
    void SetFilterOptions(TFilterOptions options);

    /// @brief Registers a function called after every change of State (opening and closing
    /// included). Returns an id for RemoveObserver.
    int AddStateObserver(Observer observer);
    /// @brief Registers a function called after the records or their values change (open,
    /// close, field writes, post, cancel, delete, filter changes, emptying).
    int AddDataObserver(Observer observer);
    void RemoveObserver(int id);

    /// @brief Records that pass the filter, the one being inserted included: for grids.
    int VisibleRecordCount() const { return visibleCount(); }
    /// @brief Value of field `field` in visible record `record` (both from 0), without
    /// moving the cursor or copying the record.
    /// @throws Exception (ListIndex) outside the bounds.
    Variant VisibleValue(int record, int field) const;
    /// @brief The number of that value's text among its field's distinct texts (see
    /// TValueColumn::TextNumberAt), to read a text that repeats once. @throws as VisibleValue.
    std::optional<uint32_t> VisibleTextNumber(int record, int field) const;
    /// @brief Bytes the records take in memory, for measurements.
    size_t ResidentBytes() const { return m_rows.ResidentBytes(); }

    /// @brief Number of changes recorded since the last merge.
    int ChangeCount() const { return static_cast<int>(m_changeLog.size()); }
    /// @brief The recorded changes, oldest first.
    const std::vector<TChangeLogEntry>& ChangeLog() const { return m_changeLog; }
    /// @brief Keeps the data as it stands and forgets the recorded changes.
    void MergeChangeLog();
    /// @brief The same as MergeChangeLog, under the direct-access name.
    void CommitUpdates() { MergeChangeLog(); }
    /// @brief Undoes every recorded change (newest first) and forgets them; the cursor goes to
    /// the first record.
    void CancelUpdates();

  protected:
    /// @brief The kind's opening: returns the field definitions and the rows (each row in
    /// definition order).
    virtual TDataPacket doOpen() = 0;
    /// @brief Called when the dataset closes, before its records are dropped.
    virtual void doClose() {}
    /// @brief Called with each posted or deleted change before it is recorded; returns
    /// whether to record it. A kind that writes changes through at once does it here and
    /// returns false. An exception leaves the dataset as before the Post or Delete.
    virtual bool doRecordChange(const TChangeLogEntry& change);

    /// @brief Opens (or reopens) the dataset with the given data. Everything that can fail
    /// is checked before an open dataset is closed, so on error it is left as it was.
    void openWith(TDataPacket packet);
    /// @brief Drops every record and the change log; the dataset stays open.
    void emptyRecords();
    /// @brief The fields as definitions and every record (filter ignored), after posting a
    /// record being edited.
    TDataPacket currentData();

    /// @throws Exception (DataSet) "No se puede realizar esta operación en un conjunto de
    /// datos cerrado".
    void checkActive() const;
    /// @throws Exception (DataSet) "No se puede realizar esta operación en un conjunto de
    /// datos abierto".
    void checkInactive() const;
    /// @brief Posts a record being edited or inserted.
    void checkBrowseMode();

  private:
    friend class TField;
    struct Prepared;
    struct ObserverEntry {
        int id;
        bool onState;
        Observer function;
    };

    Variant fieldValue(int index) const;
    void setFieldValue(TField& field, const Variant& value);

    Prepared prepare(TDataPacket packet);
    void commit(Prepared prepared);
    void dropDynamicFields();
    void startAutoIncrement();
    void assignAutoIncrement(TRow& row);
    void checkRequiredFields() const;
    void startRecord(int visiblePosition, int physicalPosition);
    void restoreEditedRecord();

    int visibleCount() const;
    int physicalOf(int visiblePosition) const;
    bool hasCurrentRecord() const { return m_cursor >= 0 && m_cursor < visibleCount(); }
    bool filterApplies() const { return m_filtered && m_filter != nullptr; }
    bool passesFilter(int physicalPosition) const;
    void rebuildVisible();
    void insertRow(int visiblePosition, int physicalPosition, const TRow& row);
    void eraseRow(int visiblePosition);
    void moveTo(int visiblePosition);
    void afterPostKeepVisible();
    [[noreturn]] void throwFieldNotFound(const QString& name) const;

    void setState(TDataSetState state);
    void notify(bool onState);

    QString m_name;
    TDataSetState m_state = dsInactive;
    TFieldDefs m_fieldDefs;
    TFields m_fields;
    TParams m_params;

    TColumnStore m_rows;        ///< every record, in order, a column per field
    std::vector<int> m_visible; ///< positions in m_rows that pass the filter, when it applies
    int m_cursor = -1;          ///< the current record among the visible ones
    bool m_bof = true;
    bool m_eof = true;
    TRow m_editOriginal; ///< the current record as it was when Edit began
    int m_cursorBeforeInsert = -1;

    std::vector<TChangeLogEntry> m_changeLog;

    QString m_filterText;
    std::unique_ptr<TLocalFilter> m_filter;
    mutable TRow m_filterRow; ///< the values a filter reads of the record it tests
    bool m_filtered = false;
    TFilterOptions m_filterOptions = 0;

    std::vector<ObserverEntry> m_observers;
    int m_nextObserverId = 1;
};

} // namespace qv
