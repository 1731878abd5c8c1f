/*
 * Turns calls on COM writer objects into JSON text, and JSON text into COM reader objects, with an
 * nlohmann ordered tree between the two. Writers collect values, nested writers included, and
 * become a tree only when ToText renders them. Readers are pointers into one parsed document,
 * which they keep alive together and do not change. Parsing checks size and nesting first, then
 * builds the tree from parser events. Writers and parsed texts keep to the same nesting limit,
 * which bounds the recursive walks, and exceptions become HRESULTs before they can leave an
 * interface method.
 */
#include "platform/json/json.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/oledate.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"
#include "platform/os/scope_guard.h"
#include "platform/text/utf.h"

namespace platform::json {

namespace {

using Json = nlohmann::ordered_json;
// The vector under an ordered object: members pushed here directly skip the linear search for their key,
// which the builders have already made unique.
using Members = Json::object_t::Container;

// Empties a tree from its leaves up. nlohmann's destructor moves the children of a container into a
// std::vector it allocates, and terminates when that allocation fails; a tree emptied first hands it only
// scalars and empty containers, which free without allocating. The recursion is bounded: no tree here is
// deeper than kMaxDepth (parsed texts are refused deeper, writers do not nest deeper).
void Release(Json& node) noexcept {
    // An item has lost its own children by the time it is popped: [1,[2,3]] loses 3, then 2, then
    // the emptied inner array, then 1. The node itself stays behind as an empty container of the
    // same type.
    if (node.is_array()) {
        Json::array_t& items = *node.get_ptr<Json::array_t*>();
        while (!items.empty()) {
            Release(items.back());
            items.pop_back();
        }
    } else if (node.is_object()) {
        Members& members = *node.get_ptr<Json::object_t*>();
        while (!members.empty()) {
            Release(members.back().second);
            members.pop_back();
        }
    }
}

using platform::com::BstrFromUtf8;

// E_OUTOFMEMORY or E_FAIL for an escaping exception; the JSON objects raise no error information.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
    return platform::com::CallAtBoundary(std::forward<Body>(body));
}

std::string KeyText(BSTR key) {
    return platform::text::ToUtf8(platform::com::BstrView(key));
}

// A double as JSON: null when it is not finite.
Json Number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// A float through its shortest text, so 0.1f is written 0.1 rather than 0.10000000149011612.
Json Number(float value) {
    if (!std::isfinite(value)) {
        return Json(nullptr);
    }
    // The shortest text of a float takes at most 15 characters, as in -1.17549435e-38, so to_chars
    // cannot run out of room here.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    double widened = value;
    std::from_chars(buffer, written.ptr, widened);
    return Json(widened);
}

// Writers

// What every writer can do for the renderer.
class WriterNode {
public:
    // Replaces *out with the tree of what has been written so far. The writer itself is not
    // changed, so it can take more values and be rendered again.
    virtual void Render(Json* out) const = 0;

protected:
    // Protected and not virtual, because a writer ends through its COM reference count and cannot
    // be deleted through a WriterNode pointer.
    ~WriterNode() = default;
};

// One written value: a scalar, or a nested writer (which the value keeps alive).
struct WrittenValue {
    // Rendered only while node is null.
    Json scalar;
    ComPtr<IUnknown> child;
    // The object that child refers to, seen as a WriterNode. The reference in child is what keeps
    // this pointer valid, so the two have to be set together, as ChildValue does.
    const WriterNode* node = nullptr;

