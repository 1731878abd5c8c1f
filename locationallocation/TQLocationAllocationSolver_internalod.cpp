// The location-allocation solve's cost matrix: an OD cost matrix solver run on the inner context "Internal
// OD" with this solver's network settings, time of day and barriers, whose origins and destinations are
// copies of the valid facilities and demand points (which side is which follows TravelDirection). The
// status the inner solve gives its rows comes back to the input rows, and every facility and demand point
// the matrix holds gets its index in it.

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/InternalODContext.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Builds and solves an origin-destination matrix on behalf of the location-allocation solve, then
// ties its results back to the input rows. The inner solver, its context and its two tables are
// members that CreateInternalODContext sets, so it must come before the copying, the solving and
// the mapping. Copying fills facilityRowMap_ and demandRowMap_ with inner row ID to input row ID,
// and both the status copy and the index mapping read those maps. MapMatrixIndices needs a
// finished inner solve and leaves matrix_ and the lists of matrix facilities and demand points.
// WriteODLog opens the log file and leaves it open for the later sections.
constexpr HRESULT kTooFewValidLocations = static_cast<HRESULT>(0x8004501D);
constexpr const OLECHAR* kSettingsKey = u"Software\\ZANT\\Meridane\\LASolver";
constexpr std::u16string_view kRouteIndexPrefix =
    u"Route index messages when generating OD cost matrix for location-allocation solver: ";

HRESULT FindInternalClass(ISolveContext* context, std::u16string_view name, ComPtr<ITable>* table) noexcept {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> found;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = FindClassByName(classes.Get(), name, found.GetAddressOf());
    }
    // A lookup that succeeds without finding a class becomes an error here, so the QueryInterface
    // below can rely on a non-null object.
    if (SUCCEEDED(hr) && !found) {
        hr = RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    return SUCCEEDED(hr) ? found->QueryInterface(IID_PPV_ARGS(table->ReleaseAndGetAddressOf())) : hr;
}

// The row's network location and CurbApproach (0 when the field is missing or not an integer).
HRESULT ReadLocation(IRow* row, LONG curbField, ComPtr<INetworkLocation>* location, LONG* curb) noexcept {
    ComPtr<INetworkLocationRow> locationRow;
    HRESULT hr = row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = locationRow->get_NetworkLocation(location->ReleaseAndGetAddressOf());
    }
    *curb = 0;
    // A negative field index means the table has no such field. Only a VT_I4 value is taken, so a
    // null or a value of another variant type also reads as 0.
    if (SUCCEEDED(hr) && curbField >= 0) {
        HxCore::Variant value;
        hr = row->get_Value(curbField, &value);
        *curb = value.vt == VT_I4 ? value.lVal : 0;
    }
    return hr;
}

// The row's index among the matrix's origins (or destinations), -1 when it has none. The OD solve keys a
// location by the curb approach it searched with: on an edge it can leave one way only, an either-side row
// is searched from the side it can leave by, so that side answers when the row's own does not.
HRESULT MatrixIndexOf(
    ITQODCostMatrix* matrix, bool asOrigin, INetworkLocation* location, LONG curb, LONG* index) noexcept {
    // Approach 0 is tried as 0, then 1, then 2, and the first index that is not negative wins. If
    // 0 gives -1 and 1 gives 4, the result is 4 and side 2 is not asked. A row with approach 1 or
    // 2 is asked for that side alone, because the other side would be a place it may not use.
    const LONG sides[] = {curb, 1, 2};
    const int tries = curb == 0 ? 3 : 1;
    *index = -1;
    HRESULT hr = S_OK;
    for (int i = 0; i < tries && *index < 0 && SUCCEEDED(hr); ++i) {
        hr = asOrigin ? matrix->GetOriginIndex(location, sides[i], index)
                      : matrix->GetDestinationIndex(location, sides[i], index);
    }
    // Other success codes are flattened to S_OK. A location that was not found is reported by
    // index -1 and not by the return value.
    return FAILED(hr) ? hr : S_OK;
}

