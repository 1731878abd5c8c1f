/*
 * Stores named variant values in insertion order and converts them to and from a binary stream,
 * XML and JSON. Lookups go through the linear Find, and Put is the common way to add or replace a
 * value. The readers and Assign build a separate list and bring it in at the end, so bad input
 * does not leave a half-changed set. Assign and IsEqual see the other side through IPropertySet,
 * which lets them work with any object that offers that interface. Changes made through these
 * methods set dirty_, which IsDirty answers from.
 */
#include "host/collections/PropertySet.h"

#include <set>
#include <string>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/json/olm.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_PropertySet, &CreateInstance<PropertySet>, nullptr, nullptr,
                                 PropertySet::kTypeName, PropertySet::kTypeName});

// The largest positive LONG, so the count given out by get_Count stays non-negative.
constexpr size_t kMaxCount = 0x7FFFFFFF;

// A property is at least its text count and the VARTYPE of its record.
constexpr CollectionForm kStreamForm{4 + 2, u"Unknown property set version.", u"Invalid property count."};

// The bytes of a value's Variant record, for comparing values that have no value equality (arrays).
HRESULT RecordBytes(const VARIANT& value, std::vector<uint8_t>* bytes) {
    ComPtr<IStream> stream;
    HRESULT hr = platform::stream::CreateStream(stream.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = static_cast<const HxCore::Variant&>(value).Write(stream.Get());
    }
    STATSTG stat{};
    if (SUCCEEDED(hr)) {
        // The size is asked for after the write, when the stream holds the complete record.
        hr = stream->Stat(&stat, STATFLAG_NONAME);
    }
    // The write left the position at the end, so the stream is rewound before the bytes are read
    // back.
    LARGE_INTEGER start{};
    if (SUCCEEDED(hr)) {
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    bytes->resize(size_t(stat.cbSize.QuadPart));
    // An empty buffer has no usable data pointer, so the read is skipped for it.
    return bytes->empty() ? S_OK : HxStreamRead(stream.Get(), bytes->data(), ULONG(bytes->size()), nullptr);
}

// Values are equal when they have the same type and equal values; objects when they are the same object or
// one reports the other equal through IClone.
HRESULT ValuesEqual(const VARIANT& a, const VARIANT& b, bool* equal) {
    *equal = false;
    // No conversion is tried: a VT_I4 of 5 and a VT_R8 of 5.0 are different values here.
    if (a.vt != b.vt) {
        return S_OK;
    }
    if (a.vt == VT_UNKNOWN) {
        // An object may hand out different pointers for different interfaces. Asking both sides
        // for IUnknown gives pointers that can be compared for identity.
        ComPtr<IUnknown> left;
        ComPtr<IUnknown> right;
        if (a.punkVal) {
            a.punkVal->QueryInterface(IID_PPV_ARGS(left.GetAddressOf()));
        }
        if (b.punkVal) {
            b.punkVal->QueryInterface(IID_PPV_ARGS(right.GetAddressOf()));
        }
        // Two null objects also meet here and count as equal.
        if (left == right) {
            *equal = true;
            return S_OK;
        }
        ComPtr<IClone> leftClone;
        ComPtr<IClone> rightClone;
        // One null side, or a side without IClone, leaves nothing to compare by; the objects are
        // known to be distinct at this point, so they are unequal.
        if (!left || !right || FAILED(left.As(&leftClone)) || FAILED(right.As(&rightClone))) {
            return S_OK;
        }
        VARIANT_BOOL same = VARIANT_FALSE;
        // A comparison that fails counts as unequal and is not reported, so one awkward object
        // does not make the whole comparison fail.
        const HRESULT hr = leftClone->IsEqual(rightClone.Get(), &same);
        *equal = SUCCEEDED(hr) && same;
        return S_OK;
    }
    if (a.vt & VT_ARRAY) {
        // The types already match, so the serialized records decide: the arrays are equal when
        // their bytes agree in length and content.
        std::vector<uint8_t> left;
        std::vector<uint8_t> right;
        HRESULT hr = RecordBytes(a, &left);
        if (SUCCEEDED(hr)) {
            hr = RecordBytes(b, &right);
        }
        if (FAILED(hr)) {
            return hr;
        }
        *equal = left == right;
        return S_OK;
    }
    *equal = platform::com::VariantValuesEqual(a, b);
    return S_OK;
}

// A deep copy: an object that answers IClone is cloned, any other value copied.
HRESULT CopyDeep(const VARIANT& source, HxCore::Variant* copy) {
    // A null object has nothing to clone and takes the plain copy at the end.
    if (source.vt == VT_UNKNOWN && source.punkVal) {
        ComPtr<IClone> clonable;
        if (SUCCEEDED(source.punkVal->QueryInterface(IID_PPV_ARGS(clonable.GetAddressOf())))) {
            ComPtr<IClone> cloned;
            const HRESULT hr = clonable->Clone(cloned.GetAddressOf());
            // When cloning fails the copy fails too; it does not fall back to sharing the object,
            // which would make the result less than a deep copy.
            if (FAILED(hr)) {
                return hr;
            }
            ComPtr<IUnknown> object;
            cloned.As(&object);
            *copy = HxCore::Variant(object.Get());
            return S_OK;
        }
    }
    return copy->Copy(&source);
}

// The item names used by the writers and the JSON reader, allocated together so that one test
// covers them. The capitalised key_ and value_ belong to the XML form, the others to the JSON
// form.
class Keys {
public:
    Keys() noexcept
        : key_(u"Key"),
          value_(u"Value"),
          type_(u"type"),
          properties_(u"properties"),
          jsonKey_(u"key"),
          jsonValue_(u"value") {}

    // A constructor cannot return an error, so a failed allocation shows as a null string. Callers
    // must test this before they pass any of the names on.
    bool Valid() const noexcept {
        return !key_.IsNull() && !value_.IsNull() && !type_.IsNull() && !properties_.IsNull() &&
               !jsonKey_.IsNull() && !jsonValue_.IsNull();
    }

    HxCore::BString key_;
    HxCore::BString value_;
    HxCore::BString type_;
    HxCore::BString properties_;
    HxCore::BString jsonKey_;
    HxCore::BString jsonValue_;
};

}  // namespace