    // A nested writer is rendered at this moment and not when it was created, so whatever was
    // written to it in between appears in the text.
    void Render(Json* out) const {
        if (node) {
            node->Render(out);
        } else {
            *out = scalar;
        }
    }
};

HRESULT VariantValue(const VARIANT& value, int32_t depth, WrittenValue* out);

class ArrayWriter;

// Collects the members of one JSON object in the order in which their keys were first written. The
// write methods convert their value first and then go through Put, so a failed conversion leaves
// the object as it was. A nested writer is owned by its parent but holds no reference back, so
// nested writers form a tree without reference cycles.
class ObjectWriter final : public platform::com::ComObject<ObjectWriter, IJSONObjectWriter>,
                           public WriterNode {
public:
    explicit ObjectWriter(int32_t depth) noexcept : depth_(depth) {}

    // IJSONObjectWriter

    HRESULT WriteString(BSTR key, BSTR value) noexcept override {
        return Guarded(
            [&] { return PutScalar(key, Json(platform::text::ToUtf8(platform::com::BstrView(value)))); });
    }

    // Anything other than VARIANT_FALSE counts as true, so 1 is written as true just as
    // VARIANT_TRUE (-1) is.
    HRESULT WriteBoolean(BSTR key, VARIANT_BOOL value) noexcept override {
        return Guarded([&] { return PutScalar(key, Json(value != VARIANT_FALSE)); });
    }

    HRESULT WriteInteger(BSTR key, LONG value) noexcept override {
        return Guarded([&] { return PutScalar(key, Json(value)); });
    }

    HRESULT WriteDouble(BSTR key, DOUBLE value) noexcept override {
        return Guarded([&] { return PutScalar(key, Number(value)); });
    }

    // A date goes out as its plain day number, for example 45000.25. Nothing in the text marks it
    // as a date: ReadDate takes the number back, while ReadVariant gives VT_R8 for it.
    HRESULT WriteDate(BSTR key, DATE value) noexcept override {
        return Guarded([&] { return PutScalar(key, Number(value)); });
    }

    HRESULT WriteVariant(BSTR key, VARIANT value) noexcept override {
        return Guarded([&] {
            WrittenValue written;
            const HRESULT hr = VariantValue(value, depth_, &written);
            return FAILED(hr) ? hr : Put(key, std::move(written));
        });
    }

    HRESULT WriteNull(BSTR key) noexcept override {
        return Guarded([&] { return PutScalar(key, Json(nullptr)); });
    }

    HRESULT CreateObject(BSTR key, IJSONObjectWriter** object) noexcept override;
    HRESULT CreateArray(BSTR key, IJSONArrayWriter** array) noexcept override;

    // WriterNode

    void Render(Json* out) const override {
        *out = Json::object();
        Members& members = out->get_ref<Json::object_t&>();
        members.reserve(members_.size());
        for (const auto& [key, value] : members_) {
            // The member is added as null and then rendered in place, so a finished subtree is not
            // moved again. The room reserved above keeps earlier members from being relocated
            // while later ones are added.
            members.emplace_back(key, Json());
            value.Render(&members.back().second);
        }
    }

private:
    HRESULT PutScalar(BSTR key, Json value) {
        return Put(key, WrittenValue{std::move(value), nullptr, nullptr});
    }

    // A key written again keeps its place and takes the new value.
    HRESULT Put(BSTR key, WrittenValue value) {
        std::string name = KeyText(key);
        // try_emplace copies name into the index, which leaves name intact to be moved into
        // members_ below. After writing a, b and a again, the index holds a -> 0 and b -> 1, and
        // the second a lands in position 0, so the output order is a, b.
        const auto [slot, inserted] = index_.try_emplace(name, members_.size());
        if (!inserted) {
            // When the old value was a nested writer, only this object's reference to it goes. A
            // caller still holding that writer can go on using it, but its values no longer reach
            // this document.
            members_[slot->second].second = std::move(value);
            return S_OK;
        }
        try {
            members_.emplace_back(std::move(name), std::move(value));
        } catch (...) {
            // Without this, a failed append would leave the key mapped to a position that holds no
            // member, or later some other key's member, and the next write of the key would use
            // that position.
            index_.erase(slot);
            throw;
        }
        return S_OK;
    }

    int32_t depth_;  // 1 for the document's top level
    std::vector<std::pair<std::string, WrittenValue>> members_;
    std::unordered_map<std::string, size_t> index_;  // key -> position in members_
};

// Collects the items of one JSON array in the order of the calls. It works as ObjectWriter does,
// but with no keys there is nothing to replace: each successful add makes the array one longer.
class ArrayWriter final : public platform::com::ComObject<ArrayWriter, IJSONArrayWriter>, public WriterNode {
public:
    explicit ArrayWriter(int32_t depth) noexcept : depth_(depth) {}

    // IJSONArrayWriter

    HRESULT AddString(BSTR value) noexcept override {
        return Guarded([&] { return Push(Json(platform::text::ToUtf8(platform::com::BstrView(value)))); });
    }

    HRESULT AddBoolean(VARIANT_BOOL value) noexcept override {
        return Guarded([&] { return Push(Json(value != VARIANT_FALSE)); });
    }

    HRESULT AddInteger(LONG value) noexcept override {
        return Guarded([&] { return Push(Json(value)); });
    }

    HRESULT AddDouble(DOUBLE value) noexcept override {
        return Guarded([&] { return Push(Number(value)); });
    }

    HRESULT AddDate(DATE value) noexcept override {
        return Guarded([&] { return Push(Number(value)); });
    }

    HRESULT AddVariant(VARIANT value) noexcept override {
        return Guarded([&] {
            WrittenValue written;
            const HRESULT hr = VariantValue(value, depth_, &written);
            if (FAILED(hr)) {
                return hr;
            }
            items_.push_back(std::move(written));
            return S_OK;
        });
    }

    HRESULT AddNull() noexcept override {
        return Guarded([&] { return Push(Json(nullptr)); });
    }

    HRESULT AddObject(IJSONObjectWriter** object) noexcept override;
    HRESULT AddArray(IJSONArrayWriter** array) noexcept override;

    HRESULT get_Length(LONG* length) noexcept override {
        if (!length) {
            return E_POINTER;
        }
        *length = static_cast<LONG>(items_.size());
        return S_OK;
    }

    // WriterNode

    void Render(Json* out) const override {
        *out = Json::array();
        Json::array_t& items = out->get_ref<Json::array_t&>();
        // All items are created as null before the first is rendered, so the addresses handed to
        // Render stay valid through the loop.
        items.resize(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            items_[i].Render(&items[i]);
        }
    }

private:
    HRESULT Push(Json value) {
        items_.push_back(WrittenValue{std::move(value), nullptr, nullptr});
        return S_OK;
    }

