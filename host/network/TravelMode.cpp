/*
 * Keeps the settings of a travel mode in one State value and moves them between COM properties,
 * JSON text and clones. LoadFromJSON sorts the members of a text by key into a fresh State and
 * gathers unknown ones as extras; ToJSON writes the same keys and merges the extras back. Loading,
 * assigning and replacing the restriction list build a local value first and swap it in at the
 * end, so a call that fails midway leaves the mode as it was. Parameter values enter through
 * SetParameter, which keeps them unique by attribute and parameter name, ignoring case.
 */
#include "host/network/TravelMode.h"

#include <string_view>
#include <utility>

#include "host/collections/StringArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/text/case.h"

namespace host {

namespace {

// Nothing refers to this constant by name; it is there for what its constructor does during static
// initialisation, which ties the CLSID to the function that creates a TravelMode.
const ClassRegistrar kRegistrar({CLSID_TravelMode, &CreateInstance<TravelMode>});

// LoadFromJSON and ToJSON share these keys, and the comparison is exact, including case. After a
// key is renamed here, texts saved with the old spelling still load, but the old member lands
// among the extras and its setting stays at the default.
constexpr std::u16string_view kNameKey = u"name";
constexpr std::u16string_view kImpedanceKey = u"impedanceAttributeName";
constexpr std::u16string_view kTimeKey = u"timeAttributeName";
constexpr std::u16string_view kDistanceKey = u"distanceAttributeName";
constexpr std::u16string_view kRestrictionsKey = u"restrictionAttributeNames";
constexpr std::u16string_view kParametersKey = u"attributeParameterValues";
// This key and the next two belong to an entry of attributeParameterValues. At the top level of a
// travel mode they count as unknown and are kept as extras.
constexpr std::u16string_view kAttributeNameKey = u"attributeName";
constexpr std::u16string_view kParameterNameKey = u"parameterName";
constexpr std::u16string_view kValueKey = u"value";
constexpr std::u16string_view kHierarchyKey = u"useHierarchy";
constexpr std::u16string_view kUTurnKey = u"uTurnPolicy";
constexpr std::u16string_view kPrecisionKey = u"outputGeometryPrecision";
constexpr std::u16string_view kPrecisionUnitsKey = u"outputGeometryPrecisionUnits";
constexpr std::u16string_view kDirectionsKey = u"directionsAttributeText";

using State = TravelMode::State;
using ParameterValue = TravelMode::ParameterValue;

// A copy of value; throws std::bad_alloc when it cannot be made.
HxCore::Variant CopyValue(const VARIANT& value) {
    // VariantCopy duplicates a string and adds a reference to an interface, so the copy owns its
    // value independently of the source. As a failure is thrown, callers have to run inside
    // Guarded.
    HxCore::Variant copy;
    if (FAILED(VariantCopy(&copy, &value))) {
        throw std::bad_alloc();
    }
    return copy;
}

// Copies member by member because the variants need CopyValue. A member added to State must be
// added here, in SameState and in both JSON methods, or clones, comparisons and saved texts
// silently lose it.
State CopyState(const State& source) {
    State copy;
    copy.name = source.name;
    copy.impedance = source.impedance;
    copy.time = source.time;
    copy.distance = source.distance;
    copy.hasRestrictions = source.hasRestrictions;
    copy.restrictions = source.restrictions;
    copy.parameters.reserve(source.parameters.size());
    for (const ParameterValue& parameter : source.parameters) {
        copy.parameters.push_back(
            ParameterValue{parameter.attributeName, parameter.parameterName, CopyValue(parameter.value)});
    }
    copy.useHierarchy = source.useHierarchy;
    copy.uTurnPolicy = source.uTurnPolicy;
    copy.precision = CopyValue(source.precision);
    copy.precisionUnits = source.precisionUnits;
    copy.directionsText = source.directionsText;
    copy.extras = source.extras;
    return copy;
}

// Compares parameters by position, so two modes given the same parameters in a different order are
// unequal. Names are compared with case here, unlike in FindParameter. Extras are compared as
// text, so their member order counts as well.
bool SameState(const State& a, const State& b) noexcept {
    // Must come first: the loop below indexes both lists with the size of a.
    if (a.parameters.size() != b.parameters.size()) {
        return false;
    }
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const ParameterValue& p = a.parameters[i];
        const ParameterValue& q = b.parameters[i];
        if (p.attributeName != q.attributeName || p.parameterName != q.parameterName ||
            !platform::com::VariantValuesEqual(p.value, q.value)) {
            return false;
        }
    }
    // A mode without a restriction list differs from one with an empty list, which is why
    // hasRestrictions is compared besides the names.
    return a.name == b.name && a.impedance == b.impedance && a.time == b.time && a.distance == b.distance &&
           a.hasRestrictions == b.hasRestrictions && a.restrictions == b.restrictions &&
           a.useHierarchy == b.useHierarchy && a.uTurnPolicy == b.uTurnPolicy &&
           platform::com::VariantValuesEqual(a.precision, b.precision) &&
           a.precisionUnits == b.precisionUnits && a.directionsText == b.directionsText &&
           a.extras == b.extras;
}

// Lists the types PrecisionOf may convert. Booleans, dates and strings are left out on purpose of
// the check: VariantChangeTypeEx would accept them too, turning VARIANT_TRUE into -1 and the text
// "12" into 12.
bool IsNumber(VARTYPE type) noexcept {
    switch (type) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_DECIMAL:
        case VT_CY:
            return true;
        default:
            return false;
    }
}