// The texts of a message list's messages, appended to a row-message queue.
HRESULT TakeTexts(IGPMessages* messages, RowMessages* queue) noexcept {
    LONG count = 0;
    HRESULT hr = messages->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IGPMessage> message;
        HxCore::BString text;
        if (SUCCEEDED(hr = messages->get_Message(i, message.GetAddressOf())) &&
            SUCCEEDED(hr = message->get_Description(&text))) {
            // The queue can throw when it grows, and an exception leaving a noexcept function ends
            // the process, so it is turned into an error code here. Texts queued before a failure
            // stay in the queue.
            try {
                queue->emplace_back(text.View());
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
        }
    }
    return hr;
}

}  // namespace

// Drops the solver, the context and both tables together, so that no table of an earlier inner
// context is used with a newer one. Calling it when they are already empty does no harm.
void TQLocationAllocationSolver::ReleaseInternalOD() noexcept {
    internalSolver_.Reset();
    internalContext_.Reset();
    internalDestinations_.Reset();
    internalOrigins_.Reset();
}

void TQLocationAllocationSolver::CloseLogFile() noexcept {
    (void)logFile_.Close();
}

// Starts by releasing the previous inner solve and releases again if a later step fails, so on
// return the solver, context and both tables are either all set or all empty.
HRESULT TQLocationAllocationSolver::CreateInternalODContext(ISolveContext* context) noexcept {
    ReleaseInternalOD();
    // Unlocated rows are refused by this solver from the status the inner solve copies back, so the inner
    // solve takes every row.
    const solver::InternalODSettings settings{impedanceAttributeName_, accumulateAttributeNames_.Get(),
                                              VARIANT_TRUE};
    solver::InternalODContext inner;
    HRESULT hr =
        solver::CreateInternalODContext(static_cast<ITQSolverImpl*>(this), context, settings, &inner);
    if (FAILED(hr)) {
        return hr;
    }
    internalSolver_ = std::move(inner.solver);
    internalContext_ = std::move(inner.context);

    // The time of day goes as it is set; the OD solver answers for what it cannot use.
    ComPtr<ITQTimeAwareSolverSettings2> time;
    // A solver without this interface is still used, just without a time of day. The results of
    // the three calls are dropped on purpose and do not touch hr.
    if (SUCCEEDED(internalSolver_->QueryInterface(IID_PPV_ARGS(time.GetAddressOf())))) {
        (void)time->put_TimeOfDay(timeOfDay_);
        (void)time->put_TimeOfDayUsage(static_cast<ULONG>(timeOfDayUsage_));
        (void)time->put_TimeOfDayIsUTC(timeOfDayIsUTC_);
    }
    largestDemandCutoff_ = 0.0;
    uint32_t key = 0;
    DemandPointRecord demand;
    // Takes the largest cutoff among valid demand points and stops once it equals kNoCutoff, as no
    // limit is then left to widen. Valid cutoffs of 5 and 12 beside an invalid row with 40 give
    // 12. Without a valid demand point the value stays 0. WriteCutoffLogLine prints it later.
    for (bool more = demandRecords_.first(&key, &demand); more && largestDemandCutoff_ != kNoCutoff;
         more = demandRecords_.next(&key, &demand)) {
        if (demand.valid != 0) {
            largestDemandCutoff_ = std::max(largestDemandCutoff_, demand.cutoff);
        }
    }
    ComPtr<ITQODCostMatrixSolver2> od;
    if (SUCCEEDED(hr = internalSolver_->QueryInterface(IID_PPV_ARGS(od.GetAddressOf())))) {
        // The copied rows carry no cutoff of their own, so the default has to reach as far as the
        // most distant demand point allows. With cutoffs 5 and 12 the inner search runs to 12 for
        // both, and the matrix may hold pairs beyond 5 for the first one.
        hr = od->put_DefaultCutoff(HxCore::Variant(largestDemandCutoff_));
    }
    if (SUCCEEDED(hr)) {
        hr = FindInternalClass(internalContext_.Get(), u"Origins", &internalOrigins_);
    }
    if (SUCCEEDED(hr)) {
        hr = FindInternalClass(internalContext_.Get(), u"Destinations", &internalDestinations_);
    }
    if (FAILED(hr)) {
        ReleaseInternalOD();
    }
    return hr;
}