    // Counted as in ObjectWriter: 1 when the array is the document's root.
    int32_t depth_;
    std::vector<WrittenValue> items_;
};

// A nested writer one level below depth, or E_FAIL past the nesting limit.
template <typename Writer>
HRESULT NestedWriter(int32_t depth, ComPtr<Writer>* writer) {
    // The root writer has depth 1, so a writer at depth kMaxDepth can still take scalars but no
    // nested writer. FindTooDeep counts levels the same way, so the nesting of a written text does
    // not stop it from being parsed again.
    if (depth >= kMaxDepth) {
        return E_FAIL;
    }
    *writer = Writer::Make(depth + 1);
    return *writer ? S_OK : E_OUTOFMEMORY;
}

template <typename Writer>
WrittenValue ChildValue(const ComPtr<Writer>& writer) {
    return WrittenValue{Json(), ComPtr<IUnknown>(static_cast<IUnknown*>(writer.Get())), writer.Get()};
}

// The child is stored under key before it is handed out, and both this object and the caller then
// hold a reference. If nesting or storing fails, *object stays null and the child ends with the
// scope. There is no closing call: the child's content is whatever it holds when the document is
// rendered.
HRESULT ObjectWriter::CreateObject(BSTR key, IJSONObjectWriter** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    return Guarded([&] {
        ComPtr<ObjectWriter> child;
        HRESULT hr = NestedWriter(depth_, &child);
        if (SUCCEEDED(hr)) {
            hr = Put(key, ChildValue(child));
        }
        if (SUCCEEDED(hr)) {
            *object = child.Detach();
        }
        return hr;
    });
}

HRESULT ObjectWriter::CreateArray(BSTR key, IJSONArrayWriter** array) noexcept {
    if (!array) {
        return E_POINTER;
    }
    *array = nullptr;
    return Guarded([&] {
        ComPtr<ArrayWriter> child;
        HRESULT hr = NestedWriter(depth_, &child);
        if (SUCCEEDED(hr)) {
            hr = Put(key, ChildValue(child));
        }
        if (SUCCEEDED(hr)) {
            *array = child.Detach();
        }
        return hr;
    });
}

HRESULT ArrayWriter::AddObject(IJSONObjectWriter** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    return Guarded([&] {
        ComPtr<ObjectWriter> child;
        const HRESULT hr = NestedWriter(depth_, &child);
        if (SUCCEEDED(hr)) {
            // push_back reports a failure only by throwing. Guarded then turns the exception into
            // an HRESULT, with *object still null and the child freed by its ComPtr.
            items_.push_back(ChildValue(child));
            *object = child.Detach();
        }
        return hr;
    });
}

HRESULT ArrayWriter::AddArray(IJSONArrayWriter** array) noexcept {
    if (!array) {
        return E_POINTER;
    }
    *array = nullptr;
    return Guarded([&] {
        ComPtr<ArrayWriter> child;
        const HRESULT hr = NestedWriter(depth_, &child);
        if (SUCCEEDED(hr)) {
            items_.push_back(ChildValue(child));
            *array = child.Detach();
        }
        return hr;
    });
}

// The JSON form of a VARIANT written at depth: an object that serialises itself becomes a nested writer.
HRESULT VariantValue(const VARIANT& value, int32_t depth, WrittenValue* out) {
    // After a failure the content of out has no meaning; WriteVariant and AddVariant drop it
    // without storing anything.
    Json& scalar = out->scalar;
    switch (value.vt) {
        // An error code has no JSON form, so VT_ERROR is written as null like the two empty types,
        // and ReadVariant gives VT_NULL for all three.
        case VT_EMPTY:
        case VT_NULL:
        case VT_ERROR:
            scalar = nullptr;
            return S_OK;
        case VT_I1:
            // Whether plain char is signed depends on the platform. The cast makes the byte 0xFF
            // come out as -1 everywhere.
            scalar = static_cast<int8_t>(value.cVal);
            return S_OK;
        case VT_I2:
            scalar = value.iVal;
            return S_OK;
        case VT_I4:
            scalar = value.lVal;
            return S_OK;
        case VT_INT:
            scalar = value.intVal;
            return S_OK;
        case VT_I8:
            scalar = value.llVal;
            return S_OK;
        case VT_UI1:
            scalar = value.bVal;
            return S_OK;
        case VT_UI2:
            scalar = value.uiVal;
            return S_OK;
        case VT_UI4:
            scalar = value.ulVal;
            return S_OK;
        case VT_UINT:
            scalar = value.uintVal;
            return S_OK;
        case VT_UI8:
            scalar = value.ullVal;
            return S_OK;
        case VT_R4:
            scalar = Number(value.fltVal);
            return S_OK;
        case VT_R8:
            scalar = Number(value.dblVal);
            return S_OK;
        case VT_DATE:
            scalar = Number(value.date);
            return S_OK;
        case VT_BOOL:
            scalar = value.boolVal != VARIANT_FALSE;
            return S_OK;
        case VT_BSTR:
            scalar = platform::text::ToUtf8(platform::com::BstrView(value.bstrVal));
            return S_OK;
        case VT_UNKNOWN:
            break;
        // The switch compares the whole type word, so a known type combined with VT_BYREF or
        // VT_ARRAY ends here too and nothing is written for it.
        default:
            return DISP_E_BADVARTYPE;
    }
    scalar = nullptr;
    if (!value.punkVal) {
        return S_OK;
    }
    // The object form is asked for first, so an object that offers both interfaces is written as a
    // JSON object.
    ComPtr<IJSONObjectSerialize> objectSerialize;
    if (SUCCEEDED(value.punkVal->QueryInterface(IID_PPV_ARGS(objectSerialize.GetAddressOf())))) {
        ComPtr<ObjectWriter> child;
        // The object writes itself into a fresh child one level down, so its nesting counts
        // against the limit. An object that writes itself again through WriteVariant gets E_FAIL
        // at kMaxDepth instead of recursing without end.
        HRESULT hr = NestedWriter(depth, &child);
        if (SUCCEEDED(hr)) {
            hr = objectSerialize->Serialize(nullptr, child.Get());
        }
        // The child is attached only after Serialize has succeeded, so a half-written object does
        // not appear in the output.
        if (SUCCEEDED(hr)) {
            *out = ChildValue(child);
        }
        return hr;
    }
    ComPtr<IJSONArraySerialize> arraySerialize;
    if (SUCCEEDED(value.punkVal->QueryInterface(IID_PPV_ARGS(arraySerialize.GetAddressOf())))) {
        ComPtr<ArrayWriter> child;
        HRESULT hr = NestedWriter(depth, &child);
        if (SUCCEEDED(hr)) {
            hr = arraySerialize->Serialize(nullptr, child.Get());
        }
        if (SUCCEEDED(hr)) {
            *out = ChildValue(child);
        }
        return hr;
    }
    // An object with neither interface is written as null and is not reported as an error.
    return S_OK;
}

// Readers

// A parsed document, kept alive by every reader over it and never changed.
class ParsedDocument {
public:
    static ComPtr<ParsedDocument> Make() noexcept {
        ComPtr<ParsedDocument> made;
        // A new document starts with a count of one, and Attach takes over that reference instead
        // of adding another.
        made.Attach(platform::mem::New<ParsedDocument>());
        return made;
    }

