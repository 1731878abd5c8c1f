#pragma once

// An in-memory table or feature class: the COM face of one TableStore. Only a class with a geometry field
// answers IFeatureClass, so "is a feature class" is a QueryInterface. Rows and cursors keep the table alive;
// the table keeps none of them. Search and update cursors walk rows in ascending object id and read each
// row when they reach it, so rows deleted or added behind a cursor's back are seen as they are then.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/DefinedClass.h"
#include "host/data/InsertObserver.h"
#include "host/data/TableStore.h"
#include "host/data/WhereClause.h"
#include "host/interfaces/data.h"

namespace host {

class MemoryWorkspace;

class InMemoryTable final : public HostObject<InMemoryTable,
                                              IFeatureClass,
                                              IRowClearing,
                                              IDataset,
                                              IDefinedClass,
                                              ILoadMode,
                                              IStorageSwitches,
                                              ITableOptions,
                                              IRowWriter,
                                              IRowReaderFactory,
                                              ITableReferences> {
public:
    // A reference between two classes as RegisterReference recorded it, by class name.
    struct TableReference {
        String parentClass;
        String parentField;
        String childClass;
        String childField;
        LONG kind = ReferenceKind::kSimple;
    };

    InMemoryTable() noexcept = default;
    ~InMemoryTable() = default;

    // A new table named name of those fields (copied when they can be cloned); rowClass is what its rows
    // are (ITable::get_CLSID). Failures are raised with ITable's IID.
    static HRESULT Create(std::u16string_view name,
                          IFields* fields,
                          REFCLSID rowClass,
                          ComPtr<InMemoryTable>* table) noexcept;

    TableStore& Store() noexcept { return store_; }

    const TableStore& Store() const noexcept { return store_; }

    // The where clause of filter (null: every row) parsed against this table into *clause, and its sub-field
    // list validated. E_INVALIDARG with error information when either is refused.
    HRESULT PrepareFilter(IQueryFilter* filter, WhereClause* clause) noexcept;

    // The values of buffer (any row buffer of this table's schema) converted into *row. E_INVALIDARG for a
    // buffer of fewer fields or a value the table's schema refuses.
    HRESULT ReadValues(IRowBuffer* buffer, TableStore::Row* row) noexcept;

    // The table's name, read without the allocation get_Name makes, so that a look-up by name cannot fail.
    std::u16string_view Name() const noexcept { return View(name_); }

    // What the table's rows are (plain rows, features, point-location or line-and-polygon location features).
    REFCLSID RowClass() const noexcept { return rowClass_; }

    // The workspace the table belongs to; not kept alive (the workspace keeps its tables).
    void SetWorkspace(MemoryWorkspace* workspace) noexcept { workspace_ = workspace; }

    // The observer told when insert cursors have written their rows (null: none); not kept alive, so its
    // owner clears it before it goes.
    void SetInsertObserver(InsertObserver* observer) noexcept { insertObserver_ = observer; }

    // Insert cursors report their life: opened, rows written at Flush, closed (rows written at release).
    void InsertCursorOpened() noexcept { ++openInsertCursors_; }

    void InsertCursorFlushed() noexcept {
        if (insertObserver_) {
            insertObserver_->InsertsWritten(this, openInsertCursors_ == 1);
        }
    }

    void InsertCursorClosed() noexcept {
        --openInsertCursors_;
        if (insertObserver_) {
            insertObserver_->InsertsWritten(this, openInsertCursors_ == 0);
        }
    }

    bool OffersInterface(REFIID iid) const noexcept;

    // A new row object over the stored row oid into *row; S_FALSE with null when there is none. Failures are
    // raised with iid.
    HRESULT RowOf(LONG oid, REFIID iid, IRow** row) noexcept;

    // Checks a field list ("" or "*" for every field, else names separated by commas, blanks trimmed, "*"
    // allowed among them): E_INVALIDARG raised with iid and description when a name is not a field.
    HRESULT ValidateFieldList(std::u16string_view list, REFIID iid, std::u16string_view description) noexcept;

    // The stored switches and options, and the recorded references, for tests.
    bool LoadMode() const noexcept { return loadMode_; }

    bool KeepInMemory() const noexcept { return keepInMemory_; }

    bool WriteThrough() const noexcept { return writeThrough_; }

    bool BulkLoad() const noexcept { return bulkLoad_; }

    LONG SecondOption() const noexcept { return secondOption_; }

    const Vector<TableReference>& References() const noexcept { return references_; }

    // IClass
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    HRESULT AddField(IField* field) noexcept override;
    HRESULT DeleteField(IField* field) noexcept override;
    HRESULT get_OIDFieldName(BSTR* name) noexcept override;

    // IObjectClass
    HRESULT get_AliasName(BSTR* name) noexcept override;
    HRESULT put_AliasName(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_CLSID(IUID** rowClass) noexcept override;
    HRESULT get_Workspace(IWorkspace** workspace) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;

    // ITable
    HRESULT RowCount(IQueryFilter* filter, LONG* count) noexcept override;
    HRESULT CreateRow(IRow** row) noexcept override;
    HRESULT GetRow(LONG oid, IRow** row) noexcept override;
    HRESULT GetRows(ILongArray* oids, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    HRESULT get_ShapeType(LONG* type) noexcept override;
    HRESULT get_FeatureType(LONG* type) noexcept override;
    HRESULT get_ShapeFieldName(BSTR* name) noexcept override;
    HRESULT get_Extent(IEnvelope** extent) noexcept override;
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    HRESULT Select(IQueryFilter* filter, ISelectionSet** selection) noexcept override;
    HRESULT DeleteSearchedRows(IQueryFilter* filter) noexcept override;
    HRESULT Truncate() noexcept override;
    HRESULT CreateRowBuffer(IRowBuffer** buffer) noexcept override;
    HRESULT CreateFeature(IFeature** feature) noexcept override;
    HRESULT CreateFeatureBuffer(IFeatureBuffer** buffer) noexcept override;
    HRESULT FeatureCount(IQueryFilter* filter, LONG* count) noexcept override;
    HRESULT GetFeature(LONG oid, IFeature** feature) noexcept override;
    HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;
    HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) noexcept override;

    // IRowClearing
    HRESULT DeleteRows(BSTR whereClause, LONG first, LONG second) noexcept override;

    // IDataset: kFeatureClass or kTable; Delete removes the class from its workspace (E_FAIL without one).
    // IObjectClass answers get_Name; IDataset's gives the same name.
    HRESULT get_Type(LONG* type) noexcept override;
    HRESULT Delete() noexcept override;

    // IDefinedClass: empty for a table not made from a class definition.
    DefinitionRecord* DefinitionRecordOf() noexcept override { return &definition_; }

    // ILoadMode: stored only (off until set).
    HRESULT get_LoadMode(VARIANT_BOOL* on) noexcept override;
    HRESULT put_LoadMode(VARIANT_BOOL on) noexcept override;

    // IStorageSwitches: stored only (both off until set); UseScratch is TRUE unless KeepInMemory is set.
    HRESULT put_KeepInMemory(VARIANT_BOOL keep) noexcept override;
    HRESULT get_KeepInMemory(VARIANT_BOOL* keep) noexcept override;
    HRESULT put_WriteThrough(VARIANT_BOOL writeThrough) noexcept override;
    HRESULT get_WriteThrough(VARIANT_BOOL* writeThrough) noexcept override;
    HRESULT get_UseScratch(VARIANT_BOOL* useScratch) noexcept override;

    // ITableOptions: stored only (BulkLoad off and SecondOption 0 until set).
    HRESULT put_BulkLoad(VARIANT_BOOL bulkLoad) noexcept override;
    HRESULT put_SecondOption(LONG value) noexcept override;

    // IRowWriter: the buffer's values (a buffer of this table's schema) written at once as a new row.
    HRESULT WriteRow(IRowBuffer* buffer, LONG* oid) noexcept override;

    // IRowReaderFactory
    HRESULT CreateRowReader(BSTR fields, IRowReader** reader) noexcept override;

    // ITableReferences: parent and child are this table and another (or this table twice), kind a
    // ReferenceKind, and each field must belong to its table; recorded by class name, so that no table keeps
    // another alive.
    HRESULT RegisterReference(
        ITable* parent, BSTR parentField, ITable* child, BSTR childField, LONG kind) noexcept override;
    HRESULT DropAllReferences() noexcept override;
    HRESULT get_ReferenceCount(LONG* count) noexcept override;

private:
    // text parsed against this table's fields; refusals raised with iid.
    HRESULT ParseClause(std::u16string_view text, REFIID iid, WhereClause* clause) noexcept;
    HRESULT CountRows(IQueryFilter* filter, LONG* count) noexcept;
    HRESULT OpenCursor(IQueryFilter* filter, bool update, bool recycling, ICursor** cursor) noexcept;
    HRESULT DeleteMatching(const WhereClause& clause) noexcept;

    String name_;
    String alias_;
    CLSID rowClass_ = GUID_NULL;
    TableStore store_;
    MemoryWorkspace* workspace_ = nullptr;      // not owned
    InsertObserver* insertObserver_ = nullptr;  // not owned
    int openInsertCursors_ = 0;
    DefinitionRecord definition_;
    bool loadMode_ = false;
    bool keepInMemory_ = false;
    bool writeThrough_ = false;
    bool bulkLoad_ = false;
    LONG secondOption_ = 0;
    Vector<TableReference> references_;
};

}  // namespace host