// IPropertySet

HRESULT PropertySet::SetProperty(BSTR name, VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IPropertySet.SetProperty">(); FAILED(hr)) {
        return hr;
    }
    // A by-reference variant points into storage owned by the caller, which may be gone when the
    // value is read later.
    if (value.vt & VT_BYREF) {
        return Fail(E_INVALIDARG, u"A property value cannot be a reference.");
    }
    // Put can throw while it grows the list or copies the name, so it runs guarded. The flag is
    // set after Put succeeds.
    return Guarded(IPropertySet::kIid, [&] {
        const HRESULT hr = Put(&properties_, platform::com::BstrView(name), value);
        if (FAILED(hr)) {
            return Fail(hr, hr == E_OUTOFMEMORY ? u"Out of memory." : u"The value cannot be copied.");
        }
        dirty_ = true;
        return S_OK;
    });
}

// An unknown name is not an error: the result is S_OK with an empty variant, which looks the same
// as a property that was stored empty.
HRESULT PropertySet::GetProperty(BSTR name, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IPropertySet.GetProperty", IPropertySet>(value); FAILED(hr)) {
        return hr;
    }
    // The old content is freed here, so the caller must pass an initialised variant; random bytes
    // in it would be taken for something to release.
    HRESULT hr = VariantClear(value);
    if (FAILED(hr)) {
        return Fail(hr, u"The output value cannot be cleared.");
    }
    const ptrdiff_t at = Find(properties_, platform::com::BstrView(name));
    if (at < 0) {
        return S_OK;
    }
    // The caller gets its own copy of strings and arrays, while an object value is the same object
    // with one more reference.
    hr = VariantCopy(value, &properties_[size_t(at)].value);
    if (FAILED(hr)) {
        return Fail(hr, hr == E_OUTOFMEMORY ? u"Out of memory." : u"The value cannot be copied.");
    }
    return S_OK;
}

HRESULT PropertySet::get_Count(LONG* count) noexcept {
    return AnswerValue<"IPropertySet.get_Count", IPropertySet>(count, static_cast<LONG>(properties_.size()));
}