    // The qualified name picks the function that empties a tree. Inside this class the plain name
    // Release means the reference count method.
    ~ParsedDocument() { platform::json::Release(root); }

    void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

    void Release() noexcept {
        // The thread that drops the last reference has to see everything the other holders did
        // before it deletes the document, which the acquire and release ordering ensures. AddRef
        // needs no ordering, because its caller already holds a reference.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            platform::mem::Delete(this);
        }
    }

    // Readers point at this node or at nodes inside it, so it must not be changed or moved once
    // the first reader exists.
    Json root;

private:
    std::atomic<ULONG> refs_{1};
};

// The typed conversions of a JSON value; each writes its output only when it succeeds.

HRESULT ToBstr(const Json& value, BSTR* out) {
    if (!value.is_string()) {
        return DISP_E_TYPEMISMATCH;
    }
    return BstrFromUtf8(value.get_ref<const std::string&>(), out);
}

HRESULT ToBoolean(const Json& value, VARIANT_BOOL* out) {
    if (!value.is_boolean()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ToInteger(const Json& value, LONG* out) {
    constexpr LONG kMin = std::numeric_limits<LONG>::min();
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    // The unsigned test comes first because is_number_integer is true for unsigned numbers as
    // well, and reading one above the int64_t range as int64_t would wrap to a negative value. The
    // parser stores non-negative integers as unsigned and negative ones as signed.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(kMax)) {
            return DISP_E_OVERFLOW;
        }
        *out = static_cast<LONG>(number);
        return S_OK;
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < kMin || number > kMax) {
            return DISP_E_OVERFLOW;
        }
        *out = static_cast<LONG>(number);
        return S_OK;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A number written with a fraction or exponent is accepted when its value is whole: 2.0
        // gives 2 and 1e3 gives 1000, while 2.5 is a type mismatch.
        if (std::isnan(number) || number != std::trunc(number)) {
            return DISP_E_TYPEMISMATCH;
        }
        // Checked before the cast, because converting a double outside the range of LONG is
        // undefined behaviour. Infinity equals its own truncation, so it passes the test above and
        // is caught here.
        if (number < kMin || number > kMax) {
            return DISP_E_OVERFLOW;
        }
        *out = static_cast<LONG>(number);
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToDouble(const Json& value, DOUBLE* out) {
    if (!value.is_number()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = value.get<double>();
    return S_OK;
}

// yyyy-mm-ddThh:mm:ss, exactly.
bool ParseIsoDateTime(std::string_view text, DATE* out) noexcept {
    // In 2024-03-05T07:08:09 the separators stand at 4, 7, 10, 13 and 16. The exact length refuses
    // fractions of a second and zone suffixes such as Z.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return false;
    }
    const auto field = [&](size_t at, size_t length, WORD* value) {
        uint32_t parsed = 0;
        const char* end = text.data() + at + length;
        const auto result = std::from_chars(text.data() + at, end, parsed);
        // from_chars stops at the first character that is not a digit and does not skip blanks, so
        // comparing ptr with end refuses fields such as "1-" or "7 ".
        if (result.ec != std::errc() || result.ptr != end || text[at] == '+' || text[at] == '-') {
            return false;
        }
        *value = static_cast<WORD>(parsed);
        return true;
    };
    SYSTEMTIME time{};
    if (!field(0, 4, &time.wYear) || !field(5, 2, &time.wMonth) || !field(8, 2, &time.wDay) ||
        !field(11, 2, &time.wHour) || !field(14, 2, &time.wMinute) || !field(17, 2, &time.wSecond)) {
        return false;
    }
    // The fields are known only to be digits at this point; whether they make a real date is left
    // to the conversion, whose FALSE ends up as a type mismatch.
    return SystemTimeToVariantTime(&time, out) != FALSE;
}

HRESULT ToDate(const Json& value, DATE* out) {
    // A number is taken as the day number itself, the form WriteDate produces. The ISO text is
    // accepted as well, although the writers here do not produce it for a date.
    if (value.is_number()) {
        *out = value.get<double>();
        return S_OK;
    }
    if (value.is_string() && ParseIsoDateTime(value.get_ref<const std::string&>(), out)) {
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// out must hold an initialised VARIANT; it is cleared only when the value converts.
HRESULT ToVariant(const Json& value, VARIANT* out) {
    // The value is built aside, so a failed string conversion or an unsupported type returns with
    // the caller's VARIANT untouched.
    VARIANT read;
    VariantInit(&read);
    constexpr int64_t kMin = std::numeric_limits<LONG>::min();
    constexpr int64_t kMax = std::numeric_limits<LONG>::max();
    switch (value.type()) {
        case Json::value_t::null:
            read.vt = VT_NULL;
            break;
        case Json::value_t::boolean:
            read.vt = VT_BOOL;
            read.boolVal = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case Json::value_t::string: {
            const HRESULT hr = ToBstr(value, &read.bstrVal);
            if (FAILED(hr)) {
                return hr;
            }
            read.vt = VT_BSTR;
            break;
        }
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: {
            // Integers within the range of LONG become VT_I4 and larger ones VT_R8: 2147483647
            // stays an integer, while 3000000000 becomes a double. Beyond 2^53 the double may be
            // rounded.
            const bool fits = value.is_number_unsigned()
                                  ? value.get<uint64_t>() <= static_cast<uint64_t>(kMax)
                                  : value.get<int64_t>() >= kMin && value.get<int64_t>() <= kMax;
            if (fits) {
                read.vt = VT_I4;
                read.lVal = static_cast<LONG>(value.get<int64_t>());
            } else {
                read.vt = VT_R8;
                read.dblVal = value.get<double>();
            }
            break;
        }
        case Json::value_t::number_float:
            read.vt = VT_R8;
            read.dblVal = value.get<double>();
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    // What out held is freed before the plain assignment below overwrites it, and the assignment
    // then passes ownership of any new BSTR to the caller.
    VariantClear(out);
    *out = read;
    return S_OK;
}

JsonValueKind KindOf(const Json* value) noexcept {
    if (!value) {
        return JsonValueKind::Missing;
    }
    switch (value->type()) {
        case Json::value_t::null:
            return JsonValueKind::Null;
        case Json::value_t::boolean:
            return JsonValueKind::Boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return JsonValueKind::Number;
        case Json::value_t::string:
            return JsonValueKind::String;
        case Json::value_t::object:
            return JsonValueKind::Object;
        case Json::value_t::array:
            return JsonValueKind::Array;
        // Only the binary and discarded kinds are left, and DocumentBuilder stores neither.
        default:
            return JsonValueKind::Null;
    }
}

// The shape of every typed read: a missing value or null is S_OK with found false; found is set only when
// convert succeeds.
template <typename Convert>
HRESULT ReadWith(const Json* value, VARIANT_BOOL* found, Convert convert) noexcept {
    // found is optional. A caller that passes null cannot tell a missing value from one that was
    // read, since both return S_OK, and its output simply keeps what it held.
    if (found) {
        *found = VARIANT_FALSE;
    }
    if (!value || value->is_null()) {
        return S_OK;
    }
    const HRESULT hr = Guarded([&] { return convert(*value); });
    if (SUCCEEDED(hr) && found) {
        *found = VARIANT_TRUE;
    }
    return hr;
}

class ArrayReader;

// A reader of type Reader over value, handed out as its interface.
template <typename Reader, typename Interface>
HRESULT NestedReader(const ComPtr<ParsedDocument>& document, const Json& value, Interface** out) {
    // The new reader shares the document and keeps a bare pointer to value, so value must be a
    // node inside that same document. The parent reader may be released before the nested one.
    ComPtr<Reader> made = Reader::Make(document, &value);
    if (!made) {
        return E_OUTOFMEMORY;
    }
    *out = made.Detach();
    return S_OK;
}

// Reads one JSON object in a parsed document. Most typed reads go through Read, which finds the
// member and leaves the missing and null cases to ReadWith. Each nested reader is a new object
// over the same document, so asking twice for the same key gives two independent readers.
class ObjectReader final : public platform::com::ComObject<ObjectReader, IJSONObjectReader> {
public:
    ObjectReader(ComPtr<ParsedDocument> document, const Json* node) noexcept
        : document_(std::move(document)),
          node_(node) {}

    // IJSONObjectReader

    HRESULT ReadString(BSTR key, BSTR* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) { return ToBstr(v, value); });
    }

    HRESULT ReadBoolean(BSTR key, VARIANT_BOOL* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) { return ToBoolean(v, value); });
    }

    HRESULT ReadInteger(BSTR key, LONG* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) { return ToInteger(v, value); });
    }

    HRESULT ReadDouble(BSTR key, DOUBLE* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) { return ToDouble(v, value); });
    }

    HRESULT ReadDate(BSTR key, DATE* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) { return ToDate(v, value); });
    }

    HRESULT ReadVariant(BSTR key, VARIANT* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        if (found) {
            *found = VARIANT_FALSE;
        }
        return Guarded([&] {
            const Json* member = Lookup(key);
            // Unlike the typed reads, this one does not go through ReadWith, because null is a
            // value here: a null member gives VT_NULL with found true, and only an absent key
            // leaves found false.
            if (!member) {
                return S_OK;
            }
            const HRESULT hr = ToVariant(*member, value);
            if (SUCCEEDED(hr) && found) {
                *found = VARIANT_TRUE;
            }
            return hr;
        });
    }

    HRESULT ReadObject(BSTR key, IJSONObjectReader** object, VARIANT_BOOL* found) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        return Read(key, found, [&](const Json& v) {
            return v.is_object() ? NestedReader<ObjectReader>(document_, v, object) : DISP_E_TYPEMISMATCH;
        });
    }

    HRESULT ReadArray(BSTR key, IJSONArrayReader** array, VARIANT_BOOL* found) noexcept override;

    HRESULT GetValueKind(BSTR key, JsonValueKind* kind) noexcept override {
        if (!kind) {
            return E_POINTER;
        }
        return Guarded([&] {
            *kind = KindOf(Lookup(key));
            return S_OK;
        });
    }

    HRESULT get_Count(LONG* count) noexcept override {
        if (!count) {
            return E_POINTER;
        }
        *count = static_cast<LONG>(Object().size());
        return S_OK;
    }

    HRESULT GetKey(LONG index, BSTR* key) noexcept override {
        if (!key) {
            return E_POINTER;
        }
        *key = nullptr;
        // Keys come in document order, so an index from 0 to get_Count - 1 visits each member
        // once.
        const Members& members = Object();
        if (index < 0 || static_cast<size_t>(index) >= members.size()) {
            return E_INVALIDARG;
        }
        return Guarded([&] { return BstrFromUtf8(members[static_cast<size_t>(index)].first, key); });
    }

