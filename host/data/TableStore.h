#pragma once

// The plain model of one table: its schema (read once from a field collection), its rows keyed by object id
// and the next-object-id counter. Object ids are dense from 1 in insertion order, single deletes leave gaps
// and the counter restarts at 1 only when the table is emptied as a whole (Truncate). Values are kept in
// the VARIANT type of their field. The COM facades (table, rows, cursors) hold it; tests can drive it
// directly. Methods that allocate throw std::bad_alloc; the facades run them under Guarded.

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "host/core/storage.h"
#include "host/data/RowMap.h"
#include "host/data/SpatialIndex.h"
#include "host/interfaces/data.h"
#include "platform/com/unknown.h"
#include "platform/geometry/model.h"
#include "platform/hxcore/variant.h"

namespace host {

class Field;

class TableStore {
public:
    struct FieldDefinition {
        String name;
        LONG type = FieldType::kDouble;
        VARTYPE varType = VT_R8;
        bool nullable = true;
        HxCore::Variant defaultValue;  // VT_NULL when the field has none
        ComPtr<IField> field;
        // field as the host's own field object (null for another implementation), whose domain a check reads
        // without a COM call.
        const host::Field* hostField = nullptr;
    };

    using Row = RowMap::Row;
    using Rows = RowMap;

    TableStore() = default;

    // Reads the schema of fields (which the store keeps). E_INVALIDARG with *error for a field without a
    // name or of an unknown type, or for more than one object-id or geometry field.
    HRESULT Load(IFields* fields, const char16_t** error);

    IFields* Fields() const noexcept { return fields_.Get(); }

    size_t FieldCount() const noexcept { return definitions_.size(); }

    const FieldDefinition& Field(size_t index) const noexcept { return definitions_[index]; }

    // The field's index ignoring case, or -1.
    LONG FindField(std::u16string_view name) const noexcept;

    LONG OidField() const noexcept { return oidField_; }

    LONG ShapeField() const noexcept { return shapeField_; }

    // value converted to the type of field index into *out (user locale). E_INVALIDARG when it does not
    // convert, or for null on a field that is not nullable. A BLOB field keeps a byte array as given and a
    // stream as a memory-blob stream holding a copy of its bytes.
    HRESULT Convert(size_t index, const VARIANT& value, HxCore::Variant* out) const noexcept;

    // A row of the schema holding the fields' default values (null where a field has none).
    Row NewRow() const;

    // The next object id, taken from the counter.
    LONG ReserveOid() noexcept { return nextOid_++; }

    // The object id the next insert takes.
    LONG NextOid() const noexcept { return nextOid_; }

    // Moves the counter on to next when it is behind, so rows restored under their own ids keep the gaps
    // between and after them.
    void AdvanceOid(LONG next) noexcept {
        if (next > nextOid_) {
            nextOid_ = next;
        }
    }

    // Writes the row under oid (adding or replacing it); the object-id field takes oid.
    void Put(LONG oid, Row&& row);

    const Row* Find(LONG oid) const noexcept;
    bool Erase(LONG oid) noexcept;

    // Deletes every row; object ids restart at 1.
    void Truncate() noexcept;

    const Rows& AllRows() const noexcept { return rows_; }

    size_t RowCount() const noexcept { return rows_.size(); }

    // How often rows were removed (deleted one by one or all at once).
    uint64_t Removals() const noexcept { return removals_; }

    // The object ids, ascending, of the rows whose shape in field may intersect bounds: among them is every
    // row whose shape is a host geometry with an envelope intersecting bounds, and every row whose shape is
    // some other object (read anew by whoever tests it). Rows with a null or empty shape are not. The index
    // behind it is built on the first call after the rows or their shapes changed. Throws std::bad_alloc.
    void SpatialCandidates(size_t field, const platform::geom::Envelope& bounds, Vector<LONG>* oids) const;

    // Moves on whenever a row is written or removed, the schema changes, or a shape that a spatial index has
    // read is edited: candidates taken while it stays the same are still complete.
    using Stamp = std::pair<uint64_t, uint64_t>;
    Stamp CurrentStamp() const noexcept;

    // Adds a field at the end of the schema; every row gets its default value. E_INVALIDARG (with *error)
    // for a name that is taken or a field the schema cannot take.
    HRESULT AddField(IField* field, const char16_t** error);

    // Removes the field of that name, with its values; S_FALSE when there is none, E_INVALIDARG for the
    // object-id field.
    HRESULT DeleteField(std::u16string_view name, const char16_t** error);

private:
    static HRESULT ReadDefinition(IField* field, FieldDefinition* definition, const char16_t** error);

    ComPtr<IFields> fields_;
    Vector<FieldDefinition> definitions_;
    LONG oidField_ = -1;
    LONG shapeField_ = -1;
    Rows rows_;
    uint64_t removals_ = 0;
    uint64_t edits_ = 0;
    // The spatial index of one geometry field, valid while the stamp it was built at is current; the shapes
    // that are no host geometry objects are listed apart.
    mutable SpatialIndex index_;
    mutable Vector<LONG> unindexed_;
    mutable LONG indexField_ = -1;
    mutable Stamp indexStamp_{};
    LONG nextOid_ = 1;
};

}  // namespace host
