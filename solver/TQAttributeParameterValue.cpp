/*
 * Implements a COM object that pairs an attribute name and a parameter name with one typed value,
 * and stores it as a stream, as XML and as JSON. The declared type rules: SetValue converts a new
 * value to it or leaves VT_NULL, so the readers set the type before the value. Load and the XML
 * reader build a State aside and commit it with TakeState, while the JSON reader writes straight
 * into the object's state. Arrays are SAFEARRAYs in memory and go into documents as platform array
 * objects or, for older XML namespaces, as separated text.
 */
#include "solver/TQAttributeParameterValue.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/delimited.h"
#include "platform/hxcore/persist.h"
#include "platform/json/olm.h"
#include "platform/xml/xmlns.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "solver/DocumentVersionSupport.h"

namespace meridane {

namespace {

// Written both as the XML type name and as the JSON "type" member, so changing it changes both
// formats.
constexpr const OLECHAR* kTypeName = u"TQAttributeParameterValue";
constexpr LCID kLcidEnglishUS = 1033;
// Array values are written as one ";"-separated text into documents of namespace versions below this one.
constexpr LONG kArrayObjectNamespaceVersion = 5;
constexpr LONG kMinDocumentVersion = 2;
// Save writes this number first and Load refuses a greater one, so a change to the stream layout
// needs a higher number here and a branch in Load for the old layout.
constexpr uint16_t kStreamVersion = 0;

using platform::com::BstrView;

// Clears the array bit alone: VT_ARRAY | VT_R8 gives VT_R8. VT_BYREF stays in, so a by-reference
// type does not pass IsSupportedBaseType.
VARTYPE BaseType(VARTYPE type) noexcept {
    return static_cast<VARTYPE>(type & ~VT_ARRAY);
}

// The element switches in this file rely on this list: their default branches take whatever it
// admits beyond the named cases. A type added here needs its own branch in each of them.
bool IsSupportedBaseType(VARTYPE type) noexcept {
    switch (type) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_BSTR:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// A decimal number written with either separator, rewritten for the en-US parser, where "," groups digits
// and "." is the decimal point: "1.234,5" and "1 234,5" become "1,234.5", "3,5" becomes "3.5", "1.500.000"
// becomes "1,500,000". The positions are those of the text as given.
void NormaliseNumberText(std::u16string* text) noexcept {
    // Taken before the spaces turn into commas, so that in "1 234,5" the first comma is the one at
    // position 5 and not the former space at 1.
    const size_t firstComma = text->find(u',');
    const size_t lastComma = text->rfind(u',');
    const size_t firstPoint = text->find(u'.');
    const size_t lastPoint = text->rfind(u'.');
    const bool hasComma = firstComma != std::u16string::npos;
    const bool hasPoint = firstPoint != std::u16string::npos;
    // A comma at the very end has no digits after it and is not taken for a decimal separator.
    const bool commaIsLast = hasComma && firstComma == text->size() - 1;
    for (char16_t& c : *text) {
        if (c == u' ') {
            c = u',';
        }
    }
    // For "1.234,5" the first point is at 1 and the first comma at 5: the point becomes a comma,
    // then position 5 becomes the point. "1,234.5" has its comma first, matches no branch and
    // stays as it is. In the next branch a lone comma counts as decimal, so "1,234" becomes
    // "1.234".
    if (hasPoint && hasComma && !commaIsLast && firstPoint < firstComma) {
        for (char16_t& c : *text) {
            if (c == u'.') {
                c = u',';
            }
        }
        (*text)[firstComma] = u'.';
    } else if (hasComma && firstComma == lastComma && !commaIsLast && !hasPoint) {
        (*text)[firstComma] = u'.';
    } else if (hasPoint && firstPoint != lastPoint && (!hasComma || commaIsLast)) {
        // Two or more points can only group digits. A single point is left as the decimal point,
        // so "1.500" still means one and a half.
        for (char16_t& c : *text) {
            if (c == u'.') {
                c = u',';
            }
        }
    }
}

// value converted in place to type: a text becoming a single or double is normalised and parsed as en-US,
// everything else converts in the user's locale.
HRESULT ConvertTo(VARIANT* value, VARTYPE type) noexcept {
    if (value->vt == VT_BSTR && (type == VT_R4 || type == VT_R8)) {
        // Copying the text can throw, and an exception must not leave this noexcept function, so
        // the work runs inside CallAtBoundary.
        return platform::com::CallAtBoundary([&] {
            std::u16string text(BstrView(value->bstrVal));
            NormaliseNumberText(&text);
            HxCore::Variant normalised{std::u16string_view(text)};
            // A text variant whose BSTR could not be allocated shows it by a type other than
            // VT_BSTR.
            if (normalised.vt != VT_BSTR) {
                return E_OUTOFMEMORY;
            }
            return VariantToText(value, &normalised, kLcidEnglishUS, VARIANT_NOUSEROVERRIDE, type);
        });
    }
    return VariantToText(value, value, LOCALE_USER_DEFAULT, 0, type);
}

// The array of a value whose type carries VT_ARRAY, when it is one-dimensional with lower bound 0 and at
// least one element; null otherwise.
SAFEARRAY* ValidVector(const VARIANT& value) noexcept {
    // A by-reference variant holds a pointer to the array pointer, so reading parray from it would
    // give the wrong address.
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || !value.parray) {
        return nullptr;
    }
    SAFEARRAY* array = value.parray;
    LONG lower = 0;
    // Callers index from 0 to count - 1, which holds only with a lower bound of 0 and a single
    // dimension.
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) || lower != 0 ||
        platform::com::SafeArrayElementCount(array) == 0) {
        return nullptr;
    }
    return array;
}