private:
    // Objects up to this size are searched in order; larger ones get a hash index on first use.
    static constexpr size_t kLinearLookup = 16;

    const Members& Object() const noexcept { return node_->get_ref<const Json::object_t&>(); }

    // Finds a member by its exact UTF-8 key, case included, or gives null. The pointer leads into
    // the document and stays valid as long as the document does. Converting the key allocates, so
    // callers run this inside Guarded.
    const Json* Lookup(BSTR key) {
        const std::string name = KeyText(key);
        const Members& members = Object();
        if (members.size() <= kLinearLookup) {
            for (const auto& member : members) {
                if (member.first == name) {
                    return &member.second;
                }
            }
            return nullptr;
        }
        // The first lookup in an object of 17 or more members fills the index, so even a read can
        // change the reader's own state. The document is not changed by it.
        if (index_.empty()) {
            index_.reserve(members.size());
            for (size_t i = 0; i < members.size(); ++i) {
                index_.emplace(members[i].first, i);
            }
        }
        const auto found = index_.find(name);
        return found == index_.end() ? nullptr : &members[found->second].second;
    }

    template <typename Convert>
    HRESULT Read(BSTR key, VARIANT_BOOL* found, Convert convert) noexcept {
        // Finding and converting are guarded separately. A lookup that fails still sets found to
        // false, and a lookup that finds nothing passes a null pointer on, which ReadWith treats
        // as a missing value.
        const Json* member = nullptr;
        const HRESULT hr = Guarded([&] {
            member = Lookup(key);
            return S_OK;
        });
        if (FAILED(hr)) {
            if (found) {
                *found = VARIANT_FALSE;
            }
            return hr;
        }
        return ReadWith(member, found, convert);
    }

    // Shared by all readers over the same text; it keeps node_ and the keys of index_ alive.
    ComPtr<ParsedDocument> document_;
    const Json* node_;  // an object inside document_
    // Member key -> position. The keys are views of the strings inside document_ and not copies,
    // which works because the document does not change.
    std::unordered_map<std::string_view, size_t> index_;
};