// Returns a plain cursor when the table has no SourceOID field and a sorted one when it has. The
// output is set to null before any lookup, so a failure there does not leave the caller with a
// stale pointer.
HRESULT TQLocationAllocationSolver::OpenInputCursor(ITable* input, ICursor** cursor) noexcept {
    if (!input) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    if (!cursor) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    *cursor = nullptr;
    LONG sourceOid = -1;
    HRESULT hr = FindFieldIndex(input, u"SourceOID", &sourceOid);
    if (FAILED(hr)) {
        return hr;
    }
    if (sourceOid < 0) {
        return input->Search(nullptr, VARIANT_TRUE, cursor);
    }
    // Rows go in by SourceOID, so that the inner search meets the network's sources in order.
    ComPtr<ITableSort> sort;
    ComPtr<ICursor> rows;
    HxCore::BString field;
    // The order matters: the table, input cursor, field list and direction must be set before
    // Sort, and the rows can be fetched only after it. The chain stops at the first failure and hr
    // keeps that error.
    if (SUCCEEDED(hr = CreateRunningInstance(CLSID_TableSort, &sort)) &&
        SUCCEEDED(hr = field.Assign(u"SourceOID")) && SUCCEEDED(hr = sort->putref_Table(input)) &&
        SUCCEEDED(hr = input->Search(nullptr, VARIANT_FALSE, rows.GetAddressOf())) &&
        SUCCEEDED(hr = sort->putref_InputCursor(rows.Get())) && SUCCEEDED(hr = sort->put_Fields(field)) &&
        SUCCEEDED(hr = sort->put_Ascending(field, VARIANT_TRUE)) && SUCCEEDED(hr = sort->Sort(nullptr))) {
        hr = sort->get_Rows(cursor);
    }
    return hr;
}