// Only asks: the reference gained by the query is released when answer goes out of scope. A null
// object answers nothing.
bool AnswersInterface(IUnknown* object, REFIID iid) noexcept {
    ComPtr<IUnknown> answer;
    return object && SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())));
}

// The elements of a valid array value as texts joined by separator; an element that gives no text adds an
// empty one. Anything but a valid array gives an empty text. Throws std::bad_alloc.
std::u16string JoinSafeArray(const VARIANT& value, std::u16string_view separator) {
    std::u16string joined;
    SAFEARRAY* array = ValidVector(value);
    if (!array) {
        return joined;
    }
    const VARTYPE base = BaseType(value.vt);
    const ULONG count = platform::com::SafeArrayElementCount(array);
    for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
        // The separator goes in before the element is read, so an element that fails still keeps
        // its place: 1, a failure and 3 give "1;;3" with ";".
        if (i > 0) {
            joined += separator;
        }
        HxCore::Variant element;
        void* slot = nullptr;
        if (!IsSupportedBaseType(base) || FAILED(SafeArrayPtrOfIndex(array, &i, &slot))) {
            continue;
        }
        if (base == VT_BSTR) {
            // The slot holds the array's own BSTR. Its characters are copied and the array keeps
            // the string.
            joined += BstrView(*static_cast<BSTR*>(slot));
            continue;
        }
        // The element as a plain variant of the base type, so that one conversion covers every type.
        VARIANT view;
        VariantInit(&view);
        view.vt = base;
        switch (base) {
            // VARIANT_BOOL is a 16-bit integer like SHORT, and DATE is a double like VT_R8, so
            // each can share the branch of the type with the same storage.
            case VT_I2:
            case VT_BOOL:
                view.iVal = *static_cast<const SHORT*>(slot);
                break;
            case VT_I4:
                view.lVal = *static_cast<const LONG*>(slot);
                break;
            case VT_R4:
                view.fltVal = *static_cast<const float*>(slot);
                break;
            default:
                view.dblVal = *static_cast<const double*>(slot);
                break;
        }
        // view holds a plain number and owns nothing, so it needs no clearing; the text made from
        // it belongs to element, which frees it at the end of each turn.
        if (SUCCEEDED(VariantToText(&element, &view, LOCALE_USER_DEFAULT, 0, VT_BSTR))) {
            joined += BstrView(element.bstrVal);
        }
    }
    return joined;
}

// A vector of base type holding the items converted to it, into out (VT_NULL for no items). E_FAIL when an
// item does not convert or the type is not supported.
HRESULT SplitToSafeArray(const HxCore::DelimitedList& items, VARTYPE base, VARIANT* out) noexcept {
    // Set before anything can fail, so that each error path below leaves VT_NULL in out.
    VariantClear(out);
    out->vt = VT_NULL;
    if (items.Count() == 0) {
        return S_OK;
    }
    if (!IsSupportedBaseType(base)) {
        return E_FAIL;
    }
    SAFEARRAY* array = SafeArrayCreateVector(base, 0, static_cast<ULONG>(items.Count()));
    if (!array) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < items.Count(); ++i) {
        HxCore::Variant converted(items[i]);
        if (converted.vt != VT_BSTR) {
            SafeArrayDestroy(array);
            return E_OUTOFMEMORY;
        }
        if (base != VT_BSTR && FAILED(VariantToText(&converted, &converted, LOCALE_USER_DEFAULT, 0, base))) {
            SafeArrayDestroy(array);
            return E_FAIL;
        }
        // PutElement copies a text and takes every other value by its address.
        void* element = base == VT_BSTR ? static_cast<void*>(converted.bstrVal) : &converted.iVal;
        // The members of the VARIANT union start at the same address, so the address of iVal
        // serves a LONG, a float or a double just as well. The array copies the element, and
        // converted frees its own.
        const HRESULT hr = SafeArrayPutElement(array, &i, element);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    // Only a completely filled array is handed over; from here on the owner of out destroys it.
    out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
    out->parray = array;
    return S_OK;
}

