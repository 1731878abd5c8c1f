/*
 * Carries resolved command settings to a solver object and starts its solve. Attach has to succeed
 * first, because the other methods use the three interface pointers without testing them.
 * ApplySettings then writes the shared definition settings, the derived session's own settings and
 * the time of day, in that order, and the first failure stops the sequence and is returned.
 */
#include "tools/TQSolverSession.h"

#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

namespace meridane::tools {

namespace {

// The names as a new string array; null when the host cannot make one.
ComPtr<IStringArray> NameArray(const std::vector<std::string>& names, HRESULT* hr) {
    ComPtr<IStringArray> array;
    *hr = platform::com::CreateRunning(CLSID_StringArray, &array);
    // An empty list of names yields an empty array, not null; null comes only with a failed hr.
    for (size_t i = 0; SUCCEEDED(*hr) && i < names.size(); ++i) {
        *hr = array->Add(HxCore::BString(platform::text::FromUtf8(names[i])));
    }
    return SUCCEEDED(*hr) ? array : nullptr;
}

}  // namespace

// Asks for all three interfaces before judging, so after a false result some of the pointers may
// still be set.
bool TQSolverSession::Attach(IUnknown* solver) {
    solver_ = QueryOrNull<ITQSolver>(solver);
    definition_ = QueryOrNull<ITQSolverDefinition>(solver);
    time_ = QueryOrNull<ITQTimeAwareSolverSettings2>(solver);
    return solver_ && definition_ && time_;
}

HRESULT TQSolverSession::CreateContext(INetworkDataset* dataset, ISolveContext** context) {
    return solver_->CreateContextFromDefinitions(dataset, HxCore::BString(contextName_), context);
}

HRESULT TQSolverSession::ApplySettings(const ResolvedSettings& settings) {
    HRESULT hr = ApplyDefinitionSettings(settings);
    if (SUCCEEDED(hr)) {
        hr = ApplySolverSettings(settings);
    }
    return SUCCEEDED(hr) ? ApplyTimeOfDay(settings) : hr;
}

HRESULT TQSolverSession::ApplyDefinitionSettings(const ResolvedSettings& settings) {
    const SolverSettings& options = settings.options;
    HRESULT hr = definition_->put_ImpedanceAttributeName(
        HxCore::BString(platform::text::FromUtf8(settings.impedance)));
    if (SUCCEEDED(hr)) {
        // Written even when the list is empty, so the solver's own list does not stay in force;
        // the restrictions below are treated the same way.
        const ComPtr<IStringArray> accumulate = NameArray(settings.accumulate, &hr);
        if (SUCCEEDED(hr)) {
            hr = definition_->put_AccumulateAttributeNames(accumulate.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        const ComPtr<IStringArray> restrictions = NameArray(settings.restrictions, &hr);
        if (SUCCEEDED(hr)) {
            hr = definition_->put_RestrictionAttributeNames(restrictions.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = definition_->put_IgnoreInvalidLocations(AsVariantBool(options.ignoreInvalidLocations));
    }
    // Tests whether a value was given, not what it is: 0 is passed on, while an unset option
    // leaves the solver's setting alone. The hierarchy follows the same rule.
    if (SUCCEEDED(hr) && options.uturns) {
        hr = definition_->put_RestrictUTurns(*options.uturns);
    }
    if (SUCCEEDED(hr) && options.useHierarchy) {
        hr = definition_->put_UseHierarchy(AsVariantBool(*options.useHierarchy));
    }
    return hr;
}

// A time of day makes it the start time of every path; without one the solver's own setting stays.
HRESULT TQSolverSession::ApplyTimeOfDay(const ResolvedSettings& settings) {
    // Without a time of day the UTC flag is not applied either.
    if (!settings.timeOfDay) {
        return S_OK;
    }
    HRESULT hr = time_->put_TimeOfDay(*settings.timeOfDay);
    if (SUCCEEDED(hr)) {
        hr = time_->put_TimeOfDayUsage(1);
    }
    if (SUCCEEDED(hr)) {
        hr = time_->put_TimeOfDayIsUTC(AsVariantBool(settings.options.timeOfDayIsUtc));
    }
    return hr;
}

HRESULT TQSolverSession::Solve(ISolveContext* context,
                               IGPMessages* messages,
                               ITrackCancel* cancel,
                               VARIANT_BOOL* partial) {
    return solver_->Solve(context, messages, cancel, partial);
}

}  // namespace meridane::tools
