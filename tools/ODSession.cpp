#include "tools/ODSession.h"

#include <string>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

namespace meridane::tools {

namespace {

// The names as a new string array; null when the host cannot make one.
ComPtr<IStringArray> NameArray(const std::vector<std::string>& names, HRESULT* hr) {
    ComPtr<IStringArray> array;
    *hr = platform::com::CreateRunning(CLSID_StringArray, &array);
    for (size_t i = 0; SUCCEEDED(*hr) && i < names.size(); ++i) {
        *hr = array->Add(HxCore::BString(platform::text::FromUtf8(names[i])));
    }
    return SUCCEEDED(*hr) ? array : nullptr;
}

template <typename T>
ComPtr<T> Query(IUnknown* object) {
    ComPtr<T> found;
    if (object) {
        (void)object->QueryInterface(T::kIid, reinterpret_cast<void**>(found.GetAddressOf()));
    }
    return found;
}

}  // namespace

std::unique_ptr<ODSession> ODSession::Create(IUnknown* solver) {
    auto session = std::make_unique<ODSession>();
    session->solver_ = Query<ITQSolver>(solver);
    session->definition_ = Query<ITQSolverDefinition>(solver);
    session->od_ = Query<ITQODCostMatrixSolver2>(solver);
    session->time_ = Query<ITQTimeAwareSolverSettings2>(solver);
    if (!session->solver_ || !session->definition_ || !session->od_ || !session->time_) {
        return nullptr;
    }
    return session;
}

HRESULT ODSession::CreateContext(INetworkDataset* dataset, ISolveContext** context) {
    return solver_->CreateContextFromDefinitions(dataset, HxCore::BString(u"OD"), context);
}

HRESULT ODSession::ApplySettings(const ResolvedSettings& settings) {
    const SolverSettings& options = settings.options;
    HRESULT hr = definition_->put_ImpedanceAttributeName(
        HxCore::BString(platform::text::FromUtf8(settings.impedance)));
    if (SUCCEEDED(hr)) {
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
        hr = definition_->put_IgnoreInvalidLocations(options.ignoreInvalidLocations ? VARIANT_TRUE
                                                                                    : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr) && options.uturns) {
        hr = definition_->put_RestrictUTurns(*options.uturns);
    }
    if (SUCCEEDED(hr) && options.useHierarchy) {
        hr = definition_->put_UseHierarchy(*options.useHierarchy ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = ApplyODSettings(options);
    }
    return SUCCEEDED(hr) ? ApplyTimeOfDay(settings) : hr;
}

HRESULT ODSession::ApplyODSettings(const SolverSettings& options) {
    HRESULT hr = S_OK;
    if (options.defaultCutoff) {
        hr = od_->put_DefaultCutoff(HxCore::Variant(*options.defaultCutoff));
    }
    if (SUCCEEDED(hr) && options.targetCount) {
        hr = od_->put_DefaultTargetDestinationCount(
            HxCore::Variant(static_cast<int32_t>(*options.targetCount)));
    }
    if (SUCCEEDED(hr) && options.outputLines) {
        hr = od_->put_OutputLines(*options.outputLines);
    }
    return hr;
}

// A time of day makes it the start time of every path; without one the solver's own setting stays.
HRESULT ODSession::ApplyTimeOfDay(const ResolvedSettings& settings) {
    if (!settings.timeOfDay) {
        return S_OK;
    }
    HRESULT hr = time_->put_TimeOfDay(*settings.timeOfDay);
    if (SUCCEEDED(hr)) {
        hr = time_->put_TimeOfDayUsage(1);
    }
    if (SUCCEEDED(hr)) {
        hr = time_->put_TimeOfDayIsUTC(settings.options.timeOfDayIsUtc ? VARIANT_TRUE : VARIANT_FALSE);
    }
    return hr;
}

HRESULT ODSession::Solve(ISolveContext* context,
                         IGPMessages* messages,
                         ITrackCancel* cancel,
                         VARIANT_BOOL* partial) {
    return solver_->Solve(context, messages, cancel, partial);
}

}  // namespace meridane::tools