// Gives two parallel arrays in which index i of the names belongs to index i of the values. They
// are built in locals and handed over at the end, so a failure midway leaves both outputs empty.
HRESULT PropertySet::GetAllProperties(VARIANT* names, VARIANT* values) noexcept {
    if (const HRESULT hr = EnterOperation<"IPropertySet.GetAllProperties">(); FAILED(hr)) {
        return hr;
    }
    if (!names || !values) {
        return NullPointer();
    }
    HRESULT hr = VariantClear(names);
    if (SUCCEEDED(hr)) {
        hr = VariantClear(values);
    }
    if (FAILED(hr)) {
        return Fail(hr, u"The output values cannot be cleared.");
    }
    const ULONG count = static_cast<ULONG>(properties_.size());
    HxCore::Variant nameArray;
    HxCore::Variant valueArray;
    nameArray.parray = SafeArrayCreateVector(VT_BSTR, 0, count);
    // The variant's type is set after this test, so on failure its destructor sees an empty
    // variant and not an array type with a null pointer.
    if (!nameArray.parray) {
        return RaiseOutOfMemory(IPropertySet::kIid);
    }
    nameArray.vt = VT_ARRAY | VT_BSTR;
    valueArray.parray = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!valueArray.parray) {
        return RaiseOutOfMemory(IPropertySet::kIid);
    }
    valueArray.vt = VT_ARRAY | VT_VARIANT;
    for (ULONG i = 0; i < count; ++i) {
        const LONG index = static_cast<LONG>(i);
        HxCore::BString name(View(properties_[i].name));
        if (name.IsNull()) {
            return RaiseOutOfMemory(IPropertySet::kIid);
        }
        // SafeArrayPutElement stores a copy, so the local string can be freed after each round. It
        // takes a BSTR as the pointer itself, but a variant by its address, as the next call
        // shows.
        hr = SafeArrayPutElement(nameArray.parray, &index, name.Get());
        if (SUCCEEDED(hr)) {
            hr = SafeArrayPutElement(valueArray.parray, &index, &properties_[i].value);
        }
        if (FAILED(hr)) {
            return Fail(hr, u"The properties cannot be copied.");
        }
    }
    // Ownership of the arrays passes to the caller here. Nothing after this point can fail, so the
    // caller does not get one without the other.
    nameArray.Detach(names);
    valueArray.Detach(values);
    return S_OK;
}

HRESULT PropertySet::RemoveProperty(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"IPropertySet.RemoveProperty">(); FAILED(hr)) {
        return hr;
    }
    const ptrdiff_t at = Find(properties_, platform::com::BstrView(name));
    // Removing an absent name leaves the set and its flag as they were; S_FALSE tells the caller
    // so.
    if (at < 0) {
        return S_FALSE;
    }
    // The value (an object's last reference, maybe) is released after it has left the set.
    HxCore::Variant removed(std::move(properties_[size_t(at)].value));
    properties_.erase(properties_.begin() + at);
    dirty_ = true;
    return S_OK;
}

// IClone

HRESULT PropertySet::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    return Guarded(IClone::kIid, [&] {
        ComPtr<PropertySet> copy = Make();
        if (!copy) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        // Properties are appended directly, without Put: the names in this set are already unique,
        // so searching for them again would be wasted work. The order is kept, which IsEqual
        // depends on.
        for (const Property& property : properties_) {
            HxCore::Variant value;
            const HRESULT hr = CopyDeep(property.value, &value);
            if (FAILED(hr)) {
                // The unfinished copy is released on the way out, and the output is still null.
                return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IClone::kIid) : hr;
            }
            copy->properties_.push_back(Property{property.name, std::move(value)});
        }
        *clone = static_cast<IClone*>(copy.Detach());
        return S_OK;
    });
}

// Values arrive through GetAllProperties and Put, without CopyDeep, so contained objects are not
// cloned as they are in Clone. Assigning a set to itself works, because the new list is complete
// before the old one is replaced.
HRESULT PropertySet::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    return Guarded(IClone::kIid, [&] {
        Properties properties;
        const HRESULT hr = ReadOther(source, &properties);
        // ReadOther uses this code to say that the source offers no IPropertySet; for the caller
        // that is a wrong argument.
        if (hr == E_NOINTERFACE) {
            return Fail<IClone>(E_INVALIDARG, u"The source is not a property set.");
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The old values end up in the local list and are released when it goes out of scope,
        // after the set holds the new ones and is marked as changed.
        properties_.swap(properties);
        dirty_ = true;
        return S_OK;
    });
}

