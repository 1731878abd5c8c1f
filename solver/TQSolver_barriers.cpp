// The forward star of a solve with its restrictions and barriers: prohibited restriction attributes, the
// U-turn policy, and the rows of the three barrier classes applied as junction barriers, edge-range
// barriers or cost adjustments of the attributes their "Attr_" fields name.

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/route_index_files.h"
#include "solver/LocationLoader.h"
#include "solver/LocationUtilities.h"
#include "solver/TQSolver.h"
#include "solver/solver_messages.h"

namespace meridane {

using solver::SearchLocation;

namespace {

// Failure codes raised by this solver for barrier data it refuses. They are returned to the caller
// and end the load, unlike the two uint32_t codes below them, which go out with warnings while the
// load goes on.
constexpr HRESULT kFieldMissing = static_cast<HRESULT>(0x8004500D);
constexpr HRESULT kPointBarrierAddedCostFullEdge = static_cast<HRESULT>(0x800450ED);
constexpr HRESULT kPointBarrierScaledCost = static_cast<HRESULT>(0x800450EE);
constexpr HRESULT kLineBarrierAddedCost = static_cast<HRESULT>(0x800450EF);
constexpr HRESULT kInvalidElementId = static_cast<HRESULT>(0x8004511C);
constexpr uint32_t kZeroScaleCode = 0x80045101u;
constexpr uint32_t kNoLocationCode = 0x80045108u;

// Values of the BarrierType field. Point barriers accept 0 and 2 and refuse 1; line and polygon
// barriers accept 0 and 1 and refuse 2. As 0 is a restriction, a row whose type is null or cannot
// be converted also acts as one, because IntegerValue yields 0 for it.
constexpr LONG kRestriction = 0;
constexpr LONG kScaledCost = 1;
constexpr LONG kAddedCost = 2;
// Compared with an attribute's usage type in CollectBarrierAttributeFields, not with BarrierType,
// although it shares the value 0 with kRestriction.
constexpr LONG kCostUsage = 0;
// The network kind whose line and polygon barriers apply to both edges of a pair.
constexpr ULONG kPairedEdgesKind = 3;

// Each name serves twice: as the key under which GetContextClass looks up the class, and as the
// class name in the message about a missing field.
constexpr const char16_t* kPointBarriers = u"Barriers";
constexpr const char16_t* kPolylineBarriers = u"PolylineBarriers";
constexpr const char16_t* kPolygonBarriers = u"PolygonBarriers";

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// The field, or 0x8004500D with message 213 naming it and the class.
HRESULT RequireField(ITable* table,
                     std::u16string_view field,
                     std::u16string_view className,
                     LONG* index) noexcept {
    // The lookup has two separate outcomes: a failing HRESULT, passed on unchanged, and success
    // with a negative index, which means the field is absent and is turned into an error here.
    // Callers can therefore use the index without a further test once this succeeds.
    const HRESULT hr = FindFieldIndex(table, field, index);
    if (FAILED(hr) || *index >= 0) {
        return hr;
    }
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(kMsgFieldMissing), field, className)) {
        return OutOfMemory();
    }
    return RaiseSolverError(kFieldMissing, text.View(), &IID_ITQSolver);
}

// Reads a field as a 32-bit integer. A failure to read is returned, but an empty, null or
// unconvertible value is not an error and gives 0, so a caller cannot tell such a value from a
// stored 0.
HRESULT IntegerValue(IRow* row, LONG field, LONG* value) noexcept {
    HxCore::Variant read;
    HRESULT hr = row->get_Value(field, &read);
    if (FAILED(hr)) {
        return hr;
    }
    *value = 0;
    if (!read.IsEmptyOrNull() && SUCCEEDED(read.ChangeType(VT_I4))) {
        *value = read.lVal;
    }
    return S_OK;
}

// The row's number in the field; false when it holds none.
bool NumberValue(const VARIANT& value, double* number) noexcept {
    // The conversion works on a copy because the source is const. Text is refused before
    // ChangeType, which would otherwise parse a string such as "2" into 2.0. When false is
    // returned the caller's number is left untouched, so the value it was initialised with
    // remains.
    HxCore::Variant converted(value);
    if (converted.IsEmptyOrNull() || converted.vt == VT_BSTR || FAILED(converted.ChangeType(VT_R8))) {
        return false;
    }
    *number = converted.dblVal;
    return true;
}

// Gathers the two names that the barrier messages insert. The steps are chained through hr, so the
// first failure skips the rest and is returned. The object id is an output that
// GetLocationDisplayName asks for and is not used further.
HRESULT BarrierNameAndClass(IRow* row, HxCore::String* name, HxCore::String* className) noexcept {
    ComPtr<ITable> table;
    HRESULT hr = row->get_Table(table.GetAddressOf());
    LONG nameField = -1;
    LONG oid = 0;
    if (SUCCEEDED(hr)) {
        // A class without a Name field does not fail here: the negative index is handed on to
        // GetLocationDisplayName.
        hr = FindFieldIndex(table.Get(), u"Name", &nameField);
    }
    if (SUCCEEDED(hr)) {
        hr = GetLocationDisplayName(row, nameField, name, &oid);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(table.Get(), className);
    }
    return hr;
}

