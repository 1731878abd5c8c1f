// TQSolver: choosing the network attributes a solver names, resolving them at the start of a solve, splitting
// the restrictions into prohibitions and scaled restrictions, and keeping the attribute parameter values in
// step with the network.

#include <memory>
#include <new>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/TQSolver.h"
#include "solver/attribute_lookup.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// All but the last two of these codes only label warnings added to the message list: the method
// that meets such a problem still returns the result of adding the message, and a setup that
// cannot be solved is reported through the valid flag. kParameterValueNotSetCode and kNotBoundCode
// are returned to the caller as failures.
constexpr HRESULT kNoNetworkCode = static_cast<HRESULT>(0x80045018);
constexpr HRESULT kAttributeNotFoundCode = static_cast<HRESULT>(0x80045003);
constexpr HRESULT kInvalidAttributeUsageCode = static_cast<HRESULT>(0x80045004);
constexpr HRESULT kHierarchyLevelCountZeroCode = static_cast<HRESULT>(0x80045039);
constexpr HRESULT kHierarchyMaxValueBelowOneCode = static_cast<HRESULT>(0x8004503C);
constexpr HRESULT kHierarchyNumTransitionsBelowOneCode = static_cast<HRESULT>(0x8004503D);
constexpr HRESULT kHierarchyMaxValueNotIncreasingCode = static_cast<HRESULT>(0x8004503E);
constexpr HRESULT kRestrictionParameterZeroCode = static_cast<HRESULT>(0x8004511E);
constexpr HRESULT kRestrictionParameterNeutralCode = static_cast<HRESULT>(0x8004510E);
constexpr HRESULT kParameterValueNotSetCode = static_cast<HRESULT>(0x80045072);
constexpr HRESULT kNotBoundCode = static_cast<HRESULT>(0x80045021);

// ClassifyRestrictions asks about each of these element types in turn, because a restriction can
// depend on time for one type and not for another.
constexpr LONG kElementTypes[] = {host::ElementTypeCode::kJunction, host::ElementTypeCode::kEdge,
                                  host::ElementTypeCode::kTurn};

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// Adds a warning with the message's text formatted printf-style.
template <typename... Args>
HRESULT AddFormattedWarning(IGPMessages* messages, HRESULT code, uint16_t id, const Args&... args) noexcept {
    HxCore::String text;
    // The result is that of building and adding the message, not the warning's code, so a caller
    // that succeeds here carries on and can report further problems. A failed format counts as
    // lack of memory.
    if (!text.Format(LoadMessageText(id), args...)) {
        return OutOfMemory();
    }
    const HxCore::BString bstr(text.View());
    return bstr.IsNull() ? OutOfMemory()
                         : AddSolverMessage(messages, static_cast<uint32_t>(code), bstr, kMessageTypeWarning);
}

// Adds a warning with the message's text formatted with %1, %2 inserts.
template <typename... Args>
HRESULT AddInsertedWarning(IGPMessages* messages, HRESULT code, uint16_t id, const Args&... args) noexcept {
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), args...)) {
        return OutOfMemory();
    }
    const HxCore::BString bstr(text.View());
    return bstr.IsNull() ? OutOfMemory()
                         : AddSolverMessage(messages, static_cast<uint32_t>(code), bstr, kMessageTypeWarning);
}

// The name, usage and id of an attribute read at once.
struct AttributeFacts {
    // Filled by ReadFacts in the order name, usage, id. A read that fails part way leaves the
    // later fields at -1, so the facts are meaningful only after success.
    HxCore::BString name;
    LONG usage = -1;
    LONG id = -1;
};

HRESULT ReadFacts(INetworkAttribute* attribute, AttributeFacts* facts) noexcept {
    HRESULT hr = attribute->get_Name(&facts->name);
    if (SUCCEEDED(hr)) {
        hr = attribute->get_UsageType(&facts->usage);
    }
    if (SUCCEEDED(hr)) {
        hr = attribute->get_ID(&facts->id);
    }
    return hr;
}

