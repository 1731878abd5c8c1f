// The depot loader and the two location routines the depot and order loaders share: a located row enters
// the internal OD inputs as origins and destinations, or, with an external matrix, is looked up in it and
// kept as a location record for its time zone.

#include <cwctype>
#include <new>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/traversal.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// Replaces whatever error an insert into the internal OD inputs returned, so callers see one code
// for that whole group of failures.
constexpr HRESULT kInternalODFailure = static_cast<HRESULT>(0x800450D4);
constexpr int32_t kNotLocatedStatus = 1;
constexpr int32_t kInvalidValueStatus = 4;
// Status of a location whose network element does not exist.
constexpr int32_t kNoNetworkElementStatus = 2;
// Doubles as the limit for depots: curb approaches 0, 1 and 2 pass, and anything from this value
// up is refused when read as unsigned.
constexpr uint32_t kNoUTurn = 3;
// Curb approach and side of edge are separate numberings that happen to share the values 1 and 2,
// so each has its own pair of constants.
constexpr LONG kRightSideOfVehicle = 1;
constexpr LONG kLeftSideOfVehicle = 2;
constexpr LONG kRightSide = 1;
constexpr LONG kLeftSide = 2;

// One origin or destination: the shape, the location, the curb approach and the name.
HRESULT InsertODRow(ICursor* cursor,
                    IRowBuffer* buffer,
                    IGeometry* shape,
                    INetworkLocation* location,
                    const VARIANT& curbApproach,
                    const VARIANT& name,
                    VARIANT* oid) noexcept {
    // The same buffer serves row after row. All four values are written on each call, so nothing
    // from the previous row remains in them.
    ComPtr<IFeatureBuffer> feature;
    ComPtr<INetworkLocationRow> locationRow;
    LONG curbField = -1;
    LONG nameField = -1;
    HRESULT hr = S_OK;
    if (FAILED(hr = buffer->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
        FAILED(hr = buffer->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()))) ||
        FAILED(hr = cursor->FindField(HxCore::BString(u"CurbApproach"), &curbField)) ||
        FAILED(hr = cursor->FindField(HxCore::BString(u"Name"), &nameField))) {
        return hr;
    }
    // FindField can succeed and still give a negative position for a missing field, so the
    // positions are checked apart from the result code.
    if (curbField < 0 || nameField < 0) {
        return E_FAIL;
    }
    if (FAILED(hr = feature->putref_Shape(shape)) ||
        FAILED(hr = locationRow->putref_NetworkLocation(location)) ||
        FAILED(hr = buffer->put_Value(curbField, curbApproach)) ||
        FAILED(hr = buffer->put_Value(nameField, name))) {
        return hr;
    }
    return cursor->InsertRow(buffer, oid);
}

}  // namespace

// Enters one located row into both the origins and the destinations, so that costs can be computed
// from it as well as to it. The insert cursors and buffers in internalODInserts_ must be open
// already. On return originOid is the id of the first origin row, or -1 if that id did not come
// back as a 32-bit integer.
HRESULT TQVRPSolver::AddInternalODLocation(IRow* row,
                                           INetworkLocation* location,
                                           const VARIANT& curbApproach,
                                           const VARIANT& name,
                                           int32_t* originOid) noexcept {
    *originOid = -1;
    const InternalODInserts& od = internalODInserts_;
    if (!od.origins || !od.originBuffer || !od.destinations || !od.destinationBuffer) {
        return E_UNEXPECTED;
    }
    // A copy of the shape is taken, and that one copy is used for each origin and destination row
    // written below.
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> shape;
    HRESULT hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()));
    if (FAILED(hr) || FAILED(hr = feature->get_ShapeCopy(shape.GetAddressOf()))) {
        return hr;
    }
    // A No U-turn location is entered once per approach it may be served from: as given, then left, then
    // right side of vehicle.
    const bool noUTurn = curbApproach.vt == VT_I4 && static_cast<uint32_t>(curbApproach.lVal) == kNoUTurn;
    const HxCore::Variant approaches[3] = {HxCore::Variant(curbApproach), HxCore::Variant(int32_t{2}),
                                           HxCore::Variant(int32_t{1})};
    // With curb approach 3 the loop runs three times with 3, 2 and 1 and writes six rows, three
    // origins and three destinations. With 1 it runs once and writes two rows.
    for (int i = 0; i < (noUTurn ? 3 : 1); ++i) {
        HxCore::Variant originOidValue;
        HxCore::Variant destinationOid;
        if (FAILED(hr = InsertODRow(od.origins.Get(), od.originBuffer.Get(), shape.Get(), location,
                                    approaches[i], name, &originOidValue)) ||
            FAILED(hr = InsertODRow(od.destinations.Get(), od.destinationBuffer.Get(), shape.Get(), location,
                                    approaches[i], name, &destinationOid))) {
            return hr;
        }
        // Only the row with the approach as given supplies the id the caller keeps; the ids of the
        // extra left and right rows are not reported.
        if (i == 0) {
            *originOid = originOidValue.vt == VT_I4 ? originOidValue.lVal : -1;
        }
    }
    return S_OK;
}

