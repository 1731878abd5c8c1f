/*
 * Searches the attributes of a network, read from its data element or from the dataset, for the
 * costs, restrictions and hierarchy a solver works with. The searches share VisitAttributes, to
 * which each passes a visitor that answers S_OK to go on, S_FALSE to stop at a match, or a failure
 * to give up. What reaches the caller differs: some functions turn the S_FALSE into S_OK and
 * report through an out parameter, while others return S_FALSE for nothing found. Name comparison
 * differs too, being exact in some functions and blind to case in others. The last functions work
 * on a solver definition or a string array.
 */
#include "solver/attribute_lookup.h"

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

namespace {

HRESULT RaiseInvalidPointer() noexcept {
    return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
}

HRESULT RaiseInvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

// Calls visit(index, attribute) for every attribute of source (a data element or a dataset) in order, until
// it answers anything but S_OK, which is returned (S_OK when all were visited). A failing read is returned;
// an attribute the source answers without an object is handed over as null.
template <typename Source, typename Visit>
HRESULT VisitAttributes(Source* source, Visit&& visit) noexcept {
    LONG count = 0;
    HRESULT hr = source->get_AttributeCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        hr = source->get_Attribute(i, attribute.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        hr = visit(i, attribute.Get());
        // S_FALSE is a success code, so the test is against S_OK and not SUCCEEDED; otherwise a
        // visitor could not end the walk at its match.
        if (hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

// Gives -1 when the usage cannot be read. Callers only compare the result with the code they want,
// so one unreadable attribute does not end a walk.
LONG UsageOf(INetworkAttribute* attribute) noexcept {
    LONG usage = -1;
    return SUCCEEDED(attribute->get_UsageType(&usage)) ? usage : -1;
}

// A failing read counts as not used by default, so such an attribute is passed over.
bool IsUsedByDefault(INetworkAttribute* attribute) noexcept {
    VARIANT_BOOL byDefault = VARIANT_FALSE;
    return SUCCEEDED(attribute->get_UseByDefault(&byDefault)) && byDefault != VARIANT_FALSE;
}

// Finding nothing is S_OK with a null attribute, and so is a null source. Callers must test the
// pointer, not just the result.
template <typename Source>
HRESULT FindFirstOfUsage(Source* source, LONG usage, INetworkAttribute** attribute) noexcept {
    if (attribute == nullptr) {
        return E_POINTER;
    }
    *attribute = nullptr;
    if (source == nullptr) {
        return S_OK;
    }
    const HRESULT hr = VisitAttributes(source, [&](LONG, INetworkAttribute* candidate) noexcept {
        if (candidate == nullptr || UsageOf(candidate) != usage) {
            return S_OK;
        }
        // The walk's own reference ends when the visitor returns, so the caller needs one of its
        // own, which it must release.
        candidate->AddRef();
        *attribute = candidate;
        return S_FALSE;
    });
    return FAILED(hr) ? hr : S_OK;
}

// Answers false both for a missing name and for a walk that failed, so false does not prove that
// the attribute is absent. An attribute whose name cannot be read is skipped.
template <typename Source>
bool HasAttributeNoCase(const OLECHAR* name, Source* source) noexcept {
    if (source == nullptr || name == nullptr || name[0] == u'\0') {
        return false;
    }
    const std::u16string_view wanted(name);
    bool found = false;
    const HRESULT hr = VisitAttributes(source, [&](LONG, INetworkAttribute* attribute) noexcept {
        HxCore::BString candidate;
        if (attribute == nullptr || FAILED(attribute->get_Name(&candidate))) {
            return S_OK;
        }
        found = platform::text::EqualsNoCase(platform::com::BstrView(candidate), wanted);
        return found ? S_FALSE : S_OK;
    });
    return SUCCEEDED(hr) && found;
}

}  // namespace

// Null arguments give a bare E_POINTER, without the solver error information that several
// functions below raise. The element is cleared first, so it is null if the dataset lacks the
// component interface.
HRESULT GetDataElement(INetworkDataset* dataset, IDataElement** element) noexcept {
    if (element == nullptr) {
        return E_POINTER;
    }
    *element = nullptr;
    if (dataset == nullptr) {
        return E_POINTER;
    }
    ComPtr<IDatasetComponent> component;
    HRESULT hr = dataset->QueryInterface(IID_PPV_ARGS(component.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return component->get_DataElement(element);
}

// Builds the list in a local array and hands it over only when the whole walk succeeded, so on
// failure the caller gets null and never a partial list. A network without cost attributes gives
// an empty array.
HRESULT CollectCostAttributeNames(IDataElement* element, IStringArray** names) noexcept {
    if (element == nullptr || names == nullptr) {
        return RaiseInvalidPointer();
    }
    *names = nullptr;
    ComPtr<IStringArray> collected;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &collected);
    if (FAILED(hr)) {
        return hr;
    }
    hr = VisitAttributes(element, [&](LONG, INetworkAttribute* attribute) noexcept {
        // Unlike most walks here, this one treats an attribute without an object as an error
        // instead of skipping it.
        if (attribute == nullptr) {
            return RaiseInvalidArgument();
        }
        if (UsageOf(attribute) != host::AttributeUsageCode::kCost) {
            return S_OK;
        }
        HxCore::BString name;
        const HRESULT nameHr = attribute->get_Name(&name);
        return FAILED(nameHr) ? nameHr : collected->Add(name);
    });
    if (FAILED(hr)) {
        return hr;
    }
    *names = collected.Detach();
    return S_OK;
}

// Compares exactly, so "minutes" does not match "Minutes"; NetworkHasAttribute is the look-up that
// ignores case. The answer is in found, and S_OK alone means only that the search ran.
HRESULT IsNetworkAttributeName(IDataElement* element, BSTR name, uint8_t* found) noexcept {
    if (element == nullptr || found == nullptr) {
        return RaiseInvalidPointer();
    }
    *found = 0;
    // SysStringLen gives 0 for a null BSTR too, so null and empty names are both rejected here.
    if (SysStringLen(name) == 0) {
        return RaiseInvalidArgument();
    }
    const std::u16string_view wanted = platform::com::BstrView(name);
    const HRESULT hr = VisitAttributes(element, [&](LONG, INetworkAttribute* attribute) noexcept {
        HxCore::BString candidate;
        const HRESULT nameHr = attribute == nullptr ? E_FAIL : attribute->get_Name(&candidate);
        // Running out of memory is passed on unchanged, while other read failures become E_FAIL
        // with the general message. Only attributes ahead of the match can cause either, because
        // the walk stops there.
        if (nameHr == E_OUTOFMEMORY) {
            return nameHr;
        }
        if (FAILED(nameHr)) {
            return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQSolver);
        }
        if (platform::com::BstrView(candidate) != wanted) {
            return S_OK;
        }
        *found = 1;
        return S_FALSE;
    });
    return FAILED(hr) ? hr : S_OK;
}

// Finds the first default attribute of the given usage after position start, so passing the last
// index found continues the search. S_FALSE means there is none, with name empty and index -1.
HRESULT FindDefaultAttribute(
    IDataElement* element, LONG usage, HxCore::BString& name, LONG start, LONG* index) noexcept {
    if (element == nullptr) {
        return RaiseInvalidArgument();
    }
    if (index == nullptr) {
        return RaiseInvalidPointer();
    }
    name.Clear();
    *index = -1;
    // A start of -1 begins at 0 and a start of 2 begins at 3; anything below -1 also begins at 0.
    const LONG first = start < -1 ? 0 : start + 1;
    const HRESULT hr = VisitAttributes(element, [&](LONG i, INetworkAttribute* attribute) noexcept {
        if (i < first || attribute == nullptr || UsageOf(attribute) != usage || !IsUsedByDefault(attribute)) {
            return S_OK;
        }
        const HRESULT nameHr = attribute->get_Name(&name);
        if (FAILED(nameHr)) {
            return nameHr;
        }
        *index = i;
        return S_FALSE;
    });
    if (FAILED(hr)) {
        return hr;
    }
    return *index >= 0 ? S_OK : S_FALSE;
}

// Takes the first cost attribute with these units, whether or not it is used by default. On
// S_FALSE the name is left untouched, so the caller must have cleared it if it relies on an empty
// name.
HRESULT FindCostAttributeByUnits(IDataElement* element, LONG units, HxCore::BString& name) noexcept {
    if (element == nullptr) {
        return RaiseInvalidArgument();
    }
    bool found = false;
    const HRESULT hr = VisitAttributes(element, [&](LONG, INetworkAttribute* attribute) noexcept {
        LONG attributeUnits = -1;
        if (attribute == nullptr || UsageOf(attribute) != host::AttributeUsageCode::kCost ||
            FAILED(attribute->get_Units(&attributeUnits)) || attributeUnits != units) {
            return S_OK;
        }
        const HRESULT nameHr = attribute->get_Name(&name);
        if (FAILED(nameHr)) {
            return nameHr;
        }
        found = true;
        return S_FALSE;
    });
    if (FAILED(hr)) {
        return hr;
    }
    return found ? S_OK : S_FALSE;
}

// Prefers the first cost attribute marked as default and otherwise tries the units in
// kImpedanceUnitOrder. If neither yields one, the result is still S_OK, with an empty name and
// units 0, so callers must check the name.
HRESULT ChooseDefaultImpedance(IDataElement* element, HxCore::BString& name, LONG* units) noexcept {
    if (element == nullptr) {
        return RaiseInvalidArgument();
    }
    if (units == nullptr) {
        return RaiseInvalidPointer();
    }
    *units = 0;
    LONG index = -1;
    HRESULT hr = FindDefaultAttribute(element, host::AttributeUsageCode::kCost, name, -1, &index);
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_OK) {
        ComPtr<INetworkAttribute> attribute;
        // The name is already known at this point, so trouble reading the units does not fail the
        // choice. If the attribute cannot be fetched again, units stays 0.
        if (SUCCEEDED(element->get_Attribute(index, attribute.GetAddressOf())) && attribute) {
            attribute->get_Units(units);
        }
        return S_OK;
    }
    // The order of the units outranks the order of the attributes: a cost late in the network wins
    // over an earlier one if its units come first in the list.
    for (const LONG candidate : kImpedanceUnitOrder) {
        hr = FindCostAttributeByUnits(element, candidate, name);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_OK) {
            *units = candidate;
            break;
        }
    }
    return S_OK;
}

// Replaces the contents of names instead of adding to them. If a later read or Add fails, the
// array keeps the names added so far and its former contents are gone.
HRESULT CollectDefaultRestrictions(IDataElement* element, IStringArray* names) noexcept {
    if (element == nullptr || names == nullptr) {
        return RaiseInvalidArgument();
    }
    HRESULT hr = names->RemoveAll();
    if (FAILED(hr)) {
        return hr;
    }
    return VisitAttributes(element, [&](LONG, INetworkAttribute* attribute) noexcept {
        if (attribute == nullptr || UsageOf(attribute) != host::AttributeUsageCode::kRestriction ||
            !IsUsedByDefault(attribute)) {
            return S_OK;
        }
        HxCore::BString name;
        const HRESULT nameHr = attribute->get_Name(&name);
        return FAILED(nameHr) ? nameHr : names->Add(name);
    });
}

bool NetworkHasAttribute(const OLECHAR* name, IDataElement* element) noexcept {
    return HasAttributeNoCase(name, element);
}

bool NetworkHasAttribute(const OLECHAR* name, INetworkDataset* dataset) noexcept {
    return HasAttributeNoCase(name, dataset);
}

// A network without a hierarchy gives S_OK and a null attribute. If there are several, the first
// in network order is taken.
HRESULT FindHierarchyAttribute(IDataElement* element, INetworkAttribute** attribute) noexcept {
    return FindFirstOfUsage(element, host::AttributeUsageCode::kHierarchy, attribute);
}

HRESULT FindHierarchyAttribute(INetworkDataset* dataset, INetworkAttribute** attribute) noexcept {
    return FindFirstOfUsage(dataset, host::AttributeUsageCode::kHierarchy, attribute);
}

// Ignores case and returns the first match with a reference for the caller to release. No match is
// S_OK with a null attribute, while a null dataset is E_POINTER, unlike in FindHierarchyAttribute.
HRESULT FindNetworkAttributeByName(INetworkDataset* dataset,
                                   const OLECHAR* name,
                                   INetworkAttribute** attribute) noexcept {
    if (attribute == nullptr) {
        return E_POINTER;
    }
    *attribute = nullptr;
    if (dataset == nullptr) {
        return E_POINTER;
    }
    // A null name is searched for as an empty one, since a string view cannot be built from a null
    // pointer.
    const std::u16string_view wanted(name != nullptr ? name : u"");
    const HRESULT hr = VisitAttributes(dataset, [&](LONG, INetworkAttribute* candidate) noexcept {
        if (candidate == nullptr) {
            return S_OK;
        }
        // A name that cannot be read (out of memory) fails the look-up rather than passing for another.
        HxCore::BString candidateName;
        if (const HRESULT nameHr = candidate->get_Name(&candidateName); FAILED(nameHr)) {
            return nameHr;
        }
        if (!platform::text::EqualsNoCase(platform::com::BstrView(candidateName), wanted)) {
            return S_OK;
        }
        candidate->AddRef();
        *attribute = candidate;
        return S_FALSE;
    });
    return FAILED(hr) ? hr : S_OK;
}

// Both pointers must be valid, as they are used without a check. A failure part way leaves the
// definition with the new level count and only some of the new limits.
HRESULT CopyNetworkHierarchyLevels(IDataElement* element, ITQSolverDefinition* definition) noexcept {
    LONG levels = 0;
    HRESULT hr = element->get_HierarchyLevelCount(&levels);
    if (SUCCEEDED(hr)) {
        hr = definition->put_HierarchyLevelCount(levels);
    }
    // The last level has no upper limit to copy, so n levels give n - 1 values: with 3 levels,
    // those of levels 1 and 2 are copied, and with 1 or 0 levels none.
    for (LONG level = 1; SUCCEEDED(hr) && level < levels; ++level) {
        LONG value = 0;
        hr = element->get_HierarchyMaxValue(level, &value);
        if (SUCCEEDED(hr)) {
            hr = definition->put_HierarchyMaxValue(level, value);
        }
    }
    return hr;
}

// Gives entries that differ from name only in case the spelling of name. With "Minutes", the array
// "minutes", "Length", "MINUTES" becomes "Minutes", "Length", "Minutes"; duplicates are not
// merged.
HRESULT NormalizeNameCase(IStringArray* names, BSTR name) noexcept {
    if (names == nullptr) {
        return RaiseInvalidArgument();
    }
    const std::u16string_view wanted = platform::com::BstrView(name);
    LONG count = 0;
    HRESULT hr = names->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString element;
        hr = names->get_Element(i, &element);
        if (FAILED(hr)) {
            return hr;
        }
        const std::u16string_view text = platform::com::BstrView(element);
        if (text == wanted || !platform::text::EqualsNoCase(text, wanted)) {
            continue;
        }
        // Removing and inserting at the same index keeps the count and the positions of the other
        // entries, so the loop's count and index remain valid.
        hr = names->Remove(i);
        if (SUCCEEDED(hr)) {
            hr = names->Insert(i, name);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// The comparison respects case, unlike NormalizeNameCase. An element that cannot be read is
// skipped, and a null array or an unreadable count answers false.
bool StringArrayHoldsExactly(IStringArray* names, std::u16string_view text) noexcept {
    LONG count = 0;
    if (names == nullptr || FAILED(names->get_Count(&count))) {
        return false;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString element;
        if (SUCCEEDED(names->get_Element(i, &element)) && platform::com::BstrView(element) == text) {
            return true;
        }
    }
    return false;
}

}  // namespace meridane
