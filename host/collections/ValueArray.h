/*
 * Implements a COM array once for several element types. ValueArray owns the values and the dirty
 * flag, and passes each step that depends on the element type to the matching detail::ArrayElement
 * specialisation: stream size, reading, writing, comparing. Assign and the XML and JSON element
 * readers fill a local vector and swap it into values_ only after the last element succeeds, then
 * set dirty_. Stream loading and saving go through LoadCollection and SaveCollection, which
 * receive values_, dirty_ and a per-element callback. Derived classes build their own element
 * methods on the protected helpers, after entering their own operation.
 */
#pragma once

// ValueArray<Derived, Interface, Element>: what the string, integer and double arrays share. Each holds its
// values in order and answers IClone, IPersistStream, IXMLSerialize, IJSONObjectSerialize and
// IJSONArraySerialize; Derived adds its own interface's element methods.
//
// Forms:
//   - stream: i16 version 0, i32 count, then the values (a text as WriteString writes it, an i32, an f64);
//   - XML: an element of type Derived::kTypeName ("ArrayOfString", "ArrayOfInt", "ArrayOfDouble") whose
//     children are the values, each named Derived::kItemName ("String", "Int", "Double"); the array takes the
//     namespace of the document it is written into;
//   - JSON object: {"type": kTypeName, "values": [...]}; JSON array: the plain array of the values. JSON
//     holds no non-finite double: those are written as null and a null element reads back as NaN.
// A read that fails leaves the array as it was.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

namespace host {

namespace detail {

// Declared but not defined, so a ValueArray over an element type without a specialisation below
// does not compile. A new element type needs the whole set of functions, since ValueArray calls
// them by name.
template <typename Element>
struct ArrayElement;

template <>
struct ArrayElement<String> {
    // A text is at least its 4-byte unit count.
    static constexpr uint64_t kMinStreamBytes = 4;

    // Two bytes per UTF-16 unit after the count: "abc" takes 4 + 2 * 3 = 10 bytes and an empty
    // text 4. This must stay in step with what Write produces, because GetSizeMax adds these up.
    static uint64_t StreamBytes(const String& value) noexcept { return 4 + 2 * uint64_t{value.size()}; }

    static HRESULT Write(IStream* stream, const String& value) noexcept {
        return WriteString(stream, View(value));
    }

    // Not noexcept, unlike Write: building the text can throw when memory runs out. The value is
    // assigned only after a successful read.
    static HRESULT Read(IStream* stream, String* value) {
        std::u16string text;
        const HRESULT hr = ReadString(stream, &text);
        if (SUCCEEDED(hr)) {
            value->assign(text.begin(), text.end());
        }
        return hr;
    }

    // The data object takes a BSTR, so the text is copied into a temporary one that lives until
    // the call returns. A null BSTR here means the copy could not be allocated, and nothing is
    // added.
    static HRESULT AddXml(IXMLSerializeData* data, BSTR key, const String& value) noexcept {
        HxCore::BString text(View(value));
        if (text.IsNull()) {
            return E_OUTOFMEMORY;
        }
        return data->AddString(key, text.Get());
    }

    static HRESULT GetXml(IXMLSerializeData* data, LONG index, String* value) {
        HxCore::BString text;
        const HRESULT hr = data->GetString(index, &text);
        if (SUCCEEDED(hr)) {
            value->assign(text.View().begin(), text.View().end());
        }
        return hr;
    }

    static HRESULT AddJson(IJSONArrayWriter* writer, const String& value) noexcept {
        HxCore::BString text(View(value));
        if (text.IsNull()) {
            return E_OUTOFMEMORY;
        }
        return writer->AddString(text.Get());
    }

    static HRESULT ReadJson(IJSONArrayReader* reader, LONG index, String* value) {
        HxCore::BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = reader->ReadString(index, &text, &found);
        if (FAILED(hr)) {
            return hr;
        }
        if (!found) {
            return E_INVALIDARG;
        }
        value->assign(text.View().begin(), text.View().end());
        return S_OK;
    }

