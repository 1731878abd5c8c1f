// Before every solve body: the network locations of the context's classes made to fit the network the solve
// uses. A rebuilt network (another build hash) relocates everything; barrier rows are relocated when their
// location no longer names an element; the solve's forward star is built with the barriers; the other
// location rows are relocated when they are unlocated or their position cannot be left, and their snap
// fields and Status written. Rows already updated stay updated when a later one fails.

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/TQSolver.h"
#include "solver/solver_messages.h"

namespace meridane {

using solver::SearchLocation;

namespace {

// Brings stored location rows into line with the network dataset that the solve reads.
// PrepareNetworkLocations obtains the dataset and its query objects, compares build hashes, then
// runs the barrier pass, the attribute resolution, the forward star build and the pass over the
// remaining location classes, in that order. The barrier pass can raise the shared rebuilt flag,
// and the later pass then relocates its rows without testing them. The usability test reads
// forwardStar_, impedanceAttributeId_ and the reusable element objects, so these must be in place
// before RelocateLocationClasses runs.
constexpr LCID kValueLocale = 0x400;
// The element kind of a location that never counts as usable.
constexpr uint32_t kUnusableElementKind = 3;

// Visits every class of the list that answers T, in order; the first failure ends the visit.
template <typename T, typename Visit>
HRESULT ForEachClass(IObjectArray* classes, Visit visit) noexcept {
    // A null list leaves the count at 0 and hr at S_OK, so a context without such classes counts
    // as success.
    LONG count = 0;
    HRESULT hr = classes ? classes->get_Count(&count) : S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> element;
        if (SUCCEEDED(hr = classes->get_Element(i, element.GetAddressOf()))) {
            // An element that does not answer T is passed over without an error; hr still holds
            // the success of get_Element, so the loop goes on.
            if (const ComPtr<T> typed = QueryOrNull<T>(element.Get())) {
                hr = visit(typed.Get());
            }
        }
    }
    return hr;
}

// Visits every row of the table through an update cursor; the first failure ends the visit.
template <typename Visit>
HRESULT ForEachRow(ITable* table, Visit visit) noexcept {
    ComPtr<ICursor> cursor;
    HRESULT hr = table->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        // The end of the table comes as a success code other than S_OK or as a null row, and both
        // become S_OK for the caller. A failure code is passed on unchanged.
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        // The visitor gets the cursor as well as the row because it writes a changed row back
        // through that same cursor.
        hr = visit(cursor.Get(), row.Get());
    }
    return hr;
}

// A missing field (negative index), an unreadable value and a value that does not convert to a
// 32-bit integer all give 0. Since 0 is neither 1 nor 2, IsPositionUsable may then try the
// opposite direction of an edge too.
int32_t CurbApproachOf(IRow* row, LONG field) noexcept {
    if (field < 0) {
        return 0;
    }
    HxCore::Variant value;
    if (FAILED(row->get_Value(field, &value)) || FAILED(value.ChangeType(VT_I4, kValueLocale))) {
        return 0;
    }
    return value.lVal;
}

// A Status that keeps a located row from the usability test: it is relocated whatever its position.
bool StatusForcesRelocation(IRow* row, LONG field) noexcept {
    if (field < 0) {
        return false;
    }
    HxCore::Variant value;
    // The value is compared without conversion, so a Status that is null or absent leaves the
    // decision to the usability test.
    if (FAILED(row->get_Value(field, &value)) || value.vt != VT_I4) {
        return false;
    }
    return value.lVal == 2 || value.lVal == 3 || value.lVal == 5 || value.lVal == 7;
}

// Works on a copy, so the caller's variant keeps its type. Empty, null, non-numeric and negative
// values are refused: 0.0 passes, -1.0 does not, and NaN fails because its comparison is false.
bool IsNonNegativeCost(const VARIANT& value) noexcept {
    HxCore::Variant converted(value);
    return !converted.IsEmptyOrNull() && SUCCEEDED(converted.ChangeType(VT_R8)) && converted.dblVal >= 0.0;
}

}  // namespace