// Order counts: a set holding A then B differs from one holding B then A, even with the same
// values.
HRESULT PropertySet::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    return Guarded(IClone::kIid, [&] {
        Properties properties;
        HRESULT hr = ReadOther(other, &properties);
        // An object of another kind is simply unequal, so this is a success with the answer false,
        // unlike in Assign.
        if (hr == E_NOINTERFACE) {
            return S_OK;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Comparing the counts first makes the shared index valid for both lists. The loop ends at
        // the first difference, which spares the costlier object and array comparisons.
        bool same = properties.size() == properties_.size();
        for (size_t i = 0; same && i < properties.size(); ++i) {
            same = properties[i].name == properties_[i].name;
            if (same) {
                hr = ValuesEqual(properties[i].value, properties_[i].value, &same);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT PropertySet::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

// IPersist

HRESULT PropertySet::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_PropertySet, clsid);
}

// IPersistStream

HRESULT PropertySet::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

HRESULT PropertySet::Load(IStream* stream) noexcept {
    // Lives outside the lambda, so it gathers the names of the whole stream and finds a repeat
    // without a search through the list.
    std::set<std::u16string> names;
    return LoadCollection(
        stream, kStreamForm, &properties_, &dirty_, [&](IStream* from, Properties* properties) -> HRESULT {
            std::u16string name;
            HRESULT hr = ReadString(from, &name);
            HxCore::Variant value;
            if (SUCCEEDED(hr)) {
                // The value follows its name directly, the same order in which Save writes the
                // two.
                hr = value.Read(from);
            }
            if (FAILED(hr)) {
                return hr;
            }
            // A repeated name is treated as damaged input; letting the later value win would hide
            // it.
            if (!names.insert(name).second) {
                return Fail<IPersistStream>(E_FAIL, u"A property name occurs twice.");
            }
            properties->push_back(Property{String(name.begin(), name.end()), std::move(value)});
            return S_OK;
        });
}

HRESULT PropertySet::Save(IStream* stream, BOOL clearDirty) noexcept {
    return SaveCollection(stream, clearDirty, properties_, &dirty_,
                          [](IStream* to, const Property& property) -> HRESULT {
                              const HRESULT hr = WriteString(to, View(property.name));
                              return SUCCEEDED(hr) ? property.value.Write(to) : hr;
                          });
}

// Values may be objects or arrays of any length, so no bound is given and the output is not
// written.
HRESULT PropertySet::GetSizeMax(ULARGE_INTEGER*) noexcept {
    if (const HRESULT hr = EnterOperation<"IPersistStream.GetSizeMax">(); FAILED(hr)) {
        return hr;
    }
    return Fail<IPersistStream>(E_NOTIMPL, u"The size of the values is not known.");
}

// IXMLSerialize

HRESULT PropertySet::Serialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Serialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    const Keys keys;
    HxCore::BString typeName(kTypeName);
    if (!keys.Valid() || typeName.IsNull()) {
        return RaiseOutOfMemory(IXMLSerialize::kIid);
    }
    HRESULT hr = data->put_TypeName(typeName.Get());
    // The properties become a flat run of items, a Key followed by its Value. With data empty at
    // the start, property i takes items 2i and 2i + 1, so two properties give four items.
    // Deserialize reads by these positions.
    for (size_t i = 0; SUCCEEDED(hr) && i < properties_.size(); ++i) {
        HxCore::BString name(View(properties_[i].name));
        if (name.IsNull()) {
            return RaiseOutOfMemory(IXMLSerialize::kIid);
        }
        hr = data->AddString(keys.key_.Get(), name.Get());
        if (SUCCEEDED(hr)) {
            hr = data->AddVariant(keys.value_.Get(), properties_[i].value);
        }
    }
    return hr;
}

// Reads the items in pairs by position and checks their names as it goes. The current properties
// stay in place until the last pair has been accepted.
HRESULT PropertySet::Deserialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Deserialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    return Guarded(IXMLSerialize::kIid, [&] {
        LONG count = 0;
        HRESULT hr = data->get_Count(&count);
        if (FAILED(hr)) {
            return hr;
        }
        // With this settled, i + 1 is a valid index in every round below.
        if (count % 2 != 0) {
            return Fail<IXMLSerialize>(E_INVALIDARG, u"A property set element holds an odd number of items.");
        }
        Properties properties;
        // A count of 4 gives rounds at 0 and 2, reading items 0 and 1, then 2 and 3.
        for (LONG i = 0; i < count; i += 2) {
            HxCore::BString keyName;
            HxCore::BString valueName;
            hr = data->GetName(i, &keyName);
            if (SUCCEEDED(hr)) {
                hr = data->GetName(i + 1, &valueName);
            }
            if (FAILED(hr)) {
                return hr;
            }
            // These must stay the same texts as key_ and value_ in Keys, or the class could not
            // read what it writes.
            if (keyName.View() != u"Key" || valueName.View() != u"Value") {
                return Fail<IXMLSerialize>(E_INVALIDARG, u"Unexpected element in a property set.");
            }
            HxCore::BString name;
            HxCore::Variant value;
            hr = data->GetString(i, &name);
            if (SUCCEEDED(hr)) {
                hr = data->GetVariant(i + 1, &value);
            }
            if (FAILED(hr)) {
                return hr;
            }
            // The search covers the new list, not the current one; names the set holds now are
            // about to be replaced and do not matter.
            if (Find(properties, name.View()) >= 0) {
                return Fail<IXMLSerialize>(E_INVALIDARG, u"A property name occurs twice.");
            }
            properties.push_back(Property{String(name.View().begin(), name.View().end()), std::move(value)});
        }
        properties_.swap(properties);
        dirty_ = true;
        return S_OK;
    });
}

// IJSONObjectSerialize

HRESULT PropertySet::Serialize(IUnknown*, IJSONObjectWriter* writer) noexcept {
    if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Serialize", IJSONObjectSerialize>(writer);
        FAILED(hr)) {
        return hr;
    }
    // The output is an object with a type name and an array of properties, in which an entry is an
    // object with a key and a value. An array keeps the order and allows any text as a name.
    const Keys keys;
    HxCore::BString typeName(kTypeName);
    if (!keys.Valid() || typeName.IsNull()) {
        return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
    }
    HRESULT hr = writer->WriteString(keys.type_.Get(), typeName.Get());
    ComPtr<IJSONArrayWriter> array;
    if (SUCCEEDED(hr)) {
        hr = writer->CreateArray(keys.properties_.Get(), array.GetAddressOf());
    }
    // If the array could not be created, the failed result keeps the loop from starting and the
    // null array from being used.
    for (size_t i = 0; SUCCEEDED(hr) && i < properties_.size(); ++i) {
        ComPtr<IJSONObjectWriter> entry;
        HxCore::BString name(View(properties_[i].name));
        if (name.IsNull()) {
            return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
        }
        hr = array->AddObject(entry.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = entry->WriteString(keys.jsonKey_.Get(), name.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = entry->WriteVariant(keys.jsonValue_.Get(), properties_[i].value);
        }
    }
    return hr;
}

// Accepts the form that Serialize writes, but is lenient about a missing type, a missing property
// array and a missing value. The context is passed on for nested objects.
HRESULT PropertySet::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Deserialize", IJSONObjectSerialize>(reader);
        FAILED(hr)) {
        return hr;
    }
    return Guarded(IJSONObjectSerialize::kIid, [&] {
        const Keys keys;
        if (!keys.Valid()) {
            return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
        }
        HxCore::BString type;
        VARIANT_BOOL found = VARIANT_FALSE;
        HRESULT hr = reader->ReadString(keys.type_.Get(), &type, &found);
        if (FAILED(hr)) {
            return hr;
        }
        // The type is checked when present; an object without one is read as a property set.
        if (found && type.View() != std::u16string_view(kTypeName)) {
            return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"The JSON object is another type.");
        }
        ComPtr<IJSONArrayReader> array;
        hr = reader->ReadArray(keys.properties_.Get(), array.GetAddressOf(), &found);
        if (FAILED(hr)) {
            return hr;
        }
        // Without a property array the length stays 0, and the set ends up empty with a successful
        // result.
        LONG length = 0;
        if (found) {
            hr = array->get_Length(&length);
            if (FAILED(hr)) {
                return hr;
            }
        }
        Properties properties;
        for (LONG i = 0; i < length; ++i) {
            ComPtr<IJSONObjectReader> entry;
            hr = array->ReadObject(i, entry.GetAddressOf(), &found);
            // A failed read and an absent object are answered alike, as an invalid argument; the
            // original code is not passed on.
            if (FAILED(hr) || !found) {
                return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"A property is not a JSON object.");
            }
            HxCore::BString name;
            hr = entry->ReadString(keys.jsonKey_.Get(), &name, &found);
            if (FAILED(hr) || !found) {
                return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"A property has no key.");
            }
            // The kind decides how the value is read. A missing value leaves the variant empty,
            // and the property is still added.
            JsonValueKind kind = JsonValueKind::Missing;
            hr = entry->GetValueKind(keys.jsonValue_.Get(), &kind);
            if (FAILED(hr)) {
                return hr;
            }
            HxCore::Variant value;
            if (kind == JsonValueKind::Object) {
                ComPtr<IJSONObjectReader> nested;
                // The nested object is opened just to learn its type name, which the call that
                // builds the object needs. That call then reads the value again from the entry by
                // its key.
                hr = entry->ReadObject(keys.jsonValue_.Get(), nested.GetAddressOf(), nullptr);
                HxCore::BString nestedType;
                if (SUCCEEDED(hr)) {
                    hr = nested->ReadString(keys.type_.Get(), &nestedType, &found);
                }
                if (SUCCEEDED(hr) && !found) {
                    return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"An object value has no type.");
                }
                ComPtr<IUnknown> object;
                if (SUCCEEDED(hr)) {
                    hr = OLM::JSONSerializeGetObject(entry.Get(), keys.jsonValue_.Get(), nestedType.Get(),
                                                     context, object.GetAddressOf(), nullptr);
                }
                if (FAILED(hr)) {
                    return hr;
                }
                value = HxCore::Variant(object.Get());
            } else if (kind == JsonValueKind::Array) {
                // The array form carries no element type that could tell which variant array to
                // build, so it is refused.
                return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"An array value has no type.");
            } else if (kind != JsonValueKind::Missing) {
                // The remaining kinds are plain values, which the reader turns into a variant
                // itself.
                hr = entry->ReadVariant(keys.jsonValue_.Get(), &value, nullptr);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            if (Find(properties, name.View()) >= 0) {
                return Fail<IJSONObjectSerialize>(E_INVALIDARG, u"A property name occurs twice.");
            }
            properties.push_back(Property{String(name.View().begin(), name.View().end()), std::move(value)});
        }
        properties_.swap(properties);
        dirty_ = true;
        return S_OK;
    });
}