// The platform array object (integer, double or string array) holding the elements of array, whose
// elements are of type base. S_FALSE and no object for an array that is not a vector from 0 with elements.
HRESULT SafeArrayToArrayObject(SAFEARRAY* array, VARTYPE base, ComPtr<IUnknown>* object) noexcept {
    object->Reset();
    if (!array) {
        return E_INVALIDARG;
    }
    // view only borrows the array so that ValidVector can check it. It must not be cleared, as
    // that would destroy the caller's array.
    VARIANT view;
    VariantInit(&view);
    view.vt = static_cast<VARTYPE>(VT_ARRAY | base);
    view.parray = array;
    if (!ValidVector(view)) {
        return S_FALSE;
    }
    if (!IsSupportedBaseType(base)) {
        return E_INVALIDARG;
    }
    const LONG count = static_cast<LONG>(platform::com::SafeArrayElementCount(array));
    void* data = nullptr;
    // Access locks the array until SafeArrayUnaccessData below, so the branches in between record
    // a failure in hr and do not return early.
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) {
        return hr;
    }
    if (base == VT_BSTR) {
        ComPtr<IStringArray> strings;
        hr = HxCreateInstance(CLSID_StringArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(strings.GetAddressOf()));
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            hr = strings->Add(static_cast<BSTR*>(data)[i]);
        }
        *object = std::move(strings);
    } else if (base == VT_R4 || base == VT_R8 || base == VT_DATE) {
        ComPtr<IDoubleArray> doubles;
        hr = HxCreateInstance(CLSID_DoubleArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(doubles.GetAddressOf()));
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            hr = doubles->Add(base == VT_R4 ? static_cast<const float*>(data)[i]
                                            : static_cast<const double*>(data)[i]);
        }
        *object = std::move(doubles);
    } else {
        ComPtr<ILongArray> longs;
        hr = HxCreateInstance(CLSID_LongArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(longs.GetAddressOf()));
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            LONG element = 0;
            if (base == VT_I4) {
                element = static_cast<const LONG*>(data)[i];
            } else if (base == VT_BOOL) {
                // Any non-zero boolean is stored as -1, the value of VARIANT_TRUE.
                // ArrayObjectToSafeArray turns non-zero back into VARIANT_TRUE.
                element = static_cast<const VARIANT_BOOL*>(data)[i] ? -1 : 0;
            } else {
                element = static_cast<const SHORT*>(data)[i];
            }
            hr = longs->Add(element);
        }
        *object = std::move(longs);
    }
    SafeArrayUnaccessData(array);
    // An object filled only in part is dropped, so a failure gives no object.
    if (FAILED(hr)) {
        object->Reset();
    }
    return hr;
}

// Fills a vector of type base from a platform array object of the matching kind. S_FALSE and VT_NULL for an
// empty array object.
template <typename ArrayInterface, typename Element, typename Store>
HRESULT FillFromArrayObject(IUnknown* object, VARTYPE base, VARIANT* out, Store&& store) noexcept {
    ComPtr<ArrayInterface> source;
    // The object must answer IXMLSerialize as well as the array interface; an object of the wrong
    // kind, such as a string array for an integer type, is refused here.
    if (!AnswersInterface(object, IID_IXMLSerialize) ||
        FAILED(object->QueryInterface(IID_PPV_ARGS(source.GetAddressOf())))) {
        return E_INVALIDARG;
    }
    LONG count = 0;
    HRESULT hr = source->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // out is not touched here: the VT_NULL that goes with S_FALSE was set by
    // ArrayObjectToSafeArray before the call.
    if (count <= 0) {
        return S_FALSE;
    }
    SAFEARRAY* array = SafeArrayCreateVector(base, 0, static_cast<ULONG>(count));
    if (!array) {
        return E_OUTOFMEMORY;
    }
    void* data = nullptr;
    hr = SafeArrayAccessData(array, &data);
    // hr is tested first, so a failed SafeArrayAccessData means that the null data pointer is not
    // used.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        Element element{};
        hr = source->get_Element(i, &element);
        if (SUCCEEDED(hr)) {
            hr = store(data, i, std::move(element));
        }
    }
    // data is non-null only when the lock was taken. The lock has to go before SafeArrayDestroy,
    // which refuses a locked array.
    if (data) {
        SafeArrayUnaccessData(array);
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
    out->parray = array;
    return S_OK;
}