// Returns S_FALSE when the context has no network dataset; no row has been touched then. The steps
// below depend on each other's results, so a failure returns at once.
HRESULT TQSolver::PrepareNetworkLocations(ISolveContext* context, IGPMessages* messages) noexcept {
    if (!context) {
        return E_INVALIDARG;
    }
    // A null argument keeps the message list from an earlier call, which then receives the rebuild
    // message below.
    if (messages) {
        messages_ = messages;
    }
    HRESULT hr = S_OK;
    // The context is asked only while the solver holds no dataset; one that is already held stays
    // in use.
    if (!networkDataset_ && FAILED(hr = context->get_NetworkDataset(networkDataset_.GetAddressOf()))) {
        return hr;
    }
    if (!networkDataset_) {
        return S_FALSE;
    }
    networkQuery_ = QueryOrNull<INetworkQuery>(networkDataset_.Get());
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // Creates a query element the first time and reuses it on later calls. It is kept as IUnknown,
    // so its users ask it for INetworkEdge or INetworkJunction before filling it.
    const auto ensure = [&](ComPtr<IUnknown>* query, LONG kind) noexcept {
        if (*query) {
            return S_OK;
        }
        ComPtr<INetworkElement> element;
        const HRESULT made = networkQuery_->CreateNetworkElement(kind, element.GetAddressOf());
        *query = element;
        return made;
    };
    // The three edge objects are separate because a query overwrites the element it is given. The
    // tests in this file refill locationEdgeElementQuery_ and leave the other two edges alone.
    if (FAILED(hr = ensure(&edgeElementQuery_, host::ElementTypeCode::kEdge)) ||
        FAILED(hr = ensure(&junctionElementQuery_, host::ElementTypeCode::kJunction)) ||
        FAILED(hr = ensure(&secondEdgeElementQuery_, host::ElementTypeCode::kEdge)) ||
        FAILED(hr = ensure(&locationEdgeElementQuery_, host::ElementTypeCode::kEdge))) {
        return hr;
    }

    // A network rebuilt since the locations were computed has another build hash.
    ULONG currentHash = 0;
    if (const ComPtr<INetworkBuild> build = QueryOrNull<INetworkBuild>(networkDataset_.Get());
        build && FAILED(hr = build->get_BuildHash(&currentHash))) {
        return hr;
    }
    // Zero on either side means that the hash is unknown and does not count as a change. Held 5
    // and current 7 gives true; held 0 and current 7, or held 5 and current 0, gives false.
    bool rebuilt = networkBuildHash_ != 0 && currentHash != 0 && networkBuildHash_ != currentHash;
    if (rebuilt) {
        const HxCore::BString text(LoadMessageText(kMsgLocationsRecalculated));
        if (FAILED(hr = AddSolverMessage(messages_.Get(), 0, text, 0))) {
            return hr;
        }
    }
    // Stored after the message was added, so a failure up to here keeps the old hash and the next
    // call notices the rebuild again. The persistence code writes this value out with the
    // settings.
    networkBuildHash_ = currentHash;

    ComPtr<ILocator> locator;
    if (FAILED(hr = context->get_Locating(locator.GetAddressOf())) || !locator) {
        return FAILED(hr) ? hr : RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // This interface is optional; a locator without it is treated as one that wants existing
    // locations checked.
    const ComPtr<ILocatingSwitch> locatingSwitch = QueryOrNull<ILocatingSwitch>(locator.Get());
    (void)locator->Bind(nullptr);
    const ComPtr<ILocationClasses> locationClasses = QueryOrNull<ILocationClasses>(context);
    ComPtr<IObjectArray> secondList;
    ComPtr<IObjectArray> firstList;
    if (!locationClasses) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // By their use below, the first list holds the barrier classes and the second the remaining
    // location classes.
    if (FAILED(hr = locationClasses->get_SecondClassList(secondList.GetAddressOf())) ||
        FAILED(hr = locationClasses->get_FirstClassList(firstList.GetAddressOf()))) {
        return hr;
    }

    bool positionsChecked = false;
    // The flag goes in by pointer because a single barrier row with a vanished edge can raise it,
    // and the second pass must then treat its rows as unlocated.
    if (FAILED(hr = RelocateBarrierClasses(locator.Get(), firstList.Get(), &rebuilt, &positionsChecked))) {
        return hr;
    }
    VARIANT_BOOL checkExisting = VARIANT_TRUE;
    if (locatingSwitch) {
        (void)locatingSwitch->get_CheckExisting(&checkExisting);
    }
    // The locator was bound to null during the barrier pass. It gets the context only now, and
    // only when existing locations are to be checked.
    if (checkExisting != VARIANT_FALSE) {
        (void)locator->Bind(context);
    }
    if (FAILED(hr = ResolveAttributesForPreparation(context))) {
        return hr;
    }
    // The old star is dropped first so that none is left if loading fails. Loading comes after the
    // barrier pass, so the barriers are taken from rows that have already been relocated.
    forwardStar_.Reset();
    if (FAILED(hr = LoadBarriers(context, 1, forwardStar_.GetAddressOf(), nullptr, nullptr))) {
        return hr;
    }
    return RelocateLocationClasses(locator.Get(), secondList.Get(), rebuilt, checkExisting != VARIANT_FALSE,
                                   positionsChecked);
}

// The usability checks read the impedance attribute and the forward star carries the prohibited
// restrictions, so both are resolved from the current settings before the first solve body has done so, and
// again after the settings changed. Their warnings go to a list of their own: the solve body validates the
// settings again and reports what is wrong with them.
HRESULT TQSolver::ResolveAttributesForPreparation(ISolveContext* context) noexcept {
    ComPtr<IGPMessages> scratch;
    HRESULT hr = CreateRunningInstance(CLSID_GPMessages, &scratch);
    if (FAILED(hr)) {
        return hr;
    }
    const ComPtr<IGPMessages> kept = messages_;
    messages_ = scratch;
    // The flag is required by the call but not read here: invalid settings do not stop the
    // preparation, only a failing HRESULT does.
    VARIANT_BOOL valid = VARIANT_TRUE;
    hr = ValidateNetworkAttributes(context, &valid);
    // Nothing returns between the swap and this line, so the caller's message list is back in
    // place even when the validation fails.
    messages_ = kept;
    return hr;
}

HRESULT TQSolver::RelocateBarrierClasses(ILocator* locator,
                                         IObjectArray* classes,
                                         bool* rebuilt,
                                         bool* positionsChecked) noexcept {
    return ForEachClass<IFeatureClass>(classes, [&](IFeatureClass* featureClass) noexcept {
        LONG shapeType = 0;
        HRESULT hr = featureClass->get_ShapeType(&shapeType);
        if (FAILED(hr)) {
            return hr;
        }
        LocationsByObjectId locations;
        // The enclosing lambda is noexcept, so an allocation failure while the map is built has to
        // become an HRESULT here; letting it escape would end the process.
        try {
            // Only point classes need the map, which the single-location branch of
            // RelocateBarrierRow reads. Other shapes pass an empty one and are judged by their
            // edge ranges.
            if (shapeType == host::ShapeType::kPoint) {
                locations = LoadLocationsByObjectId(featureClass, networkQuery_.Get());
            }
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        return ForEachRow(featureClass, [&](ICursor* cursor, IRow* row) noexcept {
            return RelocateBarrierRow(locator, cursor, row, locations, rebuilt, positionsChecked);
        });
    });
}

// Handles a row with a single location first and returns from there; a row without one is tried as
// a row of edge ranges. A row that offers neither is left as it is, with S_OK.
HRESULT TQSolver::RelocateBarrierRow(ILocator* locator,
                                     ICursor* cursor,
                                     IRow* row,
                                     const LocationsByObjectId& locations,
                                     bool* rebuilt,
                                     bool* positionsChecked) noexcept {
    HRESULT hr = S_OK;
    if (const ComPtr<INetworkLocationRow> locationRow = QueryOrNull<INetworkLocationRow>(row)) {
        ComPtr<INetworkLocation> location;
        if (SUCCEEDED(locationRow->get_NetworkLocation(location.GetAddressOf())) && location) {
            VARIANT_BOOL located = VARIANT_FALSE;
            LONG oid = 0;
            if (FAILED(hr = location->get_IsLocated(&located)) || FAILED(hr = row->get_OID(&oid))) {
                return hr;
            }
            const auto found = locations.find(oid);
            // A row is kept only if all the conditions hold. With no rebuild, a located row whose
            // map entry has element 42 stays untouched; with element -1, or with no entry, it is
            // relocated.
            if (!*rebuilt && located != VARIANT_FALSE && found != locations.end() &&
                found->second.ElementEID >= 0) {
                return S_OK;
            }
            ComPtr<INetworkLocation> relocated;
            if (FAILED(hr = locator->LocateRow(row, relocated.GetAddressOf())) ||
                FAILED(hr = locationRow->putref_NetworkLocation(relocated.Get()))) {
                return hr;
            }
            return cursor->UpdateRow(row);
        }
    }
    const ComPtr<ILocationRangesRow> rangesRow = QueryOrNull<ILocationRangesRow>(row);
    if (!rangesRow) {
        return S_OK;
    }
    // After a rebuild the stored edge ids say nothing about the new network, so the edges are not
    // looked up and the row goes straight to relocation.
    if (!*rebuilt) {
        ComPtr<ILocationRanges> ranges;
        if (FAILED(hr = rangesRow->get_Ranges(ranges.GetAddressOf()))) {
            return hr;
        }
        // Stays false when the row has no ranges object, which leads to relocation.
        VARIANT_BOOL located = VARIANT_FALSE;
        if (ranges && FAILED(hr = ranges->get_IsLocated(&located))) {
            return hr;
        }
        if (located != VARIANT_FALSE) {
            const ComPtr<INetworkEdge> edge = QueryOrNull<INetworkEdge>(locationEdgeElementQuery_.Get());
            LONG edges = 0;
            if (FAILED(hr = ranges->get_EdgeRangeCount(&edges))) {
                return hr;
            }
            // The first edge that cannot be read or queried ends the loop, and its failure code is
            // taken as a missing edge and not returned. With three ranges and a bad second one,
            // the third is not queried. A located row with no ranges counts as valid.
            bool valid = edge != nullptr;
            for (LONG i = 0; valid && i < edges; ++i) {
                LONG eid = 0;
                LONG direction = 0;
                double from = 0.0;
                double to = 0.0;
                valid = SUCCEEDED(ranges->get_EdgeRange(i, &eid, &direction, &from, &to)) &&
                        SUCCEEDED(networkQuery_->QueryEdge(eid, direction, edge.Get()));
            }
            if (valid) {
                return S_OK;
            }
            // An edge of the ranges is gone: the network changed under every location.
            *rebuilt = true;
            *positionsChecked = true;
        }
    }
    // Reached by rows after a rebuild, by unlocated rows and by rows with a vanished edge. The new
    // ranges must be put into the row before UpdateRow writes it.
    ComPtr<ILocationRanges> relocated;
    if (FAILED(hr = locator->LocateRanges(row, relocated.GetAddressOf())) ||
        FAILED(hr = rangesRow->putref_Ranges(relocated.Get()))) {
        return hr;
    }
    return cursor->UpdateRow(row);
}

HRESULT TQSolver::RelocateLocationClasses(ILocator* locator,
                                          IObjectArray* classes,
                                          bool rebuilt,
                                          bool checkExisting,
                                          bool positionsChecked) noexcept {
    return ForEachClass<ITable>(classes, [&](ITable* table) noexcept {
        // A negative index stands for a field the table lacks; CurbApproachOf and
        // StatusForcesRelocation both accept it.
        LONG curbField = -1;
        LONG statusField = -1;
        HRESULT hr = FindFieldIndex(table, u"CurbApproach", &curbField);
        if (FAILED(hr) || FAILED(hr = FindFieldIndex(table, u"Status", &statusField))) {
            return hr;
        }
        LocationsByObjectId locations;
        try {
            locations = LoadLocationsByObjectId(table, networkQuery_.Get());
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        return ForEachRow(table, [&](ICursor* cursor, IRow* row) noexcept {
            const ComPtr<INetworkLocationRow> locationRow = QueryOrNull<INetworkLocationRow>(row);
            ComPtr<INetworkLocation> location;
            // A row that has no location object to correct is skipped as a success, so that it
            // does not end the pass for the rows after it.
            if (!locationRow || FAILED(locationRow->get_NetworkLocation(location.GetAddressOf())) ||
                !location) {
                return S_OK;
            }
            VARIANT_BOOL isLocated = VARIANT_FALSE;
            LONG oid = 0;
            HRESULT result = location->get_IsLocated(&isLocated);
            if (FAILED(result) || FAILED(result = row->get_OID(&oid))) {
                return result;
            }
            // After a rebuild this is false for every row, which makes each of them a case for
            // relocation.
            const bool located = isLocated != VARIANT_FALSE && !rebuilt;
            const bool keepCheck = !(located && StatusForcesRelocation(row, statusField));
            const int32_t curb = CurbApproachOf(row, curbField);
            // Unlocated rows and rows whose Status forces it are relocated at once. A located row
            // with Status 0 is tested if checkExisting is set and otherwise left unchanged; one
            // with Status 7 is relocated without the test.
            bool relocate = !located || !keepCheck;
            if (!relocate && checkExisting) {
                const auto found = locations.find(oid);
                bool usable = false;
                // A row without an entry in the map keeps usable at false and is relocated. A
                // failing test is an error of the network and ends the pass.
                if (found != locations.end() &&
                    FAILED(result = IsPositionUsable(found->second, curb, positionsChecked, &usable))) {
                    return result;
                }
                relocate = !usable;
            }
            return relocate ? RelocateRow(locator, cursor, row, locationRow.Get(), curb) : S_OK;
        });
    });
}

// Asks the forward star whether the stored position can be travelled. S_OK with usable false means
// that the row should be relocated, while a failure code stops the whole pass.
HRESULT TQSolver::IsPositionUsable(const SearchLocation& record,
                                   int32_t curb,
                                   bool positionsChecked,
                                   bool* usable) noexcept {
    *usable = false;
    if (record.ElementEID <= 0 || record.ElementType == kUnusableElementKind || !forwardStar_) {
        return S_OK;
    }
    const auto eid = static_cast<LONG>(record.ElementEID);
    HRESULT hr = S_OK;
    HxCore::Variant value;
    VARIANT_BOOL restricted = VARIANT_FALSE;
    // The query has to come first because it fills the junction that the restriction and impedance
    // calls then read.
    if (record.ElementType == SearchLocation::kJunction) {
        const ComPtr<INetworkJunction> junction = QueryOrNull<INetworkJunction>(junctionElementQuery_.Get());
        if (!junction || FAILED(hr = forwardStar_->QueryJunction(eid, junction.Get())) ||
            FAILED(hr = forwardStar_->IsRestricted(junction.Get(), &restricted)) ||
            FAILED(hr = junction->AttributeValue(impedanceAttributeId_, &value))) {
            // hr is still S_OK if the junction object itself was missing, so that case needs a
            // failure code of its own.
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        *usable = restricted == VARIANT_FALSE && IsNonNegativeCost(value);
        return S_OK;
    }
    const ComPtr<INetworkEdge> edge = QueryOrNull<INetworkEdge>(locationEdgeElementQuery_.Get());
    if (!edge) {
        return E_UNEXPECTED;
    }
    // Fills the shared edge for one direction and tests it. A closed or negative-cost direction
    // gives open false with a success code, which keeps it apart from a failed query.
    const auto directionUsable = [&](LONG direction, bool* open) noexcept {
        VARIANT_BOOL closed = VARIANT_FALSE;
        HxCore::Variant cost;
        HRESULT result = forwardStar_->QueryEdge(eid, direction, edge.Get());
        if (SUCCEEDED(result)) {
            result = forwardStar_->IsRestricted(edge.Get(), &closed);
        }
        if (SUCCEEDED(result)) {
            result = edge->AttributeValue(impedanceAttributeId_, &cost);
        }
        *open = SUCCEEDED(result) && closed == VARIANT_FALSE && IsNonNegativeCost(cost);
        return result;
    };
    LONG direction = record.SideAlong ? host::EdgeDirection::kAlong : host::EdgeDirection::kAgainst;
    bool open = false;
    if (FAILED(hr = directionUsable(direction, &open))) {
        return hr;
    }
    if (!open) {
        // A curb approach that names one side leaves no other direction.
        if (curb == 1 || curb == 2) {
            return S_OK;
        }
        // For example, with curb 0 and a stored side along the edge that is closed, the against
        // direction is tested. If that is closed too, hr is a success code and the caller sees
        // usable false.
        direction = direction == host::EdgeDirection::kAlong ? host::EdgeDirection::kAgainst
                                                             : host::EdgeDirection::kAlong;
        if (FAILED(hr = directionUsable(direction, &open)) || !open) {
            return hr;
        }
    }
    if (positionsChecked) {
        const double position =
            direction == host::EdgeDirection::kAlong ? record.Position : 1.0 - record.Position;
        double low = 0.0;
        double high = 0.0;
        VARIANT_BOOL lowEnd = VARIANT_FALSE;
        VARIANT_BOOL highEnd = VARIANT_FALSE;
        if (FAILED(hr = forwardStar_->QueryTraversableRange(edge.Get(), position, &low, &high, &lowEnd,
                                                            &highEnd))) {
            return hr;
        }
        if ((position == low && lowEnd == VARIANT_FALSE) || (position == high && highEnd == VARIANT_FALSE)) {
            return S_OK;
        }
    }
    *usable = true;
    return S_OK;
}

// Finds a new location from the row's point shape if it has one, and otherwise from the location
// data in the row itself. A shape that cannot be read is not an error; it leads to the second way.
HRESULT TQSolver::RelocateRow(
    ILocator* locator, ICursor* cursor, IRow* row, INetworkLocationRow* locationRow, int32_t curb) noexcept {
    ComPtr<IGeometry> shape;
    if (const ComPtr<IFeature> feature = QueryOrNull<IFeature>(row)) {
        (void)feature->get_Shape(shape.GetAddressOf());
    }
    const ComPtr<IPoint> point = QueryOrNull<IPoint>(shape.Get());
    ComPtr<INetworkLocation> location;
    ComPtr<IPoint> snapped;
    VARIANT_BOOL onClosest = VARIANT_FALSE;
    // A negative distance means that no snap was measured, and the snap fields are then cleared.
    double distance = -1.0;
    HRESULT hr = S_OK;
    if (point) {
        if (FAILED(hr = locator->LocatePoint(point.Get(), curb, location.GetAddressOf(),
                                             snapped.GetAddressOf(), &onClosest))) {
            return hr;
        }
        if (snapped) {
            distance = DistanceInMeters(point.Get(), snapped.Get());
        }
    } else if (FAILED(hr = locator->LocateFromLocation(row, location.GetAddressOf()))) {
        return hr;
    }
    if (FAILED(hr = locationRow->putref_NetworkLocation(location.Get()))) {
        return hr;
    }
    if (const ComPtr<ISnapRow> snapRow = QueryOrNull<ISnapRow>(row)) {
        // A point snapped to its closest place gets 0, one snapped elsewhere gets 7, and a row
        // without a snapped point or distance gets 1. The value 7 is among those that
        // StatusForcesRelocation looks for, so such a row is located again at the next
        // preparation.
        int32_t status = onClosest != VARIANT_FALSE ? 0 : 7;
        if (!snapped || distance < 0.0) {
            hr = snapRow->ClearSnap();
            status = 1;
        } else {
            hr = snapRow->SetSnap(snapped.Get(), distance);
        }
        if (FAILED(hr) || FAILED(hr = StoreLocationStatus(row, status))) {
            return hr;
        }
    }
    // Comes last so that the location, the snap fields and the Status are all set when the row is
    // written.
    return cursor->UpdateRow(row);
}

}  // namespace meridane
