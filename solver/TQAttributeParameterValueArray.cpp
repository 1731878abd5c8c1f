/*
 * Keeps an ordered COM collection of attribute parameter values, gets and sets a value by its
 * attribute and parameter names, and persists the list to a stream, XML and JSON. Add, Insert and
 * a PutValue for a new pair all end in InsertAt, while GetValue and PutValue share Find. Load and
 * the two Deserialize methods follow one pattern: they reserve room, fill a local list and hand it
 * over through TakeElements only when every item has been read, so a failed read leaves the
 * current list alone. The methods are noexcept, so failures come back as HRESULTs.
 */
#include "solver/TQAttributeParameterValueArray.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "platform/com/boundary.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/message.h"
#include "platform/xml/xmlns.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/TQAttributeParameterValue.h"

namespace meridane {

namespace {

constexpr const OLECHAR* kArrayTypeName = u"ArrayOfTQAttributeParameterValue";
constexpr const OLECHAR* kElementTypeName = u"TQAttributeParameterValue";
constexpr LONG kMinDocumentVersion = 2;
// The type matters as much as the value: Save writes this constant as a uint16_t and Load reads a
// uint16_t, so a wider type here would shift everything after it in the stream.
constexpr uint16_t kStreamVersion = 1;
// The smallest object record: the CLSID and the presence marker.
constexpr uint64_t kMinObjectRecordBytes = 16 + 4;
// The failed look-up of a pair of names.
constexpr HRESULT kInvalidAttributeParameterName = static_cast<HRESULT>(0x80045045);

bool NamesMatch(ITQAttributeParameterValue* element, BSTR attributeName, BSTR parameterName) noexcept {
    // Both names are read afresh from the element on each comparison. An element that fails to
    // give either name simply does not match, so one bad element does not stop a look-up.
    HxCore::BString attribute;
    HxCore::BString parameter;
    return SUCCEEDED(element->get_AttributeName(&attribute)) &&
           SUCCEEDED(element->get_ParameterName(&parameter)) &&
           CompareBStrNoCase(attribute, attributeName) == 0 &&
           CompareBStrNoCase(parameter, parameterName) == 0;
}

}  // namespace

TQAttributeParameterValueArray::TQAttributeParameterValueArray(IUnknown* outer) noexcept : HXClone(outer) {}

HRESULT TQAttributeParameterValueArray::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQAttributeParameterValueArray;
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::InternalQueryInterface(REFIID iid, void** object) noexcept {
    // Each interface sits on its own base, so the cast has to name the one asked for: the pointer
    // handed out differs from one interface to the next. Whatever is not listed here is left to
    // HXClone.
    if (iid == IID_ITQAttributeParameterValueArray) {
        return ReturnInterface(static_cast<ITQAttributeParameterValueArray*>(this), object);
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
    if (iid == IID_IJSONArraySerialize) {
        return ReturnInterface(static_cast<IJSONArraySerialize*>(this), object);
    }
    if (iid == IID_IXMLObjectArrayImpl) {
        return ReturnInterface(static_cast<IXMLObjectArrayImpl*>(this), object);
    }
    return HXClone::InternalQueryInterface(iid, object);
}

HRESULT TQAttributeParameterValueArray::InsertAt(size_t position,
                                                 ITQAttributeParameterValue* element) noexcept {
    try {
        // A position equal to the size inserts at the end, which is how Add appends. The callers
        // have checked the position and the null element by now, because nothing is checked here.
        // An allocation failure must be caught, as an exception leaving a noexcept function ends
        // the process.
        elements_.insert(elements_.begin() + static_cast<ptrdiff_t>(position),
                         ComPtr<ITQAttributeParameterValue>(element));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    dirty_ = true;
    return S_OK;
}

ITQAttributeParameterValue* TQAttributeParameterValueArray::Find(BSTR attributeName,
                                                                 BSTR parameterName) const noexcept {
    // The pointer returned is borrowed: no reference is added, so it is good only while the array
    // still holds the element. With duplicate pairs the one with the lowest index wins.
    for (const ComPtr<ITQAttributeParameterValue>& element : elements_) {
        if (NamesMatch(element.Get(), attributeName, parameterName)) {
            return element.Get();
        }
    }
    return nullptr;
}

HRESULT TQAttributeParameterValueArray::Reserve(Elements* elements, LONG count) noexcept {
    try {
        // A negative count becomes 0, as the cast alone would turn -1 into an enormous size. The
        // readers rely on this room: their later push_back calls stay within it, so they do not
        // allocate and cannot throw out of a noexcept method.
        elements->reserve(static_cast<size_t>(count > 0 ? count : 0));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void TQAttributeParameterValueArray::TakeElements(Elements* read) noexcept {
    // The swap cannot fail, and it leaves the former elements in the reader's local list. They are
    // released when that list goes out of scope, after the array already shows its new content.
    elements_.swap(*read);
    dirty_ = true;
}

HRESULT TQAttributeParameterValueArray::get_Count(LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<LONG>(elements_.size());
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::get_Element(LONG index,
                                                    ITQAttributeParameterValue** element) noexcept {
    // The caller receives a reference of its own and has to release it. On either error the output
    // is not written, so it must not be read after a failure.
    if (!element) {
        return E_POINTER;
    }
    if (!InRange(index)) {
        return E_INVALIDARG;
    }
    *element = elements_[static_cast<size_t>(index)].Get();
    (*element)->AddRef();
    return S_OK;
}

// The same look-up as above for callers that know the elements only as IUnknown, with the same
// range check and the same reference for the caller.
HRESULT TQAttributeParameterValueArray::get_Element(LONG index, IUnknown** element) noexcept {
    if (!element) {
        return E_POINTER;
    }
    if (!InRange(index)) {
        return E_INVALIDARG;
    }
    *element = elements_[static_cast<size_t>(index)].Get();
    (*element)->AddRef();
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::PutElement(LONG index, ITQAttributeParameterValue* element) noexcept {
    if (!element) {
        return E_POINTER;
    }
    if (!InRange(index)) {
        return E_INVALIDARG;
    }
    elements_[static_cast<size_t>(index)] = element;
    dirty_ = true;
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::Remove(LONG index) noexcept {
    if (!InRange(index)) {
        return E_INVALIDARG;
    }
    // Later elements move down by one, so an index a caller has kept for one of them is now one
    // too high.
    elements_.erase(elements_.begin() + index);
    dirty_ = true;
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::RemoveAll() noexcept {
    // Swapping with an empty list also gives up the reserved room. The elements are released when
    // none is destroyed, by which time the array is already empty.
    Elements none;
    elements_.swap(none);
    dirty_ = true;
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::Add(ITQAttributeParameterValue* element) noexcept {
    if (!element) {
        return E_POINTER;
    }
    return InsertAt(elements_.size(), element);
}

HRESULT TQAttributeParameterValueArray::Insert(LONG index, ITQAttributeParameterValue* element) noexcept {
    // Both -1 and the count append: with 3 elements, -1 to 3 are accepted, and -1 and 3 do the
    // same. The index is checked before the element, so a bad index together with a null element
    // gives E_INVALIDARG.
    if (index < -1 || index > static_cast<LONG>(elements_.size())) {
        return E_INVALIDARG;
    }
    if (!element) {
        return E_POINTER;
    }
    return InsertAt(index == -1 ? elements_.size() : static_cast<size_t>(index), element);
}

HRESULT TQAttributeParameterValueArray::GetValue(BSTR attributeName,
                                                 BSTR parameterName,
                                                 VARIANT* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    if (ITQAttributeParameterValue* element = Find(attributeName, parameterName)) {
        return element->get_Value(value);
    }
    // A pair that is not in the list is an error here, with both names put into its text. Building
    // that text allocates and may throw, so it runs inside CallAtBoundary rather than directly in
    // this noexcept method.
    return platform::com::CallAtBoundary([&] {
        const std::u16string text = platform::text::FormatMessageText(
            LoadMessageText(kMsgInvalidAttributeParameterName), platform::com::BstrView(attributeName),
            platform::com::BstrView(parameterName));
        return RaiseSolverError(kInvalidAttributeParameterName, text, &IID_ITQAttributeParameterValueArray);
    });
}

HRESULT TQAttributeParameterValueArray::PutValue(BSTR attributeName,
                                                 BSTR parameterName,
                                                 VARIANT value) noexcept {
    if (ITQAttributeParameterValue* element = Find(attributeName, parameterName)) {
        return element->put_Value(value);
    }
    // An unknown pair gets a new element, which joins the list only once both names are set, so a
    // failure up to that point leaves the list unchanged. The S_FALSE at the end tells an added
    // pair from an updated one; it is a success code, so a caller testing SUCCEEDED sees no
    // difference.
    ComPtr<ITQAttributeParameterValue> element;
    HRESULT hr = TQAttributeParameterValue::Create(element.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = element->put_AttributeName(attributeName);
    }
    if (SUCCEEDED(hr)) {
        hr = element->put_ParameterName(parameterName);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A type the element refuses leaves it VT_I4, and a value it refuses leaves VT_NULL: the pair is added
    // all the same, as callers expect to find it afterwards.
    element->put_VarType(value.vt);
    element->put_Value(value);
    hr = Add(element.Get());
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT TQAttributeParameterValueArray::RemoveObject(IUnknown* object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    for (auto it = elements_.begin(); it != elements_.end(); ++it) {
        // The object arrives as a plain IUnknown, whose pointer may differ from the stored
        // interface pointer of the same object, so identity is compared instead of addresses. Only
        // the first match goes; the return straight after erase also avoids using the iterator
        // that erase has invalidated.
        if (IsSameComObject(it->Get(), object)) {
            elements_.erase(it);
            dirty_ = true;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT TQAttributeParameterValueArray::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    uint16_t version = 0;
    int32_t count = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    // Versions 0 and 1 are read alike, and 2 or above is refused before the count is touched,
    // since a later layout may put something else there.
    if (SUCCEEDED(hr) && version > kStreamVersion) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &count);
    }
    uint64_t remaining = 0;
    if (SUCCEEDED(hr)) {
        // Measured after the version and count have been read, so only the bytes left for the
        // elements count. With 100 bytes left and 20 for the smallest record, a count of 5 passes
        // and 6 fails.
        hr = platform::stream::Remaining(stream, &remaining);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Each element takes at least one object record, so a count the stream cannot hold is corrupt.
    if (count < 0 || static_cast<uint64_t>(count) > remaining / kMinObjectRecordBytes) {
        return E_FAIL;
    }
    Elements read;
    hr = Reserve(&read, count);
    if (FAILED(hr)) {
        return hr;
    }
    for (int32_t i = 0; i < count; ++i) {
        ComPtr<ITQAttributeParameterValue> element;
        hr = LoadObject(element.GetAddressOf(), stream);
        if (FAILED(hr)) {
            return hr;
        }
        // An absent record would leave a hole that every look-up walks into.
        if (!element) {
            return E_FAIL;
        }
        read.push_back(std::move(element));
    }
    TakeElements(&read);
    // TakeElements has just marked the array as changed, but here it equals what the stream holds,
    // so the mark is taken back. The order of these two lines matters.
    dirty_ = false;
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        // The count goes out as an int32_t because Load reads exactly that width, directly after
        // the version.
        hr = HxStreamWrite(stream, static_cast<int32_t>(elements_.size()));
    }
    for (size_t i = 0; SUCCEEDED(hr) && i < elements_.size(); ++i) {
        hr = SaveObject(elements_[i].Get(), stream, clearDirty);
    }
    return hr;
}

HRESULT TQAttributeParameterValueArray::GetSizeMax(ULARGE_INTEGER* /*size*/) noexcept {
    // No upper bound is offered, so a caller cannot size a buffer from this call before Save.
    return E_NOTIMPL;
}

HRESULT TQAttributeParameterValueArray::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The type name and namespace describe the array itself; each element is then added under the
    // same item name, in list order, which Deserialize reads back by index.
    HRESULT hr = data->put_TypeName(HxCore::BString(kArrayTypeName));
    if (SUCCEEDED(hr)) {
        hr = data->put_TypeNamespaceURI(HxCore::BString(c_xml_ns_zant));
    }
    const HxCore::BString itemName(kElementTypeName);
    for (size_t i = 0; SUCCEEDED(hr) && i < elements_.size(); ++i) {
        hr = data->AddObject(itemName, elements_[i].Get());
    }
    return hr;
}

HRESULT TQAttributeParameterValueArray::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    LONG count = 0;
    HRESULT hr = data->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // The items are in memory already, so their count is bounded by the document.
    Elements read;
    const HxCore::BString ns(c_xml_ns_zant);
    const HxCore::BString typeName(kElementTypeName);
    hr = Reserve(&read, count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        ComPtr<ITQAttributeParameterValue> element;
        hr = data->GetObject(i, ns, typeName, object.GetAddressOf());
        if (SUCCEEDED(hr)) {
            // A successful call may still give no object, which would put a null into the list, so
            // that case is turned into a failure. Unlike Load, this reader leaves the array marked
            // as changed.
            hr = object ? object->QueryInterface(IID_PPV_ARGS(element.GetAddressOf())) : E_FAIL;
        }
        if (FAILED(hr)) {
            return hr;
        }
        read.push_back(std::move(element));
    }
    TakeElements(&read);
    return S_OK;
}

HRESULT TQAttributeParameterValueArray::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

HRESULT TQAttributeParameterValueArray::ConvertToSupportedObject(LONG /*version*/,
                                                                 IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

HRESULT TQAttributeParameterValueArray::get_MinNamespaceSupported(BSTR* ns) noexcept {
    if (!ns) {
        return E_POINTER;
    }
    // Uses the same constant as IsSupportedAtVersion, so the version answer and the namespace
    // answer stay in step.
    return HxCore::XmlNamespaceUtil::MapVersionToNamespace(kMinDocumentVersion, ns);
}

HRESULT TQAttributeParameterValueArray::Serialize(IUnknown* context, IJSONArrayWriter* writer) noexcept {
    if (!writer) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    for (size_t i = 0; SUCCEEDED(hr) && i < elements_.size(); ++i) {
        ComPtr<IJSONObjectSerialize> asObject;
        ComPtr<IJSONArraySerialize> asArray;
        // The object form is preferred and the array form is tried only when it is missing. A
        // refused query is an answer and not an error, so its result stays out of hr.
        if (SUCCEEDED(elements_[i]->QueryInterface(IID_PPV_ARGS(asObject.GetAddressOf())))) {
            ComPtr<IJSONObjectWriter> object;
            hr = writer->AddObject(object.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = asObject->Serialize(context, object.Get());
            }
        } else if (SUCCEEDED(elements_[i]->QueryInterface(IID_PPV_ARGS(asArray.GetAddressOf())))) {
            ComPtr<IJSONArrayWriter> array;
            hr = writer->AddArray(array.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = asArray->Serialize(context, array.Get());
            }
        }
    }
    return hr;
}

HRESULT TQAttributeParameterValueArray::Deserialize(IUnknown* context, IJSONArrayReader* reader) noexcept {
    if (!reader) {
        return E_POINTER;
    }
    LONG length = 0;
    HRESULT hr = reader->get_Length(&length);
    if (FAILED(hr)) {
        return hr;
    }
    Elements read;
    hr = Reserve(&read, length);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < length; ++i) {
        ComPtr<IJSONObjectReader> entry;
        VARIANT_BOOL found = VARIANT_FALSE;
        hr = reader->ReadObject(i, entry.GetAddressOf(), &found);
        // Each index has to yield an object. A missing or differently typed entry fails the whole
        // read instead of being skipped, which would shift the indexes of those after it.
        if (FAILED(hr) || !found || !entry) {
            return E_FAIL;
        }
        ComPtr<ITQAttributeParameterValue> element;
        ComPtr<IJSONObjectSerialize> serialize;
        // The JSON reader hands out only raw entries, not finished objects as the XML data does,
        // so the element is created here and then fills itself from its entry.
        hr = TQAttributeParameterValue::Create(element.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = element->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = serialize->Deserialize(context, entry.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
        read.push_back(std::move(element));
    }
    TakeElements(&read);
    return S_OK;
}

}  // namespace meridane
