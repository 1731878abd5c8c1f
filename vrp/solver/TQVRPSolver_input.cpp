// The input driver of a VRP solve: it loads the input classes into the engine's problem in a fixed order,
// lets every loader report its rows' faults and raise its flags, and turns the flags into one failure after
// all classes were read, so that the user sees every fault of a solve at once.

#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// Raised for input whose rows are there but break a rule; the next code is for classes or engine
// lists that come up empty.
constexpr HRESULT kInvalidInput = static_cast<HRESULT>(0x800450D2);
constexpr HRESULT kInsufficientInput = static_cast<HRESULT>(0x800450D3);
constexpr HRESULT kInternalODFailure = static_cast<HRESULT>(0x800450D4);
constexpr uint32_t kWarningType = 50;
// The span of days a solve may cover.
constexpr double kMaximumDaySpan = 365.0;
// DefaultDate below this is a generic weekday without a date.
constexpr double kFirstNonWeekday = 8.0;

}  // namespace

HRESULT TQVRPSolver::RaiseInputError(HRESULT hr, uint16_t id) noexcept {
    return RaiseErrorById(*this, hr, id, &IID_ITQVRPSolver);
}

// The message only records which class is concerned; the return value tells whether it could be
// added. A caller that wants the solve to fail must still raise its own error afterwards, as
// CheckMandatoryClasses and CheckEngineContent do.
HRESULT TQVRPSolver::AddClassMessage(uint16_t id, std::u16string_view className) noexcept {
    HxCore::String text;
    HxCore::BString message;
    if (!text.Format(LoadMessageText(id), className) || FAILED(message.Assign(text.View()))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return AddSolverMessage(messages_.Get(), kRowMessageCode, message, kWarningType);
}

// These members outlive a solve, so ProcessTQClasses calls this before any loader runs; otherwise
// names and records of an earlier run would mix with the new rows.
void TQVRPSolver::ClearInputState() noexcept {
    specialtyNames_.clear();
    depotNames_.clear();
    routeNames_.clear();
    orderNames_.clear();
    depotRecords_.clear();
    routeRecords_.clear();
    orderRecords_.clear();
    locationRecords_.clear();
    originDepots_.clear();
    originOrders_.clear();
    renewalObjectIds_.clear();
    renewalSequences_.clear();
    preAssignedOrders_.release();
    firstPreAssigned_ = 0;
    noUTurnOrders_ = false;
}

// A faulty row only raises a flag, and reading goes on; a failed HRESULT from any step returns at
// once. The three pointers are required, and ordersLeftOut gets its real value only after the
// orders were read and the location step is over.
HRESULT TQVRPSolver::ProcessTQClasses(VRP::Folder* folder,
                                      bool* ordersLeftOut,
                                      RouteCalculators* calculators) noexcept {
    if (!folder || !ordersLeftOut || !calculators) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    *ordersLeftOut = false;
    ClearInputState();

    // The loaders fill this folder; it is the caller's and is forgotten when the driver returns.
    struct FolderScope {
        // A reference to the member itself, so the destructor sets folder_ to null on every return
        // below, early failures included.
        VRP::Folder*& slot;

        ~FolderScope() { slot = nullptr; }
    } scope{folder_};

    folder_ = folder;
    BeginDateState();

    HRESULT hr = CheckMandatoryClasses();
    if (FAILED(hr)) {
        return hr;
    }
    const bool internalMatrix = !externalODCostMatrix_;
    // The insert cursors must be open before the depots and orders are read and stay open until
    // PrepareInternalLocations flushes them. With an external matrix there is no inner class to
    // fill.
    if (internalMatrix && FAILED(OpenInternalODInserts())) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }

    InputFlags flags;
    // The chain stops at the first failed call, so a later loader can count on the earlier ones
    // having run to their end, though perhaps with flags raised.
    if (FAILED(hr = ProcessDepots(&flags)) || FAILED(hr = ProcessSpecialties(&flags)) ||
        FAILED(hr = ProcessRoutes(calculators, &flags)) || FAILED(hr = ProcessRouteZones(&flags)) ||
        FAILED(hr = ProcessRouteSeedPoints(&flags))) {
        return hr;
    }
    // Only the message is added here. CheckInputFlags tests the same pair of flags later, so the
    // orders and the remaining classes are still read and their faults reported.
    if (flags.routeZonesNonEmpty && flags.seedPointsNonEmpty &&
        FAILED(hr = AddRowMessage(kMsgZonesAndSeedPoints, VRPClassName(VRPClass::kRouteZones),
                                  VRPClassName(VRPClass::kRouteSeedPoints)))) {
        return hr;
    }
    if (FAILED(hr = ProcessOrders(&flags))) {
        return hr;
    }
    // Barrier rows are validated before the inner solver locates anything. With an external matrix
    // nothing is located here, and the time zones of depots and orders are set by a step of their
    // own.
    if (internalMatrix) {
        if (FAILED(hr = ValidateBarrierRows(&flags.barrierRowsInvalid)) ||
            FAILED(hr = PrepareInternalLocations(&flags))) {
            return hr;
        }
    } else if (FAILED(hr = SetExternalTimeZonesForDepotsAndOrders(&flags))) {
        return hr;
    }
    *ordersLeftOut = flags.ordersLeftOut || flags.locatedOrdersLeftOut;
    // CheckInputFlags comes after the last loader, so one failure stands for all their flags. The
    // checks behind it run only when none of its flags is up, and the engine's time windows are
    // set only after the dates and the folder's content have passed.
    if (FAILED(hr = SetRouteDepotsAndTimeZones(&flags)) || FAILED(hr = ProcessBreaks(&flags)) ||
        FAILED(hr = ProcessRouteRenewals(&flags)) || FAILED(hr = ProcessOrderPairs(&flags)) ||
        FAILED(hr = CheckInputFlags(flags)) || FAILED(hr = CheckDatesAndTimeZones(flags)) ||
        FAILED(hr = CheckEngineContent(*folder)) || FAILED(hr = SetEngineTimeWindows()) ||
        FAILED(hr = CheckPreAssignments(&flags))) {
        return hr;
    }
    // CheckPreAssignments raises its flag after CheckInputFlags has already run, so the flag needs
    // this test of its own.
    if (flags.preAssignmentInvalid) {
        return RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    // The matrix is solved last, so input that fails a check never costs a matrix solve.
    return internalMatrix ? SolveInternalODMatrix() : S_OK;
}

// Counts all three classes first and adds messages second, so each empty class is named before the
// single failure. With 3 depots, 0 routes and 0 orders, two messages are added and
// kInsufficientInput is raised once.
HRESULT TQVRPSolver::CheckMandatoryClasses() noexcept {
    const struct {
        VRPClass vrpClass;
        uint16_t message;
    } mandatory[] = {
        {VRPClass::kDepots, kMsgDepotsClassEmpty},
        {VRPClass::kRoutes, kMsgRoutesClassEmpty},
        {VRPClass::kOrders, kMsgOrdersClassEmpty},
    };

    LONG counts[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        ITable* const table = VRPClassTable(mandatory[i].vrpClass);
        // A class that is absent altogether is an internal error, unlike a class without rows,
        // which the user can fill.
        if (!table) {
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        }
        const HRESULT hr = table->RowCount(nullptr, &counts[i]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    bool empty = false;
    for (size_t i = 0; i < 3; ++i) {
        if (counts[i] > 0) {
            continue;
        }
        empty = true;
        const HRESULT hr = AddClassMessage(mandatory[i].message, VRPClassName(mandatory[i].vrpClass));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return empty ? RaiseInputError(kInsufficientInput, kMsgInsufficientTQInput) : S_OK;
}

// The flags for orders left out are missing from this list on purpose of the flow: such orders do
// not fail the solve but reach the caller through ordersLeftOut.
HRESULT TQVRPSolver::CheckInputFlags(const InputFlags& flags) noexcept {
    const bool invalid = flags.barrierRowsInvalid || flags.barrierLocationsInvalid || flags.depotsInvalid ||
                         flags.specialtiesInvalid || flags.routesInvalid || flags.routeZonesInvalid ||
                         flags.seedPointsInvalid || flags.ordersInvalid || flags.breaksInvalid ||
                         flags.renewalsInvalid || flags.orderPairsInvalid || flags.locatedDepotsInvalid ||
                         flags.locatedOrdersInvalid || flags.missingDepot ||
                         (flags.routeZonesNonEmpty && flags.seedPointsNonEmpty);
    return invalid ? RaiseInputError(kInvalidInput, kMsgInvalidTQInput) : S_OK;
}

// Stops at the first rule that is broken, adding one message and then raising the failure; a
// failure to add the message takes precedence.
HRESULT TQVRPSolver::CheckDatesAndTimeZones(const InputFlags& flags) noexcept {
    const std::u16string_view depots = VRPClassName(VRPClass::kDepots);
    const std::u16string_view routes = VRPClassName(VRPClass::kRoutes);
    const std::u16string_view orders = VRPClassName(VRPClass::kOrders);
    const std::u16string_view breaks = VRPClassName(VRPClass::kBreaks);
    const bool dated =
        flags.depotsDated > 0 || flags.routesDated > 0 || flags.ordersDated > 0 || flags.breaksDated > 0;
    const bool undated = flags.depotsUndated > 0 || flags.routesUndated > 0 || flags.ordersUndated > 0 ||
                         flags.breaksUndated > 0;
    HRESULT hr = S_OK;
    // The mix counts across classes: one dated depot window and one undated order window are
    // enough to fail.
    if (dated && undated) {
        hr = AddRowMessage(kMsgMixedDatedWindows, depots, routes, orders, breaks);
        return FAILED(hr) ? hr : RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    // With dated windows a default date of 3.0 fails, while 8.0 passes; a negative one is not
    // tested here.
    if (dated && defaultDate_ >= 0.0 && defaultDate_ < kFirstNonWeekday) {
        hr = AddRowMessage(kMsgDatedWindowsWeekdayDefaultDate, depots, routes, orders, breaks);
        return FAILED(hr) ? hr : RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    // Exactly 365 days pass: days 45000 and 45365 are accepted, 45000 and 45366 are not.
    if (latestDay_.day - earliestDay_.day > kMaximumDaySpan) {
        hr = AddRowMessage(kMsgDatesOverOneYear, latestDay_.className.View(), latestDay_.rowLabel.View(),
                           latestDay_.fieldName.View(), earliestDay_.fieldName.View(),
                           earliestDay_.className.View(), earliestDay_.rowLabel.View());
        return FAILED(hr) ? hr : RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    // With times in UTC, or one time zone found for the whole solve, the two zone checks below
    // have nothing to decide.
    if (inputDateTimeFieldsAreUTC_ != VARIANT_FALSE || flags.singleTimeZone >= 0) {
        return S_OK;
    }
    if (flags.virtualStartDepot) {
        hr = AddRowMessage(kMsgVirtualStartDepotTimeZone, depots, orders, routes);
        return FAILED(hr) ? hr : RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    // Dated and undated break windows count alike here, since either needs a time zone to be read.
    if (flags.breaksDated > 0 || flags.breaksUndated > 0) {
        hr = AddRowMessage(kMsgBreakWindowTimeZone, depots, orders, breaks);
        return FAILED(hr) ? hr : RaiseInputError(kInvalidInput, kMsgInvalidTQInput);
    }
    return S_OK;
}

// CheckMandatoryClasses counts rows, this counts what reached the folder. A class can have rows
// and still give the engine nothing, for example when every order was left out. Both messages are
// added before the failure.
HRESULT TQVRPSolver::CheckEngineContent(const VRP::Folder& folder) noexcept {
    const bool noRoute = folder.routes().count() == 0;
    const bool noOrder = folder.orders().count() == 0;
    HRESULT hr = S_OK;
    if (noRoute && FAILED(hr = AddClassMessage(kMsgNoValidRoutes, VRPClassName(VRPClass::kRoutes)))) {
        return hr;
    }
    if (noOrder && FAILED(hr = AddClassMessage(kMsgNoValidOrders, VRPClassName(VRPClass::kOrders)))) {
        return hr;
    }
    return noRoute || noOrder ? RaiseInputError(kInsufficientInput, kMsgInsufficientTQInput) : S_OK;
}

}  // namespace meridane