    // Templated on the array interface because each kind has its own get_Element. The text arrives
    // as a BSTR held by the local wrapper and is copied into the value only on success.
    template <typename Interface>
    static HRESULT ReadFrom(Interface* other, LONG index, String* value) {
        HxCore::BString text;
        const HRESULT hr = other->get_Element(index, &text);
        if (SUCCEEDED(hr)) {
            value->assign(text.View().begin(), text.View().end());
        }
        return hr;
    }

    static bool Equal(const String& a, const String& b) noexcept { return a == b; }
};

template <>
struct ArrayElement<LONG> {
    static constexpr uint64_t kMinStreamBytes = 4;

    static uint64_t StreamBytes(LONG) noexcept { return 4; }

    static HRESULT Write(IStream* stream, LONG value) noexcept { return HxStreamWrite(stream, value); }

    static HRESULT Read(IStream* stream, LONG* value) noexcept { return HxStreamRead(stream, value); }

    static HRESULT AddXml(IXMLSerializeData* data, BSTR key, LONG value) noexcept {
        return data->AddInteger(key, value);
    }

    static HRESULT GetXml(IXMLSerializeData* data, LONG index, LONG* value) noexcept {
        return data->GetInteger(index, value);
    }

    static HRESULT AddJson(IJSONArrayWriter* writer, LONG value) noexcept {
        return writer->AddInteger(value);
    }

    // The reader may succeed and still have found no integer; that case becomes E_INVALIDARG
    // rather than a silent 0, because LONG has no value left over to mean "missing".
    static HRESULT ReadJson(IJSONArrayReader* reader, LONG index, LONG* value) noexcept {
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = reader->ReadInteger(index, value, &found);
        if (FAILED(hr)) {
            return hr;
        }
        return found ? S_OK : E_INVALIDARG;
    }

    template <typename Interface>
    static HRESULT ReadFrom(Interface* other, LONG index, LONG* value) noexcept {
        return other->get_Element(index, value);
    }

    static bool Equal(LONG a, LONG b) noexcept { return a == b; }
};

template <>
struct ArrayElement<double> {
    static constexpr uint64_t kMinStreamBytes = 8;

    static uint64_t StreamBytes(double) noexcept { return 8; }

    static HRESULT Write(IStream* stream, double value) noexcept { return HxStreamWrite(stream, value); }

    static HRESULT Read(IStream* stream, double* value) noexcept { return HxStreamRead(stream, value); }

    static HRESULT AddXml(IXMLSerializeData* data, BSTR key, double value) noexcept {
        return data->AddDouble(key, value);
    }

    static HRESULT GetXml(IXMLSerializeData* data, LONG index, double* value) noexcept {
        return data->GetDouble(index, value);
    }

    static HRESULT AddJson(IJSONArrayWriter* writer, double value) noexcept {
        return writer->AddDouble(value);
    }

    // JSON null (how a non-finite value is written) reads as NaN.
    static HRESULT ReadJson(IJSONArrayReader* reader, LONG index, double* value) noexcept {
        // Starts as NaN so that an element reported as not found, with nothing written to it,
        // comes out as NaN. For that reason found is not tested here, while the text and integer
        // versions fail on it. The caller's value is touched only on success.
        double read = std::nan("");
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = reader->ReadDouble(index, &read, &found);
        if (FAILED(hr)) {
            return hr;
        }
        *value = read;
        return S_OK;
    }

    template <typename Interface>
    static HRESULT ReadFrom(Interface* other, LONG index, double* value) noexcept {
        return other->get_Element(index, value);
    }