// Keeps where on the network a location lies when an external matrix replaces the internal OD
// inputs. ProcessDepots passes its object id with -1 as the order id, so the unused one of the two
// ids tells which kind of row the record came from.
HRESULT TQVRPSolver::AddExternalLocationRecord(int32_t depotOid,
                                               int32_t orderOid,
                                               INetworkLocation* location,
                                               int32_t curbApproach) noexcept {
    VRPLocationRecord record;
    record.depotObjectId = depotOid;
    record.orderObjectId = orderOid;
    LONG sourceId = -1;
    LONG sourceOid = -1;
    LONG side = 0;
    HRESULT hr = S_OK;
    if (FAILED(hr = location->get_SourceID(&sourceId)) || FAILED(hr = location->get_SourceOID(&sourceOid)) ||
        FAILED(hr = location->get_PosAlong(&record.posAlong)) ||
        FAILED(hr = location->get_SideOfEdge(&side))) {
        return hr;
    }
    record.sourceId = sourceId;
    record.sourceObjectId = sourceOid;
    // Approach 0 agrees with either side. Otherwise the numbers have to match: approach 1 with
    // side 1 is true, approach 1 with side 2 is false, and approach 3 is false for both sides.
    record.curbAgreesWithSide = curbApproach == 0 ||
                                (curbApproach == kRightSideOfVehicle && side == kRightSide) ||
                                (curbApproach == kLeftSideOfVehicle && side == kLeftSide);
    // The method is noexcept, so an allocation failure escaping from the container would end the
    // process; it is turned into an error code here.
    try {
        locationRecords_.emplace(LocationKey{sourceId, sourceOid}, record);
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return S_OK;
}

// Reports each barrier whose stored status says its network element does not exist. Such barriers
// do not make the call fail: the return value covers errors in reading or reporting, and
// notLocated tells the caller whether one was found.
HRESULT TQVRPSolver::CheckBarrierLocations(bool* notLocated) noexcept {
    *notLocated = false;
    ITable* const barriers = VRPClassTable(VRPClass::kBarriers);
    if (!barriers) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const std::u16string_view className = VRPClassName(VRPClass::kBarriers);
    ComPtr<ICursor> cursor;
    HRESULT hr = barriers->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        // The loop ends on a non-success code or on a null row. S_FALSE, the usual end of a
        // cursor, is returned as S_OK, and real failures pass through.
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        LONG oid = 0;
        HxCore::Variant status;
        if (FAILED(hr = row->get_OID(&oid)) ||
            FAILED(hr = row->get_Value(FieldIndex(kBarriersStatus), &status))) {
            return hr;
        }
        // Other statuses, and values that are not 32-bit integers, are passed over without a
        // message.
        if (status.vt != VT_I4 || status.lVal != kNoNetworkElementStatus) {
            continue;
        }
        *notLocated = true;
        // The label is built from the object id alone, as no name is supplied for the barrier.
        HxCore::String label;
        if (!FormatRowLabel(u"", HxCore::Variant(), oid, &label)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (FAILED(hr = AddRowMessage(kMsgBarrierWithoutNetworkElement, className, label.View()))) {
            return hr;
        }
    }
}

// Separates a failed read from a row without a usable location: both a missing location object and
// one that is not located return S_OK with located set to false.
HRESULT TQVRPSolver::ReadRowLocation(IRow* row, ComPtr<INetworkLocation>* location, bool* located) noexcept {
    *located = false;
    ComPtr<INetworkLocationRow> locationRow;
    HRESULT hr = row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()));
    if (FAILED(hr) || FAILED(hr = locationRow->get_NetworkLocation(location->ReleaseAndGetAddressOf()))) {
        return hr;
    }
    VARIANT_BOOL isLocated = VARIANT_FALSE;
    // The located flag is asked for only when there is a location object; otherwise it keeps its
    // initial false.
    if (*location && FAILED(hr = (*location)->get_IsLocated(&isLocated))) {
        return hr;
    }
    *located = isLocated != VARIANT_FALSE;
    return S_OK;
}