// The parameters of an attribute, each as its parameter interface; S_FALSE for an attribute that does not
// answer the parameter interface.
HRESULT ReadParameters(INetworkAttribute* attribute,
                       std::vector<ComPtr<IAttributeParameter>>* parameters) noexcept {
    // An attribute without parameters support is not an error here: S_FALSE passes SUCCEEDED and
    // leaves the vector empty. The two callers treat it differently, so keep it distinct from
    // S_OK.
    ComPtr<IParameterizedAttribute> parameterized;
    if (attribute == nullptr ||
        FAILED(attribute->QueryInterface(IID_PPV_ARGS(parameterized.GetAddressOf())))) {
        return S_FALSE;
    }
    ComPtr<IAttributeParameterList> list;
    HRESULT hr = parameterized->get_Parameters(list.GetAddressOf());
    LONG count = 0;
    // A null list with a successful result leaves count at 0, so the attribute simply has no
    // parameters.
    if (SUCCEEDED(hr) && list) {
        hr = list->get_Count(&count);
    }
    // The function is noexcept, so a bad_alloc from push_back has to become an HRESULT here; if it
    // escaped, the process would be terminated.
    try {
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ComPtr<IUnknown> element;
            ComPtr<IAttributeParameter> parameter;
            hr = list->get_Element(i, element.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = element->QueryInterface(IID_PPV_ARGS(parameter.GetAddressOf()));
            }
            if (SUCCEEDED(hr)) {
                parameters->push_back(std::move(parameter));
            }
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return hr;
}

// The attribute and parameter names of one attribute parameter value.
struct ValueNames {
    ComPtr<ITQAttributeParameterValue> value;
    HxCore::BString attribute;
    HxCore::BString parameter;
    // Set once a network parameter has claimed this entry. SyncAttributeParameterValues then
    // neither offers the entry to another parameter nor removes it at the end.
    bool matched = false;
};

HRESULT ReadValueNames(ITQAttributeParameterValueArray* values, std::vector<ValueNames>* names) noexcept {
    LONG count = 0;
    HRESULT hr = values->get_Count(&count);
    try {
        // Entries are stored in array order, so names[i] describes element i of the array.
        // SyncAttributeParameterValues relies on this when it removes elements by index. On
        // failure the vector holds the entries read so far.
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ValueNames entry;
            hr = values->get_Element(i, entry.value.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = entry.value->get_AttributeName(&entry.attribute);
            }
            if (SUCCEEDED(hr)) {
                hr = entry.value->get_ParameterName(&entry.parameter);
            }
            if (SUCCEEDED(hr)) {
                names->push_back(std::move(entry));
            }
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return hr;
}

bool NamesMatch(const ValueNames& entry, BSTR attribute, BSTR parameter) noexcept {
    // Both names must agree, ignoring case, since different attributes can have parameters of the
    // same name.
    return CompareBStrNoCase(entry.attribute, attribute) == 0 &&
           CompareBStrNoCase(entry.parameter, parameter) == 0;
}

// A new attribute parameter value with the parameter's names, type and default value.
HRESULT CreateParameterValue(BSTR attributeName, IAttributeParameter* parameter, ValueNames* entry) noexcept {
    HxCore::BString parameterName;
    LONG type = VT_EMPTY;
    HxCore::Variant defaultValue;
    // Everything is read from the parameter before the value object is created, so a parameter
    // that cannot be read costs no object. Only entry->value is filled; the entry's own name
    // fields stay empty.
    HRESULT hr = parameter->get_Name(&parameterName);
    if (SUCCEEDED(hr)) {
        hr = parameter->get_VarType(&type);
    }
    if (SUCCEEDED(hr)) {
        hr = parameter->get_DefaultValue(&defaultValue);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_TQAttributeParameterValue, &entry->value);
    }
    if (SUCCEEDED(hr)) {
        hr = entry->value->put_AttributeName(attributeName);
    }
    if (SUCCEEDED(hr)) {
        hr = entry->value->put_ParameterName(parameterName);
    }
    if (SUCCEEDED(hr)) {
        hr = entry->value->put_VarType(static_cast<VARTYPE>(type));
    }
    if (SUCCEEDED(hr)) {
        hr = entry->value->put_Value(defaultValue);
    }
    return hr;
}

}  // namespace

// ---- Solve time

