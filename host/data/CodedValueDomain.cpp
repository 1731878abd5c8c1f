/*
 * Implements a domain whose permitted values are a list of named codes, kept in the order they
 * were added. Lookups, AddCode and Deserialize convert values to the domain's field type before
 * comparing, so equal codes held in different VARIANT types are recognised as one. Serialize
 * writes the attributes and then each code as a value item followed by a name item. Deserialize
 * accepts the attributes in any order, needs each pair adjacent, and checks the whole element in
 * local variables before it replaces the domain's state.
 */
#include "host/data/CodedValueDomain.h"

#include <iterator>
#include <string_view>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

constexpr const char16_t* kTypeName = u"CodedValueDomain";

const ClassRegistrar kRegistrar({CLSID_CodedValueDomain, &CreateInstance<CodedValueDomain>, nullptr, nullptr,
                                 kTypeName});

// The items of the element every domain attribute is written as, in write order.
enum class Item {
    DomainId,
    Name,
    Description,
    Owner,
    FieldType,
    MergePolicy,
    SplitPolicy,
};

// An Item is cast to an index into this list, so both must keep the same order. The assertion
// below catches a difference in length, not a swapped pair.
constexpr std::u16string_view kItemKeys[] = {
    u"DomainID", u"Name", u"Description", u"Owner", u"FieldType", u"MergePolicy", u"SplitPolicy",
};
constexpr size_t kItemCount = std::size(kItemKeys);
static_assert(kItemCount == static_cast<size_t>(Item::SplitPolicy) + 1);

constexpr std::u16string_view kCodeValueKey = u"CodeValue";
constexpr std::u16string_view kCodeNameKey = u"CodeName";

// E_INVALIDARG raised with the text "<before><key><after>".
HRESULT Refuse(std::u16string_view before, std::u16string_view key, std::u16string_view after) {
    // Building the text can throw std::bad_alloc, so Refuse and ReadFailure need a caller that
    // runs under Guarded, as Deserialize does.
    String text(before);
    text.append(key);
    text.append(after);
    return RaiseError(E_INVALIDARG, IXMLSerialize::kIid, View(text));
}

// A failed typed read: out of memory as it is, anything else as a malformed item.
HRESULT ReadFailure(HRESULT hr, std::u16string_view key) {
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(IXMLSerialize::kIid);
    }
    return Refuse(u"The coded-value domain element has a malformed ", key, u".");
}

// value converted to the VARIANT type of fieldType into *out; false when it does not convert.
bool ConvertTo(LONG fieldType, const VARIANT& value, HxCore::Variant* out) noexcept {
    // VT_EMPTY would otherwise convert to 0, and a missing value would then match a real code 0.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return false;
    }
    // Conversions to and from text follow the user's locale, so how "1,5" reads as a number
    // depends on the regional settings.
    return SUCCEEDED(VariantChangeTypeEx(out, &value, LOCALE_USER_DEFAULT, 0, VarTypeOfField(fieldType)));
}

}  // namespace

LONG CodedValueDomain::FindCode(const VARIANT& value) const noexcept {
    return FindIn(codes_, FieldTypeOfDomain(), value);
}

// Returns the index of the first match, or -1 when nothing matches or value does not convert. The
// list is a parameter so that Deserialize can search the codes it is still building. With a field
// type held as a 32-bit integer, the text "3" finds the code 3.
LONG CodedValueDomain::FindIn(const Vector<Code>& codes, LONG fieldType, const VARIANT& value) noexcept {
    HxCore::Variant converted;
    if (!ConvertTo(fieldType, value, &converted)) {
        return -1;
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        // The stored code is converted as well, so one held in another VARIANT type still compares
        // correctly. One that does not convert is passed over.
        HxCore::Variant code;
        if (ConvertTo(fieldType, codes[i].value, &code) &&
            platform::com::VariantValuesEqual(code, converted)) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

bool CodedValueDomain::IsMemberValue(const VARIANT& value) const noexcept {
    return FindCode(value) >= 0;
}

// The copy is built aside and swapped in, so a failure partway leaves this domain's codes as they
// were. Failure is reported by throwing, so the caller must be ready to catch it. The attributes
// are not copied here.
void CodedValueDomain::CopyDefinition(const CodedValueDomain& other) {
    Vector<Code> codes;
    codes.reserve(other.codes_.size());
    for (const Code& code : other.codes_) {
        codes.push_back(Code{code.value, code.name});
        // Copying a VARIANT returns no result to test, so VT_ERROR in the copy is taken as a
        // failed copy.
        if (codes.back().value.vt == VT_ERROR) {
            throw std::bad_alloc();
        }
    }
    codes_.swap(codes);
}

// Order counts: codes 1, 2 against 2, 1 give false even when the names agree. Values are compared
// as stored, without the conversion FindIn makes, and the attributes are not compared.
bool CodedValueDomain::SameDefinition(const CodedValueDomain& other) const noexcept {
    if (codes_.size() != other.codes_.size()) {
        return false;
    }
    for (size_t i = 0; i < codes_.size(); ++i) {
        if (codes_[i].name != other.codes_[i].name ||
            !platform::com::VariantValuesEqual(codes_[i].value, other.codes_[i].value)) {
            return false;
        }
    }
    return true;
}

HRESULT CodedValueDomain::get_CodeCount(LONG* count) noexcept {
    return AnswerValue<"ICodedValueDomain.get_CodeCount", ICodedValueDomain>(
        count, static_cast<LONG>(codes_.size()));
}

HRESULT CodedValueDomain::get_Name(LONG index, BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"ICodedValueDomain.get_Name", ICodedValueDomain>(name); FAILED(hr)) {
        return hr;
    }
    *name = nullptr;
    // With three codes, 0 to 2 pass. The output is already null here, so a refused index leaves
    // the caller nothing to free.
    if (index < 0 || static_cast<size_t>(index) >= codes_.size()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"Code index out of range.");
    }
    return CopyToBstr(View(codes_[static_cast<size_t>(index)].name), name);
}