// A query failure for an element id the network does not have becomes 0x8004511C naming the barrier.
HRESULT ElementQueryFailure(HRESULT hr, IRow* row) noexcept {
    // Any other failure passes through unchanged, so callers can route each query failure through
    // this function without first testing its code.
    if (hr != host::kElementIdDoesNotExist) {
        return hr;
    }
    HxCore::String name;
    HxCore::String className;
    HxCore::String text;
    if (FAILED(BarrierNameAndClass(row, &name, &className)) ||
        !text.FormatMessage(LoadMessageText(kMsgBarrierInvalidElement), name.View(), className.View())) {
        return OutOfMemory();
    }
    return RaiseSolverError(kInvalidElementId, text.View(), &IID_ITQSolver);
}

// Adjusts each attribute whose "Attr_" value in the row is a number other than the type's neutral value;
// affectsImpedance is cleared when the impedance attribute's value is not. A cost barrier changes the costs a
// route index holds, so routeIndexIds is emptied: the index cannot serve this solve.
template <typename RouteIndexIds, typename Adjust>
HRESULT AdjustCosts(IRow* row,
                    LONG type,
                    const HeapArray<int32_t>& attributeIds,
                    const HeapArray<int32_t>& fieldIndexes,
                    int32_t impedanceAttributeId,
                    RouteIndexIds& routeIndexIds,
                    bool* affectsImpedance,
                    Adjust adjust) noexcept {
    // A factor of 1.0 or an added cost of 0.0 changes nothing. The comparison is exact, so a
    // factor of 1.0001 still counts as an adjustment.
    const double neutral = type == kScaledCost ? 1.0 : 0.0;
    // The two arrays are parallel: fieldIndexes[i] is the column holding the value for
    // attributeIds[i]. CollectBarrierAttributeFields appends to both together, and the loop relies
    // on that order.
    for (int32_t i = 0; i < attributeIds.count(); ++i) {
        HxCore::Variant value;
        HRESULT hr = row->get_Value(fieldIndexes[i], &value);
        if (FAILED(hr)) {
            return hr;
        }
        double number = 0.0;
        // Null and text values are treated like the neutral value. With type 1, an impedance
        // column of 1.0 and another cost column of 2.0, the second attribute is scaled by 2.0 and
        // affectsImpedance becomes false, so the caller does not record the element.
        if (NumberValue(value, &number) && number != neutral) {
            if (FAILED(hr = adjust(attributeIds[i], number))) {
                return hr;
            }
        } else if (attributeIds[i] == impedanceAttributeId) {
            *affectsImpedance = false;
        }
        // This stands outside the test above, so a cost row empties the ids as soon as one "Attr_"
        // column has been handled, even if its value is neutral.
        routeIndexIds.clear();
    }
    return S_OK;
}

// A restriction is applied by restrict, a cost barrier by adjust for each attribute whose value it changes;
// the element is then recorded by record, unless the cost barrier leaves the impedance as it is.
template <typename RouteIndexIds, typename Restrict, typename Adjust, typename Record>
HRESULT ApplyBarrierTo(IRow* row,
                       LONG type,
                       const HeapArray<int32_t>& attributeIds,
                       const HeapArray<int32_t>& fieldIndexes,
                       int32_t impedanceAttributeId,
                       RouteIndexIds& routeIndexIds,
                       Restrict restrict,
                       Adjust adjust,
                       Record record) noexcept {
    HRESULT hr = S_OK;
    if (type == kRestriction) {
        // Route-index barrier records are kept once the route index serves solves.
        hr = restrict();
    } else {
        // Starts as true and is cleared only when the impedance attribute is among the listed ones
        // and its value is neutral or not a number.
        bool affectsImpedance = true;
        hr = AdjustCosts(row, type, attributeIds, fieldIndexes, impedanceAttributeId, routeIndexIds,
                         &affectsImpedance, adjust);
        // Success without a record: other attributes may have been adjusted on the forward star,
        // but the element stays out of the solver's barrier list.
        if (SUCCEEDED(hr) && !affectsImpedance) {
            return S_OK;
        }
    }
    // The element is recorded after the forward star has accepted the barrier, so a failed call
    // leaves no entry for it.
    return FAILED(hr) ? hr : record();
}

}  // namespace