    // NaN equals NaN, so a clone compares equal to its source.
    static bool Equal(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }
};

}  // namespace detail

template <typename Derived, typename Interface, typename Element>
class ValueArray : public HostObject<Derived,
                                     Interface,
                                     IClone,
                                     IPersistStream,
                                     IXMLSerialize,
                                     IJSONObjectSerialize,
                                     IJSONArraySerialize> {
    using Traits = detail::ArrayElement<Element>;

public:
    // IClone
    HRESULT Clone(IClone** clone) noexcept override {
        // Entering the operation comes first and the null check second, so a call with a null
        // pointer still counts as a call. The output is cleared only after both pass.
        if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
            return hr;
        }
        *clone = nullptr;
        // Copying the vector can throw, and an exception leaving this noexcept method would end
        // the program, so the work runs inside Guarded. If the copy fails, the ComPtr drops the
        // half-made object and the caller's pointer stays null.
        return Guarded(IClone::kIid, [&] {
            ComPtr<Derived> copy = Derived::Make();
            if (!copy) {
                return RaiseOutOfMemory(IClone::kIid);
            }
            // Only the values are copied. The clone's dirty_ is left as its construction set it,
            // whatever the state of the source.
            copy->values_ = values_;
            *clone = static_cast<IClone*>(copy.Detach());
            return S_OK;
        });
    }