// Reads one JSON array in a parsed document. An index out of range is an error here
// (E_INVALIDARG), whereas an absent key in ObjectReader is only a value not found. A null item is
// still S_OK with found false, except in ReadVariant, which returns it as VT_NULL.
class ArrayReader final : public platform::com::ComObject<ArrayReader, IJSONArrayReader> {
public:
    ArrayReader(ComPtr<ParsedDocument> document, const Json* node) noexcept
        : document_(std::move(document)),
          node_(node) {}

    // IJSONArrayReader

    HRESULT get_Length(LONG* length) noexcept override {
        if (!length) {
            return E_POINTER;
        }
        *length = static_cast<LONG>(Items().size());
        return S_OK;
    }

    HRESULT ReadString(LONG index, BSTR* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) { return ToBstr(v, value); });
    }

    HRESULT ReadBoolean(LONG index, VARIANT_BOOL* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) { return ToBoolean(v, value); });
    }

    HRESULT ReadInteger(LONG index, LONG* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) { return ToInteger(v, value); });
    }

    HRESULT ReadDouble(LONG index, DOUBLE* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) { return ToDouble(v, value); });
    }

    HRESULT ReadDate(LONG index, DATE* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) { return ToDate(v, value); });
    }

    HRESULT ReadVariant(LONG index, VARIANT* value, VARIANT_BOOL* found) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        if (found) {
            *found = VARIANT_FALSE;
        }
        const Json* item = At(index);
        if (!item) {
            return E_INVALIDARG;
        }
        const HRESULT hr = Guarded([&] { return ToVariant(*item, value); });
        if (SUCCEEDED(hr) && found) {
            *found = VARIANT_TRUE;
        }
        return hr;
    }

    HRESULT ReadObject(LONG index, IJSONObjectReader** object, VARIANT_BOOL* found) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) {
            return v.is_object() ? NestedReader<ObjectReader>(document_, v, object) : DISP_E_TYPEMISMATCH;
        });
    }

    HRESULT ReadArray(LONG index, IJSONArrayReader** array, VARIANT_BOOL* found) noexcept override {
        if (!array) {
            return E_POINTER;
        }
        return Read(index, found, [&](const Json& v) {
            return v.is_array() ? NestedReader<ArrayReader>(document_, v, array) : DISP_E_TYPEMISMATCH;
        });
    }

    HRESULT GetValueKind(LONG index, JsonValueKind* kind) noexcept override {
        if (!kind) {
            return E_POINTER;
        }
        const Json* item = At(index);
        if (!item) {
            return E_INVALIDARG;
        }
        *kind = KindOf(item);
        return S_OK;
    }

private:
    const Json::array_t& Items() const noexcept { return node_->get_ref<const Json::array_t&>(); }

    const Json* At(LONG index) const noexcept {
        const Json::array_t& items = Items();
        return index >= 0 && static_cast<size_t>(index) < items.size() ? &items[static_cast<size_t>(index)]
                                                                       : nullptr;
    }

    template <typename Convert>
    HRESULT Read(LONG index, VARIANT_BOOL* found, Convert convert) noexcept {
        const Json* item = At(index);
        if (!item) {
            if (found) {
                *found = VARIANT_FALSE;
            }
            return E_INVALIDARG;
        }
        return ReadWith(item, found, convert);
    }

    ComPtr<ParsedDocument> document_;
    const Json* node_;  // an array inside document_
};

HRESULT ObjectReader::ReadArray(BSTR key, IJSONArrayReader** array, VARIANT_BOOL* found) noexcept {
    if (!array) {
        return E_POINTER;
    }
    return Read(key, found, [&](const Json& v) {
        return v.is_array() ? NestedReader<ArrayReader>(document_, v, array) : DISP_E_TYPEMISMATCH;
    });
}