HRESULT CodedValueDomain::get_Value(LONG index, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"ICodedValueDomain.get_Value", ICodedValueDomain>(value);
        FAILED(hr)) {
        return hr;
    }
    // The caller's VARIANT may be uninitialised, and VariantCopy clears its destination first, so
    // it must hold a valid empty value before then.
    VariantInit(value);
    if (index < 0 || static_cast<size_t>(index) >= codes_.size()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"Code index out of range.");
    }
    return VariantCopy(value, &codes_[static_cast<size_t>(index)].value);
}

HRESULT CodedValueDomain::AddCode(VARIANT value, BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.AddCode">(); FAILED(hr)) {
        return hr;
    }
    HxCore::Variant converted;
    if (!ConvertTo(FieldTypeOfDomain(), value, &converted)) {
        return Fail<ICodedValueDomain>(E_INVALIDARG,
                                       u"The code does not convert to the domain's field type.");
    }
    if (platform::com::BstrView(name).empty()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"A code needs a name.");
    }
    // The converted value is tested, so with a 32-bit integer type the text "5" is refused when 5
    // is already there.
    if (FindCode(converted) >= 0) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"The domain has that code already.");
    }
    return Guarded(ICodedValueDomain::kIid, [&] {
        Code code;
        // Swapping takes over the converted value without another copy that could fail. The list
        // itself is touched last, so running out of memory leaves it unchanged.
        code.value.Swap(converted);
        code.name.assign(platform::com::BstrView(name));
        codes_.push_back(std::move(code));
        return S_OK;
    });
}

HRESULT CodedValueDomain::DeleteCode(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.DeleteCode">(); FAILED(hr)) {
        return hr;
    }
    const LONG index = FindCode(value);
    if (index < 0) {
        // A value that is unknown or does not convert means nothing to delete, which is answered
        // with a success code and no error information.
        return S_FALSE;
    }
    // Later codes move down by one, so an index a caller has kept may now name a different code.
    codes_.erase(codes_.begin() + index);
    return S_OK;
}

// IXMLSerialize

HRESULT CodedValueDomain::Serialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Serialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    return Guarded(IXMLSerialize::kIid, [&] {
        const Attributes attributes = CopyAttributes();
        const auto key = [](Item item) {
            return TextOrThrow(kItemKeys[static_cast<size_t>(item)]);
        };
        // Each later step runs only while hr is a success, so the first failure is the one
        // returned.
        HRESULT hr = data->put_TypeName(TextOrThrow(kTypeName));
        if (SUCCEEDED(hr)) {
            hr = data->AddInteger(key(Item::DomainId), attributes.id);
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddString(key(Item::Name), TextOrThrow(View(attributes.name)));
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddString(key(Item::Description), TextOrThrow(View(attributes.description)));
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddString(key(Item::Owner), TextOrThrow(View(attributes.owner)));
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddInteger(key(Item::FieldType), attributes.fieldType);
        }
        // The policies are unsigned; their bits travel as a signed integer and read back the same.
        if (SUCCEEDED(hr)) {
            hr = data->AddInteger(key(Item::MergePolicy), static_cast<LONG>(attributes.mergePolicy));
        }
        if (SUCCEEDED(hr)) {
            hr = data->AddInteger(key(Item::SplitPolicy), static_cast<LONG>(attributes.splitPolicy));
        }
        const HxCore::BString valueKey = TextOrThrow(kCodeValueKey);
        const HxCore::BString nameKey = TextOrThrow(kCodeNameKey);
        // Codes share the same two keys, and Deserialize relies on each name directly following
        // its value. Two codes make 4 items after the 7 attributes, 11 in all.
        for (size_t i = 0; SUCCEEDED(hr) && i < codes_.size(); ++i) {
            hr = data->AddVariant(valueKey, codes_[i].value);
            if (SUCCEEDED(hr)) {
                hr = data->AddString(nameKey, TextOrThrow(View(codes_[i].name)));
            }
        }
        return hr;
    });
}

