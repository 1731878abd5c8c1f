/*
 * Binds a service area solver object to a session and writes the polygon, line, trim, direction
 * and break settings to it. Create hands out a session only when the solver interface is there,
 * and ApplySolverSettings relies on that and uses the pointer unchecked. Lists are copied into the
 * platform's array objects before they are passed on.
 */
#include "tools/ServiceAreaSession.h"

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"

namespace meridane::tools {

std::unique_ptr<ServiceAreaSession> ServiceAreaSession::Create(IUnknown* solver,
                                                               const ServiceAreaSettings& settings) {
    auto session = std::make_unique<ServiceAreaSession>(settings);
    session->serviceArea_ = QueryOrNull<ITQServiceAreaSolver2>(solver);
    // Attach and the interface query must both succeed; otherwise the new session is destroyed on
    // return and the caller gets null.
    if (!session->Attach(solver) || !session->serviceArea_) {
        return nullptr;
    }
    return session;
}

// Each setter runs only if those before it succeeded, and the first failure is returned. A missing
// trim distance or direction and empty lists are not sent, so the solver keeps its own values.
HRESULT ServiceAreaSession::ApplySolverSettings(const ResolvedSettings& /*settings*/) {
    HRESULT hr = serviceArea_->put_CreateTraversalResult(AsVariantBool(settings_.traversal));
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_OutputPolygons(settings_.outputPolygons);
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_SplitPolygonsAtBreaks(AsVariantBool(settings_.splitPolygonsAtBreaks));
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_MergeSimilarPolygonRanges(AsVariantBool(settings_.mergePolygons));
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_OverlapPolygons(AsVariantBool(settings_.overlapPolygons));
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_TrimOuterPolygon(AsVariantBool(settings_.trimOuterPolygon));
    }
    // The unit is meaningful only with a distance, so the two go together: 300:Feet sends the code
    // of Feet, then 300.
    if (SUCCEEDED(hr) && settings_.trimDistance) {
        hr = serviceArea_->put_TrimPolygonDistanceUnits(settings_.trimDistanceUnits);
        if (SUCCEEDED(hr)) {
            hr = serviceArea_->put_TrimPolygonDistance(*settings_.trimDistance);
        }
    }
    if (SUCCEEDED(hr) && !settings_.excludedSources.empty()) {
        ComPtr<IStringArray> names;
        hr = platform::com::CreateRunning(CLSID_StringArray, &names);
        // A failed Add ends the loop, and the test after it keeps a partial list from reaching the
        // solver.
        for (size_t i = 0; SUCCEEDED(hr) && i < settings_.excludedSources.size(); ++i) {
            hr = names->Add(HxCore::BString(settings_.excludedSources[i]));
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea_->put_ExcludeSourcesFromPolygons(names.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_OutputLines(settings_.outputLines);
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_SplitLinesAtBreaks(AsVariantBool(settings_.splitLinesAtBreaks));
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_OverlapLines(AsVariantBool(settings_.overlapLines));
    }
    if (SUCCEEDED(hr)) {
        hr = serviceArea_->put_IncludeSourceInformationOnLines(AsVariantBool(settings_.sourceInformation));
    }
    if (SUCCEEDED(hr) && settings_.travelDirection) {
        hr = serviceArea_->put_TravelDirection(*settings_.travelDirection);
    }
    // After the impedance, whose change gives the breaks of its units.
    if (SUCCEEDED(hr) && !settings_.defaultBreaks.empty()) {
        // Breaks are added in the order given, so 5,10,15 arrives as three doubles in that order.
        ComPtr<IDoubleArray> breaks;
        hr = platform::com::CreateRunning(CLSID_DoubleArray, &breaks);
        for (size_t i = 0; SUCCEEDED(hr) && i < settings_.defaultBreaks.size(); ++i) {
            hr = breaks->Add(settings_.defaultBreaks[i]);
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea_->put_DefaultBreaks(breaks.Get());
        }
    }
    return hr;
}

}  // namespace meridane::tools