// Builds a forward star for an outside caller, with its own message list and cancel tracker.
// BeginSolve and ValidateNetworkAttributes run before LoadBarriers, and each step is skipped once
// an earlier one has failed. The output is null until everything has succeeded; ownership then
// passes to the caller.
HRESULT TQSolver::CreateForwardStar(ISolveContext* context,
                                    VARIANT_BOOL flag,
                                    IForwardStar** forwardStar) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverForwardStar);
    }
    if (!forwardStar) {
        return RaiseInvalidPointer();
    }
    *forwardStar = nullptr;
    ComPtr<IGPMessages> messages;
    ComPtr<ITrackCancel> cancelTracker;
    HRESULT hr = CreateRunningInstance(CLSID_GPMessages, &messages);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_CancelTracker, &cancelTracker);
    }
    VARIANT_BOOL valid = VARIANT_TRUE;
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages.Get(), cancelTracker.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = ValidateNetworkAttributes(context, &valid);
    }
    ComPtr<IForwardStar> made;
    if (SUCCEEDED(hr)) {
        // VARIANT_TRUE is -1, so the flag is reduced to 1 or 0 before it is passed as an unsigned
        // value. The two null arguments decline the optional reports on cost barriers and skipped
        // barriers.
        hr = LoadBarriers(context, flag != VARIANT_FALSE ? 1 : 0, made.GetAddressOf(), nullptr, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!made) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    *forwardStar = made.Detach();
    return S_OK;
}

// Replaces the solver's own forward star. The old one is released first, and LoadBarriers hands
// over a star only when it is complete, so forwardStar_ is empty if loading fails. The hierarchy
// is applied last, to the finished star; if that step fails, the new star stays in place and
// hasCostBarriers has already been written.
HRESULT TQSolver::RebuildForwardStar(ISolveContext* context,
                                     uint16_t flag,
                                     uint8_t* hasCostBarriers) noexcept {
    forwardStar_.Reset();
    uint8_t costBarriers = 0;
    uint8_t skipped = 0;
    HRESULT hr = LoadBarriers(context, flag, forwardStar_.GetAddressOf(), &costBarriers, &skipped);
    if (FAILED(hr)) {
        return hr;
    }
    if (hasCostBarriers) {
        *hasCostBarriers = costBarriers;
    }
    return ApplyHierarchyToForwardStar(forwardStar_.Get());
}

// Builds the star in a local pointer and hands it over as the last step, so any earlier failure
// releases the partly configured star and leaves the caller's pointer null. Both report flags are
// optional and are written only after every setting has been accepted.
HRESULT TQSolver::LoadBarriers(ISolveContext* context,
                               uint16_t flag,
                               IForwardStar** forwardStar,
                               uint8_t* hasCostBarriers,
                               uint8_t* barriersSkipped) noexcept {
    if (!context || !forwardStar) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    *forwardStar = nullptr;
    ComPtr<INetworkDataset> dataset;
    HRESULT hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<INetwork> network;
    ComPtr<IForwardStar> made;
    // A missing dataset, or one that does not offer INetwork, is not reported at this point. It
    // leaves made empty and so ends in the unexpected-error return below.
    if (dataset && SUCCEEDED(dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf())))) {
        hr = network->CreateForwardStar(made.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!made) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // The star takes attribute objects rather than ids, so each id is resolved through the network
    // first. One id that cannot be resolved fails the whole load rather than leaving a restriction
    // out.
    for (const int32_t id : prohibitedRestrictionIds_) {
        ComPtr<INetworkAttribute> attribute;
        if (FAILED(hr = network->get_AttributeByID(id, attribute.GetAddressOf())) ||
            FAILED(hr = made->AddRestrictionAttribute(attribute.Get()))) {
            return hr;
        }
    }
    if (FAILED(hr = made->put_Backtrack(restrictUTurns_))) {
        return hr;
    }
    // Classes the solver already holds take precedence, and the context is asked only for those
    // that are null. What it returns stays in this local array and is not stored in the members,
    // so a later call asks again. An entry may still be null afterwards; ApplyBarriers then passes
    // over it.
    ComPtr<ITable> classes[3] = {pointBarrierClass_, polylineBarrierClass_, polygonBarrierClass_};
    const char16_t* const names[3] = {kPointBarriers, kPolylineBarriers, kPolygonBarriers};
    for (size_t i = 0; i < 3; ++i) {
        if (!classes[i] && FAILED(hr = GetContextClass(context, names[i], classes[i].GetAddressOf()))) {
            return hr;
        }
    }
    uint8_t costBarriers = 0;
    uint8_t skipped = 0;
    if (FAILED(hr = ApplyBarriers(made.Get(), classes[0].Get(), classes[1].Get(), classes[2].Get(),
                                  &costBarriers, &skipped))) {
        return hr;
    }
    // Any nonzero flag means forward traversal and zero means backward.
    if (FAILED(hr = made->put_IsForwardTraversal(flag != 0 ? VARIANT_TRUE : VARIANT_FALSE))) {
        return hr;
    }
    ComPtr<IForwardStarAuxiliary> auxiliary;
    if (FAILED(hr = made->QueryInterface(IID_PPV_ARGS(auxiliary.GetAddressOf()))) ||
        FAILED(hr = auxiliary->put_AuxiliaryMode(0))) {
        return hr;
    }
    if (hasCostBarriers) {
        *hasCostBarriers = costBarriers;
    }
    if (barriersSkipped) {
        *barriersSkipped = skipped;
    }
    // QueryInterface gives the caller a reference of its own; the one held by made is released on
    // return.
    return made->QueryInterface(IID_PPV_ARGS(forwardStar));
}