HRESULT ArrayObjectToSafeArray(IUnknown* object, VARTYPE base, VARIANT* out) noexcept {
    // Cleared first, so a caller may ignore the result and still find either a whole array or
    // VT_NULL; ReadJsonValue does so.
    VariantClear(out);
    out->vt = VT_NULL;
    if (!object || !IsSupportedBaseType(base)) {
        return E_INVALIDARG;
    }
    switch (base) {
        case VT_BSTR:
            return FillFromArrayObject<IStringArray, BSTR>(object, base, out,
                                                           [](void* data, LONG i, BSTR text) {
                                                               // The array takes the new BSTR the element
                                                               // read gave.
                                                               static_cast<BSTR*>(data)[i] = text;
                                                               return S_OK;
                                                           });
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return FillFromArrayObject<IDoubleArray, double>(
                object, base, out, [base](void* data, LONG i, double value) {
                    if (base == VT_R4) {
                        static_cast<float*>(data)[i] = static_cast<float>(value);
                    } else {
                        static_cast<double*>(data)[i] = value;
                    }
                    return S_OK;
                });
        // The check above lets only supported types through, so VT_I2, VT_I4 and VT_BOOL are what
        // arrives here.
        default:
            return FillFromArrayObject<ILongArray, LONG>(
                object, base, out, [base](void* data, LONG i, LONG value) {
                    if (base == VT_I4) {
                        static_cast<LONG*>(data)[i] = value;
                    } else if (base == VT_BOOL) {
                        static_cast<VARIANT_BOOL*>(data)[i] = value ? VARIANT_TRUE : VARIANT_FALSE;
                    } else {
                        static_cast<SHORT*>(data)[i] = static_cast<SHORT>(value);
                    }
                    return S_OK;
                });
    }
}

// The class of the platform array object that holds elements of type base.
const CLSID& ArrayObjectClass(VARTYPE base) noexcept {
    // This pairing must agree with the one in ArrayObjectToSafeArray. ReadJsonValue creates an
    // object of this class and then reads it back through that function, which would refuse a
    // different kind.
    switch (base) {
        case VT_BSTR:
            return CLSID_StringArray;
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return CLSID_DoubleArray;
        default:
            return CLSID_LongArray;
    }
}

HRESULT SetName(HxCore::BString* name, BSTR text) noexcept {
    return name->Assign(BstrView(text));
}

HRESULT GetName(const HxCore::BString& name, BSTR* text) noexcept {
    if (!text) {
        return E_POINTER;
    }
    *text = platform::com::AllocBstr(name.View());
    return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

TQAttributeParameterValue::TQAttributeParameterValue(IUnknown* outer) : HXClone(outer) {
    // A new object has no value yet and starts dirty, because no stream holds its state.
    state_.value.vt = VT_NULL;
    dirty_ = true;
}

HRESULT TQAttributeParameterValue::Create(ITQAttributeParameterValue** object) noexcept {
    TQAttributeParameterValue* created = nullptr;
    const HRESULT hr = platform::com::CallAtBoundary([&] {
        created = new TQAttributeParameterValue(nullptr);
        return S_OK;
    });
    // On failure *object is left as the caller had it.
    if (FAILED(hr)) {
        return hr;
    }
    *object = created;
    return S_OK;
}

bool TQAttributeParameterValue::IsSupportedVarType(VARTYPE type) noexcept {
    // An object is allowed as a single value only. An array of objects fails the check below,
    // since its base type VT_UNKNOWN is not in the supported list.
    if (type == VT_UNKNOWN) {
        return true;
    }
    return (type & VT_BYREF) == 0 && IsSupportedBaseType(BaseType(type));
}

HRESULT TQAttributeParameterValue::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQAttributeParameterValue;
    return S_OK;
}

HRESULT TQAttributeParameterValue::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQAttributeParameterValue) {
        // Each cast selects the base whose table of methods belongs to the interface asked for. An
        // interface offered by this class needs its own entry here unless HXClone answers it.
        return ReturnInterface(static_cast<ITQAttributeParameterValue*>(this), object);
    }
    if (iid == IID_IXMLSerialize) {
        return ReturnInterface(static_cast<IXMLSerialize*>(this), object);
    }
    if (iid == IDocumentVersionSupport::kIid) {
        return ReturnInterface(static_cast<IDocumentVersionSupport*>(this), object);
    }
    if (iid == IXMLVersionSupport::kIid) {
        return ReturnInterface(static_cast<IXMLVersionSupport*>(this), object);
    }
    if (iid == IID_IJSONObjectSerialize) {
        return ReturnInterface(static_cast<IJSONObjectSerialize*>(this), object);
    }
    return HXClone::InternalQueryInterface(iid, object);
}

