/*
 * Gives a travel mode's name back to the caller, and strips a travel mode of settings that refer
 * to attributes a network dataset lacks. Align works in two phases: it first reads the mode and
 * asks the dataset about each name through HasAttribute, gathering the restriction names to keep
 * and the indexes of the parameter values to drop, and then writes both results to the mode. The
 * dataset is not called in the second phase, so its failures come before the first change. No
 * state is kept between calls.
 */
#include "host/network/TravelModeService.h"

#include "host/collections/StringArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TravelModeService, &CreateInstance<TravelModeService>});

// Whether the dataset has an attribute of that name (ignoring case); a failure of the dataset as it is.
HRESULT HasAttribute(INetworkDataset* dataset, BSTR name, bool* present) noexcept {
    ComPtr<INetworkAttribute> attribute;
    // Only S_OK together with an object counts as present; another success code such as S_FALSE,
    // or a null object, means absent and is no error. On failure present is left as the caller set
    // it.
    const HRESULT hr = dataset->get_AttributeByName(name, attribute.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    *present = hr == S_OK && attribute;
    return S_OK;
}

}  // namespace

HRESULT TravelModeService::Lookup(BSTR name,
                                  BSTR* lookupName,
                                  BSTR* secondName,
                                  VARIANT_BOOL* found) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelModeService.Lookup">(); FAILED(hr)) {
        return hr;
    }
    if (!lookupName || !secondName || !found) {
        return NullPointer();
    }
    *lookupName = nullptr;
    *secondName = nullptr;
    *found = VARIANT_FALSE;
    const std::u16string_view text = platform::com::BstrView(name);
    // Both copies are made before either is handed over, so a failed allocation leaves the caller
    // with the cleared outputs and never with one name of the two.
    HxCore::BString first(text);
    HxCore::BString second(text);
    if (first.IsNull() || second.IsNull()) {
        return RaiseOutOfMemory(ITravelModeService::kIid);
    }
    *lookupName = first.Detach();
    *secondName = second.Detach();
    return S_OK;
}

HRESULT TravelModeService::Align(IObjectArray* list, LONG, VARIANT_BOOL, VARIANT_BOOL) noexcept {
    if (const HRESULT hr = EnterChecked<"ITravelModeService.Align", ITravelModeService>(list); FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    if (const HRESULT hr = list->get_Count(&count); FAILED(hr)) {
        return hr;
    }
    ComPtr<IUnknown> modeObject;
    ComPtr<IUnknown> datasetObject;
    ComPtr<ITravelMode> mode;
    ComPtr<INetworkDataset> dataset;
    // The count is tested first, so a list that is too short is not asked for its elements. A
    // failed fetch, a null element and a missing interface all end in the same error, unlike a
    // failing get_Count, whose code is passed on.
    if (count < 2 || FAILED(list->get_Element(0, modeObject.GetAddressOf())) || !modeObject ||
        FAILED(list->get_Element(1, datasetObject.GetAddressOf())) || !datasetObject ||
        FAILED(
            modeObject->QueryInterface(ITravelMode::kIid, reinterpret_cast<void**>(mode.GetAddressOf()))) ||
        FAILED(datasetObject->QueryInterface(INetworkDataset::kIid,
                                             reinterpret_cast<void**>(dataset.GetAddressOf())))) {
        return Fail(E_INVALIDARG, u"The list does not hold a travel mode and a network dataset.");
    }
    return Guarded(ITravelModeService::kIid, [&] {
        // Everything is decided first, so that a failing dataset leaves the mode as it was.
        ComPtr<IStringArray> restrictions;
        if (const HRESULT hr = mode->get_RestrictionAttributeNames(restrictions.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        ComPtr<StringArray> kept;
        // A mode without a list stays without one, as kept remains null and is not written back. A
        // list that loses every name becomes an empty list, because putting null would remove it.
        if (restrictions) {
            kept = StringArray::Make();
            if (!kept) {
                return RaiseOutOfMemory(ITravelModeService::kIid);
            }
            LONG names = 0;
            if (const HRESULT hr = restrictions->get_Count(&names); FAILED(hr)) {
                return hr;
            }
            for (LONG i = 0; i < names; ++i) {
                HxCore::BString name;
                bool present = false;
                if (const HRESULT hr = restrictions->get_Element(i, &name); FAILED(hr)) {
                    return hr;
                }
                if (const HRESULT hr = HasAttribute(dataset.Get(), name, &present); FAILED(hr)) {
                    return hr;
                }
                if (present) {
                    if (const HRESULT hr = kept->Add(name); FAILED(hr)) {
                        return hr;
                    }
                }
            }
        }
        LONG values = 0;
        if (const HRESULT hr = mode->get_AttributeParameterValueCount(&values); FAILED(hr)) {
            return hr;
        }
        Vector<LONG> dropped;
        for (LONG i = 0; i < values; ++i) {
            HxCore::BString attribute;
            HxCore::BString parameter;
            HxCore::Variant value;
            bool present = false;
            if (const HRESULT hr = mode->GetAttributeParameterValue(i, &attribute, &parameter, &value);
                FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = HasAttribute(dataset.Get(), attribute, &present); FAILED(hr)) {
                return hr;
            }
            if (!present) {
                dropped.push_back(i);
            }
        }
        if (kept) {
            if (const HRESULT hr = mode->putref_RestrictionAttributeNames(kept.Get()); FAILED(hr)) {
                return hr;
            }
        }
        // From the last, so the earlier indexes stay valid.
        for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
            // The indexes were gathered in ascending order. With 1 and 3 to remove, taking 3 first
            // leaves 1 in place; taking 1 first would move the value at 3 to 2.
            if (const HRESULT hr = mode->RemoveAttributeParameterValue(*it); FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    });
}

}  // namespace host
