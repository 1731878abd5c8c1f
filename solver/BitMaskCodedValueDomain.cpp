/*
 * Implements a coded value domain whose codes are bit masks: the name at position i stands for bit
 * i, and an integer is a member when it uses just the named bits. Only the bit names are kept; the
 * names and values of combinations are worked out from the index on request. Names enter through
 * AppendCode, whether they come from a caller, from XML or from a stream, so the bits stay gapless
 * from 0. XML goes through a temporary host coded value domain that carries the single-bit codes,
 * while the stream format is written and read here, field by field in a fixed order. Both reading
 * paths fill local copies first and replace the object's state at the end.
 */
#include "solver/BitMaskCodedValueDomain.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"
#include "platform/xml/xmlns.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "solver/DocumentVersionSupport.h"

namespace meridane {

using platform::com::AllocBstr;
using platform::com::BstrView;

namespace {

// The locale of value conversions: the user's.
constexpr LCID kConversionLocale = 1024;
// Documents from version 3 on hold the domain.
constexpr LONG kMinDocumentVersion = 3;
// Save versions by document version: documents from version 3 on hold save version 0.
constexpr std::array<LONG, 4> kSaveVersions = {-1, -1, -1, 0};
// The newest save version Load accepts. It has to keep pace with the last entry of kSaveVersions,
// or the object would refuse its own streams.
constexpr int16_t kCurrentSaveVersion = 0;
// The least a name takes in the saved string array: its length word and one unit.
constexpr uint64_t kMinSavedNameBytes = 6;

// Works in 64 bits so that one past the highest bit can still be expressed: bit 31 gives
// 2147483648, which a LONG cannot hold. The bit must not be negative, since a shift by a negative
// count is undefined.
int64_t BitValue(int32_t bit) noexcept {
    return int64_t{1} << bit;
}

// The caller owns the returned string. A null result from the allocation is reported as out of
// memory, so S_OK comes with a string.
HRESULT AnswerText(BSTR* out, std::u16string_view text) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The value as a 4-byte integer, converted from a copy when it is not one.
HRESULT ToInteger(const VARIANT& value, int64_t* integer) noexcept {
    if (value.vt == VT_I4) {
        *integer = value.lVal;
        return S_OK;
    }
    // Converting into a separate variant leaves the caller's value as it was. Text such as "6"
    // becomes 6; a value that does not convert returns the failure and leaves *integer untouched.
    HxCore::Variant converted;
    const HRESULT hr = VariantChangeTypeEx(&converted, &value, kConversionLocale, 0, VT_I4);
    if (SUCCEEDED(hr)) {
        *integer = converted.lVal;
    }
    return hr;
}

// The first character of the user's list separator followed by a space unless it is one; ", " when the
// locale reports none.
std::u16string ListSeparator() {
    std::array<char16_t, 8> text{};
    const int written = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, text.data(), text.size());
    // The returned length counts the terminating null, so 0 is a failure and 1 an empty separator;
    // both take the default.
    if (written < 2) {
        return u", ";
    }
    // Only the first character counts: ";" gives "; ", while a separator that is itself a space
    // stays a single space.
    std::u16string separator(1, text[0]);
    if (text[0] != u' ') {
        separator += u' ';
    }
    return separator;
}

}  // namespace

// The list separator is read here once, so a later change of the user's locale does not alter the
// names this object composes.
BitMaskCodedValueDomain::BitMaskCodedValueDomain(IUnknown* outer)
    : HXClone(outer),
      separator_(ListSeparator()) {}

const OLECHAR* BitMaskCodedValueDomain::ClassName() const noexcept {
    return u"BitMaskCodedValueDomain";
}

HRESULT BitMaskCodedValueDomain::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_BitMaskCodedValueDomain;
    return S_OK;
}

