// The service area solver's Solve: the checks of the output options, the network attributes and the break
// fields, the facilities' loading and checks (valid locations, hierarchy with detailed polygons, one time
// zone where the facilities' areas are compared, an edge source left for polygons), then at most one polygon
// path and the lines.

#include <algorithm>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/OutputClassLoadGuard.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Each code has its top bit set, so as a signed HRESULT it is negative and FAILED is true for it.
// The cast is needed because the hexadecimal literal is unsigned.
constexpr HRESULT kNoOutput = static_cast<HRESULT>(0x80045071);
constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kInsufficientLocations = static_cast<HRESULT>(0x8004501D);
constexpr HRESULT kDifferentTimeZones = static_cast<HRESULT>(0x80045114);

constexpr std::u16string_view kFacilitiesClass = u"Facilities";
constexpr std::u16string_view kLinesClass = u"SALines";

const IID* const kSolverIid = &IID_ITQSolver;

HRESULT RaiseNotAvailable(std::u16string_view text) noexcept {
    return RaiseSolverError(E_NOTIMPL, text, kSolverIid);
}

}  // namespace

// The preparation, the solve paths and the closing diagnostics go to RunSolveFrame as callbacks.
// They capture locals by reference, so partial and skipped hold their final values only once the
// frame has returned. The output flag is cleared before any work, so a failed solve leaves it
// VARIANT_FALSE.
HRESULT TQServiceAreaSolver::SolveBody(ISolveContext* context,
                                       IGPMessages* messages,
                                       ITrackCancel* cancelTracker,
                                       VARIANT_BOOL* isPartialSolution) noexcept {
    if (!context || !isPartialSolution) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    *isPartialSolution = VARIANT_FALSE;
    BeginPerformanceMetrics();
    timers_[kSolveTimer].Start();
    bool partial = false;
    VARIANT_BOOL skipped = VARIANT_FALSE;
    const HRESULT hr = RunSolveFrame(
        context, messages, cancelTracker, ComPtr<IGPMessages>(),
        [&] { return PrepareSolve(context, messages, cancelTracker, &partial); },
        [&](IStepProgressor* progressor) {
            // Held only while the paths run. The result is kept in a variable instead of returned
            // at once, so the reset below happens on failure too.
            progressor_ = progressor;
            HRESULT result = RunSolvePaths(context, &skipped);
            progressor_.Reset();
            // Without a traversal result asked for, the context keeps none.
            ComPtr<ISolveContextEdit> edit;
            // A failed solve keeps its own error and leaves the context's result alone. A context
            // that does not offer ISolveContextEdit is passed over without an error, because the
            // QueryInterface result is not stored.
            if (SUCCEEDED(result) && createTraversalResult_ == VARIANT_FALSE &&
                SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
                result = edit->putref_Result(nullptr);
            }
            return result;
        },
        [&] { return PostSolveDiagnostics(messages, "TQServiceAreaSolver"); });
    // Released ahead of the error returns below, so the loaded facilities do not outlive the solve
    // whether it succeeds or fails.
    facilities_.release();
    // A failed allocation deep in the search, the traversal or the writing may answer E_OUTOFMEMORY
    // without a description; the solve names it.
    if (hr == E_OUTOFMEMORY) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *isPartialSolution = partial || skipped != VARIANT_FALSE || perSolveSwitch_ != 0 || partialSolution_ != 0
                             ? VARIANT_TRUE
                             : VARIANT_FALSE;
    return S_OK;
}

// With neither lines nor polygons asked for, a requested traversal result is still enough to go
// on, with a warning. Without one the solve stops here. The warning's own HRESULT is returned, so
// failing to add it also stops the solve.
HRESULT TQServiceAreaSolver::CheckOutputOptions() noexcept {
    if (OutputsLines() || OutputsPolygons()) {
        return S_OK;
    }
    if (createTraversalResult_ == VARIANT_FALSE) {
        return RaiseSolverErrorById(kNoOutput, kMsgServiceAreaNoOutput, kSolverIid);
    }
    return AddFormattedSolverWarning(messages_.Get(), 0, kMsgServiceAreaNoPolygonOrLineOutput);
}

