#pragma once

// The search, update and insert cursors of an in-memory table. Search and update cursors walk the rows in
// ascending object id (or a given list of object ids) and read each row as they reach it; a recycling
// cursor hands out one row object, re-positioned each time. An insert cursor assigns the object id at
// InsertRow; a buffered one keeps its rows until Flush or its release, a direct one writes them at once.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/TableStore.h"
#include "host/data/WhereClause.h"
#include "host/interfaces/data.h"

namespace host {

class InMemoryTable;
class RowObject;

class TableCursor final : public HostObject<TableCursor, IFeatureCursor> {
public:
    enum class Kind {
        Search,
        Update,
        Insert
    };

    TableCursor(InMemoryTable* table, Kind kind, bool recycling, bool buffered) noexcept;
    ~TableCursor();

    // The rows a search or update cursor walks: those satisfying the clause (every row by default).
    void SetClause(WhereClause clause) noexcept { clause_ = std::move(clause); }

    // Makes the cursor walk these object ids in this order instead, skipping missing ones.
    void SetOids(Vector<LONG> oids) noexcept {
        oids_ = std::move(oids);
        useOids_ = true;
    }

    bool OffersInterface(REFIID iid) const noexcept;

    // ICursor
    HRESULT FindField(BSTR name, LONG* index) noexcept override;
    HRESULT NextRow(IRow** row) noexcept override;
    HRESULT UpdateRow(IRow* row) noexcept override;
    HRESULT DeleteRow() noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) noexcept override;
    HRESULT Flush() noexcept override;

private:
    // The next stored row the cursor reaches, or null at the end. Throws std::bad_alloc.
    const TableStore::Row* Advance(LONG* oid);

    // Advance over the candidates of the clause's shape bounds; false when the store changed since they
    // were taken, and the walk has to go on over every row.
    bool AdvanceOverCandidates(const TableStore::Row** row, LONG* oid);

    InMemoryTable* table_;  // one reference held
    Kind kind_;
    bool recycling_;
    bool buffered_;
    WhereClause clause_;
    Vector<LONG> oids_;
    bool useOids_ = false;
    size_t nextIndex_ = 0;
    bool started_ = false;
    LONG current_ = 0;  // the object id NextRow gave last; 0 before the first and after a delete
    LONG last_ = 0;
    // A spatial search walks the candidates of the table's spatial index, in ascending object id, while the
    // store stays as it was when they were taken; after a change it walks every row from last_ on, as any
    // search does.
    enum class Walk {
        Unchosen,
        Candidates,
        AllRows
    };
    Walk walk_ = Walk::Unchosen;
    Vector<LONG> candidates_;
    size_t nextCandidate_ = 0;
    TableStore::Stamp candidatesStamp_{};
    ComPtr<RowObject> recycled_;
    Vector<std::pair<LONG, TableStore::Row>> pending_;
};

}  // namespace host