// Copies the valid rows only, and of each just the network location and curb approach. One row
// buffer serves all inserts. The ID the inner table gives a new row becomes the key to the input
// row's ID: if input row 57 is inserted as row 3, the map holds 3 -> 57.
HRESULT TQLocationAllocationSolver::CopyRowsToODClass(ICursor* input,
                                                      ITable* internalClass,
                                                      LONG curbField,
                                                      bool facilities) noexcept {
    ComPtr<ICursor> insert;
    ComPtr<IFeatureBuffer> buffer;
    ComPtr<INetworkLocationRow> bufferLocation;
    LONG innerCurb = -1;
    HRESULT hr = internalClass->Insert(VARIANT_TRUE, insert.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = internalClass->CreateFeatureBuffer(buffer.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = buffer->QueryInterface(IID_PPV_ARGS(bufferLocation.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(internalClass, u"CurbApproach", &innerCurb);
    }
    ElementIdHashTable<int32_t>& map = facilities ? facilityRowMap_ : demandRowMap_;
    ComPtr<IRow> row;
    // The end of the cursor is a success code other than S_OK, so it leaves the loop with
    // SUCCEEDED(hr) still true and the flush below runs. A real failure skips the flush.
    while (SUCCEEDED(hr) && (hr = input->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            break;
        }
        bool valid = false;
        if (facilities) {
            // A row without a record is treated like an invalid one and is not copied, so what is
            // copied depends on the records having been read beforehand.
            FacilityRecord record;
            valid = facilityRecords_.find(static_cast<uint32_t>(oid), &record) && record.valid != 0;
        } else {
            DemandPointRecord record;
            valid = demandRecords_.find(static_cast<uint32_t>(oid), &record) && record.valid != 0;
        }
        if (!valid) {
            continue;
        }
        ComPtr<INetworkLocation> location;
        LONG curb = 0;
        HxCore::Variant newId;
        // The curb approach is written for every row, 0 included. The buffer is shared, so leaving
        // it out would hand the previous row's value to this one. If the inner class lacks the
        // field, only the location is written.
        if (FAILED(hr = ReadLocation(row.Get(), curbField, &location, &curb)) ||
            FAILED(hr = bufferLocation->putref_NetworkLocation(location.Get())) ||
            (innerCurb >= 0 &&
             FAILED(hr = buffer->put_Value(innerCurb, HxCore::Variant(static_cast<int32_t>(curb))))) ||
            FAILED(hr = insert->InsertRow(buffer.Get(), &newId))) {
            break;
        }
        // The new ID is the map's key, so an insert that does not return it as a 32-bit integer
        // cannot be traced back to its input row and ends the copy.
        if (newId.vt != VT_I4) {
            hr = RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
            break;
        }
        // The map reports failure through its own variable, which keeps the out-of-memory error
        // apart from the cursor's result. Setting hr to a failure then ends the loop through its
        // condition.
        HRESULT filed = S_OK;
        map.set(static_cast<uint32_t>(newId.lVal), oid, &filed);
        if (FAILED(filed)) {
            hr = RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = insert->Flush();
    }
    // Turns the end-of-cursor code, or any other success code, into plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQLocationAllocationSolver::CopyLocationsToInternalOD() noexcept {
    for (const bool facilities : {true, false}) {
        ITable* const input = facilities ? facilities_.Get() : demandPoints_.Get();
        LONG curbField = -1;
        ComPtr<ICursor> cursor;
        // The field index belongs to the input table. CopyRowsToODClass looks up the inner table's
        // own index, since the two tables need not have the same field order.
        HRESULT hr = FindFieldIndex(input, u"CurbApproach", &curbField);
        if (SUCCEEDED(hr)) {
            hr = OpenInputCursor(input, cursor.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = CopyRowsToODClass(cursor.Get(), InternalClass(facilities), curbField, facilities);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Runs the inner solve with a message list of its own, from which only the route index notes are
// kept, in routeIndexMessages_. The partial-solution flag goes straight from the inner solve to
// the caller.
HRESULT TQLocationAllocationSolver::SolveInternalOD(IGPMessages* messages,
                                                    ITrackCancel* cancelTracker,
                                                    VARIANT_BOOL* isPartialSolution) noexcept {
    ComPtr<IGPMessages> inner;
    ComPtr<ITQSolverImpl> impl;
    HRESULT hr = CreateRunningInstance(CLSID_GPMessages, &inner);
    if (SUCCEEDED(hr)) {
        hr = internalSolver_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()));
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = impl->ExecuteSolve(internalContext_.Get(), inner.Get(), cancelTracker, isPartialSolution);
    // The error code is passed on unchanged, but its text names the facilities and demand points
    // classes, because the inner Origins and Destinations are not classes of the input.
    if (hr == kTooFewValidLocations) {
        return RaiseFormattedSolverError(hr, &IID_ITQSolver, kMsgInsufficientValidLocations,
                                         facilitiesClassName_.View(), demandPointsClassName_.View());
    }
    if (FAILED(hr)) {
        return hr;
    }
    (void)messages;
    return CollectRouteIndexMessages(inner.Get());
}

HRESULT TQLocationAllocationSolver::CollectRouteIndexMessages(IGPMessages* inner) noexcept {
    LONG count = 0;
    HRESULT hr = inner->get_Count(&count);
    if (SUCCEEDED(hr)) {
        // The list is emptied on reuse so notes of an earlier solve do not pile up. After a solve
        // without such notes it exists but is empty.
        hr = routeIndexMessages_ ? routeIndexMessages_->RemoveAll()
                                 : CreateRunningInstance(CLSID_GPMessages, &routeIndexMessages_);
    }
    bool first = true;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IGPMessage> message;
        LONG code = 0;
        // The same branch serves two cases. A message with another code is passed over, while a
        // failed call leaves hr failed, and the loop condition then ends the loop.
        if (FAILED(hr = inner->get_Message(i, message.GetAddressOf())) ||
            FAILED(hr = message->get_ErrorCode(&code)) ||
            static_cast<uint32_t>(code) != kRouteIndexNoteCode) {
            continue;
        }
        // The heading goes in once, before the first note. Three notes give four messages, and no
        // notes give no heading.
        if (first) {
            HxCore::BString prefix;
            if (FAILED(hr = prefix.Assign(kRouteIndexPrefix)) ||
                FAILED(hr = AddMessageTo(prefix, routeIndexMessages_.Get()))) {
                break;
            }
            first = false;
        }
        hr = routeIndexMessages_->Add(message.Get());
    }
    return hr;
}

HRESULT TQLocationAllocationSolver::CopyInternalODStatus() noexcept {
    std::unique_ptr<ElementIdHashTable<bool>> facilityTable;
    std::unique_ptr<ElementIdHashTable<bool>> demandTable;
    // Allocation can throw, and this method is noexcept, so the exception has to be caught here.
    try {
        facilityTable = std::make_unique<ElementIdHashTable<bool>>();
        demandTable = std::make_unique<ElementIdHashTable<bool>>();
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    ElementIdHashTable<bool>& facilitySelection = *facilityTable;
    ElementIdHashTable<bool>& demandSelection = *demandTable;
    HRESULT hr = S_OK;
    uint32_t key = 0;
    FacilityRecord facility;
    for (bool more = facilityRecords_.first(&key, &facility); more && SUCCEEDED(hr);
         more = facilityRecords_.next(&key, &facility)) {
        // Every record gets an entry under its input row ID, true for valid and false for invalid,
        // so a refused row is present and marked rather than absent. A failed insertion sets hr
        // and stops the walk.
        facilitySelection.set(key, facility.valid != 0, &hr);
    }
    DemandPointRecord demand;
    for (bool more = demandRecords_.first(&key, &demand); more && SUCCEEDED(hr);
         more = demandRecords_.next(&key, &demand)) {
        demandSelection.set(key, demand.valid != 0, &hr);
    }
    // Only the two tables' set calls can have changed hr so far, so a failure here means memory
    // ran out.
    if (FAILED(hr)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // The side that serves as origins is handled first: facilities when travel starts from them,
    // demand points otherwise. Both sides are handled in either case.
    const bool facilitiesFirst = travelDirection_ == zantTQTravelDirectionFromFacility;
    for (const bool facilities : {facilitiesFirst, !facilitiesFirst}) {
        ComPtr<IGPMessages> texts;
        // Each side gets a new list, so its texts end up only in the message queue of its own
        // class.
        if (FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &texts))) {
            return hr;
        }
        hr =
            facilities
                ? CopyLocationStatus(facilities_.Get(), InternalClass(true), facilitiesClassName_.View(),
                                     facilityNameField_, texts.Get(), facilityRowMap_, facilitySelection)
                : CopyLocationStatus(demandPoints_.Get(), InternalClass(false), demandPointsClassName_.View(),
                                     demandNameField_, texts.Get(), demandRowMap_, demandSelection);
        if (SUCCEEDED(hr)) {
            hr = TakeTexts(texts.Get(), facilities ? &facilityMessages_ : &demandMessages_);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Looks up each copied row in the solved matrix and records its index. Entries are appended to
// matrixFacilities_, matrixDemandPoints_ and demandPositions_ without clearing them first, so they
// must be empty on entry.
HRESULT TQLocationAllocationSolver::MapMatrixIndices(IGPMessages* messages) noexcept {
    ComPtr<ITQResult> result;
    // Cleared before anything can fail, so a failure does not leave the matrix of an earlier solve
    // behind.
    matrix_.Reset();
    HRESULT hr = internalContext_->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!result || FAILED(result->QueryInterface(IID_PPV_ARGS(matrix_.GetAddressOf()))) || !matrix_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // Competitors are set apart only in the two market share problems. In the others the count
    // stays 0 and a facility marked as competitor still counts as one that can be chosen.
    const bool competitorsCount =
        problemType_ == zantTQLAPTMaximizeMarketShare || problemType_ == zantTQLAPTTargetMarketShare;
    int32_t competitors = 0;
    for (const bool facilities : {true, false}) {
        ITable* const internalClass = InternalClass(facilities);
        const bool asOrigin = internalClass == internalOrigins_.Get();
        LONG curbField = -1;
        ComPtr<ICursor> cursor;
        if (FAILED(hr = FindFieldIndex(internalClass, u"CurbApproach", &curbField)) ||
            FAILED(hr = internalClass->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf()))) {
            return hr;
        }
        ComPtr<IRow> row;
        // Reads the inner rows, not the input rows, so the matrix is asked with the same location
        // and curb approach the inner solve was given. The row map then leads back to the input
        // row.
        while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
            LONG internalOid = 0;
            int32_t oid = 0;
            if (FAILED(hr = row->get_OID(&internalOid))) {
                return hr;
            }
            const ElementIdHashTable<int32_t>& map = facilities ? facilityRowMap_ : demandRowMap_;
            if (!map.find(static_cast<uint32_t>(internalOid), &oid)) {
                continue;
            }
            ComPtr<INetworkLocation> location;
            LONG curb = 0;
            LONG index = -1;
            if (FAILED(hr = ReadLocation(row.Get(), curbField, &location, &curb)) ||
                FAILED(hr = MatrixIndexOf(matrix_.Get(), asOrigin, location.Get(), curb, &index))) {
                return hr;
            }
            // A row the matrix does not hold is left out of the lists, so they can be shorter than
            // the number of valid rows.
            if (index < 0) {
                continue;
            }
            bool appended = false;
            if (facilities) {
                FacilityRecord record;
                (void)facilityRecords_.find(static_cast<uint32_t>(oid), &record);
                appended = matrixFacilities_.append({oid, index, record.required, record.competitor});
                competitors += competitorsCount && record.competitor != 0 ? 1 : 0;
            } else {
                HRESULT filed = S_OK;
                // The count is read before the append, so it is the position the new entry will
                // take: 0 for the first demand point, 1 for the second.
                demandPositions_.set(static_cast<uint32_t>(oid), matrixDemandPoints_.count(), &filed);
                appended = SUCCEEDED(filed) && matrixDemandPoints_.append({oid, index});
            }
            if (!appended) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Checked after the facilities and before the demand points are read. With 10 facilities
        // in the matrix, 3 of them competitors, a market share problem has 7 to choose from, so
        // asking for 8 fails. In another problem type the same data leaves 10 and passes.
        if (facilities && matrixFacilities_.count() - competitors < numberFacilitiesToLocate_) {
            HxCore::String text;
            if (!text.FormatMessage(LoadMessageText(kMsgFacilitiesToLocateExceedValid),
                                    facilitiesClassName_.View())) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            HxCore::BString description;
            // The message that names the class goes to the caller's list, while the error raised
            // below carries only the general text.
            if (FAILED(hr = description.Assign(text.View())) ||
                FAILED(hr = AddSolverMessage(messages, static_cast<uint32_t>(E_INVALIDARG), description,
                                             static_cast<uint32_t>(host::MessageType::kError)))) {
                return hr;
            }
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        }
    }
    return S_OK;
}

// Closes any log still open before reading the settings, so when logging is off the later sections
// find no file and write nothing.
void TQLocationAllocationSolver::WriteODLog(double seconds) noexcept {
    CloseLogFile();
    if (GetRegInt(kSettingsKey, u"WriteLog", 0) == 0) {
        return;
    }
    std::u16string name;
    try {
        name = GetRegString(kSettingsKey, u"LogFile", u"");
    } catch (const std::bad_alloc&) {
        return;
    }
    if (name.empty()) {
        return;
    }
    // Append mode keeps the sections of earlier solves.
    logFile_ = platform::os::File::Open(name.c_str(), u"a");
    std::FILE* const log = logFile_.Get();
    // Without a matrix this section is skipped but the file stays open, so the later sections can
    // still be written.
    if (!log || !matrix_) {
        return;
    }
    // The counts start at 0 because the results of the two calls are not checked; a failed call is
    // meant to show as 0.
    LONG origins = 0;
    LONG destinations = 0;
    (void)matrix_->get_OriginCount(&origins);
    (void)matrix_->get_DestinationCount(&destinations);
    std::fprintf(log, "\nTime (s) calculating OD %lf\n", seconds);
    std::fputs(travelDirection_ == zantTQTravelDirectionFromFacility
                   ? "\tTravelling from facility to demand points\n"
                   : "\tTravelling from demand points to facilities\n",
               log);
    std::fprintf(log, "\tUnique origin count: %d, unique destination count: %d\n", static_cast<int>(origins),
                 static_cast<int>(destinations));
    // Pushes the section out of the stream's buffer now, since the file stays open while the rest
    // of the solve runs.
    std::fflush(log);
}

}  // namespace meridane