HRESULT TQServiceAreaSolver::PrepareSolve(ISolveContext* context,
                                          IGPMessages* messages,
                                          ITrackCancel* cancelTracker,
                                          bool* partial) noexcept {
    HRESULT hr = ResetContextClasses(context, true);
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages, cancelTracker);
    }
    // Set even when an earlier step has failed, which does no harm as the function then returns.
    // The time-of-day step further down reads it, so it must stay ahead of that.
    fromFacility_ = travelDirection_ == zantTQTravelDirectionFromFacility ? VARIANT_TRUE : VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kFacilitiesClass, facilitiesClass_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kLinesClass, linesClass_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = CheckOutputOptions();
    }
    // Two answers are kept apart from here on: hr says whether a check could run, ok whether it
    // passed. A check that ran and said no has a successful hr, so both must be tested.
    VARIANT_BOOL ok = VARIANT_TRUE;
    if (SUCCEEDED(hr)) {
        hr = ValidateNetworkAttributes(context, &ok);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    // Without a Facilities class there are no break fields to look for.
    if (!facilitiesClass_) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kSolverIid);
    }
    hr = PrepareFacilityBreakFields(&ok);
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    // The time of day is where the facilities' travel starts or ends; kept without the changed flag.
    if (timeOfDayUsage_ != zantTQTimeOfDayNotUsed) {
        // The usage follows the travel direction whatever was set: an end time with travel from
        // the facility becomes a start time. An unused time of day stays unused.
        timeOfDayUsage_ =
            fromFacility_ == VARIANT_TRUE ? zantTQTimeOfDayUseAsStartTime : zantTQTimeOfDayUseAsEndTime;
    }

    VARIANT_BOOL invalid = VARIANT_FALSE;
    hr = LoadLocations(facilitiesClass_.Get(), &facilities_, &breakFields_, breakDefaults_, &invalid);
    if (FAILED(hr)) {
        return hr;
    }
    if (invalid != VARIANT_FALSE) {
        // Invalid locations either stop the solve or, when they are to be ignored, mark it
        // partial.
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *partial = true;
    }
    // The facilities' table name has to be known before the next checks, as their error texts
    // quote it.
    hr = GetClassTableName(facilitiesClass_.Get(), &facilitiesTableName_);
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(linesClass_.Get(), &linesTableName_);
    }
    if (SUCCEEDED(hr)) {
        // Ignoring invalid locations does not lift this requirement: one valid facility must
        // remain.
        hr = RequireOneValidLocation(facilitiesTableName_.View(), facilities_, &ok);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE) {
        HxCore::String text;
        if (!text.Format(LoadMessageText(kMsgInsufficientValidLocationsIn), facilitiesTableName_.View())) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
        return RaiseSolverError(kInsufficientLocations, text.View(), kSolverIid);
    }
    // RunSolvePaths sends only simplified polygons to the hierarchy path. Without this stop,
    // detailed polygons with the hierarchy would fall through to SolvePolygons.
    if (useHierarchy_ == VARIANT_TRUE && outputPolygons_ == zantTQOutputPolygonDetailed) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgDetailedPolygonsWithHierarchy, kSolverIid);
    }
    // Needs the loaded facilities and their table name. It counts merged ranges as a comparison by
    // itself, so it gives the same answer before or after the overlap flag is cleared below.
    hr = CheckFacilityTimeZones();
    if (SUCCEEDED(hr)) {
        hr = CheckExcludedSources();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Merged polygons never overlap; kept without the changed flag.
    if (overlapPolygons_ != VARIANT_FALSE && mergeSimilarPolygonRanges_ != VARIANT_FALSE &&
        OutputsPolygons()) {
        overlapPolygons_ = VARIANT_FALSE;
    }
    return S_OK;
}

// Comparing each facility with the first is enough, since zones equal to the first are equal to
// one another. With zones 3, 3, 5 the loop stops at index 2 and the error names facilities 0 and
// 2.
HRESULT TQServiceAreaSolver::CheckFacilityTimeZones() noexcept {
    // Areas are compared when polygons may not overlap or are merged, or when lines may not
    // overlap. If neither holds, facilities in different zones are accepted.
    const bool comparesPolygons = OutputsPolygons() && (overlapPolygons_ == VARIANT_FALSE ||
                                                        mergeSimilarPolygonRanges_ != VARIANT_FALSE);
    const bool comparesLines = OutputsLines() && overlapLines_ == VARIANT_FALSE;
    // Without a time-zone attribute every facility is in zone 0.
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed || !(comparesPolygons || comparesLines) ||
        timeZoneAttributeId_ < 0 || facilities_.count() < 2) {
        return S_OK;
    }
    LONG first = 0;
    HRESULT hr = GetLocationTimeZone(facilities_[0], &first);
    for (int32_t i = 1; SUCCEEDED(hr) && i < facilities_.count(); ++i) {
        LONG zone = 0;
        hr = GetLocationTimeZone(facilities_[i], &zone);
        // A failed lookup also takes this continue; the loop condition then ends the loop and the
        // failure is returned after it.
        if (FAILED(hr) || zone == first) {
            continue;
        }
        HxCore::String firstName;
        HxCore::String otherName;
        hr = GetLocationName(facilitiesClass_.Get(), facilities_[0].Index, &firstName);
        if (SUCCEEDED(hr)) {
            hr = GetLocationName(facilitiesClass_.Get(), facilities_[i].Index, &otherName);
        }
        if (FAILED(hr)) {
            return hr;
        }
        return RaiseFormattedSolverError(kDifferentTimeZones, kSolverIid, kMsgFacilitiesInDifferentTimeZones,
                                         firstName.View(), facilitiesTableName_.View(), otherName.View());
    }
    return hr;
}