// Applies the barrier classes to a star, points first, then lines, then polygons. The recorded
// junctions and edges and the star's own barriers are cleared beforehand, so a repeated call does
// not pile up entries from the previous one. hasCostBarriers is required, barriersSkipped is
// optional, and a null table counts as a class without barriers.
HRESULT TQSolver::ApplyBarriers(IForwardStar* forwardStar,
                                ITable* points,
                                ITable* polylines,
                                ITable* polygons,
                                uint8_t* hasCostBarriers,
                                uint8_t* barriersSkipped) noexcept {
    if (!forwardStar || !hasCostBarriers) {
        return RaiseInvalidPointer();
    }
    *hasCostBarriers = 0;
    // Shared by the three classes. The methods below set it to 1 and never reset it, so one
    // skipped barrier in any class is enough to report it.
    uint8_t skipped = 0;
    barrierJunctions_.clear();
    barrierEdges_.clear();
    HRESULT hr = forwardStar->ClearJunctionBarriers();
    if (FAILED(hr) || FAILED(hr = forwardStar->ClearEdgeBarriers())) {
        return hr;
    }
    if (points && FAILED(hr = ApplyPointBarriers(forwardStar, points, hasCostBarriers, &skipped))) {
        return hr;
    }
    const std::pair<ITable*, const char16_t*> lineClasses[] = {{polylines, kPolylineBarriers},
                                                               {polygons, kPolygonBarriers}};
    for (const auto& [table, name] : lineClasses) {
        if (table && FAILED(hr = ApplyRangeBarriers(forwardStar, table, name, hasCostBarriers, &skipped))) {
            return hr;
        }
    }
    if (barriersSkipped) {
        *barriersSkipped = skipped;
    }
    return S_OK;
}