HRESULT TQAttributeParameterValue::SetValue(State* state, const VARIANT& input) const noexcept {
    HxCore::Variant value;
    // The input is copied before the state's value is cleared, so it may be that very value. From
    // the clearing on, a refused input leaves VT_NULL and not the earlier value.
    HRESULT hr = VariantCopy(&value, &input);
    state->value.Clear();
    state->value.vt = VT_NULL;
    if (FAILED(hr)) {
        return hr;
    }
    // Empty and null are accepted for each declared type and are both stored as VT_NULL.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return S_OK;
    }
    // With the type VT_R8 the text "3,5" goes through ConvertTo and is stored as the double 3.5. A
    // value that has the declared type already is not converted.
    if (value.vt != state->varType) {
        hr = ConvertTo(&value, state->varType);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Checked after the conversion, so that it covers both converted and unconverted arrays. An
    // array without elements, or one that does not start at 0, is an error here and not a null
    // value.
    if ((value.vt & VT_ARRAY) && !ValidVector(value)) {
        return E_INVALIDARG;
    }
    if (value.vt == VT_UNKNOWN) {
        IUnknown* object = value.punkVal;
        // An object value has to support both the stream and the XML form, as Save and Serialize
        // pass it on. This object itself is refused: holding a reference to itself, it would not
        // be released, and saving it would not end.
        if (!AnswersInterface(object, IPersistStream::kIid) || !AnswersInterface(object, IID_IXMLSerialize) ||
            IsSameComObject(object, ControllingUnknown())) {
            return E_INVALIDARG;
        }
    }
    return VariantCopy(&state->value, &value);
}

HRESULT TQAttributeParameterValue::SetVarType(State* state, VARTYPE type) const noexcept {
    if (!IsSupportedVarType(type)) {
        return E_INVALIDARG;
    }
    // Setting the same type again keeps the value. S_FALSE is a success code, so callers that test
    // with FAILED carry on.
    if (type == state->varType) {
        return S_FALSE;
    }
    // Set before the value is handled, because the SetValue call at the end converts to
    // state->varType.
    state->varType = type;
    State replacement;
    replacement.varType = type;
    // A change to boolean drops the old value and starts at false. In the other direction a
    // boolean is not carried over either: it falls to the last branch and becomes null.
    if (type == VT_BOOL) {
        replacement.value.vt = VT_BOOL;
        replacement.value.boolVal = VARIANT_FALSE;
    } else if (IsSupportedVarType(state->value.vt) && state->value.vt != VT_BOOL) {
        // The old value is converted aside. If it does not fit the new type, the change of type
        // still succeeds and the value becomes null.
        if (FAILED(SetValue(&replacement, state->value))) {
            replacement.value.vt = VT_NULL;
        }
    } else {
        replacement.value.vt = VT_NULL;
    }
    // The replacement has the new type or is null by now, so this call converts nothing and only
    // puts it in place.
    return SetValue(state, replacement.value);
}

HRESULT TQAttributeParameterValue::CopyState(State* copy) const noexcept {
    HRESULT hr = copy->attributeName.Assign(state_.attributeName.View());
    if (SUCCEEDED(hr)) {
        hr = copy->parameterName.Assign(state_.parameterName.View());
    }
    copy->varType = state_.varType;
    if (SUCCEEDED(hr)) {
        // A nested object is shared and not cloned: VariantCopy adds a reference to it. Texts and
        // arrays are duplicated.
        hr = VariantCopy(&copy->value, &state_.value);
    }
    return hr;
}

void TQAttributeParameterValue::TakeState(State* state) noexcept {
    state_.attributeName = std::move(state->attributeName);
    state_.parameterName = std::move(state->parameterName);
    state_.varType = state->varType;
    // The swap leaves the old value in *state, which frees it when it is destroyed. No step here
    // reports a failure, so the callers do all their checks before this call.
    state_.value.Swap(state->value);
}

HRESULT TQAttributeParameterValue::put_AttributeName(BSTR name) noexcept {
    return SetName(std::addressof(state_.attributeName), name);
}

HRESULT TQAttributeParameterValue::get_AttributeName(BSTR* name) noexcept {
    return GetName(state_.attributeName, name);
}

HRESULT TQAttributeParameterValue::put_ParameterName(BSTR name) noexcept {
    return SetName(std::addressof(state_.parameterName), name);
}

HRESULT TQAttributeParameterValue::get_ParameterName(BSTR* name) noexcept {
    return GetName(state_.parameterName, name);
}

HRESULT TQAttributeParameterValue::put_VarType(VARTYPE type) noexcept {
    return SetVarType(&state_, type);
}

HRESULT TQAttributeParameterValue::get_VarType(VARTYPE* type) noexcept {
    if (!type) {
        return E_POINTER;
    }
    *type = state_.varType;
    return S_OK;
}

HRESULT TQAttributeParameterValue::put_Value(VARIANT value) noexcept {
    // SetValue works on its own copy, so the caller still owns the VARIANT it passed and clears
    // it.
    return SetValue(&state_, value);
}

HRESULT TQAttributeParameterValue::get_Value(VARIANT* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    // The caller's VARIANT must be initialised, since whatever it holds is freed here before the
    // copy is made.
    VariantClear(value);
    return VariantCopy(value, &state_.value);
}