// Reads a row's point and scales both coordinates by unitFactor_. With a factor of 0.5, a point at
// (10, 20) is returned as (5, 10). When empty comes back true, x and y hold nothing to rely on.
HRESULT TQVRPSolver::ReadRowPoint(IRow* row, bool* empty, double* x, double* y) noexcept {
    *empty = true;
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> shape;
    HRESULT hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()));
    // A row with no shape leaves through here with a success code and empty still true.
    if (FAILED(hr) || FAILED(hr = feature->get_Shape(shape.GetAddressOf())) || !shape) {
        return hr;
    }
    VARIANT_BOOL isEmpty = VARIANT_TRUE;
    ComPtr<IPoint> point;
    // The failure of the point query is not stored in hr, so a shape that is not a point counts as
    // empty rather than as an error.
    if (FAILED(hr = shape->get_IsEmpty(&isEmpty)) || isEmpty != VARIANT_FALSE ||
        FAILED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf())))) {
        return hr;
    }
    if (FAILED(hr = point->QueryCoords(x, y))) {
        return hr;
    }
    *x *= unitFactor_;
    *y *= unitFactor_;
    *empty = false;
    return S_OK;
}

// Checks a row's name and enters it in names under its object id. There are two separate answers:
// the return value reports whether the check could run, and accepted whether the row passed. A
// refused row normally returns S_OK, after a message, so callers must test both.
HRESULT TQVRPSolver::TakeRowName(IRow* row,
                                 int32_t oid,
                                 VRPField nameField,
                                 std::u16string_view className,
                                 bool storeStatus,
                                 bool refuseWhiteSpace,
                                 StringKeyHashTable<int32_t>* names,
                                 HxCore::String* label,
                                 bool* accepted) noexcept {
    *accepted = false;
    HxCore::Variant name;
    HRESULT hr = row->get_Value(FieldIndex(nameField), &name);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String upper;
    BSTR text = nullptr;
    // The label is formed before the name is judged, because the refusal messages below need it
    // and the caller goes on using it for later messages.
    if (!ReadUpperCaseName(name, &upper, &text) || !FormatRowLabel(u"Name", name, oid, label)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // A null text means the row has no usable name. The status is written only if the caller asked
    // for it through storeStatus.
    if (!text) {
        if (storeStatus && FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus))) {
            return hr;
        }
        return AddRowMessage(kMsgRowWithoutName, className, label->View());
    }
    if (refuseWhiteSpace) {
        for (const char16_t unit : upper.View()) {
            if (std::iswspace(static_cast<wint_t>(unit))) {
                return AddRowMessage(kMsgNameWithWhiteSpace, className, label->View());
            }
        }
    }
    int32_t first = -1;
    // Names are compared in upper case, so "Depot a" and "DEPOT A" collide. The first row keeps
    // the name, and the message gives the object ids of both rows.
    if (names->find(upper.c_str(), &first)) {
        if (storeStatus && FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus))) {
            return hr;
        }
        return AddRowMessage(kMsgRowDuplicateName, className, static_cast<int32_t>(oid), first);
    }
    // Reached only by a name not yet present, so an earlier entry is not overwritten. The table
    // reports its failure through hr.
    names->set(upper.c_str(), oid, &hr);
    if (FAILED(hr)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    *accepted = true;
    return S_OK;
}