// Succeeds at the first edge source that is not excluded, so the error at the end is reached only
// when no such source was found. Without a network dataset the count stays 0, and a non-empty
// exclusion list ends in that error as well.
HRESULT TQServiceAreaSolver::CheckExcludedSources() noexcept {
    if (excludeSourcesFromPolygons_.empty() || !OutputsPolygons()) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = networkDataset_ ? networkDataset_->get_SourceCount(&count) : S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkSource> source;
        LONG type = 0;
        HxCore::BString name;
        hr = networkDataset_->get_Source(i, source.GetAddressOf());
        if (SUCCEEDED(hr) && source) {
            hr = source->get_ElementType(&type);
        }
        // Sources of other element types are skipped: leaving one of them in does not satisfy the
        // check.
        if (SUCCEEDED(hr) && source && type == host::ElementTypeCode::kEdge) {
            hr = source->get_Name(&name);
            // Names compare exactly: one differing only in case does not exclude the source.
            if (SUCCEEDED(hr) &&
                std::find(excludeSourcesFromPolygons_.begin(), excludeSourcesFromPolygons_.end(),
                          name.View()) == excludeSourcesFromPolygons_.end()) {
                return S_OK;
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return RaiseSolverErrorById(E_INVALIDARG, kMsgAllEdgeSourcesExcluded, kSolverIid);
}

// Runs the polygons first and then the lines, for which it changes solver members for a while and
// puts them back. A polygon failure returns before the lines start.
HRESULT TQServiceAreaSolver::RunSolvePaths(ISolveContext* context, VARIANT_BOOL* invalid) noexcept {
    double largest = 0.0;
    HRESULT hr = GetLargestDefaultBreak(&largest);
    if (FAILED(hr)) {
        return hr;
    }
    if (useHierarchy_ == VARIANT_TRUE && outputPolygons_ == zantTQOutputPolygonSimplified) {
        hr = SolveTinPolygons(context, invalid);
    } else if (OutputsPolygons()) {
        hr = SolvePolygons(context, invalid);
    }
    if (FAILED(hr) || !OutputsLines()) {
        return hr;
    }
    // The lines come from an exact expansion: without the hierarchy, never beyond the largest default break
    // when the polygons used it.
    if (useHierarchy_ != VARIANT_FALSE) {
        for (solver::SearchLocation& facility : facilities_) {
            // With a largest default break of 10, a cutoff of 15 becomes 10 and one of 8 stays.
            // The change is made in the loaded facilities and not undone here, so it must follow
            // the polygon path.
            facility.Cutoff = std::min(facility.Cutoff, largest);
        }
    }
    const VARIANT_BOOL useHierarchy = useHierarchy_;
    const LONG outputPolygons = outputPolygons_;
    useHierarchy_ = VARIANT_FALSE;
    outputPolygons_ = zantTQOutputPolygonNone;
    // The lines solve starts its own partial flag; polygons that lost a run keep the solve partial.
    const uint16_t polygonsPartial = outputPolygons != zantTQOutputPolygonNone ? partialSolution_ : 0;
    {
        // The inner block ends the guard's life right after SolveLines. SysAllocString needs a
        // terminated string, which data() gives here because the view covers a whole literal.
        const OutputClassLoadGuard linesLoading(context, SysAllocString(kLinesClass.data()), false);
        hr = SolveLines(context, invalid);
    }
    if (polygonsPartial != 0 && partialSolution_ == 0) {
        partialSolution_ = polygonsPartial;
    }
    // Reached after a failed lines solve too, since hr is returned only afterwards. An early
    // return above this point would leave the caller's options changed.
    useHierarchy_ = useHierarchy;
    outputPolygons_ = outputPolygons;
    return hr;
}

// Raises E_NOTIMPL, so simplified polygons with the hierarchy end the solve before any lines are
// made.
HRESULT TQServiceAreaSolver::SolveTinPolygons(ISolveContext* /*context*/,
                                              VARIANT_BOOL* /*invalid*/) noexcept {
    return RaiseNotAvailable(u"Service-area polygons over the hierarchy are not available in this build.");
}

}  // namespace meridane