HRESULT TQSolver::ValidateNetworkAttributes(ISolveContext* context, VARIANT_BOOL* valid) noexcept {
    // Problems a user can correct, such as a missing attribute, become warnings and turn the flag
    // false while the method still succeeds. A failed HRESULT is kept for calls that break.
    // Callers therefore need to look at both.
    if (valid == nullptr) {
        return RaiseInvalidPointer();
    }
    if (context == nullptr) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    *valid = VARIANT_TRUE;
    ComPtr<INetworkDataset> dataset;
    HRESULT hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!dataset) {
        *valid = VARIANT_FALSE;
        const HxCore::BString text(LoadMessageText(kMsgNoNetwork));
        return AddSolverMessage(messages_.Get(), static_cast<uint32_t>(kNoNetworkCode), text,
                                kMessageTypeWarning);
    }
    // The dataset must be in the member before any look-up below, because
    // FindNetworkAttributeByName searches networkDataset_ and not the context.
    if (networkDataset_.Get() != dataset.Get()) {
        networkDataset_ = dataset;
    }

    // Cleared first, so that a name that is not found leaves no attribute and an id of -1 instead
    // of the result of an earlier solve.
    impedanceAttribute_.Reset();
    impedanceAttributeId_ = -1;
    hr = FindNetworkAttribute(impedanceAttributeName_, host::AttributeUsageCode::kCost,
                              impedanceAttribute_.GetAddressOf(), valid);
    if (FAILED(hr)) {
        return hr;
    }
    // A null attribute after a successful look-up means the warning has already been added. The
    // checks go on, so one run can report bad restrictions, hierarchy and accumulate names as
    // well.
    if (impedanceAttribute_) {
        LONG id = -1;
        hr = impedanceAttribute_->get_ID(&id);
        if (FAILED(hr)) {
            return hr;
        }
        impedanceAttributeId_ = id;
    }

    // Has to follow the impedance look-up: ClassifyRestrictions reads the units of
    // impedanceAttribute_ to decide whether time of day matters.
    hr = ValidateRestrictionsAndHierarchy(valid);
    if (FAILED(hr)) {
        return hr;
    }

    // The array owns one reference for each attribute, so the references from an earlier solve are
    // released before the list is built again.
    accumulateAttributes_.release_all();
    // An absent accumulate list is an empty one.
    LONG count = 0;
    if (accumulateAttributeNames_) {
        hr = accumulateAttributeNames_->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        ComPtr<INetworkAttribute> attribute;
        hr = accumulateAttributeNames_->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            // A name that is missing or has the wrong usage gets a warning and is skipped, so the
            // array can be shorter than the list of names and their indexes need not agree.
            hr = FindNetworkAttribute(name, host::AttributeUsageCode::kCost, attribute.GetAddressOf(), valid);
        }
        if (SUCCEEDED(hr) && attribute) {
            // The array holds the reference the look-up handed out.
            INetworkAttribute* const held = attribute.Detach();
            // When the append fails the array has not taken the detached reference over, so it is
            // released here or it would leak.
            if (!accumulateAttributes_.append(held)) {
                held->Release();
                return OutOfMemory();
            }
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQSolver::FindNetworkAttribute(BSTR name,
                                       LONG usage,
                                       INetworkAttribute** attribute,
                                       VARIANT_BOOL* valid) noexcept {
    // The flag is only ever lowered here, never set to true. Callers set it to true once and can
    // then pass it through many look-ups, and one bad name is enough to keep it false.
    if (attribute == nullptr || valid == nullptr) {
        return RaiseInvalidPointer();
    }
    *attribute = nullptr;
    ComPtr<INetworkAttribute> found;
    HRESULT hr = FindNetworkAttributeByName(name, found.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(name);
    // Not found is a success with a null attribute, a warning and a lowered flag. Callers must
    // therefore test the pointer as well as the HRESULT before using the attribute.
    if (!found) {
        *valid = VARIANT_FALSE;
        return AddFormattedWarning(messages_.Get(), kAttributeNotFoundCode, kMsgUnableToFindAttribute, text);
    }
    LONG foundUsage = -1;
    hr = found->get_UsageType(&foundUsage);
    if (FAILED(hr)) {
        return hr;
    }
    // The name exists but has another role, for example a restriction named where a cost is
    // expected. The attribute is not handed out, so a caller never receives one of the wrong
    // usage.
    if (foundUsage != usage) {
        *valid = VARIANT_FALSE;
        return AddFormattedWarning(messages_.Get(), kInvalidAttributeUsageCode, kMsgInvalidAttributeUsageType,
                                   text);
    }
    *attribute = found.Detach();
    return S_OK;
}

HRESULT TQSolver::FindRestrictionAttribute(BSTR name,
                                           INetworkAttribute** attribute,
                                           VARIANT_BOOL* valid) noexcept {
    return FindNetworkAttribute(name, host::AttributeUsageCode::kRestriction, attribute, valid);
}

HRESULT TQSolver::FindNetworkAttributeByName(BSTR name, INetworkAttribute** attribute) noexcept {
    if (attribute == nullptr) {
        return RaiseInvalidPointer();
    }
    *attribute = nullptr;
    // Without a dataset the answer is success with a null attribute, which FindNetworkAttribute
    // then reports as a name that was not found.
    if (!networkDataset_) {
        return S_OK;
    }
    // The namespace qualifier is needed: inside the class the plain name finds this member and
    // hides the free function.
    return meridane::FindNetworkAttributeByName(networkDataset_.Get(), name, attribute);
}

HRESULT TQSolver::ValidateRestrictionsAndHierarchy(VARIANT_BOOL* valid) noexcept {
    if (valid == nullptr) {
        return RaiseInvalidPointer();
    }
    // Restrictions are sorted whether or not the hierarchy is used. Their warnings do not stop the
    // hierarchy checks, since only a failed HRESULT returns early.
    HRESULT hr = ClassifyRestrictions(valid);
    if (FAILED(hr) || useHierarchy_ == VARIANT_FALSE) {
        return hr;
    }
    // A separate flag tells a bad hierarchy attribute from a false already left in *valid by the
    // restrictions. With the shared flag, one bad restriction name would skip the level checks
    // below.
    VARIANT_BOOL hierarchyValid = VARIANT_TRUE;
    ComPtr<INetworkAttribute> hierarchy;
    hr = FindNetworkAttribute(hierarchyAttributeName_, host::AttributeUsageCode::kHierarchy,
                              hierarchy.GetAddressOf(), &hierarchyValid);
    if (FAILED(hr)) {
        return hr;
    }
    if (hierarchyValid == VARIANT_FALSE) {
        *valid = VARIANT_FALSE;
        return S_OK;
    }
    IGPMessages* const messages = messages_.Get();
    const int32_t count = hierarchyLevelCount_;
    if (count == 0) {
        *valid = VARIANT_FALSE;
        const HxCore::BString text(LoadMessageText(kMsgHierarchyLevelCountZero));
        return AddSolverMessage(messages, static_cast<uint32_t>(kHierarchyLevelCountZeroCode), text,
                                kMessageTypeWarning);
    }
    // With one level there is no boundary between levels, so there are no maximum values or
    // transition counts to check.
    if (count <= 1) {
        return S_OK;
    }
    // The per-level values come through the accessors that answer a level a document left out with its
    // default, so a short list is never read past its end.
    int32_t previous = HierarchyMaxValueOrDefault(1);
    if (previous < 1) {
        *valid = VARIANT_FALSE;
        hr = AddFormattedWarning(messages, kHierarchyMaxValueBelowOneCode, kMsgHierarchyMaxValueBelowOne, 1);
    }
    // A hierarchy of count levels has count - 1 boundaries, so the last level is not checked. With
    // a count of 4 and maximum values 5, 3, 4, level 2 is warned about because 3 is not above 5,
    // and level 3 passes because 4 is above 3.
    for (int32_t level = 2; SUCCEEDED(hr) && level < count; ++level) {
        const int32_t value = HierarchyMaxValueOrDefault(level);
        if (value < 1) {
            *valid = VARIANT_FALSE;
            hr = AddFormattedWarning(messages, kHierarchyMaxValueBelowOneCode, kMsgHierarchyMaxValueBelowOne,
                                     level);
        } else if (value <= previous) {
            *valid = VARIANT_FALSE;
            hr = AddInsertedWarning(messages, kHierarchyMaxValueNotIncreasingCode,
                                    kMsgHierarchyMaxValueNotIncreasing, level, level - 1);
        }
        // Each value is compared with its direct neighbour even when that neighbour was itself
        // wrong, so one bad level does not by itself cause warnings for all the levels after it.
        previous = value;
    }
    // Runs as a second pass, so the warnings about maximum values come before those about
    // transitions. Every level below the last needs at least one transition.
    for (int32_t level = 1; SUCCEEDED(hr) && level < count; ++level) {
        if (HierarchyNumTransitionsOrDefault(level) < 1) {
            *valid = VARIANT_FALSE;
            hr = AddFormattedWarning(messages, kHierarchyNumTransitionsBelowOneCode,
                                     kMsgHierarchyNumTransitionsBelowOne, level);
        }
    }
    return hr;
}

HRESULT TQSolver::ClassifyRestrictions(VARIANT_BOOL* valid) noexcept {
    if (valid == nullptr) {
        return RaiseInvalidPointer();
    }
    // The three arrays are rebuilt from nothing on each call. scaledRestrictionIds_ and
    // scaledRestrictionFactors_ run in parallel: the factor at a position belongs to the id at the
    // same position.
    prohibitedRestrictionIds_.release();
    scaledRestrictionIds_.release();
    scaledRestrictionFactors_.release();

    // Time dependence is considered only when the impedance is measured in time units and the
    // solver uses a time of day. Without an impedance attribute it stays off.
    bool timeAware = false;
    if (impedanceAttribute_) {
        LONG units = 0;
        const HRESULT hr = impedanceAttribute_->get_Units(&units);
        if (FAILED(hr)) {
            return hr;
        }
        timeAware = IsTimeUnits(units) && UsesTimeOfDay();
    }
    LONG count = 0;
    HRESULT hr = restrictionAttributeNames_ ? restrictionAttributeNames_->get_Count(&count) : S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        ComPtr<INetworkAttribute> attribute;
        hr = restrictionAttributeNames_->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            hr = FindRestrictionAttribute(name, attribute.GetAddressOf(), valid);
        }
        // A failure ends the loop through its condition, while a name that was not resolved has
        // already had its warning and is passed over.
        if (FAILED(hr) || !attribute) {
            continue;
        }
        bool timeDependent = false;
        ComPtr<ITimeAwareAttribute> timeAwareAttribute;
        if (timeAware &&
            SUCCEEDED(attribute->QueryInterface(IID_PPV_ARGS(timeAwareAttribute.GetAddressOf())))) {
            // One time-dependent element type is enough. A query that fails counts as not
            // dependent and does not fail the solve.
            for (const LONG type : kElementTypes) {
                LONG dependent = 0;
                if (SUCCEEDED(timeAwareAttribute->IsTimeDependent(type, &dependent)) && dependent != 0) {
                    timeDependent = true;
                }
            }
        }
        HxCore::BString parameterName;
        // A negative factor stands for a plain prohibition, so -1.0 is the starting value for a
        // restriction whose parameters supply no factor.
        double factor = -1.0;
        hr = FindParameterValueByUsage(attribute.Get(), &parameterName, &factor);
        // Both values only cause a warning: *valid is untouched and the restriction is still
        // sorted below. The comparison is exact, so 0.999 gives no warning.
        if (SUCCEEDED(hr) && (factor == 0.0 || factor == 1.0)) {
            const std::u16string_view attributeText = platform::com::BstrView(name);
            const std::u16string_view parameterText = platform::com::BstrView(parameterName);
            hr = factor == 0.0
                     ? AddInsertedWarning(messages_.Get(), kRestrictionParameterZeroCode,
                                          kMsgRestrictionParameterZero, attributeText, parameterText)
                     : AddInsertedWarning(messages_.Get(), kRestrictionParameterNeutralCode,
                                          kMsgRestrictionParameterNeutralValue, attributeText, parameterText);
        }
        LONG id = -1;
        if (SUCCEEDED(hr)) {
            hr = attribute->get_ID(&id);
        }
        if (FAILED(hr)) {
            break;
        }
        // With scaling supported, a factor of 2.0 goes to the scaled lists and -1.0 to the
        // prohibitions. A time-dependent restriction goes to the scaled lists whatever its factor,
        // so a factor of -1.0 can appear there. Without scaling support, a factor of 2.0 that is
        // not time-dependent enters neither list.
        const bool scaled = timeDependent || (factor >= 0.0 && supportsScaledRestrictions_ != VARIANT_FALSE);
        bool appended = true;
        if (scaled) {
            appended = scaledRestrictionIds_.append(id);
            if (appended && !scaledRestrictionFactors_.append(factor)) {
                // Takes back the id just added, so that the id and factor arrays keep the same
                // length when the second append fails.
                scaledRestrictionIds_.remove(1, -1);
                appended = false;
            }
        } else if (factor < 0.0) {
            appended = prohibitedRestrictionIds_.append(id);
        }
        if (!appended) {
            return OutOfMemory();
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQSolver::SyncAttributeParameterValues(IDataElement* dataElement) noexcept {
    if (dataElement == nullptr) {
        return RaiseInvalidPointer();
    }
    // Works in three steps: note the names of the values held now, walk the network's attributes
    // to match or create a value for each parameter, then remove the values nothing matched. The
    // same walk brings stored attribute names to the network's spelling.
    std::vector<ValueNames> entries;
    HRESULT hr = attributeParameterValues_ ? ReadValueNames(attributeParameterValues_.Get(), &entries) : S_OK;
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = dataElement->get_AttributeCount(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        AttributeFacts facts;
        std::vector<ComPtr<IAttributeParameter>> parameters;
        hr = dataElement->get_Attribute(i, attribute.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = ReadParameters(attribute.Get(), &parameters);
        }
        // A null attribute or one without the parameter interface is rejected here, whereas
        // ApplyParameterValuesToNetwork lets the same S_FALSE pass as an attribute with no
        // parameters.
        if (hr == S_FALSE) {
            hr = RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        }
        if (SUCCEEDED(hr)) {
            hr = ReadFacts(attribute.Get(), &facts);
        }
        // Without a value array there is nothing to match or add, but the walk continues because
        // the spelling of the attribute names is still brought into step.
        for (size_t p = 0; SUCCEEDED(hr) && attributeParameterValues_ && p < parameters.size(); ++p) {
            IAttributeParameter* const parameter = parameters[p].Get();
            HxCore::BString parameterName;
            LONG type = VT_EMPTY;
            hr = parameter->get_Name(&parameterName);
            if (SUCCEEDED(hr)) {
                hr = parameter->get_VarType(&type);
            }
            if (FAILED(hr)) {
                break;
            }
            ValueNames* match = nullptr;
            for (ValueNames& entry : entries) {
                // Skipping claimed entries makes each one serve a single parameter. If two values
                // carry the same attribute and parameter name, the first is matched and the second
                // stays unmatched and is removed at the end.
                if (!entry.matched && NamesMatch(entry, facts.name, parameterName)) {
                    match = &entry;
                    break;
                }
            }
            if (match != nullptr) {
                match->matched = true;
                VARTYPE held = VT_EMPTY;
                hr = match->value->get_VarType(&held);
                // Only the type follows the network; this method does not put the default value
                // over the one already held. The type is written only when it differs.
                if (SUCCEEDED(hr) && held != static_cast<VARTYPE>(type)) {
                    hr = match->value->put_VarType(static_cast<VARTYPE>(type));
                }
                continue;
            }
            ValueNames created;
            // A created entry keeps empty name fields, so the flag is what keeps it out of later
            // matching and out of the removal at the end.
            created.matched = true;
            hr = CreateParameterValue(facts.name, parameter, &created);
            if (SUCCEEDED(hr)) {
                hr = attributeParameterValues_->Add(created.value.Get());
            }
            if (SUCCEEDED(hr)) {
                try {
                    // The entry goes to the end just as its value was added to the array, which
                    // keeps vector and array indexes equal. If this fails after the Add, the
                    // method returns before any removal by index.
                    entries.push_back(std::move(created));
                } catch (const std::bad_alloc&) {
                    hr = OutOfMemory();
                }
            }
        }
        if (FAILED(hr)) {
            break;
        }
        if (facts.usage == host::AttributeUsageCode::kCost) {
            // Assigns only when the names differ in case alone: a stored "traveltime" becomes
            // "TravelTime" if the network spells it so. RebindCostAttributes compares names
            // exactly and would otherwise take the two for different attributes.
            if (impedanceAttributeName_.View() != facts.name.View() &&
                CompareBStrNoCase(impedanceAttributeName_, facts.name) == 0) {
                hr = impedanceAttributeName_.Assign(facts.name.View());
            }
            if (SUCCEEDED(hr) && networkCostAttributeNames_) {
                hr = NormalizeNameCase(networkCostAttributeNames_.Get(), facts.name);
            }
            if (SUCCEEDED(hr) && accumulateAttributeNames_) {
                hr = NormalizeNameCase(accumulateAttributeNames_.Get(), facts.name);
            }
        } else if (facts.usage == host::AttributeUsageCode::kRestriction && restrictionAttributeNames_) {
            hr = NormalizeNameCase(restrictionAttributeNames_.Get(), facts.name);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Entries for parameters the network does not have go, last first, so that earlier indexes stay valid.
    for (size_t i = entries.size(); i-- > 0;) {
        if (entries[i].matched) {
            continue;
        }
        // If elements 1 and 3 are unmatched, 3 goes first and 1 is still in its place. The reverse
        // order would shift element 3 to index 2. An unmatched entry can only have come from the
        // array, so the array is not null here.
        hr = attributeParameterValues_->Remove(static_cast<LONG>(i));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQSolver::ApplyParameterValuesToNetwork() noexcept {
    // S_FALSE tells the caller that nothing was applied because the dataset or the values are
    // absent.
    if (!networkDataset_ || !attributeParameterValues_) {
        return S_FALSE;
    }
    std::vector<ValueNames> entries;
    HRESULT hr = ReadValueNames(attributeParameterValues_.Get(), &entries);
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = networkDataset_->get_AttributeCount(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        HxCore::BString attributeName;
        std::vector<ComPtr<IAttributeParameter>> parameters;
        hr = networkDataset_->get_Attribute(i, attribute.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = attribute->get_Name(&attributeName);
        }
        if (SUCCEEDED(hr)) {
            hr = ReadParameters(attribute.Get(), &parameters);
        }
        for (size_t p = 0; SUCCEEDED(hr) && p < parameters.size(); ++p) {
            HxCore::BString parameterName;
            hr = parameters[p]->get_Name(&parameterName);
            const ValueNames* match = nullptr;
            for (const ValueNames& entry : entries) {
                // The first entry with these names wins; later duplicates are ignored. A parameter
                // without an entry keeps the value it has in the network.
                if (NamesMatch(entry, attributeName, parameterName)) {
                    match = &entry;
                    break;
                }
            }
            if (FAILED(hr) || match == nullptr) {
                continue;
            }
            HxCore::Variant value;
            hr = match->value->get_Value(&value);
            if (SUCCEEDED(hr)) {
                hr = parameters[p]->put_Value(value);
            }
            // A failure to read the value and a failure to set it both end as the same error, with
            // the attribute and parameter named in its text. Parameters set before this point keep
            // their new values.
            if (FAILED(hr)) {
                HxCore::String text;
                if (!text.FormatMessage(LoadMessageText(kMsgUnableToSetAttributeParameterValue),
                                        attributeName.View(), parameterName.View())) {
                    return OutOfMemory();
                }
                return RaiseSolverError(kParameterValueNotSetCode, text.View(), &IID_ITQSolver);
            }
        }
        if (SUCCEEDED(hr)) {
            // Called once for each attribute, after all its parameters are set, and also for
            // attributes that had nothing to set.
            hr = attribute->Refresh();
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- Context building and binding

HRESULT TQSolver::CollectCostAttributeNames(IDataElement* dataElement, IStringArray** names) noexcept {
    // The qualifier selects the free function. Without it, this member would call itself without
    // end.
    return meridane::CollectCostAttributeNames(dataElement, names);
}

HRESULT TQSolver::IsNetworkAttributeName(IDataElement* dataElement, BSTR name, uint8_t* found) noexcept {
    return meridane::IsNetworkAttributeName(dataElement, name, found);
}

HRESULT TQSolver::ChooseImpedanceAttribute(IDataElement* dataElement, LONG* units) noexcept {
    LONG chosenUnits = 0;
    // The name member is passed directly, so the choice takes effect on the solver itself.
    // RebindCostAttributes reads impedanceAttributeName_ right after the call for that reason.
    const HRESULT hr = ChooseDefaultImpedance(dataElement, impedanceAttributeName_, &chosenUnits);
    if (units != nullptr) {
        *units = chosenUnits;
    }
    return hr;
}

HRESULT TQSolver::FindDefaultAttribute(
    IDataElement* dataElement, LONG usage, BSTR* name, LONG start, LONG* index) noexcept {
    if (name == nullptr) {
        return RaiseInvalidPointer();
    }
    HxCore::BString found;
    const HRESULT hr = meridane::FindDefaultAttribute(dataElement, usage, found, start, index);
    *name = FAILED(hr) ? nullptr : found.Detach();
    return hr;
}

HRESULT TQSolver::FindCostAttributeByUnits(IDataElement* dataElement, LONG units, BSTR* name) noexcept {
    if (name == nullptr) {
        return RaiseInvalidPointer();
    }
    HxCore::BString found;
    // A success other than S_OK gives a null name, so the caller can tell a match from none. A
    // returned string belongs to the caller, who has to free it.
    const HRESULT hr = meridane::FindCostAttributeByUnits(dataElement, units, found);
    *name = hr == S_OK ? found.Detach() : nullptr;
    return hr;
}

HRESULT TQSolver::CollectDefaultRestrictions(IDataElement* dataElement, IStringArray* names) noexcept {
    return meridane::CollectDefaultRestrictions(dataElement, names);
}

HRESULT TQSolver::InitHierarchyFromNetwork(IDataElement* dataElement, VARIANT_BOOL turnOn) noexcept {
    if (dataElement == nullptr) {
        return RaiseInvalidPointer();
    }
    ComPtr<INetworkAttribute> hierarchy;
    HRESULT hr = FindHierarchyAttribute(dataElement, hierarchy.GetAddressOf());
    // A network without a hierarchy attribute leaves the solver's hierarchy settings as they are.
    if (FAILED(hr) || !hierarchy) {
        return hr;
    }
    HxCore::BString name;
    hr = hierarchy->get_Name(&name);
    if (SUCCEEDED(hr)) {
        hr = put_HierarchyAttributeName(name);
    }
    // Levels are copied only when the solver has none, so levels already set are not overwritten
    // by the network's.
    if (SUCCEEDED(hr) && hierarchyLevelCount_ == 0) {
        hr = CopyNetworkHierarchyLevels(dataElement, this);
    }
    if (FAILED(hr) || turnOn == VARIANT_FALSE) {
        return hr;
    }
    HxCore::BString solverName;
    hr = static_cast<ITQSolver*>(this)->get_Name(&solverName);
    if (FAILED(hr)) {
        return hr;
    }
    // The solver with this name gets the hierarchy turned off explicitly, whatever the network's
    // default says. The comparison is exact, so it depends on get_Name returning this very text.
    if (solverName.View() == std::u16string_view(u"Service Area Solver")) {
        return put_UseHierarchy(VARIANT_FALSE);
    }
    VARIANT_BOOL byDefault = VARIANT_FALSE;
    hr = hierarchy->get_UseByDefault(&byDefault);
    // A solver without hierarchy support would refuse the switch and so fail every context it builds on
    // a network whose hierarchy is used by default: it keeps the hierarchy off instead.
    if (FAILED(hr) || byDefault == VARIANT_FALSE || supportsHierarchy_ == VARIANT_FALSE) {
        return hr;
    }
    return put_UseHierarchy(VARIANT_TRUE);
}

HRESULT TQSolver::RebindCostAttributes(ISolveContext* context, IDataElement* dataElement) noexcept {
    if (context == nullptr) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    if (dataElement == nullptr) {
        return S_OK;
    }
    // The new lists are built aside and replace the members only at the end, so a failure on the
    // way leaves both old lists in place. The impedance name is the exception, since
    // ChooseImpedanceAttribute can change it during the loop.
    ComPtr<IStringArray> costNames;
    ComPtr<IStringArray> accumulateNames;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &costNames);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_StringArray, &accumulateNames);
    }
    // S_FALSE is the normal successful result here, so callers should test with SUCCEEDED and not
    // compare with S_OK.
    HRESULT result = S_FALSE;
    LONG count = 0;
    if (SUCCEEDED(hr) && networkCostAttributeNames_) {
        hr = networkCostAttributeNames_->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        uint8_t found = 0;
        hr = networkCostAttributeNames_->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            hr = IsNetworkAttributeName(dataElement, name, &found);
        }
        if (FAILED(hr)) {
            break;
        }
        if (found != 0) {
            // Costs the new network still has keep their old order. An accumulate name survives
            // only if it is also such a cost: with costs Time, Length, Toll and accumulate names
            // Length, Toll, losing Toll leaves just Length.
            hr = costNames->Add(name);
            // An absent accumulate list is an empty one.
            if (SUCCEEDED(hr) && StringArrayHoldsExactly(accumulateAttributeNames_.Get(), name.View())) {
                hr = accumulateNames->Add(name);
            }
            continue;
        }
        // A cost that is gone is simply dropped unless it was the impedance, which needs a
        // replacement.
        if (StringArrayHoldsExactly(costNames.Get(), name.View()) ||
            impedanceAttributeName_.View() != name.View()) {
            continue;
        }
        // The impedance is gone from the new network: its default takes the place.
        hr = ChooseImpedanceAttribute(dataElement, nullptr);
        if (FAILED(hr) || impedanceAttributeName_.View().empty()) {
            // The failure is kept aside and hr is cleared, so the lists are still rebuilt and
            // stored. The caller then receives the failure code although the solver already holds
            // the new network's names.
            result = kNotBoundCode;
            hr = S_OK;
            continue;
        }
        // The replacement may already be in the list as a cost that was kept, so it is added only
        // if absent.
        if (!StringArrayHoldsExactly(costNames.Get(), impedanceAttributeName_.View())) {
            hr = costNames->Add(impedanceAttributeName_);
        }
    }
    ComPtr<IStringArray> networkNames;
    if (SUCCEEDED(hr)) {
        hr = CollectCostAttributeNames(dataElement, networkNames.GetAddressOf());
    }
    LONG networkCount = 0;
    if (SUCCEEDED(hr)) {
        hr = networkNames->get_Count(&networkCount);
    }
    // Costs that are new in this network go after the kept ones, and the check prevents
    // duplicates.
    for (LONG i = 0; SUCCEEDED(hr) && i < networkCount; ++i) {
        HxCore::BString name;
        hr = networkNames->get_Element(i, &name);
        if (SUCCEEDED(hr) && !StringArrayHoldsExactly(costNames.Get(), name.View())) {
            hr = costNames->Add(name);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    networkCostAttributeNames_ = std::move(costNames);
    accumulateAttributeNames_ = std::move(accumulateNames);
    return result;
}

}  // namespace meridane