// Applies point barriers. The locations are loaded in one pass, then each located barrier's row is
// read again for its type, FullEdge and cost values. A point lies either on a junction or on one
// or both sides of an edge. Both BarrierType and FullEdge must exist, even if the table has no
// rows.
HRESULT TQSolver::ApplyPointBarriers(IForwardStar* forwardStar,
                                     ITable* points,
                                     uint8_t* hasCostBarriers,
                                     uint8_t* skipped) noexcept {
    LONG typeField = -1;
    LONG fullEdgeField = -1;
    HRESULT hr = RequireField(points, u"BarrierType", kPointBarriers, &typeField);
    if (FAILED(hr) || FAILED(hr = RequireField(points, u"FullEdge", kPointBarriers, &fullEdgeField))) {
        return hr;
    }
    HeapArray<int32_t> attributeIds{HeapArray<int32_t>::NoBuffer{}};
    HeapArray<int32_t> fieldIndexes{HeapArray<int32_t>::NoBuffer{}};
    if (FAILED(hr = CollectBarrierAttributeFields(points, &attributeIds, &fieldIndexes))) {
        return hr;
    }
    HeapArray<SearchLocation> locations{HeapArray<SearchLocation>::NoBuffer{}};
    LocationValueFields fields;
    LocationDefaults defaults;
    defaults.cutoff = 0.0;
    VARIANT_BOOL hadInvalid = VARIANT_FALSE;
    if (FAILED(hr = LoadLocations(points, &locations, &fields, defaults, &hadInvalid))) {
        return hr;
    }
    if (hadInvalid != VARIANT_FALSE) {
        *skipped = 1;
    }
    for (const SearchLocation& location : locations) {
        // A barrier without a network element is passed over and flagged; it does not fail the
        // solve.
        if (location.ElementEID <= 0) {
            *skipped = 1;
            continue;
        }
        ComPtr<IRow> row;
        LONG type = 0;
        HxCore::Variant fullEdgeValue;
        if (FAILED(hr = points->GetRow(location.Index, row.GetAddressOf())) ||
            FAILED(hr = IntegerValue(row.Get(), typeField, &type)) ||
            FAILED(hr = row->get_Value(fullEdgeField, &fullEdgeValue))) {
            return hr;
        }
        // Null or unconvertible values count as false, which limits the barrier to the point's
        // position instead of closing the whole edge.
        const bool fullEdge = !fullEdgeValue.IsEmptyOrNull() &&
                              SUCCEEDED(fullEdgeValue.ChangeType(VT_BOOL)) &&
                              fullEdgeValue.boolVal != VARIANT_FALSE;
        if (type == kAddedCost) {
            *hasCostBarriers = 1;
        }
        // A point has no length to scale over, so this type is refused for the whole class. Rows
        // before this one have already been applied to the star; LoadBarriers discards that star
        // on failure.
        if (type == kScaledCost) {
            return RaiseSolverErrorById(kPointBarrierScaledCost, kMsgPointBarrierScaledCost, &IID_ITQSolver);
        }
        // For the same reason of shared meaning, an added cost is tied to the point's position and
        // cannot be combined with FullEdge.
        if (type == kAddedCost && fullEdge) {
            return RaiseSolverErrorById(kPointBarrierAddedCostFullEdge, kMsgPointBarrierAddedCostFullEdge,
                                        &IID_ITQSolver);
        }
        const auto eid = static_cast<LONG>(location.ElementEID);
        if (location.ElementType == SearchLocation::kJunction) {
            hr = ApplyJunctionBarrier(forwardStar, eid, type, row.Get(), attributeIds, fieldIndexes);
        } else {
            // Both sides may be set, and one row then produces two edge barriers. A plain point
            // gives a range of zero length, where from equals to; a full edge gives 0.0 to 1.0.
            if (location.SideAlong) {
                const double from = fullEdge ? 0.0 : location.Position;
                const double to = fullEdge ? 1.0 : location.Position;
                hr = ApplyEdgeBarrier(forwardStar, eid, host::EdgeDirection::kAlong, from, to, type,
                                      row.Get(), attributeIds, fieldIndexes, true);
            }
            // Positions against the edge are measured from its other end, so a point at 0.25 along
            // becomes 0.75 here. If only this side is set, hr still holds the success of the row
            // reads above. The final true extends the barrier to the companion edge whatever the
            // network kind, unlike line and polygon barriers.
            if (SUCCEEDED(hr) && location.SideAgainst) {
                const double from = fullEdge ? 0.0 : 1.0 - location.Position;
                const double to = fullEdge ? 1.0 : 1.0 - location.Position;
                hr = ApplyEdgeBarrier(forwardStar, eid, host::EdgeDirection::kAgainst, from, to, type,
                                      row.Get(), attributeIds, fieldIndexes, true);
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Applies the rows of a line or polygon class. Where points are located through LoadLocations,
// these rows carry their own list of junctions and edge ranges, and the row's type and costs are
// applied to each entry. Scaled costs are allowed and added costs refused, the reverse of the rule
// for points.
HRESULT TQSolver::ApplyRangeBarriers(IForwardStar* forwardStar,
                                     ITable* table,
                                     std::u16string_view className,
                                     uint8_t* hasCostBarriers,
                                     uint8_t* skipped) noexcept {
    LONG typeField = -1;
    HRESULT hr = RequireField(table, u"BarrierType", className, &typeField);
    if (FAILED(hr)) {
        return hr;
    }
    HeapArray<int32_t> attributeIds{HeapArray<int32_t>::NoBuffer{}};
    HeapArray<int32_t> fieldIndexes{HeapArray<int32_t>::NoBuffer{}};
    if (FAILED(hr = CollectBarrierAttributeFields(table, &attributeIds, &fieldIndexes))) {
        return hr;
    }
    // A network kind that cannot be read is not an error: barriers then stay on the edges named in
    // the ranges.
    bool bothDirections = false;
    if (networkDataset_) {
        ULONG kind = 0;
        bothDirections = SUCCEEDED(networkDataset_->get_NetworkKind(&kind)) && kind == kPairedEdgesKind;
    }
    ComPtr<ICursor> cursor;
    if (FAILED(hr = table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        // The cursor ends with a success code other than S_OK or with a null row. Both are
        // returned as S_OK so that the end of the table does not look like a special result, while
        // a real failure is passed on.
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        LONG type = 0;
        if (FAILED(hr = IntegerValue(row.Get(), typeField, &type))) {
            return hr;
        }
        if (type == kScaledCost) {
            *hasCostBarriers = 1;
        }
        if (type == kAddedCost) {
            return RaiseSolverErrorById(kLineBarrierAddedCost, kMsgLineBarrierAddedCost, &IID_ITQSolver);
        }
        ComPtr<ILocationRangesRow> rangesRow;
        ComPtr<ILocationRanges> ranges;
        if (FAILED(row->QueryInterface(IID_PPV_ARGS(rangesRow.GetAddressOf())))) {
            return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
        }
        if (FAILED(hr = rangesRow->get_Ranges(ranges.GetAddressOf()))) {
            return hr;
        }
        LONG junctions = 0;
        LONG edges = 0;
        // A row with no ranges object keeps both counts at 0 and so takes the same path as one
        // whose ranges are empty.
        if (ranges && (FAILED(hr = ranges->get_JunctionCount(&junctions)) ||
                       FAILED(hr = ranges->get_EdgeRangeCount(&edges)))) {
            return hr;
        }
        // An unlocated barrier is reported as a warning and flagged, then the loop goes on with
        // the next row. The point barriers set the flag without calling this report.
        if (junctions == 0 && edges == 0) {
            *skipped = 1;
            if (FAILED(hr = ReportBarrierWithoutLocation(row.Get()))) {
                return hr;
            }
            continue;
        }
        for (LONG i = 0; i < junctions; ++i) {
            LONG eid = 0;
            if (FAILED(hr = ranges->get_Junction(i, &eid)) ||
                FAILED(hr = ApplyJunctionBarrier(forwardStar, eid, type, row.Get(), attributeIds,
                                                 fieldIndexes))) {
                return hr;
            }
        }
        for (LONG i = 0; i < edges; ++i) {
            LONG eid = 0;
            LONG direction = 0;
            double from = 0.0;
            double to = 0.0;
            if (FAILED(hr = ranges->get_EdgeRange(i, &eid, &direction, &from, &to)) ||
                FAILED(hr = ApplyEdgeBarrier(forwardStar, eid, direction, from, to, type, row.Get(),
                                             attributeIds, fieldIndexes, bothDirections))) {
                return hr;
            }
        }
        // Runs once per row after its elements, not inside the loops, so a row covering 40 edges
        // with one factor of 0 gives one warning rather than 40.
        if (type == kScaledCost && FAILED(hr = WarnZeroScaleFactors(row.Get(), attributeIds, fieldIndexes))) {
            return hr;
        }
    }
}

// Applies one row to one junction. Restrictions close the junction, cost rows scale or add to its
// attribute values, and ApplyBarrierTo decides which of the callbacks below are run.
HRESULT TQSolver::ApplyJunctionBarrier(IForwardStar* forwardStar,
                                       LONG eid,
                                       LONG type,
                                       IRow* row,
                                       const HeapArray<int32_t>& attributeIds,
                                       const HeapArray<int32_t>& fieldIndexes) noexcept {
    ComPtr<INetworkJunction> junction;
    // The member is a reusable element that the query below fills in; without it no junction can
    // be queried, and the call fails as unexpected.
    HRESULT hr = junctionElementQuery_
                     ? junctionElementQuery_->QueryInterface(IID_PPV_ARGS(junction.GetAddressOf()))
                     : E_UNEXPECTED;
    if (FAILED(hr)) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // Nothing is read from the junction afterwards. The query checks that the id exists in the
    // network before the star is changed, and its failure can name the barrier at fault.
    if (FAILED(hr = forwardStar->QueryJunction(eid, junction.Get()))) {
        return ElementQueryFailure(hr, row);
    }
    return ApplyBarrierTo(
        row, type, attributeIds, fieldIndexes, impedanceAttributeId_, routeIndexWeightIds_,
        [&]() noexcept {
            // The star is changed before the route index record is made. A junction has no
            // direction or positions: RecordRouteIndexBarrier ignores the true for this kind, and
            // the -1.0 values merely fill the range.
            const HRESULT added = forwardStar->AddJunctionBarrier(eid);
            return FAILED(added) ? added
                                 : RecordRouteIndexBarrier(kRouteIndexJunction, eid, true, -1.0, -1.0);
        },
        [&](LONG attributeId, double value) noexcept {
            // Called for cost types only, so anything other than a scaled cost is an added one
            // here.
            return type == kScaledCost ? forwardStar->ScaleJunctionValue(eid, attributeId, value)
                                       : forwardStar->AddJunctionValue(eid, attributeId, value);
        },
        [&]() noexcept { return barrierJunctions_.append(eid) ? S_OK : OutOfMemory(); });
}

// Applies one row to an edge range and, if bothDirections is set, to the matching range of its
// companion edge. The edge is queried first, both to reject an unknown id and because the
// companion is obtained from it.
HRESULT TQSolver::ApplyEdgeBarrier(IForwardStar* forwardStar,
                                   LONG eid,
                                   LONG direction,
                                   double from,
                                   double to,
                                   LONG type,
                                   IRow* row,
                                   const HeapArray<int32_t>& attributeIds,
                                   const HeapArray<int32_t>& fieldIndexes,
                                   bool bothDirections) noexcept {
    ComPtr<INetworkEdge> edge;
    HRESULT hr = edgeElementQuery_ ? edgeElementQuery_->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))
                                   : E_UNEXPECTED;
    if (FAILED(hr)) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    if (FAILED(hr = forwardStar->QueryEdge(eid, direction, edge.Get()))) {
        return ElementQueryFailure(hr, row);
    }
    if (FAILED(hr = ApplyEdgeRange(forwardStar, eid, direction, from, to, type, row, attributeIds,
                                   fieldIndexes))) {
        return hr;
    }
    if (!bothDirections) {
        return S_OK;
    }
    // The companion edge takes the barrier once, over the positions mapped onto its range; its own
    // companion is not followed back.
    ComPtr<INetworkEdge> companion;
    double first = 0.0;
    double last = 0.0;
    // Success without a companion, shown by a code other than S_OK or a null pointer, is a normal
    // result and leaves the barrier on the first edge alone.
    if (FAILED(hr = edge->QueryCompanion(companion.GetAddressOf(), &first, &last))) {
        return hr;
    }
    if (hr != S_OK || !companion) {
        return S_OK;
    }
    LONG companionEid = 0;
    LONG companionDirection = direction;
    if (FAILED(hr = companion->get_EID(&companionEid)) ||
        FAILED(hr = companion->get_Direction(&companionDirection))) {
        return hr;
    }
    // first and last are the companion positions matching 0.0 and 1.0 on this edge. If they are
    // 1.0 and 0.0, a range of 0.2 to 0.5 maps to 0.8 and 0.5; if they are 0.2 and 0.6, position
    // 0.25 maps to 0.3. A reversed result is put in order by ApplyEdgeRange.
    return ApplyEdgeRange(forwardStar, companionEid, companionDirection, first + from * (last - first),
                          first + to * (last - first), type, row, attributeIds, fieldIndexes);
}

HRESULT TQSolver::ApplyEdgeRange(IForwardStar* forwardStar,
                                 LONG eid,
                                 LONG direction,
                                 double from,
                                 double to,
                                 LONG type,
                                 IRow* row,
                                 const HeapArray<int32_t>& attributeIds,
                                 const HeapArray<int32_t>& fieldIndexes) noexcept {
    // The ends may arrive in descending order, for instance after mapping onto a companion that
    // runs the other way. Sorting them here gives the star and the route index record the same
    // ascending range.
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    // The last callback records the edge id without direction or range, so barrierEdges_ can hold
    // the same id more than once, for example when a point barrier covers both sides.
    return ApplyBarrierTo(
        row, type, attributeIds, fieldIndexes, impedanceAttributeId_, routeIndexWeightIds_,
        [&]() noexcept {
            // Direction 1 is passed to the index as along, and any other value as against.
            const HRESULT added = forwardStar->AddEdgeBarrier(eid, direction, low, high);
            return FAILED(added) ? added
                                 : RecordRouteIndexBarrier(kRouteIndexEdge, eid, direction == 1, low, high);
        },
        [&](LONG attributeId, double value) noexcept {
            return type == kScaledCost
                       ? forwardStar->ScaleEdgeValue(eid, direction, low, high, attributeId, value)
                       : forwardStar->AddEdgeValue(eid, direction, low, high, attributeId, value);
        },
        [&]() noexcept { return barrierEdges_.append(eid) ? S_OK : OutOfMemory(); });
}

// Mirrors a restriction already placed on the star into the list kept for the route index,
// translating the network's element id into the index's own. With no index in use there is nothing
// to mirror and the call succeeds.
HRESULT TQSolver::RecordRouteIndexBarrier(
    uint32_t kind, LONG eid, bool along, double from, double to) noexcept {
    const RouteIndexEntry* index = RouteIndexInUse();
    if (!index) {
        return S_OK;
    }
    // elementId is filled in below, once the lookup has succeeded; the barrier is not stored
    // before that.
    RouteIndexBarrier barrier{kRouteIndexNoCost, from, to, 0, 0};
    // The lookups report an unknown id by throwing. The exception has to be caught here, since
    // this method is noexcept and an escaping one would end the process.
    try {
        const auto id = static_cast<uint32_t>(eid);
        // An edge is looked up by id and direction together, a junction by id alone.
        barrier.elementId = kind == kRouteIndexJunction ? index->id_map.get_index_junction_id(id)
                                                        : index->id_map.get_index_edge_id(id, along);
    } catch (const std::exception&) {
        // An element the index does not hold: this index cannot serve the solve.
        routeIndexWeightIds_.clear();
        return S_OK;
    }
    HeapArray<RouteIndexBarrier>& list =
        kind == kRouteIndexJunction ? routeIndexJunctionBarriers_ : routeIndexEdgeBarriers_;
    return list.append(barrier) ? S_OK : OutOfMemory();
}

// Pairs each cost attribute of the network with its "Attr_" column in the barrier class. The
// results are two arrays of equal length, which AdjustCosts and WarnZeroScaleFactors walk by a
// common index. Without a dataset or class they stay empty and the call succeeds.
HRESULT TQSolver::CollectBarrierAttributeFields(ITable* barrierClass,
                                                HeapArray<int32_t>* attributeIds,
                                                HeapArray<int32_t>* fieldIndexes) noexcept {
    if (!networkDataset_ || !barrierClass) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = networkDataset_->get_AttributeCount(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG usage = -1;
        LONG id = -1;
        HxCore::BString name;
        if (FAILED(hr = networkDataset_->get_Attribute(i, attribute.GetAddressOf())) ||
            FAILED(hr = attribute->get_UsageType(&usage))) {
            break;
        }
        // Attributes with another usage have no cost to scale or add to, so their name and id are
        // not read.
        if (usage != kCostUsage) {
            continue;
        }
        if (FAILED(hr = attribute->get_Name(&name)) || FAILED(hr = attribute->get_ID(&id))) {
            break;
        }
        LONG field = -1;
        try {
            // A cost attribute named Minutes is matched to the column Attr_Minutes. Building that
            // name can throw bad_alloc, which must not leave a noexcept method and is turned into
            // the out-of-memory error.
            if (FAILED(hr = FindFieldIndex(barrierClass, std::u16string(u"Attr_").append(name.View()),
                                           &field))) {
                break;
            }
        } catch (const std::bad_alloc&) {
            return OutOfMemory();
        }
        // A missing column is not an error, unlike those checked by RequireField; the attribute is
        // simply left out. If the second append fails, the arrays differ in length, so callers
        // must not use them after a failure.
        if (field >= 0 && (!attributeIds->append(id) || !fieldIndexes->append(field))) {
            return OutOfMemory();
        }
    }
    return hr;
}

// Adds a warning for each attribute that the row scales by exactly 0. The factor has been applied
// by the time this runs; the message informs the user and does not change the result.
HRESULT TQSolver::WarnZeroScaleFactors(IRow* row,
                                       const HeapArray<int32_t>& attributeIds,
                                       const HeapArray<int32_t>& fieldIndexes) noexcept {
    for (int32_t i = 0; i < attributeIds.count(); ++i) {
        HxCore::Variant value;
        HRESULT hr = row->get_Value(fieldIndexes[i], &value);
        if (FAILED(hr)) {
            return hr;
        }
        double number = 1.0;
        // Null and text values are passed over, as they are in AdjustCosts, so the warning covers
        // only factors that were applied.
        if (!NumberValue(value, &number) || number != 0.0) {
            continue;
        }
        ComPtr<INetworkAttribute> attribute;
        ComPtr<INetwork> network;
        HxCore::BString attributeName;
        HxCore::String name;
        HxCore::String className;
        // The names are looked up only after a zero has been found, which spares ordinary rows the
        // extra queries.
        if (!networkDataset_ ||
            FAILED(hr = networkDataset_->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()))) ||
            FAILED(hr = network->get_AttributeByID(attributeIds[i], attribute.GetAddressOf())) ||
            FAILED(hr = attribute->get_Name(&attributeName)) ||
            FAILED(hr = BarrierNameAndClass(row, &name, &className))) {
            // When networkDataset_ is null the chain stops before hr is assigned, and hr still
            // holds the success of get_Value. E_UNEXPECTED keeps that case from being returned as
            // success.
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        HxCore::String text;
        HxCore::BString description;
        if (!text.FormatMessage(LoadMessageText(kMsgBarrierZeroScale), name.View(), className.View(),
                                attributeName.View()) ||
            FAILED(description.Assign(text.View()))) {
            return OutOfMemory();
        }
        if (FAILED(hr = AddSolverMessage(messages_.Get(), kZeroScaleCode, description,
                                         static_cast<uint32_t>(host::MessageType::kWarning)))) {
            return hr;
        }
    }
    return S_OK;
}

// Warns that a barrier has neither junctions nor edge ranges, naming the barrier and its class.
// The result tells whether the message could be added, not whether the barrier was usable; the
// caller stops on a failure and otherwise goes on to the next row.
HRESULT TQSolver::ReportBarrierWithoutLocation(IRow* row) noexcept {
    HxCore::String name;
    HxCore::String className;
    HRESULT hr = BarrierNameAndClass(row, &name, &className);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String text;
    HxCore::BString description;
    // The text is formatted in one string type and then copied to a BString, the form in which it
    // is handed to AddSolverMessage; a failure of either step is reported as out of memory.
    if (!text.FormatMessage(LoadMessageText(kMsgBarrierWithoutLocation), name.View(), className.View()) ||
        FAILED(description.Assign(text.View()))) {
        return OutOfMemory();
    }
    return AddSolverMessage(messages_.Get(), kNoLocationCode, description,
                            static_cast<uint32_t>(host::MessageType::kWarning));
}

}  // namespace meridane
