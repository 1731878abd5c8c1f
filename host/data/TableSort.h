#pragma once

// Sorts the rows of a table (all of them, those of a query filter, or those of an input cursor): by the
// listed fields, each ascending or descending, then by ascending object id, so the order is stable. The
// comparer decides a field's comparison unless it declines (S_FALSE); its answer is reversed for a
// descending field like the default one. By default nulls come after every other value in ascending order
// (before in descending), numbers and dates compare as doubles, texts by UTF-16 code units.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"
#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/variant.h"

namespace host {

class TableSort final : public HostObject<TableSort, ITableSort> {
public:
    TableSort() noexcept = default;
    ~TableSort() = default;

    // ITableSort
    HRESULT putref_Table(ITable* table) noexcept override;
    HRESULT putref_QueryFilter(IQueryFilter* filter) noexcept override;
    HRESULT putref_InputCursor(ICursor* cursor) noexcept override;
    HRESULT put_Fields(BSTR fields) noexcept override;
    HRESULT putref_FieldNames(IStringArray* names) noexcept override;
    HRESULT put_Ascending(BSTR field, VARIANT_BOOL ascending) noexcept override;
    HRESULT putref_Comparer(ITableSortComparer* comparer) noexcept override;
    // E_FAIL without a table or for a field the table lacks; E_ABORT when the tracker stops the sort.
    HRESULT Sort(ITrackCancel* tracker) noexcept override;
    // E_FAIL before a successful Sort.
    HRESULT get_Rows(ICursor** cursor) noexcept override;
    HRESULT get_IDs(ILongArray** oids) noexcept override;

private:
    struct Record {
        LONG oid = 0;
        Vector<HxCore::Variant> keys;
    };

    struct SortField {
        LONG index = -1;
        bool ascending = true;
    };

    HRESULT SortRecords(ITrackCancel* tracker) noexcept;
    // The names of the sort fields, from the list or from the comma-separated text.
    HRESULT SortFieldNames(Vector<String>* names) const;
    HRESULT ReadRecords(const Vector<SortField>& sortFields, Vector<Record>* records);
    HRESULT MakeIds(ILongArray** oids) noexcept;

    ComPtr<ITable> table_;
    ComPtr<IQueryFilter> filter_;
    ComPtr<ICursor> input_;
    ComPtr<ITableSortComparer> comparer_;
    String fields_;
    // Set by putref_FieldNames: fields_ is then unused.
    Vector<String> fieldNames_;
    bool fieldList_ = false;
    Vector<std::pair<String, bool>> directions_;
    Vector<LONG> sorted_;
    bool done_ = false;
};

}  // namespace host