    // Takes the values of another array of the same kind (any object answering Interface).
    HRESULT Assign(IClone* source) noexcept override {
        if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
            return hr;
        }
        return Guarded(IClone::kIid, [&] {
            Vector<Element> values;
            // Everything is read before values_ changes, so a failure halfway keeps the old
            // contents, and an array may be assigned to itself.
            HRESULT hr = ReadOther(source, &values);
            if (hr == E_NOINTERFACE) {
                return RaiseError(E_INVALIDARG, IClone::kIid, u"The source is an array of another kind.");
            }
            if (FAILED(hr)) {
                return hr;
            }
            values_.swap(values);
            dirty_ = true;
            return S_OK;
        });
    }

    // Uses the long form because two pointers need checking and EnterChecked takes one. The answer
    // is set to false before the comparison starts, so a failure further on leaves false behind.
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override {
        if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
            return hr;
        }
        if (!other || !equal) {
            return RaiseError(E_POINTER, IClone::kIid, u"Null pointer.");
        }
        *equal = VARIANT_FALSE;
        return Guarded(IClone::kIid, [&] {
            Vector<Element> values;
            const HRESULT hr = ReadOther(other, &values);
            // An object of another kind is a valid question with the answer "not equal", so this
            // succeeds where Assign raises E_INVALIDARG.
            if (hr == E_NOINTERFACE) {
                return S_OK;
            }
            if (FAILED(hr)) {
                return hr;
            }
            // Sizes are compared first, which also keeps values_[i] in range. The loop stops at
            // the first difference: {1, 2, 3} against {1, 5, 3} ends after index 1.
            bool same = values.size() == values_.size();
            for (size_t i = 0; same && i < values.size(); ++i) {
                same = Traits::Equal(values[i], values_[i]);
            }
            *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }

    // Asks whether both pointers lead to the same object, not whether the contents match: a fresh
    // clone is equal to its source but not identical to it.
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override {
        return IsIdenticalObject(this->Identity(), other, same);
    }

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override { return AnswerClassId(Derived::kClassId, clsid); }

    // IPersistStream
    HRESULT IsDirty() noexcept override { return AnswerDirty(dirty_); }

    HRESULT Load(IStream* stream) noexcept override {
        return LoadCollection(stream, kStreamForm, &values_, &dirty_,
                              [](IStream* from, Vector<Element>* values) -> HRESULT {
                                  // A new element is made for each call and appended only when its
                                  // read succeeds, so a broken value does not enter the vector.
                                  Element value{};
                                  const HRESULT hr = Traits::Read(from, &value);
                                  if (SUCCEEDED(hr)) {
                                      values->push_back(std::move(value));
                                  }
                                  return hr;
                              });
    }

    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override {
        return SaveCollection(stream, clearDirty, values_, &dirty_,
                              [](IStream* to, const Element& value) { return Traits::Write(to, value); });
    }

    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override {
        if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
            return hr;
        }
        // The 2 and 4 are the version and count that precede the values. A string array holding
        // "ab" and "" gives 6 + 8 + 4 = 18; two doubles give 6 + 16 = 22. An empty array still
        // needs 6.
        uint64_t bytes = 2 + 4;
        for (const Element& value : values_) {
            bytes += Traits::StreamBytes(value);
        }
        size->QuadPart = bytes;
        return S_OK;
    }

    // IXMLSerialize
    HRESULT Serialize(IXMLSerializeData* data) noexcept override {
        if (const HRESULT hr = EnterChecked<"IXMLSerialize.Serialize", IXMLSerialize>(data); FAILED(hr)) {
            return hr;
        }
        // Both names are made before anything is written, so running out of memory here leaves the
        // data object untouched.
        HxCore::BString typeName(Derived::kTypeName);
        HxCore::BString itemName(Derived::kItemName);
        if (typeName.IsNull() || itemName.IsNull()) {
            return RaiseOutOfMemory(IXMLSerialize::kIid);
        }
        HRESULT hr = data->put_TypeName(typeName.Get());
        // The success test in the loop condition also covers put_TypeName: if that fails, no value
        // is added. A failure partway returns at once, with the earlier values already written to
        // the data object.
        for (size_t i = 0; SUCCEEDED(hr) && i < values_.size(); ++i) {
            hr = Traits::AddXml(data, itemName.Get(), values_[i]);
        }
        return hr;
    }

    // Every child must be an item of the array's item name.
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override {
        if (const HRESULT hr = EnterChecked<"IXMLSerialize.Deserialize", IXMLSerialize>(data); FAILED(hr)) {
            return hr;
        }
        return Guarded(IXMLSerialize::kIid, [&] {
            LONG count = 0;
            HRESULT hr = data->get_Count(&count);
            if (FAILED(hr)) {
                return hr;
            }
            Vector<Element> values;
            // Children are taken by position, which keeps their order. The name is checked before
            // the value is read, so an "Int" child inside a string array is refused even if it
            // could be read as text.
            for (LONG i = 0; i < count; ++i) {
                HxCore::BString name;
                hr = data->GetName(i, &name);
                if (FAILED(hr)) {
                    return hr;
                }
                if (name.View() != std::u16string_view(Derived::kItemName)) {
                    return RaiseError(E_INVALIDARG, IXMLSerialize::kIid, u"Unexpected element in an array.");
                }
                Element value{};
                hr = Traits::GetXml(data, i, &value);
                if (FAILED(hr)) {
                    return hr;
                }
                values.push_back(std::move(value));
            }
            values_.swap(values);
            dirty_ = true;
            return S_OK;
        });
    }

    // IJSONObjectSerialize
    HRESULT Serialize(IUnknown*, IJSONObjectWriter* writer) noexcept override {
        if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Serialize", IJSONObjectSerialize>(writer);
            FAILED(hr)) {
            return hr;
        }
        HxCore::BString typeKey(u"type");
        HxCore::BString typeName(Derived::kTypeName);
        HxCore::BString valuesKey(u"values");
        if (typeKey.IsNull() || typeName.IsNull() || valuesKey.IsNull()) {
            return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
        }
        // The type goes first, then the array under "values". WriteValues runs only when the array
        // writer was obtained; otherwise the first failure is returned.
        HRESULT hr = writer->WriteString(typeKey.Get(), typeName.Get());
        ComPtr<IJSONArrayWriter> array;
        if (SUCCEEDED(hr)) {
            hr = writer->CreateArray(valuesKey.Get(), array.GetAddressOf());
        }
        return SUCCEEDED(hr) ? WriteValues(array.Get()) : hr;
    }

    // "type", when present, must name this kind of array; a missing or null "values" is an empty array.
    HRESULT Deserialize(IUnknown*, IJSONObjectReader* reader) noexcept override {
        if (const HRESULT hr = EnterChecked<"IJSONObjectSerialize.Deserialize", IJSONObjectSerialize>(reader);
            FAILED(hr)) {
            return hr;
        }
        HxCore::BString typeKey(u"type");
        HxCore::BString valuesKey(u"values");
        if (typeKey.IsNull() || valuesKey.IsNull()) {
            return RaiseOutOfMemory(IJSONObjectSerialize::kIid);
        }
        HxCore::BString type;
        VARIANT_BOOL found = VARIANT_FALSE;
        HRESULT hr = reader->ReadString(typeKey.Get(), &type, &found);
        if (FAILED(hr)) {
            return hr;
        }
        // An object without "type" is accepted and judged by its values alone. With one, the match
        // is exact: "ArrayOfInt" offered to a string array is refused before any value is read.
        if (found && type.View() != std::u16string_view(Derived::kTypeName)) {
            return RaiseError(E_INVALIDARG, IJSONObjectSerialize::kIid, u"The JSON object is another type.");
        }
        ComPtr<IJSONArrayReader> array;
        // Reuses found, so from here on it speaks of "values" and no longer of "type".
        hr = reader->ReadArray(valuesKey.Get(), array.GetAddressOf(), &found);
        if (FAILED(hr)) {
            return hr;
        }
        if (!found) {
            values_.clear();
            dirty_ = true;
            return S_OK;
        }
        return ReadValues(array.Get(), IJSONObjectSerialize::kIid);
    }

    // IJSONArraySerialize
    HRESULT Serialize(IUnknown*, IJSONArrayWriter* writer) noexcept override {
        if (const HRESULT hr = EnterChecked<"IJSONArraySerialize.Serialize", IJSONArraySerialize>(writer);
            FAILED(hr)) {
            return hr;
        }
        return WriteValues(writer);
    }

    HRESULT Deserialize(IUnknown*, IJSONArrayReader* reader) noexcept override {
        if (const HRESULT hr = EnterChecked<"IJSONArraySerialize.Deserialize", IJSONArraySerialize>(reader);
            FAILED(hr)) {
            return hr;
        }
        return ReadValues(reader, IJSONArraySerialize::kIid);
    }