HRESULT TQAttributeParameterValue::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    // The fields come in the order in which Save writes them: version, attribute name, parameter
    // name, type, value. The two methods have to change together.
    uint16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    if (version > kStreamVersion) {
        return E_FAIL;
    }
    // Everything is read into a separate state, so a stream that breaks off or holds a bad value
    // leaves the object unchanged.
    State read;
    int32_t type = 0;
    HxCore::Variant value;
    hr = ReadString(stream, &read.attributeName);
    if (SUCCEEDED(hr)) {
        hr = ReadString(stream, &read.parameterName);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &type);
    }
    if (SUCCEEDED(hr)) {
        hr = value.Read(stream);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Only what the setters accept is taken: a supported type, and a value of that type or convertible to it.
    if (type < 0 || type > 0xFFFF || !IsSupportedVarType(static_cast<VARTYPE>(type))) {
        return E_FAIL;
    }
    // The type goes in first because SetValue converts to it.
    read.varType = static_cast<VARTYPE>(type);
    if (FAILED(SetValue(&read, value))) {
        return E_FAIL;
    }
    TakeState(&read);
    // The object now equals what the stream holds.
    dirty_ = false;
    return S_OK;
}

HRESULT TQAttributeParameterValue::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, state_.attributeName.View());
    }
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, state_.parameterName.View());
    }
    if (SUCCEEDED(hr)) {
        // The 16-bit type is stored as 32 bits, which is why Load checks that the number fits 16
        // bits before it casts.
        hr = HxStreamWrite(stream, static_cast<int32_t>(state_.varType));
    }
    if (SUCCEEDED(hr)) {
        hr = state_.value.Write(stream);
    }
    // The flag is cleared only after the last field was written, so a failed save leaves the
    // object marked as it was.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

HRESULT TQAttributeParameterValue::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return E_POINTER;
    }
    size->QuadPart = 2;
    return S_OK;
}

HRESULT TQAttributeParameterValue::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    return platform::com::CallAtBoundary([&] {
        HxCore::BString ns;
        // The document's namespace is needed twice: as the namespace of the type, and below to
        // choose the form in which an array is written.
        HRESULT hr = HxCore::XmlNamespaceUtil::GetDocumentNamespace(data, &ns);
        if (SUCCEEDED(hr)) {
            hr = data->put_TypeName(HxCore::BString(kTypeName));
        }
        if (SUCCEEDED(hr)) {
            hr = data->put_TypeNamespaceURI(ns);
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddString(HxCore::BString(u"AttributeName"), state_.attributeName);
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddString(HxCore::BString(u"ParameterName"), state_.parameterName);
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddInteger(HxCore::BString(u"VarType"), state_.varType);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Starts as null, which is what gets written for an empty value and for an array that
        // yields no object.
        HxCore::Variant written = HxCore::Variant::Null();
        if (!(state_.value.vt & VT_ARRAY)) {
            if (state_.value.vt != VT_EMPTY) {
                hr = VariantCopy(&written, &state_.value);
            }
        } else if (HxCore::XmlNamespaceUtil::MapNamespaceToVersion(ns.Get()) < kArrayObjectNamespaceVersion) {
            // The elements 1, 2 and 3 are written as "1;2;3". ReadXmlValue splits at the same
            // separator.
            HxCore::Variant joined{std::u16string_view(JoinSafeArray(state_.value, u";"))};
            written.Swap(joined);
            hr = written.vt == VT_BSTR ? S_OK : E_OUTOFMEMORY;
        } else {
            ComPtr<IUnknown> object;
            hr = SafeArrayToArrayObject(state_.value.parray, BaseType(state_.value.vt), &object);
            if (SUCCEEDED(hr) && object) {
                written.Clear();
                written.vt = VT_UNKNOWN;
                // Detach passes the reference on to the variant, which releases it; with Get it
                // would be released twice.
                written.punkVal = object.Detach();
            }
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddVariant(HxCore::BString(u"Value"), written);
        }
        return hr;
    });
}