// Builds the document from parser events. A key that comes again keeps its first place and takes its last
// value. The members of an open object gather in a vector of their own and move into the object when it
// closes, with its exact size reserved: the vector under an ordered object holds const keys, so growing it
// would copy every member (and free the copies' trees) instead of moving them.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Json* root) noexcept : root_(root) {}

    // A refused text or an exception leaves members that have not moved into their object yet.
    // Their trees are emptied here for the reason given at Release; after a complete parse none
    // are left.
    ~DocumentBuilder() {
        for (Pending& members : pending_) {
            for (auto& member : members) {
                Release(member.second);
            }
        }
    }

    DocumentBuilder(const DocumentBuilder&) = delete;
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    bool null() { return Put(Json(nullptr)); }

    bool boolean(bool value) { return Put(Json(value)); }

    bool number_integer(Json::number_integer_t value) { return Put(Json(value)); }

    bool number_unsigned(Json::number_unsigned_t value) { return Put(Json(value)); }

    // The number's spelling in the text is dropped, so 1.50 is kept as the double 1.5.
    bool number_float(Json::number_float_t value, const Json::string_t&) { return Put(Json(value)); }

    bool string(Json::string_t& value) { return Put(Json(std::move(value))); }

    // Only the binary formats produce these.
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return Open(Json::object()); }

    // The key waits in pendingKey_ until its value arrives in the next event, where Place uses it.
    bool key(Json::string_t& value) {
        pendingKey_ = std::move(value);
        return true;
    }

    bool end_object() { return Close(); }

    bool start_array(std::size_t) { return Open(Json::array()); }

    bool end_array() { return Close(); }

    // Returning false makes sax_parse stop and return false. The position and text are kept for
    // ParseDocument to build its message from.
    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
        errorOffset_ = position;
        errorText_ = error.what();
        return false;
    }

    size_t ErrorOffset() const noexcept { return errorOffset_; }

    const std::string& ErrorText() const noexcept { return errorText_; }

private:
    using Pending = std::vector<std::pair<std::string, Json>>;

    // Stores value where the parser stands and gives its place.
    Json* Place(Json value) {
        // With nothing open, the value is the document itself.
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            Json::array_t& items = container.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // pending_ has entries for open objects only, so when the innermost container is an
        // object, the last entry is the one that belongs to it, whatever arrays lie outside.
        Pending& members = pending_.back();
        // For {"a":1,"b":2,"a":3} the map holds a -> 0 and b -> 1 when the third value comes. It
        // replaces the one at position 0, and the object becomes a:3, b:2.
        const auto [slot, inserted] = keys_.back().try_emplace(pendingKey_, members.size());
        if (!inserted) {
            Json& existing = members[slot->second].second;
            // The old value may be a whole tree, which must be emptied before the assignment
            // destroys it. It cannot be open any more, because its closing bracket came before the
            // repeated key.
            Release(existing);
            existing = std::move(value);
            return &existing;
        }
        members.emplace_back(std::move(pendingKey_), std::move(value));
        return &members.back().second;
    }

    bool Put(Json value) {
        Place(std::move(value));
        return true;
    }

    bool Open(Json container) {
        // Asked before the move below, after which container no longer tells what it was.
        const bool object = container.is_object();
        // The container goes into its parent first, while pendingKey_ and pending_.back() still
        // belong to that parent. Opening its own entries earlier would store it among its own
        // members.
        Json* made = Place(std::move(container));
        open_.push_back(made);
        keys_.emplace_back();
        if (object) {
            // When pending_ grows, its inner vectors are moved with their buffers, so the members
            // already collected keep their addresses and the pointers in open_ hold.
            pending_.emplace_back();
        }
        return true;
    }

    bool Close() {
        Json& container = *open_.back();
        if (container.is_object()) {
            Pending& pending = pending_.back();
            // The object has stayed empty until now. Its children are all closed, so no pointer in
            // open_ leads to the members that move here.
            Members& members = container.get_ref<Json::object_t&>();
            members.reserve(pending.size());
            for (auto& [key, value] : pending) {
                members.emplace_back(std::move(key), std::move(value));
            }
            pending_.pop_back();
        }
        open_.pop_back();
        // keys_ gets an entry for arrays too, where it stays empty, so that it opens and closes in
        // step with open_.
        keys_.pop_back();
        return true;
    }

    Json* root_;
    // The open containers, outermost first; pointers stay valid because only the innermost one grows.
    std::vector<Json*> open_;
    std::vector<std::unordered_map<std::string, size_t>> keys_;  // per open container: key -> position
    std::vector<Pending> pending_;                               // per open object: its members so far
    // The key read last, whose value has not come yet.
    std::string pendingKey_;
    size_t errorOffset_ = 0;
    std::string errorText_;
};

// The offset of the bracket that opens level kMaxDepth + 1, or npos. Runs before the parser so that a
// hostile text is refused before anything is built from it.
size_t FindTooDeep(std::string_view text) noexcept {
    int32_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets inside a string are text and do not count: {"a":"[["} is one level deep.
        if (inString) {
            // An escaped character is skipped whatever it is. In "\\" the first backslash sets the
            // flag and the second clears it, so the quote after them ends the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) {
                return i;
            }
        } else if (c == '}' || c == ']') {
            // A stray closing bracket can take the depth below zero. That does not let deeper
            // nesting through, because the parser stops with an error at that same bracket.
            --depth;
        }
    }
    return std::string_view::npos;
}

void SetError(std::string* errorText, std::string message) {
    if (errorText) {
        *errorText = std::move(message);
    }
}

// The offset reported is the limit itself, which is the position of the first byte that does not
// fit when counting from 0.
HRESULT TooLarge(std::string* errorText) {
    SetError(errorText, "JSON text refused at byte offset " + std::to_string(kMaxTextBytes) +
                            ": larger than the limit of " + std::to_string(kMaxTextBytes) + " bytes.");
    return E_FAIL;
}