// Helpers

ptrdiff_t PropertySet::Find(const Properties& properties, std::u16string_view name) noexcept {
    // The list is a parameter, so this serves the stored properties as well as a list still being
    // read. Names match exactly, with upper and lower case kept apart.
    for (size_t i = 0; i < properties.size(); ++i) {
        if (View(properties[i].name) == name) {
            return ptrdiff_t(i);
        }
    }
    return -1;
}

// The value is copied before the list is touched, so a failed copy changes nothing. It can throw
// while it stores a new name, so callers run it inside Guarded, and they set dirty_ themselves.
HRESULT PropertySet::Put(Properties* properties, std::u16string_view name, const VARIANT& value) {
    HxCore::Variant copy;
    const HRESULT hr = copy.Copy(&value);
    if (FAILED(hr)) {
        return hr;
    }
    const ptrdiff_t at = Find(*properties, name);
    // The position of an existing name is kept. The swap leaves the old value in the local copy,
    // which is released on return, when the list already holds the new one.
    if (at >= 0) {
        (*properties)[size_t(at)].value.Swap(copy);
        return S_OK;
    }
    if (properties->size() >= kMaxCount) {
        return E_INVALIDARG;
    }
    properties->push_back(Property{String(name.begin(), name.end()), std::move(copy)});
    return S_OK;
}