HRESULT TQAttributeParameterValue::ReadXmlValue(IXMLSerializeData* data,
                                                LONG index,
                                                State* state) const noexcept {
    HxCore::Variant value;
    HRESULT hr = data->GetVariant(index, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // The form is told by the type of the variant read and not by the document's version, so both
    // the array object and the text are accepted from any document.
    if (state->varType & VT_ARRAY) {
        const VARTYPE base = BaseType(state->varType);
        if (value.vt == VT_UNKNOWN) {
            HxCore::Variant array;
            // An array object that does not fit the declared type reads as null and the rest of
            // the document is kept. A text with an item that does not convert makes the whole read
            // fail.
            if (FAILED(ArrayObjectToSafeArray(value.punkVal, base, &array))) {
                array.Clear();
                array.vt = VT_NULL;
            }
            value.Swap(array);
        } else if (value.vt == VT_BSTR) {
            HxCore::DelimitedList items;
            HxCore::Variant array;
            if (FAILED(items.Assign(BstrView(value.bstrVal), u";", true, true)) ||
                FAILED(SplitToSafeArray(items, base, &array))) {
                return E_FAIL;
            }
            value.Swap(array);
        }
    }
    // Whatever was read still goes through SetValue, which checks it and converts a value of
    // another type.
    return SetValue(state, value);
}

HRESULT TQAttributeParameterValue::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // Read aside: a document that fails leaves the object as it was.
    State read;
    HRESULT hr = CopyState(&read);
    if (FAILED(hr)) {
        return hr;
    }
    // A document without a name thus gives an empty one. The copied type and value stay: without a
    // "Value" element the object keeps its present value, converted if the type changes.
    read.attributeName.Clear();
    read.parameterName.Clear();
    LONG index = -1;
    // Only S_OK counts as found; another result leaves the member out without an error, so each
    // element is optional.
    if (SUCCEEDED(hr) && data->Find(HxCore::BString(u"AttributeName"), &index) == S_OK) {
        hr = data->GetString(index, &read.attributeName);
    }
    if (SUCCEEDED(hr) && data->Find(HxCore::BString(u"ParameterName"), &index) == S_OK) {
        hr = data->GetString(index, &read.parameterName);
    }
    // A document that names no type is read as VT_I4.
    LONG type = VT_I4;
    if (SUCCEEDED(hr) && data->Find(HxCore::BString(u"VarType"), &index) == S_OK) {
        hr = data->GetInteger(index, &type);
    }
    if (SUCCEEDED(hr)) {
        // The range is checked before the cast, which would otherwise wrap: 65539 would become 3,
        // which is VT_I4. The type has to be set before "Value" is read, because ReadXmlValue
        // looks at it.
        hr = type < 0 || type > 0xFFFF ? E_INVALIDARG : SetVarType(&read, static_cast<VARTYPE>(type));
    }
    if (SUCCEEDED(hr) && data->Find(HxCore::BString(u"Value"), &index) == S_OK) {
        hr = ReadXmlValue(data, index, &read);
    }
    if (FAILED(hr)) {
        return hr;
    }
    TakeState(&read);
    return S_OK;
}

HRESULT TQAttributeParameterValue::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

HRESULT TQAttributeParameterValue::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

HRESULT TQAttributeParameterValue::get_MinNamespaceSupported(BSTR* ns) noexcept {
    if (!ns) {
        return E_POINTER;
    }
    *ns = SysAllocString(c_xml_ns_zant_92);
    return *ns ? S_OK : E_OUTOFMEMORY;
}

HRESULT TQAttributeParameterValue::WriteJsonValue(IUnknown* context,
                                                  IJSONObjectWriter* writer) const noexcept {
    const HxCore::BString key(u"value");
    const VARIANT& value = state_.value;
    if (value.vt & VT_ARRAY) {
        ComPtr<IUnknown> object;
        ComPtr<IJSONArraySerialize> serialize;
        // The array goes through the same platform object as in XML, and that object writes its
        // own elements into the JSON array.
        HRESULT hr = SafeArrayToArrayObject(value.parray, BaseType(value.vt), &object);
        if (FAILED(hr)) {
            return hr;
        }
        // No object means that the array was not a valid vector; null is written in its place.
        if (!object || FAILED(object->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf())))) {
            return writer->WriteNull(key);
        }
        ComPtr<IJSONArrayWriter> array;
        hr = writer->CreateArray(key, array.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = serialize->Serialize(context, array.Get());
        }
        LONG length = 0;
        if (SUCCEEDED(hr)) {
            hr = array->get_Length(&length);
        }
        return SUCCEEDED(hr) && length == 0 ? writer->WriteNull(key) : hr;
    }
    if (value.vt == VT_UNKNOWN) {
        ComPtr<IJSONObjectSerialize> serialize;
        // The nested object writes its own members. Reading it back needs a "type" member among
        // them, by which ReadJsonValue finds the class.
        if (!value.punkVal || FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf())))) {
            return writer->WriteNull(key);
        }
        ComPtr<IJSONObjectWriter> object;
        HRESULT hr = writer->CreateObject(key, object.GetAddressOf());
        return SUCCEEDED(hr) ? serialize->Serialize(context, object.Get()) : hr;
    }
    // An empty text is written as null, so it comes back as VT_NULL and not as a text of length 0.
    if (value.vt == VT_EMPTY || (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0)) {
        return writer->WriteNull(key);
    }
    if (value.vt == VT_DATE) {
        // A date goes out as its plain number of days, in which .5 is noon. On reading, SetValue
        // converts the number to VT_DATE again.
        return writer->WriteDouble(key, value.date);
    }
    return writer->WriteVariant(key, value);
}