// Each cast selects the base whose interface was asked for, because with several interface bases
// the pointers differ. Identifiers not matched here are left to HXClone.
HRESULT BitMaskCodedValueDomain::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IDomain::kIid) {
        return ReturnInterface(static_cast<IDomain*>(this), object);
    }
    if (iid == IDomainImpl::kIid) {
        return ReturnInterface(static_cast<IDomainImpl*>(this), object);
    }
    if (iid == ICodedValueDomain::kIid) {
        return ReturnInterface(static_cast<ICodedValueDomain*>(this), object);
    }
    if (iid == IXMLSerialize::kIid) {
        return ReturnInterface(static_cast<IXMLSerialize*>(this), object);
    }
    if (iid == IXMLVersionSupport::kIid) {
        return ReturnInterface(static_cast<IXMLVersionSupport*>(this), object);
    }
    if (iid == IDocumentVersionSupport::kIid) {
        return ReturnInterface(static_cast<IDocumentVersionSupport*>(this), object);
    }
    return HXClone::InternalQueryInterface(iid, object);
}

// ---- IDomain

namespace {

// A setter stores its value and marks the object changed.
template <typename T>
HRESULT AssignValue(T* target, T value, bool* dirty) noexcept {
    *target = value;
    *dirty = true;
    return S_OK;
}

// The flag is set after the copy, so an exception while copying does not mark the object changed.
HRESULT AssignText(std::u16string* target, BSTR text, bool* dirty) noexcept {
    return platform::com::CallAtBoundary([&] {
        *target = BstrView(text);
        *dirty = true;
        return S_OK;
    });
}

template <typename T>
HRESULT AnswerValue(T* out, T value) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

}  // namespace

HRESULT BitMaskCodedValueDomain::get_DomainID(LONG* id) noexcept {
    return AnswerValue(id, properties_.id);
}