HRESULT CodedValueDomain::Deserialize(IXMLSerializeData* data) noexcept {
    if (const HRESULT hr = EnterChecked<"IXMLSerialize.Deserialize", IXMLSerialize>(data); FAILED(hr)) {
        return hr;
    }
    return Guarded(IXMLSerialize::kIid, [&] {
        LONG count = 0;
        if (const HRESULT hr = data->get_Count(&count); FAILED(hr)) {
            return hr;
        }
        // Everything is gathered in locals, so a refused element leaves the domain as it was.
        Attributes read;
        bool seen[kItemCount] = {};
        // Values stay unconverted here because the FieldType item may come after the codes.
        Vector<Code> raw;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            if (const HRESULT hr = data->GetName(i, &name); FAILED(hr)) {
                return hr;
            }
            const std::u16string_view key = name.View();
            if (key == kCodeValueKey) {
                HxCore::BString nextName;
                if (i + 1 < count) {
                    if (const HRESULT hr = data->GetName(i + 1, &nextName); FAILED(hr)) {
                        return hr;
                    }
                }
                // In an element of 9 items, a code value at index 8 has no successor and is
                // refused.
                if (i + 1 >= count || nextName.View() != kCodeNameKey) {
                    return Fail<IXMLSerialize>(E_INVALIDARG, u"A code value is not followed by its name.");
                }
                Code code;
                if (const HRESULT hr = data->GetVariant(i, &code.value); FAILED(hr)) {
                    return ReadFailure(hr, kCodeValueKey);
                }
                HxCore::BString codeName;
                if (const HRESULT hr = data->GetString(i + 1, &codeName); FAILED(hr)) {
                    return ReadFailure(hr, kCodeNameKey);
                }
                code.name.assign(codeName.View());
                raw.push_back(std::move(code));
                // The name at i + 1 is used up, so this and the loop's own step advance two items.
                // A name without a value before it reaches the key search below and is refused as
                // unexpected.
                ++i;
                continue;
            }
            size_t item = 0;
            while (item < kItemCount && kItemKeys[item] != key) {
                ++item;
            }
            if (item == kItemCount) {
                return Refuse(u"The coded-value domain element holds an unexpected item ", key, u".");
            }
            if (seen[item]) {
                return Refuse(u"The coded-value domain element repeats ", key, u".");
            }
            seen[item] = true;
            HRESULT hr = S_OK;
            LONG number = 0;
            HxCore::BString text;
            switch (static_cast<Item>(item)) {
                case Item::DomainId:
                    hr = data->GetInteger(i, &read.id);
                    break;
                case Item::FieldType:
                    hr = data->GetInteger(i, &read.fieldType);
                    break;
                case Item::MergePolicy:
                case Item::SplitPolicy:
                    // The signed number is cast back to the unsigned policy, so -1 becomes
                    // 4294967295. A failed read is caught after the switch, where read is
                    // abandoned.
                    hr = data->GetInteger(i, &number);
                    (static_cast<Item>(item) == Item::MergePolicy ? read.mergePolicy : read.splitPolicy) =
                        static_cast<ULONG>(number);
                    break;
                case Item::Name:
                case Item::Description:
                case Item::Owner:
                    hr = data->GetString(i, &text);
                    if (SUCCEEDED(hr)) {
                        String& target = static_cast<Item>(item) == Item::Name          ? read.name
                                         : static_cast<Item>(item) == Item::Description ? read.description
                                                                                        : read.owner;
                        target.assign(text.View());
                    }
                    break;
            }
            if (FAILED(hr)) {
                return ReadFailure(hr, key);
            }
        }
        // Each attribute must be present, even if its text is empty. Codes are optional, and an
        // element without them gives an empty list.
        for (size_t item = 0; item < kItemCount; ++item) {
            if (!seen[item]) {
                return Refuse(u"The coded-value domain element lacks ", kItemKeys[item], u".");
            }
        }
        // This comes before the conversions below, since the field type decides which VARIANT type
        // they aim at.
        if (!IsDomainFieldType(read.fieldType)) {
            return Fail<IXMLSerialize>(E_INVALIDARG,
                                       u"The coded-value domain element names a field type that a "
                                       u"domain cannot hold.");
        }
        Vector<Code> codes;
        codes.reserve(raw.size());
        for (Code& code : raw) {
            HxCore::Variant converted;
            if (!ConvertTo(read.fieldType, code.value, &converted)) {
                return Fail<IXMLSerialize>(E_INVALIDARG,
                                           u"A code does not convert to the domain's field type.");
            }
            if (code.name.empty()) {
                return Fail<IXMLSerialize>(E_INVALIDARG, u"A code has no name.");
            }
            // codes holds just the entries accepted so far, so the second of two equal codes is
            // the one refused. Searching after conversion also catches 1 beside the text "1" under
            // an integer type.
            if (FindIn(codes, read.fieldType, converted) >= 0) {
                return Fail<IXMLSerialize>(E_INVALIDARG, u"A code occurs twice.");
            }
            code.value.Swap(converted);
            codes.push_back(std::move(code));
        }
        codes_.swap(codes);
        TakeAttributes(read);
        return S_OK;
    });
}

}  // namespace host