HRESULT TQAttributeParameterValue::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    if (!writer) {
        return E_POINTER;
    }
    HRESULT hr = writer->WriteString(HxCore::BString(u"type"), HxCore::BString(kTypeName));
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(HxCore::BString(u"attributeName"), state_.attributeName);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(HxCore::BString(u"parameterName"), state_.parameterName);
    }
    if (SUCCEEDED(hr)) {
        // Deserialize needs this number to decide how "value" is to be read.
        hr = writer->WriteInteger(HxCore::BString(u"varType"), state_.varType);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteJsonValue(context, writer);
    }
    return hr;
}

void TQAttributeParameterValue::ReadJsonValue(IUnknown* context,
                                              IJSONObjectReader* reader,
                                              VARIANT* value) const noexcept {
    const HxCore::BString key(u"value");
    // The type comes from the object and not from the JSON text, so Deserialize has to set it
    // before it calls this method. There is no error result: what cannot be read leaves VT_NULL.
    const VARTYPE type = state_.varType;
    VariantClear(value);
    value->vt = VT_NULL;
    if (type & VT_ARRAY) {
        ComPtr<IJSONArrayReader> items;
        ComPtr<IJSONArraySerialize> array;
        VARIANT_BOOL found = VARIANT_FALSE;
        // An empty array object of the matching class is created and reads the JSON items itself;
        // its content is then copied into a SAFEARRAY. found is tested besides the result, since a
        // read can succeed without the member being there.
        if (SUCCEEDED(reader->ReadArray(key, items.GetAddressOf(), &found)) && found &&
            SUCCEEDED(HxCreateInstance(ArrayObjectClass(BaseType(type)), nullptr, CLSCTX_ALL,
                                       IID_PPV_ARGS(array.GetAddressOf()))) &&
            SUCCEEDED(array->Deserialize(context, items.Get()))) {
            ArrayObjectToSafeArray(array.Get(), BaseType(type), value);
        }
        return;
    }
    if (type == VT_UNKNOWN) {
        // A nested object names its class by its "type" member.
        ComPtr<IJSONObjectReader> nested;
        HxCore::BString typeName;
        ComPtr<IUnknown> object;
        VARIANT_BOOL found = VARIANT_FALSE;
        // Three steps that each need the one before: the nested object is opened, its class name
        // is read, and the object is built from it. The last step takes the outer reader together
        // with the key, not the nested reader.
        if (SUCCEEDED(reader->ReadObject(key, nested.GetAddressOf(), &found)) && found &&
            SUCCEEDED(nested->ReadString(HxCore::BString(u"type"), &typeName, &found)) && found &&
            SUCCEEDED(
                OLM::JSONSerializeGetObject(reader, key, typeName, context, object.GetAddressOf(), &found)) &&
            object) {
            value->vt = VT_UNKNOWN;
            value->punkVal = object.Detach();
        }
        return;
    }
    if (FAILED(reader->ReadVariant(key, value, nullptr))) {
        // Drops anything a failed read may have left in value, so that the caller gets a clean
        // null.
        VariantClear(value);
        value->vt = VT_NULL;
    }
}

HRESULT TQAttributeParameterValue::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    if (!reader) {
        return E_POINTER;
    }
    // Every member is optional and a member that does not read is skipped: the object takes what it can.
    HxCore::BString name;
    // Cleared first, so a missing name ends up empty and does not keep its old text.
    state_.attributeName.Clear();
    state_.parameterName.Clear();
    VARIANT_BOOL found = VARIANT_FALSE;
    if (SUCCEEDED(reader->ReadString(HxCore::BString(u"attributeName"), &name, &found)) && found) {
        state_.attributeName = std::move(name);
    }
    if (SUCCEEDED(reader->ReadString(HxCore::BString(u"parameterName"), &name, &found)) && found) {
        state_.parameterName = std::move(name);
    }
    LONG type = VT_I4;
    // A missing, unreadable or out-of-range number falls back to VT_I4.
    if (FAILED(reader->ReadInteger(HxCore::BString(u"varType"), &type, nullptr)) || type < 0 ||
        type > 0xFFFF) {
        type = VT_I4;
    }
    // A number within range that is no supported type is refused by SetVarType, and the object
    // keeps its former type; "value" is then read as that type.
    SetVarType(&state_, static_cast<VARTYPE>(type));
    // A missing or null value, and one that does not read as the declared type, is VT_NULL.
    HxCore::Variant value = HxCore::Variant::Null();
    JsonValueKind kind = JsonValueKind::Missing;
    if (SUCCEEDED(reader->GetValueKind(HxCore::BString(u"value"), &kind)) && kind != JsonValueKind::Null &&
        kind != JsonValueKind::Missing) {
        ReadJsonValue(context, reader, &value);
    }
    // Runs for a missing value too, so the former value does not survive, unlike in the XML
    // reader. If SetValue refuses the value, the state holds VT_NULL and the method still returns
    // S_OK.
    SetValue(&state_, value);
    return S_OK;
}

}  // namespace meridane