HRESULT BitMaskCodedValueDomain::put_DomainID(LONG id) noexcept {
    return AssignValue(&properties_.id, id, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_Description(BSTR* description) noexcept {
    return AnswerText(description, properties_.description);
}

HRESULT BitMaskCodedValueDomain::put_Description(BSTR description) noexcept {
    return AssignText(&properties_.description, description, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_FieldType(LONG* type) noexcept {
    return AnswerValue(type, kIntegerFieldType);
}

// The field type is fixed to integer, as get_FieldType answers. Any type is accepted and ignored,
// so a caller that sets all properties in turn does not fail here.
HRESULT BitMaskCodedValueDomain::put_FieldType(LONG) noexcept {
    return S_OK;
}

HRESULT BitMaskCodedValueDomain::get_MergePolicy(ULONG* policy) noexcept {
    return AnswerValue(policy, properties_.mergePolicy);
}

HRESULT BitMaskCodedValueDomain::put_MergePolicy(ULONG policy) noexcept {
    return AssignValue(&properties_.mergePolicy, policy, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_SplitPolicy(ULONG* policy) noexcept {
    return AnswerValue(policy, properties_.splitPolicy);
}

HRESULT BitMaskCodedValueDomain::put_SplitPolicy(ULONG policy) noexcept {
    return AssignValue(&properties_.splitPolicy, policy, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_Name(BSTR* name) noexcept {
    return AnswerText(name, properties_.name);
}

HRESULT BitMaskCodedValueDomain::put_Name(BSTR name) noexcept {
    return AssignText(&properties_.name, name, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_Owner(BSTR* owner) noexcept {
    return AnswerText(owner, properties_.owner);
}

HRESULT BitMaskCodedValueDomain::put_Owner(BSTR owner) noexcept {
    return AssignText(&properties_.owner, owner, &dirty_);
}

HRESULT BitMaskCodedValueDomain::get_Type(LONG* type) noexcept {
    return AnswerValue(type, kCodedValueDomainType);
}

// Members run from 0 to 2^n - 1 for n names. With three names 0 to 7 are members and 8 is not;
// without names only 0, the mask with no bit set, is one.
bool BitMaskCodedValueDomain::IsMember(int64_t value) const noexcept {
    return value >= 0 && value < BitValue(static_cast<int32_t>(names_.size()));
}

// The answer is set to false before the conversion, so it is defined even when the value cannot be
// converted. That case returns the conversion's error, not a plain "no".
HRESULT BitMaskCodedValueDomain::MemberOf(VARIANT value, VARIANT_BOOL* member) noexcept {
    if (!member) {
        return E_POINTER;
    }
    *member = VARIANT_FALSE;
    int64_t integer = 0;
    if (const HRESULT hr = ToInteger(value, &integer); FAILED(hr)) {
        return hr;
    }
    *member = IsMember(integer) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- IDomainImpl

HRESULT BitMaskCodedValueDomain::Refresh() noexcept {
    return S_FALSE;
}

// There is no extension to hand out: the result is null with S_FALSE, which still passes a
// SUCCEEDED test, so callers have to check the pointer.
HRESULT BitMaskCodedValueDomain::get_Extension(IUnknown** extension) noexcept {
    if (!extension) {
        return E_POINTER;
    }
    *extension = nullptr;
    return S_FALSE;
}

namespace {

// A null object, or one without IClone, gives a null pointer. CopyFrom and IsEqual pass that null
// on and leave the outcome to the HXClone methods they call.
ComPtr<IClone> CloneOf(IUnknown* other) noexcept {
    ComPtr<IClone> clone;
    if (other) {
        (void)other->QueryInterface(IID_PPV_ARGS(clone.GetAddressOf()));
    }
    return clone;
}

}  // namespace

HRESULT BitMaskCodedValueDomain::CopyFrom(IUnknown* other) noexcept {
    return HXClone::CopyFrom(CloneOf(other).Get());
}

HRESULT BitMaskCodedValueDomain::IsEqual(IUnknown* other, VARIANT_BOOL* equal) noexcept {
    return EqualsByStream(CloneOf(other).Get(), equal);
}

HRESULT BitMaskCodedValueDomain::Reserved() noexcept {
    return E_NOTIMPL;
}

// ---- ICodedValueDomain

HRESULT BitMaskCodedValueDomain::get_CodeCount(LONG* count) noexcept {
    // Counts the combinations, not the names: three names give 8 codes. The minimum is taken in 64
    // bits before the cast, because 31 names would give 2147483648, one more than a LONG holds.
    const int64_t combinations = BitValue(static_cast<int32_t>(names_.size()));
    return AnswerValue(count, static_cast<LONG>(std::min<int64_t>(combinations, INT32_MAX)));
}

// The index is the mask itself, so no table of combinations is needed. With names A, B and C and
// the separator ", ", index 5 (bits 0 and 2) gives "A, C"; index 0 gives an empty text.
HRESULT BitMaskCodedValueDomain::get_Name(LONG index, BSTR* name) noexcept {
    if (!name) {
        return E_POINTER;
    }
    if (!IsMember(index)) {
        return E_INVALIDARG;
    }
    return platform::com::CallAtBoundary([&] {
        std::u16string text;
        for (size_t bit = 0; bit < names_.size(); ++bit) {
            if ((static_cast<uint32_t>(index) >> bit) & 1u) {
                // Empty text means no name has been added yet. This holds because AppendCode
                // refuses empty names.
                if (!text.empty()) {
                    text += separator_;
                }
                text += names_[bit];
            }
        }
        return AnswerText(name, text);
    });
}

HRESULT BitMaskCodedValueDomain::get_Value(LONG index, VARIANT* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    // Initialises the variant without clearing it, so whatever it held is not released; the caller
    // passes one that owns nothing. A refused index leaves it empty.
    VariantInit(value);
    if (!IsMember(index)) {
        return E_INVALIDARG;
    }
    // Index and code are the same number, which is why get_Name can be asked with a code as well.
    value->vt = VT_I4;
    value->lVal = index;
    return S_OK;
}

// The one gate through which names are added, working on the list passed in so that the readers
// can fill a local one. The value must be exactly the next free bit: with two names held only 4 is
// accepted, while 1, 3 and 8 are refused. This keeps position and bit equal without storing the
// values.
HRESULT BitMaskCodedValueDomain::AppendCode(std::vector<std::u16string>* names,
                                            int64_t value,
                                            std::u16string_view name) {
    const auto bits = static_cast<int32_t>(names->size());
    if (bits >= kMaxCodeCount || name.empty() || value != BitValue(bits)) {
        return E_INVALIDARG;
    }
    // Names are compared without regard to case, so "Road" and "ROAD" cannot both be held.
    const bool taken = std::any_of(names->begin(), names->end(), [&](const std::u16string& existing) {
        return platform::text::EqualsNoCase(existing, name);
    });
    if (taken) {
        return E_INVALIDARG;
    }
    names->emplace_back(name);
    return S_OK;
}

HRESULT BitMaskCodedValueDomain::AddCode(VARIANT value, BSTR name) noexcept {
    // A full list or an empty name is refused before the value is converted. SysStringLen answers
    // 0 for a null string, so null counts as empty.
    if (names_.size() >= static_cast<size_t>(kMaxCodeCount) || SysStringLen(name) == 0) {
        return E_INVALIDARG;
    }
    int64_t integer = 0;
    if (const HRESULT hr = ToInteger(value, &integer); FAILED(hr)) {
        return hr;
    }
    return platform::com::CallAtBoundary([&] {
        const HRESULT hr = AppendCode(&names_, integer, BstrView(name));
        if (SUCCEEDED(hr)) {
            dirty_ = true;
        }
        return hr;
    });
}

HRESULT BitMaskCodedValueDomain::DeleteCode(VARIANT value) noexcept {
    // Must come before the value check below, which would otherwise shift by -1 for an empty list.
    if (names_.empty()) {
        return E_INVALIDARG;
    }
    int64_t integer = 0;
    if (const HRESULT hr = ToInteger(value, &integer); FAILED(hr)) {
        return hr;
    }
    // Only the highest bit can be removed: with three names that is code 4. Taking out a lower one
    // would move the later names down a bit and change the meaning of values already stored.
    if (integer != BitValue(static_cast<int32_t>(names_.size()) - 1)) {
        return E_INVALIDARG;
    }
    names_.pop_back();
    dirty_ = true;
    return S_OK;
}

// ---- IXMLSerialize

int32_t BitMaskCodedValueDomain::CodesForDocument(LONG documentVersion) const noexcept {
    // Documents before kAllCodesDocumentVersion receive at most the first kOlderDocumentCodeCount
    // names. The higher ones are left out without an error, and the object itself keeps them. Save
    // and Serialize both take their count from here.
    const auto bits = static_cast<int32_t>(names_.size());
    return documentVersion < kAllCodesDocumentVersion ? std::min(bits, kOlderDocumentCodeCount) : bits;
}

// Copies the properties and bit names into a temporary host coded value domain and lets that write
// the XML. Once a step fails, the remaining ones are skipped and its error is returned.
HRESULT BitMaskCodedValueDomain::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HxCore::BString ns;
        HRESULT hr = HxCore::XmlNamespaceUtil::GetDocumentNamespace(data, &ns);
        // When the document's namespace cannot be read, the version is derived from a null
        // namespace instead of failing the call.
        const LONG version =
            HxCore::XmlNamespaceUtil::MapNamespaceToVersion(SUCCEEDED(hr) ? ns.Get() : nullptr);
        ComPtr<IDomain> domain;
        if (hr = CreateRunningInstance(CLSID_CodedValueDomain, &domain); FAILED(hr)) {
            return hr;
        }
        ComPtr<ICodedValueDomain> codes;
        ComPtr<IXMLSerialize> serialize;
        if (hr = domain.As(&codes); FAILED(hr)) {
            return hr;
        }
        if (hr = domain.As(&serialize); FAILED(hr)) {
            return hr;
        }
        // The interfaces take BSTRs, so the text is copied into one that lives until the setter
        // returns. A failed copy is reported as out of memory and the setter is not called.
        const auto putText = [](auto put, auto* target, std::u16string_view text) {
            const HxCore::BString copy(text);
            return copy.IsNull() ? E_OUTOFMEMORY : (target->*put)(copy.Get());
        };
        hr = domain->put_DomainID(properties_.id);
        if (SUCCEEDED(hr)) {
            hr = putText(&IDomain::put_Name, domain.Get(), properties_.name);
        }
        if (SUCCEEDED(hr)) {
            hr = putText(&IDomain::put_Description, domain.Get(), properties_.description);
        }
        if (SUCCEEDED(hr)) {
            hr = putText(&IDomain::put_Owner, domain.Get(), properties_.owner);
        }
        if (SUCCEEDED(hr)) {
            hr = domain->put_MergePolicy(properties_.mergePolicy);
        }
        if (SUCCEEDED(hr)) {
            hr = domain->put_SplitPolicy(properties_.splitPolicy);
        }
        const int32_t count = CodesForDocument(version);
        // The host domain gets one code per bit (1, 2, 4 and so on), not the combinations
        // get_CodeCount counts. The values ascend from bit 0, the order TakeFromHostDomain needs
        // when reading back.
        for (int32_t bit = 0; SUCCEEDED(hr) && bit < count; ++bit) {
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(BitValue(bit));
            const HxCore::BString name(names_[static_cast<size_t>(bit)]);
            hr = name.IsNull() ? E_OUTOFMEMORY : codes->AddCode(value, name.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = serialize->Serialize(data);
        }
        // Set after the host domain has serialized itself, so that the type name and namespace set
        // last are those of this class and not the host's.
        if (SUCCEEDED(hr)) {
            hr = putText(&IXMLSerializeData::put_TypeName, data, u"BitMaskCodedValueDomain");
        }
        if (SUCCEEDED(hr)) {
            hr = putText(&IXMLSerializeData::put_TypeNamespaceURI, data, c_xml_ns_zant);
        }
        return hr;
    });
}

// Replaces this object's content with that of a host domain, which must not be null. Everything is
// read into locals first, so a failure on the way leaves the object as it was.
HRESULT BitMaskCodedValueDomain::TakeFromHostDomain(IUnknown* hostDomain) {
    ComPtr<IDomain> domain;
    ComPtr<ICodedValueDomain> codes;
    HRESULT hr = hostDomain->QueryInterface(IID_PPV_ARGS(domain.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = hostDomain->QueryInterface(IID_PPV_ARGS(codes.GetAddressOf()));
    }
    if (FAILED(hr)) {
        return hr;
    }
    LONG fieldType = 0;
    if (hr = domain->get_FieldType(&fieldType); FAILED(hr)) {
        return hr;
    }
    // Bit masks need integer codes, so a domain over another field type is refused.
    if (fieldType != kIntegerFieldType) {
        return E_INVALIDARG;
    }
    Properties properties;
    const auto getText = [](auto get, IDomain* source, std::u16string* text) {
        HxCore::BString value;
        const HRESULT get_hr = (source->*get)(&value);
        if (SUCCEEDED(get_hr)) {
            *text = BstrView(value.Get());
        }
        return get_hr;
    };
    hr = domain->get_DomainID(&properties.id);
    if (SUCCEEDED(hr)) {
        hr = getText(static_cast<HRESULT (IDomain::*)(BSTR*)>(&IDomain::get_Name), domain.Get(),
                     &properties.name);
    }
    if (SUCCEEDED(hr)) {
        hr = getText(&IDomain::get_Description, domain.Get(), &properties.description);
    }
    if (SUCCEEDED(hr)) {
        hr = getText(&IDomain::get_Owner, domain.Get(), &properties.owner);
    }
    if (SUCCEEDED(hr)) {
        hr = domain->get_MergePolicy(&properties.mergePolicy);
    }
    if (SUCCEEDED(hr)) {
        hr = domain->get_SplitPolicy(&properties.splitPolicy);
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = codes->get_CodeCount(&count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Here the count is the number of single-bit codes in the host domain, hence the limit
    // kMaxCodeCount and not a power of two.
    if (count < 0 || count > kMaxCodeCount) {
        return E_INVALIDARG;
    }
    std::vector<std::u16string> names;
    for (LONG index = 0; index < count; ++index) {
        HxCore::Variant value;
        HxCore::BString name;
        int64_t integer = 0;
        // A code that cannot be read is skipped.
        if (SUCCEEDED(codes->get_Value(index, &value)) && SUCCEEDED(codes->get_Name(index, &name)) &&
            SUCCEEDED(ToInteger(value, &integer))) {
            // The codes must arrive as 1, 2, 4 and so on. After a skipped code the same bit is
            // still expected, so a higher code that follows it fails the whole read.
            hr = AppendCode(&names, integer, BstrView(name.Get()));
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    properties_ = std::move(properties);
    names_ = std::move(names);
    // The content was just replaced from outside, so it counts as changed. Load, by contrast,
    // clears the flag, because there the object matches its stream.
    dirty_ = true;
    return S_OK;
}

HRESULT BitMaskCodedValueDomain::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        ComPtr<IXMLSerialize> serialize;
        HRESULT hr = CreateRunningInstance(CLSID_CodedValueDomain, &serialize);
        if (SUCCEEDED(hr)) {
            hr = serialize->Deserialize(data);
        }
        // The host domain parses the XML, and its content is taken over only if that succeeded.
        return SUCCEEDED(hr) ? TakeFromHostDomain(serialize.Get()) : hr;
    });
}

// ---- IXMLVersionSupport and IDocumentVersionSupport

HRESULT BitMaskCodedValueDomain::get_MinNamespaceSupported(BSTR* ns) noexcept {
    return AnswerText(ns, c_xml_ns_zant_93);
}

HRESULT BitMaskCodedValueDomain::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

HRESULT BitMaskCodedValueDomain::ConvertToSupportedObject(LONG, IUnknown** object) noexcept {
    // No substitute object is offered for any version: the result is null and the call still
    // succeeds.
    if (object) {
        *object = nullptr;
    }
    return S_OK;
}

// ---- IPersistStream

HRESULT BitMaskCodedValueDomain::WriteNames(IStream* stream, int32_t count, BOOL clearDirty) const noexcept {
    // The names travel in a host string array, where the element index is the bit number.
    // ReadNames relies on that order to rebuild the codes, as the values themselves are not
    // written.
    ComPtr<IStringArray> array;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &array);
    for (int32_t bit = 0; SUCCEEDED(hr) && bit < count; ++bit) {
        const HxCore::BString name(names_[static_cast<size_t>(bit)]);
        hr = name.IsNull() ? E_OUTOFMEMORY : array->Add(name.Get());
    }
    return SUCCEEDED(hr) ? ExtraSafeWriteObject(array.Get(), stream, clearDirty) : hr;
}

// The order of the writes is the stream format: version, id, merge policy, split policy, name,
// description, owner, name count, name array. Load reads in the same order, so a change here needs
// the same change there and a new save version.
HRESULT BitMaskCodedValueDomain::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    const LONG documentVersion = HxStreamGetDocumentVersion(stream);
    const LONG saveVersion = HxStreamGetSaveVersion(documentVersion, static_cast<LONG>(kSaveVersions.size()),
                                                    kSaveVersions.data());
    // Nothing is written for a document version that cannot hold the domain. This counts as
    // success, and the changed flag stays as it is.
    if (platform::stream::CannotHoldObject(saveVersion)) {
        return S_OK;
    }
    const int32_t count = CodesForDocument(documentVersion);
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(saveVersion));
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(properties_.id));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<uint32_t>(properties_.mergePolicy));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<uint32_t>(properties_.splitPolicy));
    }
    for (const std::u16string* text : {&properties_.name, &properties_.description, &properties_.owner}) {
        if (SUCCEEDED(hr)) {
            hr = WriteString(stream, std::u16string_view(*text));
        }
    }
    if (SUCCEEDED(hr)) {
        // The count goes ahead of the array so that ReadNames can check it against the bytes left
        // before reading the array.
        hr = HxStreamWrite(stream, count);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteNames(stream, count, clearDirty);
    }
    // Cleared only after every write succeeded, so an object whose save failed still counts as
    // changed.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

// Reads the fields in the order Save writes them. After a failure the target may be partly filled,
// so the caller must discard it, as Load does with its local copy.
HRESULT BitMaskCodedValueDomain::ReadProperties(IStream* stream, Properties* properties) const noexcept {
    int32_t id = 0;
    uint32_t merge = 0;
    uint32_t split = 0;
    HRESULT hr = HxStreamRead(stream, &id);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &merge);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &split);
    }
    for (std::u16string* text : {&properties->name, &properties->description, &properties->owner}) {
        if (SUCCEEDED(hr)) {
            hr = ReadString(stream, text);
        }
    }
    properties->id = id;
    properties->mergePolicy = merge;
    properties->splitPolicy = split;
    return hr;
}

HRESULT BitMaskCodedValueDomain::ReadNames(IStream* stream, std::vector<std::u16string>* names) const {
    int32_t count = 0;
    HRESULT hr = HxStreamRead(stream, &count);
    if (FAILED(hr)) {
        return hr;
    }
    // The bytes left bound the count before anything is built from it: 10 names need at least 60
    // bytes, so with 50 left the stream is rejected.
    uint64_t remaining = 0;
    if (hr = platform::stream::Remaining(stream, &remaining); FAILED(hr)) {
        return hr;
    }
    // A count the domain cannot hold, or one the rest of the stream cannot, is a damaged stream.
    if (count < 0 || count > kMaxCodeCount || static_cast<uint64_t>(count) * kMinSavedNameBytes > remaining) {
        return E_FAIL;
    }
    ComPtr<IStringArray> array;
    if (hr = ExtraSafeReadObject(array.GetAddressOf(), stream); FAILED(hr)) {
        return hr;
    }
    LONG held = 0;
    // A missing array is accepted only for a count of 0. An array holding fewer names than the
    // count is an error; any beyond the count are ignored.
    if (count > 0 && (!array || FAILED(array->get_Count(&held)) || held < count)) {
        return E_FAIL;
    }
    for (int32_t bit = 0; bit < count; ++bit) {
        HxCore::BString name;
        hr = array->get_Element(bit, &name);
        if (SUCCEEDED(hr)) {
            // The value is rebuilt from the position, so that check passes here; AppendCode still
            // refuses a stream with an empty or repeated name.
            hr = AppendCode(names, BitValue(bit), BstrView(name.Get()));
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT BitMaskCodedValueDomain::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    return platform::com::CallAtBoundary([&] {
        int16_t version = 0;
        // A version above the current one may have another layout, so it is refused before any
        // further field is read.
        if (FAILED(HxStreamRead(stream, &version)) || version > kCurrentSaveVersion) {
            return E_FAIL;
        }
        // Locals take the data so that a damaged stream leaves the current properties, names and
        // changed flag intact.
        Properties properties;
        std::vector<std::u16string> names;
        HRESULT hr = ReadProperties(stream, &properties);
        if (SUCCEEDED(hr)) {
            hr = ReadNames(stream, &names);
        }
        if (FAILED(hr)) {
            return hr;
        }
        properties_ = std::move(properties);
        names_ = std::move(names);
        dirty_ = false;
        return S_OK;
    });
}

HRESULT BitMaskCodedValueDomain::GetSizeMax(ULARGE_INTEGER*) noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
