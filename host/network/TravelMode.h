#pragma once

// A travel mode: the attribute names, restrictions, parameter values and settings a solve takes from it,
// with a JSON form. Keys of a loaded JSON text that the mode does not know are kept in their order and
// written back after the known ones. One thread at a time.
//
// JSON: {"name", "impedanceAttributeName", "timeAttributeName", "distanceAttributeName",
// "restrictionAttributeNames": [texts] (left out when the mode has no list), "attributeParameterValues":
// [{"attributeName", "parameterName", "value"}], "useHierarchy", "uTurnPolicy" (0-3),
// "outputGeometryPrecision" (a number, or null while unset), "outputGeometryPrecisionUnits",
// "directionsAttributeText"}. Loading starts from the defaults: a missing key or a null keeps its default.

#include <string>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/network.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/variant.h"

namespace host {

class TravelMode final : public HostObject<TravelMode, ITravelMode, IClone> {
public:
    struct ParameterValue {
        String attributeName;
        String parameterName;
        HxCore::Variant value;
    };

    // Everything a mode holds, as one value so that loads and copies can be built aside and swapped in.
    struct State {
        String name;
        String impedance;
        String time;
        String distance;
        bool hasRestrictions = false;
        Vector<String> restrictions;
        Vector<ParameterValue> parameters;
        bool useHierarchy = false;
        LONG uTurnPolicy = UTurnPolicy::kAlways;
        HxCore::Variant precision;
        LONG precisionUnits = 0;
        String directionsText;
        // The members of the loaded text that the mode does not know, as the compact text of one JSON
        // object; empty when there are none.
        std::string extras;
    };

    TravelMode() noexcept = default;
    ~TravelMode() = default;

    // ITravelMode
    HRESULT put_Name(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    // Text that is no JSON object, a known key of the wrong type, a uTurnPolicy outside 0-3 or a parameter
    // value without an attribute name give E_INVALIDARG, and the mode stays as it was.
    HRESULT LoadFromJSON(BSTR json) noexcept override;
    HRESULT ToJSON(BSTR* json) noexcept override;
    HRESULT put_ImpedanceAttributeName(BSTR name) noexcept override;
    HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept override;
    HRESULT put_TimeAttributeName(BSTR name) noexcept override;
    HRESULT get_TimeAttributeName(BSTR* name) noexcept override;
    HRESULT put_DistanceAttributeName(BSTR name) noexcept override;
    HRESULT get_DistanceAttributeName(BSTR* name) noexcept override;
    // The names are copied in, and handed out as a new array each time; null removes the list.
    HRESULT putref_RestrictionAttributeNames(IStringArray* names) noexcept override;
    HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept override;
    HRESULT get_AttributeParameterValueCount(LONG* count) noexcept override;
    HRESULT GetAttributeParameterValue(LONG index,
                                       BSTR* attributeName,
                                       BSTR* parameterName,
                                       VARIANT* value) noexcept override;
    // An empty attribute name is E_INVALIDARG.
    HRESULT SetAttributeParameterValue(BSTR attributeName,
                                       BSTR parameterName,
                                       VARIANT value) noexcept override;
    HRESULT RemoveAttributeParameterValue(LONG index) noexcept override;
    HRESULT put_UseHierarchy(VARIANT_BOOL use) noexcept override;
    HRESULT get_UseHierarchy(VARIANT_BOOL* use) noexcept override;
    // host::UTurnPolicy (kAlways until set); other values are E_INVALIDARG.
    HRESULT put_UTurnPolicy(LONG policy) noexcept override;
    HRESULT get_UTurnPolicy(LONG* policy) noexcept override;
    // A number, or VT_EMPTY / VT_NULL to unset it (VT_EMPTY until set); anything else is E_INVALIDARG.
    HRESULT put_OutputGeometryPrecision(VARIANT precision) noexcept override;
    HRESULT get_OutputGeometryPrecision(VARIANT* precision) noexcept override;
    HRESULT put_OutputGeometryPrecisionUnits(LONG units) noexcept override;
    HRESULT get_OutputGeometryPrecisionUnits(LONG* units) noexcept override;
    HRESULT put_DirectionsAttributeText(BSTR text) noexcept override;
    HRESULT get_DirectionsAttributeText(BSTR* text) noexcept override;

    // IClone: another travel mode of this class; equal means every setting and every kept key is equal.
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    State state_;
};

}  // namespace host