HRESULT ParseDocument(std::string_view text, ComPtr<ParsedDocument>* document, std::string* errorText) {
    // The cheap size test comes first, then the single pass over the brackets, and only then is a
    // document allocated.
    if (text.size() > kMaxTextBytes) {
        return TooLarge(errorText);
    }
    const size_t tooDeep = FindTooDeep(text);
    if (tooDeep != std::string_view::npos) {
        SetError(errorText, "JSON text refused at byte offset " + std::to_string(tooDeep) +
                                ": nested deeper than " + std::to_string(kMaxDepth) + " levels.");
        return E_FAIL;
    }
    ComPtr<ParsedDocument> parsed = ParsedDocument::Make();
    if (!parsed) {
        return E_OUTOFMEMORY;
    }
    // Declared after parsed, so the builder ends first, while the root it points to still exists.
    DocumentBuilder builder(&parsed->root);
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
        std::string reason = builder.ErrorText();
        // The parser's text starts with its own exception tag, which says nothing to a reader.
        if (reason.starts_with('[')) {
            // A text such as "[json.exception.parse_error.101] parse error at ..." is cut to begin
            // with "parse error at". Without the closing "] " it is kept whole.
            const size_t close = reason.find("] ");
            if (close != std::string::npos) {
                reason.erase(0, close + 2);
            }
        }
        SetError(errorText,
                 "Invalid JSON at byte offset " + std::to_string(builder.ErrorOffset()) + ": " + reason);
        return E_FAIL;
    }
    *document = std::move(parsed);
    return S_OK;
}

}  // namespace

// The new writer is the root of a document, at depth 1. The caller owns the one reference it
// receives, and *writer is null when memory runs out.
HRESULT CreateWriter(IJSONObjectWriter** writer) noexcept {
    if (!writer) {
        return E_POINTER;
    }
    *writer = ObjectWriter::Make(1).Detach();
    return *writer ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateArrayWriter(IJSONArrayWriter** writer) noexcept {
    if (!writer) {
        return E_POINTER;
    }
    *writer = ArrayWriter::Make(1).Detach();
    return *writer ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToText(IUnknown* writer, int32_t indent, std::string* text) noexcept {
    if (!text) {
        return E_POINTER;
    }
    // Cleared before anything can fail, so after an error the caller does not find the text of an
    // earlier call.
    text->clear();
    // A cast across from the COM interface to the renderer's side of the same object. It gives
    // null for a null pointer and for an object that is no writer of this kind. A nested writer is
    // accepted as well and renders only its own part.
    const WriterNode* node = dynamic_cast<const WriterNode*>(writer);
    if (!node) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        Json rendered;
        // Set up before rendering starts, so the tree is emptied even when Render or dump throws
        // halfway.
        const platform::ScopeGuard release([&]() noexcept { Release(rendered); });
        // In the dump that follows, a negative indent gives a single line, while 0 still breaks
        // lines but does not indent them. Bytes that are not valid UTF-8 are replaced with U+FFFD
        // instead of raising an exception.
        node->Render(&rendered);
        *text = rendered.dump(indent < 0 ? -1 : indent, ' ', false, Json::error_handler_t::replace);
        return S_OK;
    });
}

namespace {

// Parses a whole text whose root must be an object (ObjectReader) or an array (ArrayReader).
template <typename Reader, typename Interface>
HRESULT ParseRoot(std::string_view text, Interface** reader, std::string* errorText) noexcept {
    if (!reader) {
        return E_POINTER;
    }
    *reader = nullptr;
    // errorText is written only when the text is refused, so after success or a failed allocation
    // it may still hold an older message. The HRESULT decides, not the message.
    return Guarded([&] {
        ComPtr<ParsedDocument> document;
        const HRESULT hr = ParseDocument(text, &document, errorText);
        if (FAILED(hr)) {
            return hr;
        }
        // The interface asked for decides which root is accepted, so {} is refused where an array
        // is wanted, although it is valid JSON.
        constexpr bool kObject = std::is_same_v<Interface, IJSONObjectReader>;
        if (kObject ? !document->root.is_object() : !document->root.is_array()) {
            SetError(errorText,
                     kObject ? "The JSON text is not an object." : "The JSON text is not an array.");
            return E_FAIL;
        }
        const Json& root = document->root;
        return NestedReader<Reader>(document, root, reader);
    });
}

}  // namespace

HRESULT Parse(std::string_view text, IJSONObjectReader** reader, std::string* errorText) noexcept {
    return ParseRoot<ObjectReader>(text, reader, errorText);
}

HRESULT ParseArray(std::string_view text, IJSONArrayReader** reader, std::string* errorText) noexcept {
    return ParseRoot<ArrayReader>(text, reader, errorText);
}

HRESULT Parse(std::u16string_view text, IJSONObjectReader** reader, std::string* errorText) noexcept {
    if (!reader) {
        return E_POINTER;
    }
    *reader = nullptr;
    return Guarded([&] {
        // Every unit is at least one byte of UTF-8, so a longer text is refused before it is converted.
        if (text.size() > kMaxTextBytes) {
            return TooLarge(errorText);
        }
        std::string narrow;
        // The message uses the length of narrow as the byte offset, so it relies on the conversion
        // leaving there the part that came before the lone surrogate.
        if (!platform::text::ToUtf8Strict(text, narrow)) {
            SetError(errorText, "Invalid JSON at byte offset " + std::to_string(narrow.size()) +
                                    ": the text holds a lone surrogate.");
            return E_FAIL;
        }
        // The size is checked again on the UTF-8 form, which can be longer than the unit count: a
        // unit such as U+20AC takes three bytes.
        return Parse(std::string_view(narrow), reader, errorText);
    });
}

// Gives the text with its quotes and escapes, so a"b becomes "a\"b". Characters outside ASCII stay
// as they are, and invalid UTF-8 is replaced as in ToText.
std::string QuoteString(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Fixed notation with six decimals: 0.5 gives 0.500000 and 1e-7 gives 0.000000. This is for
// reading, not for storing a value exactly.
std::string NumberText(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // The largest double has 309 integral digits.
    char buffer[400];
    // At worst this takes a sign, 309 digits, the point and six decimals, 317 characters in all,
    // so the buffer is large enough and the error code need not be looked at.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace platform::json
