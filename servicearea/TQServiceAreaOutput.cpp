/*
 * Writes the traversal rows of a service area solve, facility by facility. A solve first ties the
 * writer to the context's Facilities class and adds a facility id column to the junction, edge and
 * turn classes. Each facility then resets the working state, reads its starting values and writes
 * a start junction. For an edge, PrepareRow loads the parent's row references and totals, the base
 * class writes the row, and AppendEdgeRow stores the new state in rowTable_ and rowValues_ under
 * one index. A parent must therefore be written before its children, and the indexes end with
 * ClearFacilityRows.
 */
#include "servicearea/TQServiceAreaOutput.h"

#include <span>
#include <string>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaLineLabel.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "solver/LocationUtilities.h"

namespace meridane {

namespace {

HRESULT RaiseOutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// Uses QueryInterface as a type test; the smart pointer gives the reference back on return, and a
// null object simply answers false.
bool IsTinClass(IUnknown* object) noexcept {
    ComPtr<ITinInMemoryFeatureClass> tin;
    return object &&
           SUCCEEDED(object->QueryInterface(ITinInMemoryFeatureClass::kIid,
                                            reinterpret_cast<void**>(tin.GetAddressOf()))) &&
           tin;
}

}  // namespace

TQServiceAreaOutput::TQServiceAreaOutput() {
    // The location record of no facility: a junction that may be left both ways, with no cutoff.
    facility_.ElementType = solver::SearchLocation::kJunction;
    facility_.SideAlong = 1;
    facility_.SideAgainst = 1;
}

// BindFacilitiesClass must run before CreateFacilityTraversalResult, which passes facilities_ on
// as the source of the result's facilities class.
HRESULT TQServiceAreaOutput::BeginTraversal(ISolveContext* context,
                                            IForwardStar* forwardStar,
                                            VARIANT_BOOL fromFacility,
                                            uint8_t barriersSkipped) noexcept {
    HRESULT hr = Bind(context, forwardStar, barriersSkipped, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // The flag is tested against VARIANT_FALSE here and in FromFacility, so any nonzero value
    // means travel away from the facility.
    fromFacility_ = fromFacility;
    SetForwardOrder(fromFacility != VARIANT_FALSE);
    ComPtr<IClassContainer> classes;
    if (FAILED(hr = context->get_Classes(classes.GetAddressOf())) ||
        FAILED(hr = BindFacilitiesClass(classes.Get()))) {
        return hr;
    }
    return CreateFacilityTraversalResult();
}

HRESULT TQServiceAreaOutput::BindFacilitiesClass(IClassContainer* classes) noexcept {
    ComPtr<IUnknown> found;
    HRESULT hr = FindClassByName(classes, kFacilitiesClass, found.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Dropping the earlier table first means a failed lookup cannot leave the writer reading
    // facilities of another context.
    facilities_.Reset();
    if (!found || FAILED(hr = found->QueryInterface(ITable::kIid,
                                                    reinterpret_cast<void**>(facilities_.GetAddressOf())))) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    if (!attrFields_.reset(AttributeCount())) {
        return RaiseOutOfMemory();
    }
    // Entry i must stay the field of attribute i, because ReadInitialValues uses the same i for
    // initialValues_. A negative index is therefore stored as well and skipped when the values are
    // read.
    for (int32_t i = 0; i < AttributeCount(); ++i) {
        LONG index = -1;
        const std::u16string name = std::u16string(u"Attr_") + std::u16string(AttributeName(i));
        if (FAILED(hr = FindFieldIndex(facilities_.Get(), name, &index))) {
            return hr;
        }
        if (!attrFields_.append(index)) {
            return RaiseOutOfMemory();
        }
    }
    return S_OK;
}

// Static, so the solver can describe the result's fields without starting a traversal. The caller
// owns the returned collection, and a failure past the pointer check leaves the out-pointer null.
HRESULT TQServiceAreaOutput::CreateFacilityIdFields(IFields** fields) noexcept {
    if (!fields) {
        return E_POINTER;
    }
    *fields = nullptr;
    ComPtr<IField> field;
    HRESULT hr = CreateRunningInstance(CLSID_Field, &field);
    const HxCore::BString name(kFacilityIdField);
    if (SUCCEEDED(hr) && name.IsNull()) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Name(name);
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(host::FieldType::kInteger);
    }
    ComPtr<IFields> collection;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Fields, &collection);
    }
    if (SUCCEEDED(hr)) {
        hr = collection->AddField(field.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    *fields = collection.Detach();
    return S_OK;
}

HRESULT TQServiceAreaOutput::CreateFacilityTraversalResult() noexcept {
    HRESULT hr = CreateTraversalResult(-1);
    if (FAILED(hr) ||
        FAILED(hr = CreateTraversalResultClass(kFacilitiesClass, facilities_.Get(), &facilitiesClassId_))) {
        return hr;
    }
    ComPtr<IFields> fields;
    if (FAILED(hr = CreateFacilityIdFields(fields.GetAddressOf())) ||
        FAILED(hr = AddTraversalAttributeFields(fields.Get()))) {
        return hr;
    }
    // This order fixes the slots of facilityIdFields_: 0 junction, 1 edge, 2 turn.
    // StampTraversalRow relies on the same order.
    IFeatureClass* classes[3] = {JunctionClass(), EdgeClass(), TurnClass()};
    for (int i = 0; i < 3; ++i) {
        ComPtr<ITable> table;
        if (!classes[i] || FAILED(hr = classes[i]->QueryInterface(
                                      ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf())))) {
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        }
        // The index is looked up in the finished class, not assumed from the one-field collection,
        // since the class can hold other fields before it.
        if (FAILED(hr = FindFieldIndex(table.Get(), kFacilityIdField, &facilityIdFields_[i]))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQServiceAreaOutput::BeginFacility(const solver::SearchLocation& facility) noexcept {
    // The record is copied because PrepareRow needs its element type and position for each edge
    // row without a parent, long after this call.
    facility_ = facility;
    facilityId_ = HxCore::Variant(static_cast<int32_t>(facility.Index));
    // Row indexes are the facility's own, also after a facility that failed half-way.
    ClearFacilityRows();
    const int32_t count = AttributeCount() > 0 ? AttributeCount() : 0;
    if (!initialValues_.reset(count) || !currentValues_.reset(count)) {
        return RaiseOutOfMemory();
    }
    // The zeros are real entries, not just reserved room: ReadInitialValues assigns by index and
    // leaves the zero where an attribute has no field or a null value.
    for (int32_t i = 0; i < count; ++i) {
        if (!initialValues_.append(0.0) || !currentValues_.append(0.0)) {
            return RaiseOutOfMemory();
        }
    }
    HRESULT hr = OpenTraversalRowCursors();
    if (FAILED(hr) || FAILED(hr = ReadInitialValues(facility))) {
        return hr;
    }
    // The start junction is written after the initial values are read, since it carries them. Its
    // row number becomes the start junction of the edge rows that have no parent.
    LONG row = -1;
    if (FAILED(hr = AppendTraversedJunction(facility_, facilitiesClassId_, nullptr,
                                            {initialValues_.data(), initialValues_.end()},
                                            {currentValues_.data(), currentValues_.end()}, &row))) {
        return hr;
    }
    startRow_ = row;
    return S_OK;
}

HRESULT TQServiceAreaOutput::ReadInitialValues(const solver::SearchLocation& facility) noexcept {
    if (!facilities_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    if (IsTinClass(facilities_.Get())) {
        return E_NOTIMPL;
    }
    // The facility's Index serves as the object id here and as the number stamped into FacilityID,
    // so both refer to the same input row.
    ComPtr<IRow> row;
    HRESULT hr = facilities_->GetRow(facility.Index, row.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (int32_t i = 0; i < attrFields_.count(); ++i) {
        if (attrFields_[i] < 0) {
            continue;
        }
        HxCore::Variant value;
        if (FAILED(hr = row->get_Value(attrFields_[i], &value))) {
            return hr;
        }
        if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
            continue;
        }
        // Converts in place, so an integer 5 is read as 5.0. A value that cannot become a double
        // fails the facility instead of counting as zero.
        if (value.vt != VT_R8 && FAILED(hr = VariantChangeTypeEx(&value, &value, 1024, 0, VT_R8))) {
            return hr;
        }
        initialValues_[i] = value.dblVal;
    }
    return S_OK;
}

// Loads the working state for one new row: where on the edge it starts, which rows it joins and
// the totals it continues. Rows reached from a parent start at an edge end, 0 when travelling from
// the facility and 1 when travelling towards it.
HRESULT TQServiceAreaOutput::PrepareRow(const ServiceAreaLineLabel& label,
                                        int32_t parentRow,
                                        double* start,
                                        RowReferences* references) noexcept {
    *start = FromFacility() ? 0.0 : 1.0;
    const int32_t count = currentValues_.count();
    if (parentRow < 0) {
        // Positions run along the label's direction, so the facility's position is mirrored for
        // the other one. At 0.3, direction 1 starts at 0.3 and the opposite direction at 0.7. A
        // facility on a junction keeps the edge end as its start.
        if (facility_.ElementType == solver::SearchLocation::kEdge) {
            *start = label.direction == 1 ? facility_.Position : 1.0 - facility_.Position;
        }
        *references = {startRow_, -1, -1};
        // currentValues_ may still hold the totals of a row on another branch, so they are
        // overwritten from the facility's values.
        for (int32_t i = 0; i < count; ++i) {
            currentValues_[i] = initialValues_[i];
        }
        return S_OK;
    }
    // An index outside the rows remembered for this facility finds nothing here and is refused
    // before rowValues_ is read.
    const RowReferences* parent = rowTable_.at(static_cast<uint32_t>(parentRow));
    if (!parent) {
        return E_INVALIDARG;
    }
    *references = *parent;
    // Values lie row after row: with 3 attributes, parent row 2 starts at 6 and fills slots 6 to
    // 8.
    const uint32_t base = static_cast<uint32_t>(parentRow) * static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        currentValues_[i] = rowValues_[base + static_cast<uint32_t>(i)];
    }
    return S_OK;
}

HRESULT TQServiceAreaOutput::AppendEdgeRow(const ServiceAreaLineLabel& label,
                                           int32_t parentRow,
                                           int32_t* rowIndex) noexcept {
    if (!rowIndex) {
        return E_POINTER;
    }
    double start = 0.0;
    RowReferences references;
    HRESULT hr = PrepareRow(label, parentRow, &start, &references);
    if (FAILED(hr)) {
        return hr;
    }
    const double end = FromFacility() ? 1.0 : 0.0;
    const PathEdge edge = label.AsPathEdge();
    PathEdge previous;
    // Both conditions are needed: a row that starts at the facility has no edge before it, even
    // when its label has a parent, and so passes no previous edge.
    const bool hasPrevious = parentRow >= 0 && label.parent;
    if (hasPrevious) {
        previous = label.parent->AsPathEdge();
    }
    LONG endRow = -1;
    if (FAILED(hr = AppendPathEdgeTraversal(
                   parentRow < 0 ? &facility_ : nullptr, 0, nullptr, nullptr, {}, start,
                   references.endJunctionRow, end, &endRow, edge, hasPrevious ? &previous : nullptr,
                   &references.lastEdgeRow, &references.lastTurnEdgeRow,
                   {currentValues_.data(), currentValues_.end()}, FromFacility(), true))) {
        return hr;
    }
    // Children start where this edge ends, so the end junction replaces the one inherited from the
    // parent.
    references.endJunctionRow = endRow;
    // Remember the row, so that the rows reached from it continue its values. A value that could not be
    // kept would shift every later row's values onto another row's, so a failure fails the facility.
    const uint32_t index = rowTable_.count();
    const uint32_t count = static_cast<uint32_t>(currentValues_.count());
    // Both steps that can fail come before the copy, so the table and the values stay in step. For
    // index 4 and 3 attributes, room for 15 values is reserved.
    if (!rowValues_.reserve((index + 1) * count) || !rowTable_.append(references)) {
        return RaiseOutOfMemory();
    }
    for (uint32_t i = 0; i < count; ++i) {
        rowValues_.append(currentValues_[static_cast<int32_t>(i)]);
    }
    *rowIndex = static_cast<int32_t>(index);
    return S_OK;
}

HRESULT TQServiceAreaOutput::AppendPartialEdgeRow(const ServiceAreaLineLabel& label,
                                                  double fraction,
                                                  int32_t parentRow,
                                                  uint8_t complete) noexcept {
    double start = 0.0;
    RowReferences references;
    HRESULT hr = PrepareRow(label, parentRow, &start, &references);
    if (FAILED(hr)) {
        return hr;
    }
    // From a start of 0.3 a fraction of 0.25 ends at 0.55; travelling towards the facility from
    // 1.0 it ends at 0.75.
    const double end = FromFacility() ? start + fraction : start - fraction;
    const PathEdge edge = label.AsPathEdge();
    PathEdge previous;
    const bool hasPrevious = parentRow >= 0 && label.parent;
    if (hasPrevious) {
        previous = label.parent->AsPathEdge();
    }
    LONG endRow = -1;
    // Passes the midspan junctions class where AppendEdgeRow passes 0, because the end lies inside
    // the edge. The updated references are dropped with the locals, so nothing can continue from
    // this row.
    hr = AppendPathEdgeTraversal(parentRow < 0 ? &facility_ : nullptr, MidspanJunctionsClassId(), nullptr,
                                 nullptr, {}, start, references.endJunctionRow, end, &endRow, edge,
                                 hasPrevious ? &previous : nullptr, &references.lastEdgeRow,
                                 &references.lastTurnEdgeRow, {currentValues_.data(), currentValues_.end()},
                                 FromFacility(), complete != 0);
    return FAILED(hr) ? hr : S_OK;
}

// AppendEdgeRow takes the next index from the table's count, so emptying both tables makes
// numbering start at 0 again.
void TQServiceAreaOutput::ClearFacilityRows() noexcept {
    rowTable_.truncate(0);
    rowValues_.truncate(0);
}

HRESULT TQServiceAreaOutput::StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept {
    const LONG field = elementType == 1   ? facilityIdFields_[0]
                       : elementType == 2 ? facilityIdFields_[1]
                                          : facilityIdFields_[2];
    // A class without a known FacilityID field is no error; its row is left unstamped.
    if (!row || field < 0) {
        return S_OK;
    }
    return row->put_Value(field, facilityId_);
}

}  // namespace meridane