// Loads the depots row by row, checking name, shape, location, curb approach and time windows. A
// bad row sets depotsInvalid and gets a message while the loop goes on, so one run reports the
// faults of many rows; only failures of the calls themselves stop it. A depot joins the folder
// after passing every check.
HRESULT TQVRPSolver::ProcessDepots(InputFlags* flags) noexcept {
    flags->depotsInvalid = false;
    // Both start at -1 and are passed by address to NoteDates for each row; CheckMixedDates
    // compares them once the loop is done.
    flags->depotsDated = flags->depotsUndated = -1;
    RowReader rows(*this, VRPClass::kDepots);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    while ((hr = rows.Next()) == S_OK) {
        IRow* const row = rows.Row();
        const LONG oid = rows.ObjectId();
        bool accepted = false;
        if (FAILED(hr = rows.TakeName(kDepotsName, true, false, &depotNames_, &accepted))) {
            return hr;
        }
        if (!accepted) {
            flags->depotsInvalid = true;
            continue;
        }
        // Collects faults without leaving the row, so a depot with an empty shape and a bad curb
        // approach gets a message for each.
        bool invalid = false;
        double x = 0.0;
        double y = 0.0;
        bool empty = true;
        if (FAILED(hr = ReadRowPoint(row, &empty, &x, &y))) {
            return hr;
        }
        if (empty) {
            invalid = true;
            if (FAILED(hr = rows.Message(kMsgRowEmptyGeometry))) {
                return hr;
            }
        }
        ComPtr<INetworkLocation> location;
        bool located = false;
        if (FAILED(hr = ReadRowLocation(row, &location, &located))) {
            return hr;
        }
        if (!located) {
            invalid = true;
            if (FAILED(hr = StoreLocationStatus(row, kNotLocatedStatus)) ||
                FAILED(hr = rows.Message(kMsgRowUnlocated))) {
                return hr;
            }
        }
        HxCore::Variant curbApproach;
        HxCore::Variant name;
        if (FAILED(hr = rows.Read(kDepotsCurbApproach, &curbApproach)) ||
            FAILED(hr = rows.Read(kDepotsName, &name))) {
            return hr;
        }
        // Stays 0 when the value is null or not a 32-bit integer, and the matrix lookup then uses
        // 0.
        int32_t curb = 0;
        if (curbApproach.vt == VT_I4) {
            curb = curbApproach.lVal;
            // Read unsigned: negative values are refused with those above 3.
            if (static_cast<uint32_t>(curb) >= kNoUTurn) {
                invalid = true;
                located = false;
                if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus)) ||
                    FAILED(hr = rows.Message(static_cast<uint32_t>(curb) == kNoUTurn
                                                 ? kMsgDepotNoUTurn
                                                 : kMsgRowInvalidCurbApproach))) {
                    return hr;
                }
            }
        }
        // Only one of these two is filled, depending on the source of the costs: the matrix index
        // with an external matrix, the origin row id without one.
        LONG matrixIndex = -1;
        int32_t originOid = -1;
        if (located && externalODCostMatrix_) {
            if (FAILED(hr = externalODCostMatrix_->GetOriginIndex(location.Get(), curb, &matrixIndex))) {
                return hr;
            }
            // A negative index means the matrix has no origin for this location and curb approach.
            // The location record is still added afterwards, even though the depot itself is
            // refused.
            if (matrixIndex < 0) {
                invalid = true;
                if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus)) ||
                    FAILED(hr = rows.Message(kMsgLocationNotInExternalMatrix))) {
                    return hr;
                }
            }
            if (FAILED(hr = AddExternalLocationRecord(oid, -1, location.Get(), curb))) {
                return hr;
            }
        } else if (located &&
                   FAILED(AddInternalODLocation(row, location.Get(), curbApproach, name, &originOid))) {
            return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
        }

        HxCore::Variant start1, end1, start2, end2;
        if (FAILED(hr = rows.Read(kDepotsTimeWindowStart1, &start1)) ||
            FAILED(hr = rows.Read(kDepotsTimeWindowEnd1, &end1)) ||
            FAILED(hr = rows.Read(kDepotsTimeWindowStart2, &start2)) ||
            FAILED(hr = rows.Read(kDepotsTimeWindowEnd2, &end2))) {
            return hr;
        }
        // A depot's windows are hard: no duration extends them.
        const HxCore::Variant noDuration(0.0);
        TimeWindowValues window1;
        TimeWindowValues window2;
        bool windowsInvalid = false;
        bool dated = false;
        bool undated = false;
        if (FAILED(hr = ValidateTimeWindowPair(rows.ClassName(), rows.Label().View(), start1, end1,
                                               noDuration, start2, end2, noDuration, nullptr, nullptr,
                                               &window1, &window2, &windowsInvalid, &dated, &undated))) {
            return hr;
        }
        // Leaves before NoteDates, so rows with faulty windows do not take part in the check for
        // mixed dates. Rows that are invalid for another reason do take part, since they are
        // dropped only after it.
        if (windowsInvalid) {
            flags->depotsInvalid = true;
            if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus))) {
                return hr;
            }
            continue;
        }
        if (FAILED(hr = rows.NoteDates(dated, undated, &flags->depotsDated, &flags->depotsUndated))) {
            return hr;
        }
        if (invalid) {
            flags->depotsInvalid = true;
            continue;
        }
        // The folder hands out a plain pointer that is kept in the depot record as well; nothing
        // here deletes it.
        VRP::Depot* const depot = folder_->add_depot(oid);
        if (!depot) {
            return FormatVRPError(E_OUTOFMEMORY, "ProcessDepots: out of memory", __LINE__);
        }
        depot->x = x;
        depot->y = y;
        try {
            depotRecords_[oid] = VRPDepotRecord{oid, -1, depot};
            if (externalODCostMatrix_) {
                // The matrix index becomes the depot's node directly. Without a matrix, the node
                // is not set here; the origin row id is mapped back to the depot's object id
                // instead, so that an OD origin can be matched to its depot.
                depot->node = matrixIndex;
            } else {
                originDepots_[originOid] = oid;
            }
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    // The loop also ends when Next fails, so a real error is told apart from the normal end here,
    // before the dates are compared across the whole class.
    if (FAILED(hr)) {
        return hr;
    }
    return rows.CheckMixedDates(flags->depotsDated, flags->depotsUndated, &flags->depotsInvalid);
}

}  // namespace meridane