protected:
    ValueArray() noexcept = default;

    // E_INVALIDARG unless 0 <= index < limit.
    static HRESULT CheckIndex(LONG index, size_t limit) noexcept {
        // With a limit of 3, indexes 0 to 2 pass while -1 and 3 fail; a limit of 0 refuses
        // everything. The sign is tested before the conversion to an unsigned size.
        if (index < 0 || size_t(index) >= limit) {
            return RaiseError(E_INVALIDARG, Interface::kIid, u"Index out of range.");
        }
        return S_OK;
    }

    // The element operations the arrays share; each array enters its own operation before calling them.

    HRESULT CountValues(LONG* count) const noexcept {
        // These helpers raise against the derived array's own Interface, so the error names the
        // interface the caller actually used.
        if (!count) {
            return RaiseError(E_POINTER, Interface::kIid, u"Null pointer.");
        }
        *count = static_cast<LONG>(values_.size());
        return S_OK;
    }

    // The value at index, as stored.
    HRESULT ValueAt(LONG index, Element* element) const noexcept {
        if (!element) {
            return RaiseError(E_POINTER, Interface::kIid, u"Null pointer.");
        }
        if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
            return hr;
        }
        *element = values_[size_t(index)];
        return S_OK;
    }

    // Inserts the value made by make() at index (0 <= index <= count); an array's count must stay a LONG.
    template <typename Make>
    HRESULT InsertValue(size_t index, Make&& make) noexcept {
        // The test comes before insertion, so the count stops at the largest LONG and CountValues
        // can report it without overflow. The index itself is not checked here; the caller must
        // have done that.
        if (values_.size() >= kMaxCount) {
            return RaiseError(E_INVALIDARG, Interface::kIid, u"The array is full.");
        }
        return Guarded(Interface::kIid, [&] {
            // make() runs inside the guard, so an exception while building the value is handled
            // like one from the insertion. Index 2 in an array of two appends; index 0 moves the
            // others up. The array is marked dirty only once the value is in.
            values_.insert(values_.begin() + ptrdiff_t(index), make());
            dirty_ = true;
            return S_OK;
        });
    }

    HRESULT RemoveValue(LONG index) noexcept {
        if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
            return hr;
        }
        // Later values move down one place: removing index 1 from {5, 7, 9} leaves {5, 9}, so a
        // caller removing several by index should go from the highest down.
        values_.erase(values_.begin() + index);
        dirty_ = true;
        return S_OK;
    }

    // Marks the array dirty even when it was already empty.
    void RemoveAllValues() noexcept {
        values_.clear();
        dirty_ = true;
    }

    // Open to derived classes. Code that changes it directly must set dirty_ too, or IsDirty will
    // report the array as unchanged.
    Vector<Element> values_;
    // A new array starts clean. Methods that change the values set this, and Load and Save hand
    // its address to the collection functions.
    bool dirty_ = false;

