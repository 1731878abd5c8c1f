#pragma once

// A row of an in-memory table, or a row buffer (a row without an object id, which answers neither IRow nor
// IFeature). Rows and buffers of a class with a shape field also answer IFeature or IFeatureBuffer. The row
// holds its own copy of the values: changes reach the table on Store (or through a cursor's UpdateRow and
// InsertRow). A recycling cursor re-positions one row object on each row it reaches. Each read of a BLOB
// field holding a stream hands out a new memory-blob stream over a copy of its bytes. The location interfaces
// are answered by the rows of the classes whose row class or fields call for them (LocationFieldBinding).

#include "host/core/HostObject.h"
#include "host/data/TableStore.h"
#include "host/interfaces/data.h"

namespace host {

class InMemoryTable;

class RowObject final : public HostObject<RowObject,
                                          IFeature,
                                          IFeatureBuffer,
                                          INetworkLocationRow,
                                          ISnapRow,
                                          ILocationRangesRow,
                                          ITraversalRow> {
public:
    // A row of table with that object id and values; oid 0 makes a buffer.
    RowObject(InMemoryTable* table, LONG oid, TableStore::Row values);
    ~RowObject();

    // buffer when it is a row of this host, else null. An exact type check: a dynamic_cast searches the
    // row's many interface bases, which shows on every row a solver writes.
    static RowObject* FromBuffer(IRowBuffer* buffer) noexcept;

    static const RowObject* FromBuffer(const IRowBuffer* buffer) noexcept {
        return FromBuffer(const_cast<IRowBuffer*>(buffer));
    }

    // Moves the row onto another stored row (throws std::bad_alloc).
    void Reposition(LONG oid, const TableStore::Row& values);

    LONG Oid() const noexcept { return oid_; }

    const InMemoryTable* Table() const noexcept { return table_; }

    const TableStore::Row& Values() const noexcept { return values_; }

    bool OffersInterface(REFIID iid) const noexcept;

    // This object as the row-buffer interface of its IFeature chain.
    IRowBuffer* AsRowBuffer() noexcept { return static_cast<IRowBuffer*>(static_cast<IFeature*>(this)); }

    // IRowBuffer
    HRESULT get_Value(LONG index, VARIANT* value) noexcept override;
    HRESULT put_Value(LONG index, VARIANT value) noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;

    // IRow
    HRESULT get_HasOID(VARIANT_BOOL* hasOid) noexcept override;
    HRESULT get_OID(LONG* oid) noexcept override;
    HRESULT get_Table(ITable** table) noexcept override;
    HRESULT Store() noexcept override;
    HRESULT Delete() noexcept override;

    // IFeature and IFeatureBuffer: the shape is the value of the shape field. E_FAIL for a class without one.
    HRESULT get_ShapeCopy(IGeometry** shape) noexcept override;
    // The shape is copied when it can be cloned, else kept as given; null empties it.
    HRESULT putref_Shape(IGeometry* shape) noexcept override;

    // putref_Shape for a shape made for this row alone, which the row keeps as it is instead of a copy.
    HRESULT AdoptShape(IGeometry* shape) noexcept;
    HRESULT get_Shape(IGeometry** shape) noexcept override;

    // INetworkLocationRow and ISnapRow (rows and buffers of point-location classes) and ILocationRangesRow
    // (line-and-polygon location classes) work on the row's own values, like put_Value.
    HRESULT putref_NetworkLocation(INetworkLocation* location) noexcept override;
    HRESULT get_NetworkLocation(INetworkLocation** location) noexcept override;
    HRESULT SetSnap(IPoint* point, double distance) noexcept override;
    HRESULT ClearSnap() noexcept override;
    HRESULT putref_Ranges(ILocationRanges* ranges) noexcept override;
    HRESULT get_Ranges(ILocationRanges** ranges) noexcept override;

    // ITraversalRow (classes with SourceID, SourceOID and EID)
    HRESULT get_SourceID(LONG* id) noexcept override;
    HRESULT get_SourceOID(LONG* oid) noexcept override;
    HRESULT get_EID(LONG* eid) noexcept override;
    HRESULT get_FromPosition(double* position) noexcept override;
    HRESULT get_ToPosition(double* position) noexcept override;

private:
    // Sets the shape, as a copy when copy is set and the shape can be cloned.
    HRESULT PutShape(IGeometry* shape, bool copy) noexcept;

    InMemoryTable* table_;  // one reference held
    LONG oid_;
    TableStore::Row values_;
    TableStore::Row spare_;  // empty; its room takes the next Reposition's copy
};

}  // namespace host