// Appends the other set's properties to the list through its public interface. The other object
// must not be null, and E_NOINTERFACE is the sign to callers that it is no property set.
HRESULT PropertySet::ReadOther(IUnknown* other, Properties* properties) {
    ComPtr<IPropertySet> set;
    if (FAILED(other->QueryInterface(IID_PPV_ARGS(set.GetAddressOf())))) {
        return E_NOINTERFACE;
    }
    HxCore::Variant names;
    HxCore::Variant values;
    HRESULT hr = set->GetAllProperties(&names, &values);
    if (FAILED(hr)) {
        return hr;
    }
    // The other set may be a different implementation, so the array types are checked before
    // elements are read into a string and a variant.
    if (names.vt != (VT_ARRAY | VT_BSTR) || values.vt != (VT_ARRAY | VT_VARIANT) || !names.parray ||
        !values.parray) {
        return E_FAIL;
    }
    const ULONG count = platform::com::SafeArrayElementCount(names.parray);
    // Names and values are paired by index, so differing counts would leave one without its
    // partner.
    if (count != platform::com::SafeArrayElementCount(values.parray)) {
        return E_FAIL;
    }
    for (ULONG i = 0; i < count; ++i) {
        const LONG index = static_cast<LONG>(i);
        HxCore::BString name;
        HxCore::Variant value;
        // Elements are fetched as copies into locals of this round, which free them on every way
        // out.
        hr = SafeArrayGetElement(names.parray, &index, &name);
        if (SUCCEEDED(hr)) {
            hr = SafeArrayGetElement(values.parray, &index, &value);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // If the other set reports a name twice, Put keeps the first position and the later value,
        // so names in the list stay unique.
        hr = Put(properties, name.View(), value);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace host