private:
    // The largest value a LONG can hold, since counts and indexes cross the COM interfaces as
    // LONG.
    static constexpr size_t kMaxCount = 0x7FFFFFFF;

    // Gives the collection loader the least number of bytes one element can take and the error
    // texts for a bad version or count. The minimum must not exceed the real size of the smallest
    // element.
    static constexpr CollectionForm kStreamForm{Traits::kMinStreamBytes, u"Unknown array version.",
                                                u"Invalid array count."};

private:
    // The values of another object answering Interface; E_NOINTERFACE when it does not.
    HRESULT ReadOther(IUnknown* other, Vector<Element>* values) {
        ComPtr<Interface> array;
        // Any failure of the query becomes E_NOINTERFACE, the one code Assign and IsEqual test for
        // to recognise another kind of array.
        if (FAILED(other->QueryInterface(IID_PPV_ARGS(array.GetAddressOf())))) {
            return E_NOINTERFACE;
        }
        LONG count = 0;
        HRESULT hr = array->get_Count(&count);
        // Reads through the public interface, one element per call, so the source need not be a
        // ValueArray. The first failure ends the loop with the vector partly filled; callers
        // discard it then.
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            Element value{};
            hr = Traits::ReadFrom(array.Get(), i, &value);
            if (SUCCEEDED(hr)) {
                values->push_back(std::move(value));
            }
        }
        return hr;
    }

    // Shared by both JSON forms, which differ only in where the array writer comes from. It stops
    // at the first failure and leaves what was already written.
    HRESULT WriteValues(IJSONArrayWriter* writer) noexcept {
        HRESULT hr = S_OK;
        for (size_t i = 0; SUCCEEDED(hr) && i < values_.size(); ++i) {
            hr = Traits::AddJson(writer, values_[i]);
        }
        return hr;
    }

    // The iid is that of the interface the call came in through, so a bad element is raised
    // against the object form or the array form as appropriate.
    HRESULT ReadValues(IJSONArrayReader* reader, REFIID iid) noexcept {
        return Guarded(iid, [&] {
            LONG length = 0;
            HRESULT hr = reader->get_Length(&length);
            if (FAILED(hr)) {
                return hr;
            }
            Vector<Element> values;
            for (LONG i = 0; i < length; ++i) {
                Element value{};
                hr = Traits::ReadJson(reader, i, &value);
                // Both a missing element and a wrong type get the same message but keep their own
                // code. If the second of three integers is not found, the local {first} is dropped
                // and values_ stays as it was. Other failures pass through without a new error
                // being raised.
                if (hr == E_INVALIDARG || hr == DISP_E_TYPEMISMATCH) {
                    return RaiseError(hr, iid, u"An array value has the wrong type.");
                }
                if (FAILED(hr)) {
                    return hr;
                }
                values.push_back(std::move(value));
            }
            values_.swap(values);
            dirty_ = true;
            return S_OK;
        });
    }
};

}  // namespace host