// The precision a mode keeps: empty, or a double.
HRESULT PrecisionOf(const VARIANT& value, HxCore::Variant* precision) noexcept {
    HxCore::Variant converted;
    // Empty and null both end as VT_EMPTY, since converted is then swapped in untouched. A number
    // of any listed type ends as VT_R8: a VT_I4 of 5 becomes 5.0.
    if (value.vt != VT_EMPTY && value.vt != VT_NULL) {
        if (!IsNumber(value.vt) ||
            FAILED(VariantChangeTypeEx(&converted, &value, LOCALE_INVARIANT, 0, VT_R8))) {
            return E_INVALIDARG;
        }
    }
    // Reached on success alone, so a refused value leaves *precision as it was.
    // put_OutputGeometryPrecision relies on this when it passes the live state.
    precision->Swap(converted);
    return S_OK;
}

// The index of the parameter value of that attribute and parameter (ignoring case), or -1.
LONG FindParameter(const Vector<ParameterValue>& parameters,
                   std::u16string_view attribute,
                   std::u16string_view parameter) noexcept {
    // A linear scan that stops at the first match; SetParameter keeps the pairs unique, so there
    // is no second one to miss.
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (platform::text::EqualsNoCase(View(parameters[i].attributeName), attribute) &&
            platform::text::EqualsNoCase(View(parameters[i].parameterName), parameter)) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

// Adds the parameter value, or replaces the one of the same attribute and parameter. Throws std::bad_alloc.
void SetParameter(Vector<ParameterValue>& parameters, ParameterValue value) {
    // A replaced entry keeps its index but takes the new spelling of its names. With
    // "Speed"/"Limit" = 50 stored, setting "SPEED"/"limit" = 60 leaves one entry at the same
    // place, named "SPEED"/"limit" and holding 60.
    const LONG index = FindParameter(parameters, View(value.attributeName), View(value.parameterName));
    if (index >= 0) {
        parameters[static_cast<size_t>(index)] = std::move(value);
    } else {
        parameters.push_back(std::move(value));
    }
}

// E_INVALIDARG raised with the text "<before><key><after>".
HRESULT Refuse(std::u16string_view before, std::u16string_view key, std::u16string_view after) {
    // Building the text may throw std::bad_alloc, so this helper, like WrongType and ReadFailure
    // on top of it, is not noexcept and belongs inside Guarded.
    String text(before);
    text.append(key);
    text.append(after);
    return RaiseError(E_INVALIDARG, ITravelMode::kIid, View(text));
}

// Takes a finished text and builds no string, which lets it be noexcept where Refuse is not.
HRESULT Invalid(std::u16string_view text) noexcept {
    return RaiseError(E_INVALIDARG, ITravelMode::kIid, text);
}

HRESULT WrongType(std::u16string_view key) {
    return Refuse(u"The travel mode's \"", key, u"\" has a value of the wrong type.");
}

// A failed read of a known key: out of memory as it is, anything else as a value of the wrong type.
HRESULT ReadFailure(HRESULT hr, std::u16string_view key) {
    return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(ITravelMode::kIid) : WrongType(key);
}

// Declared ahead because the copy functions are mutually recursive: the single-value functions
// descend into objects and arrays through CopyMembers and CopyElements, which call them again for
// each entry. The recursion is as deep as the text is nested.
HRESULT CopyElement(IJSONArrayReader* from, LONG index, IJSONArrayWriter* to);

// Copies every member of from into to, whatever their kinds.
HRESULT CopyMembers(IJSONObjectReader* from, IJSONObjectWriter* to);

// Appends every element of from to to, whatever their kinds.
HRESULT CopyElements(IJSONArrayReader* from, IJSONArrayWriter* to);

// Copies the member key of from into to, whatever its kind.
HRESULT CopyMember(IJSONObjectReader* from, BSTR key, IJSONObjectWriter* to) {
    // The kind is asked for first because it selects the matching pair of read and write calls; a
    // typed read of a value of another kind fails.
    JsonValueKind kind = JsonValueKind::Missing;
    if (const HRESULT hr = from->GetValueKind(key, &kind); FAILED(hr)) {
        return hr;
    }
    switch (kind) {
        case JsonValueKind::Missing:
            return S_OK;
        case JsonValueKind::Null:
            return to->WriteNull(key);
        case JsonValueKind::Boolean: {
            VARIANT_BOOL value = VARIANT_FALSE;
            const HRESULT hr = from->ReadBoolean(key, &value, nullptr);
            return FAILED(hr) ? hr : to->WriteBoolean(key, value);
        }
        // Goes through a variant so that the number is passed on in the type the reader chose,
        // without forcing it into an integer or a double here.
        case JsonValueKind::Number: {
            HxCore::Variant value;
            const HRESULT hr = from->ReadVariant(key, &value, nullptr);
            return FAILED(hr) ? hr : to->WriteVariant(key, value);
        }
        case JsonValueKind::String: {
            HxCore::BString value;
            const HRESULT hr = from->ReadString(key, &value, nullptr);
            return FAILED(hr) ? hr : to->WriteString(key, value);
        }
        // The inner reader is opened before the target is created, so a failed read adds no empty
        // object to the output. A failure further down leaves the target partly filled;
        // LoadFromJSON and ToJSON then give up the whole writer.
        case JsonValueKind::Object: {
            ComPtr<IJSONObjectReader> inner;
            ComPtr<IJSONObjectWriter> target;
            if (const HRESULT hr = from->ReadObject(key, inner.GetAddressOf(), nullptr); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = to->CreateObject(key, target.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            return CopyMembers(inner.Get(), target.Get());
        }
        case JsonValueKind::Array: {
            ComPtr<IJSONArrayReader> inner;
            ComPtr<IJSONArrayWriter> target;
            if (const HRESULT hr = from->ReadArray(key, inner.GetAddressOf(), nullptr); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = to->CreateArray(key, target.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            return CopyElements(inner.Get(), target.Get());
        }
    }
    // Reached only by a kind that has no case above; a new JsonValueKind needs a case here and in
    // CopyElement.
    return E_UNEXPECTED;
}

// Appends element index of from to to, whatever its kind.
HRESULT CopyElement(IJSONArrayReader* from, LONG index, IJSONArrayWriter* to) {
    JsonValueKind kind = JsonValueKind::Missing;
    if (const HRESULT hr = from->GetValueKind(index, &kind); FAILED(hr)) {
        return hr;
    }
    switch (kind) {
        // Unlike a missing member, which CopyMember leaves out, a missing element is written as
        // null. Dropping it would move every later element one place forward.
        case JsonValueKind::Missing:
        case JsonValueKind::Null:
            return to->AddNull();
        case JsonValueKind::Boolean: {
            VARIANT_BOOL value = VARIANT_FALSE;
            const HRESULT hr = from->ReadBoolean(index, &value, nullptr);
            return FAILED(hr) ? hr : to->AddBoolean(value);
        }
        case JsonValueKind::Number: {
            HxCore::Variant value;
            const HRESULT hr = from->ReadVariant(index, &value, nullptr);
            return FAILED(hr) ? hr : to->AddVariant(value);
        }
        case JsonValueKind::String: {
            HxCore::BString value;
            const HRESULT hr = from->ReadString(index, &value, nullptr);
            return FAILED(hr) ? hr : to->AddString(value);
        }
        case JsonValueKind::Object: {
            ComPtr<IJSONObjectReader> inner;
            ComPtr<IJSONObjectWriter> target;
            if (const HRESULT hr = from->ReadObject(index, inner.GetAddressOf(), nullptr); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = to->AddObject(target.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            return CopyMembers(inner.Get(), target.Get());
        }
        // Nested arrays follow the same order as nested objects: open the source, append the
        // target, then copy into it.
        case JsonValueKind::Array: {
            ComPtr<IJSONArrayReader> inner;
            ComPtr<IJSONArrayWriter> target;
            if (const HRESULT hr = from->ReadArray(index, inner.GetAddressOf(), nullptr); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = to->AddArray(target.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            return CopyElements(inner.Get(), target.Get());
        }
    }
    return E_UNEXPECTED;
}

// Walks the members by index, so the target receives them in the order the reader lists them. The
// first failure ends the copy, with the members before it already written.
HRESULT CopyMembers(IJSONObjectReader* from, IJSONObjectWriter* to) {
    LONG count = 0;
    if (const HRESULT hr = from->get_Count(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString key;
        if (const HRESULT hr = from->GetKey(i, &key); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = CopyMember(from, key, to); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CopyElements(IJSONArrayReader* from, IJSONArrayWriter* to) {
    LONG length = 0;
    if (const HRESULT hr = from->get_Length(&length); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < length; ++i) {
        if (const HRESULT hr = CopyElement(from, i, to); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// A text member into *target (kept when missing or null); the reader's failure for a value of another kind.
HRESULT ReadText(IJSONObjectReader* reader, BSTR key, String* target) {
    // Returns the reader's failure without raising error information, because the callers word it
    // differently: LoadFromJSON names the key, ReadParameters speaks of a parameter value.
    HxCore::BString value;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (const HRESULT hr = reader->ReadString(key, &value, &found); FAILED(hr)) {
        return hr;
    }
    if (found != VARIANT_FALSE) {
        target->assign(value.View());
    }
    return S_OK;
}

// The restriction list of the text into *state; E_INVALIDARG raised for anything but an array of texts.
HRESULT ReadRestrictions(IJSONObjectReader* reader, BSTR key, State* state) {
    ComPtr<IJSONArrayReader> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (const HRESULT hr = reader->ReadArray(key, array.GetAddressOf(), &found); FAILED(hr)) {
        return ReadFailure(hr, kRestrictionsKey);
    }
    // A missing or null list leaves *state alone, so hasRestrictions keeps its default. An empty
    // array goes on and ends as a list with no names, which is a different state.
    if (found == VARIANT_FALSE) {
        return S_OK;
    }
    LONG length = 0;
    if (const HRESULT hr = array->get_Length(&length); FAILED(hr)) {
        return hr;
    }
    Vector<String> names;
    for (LONG i = 0; i < length; ++i) {
        HxCore::BString name;
        VARIANT_BOOL present = VARIANT_FALSE;
        const HRESULT hr = array->ReadString(i, &name, &present);
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        // A null element is reported as not present rather than as a failure, so both tests are
        // needed to refuse it. ["Oneway", null] is turned down as a whole.
        if (FAILED(hr) || present == VARIANT_FALSE) {
            return Refuse(u"The travel mode's \"", kRestrictionsKey, u"\" holds a value that is no text.");
        }
        names.emplace_back(name.View());
    }
    // The flag and the names change together, after every element has been read.
    state->hasRestrictions = true;
    state->restrictions.swap(names);
    return S_OK;
}

// The parameter values of the text into *state; E_INVALIDARG raised for anything but an array of
// {attributeName, parameterName, value} objects with an attribute name and a scalar value.
HRESULT ReadParameters(IJSONObjectReader* reader, BSTR key, State* state) {
    ComPtr<IJSONArrayReader> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (const HRESULT hr = reader->ReadArray(key, array.GetAddressOf(), &found); FAILED(hr)) {
        return ReadFailure(hr, kParametersKey);
    }
    if (found == VARIANT_FALSE) {
        return S_OK;
    }
    LONG length = 0;
    if (const HRESULT hr = array->get_Length(&length); FAILED(hr)) {
        return hr;
    }
    // The three key strings are made once and reused for every entry. TextOrThrow throws when a
    // string cannot be allocated, which the Guarded call around LoadFromJSON turns into an error
    // result.
    const HxCore::BString attributeKey = TextOrThrow(kAttributeNameKey);
    const HxCore::BString parameterKey = TextOrThrow(kParameterNameKey);
    const HxCore::BString valueKey = TextOrThrow(kValueKey);
    Vector<ParameterValue> parameters;
    for (LONG i = 0; i < length; ++i) {
        ComPtr<IJSONObjectReader> entry;
        VARIANT_BOOL present = VARIANT_FALSE;
        HRESULT hr = array->ReadObject(i, entry.GetAddressOf(), &present);
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        // As in the restriction list, a null entry comes back as not present and is refused like a
        // number or a text.
        if (FAILED(hr) || present == VARIANT_FALSE) {
            return Refuse(u"The travel mode's \"", kParametersKey, u"\" holds a value that is no object.");
        }
        ParameterValue parameter;
        hr = ReadText(entry.Get(), attributeKey, &parameter.attributeName);
        if (SUCCEEDED(hr)) {
            hr = ReadText(entry.Get(), parameterKey, &parameter.parameterName);
        }
        // One check serves both name reads, because the second is skipped once the first has
        // failed. Memory failure is told apart first, so that it is not reported as a badly typed
        // name.
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        if (FAILED(hr)) {
            return Invalid(u"A parameter value of the travel mode has a name that is no text.");
        }
        // Catches a missing, null or empty attribute name alike. The parameter name has no such
        // check and may stay empty.
        if (parameter.attributeName.empty()) {
            return Invalid(u"A parameter value of the travel mode has no attribute name.");
        }
        VARIANT_BOOL valueFound = VARIANT_FALSE;
        hr = entry->ReadVariant(valueKey, &parameter.value, &valueFound);
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        if (FAILED(hr)) {
            return Invalid(u"A parameter value of the travel mode is no number, text or boolean.");
        }
        // Entries of the same attribute and parameter collapse, the later one winning in the place
        // of the earlier. Three entries of which two share their names give two parameter values.
        SetParameter(parameters, std::move(parameter));
    }
    state->parameters.swap(parameters);
    return S_OK;
}

}  // namespace

HRESULT TravelMode::put_Name(BSTR name) noexcept {
    return AssignText<"ITravelMode.put_Name", ITravelMode>(&state_.name, name);
}

HRESULT TravelMode::get_Name(BSTR* name) noexcept {
    return AnswerText<"ITravelMode.get_Name", ITravelMode>(name, View(state_.name));
}

// Replaces the whole mode and does not merge: a setting the text leaves out returns to its default
// instead of keeping the value it had before the call.
HRESULT TravelMode::LoadFromJSON(BSTR json) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.LoadFromJSON">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITravelMode::kIid, [&] {
        ComPtr<IJSONObjectReader> reader;
        const HRESULT parsed = platform::json::Parse(platform::com::BstrView(json), reader.GetAddressOf());
        // Running out of memory is kept apart from a malformed text, so that the caller does not
        // blame the input for it.
        if (parsed == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        if (FAILED(parsed)) {
            return Fail(E_INVALIDARG, u"The travel mode text is not a JSON object.");
        }
        LONG count = 0;
        if (const HRESULT hr = reader->get_Count(&count); FAILED(hr)) {
            return hr;
        }
        // Everything is read into this fresh State; state_ is not touched before the swap at the
        // end.
        State loaded;
        // The writer is created when the first unknown key turns up, so a text with known keys
        // alone never needs one.
        ComPtr<IJSONObjectWriter> extras;
        bool anyExtra = false;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString key;
            if (const HRESULT hr = reader->GetKey(i, &key); FAILED(hr)) {
                return hr;
            }
            const std::u16string_view name = key.View();
            // Picks the target for the plain text members; null means the key is none of them and
            // the branches below decide. The comparison is exact, so "Name" is not the name but an
            // extra.
            String* text = name == kNameKey         ? &loaded.name
                           : name == kImpedanceKey  ? &loaded.impedance
                           : name == kTimeKey       ? &loaded.time
                           : name == kDistanceKey   ? &loaded.distance
                           : name == kDirectionsKey ? &loaded.directionsText
                                                    : nullptr;
            if (text) {
                if (const HRESULT hr = ReadText(reader.Get(), key, text); FAILED(hr)) {
                    return ReadFailure(hr, name);
                }
            } else if (name == kRestrictionsKey) {
                if (const HRESULT hr = ReadRestrictions(reader.Get(), key, &loaded); FAILED(hr)) {
                    return hr;
                }
            } else if (name == kParametersKey) {
                if (const HRESULT hr = ReadParameters(reader.Get(), key, &loaded); FAILED(hr)) {
                    return hr;
                }
            } else if (name == kHierarchyKey) {
                VARIANT_BOOL use = VARIANT_FALSE;
                VARIANT_BOOL found = VARIANT_FALSE;
                if (const HRESULT hr = reader->ReadBoolean(key, &use, &found); FAILED(hr)) {
                    return ReadFailure(hr, name);
                }
                // A null counts as false here, whatever the default is, because found is then not
                // set.
                loaded.useHierarchy = found != VARIANT_FALSE && use != VARIANT_FALSE;
            } else if (name == kUTurnKey || name == kPrecisionUnitsKey) {
                // Starts from the default, so that a read which stores nothing leaves the default
                // in place when value is written back below.
                LONG value = name == kUTurnKey ? loaded.uTurnPolicy : loaded.precisionUnits;
                if (const HRESULT hr = reader->ReadInteger(key, &value, nullptr); FAILED(hr)) {
                    return ReadFailure(hr, name);
                }
                // The policy alone is checked against a range, the same one put_UTurnPolicy
                // enforces. The precision units share this branch but are stored as read.
                if (name == kUTurnKey &&
                    (value < UTurnPolicy::kNever || value > UTurnPolicy::kAtDeadEndsAndIntersections)) {
                    return Fail(E_INVALIDARG, u"The travel mode's \"uTurnPolicy\" is not 0 to 3.");
                }
                (name == kUTurnKey ? loaded.uTurnPolicy : loaded.precisionUnits) = value;
            } else if (name == kPrecisionKey) {
                HxCore::Variant value;
                if (const HRESULT hr = reader->ReadVariant(key, &value, nullptr); FAILED(hr)) {
                    return ReadFailure(hr, name);
                }
                // A null gives an empty precision and a number a double. A text such as "12" is
                // refused even though it could be converted.
                if (FAILED(PrecisionOf(value, &loaded.precision))) {
                    return WrongType(name);
                }
            } else {
                // Members this class does not know are carried along instead of refused. Loading
                // {"name":"Truck","color":"red"} sets the name, keeps color, and ToJSON writes
                // both again.
                if (!extras) {
                    if (const HRESULT hr = platform::json::CreateWriter(extras.GetAddressOf()); FAILED(hr)) {
                        return hr;
                    }
                }
                if (const HRESULT hr = CopyMember(reader.Get(), key, extras.Get()); FAILED(hr)) {
                    return hr;
                }
                anyExtra = true;
            }
        }
        // The extras are kept as text and not as a JSON object, so State can copy and compare them
        // like any other string. Without unknown members the text stays empty and ToJSON skips its
        // merge.
        if (anyExtra) {
            if (const HRESULT hr = platform::json::ToText(extras.Get(), -1, &loaded.extras); FAILED(hr)) {
                return hr;
            }
        }
        // The single point where the mode changes; every return above leaves it as it was. The
        // former state is released together with loaded.
        std::swap(state_, loaded);
        return S_OK;
    });
}

// Each step runs only while hr is a success, so the first failure skips the rest and is reported
// in one place near the end. *json stays null unless the whole text was made.
HRESULT TravelMode::ToJSON(BSTR* json) noexcept {
    if (const HRESULT hr = EnterChecked<"ITravelMode.ToJSON", ITravelMode>(json); FAILED(hr)) {
        return hr;
    }
    *json = nullptr;
    return Guarded(ITravelMode::kIid, [&] {
        ComPtr<IJSONObjectWriter> writer;
        if (const HRESULT hr = platform::json::CreateWriter(writer.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        // TextOrThrow throws when memory runs out, and Guarded catches it, so the write calls
        // below need no null checks on their strings.
        const auto writeText = [&](std::u16string_view key, const String& value) {
            return writer->WriteString(TextOrThrow(key), TextOrThrow(View(value)));
        };
        HRESULT hr = writeText(kNameKey, state_.name);
        if (SUCCEEDED(hr)) {
            hr = writeText(kImpedanceKey, state_.impedance);
        }
        if (SUCCEEDED(hr)) {
            hr = writeText(kTimeKey, state_.time);
        }
        if (SUCCEEDED(hr)) {
            hr = writeText(kDistanceKey, state_.distance);
        }
        // The key is left out when there is no list and written as [] when the list is empty,
        // which is how LoadFromJSON tells the two apart again.
        if (SUCCEEDED(hr) && state_.hasRestrictions) {
            ComPtr<IJSONArrayWriter> names;
            hr = writer->CreateArray(TextOrThrow(kRestrictionsKey), names.GetAddressOf());
            for (size_t i = 0; SUCCEEDED(hr) && i < state_.restrictions.size(); ++i) {
                hr = names->AddString(TextOrThrow(View(state_.restrictions[i])));
            }
        }
        // Unlike the restrictions, this array is written even without entries, as an empty list
        // and no list mean the same for parameters.
        if (SUCCEEDED(hr)) {
            ComPtr<IJSONArrayWriter> parameters;
            hr = writer->CreateArray(TextOrThrow(kParametersKey), parameters.GetAddressOf());
            const HxCore::BString attributeKey = TextOrThrow(kAttributeNameKey);
            const HxCore::BString parameterKey = TextOrThrow(kParameterNameKey);
            const HxCore::BString valueKey = TextOrThrow(kValueKey);
            for (size_t i = 0; SUCCEEDED(hr) && i < state_.parameters.size(); ++i) {
                const ParameterValue& parameter = state_.parameters[i];
                ComPtr<IJSONObjectWriter> entry;
                hr = parameters->AddObject(entry.GetAddressOf());
                if (SUCCEEDED(hr)) {
                    hr = entry->WriteString(attributeKey, TextOrThrow(View(parameter.attributeName)));
                }
                if (SUCCEEDED(hr)) {
                    hr = entry->WriteString(parameterKey, TextOrThrow(View(parameter.parameterName)));
                }
                if (SUCCEEDED(hr)) {
                    hr = entry->WriteVariant(valueKey, parameter.value);
                }
            }
        }
        if (SUCCEEDED(hr)) {
            hr = writer->WriteBoolean(TextOrThrow(kHierarchyKey),
                                      state_.useHierarchy ? VARIANT_TRUE : VARIANT_FALSE);
        }
        if (SUCCEEDED(hr)) {
            hr = writer->WriteInteger(TextOrThrow(kUTurnKey), state_.uTurnPolicy);
        }
        if (SUCCEEDED(hr)) {
            // Holds VT_EMPTY or a double, the two forms PrecisionOf lets through.
            hr = writer->WriteVariant(TextOrThrow(kPrecisionKey), state_.precision);
        }
        if (SUCCEEDED(hr)) {
            hr = writer->WriteInteger(TextOrThrow(kPrecisionUnitsKey), state_.precisionUnits);
        }
        if (SUCCEEDED(hr)) {
            hr = writeText(kDirectionsKey, state_.directionsText);
        }
        // Extras come last, after the known members, so a loaded text may come back with its
        // members in another order. They cannot repeat a key written above, because LoadFromJSON
        // files a member as extra only if it matches none of those keys.
        if (SUCCEEDED(hr) && !state_.extras.empty()) {
            ComPtr<IJSONObjectReader> extras;
            hr = platform::json::Parse(std::string_view(state_.extras), extras.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = CopyMembers(extras.Get(), writer.Get());
            }
        }
        std::string text;
        if (SUCCEEDED(hr)) {
            hr = platform::json::ToText(writer.Get(), -1, &text);
        }
        // Failures of all the steps above arrive here; an allocation that threw instead has
        // already left through Guarded.
        if (FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(ITravelMode::kIid)
                                       : Fail(hr, u"The travel mode cannot be written as JSON.");
        }
        if (FAILED(platform::com::BstrFromUtf8(text, json))) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        return S_OK;
    });
}

// Attribute names are held as plain text. Nothing in this class looks them up in a network, so a
// name that matches no attribute is not noticed here.
HRESULT TravelMode::put_ImpedanceAttributeName(BSTR name) noexcept {
    return AssignText<"ITravelMode.put_ImpedanceAttributeName", ITravelMode>(&state_.impedance, name);
}

HRESULT TravelMode::get_ImpedanceAttributeName(BSTR* name) noexcept {
    return AnswerText<"ITravelMode.get_ImpedanceAttributeName", ITravelMode>(name, View(state_.impedance));
}

HRESULT TravelMode::put_TimeAttributeName(BSTR name) noexcept {
    return AssignText<"ITravelMode.put_TimeAttributeName", ITravelMode>(&state_.time, name);
}

HRESULT TravelMode::get_TimeAttributeName(BSTR* name) noexcept {
    return AnswerText<"ITravelMode.get_TimeAttributeName", ITravelMode>(name, View(state_.time));
}

HRESULT TravelMode::put_DistanceAttributeName(BSTR name) noexcept {
    return AssignText<"ITravelMode.put_DistanceAttributeName", ITravelMode>(&state_.distance, name);
}

HRESULT TravelMode::get_DistanceAttributeName(BSTR* name) noexcept {
    return AnswerText<"ITravelMode.get_DistanceAttributeName", ITravelMode>(name, View(state_.distance));
}

// Takes a copy of the names, so later changes to the caller's array do not reach the mode. Null
// removes the list; an empty array sets a list without names.
HRESULT TravelMode::putref_RestrictionAttributeNames(IStringArray* names) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.putref_RestrictionAttributeNames">(); FAILED(hr)) {
        return hr;
    }
    if (!names) {
        state_.hasRestrictions = false;
        state_.restrictions.clear();
        return S_OK;
    }
    return Guarded(ITravelMode::kIid, [&] {
        LONG count = 0;
        if (const HRESULT hr = names->get_Count(&count); FAILED(hr)) {
            return hr;
        }
        // Collected apart from the state, so that an element which cannot be read leaves the
        // former list in force.
        Vector<String> copy;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            if (const HRESULT hr = names->get_Element(i, &name); FAILED(hr)) {
                return hr;
            }
            copy.emplace_back(name.View());
        }
        state_.restrictions.swap(copy);
        state_.hasRestrictions = true;
        return S_OK;
    });
}

// Builds a new array on every call; changing it has no effect on the mode until it is given back
// through the setter.
HRESULT TravelMode::get_RestrictionAttributeNames(IStringArray** names) noexcept {
    if (const HRESULT hr = EnterChecked<"ITravelMode.get_RestrictionAttributeNames", ITravelMode>(names);
        FAILED(hr)) {
        return hr;
    }
    *names = nullptr;
    // No list is a success with a null pointer, so callers have to test the pointer and not just
    // the result.
    if (!state_.hasRestrictions) {
        return S_OK;
    }
    ComPtr<StringArray> made = StringArray::Make();
    if (!made) {
        return RaiseOutOfMemory(ITravelMode::kIid);
    }
    // The smart pointer owns the array until it is detached at the end, so the early returns
    // release it and *names stays null.
    for (const String& name : state_.restrictions) {
        const HxCore::BString text(View(name));
        if (text.IsNull()) {
            return RaiseOutOfMemory(ITravelMode::kIid);
        }
        if (const HRESULT hr = made->Add(text); FAILED(hr)) {
            return hr;
        }
    }
    *names = static_cast<IStringArray*>(made.Detach());
    return S_OK;
}

HRESULT TravelMode::get_AttributeParameterValueCount(LONG* count) noexcept {
    return AnswerValue<"ITravelMode.get_AttributeParameterValueCount", ITravelMode>(
        count, static_cast<LONG>(state_.parameters.size()));
}

// All three outputs are required; a caller interested in the value alone still has to pass both
// name pointers.
HRESULT TravelMode::GetAttributeParameterValue(LONG index,
                                               BSTR* attributeName,
                                               BSTR* parameterName,
                                               VARIANT* value) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.GetAttributeParameterValue">(); FAILED(hr)) {
        return hr;
    }
    if (!attributeName || !parameterName || !value) {
        return NullPointer();
    }
    *attributeName = nullptr;
    *parameterName = nullptr;
    // Initialised and not cleared, because an out parameter may hold garbage on entry. As this
    // comes before the index check, the caller can clear all three outputs after any later
    // failure.
    VariantInit(value);
    // Indexes count from 0: with two parameter values, 0 and 1 are accepted, -1 and 2 are refused.
    if (index < 0 || static_cast<size_t>(index) >= state_.parameters.size()) {
        return Fail(E_INVALIDARG, u"Parameter value index out of range.");
    }
    const ParameterValue& parameter = state_.parameters[static_cast<size_t>(index)];
    // All three copies are made before any output is set, so a failed allocation cannot leave the
    // caller with a name but no value.
    HxCore::BString attribute(View(parameter.attributeName));
    HxCore::BString name(View(parameter.parameterName));
    HxCore::Variant copy;
    if (attribute.IsNull() || name.IsNull() || FAILED(VariantCopy(&copy, &parameter.value))) {
        return RaiseOutOfMemory(ITravelMode::kIid);
    }
    *attributeName = attribute.Detach();
    *parameterName = name.Detach();
    return copy.Detach(value);
}

HRESULT TravelMode::SetAttributeParameterValue(BSTR attributeName,
                                               BSTR parameterName,
                                               VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.SetAttributeParameterValue">(); FAILED(hr)) {
        return hr;
    }
    // The same rule as in ReadParameters: the attribute name is required, the parameter name may
    // be empty.
    if (platform::com::BstrView(attributeName).empty()) {
        return Fail(E_INVALIDARG, u"A parameter value needs an attribute name.");
    }
    return Guarded(ITravelMode::kIid, [&] {
        // The new entry is complete, with its own copy of the caller's variant, before
        // SetParameter looks at the list. A failed copy therefore leaves the list unchanged.
        SetParameter(state_.parameters,
                     ParameterValue{String(platform::com::BstrView(attributeName)),
                                    String(platform::com::BstrView(parameterName)), CopyValue(value)});
        return S_OK;
    });
}

HRESULT TravelMode::RemoveAttributeParameterValue(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.RemoveAttributeParameterValue">(); FAILED(hr)) {
        return hr;
    }
    if (index < 0 || static_cast<size_t>(index) >= state_.parameters.size()) {
        return Fail(E_INVALIDARG, u"Parameter value index out of range.");
    }
    // Later entries move down by one. To remove several, go from the highest index to the lowest;
    // removing 0 first turns the former 1 into 0.
    state_.parameters.erase(state_.parameters.begin() + index);
    return S_OK;
}

HRESULT TravelMode::put_UseHierarchy(VARIANT_BOOL use) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.put_UseHierarchy">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value counts as true, and the getter answers VARIANT_TRUE for it: put 1 and -1
    // comes back.
    state_.useHierarchy = use != VARIANT_FALSE;
    return S_OK;
}

HRESULT TravelMode::get_UseHierarchy(VARIANT_BOOL* use) noexcept {
    return AnswerValue<"ITravelMode.get_UseHierarchy", ITravelMode>(
        use, state_.useHierarchy ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT TravelMode::put_UTurnPolicy(LONG policy) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.put_UTurnPolicy">(); FAILED(hr)) {
        return hr;
    }
    // A policy out of range is refused before the assignment, so the former policy stays in force.
    // LoadFromJSON applies the same limits and both must change together.
    if (policy < UTurnPolicy::kNever || policy > UTurnPolicy::kAtDeadEndsAndIntersections) {
        return Fail(E_INVALIDARG, u"The U-turn policy is not 0 to 3.");
    }
    state_.uTurnPolicy = policy;
    return S_OK;
}

HRESULT TravelMode::get_UTurnPolicy(LONG* policy) noexcept {
    return AnswerValue<"ITravelMode.get_UTurnPolicy", ITravelMode>(policy, state_.uTurnPolicy);
}

HRESULT TravelMode::put_OutputGeometryPrecision(VARIANT precision) noexcept {
    if (const HRESULT hr = EnterOperation<"ITravelMode.put_OutputGeometryPrecision">(); FAILED(hr)) {
        return hr;
    }
    // Writes straight into the live state, which is sound because PrecisionOf stores nothing when
    // it refuses a value. An empty or null variant clears the precision.
    if (FAILED(PrecisionOf(precision, &state_.precision))) {
        return Fail(E_INVALIDARG, u"The output geometry precision is not a number.");
    }
    return S_OK;
}

HRESULT TravelMode::get_OutputGeometryPrecision(VARIANT* precision) noexcept {
    if (const HRESULT hr = EnterChecked<"ITravelMode.get_OutputGeometryPrecision", ITravelMode>(precision);
        FAILED(hr)) {
        return hr;
    }
    // Needed before the copy: VariantCopy clears its destination first, and would try to free
    // whatever an uninitialised variant seems to hold.
    VariantInit(precision);
    return VariantCopy(precision, &state_.precision);
}

// The units are stored apart from the precision; changing them does not convert the number already
// set.
HRESULT TravelMode::put_OutputGeometryPrecisionUnits(LONG units) noexcept {
    return AssignValue<"ITravelMode.put_OutputGeometryPrecisionUnits">(&state_.precisionUnits, units);
}

HRESULT TravelMode::get_OutputGeometryPrecisionUnits(LONG* units) noexcept {
    return AnswerValue<"ITravelMode.get_OutputGeometryPrecisionUnits", ITravelMode>(units,
                                                                                    state_.precisionUnits);
}

HRESULT TravelMode::put_DirectionsAttributeText(BSTR text) noexcept {
    return AssignText<"ITravelMode.put_DirectionsAttributeText", ITravelMode>(&state_.directionsText, text);
}

HRESULT TravelMode::get_DirectionsAttributeText(BSTR* text) noexcept {
    return AnswerText<"ITravelMode.get_DirectionsAttributeText", ITravelMode>(text,
                                                                              View(state_.directionsText));
}

// IClone

HRESULT TravelMode::Clone(IClone** clone) noexcept {
    // Makes an independent mode with copies of its own of all settings, extras included, so later
    // changes to one do not show in the other.
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    return Guarded(IClone::kIid, [&] {
        ComPtr<TravelMode> copy = Make();
        if (!copy) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        // CopyState may throw; the smart pointer then releases the new object and *clone stays
        // null.
        copy->state_ = CopyState(state_);
        *clone = static_cast<IClone*>(copy.Detach());
        return S_OK;
    });
}

HRESULT TravelMode::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    // The cast finds the concrete class behind the interface, whose private state is read
    // directly. Any other cloneable object gives null and is refused.
    const TravelMode* other = dynamic_cast<const TravelMode*>(source);
    if (!other) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a travel mode.");
    }
    if (other == this) {
        return S_OK;
    }
    return Guarded(IClone::kIid, [&] {
        // Copied first and swapped after, so running out of memory halfway leaves this mode with
        // its former settings. The early return above spares a self-assignment this work.
        State copy = CopyState(other->state_);
        std::swap(state_, copy);
        return S_OK;
    });
}

HRESULT TravelMode::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    // An object of another class is simply not equal: the answer is false with a success code,
    // where Assign raises an error for the same object.
    const TravelMode* that = dynamic_cast<const TravelMode*>(other);
    *equal = that && SameState(state_, that->state_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Asks whether both are the same object, not whether they hold the same settings; a fresh clone is
// equal to its source but not identical to it.
HRESULT TravelMode::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

}  // namespace host
