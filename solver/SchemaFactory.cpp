/*
 * Builds domain and field objects from the schema tables, then compares and renames domains
 * against those a workspace already holds. Domains come first: CollectSchemaDomains fills a list,
 * and CreateFieldFromDefinition looks up a row's domain in that list by name before CreateField
 * assembles the field. A numeric field left without a domain gets a default range named after the
 * field. The builders chain their steps through one HRESULT and hand the object out only at the
 * end, so a failure leaves the out pointer null. DomainsEqual and the two workspace functions work
 * on finished domains and do not touch the list.
 */
#include "solver/SchemaFactory.h"

#include <cfloat>
#include <string>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/boundary.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/format.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/BitMaskCodedValueDomain.h"

namespace meridane {

using platform::com::AllocBstr;
using platform::com::BstrView;

namespace {

// Used by FieldLength for a string field whose requested length is zero or negative.
constexpr int32_t kDefaultStringLength = 128;
// Names tried before a workspace that holds every candidate is given up.
constexpr long kMaxRenameTries = 1L << 20;
// A source of this element type holds turns, which no location can be on.
constexpr LONG kTurnElementType = host::ElementTypeCode::kTurn;

HRESULT Fail(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, nullptr);
}

// A VT_I4 value owns no memory, so callers can pass the result as a temporary and never clear it.
VARIANT IntegerVariant(LONG number) noexcept {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

// The text is copied into a BString first, and a null result means that the allocation failed. It
// is tested before the call so that the domain is not given a null name.
HRESULT PutName(IDomain* domain, std::u16string_view name) noexcept {
    const HxCore::BString text(name);
    return !text.IsNull() ? domain->put_Name(text.Get()) : E_OUTOFMEMORY;
}

HRESULT DomainName(IDomain* domain, std::u16string* name) noexcept {
    HxCore::BString text;
    const HRESULT hr = domain->get_Name(&text);
    // Assigning the string can allocate and throw, and an exception leaving a noexcept function
    // ends the process, so the copy runs inside CallAtBoundary. When the name could not be read,
    // name becomes empty and the read's own failure is returned.
    return platform::com::CallAtBoundary([&] {
        *name = SUCCEEDED(hr) ? BstrView(text.Get()) : std::u16string_view();
        return hr;
    });
}

HRESULT AddCode(ICodedValueDomain* codes, LONG code, std::u16string_view name) noexcept {
    const HxCore::BString text(name);
    return !text.IsNull() ? codes->AddCode(IntegerVariant(code), text.Get()) : E_OUTOFMEMORY;
}

HRESULT NewBitMaskDomain(ComPtr<IDomain>* domain) noexcept {
    return platform::com::CallAtBoundary([&] {
        auto* object = new BitMaskCodedValueDomain(nullptr);
        const HRESULT hr = object->InnerUnknown()->QueryInterface(
            IDomain::kIid, reinterpret_cast<void**>(domain->GetAddressOf()));
        // QueryInterface has taken the caller's reference by now, so this gives up the one held
        // since construction. It runs on failure too, where it is what frees the object.
        object->InnerUnknown()->Release();
        return hr;
    });
}

// The host's range domain with name, field type and bounds; defaultPolicies sets both policy settings to 1.
HRESULT NewRangeDomain(std::u16string_view name,
                       LONG fieldType,
                       const VARIANT& minimum,
                       const VARIANT& maximum,
                       bool defaultPolicies,
                       IDomain** domain) noexcept {
    *domain = nullptr;
    ComPtr<IDomain> created;
    ComPtr<IRangeDomain> range;
    // Each step below runs only while hr is a success, so the first failure skips the rest. The
    // half-built object is then released by its ComPtr, and *domain keeps the null set above.
    HRESULT hr = CreateRunningInstance(CLSID_RangeDomain, &created);
    if (SUCCEEDED(hr)) {
        hr = PutName(created.Get(), name);
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_FieldType(fieldType);
    }
    // Only CreateDefaultRangeDomain asks for the policies. Ranges from the schema tables pass
    // false and keep whatever the new object starts with.
    if (SUCCEEDED(hr) && defaultPolicies) {
        hr = created->put_MergePolicy(1);
    }
    if (SUCCEEDED(hr) && defaultPolicies) {
        hr = created->put_SplitPolicy(1);
    }
    if (SUCCEEDED(hr)) {
        hr = created.As(&range);
    }
    if (SUCCEEDED(hr)) {
        hr = range->put_MinValue(minimum);
    }
    if (SUCCEEDED(hr)) {
        hr = range->put_MaxValue(maximum);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *domain = created.Detach();
    return S_OK;
}

// The list keeps a reference of its own, so the caller's ComPtr still releases the one it got from
// creation. Growing the list may throw, hence the boundary call.
HRESULT Append(DomainList* domains, IDomain* domain) noexcept {
    return platform::com::CallAtBoundary([&] {
        domains->append(domain);
        return S_OK;
    });
}

}  // namespace

HRESULT CreateCodedValueDomain(const CodedValueDomainDefinition& definition,
                               int32_t version,
                               IDomain** domain) noexcept {
    ClearSolverError();
    // A definition newer than the requested version is an error here, not a skip.
    // CollectSchemaDomains therefore filters with the same test before it calls.
    if (!IsSelected(definition.minimumVersion, version)) {
        return Fail(E_UNEXPECTED, kMsgUnexpectedError);
    }
    if (!domain) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *domain = nullptr;
    ComPtr<IDomain> created;
    HRESULT hr = definition.bitMask != 0 ? NewBitMaskDomain(&created)
                                         : CreateRunningInstance(CLSID_CodedValueDomain, &created);
    if (SUCCEEDED(hr)) {
        hr = PutName(created.Get(), definition.name);
    }
    // Only the host's coded-value domain is given a field type here; the bit-mask object is left
    // as constructed.
    if (SUCCEEDED(hr) && definition.bitMask == 0) {
        hr = created->put_FieldType(host::FieldType::kInteger);
    }
    ComPtr<ICodedValueDomain> codes;
    if (SUCCEEDED(hr)) {
        hr = created.As(&codes);
    }
    // Entries newer than the version are left out one by one, so the same definition can give a
    // shorter code list for an older version. After a failure the loop still runs to its end but
    // adds nothing.
    for (const CodedValueEntry& entry : definition.entries) {
        if (SUCCEEDED(hr) && IsSelected(entry.minimumVersion, version)) {
            hr = AddCode(codes.Get(), entry.code, LoadMessageText(entry.messageId));
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *domain = created.Detach();
    return S_OK;
}

HRESULT CreateRangeDomain(const RangeDomainDefinition& definition, IDomain** domain) noexcept {
    ClearSolverError();
    if (!domain) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    return NewRangeDomain(definition.name, definition.fieldType, definition.minimum.ToVariant(),
                          definition.maximum.ToVariant(), false, domain);
}

namespace {

// A source takes locations unless its properties say "Locatable" is false, and never when it holds turns.
HRESULT IsLocatableSource(INetworkSource* source, bool* locatable) noexcept {
    LONG elementType = 0;
    HRESULT hr = source->get_ElementType(&elementType);
    if (FAILED(hr)) {
        return hr;
    }
    *locatable = elementType != kTurnElementType;
    ComPtr<IPropertySet> properties;
    // Turn sources stop here without their properties being read. For other sources a property set
    // that fails to load or is null is not an error: the source stays locatable.
    if (!*locatable || FAILED(source->get_PropertySet(properties.GetAddressOf())) || !properties) {
        return S_OK;
    }
    const HxCore::BString key(u"Locatable");
    HxCore::Variant value;
    // Only a real Boolean false excludes the source. A missing property, a failed read or a value
    // of another type, such as the integer 0, leaves it locatable.
    if (!key.IsNull() && SUCCEEDED(properties->GetProperty(key.Get(), &value)) && value.vt == VT_BOOL &&
        value.boolVal == VARIANT_FALSE) {
        *locatable = false;
    }
    return S_OK;
}

HRESULT AddSourceCode(ICodedValueDomain* codes, INetworkSource* source) noexcept {
    bool locatable = false;
    HRESULT hr = IsLocatableSource(source, &locatable);
    // A source that takes no locations returns S_OK without adding a code, so the loop in
    // CreateSourceIdDomain goes on to the next one.
    if (FAILED(hr) || !locatable) {
        return hr;
    }
    LONG id = 0;
    HxCore::BString name;
    hr = source->get_ID(&id);
    if (SUCCEEDED(hr)) {
        hr = source->get_Name(&name);
    }
    if (SUCCEEDED(hr)) {
        hr = codes->AddCode(IntegerVariant(id), name.Get());
    }
    return hr;
}

}  // namespace

HRESULT CreateSourceIdDomain(INetworkDataset* network, IDomain** domain) noexcept {
    ClearSolverError();
    if (!network) {
        return Fail(E_INVALIDARG, kMsgInvalidArgument);
    }
    if (!domain) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *domain = nullptr;
    ComPtr<IDomain> created;
    ComPtr<ICodedValueDomain> codes;
    HRESULT hr = CreateRunningInstance(CLSID_CodedValueDomain, &created);
    if (SUCCEEDED(hr)) {
        hr = PutName(created.Get(), schema::kSourceIdDomain);
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_FieldType(host::FieldType::kInteger);
    }
    if (SUCCEEDED(hr)) {
        hr = created.As(&codes);
    }
    if (SUCCEEDED(hr)) {
        // Added before the sources are walked, so the "none" entry is the first code and is
        // present even for a network without locatable sources.
        hr = AddCode(codes.Get(), -1, LoadMessageText(kMsgNoneCode));
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = network->get_SourceCount(&count);
    }
    // The loop stops at the first failure. A source that comes back null from a successful call
    // counts as a failure as well, so the domain is either built from the whole source list or not
    // handed out.
    for (LONG index = 0; SUCCEEDED(hr) && index < count; ++index) {
        ComPtr<INetworkSource> source;
        hr = network->get_Source(index, source.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = source ? AddSourceCode(codes.Get(), source.Get()) : E_UNEXPECTED;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *domain = created.Detach();
    return S_OK;
}

namespace {

// The default range of a numeric field type; false for every other type.
bool DefaultRange(LONG fieldType, VARIANT* minimum, VARIANT* maximum) noexcept {
    // The ranges start at 0, so a default domain does not admit negative values. The bounds for
    // kSingle are passed as doubles, with FLT_MAX widened, while the domain's field type stays
    // kSingle.
    switch (fieldType) {
        case host::FieldType::kSmallInteger:
            *minimum = TableValue::SmallInteger(0).ToVariant();
            *maximum = TableValue::SmallInteger(32767).ToVariant();
            return true;
        case host::FieldType::kInteger:
            *minimum = TableValue::Integer(0).ToVariant();
            *maximum = TableValue::Integer(2147483647).ToVariant();
            return true;
        case host::FieldType::kSingle:
            *minimum = TableValue::Double(0.0).ToVariant();
            *maximum = TableValue::Double(static_cast<double>(FLT_MAX)).ToVariant();
            return true;
        case host::FieldType::kDouble:
            *minimum = TableValue::Double(0.0).ToVariant();
            *maximum = TableValue::Double(1e308).ToVariant();
            return true;
        default:
            return false;
    }
}

}  // namespace

HRESULT CreateDefaultRangeDomain(const OLECHAR* fieldName, LONG fieldType, IDomain** domain) noexcept {
    ClearSolverError();
    if (!domain) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *domain = nullptr;
    VARIANT minimum;
    VARIANT maximum;
    // The type is tested before the name. A string or date field thus returns S_OK with a null
    // domain even when its name is null, while a numeric field needs a name, because the domain is
    // named after it.
    if (!DefaultRange(fieldType, &minimum, &maximum)) {
        return S_OK;
    }
    const std::u16string_view name = fieldName ? std::u16string_view(fieldName) : std::u16string_view();
    if (name.empty()) {
        return Fail(E_INVALIDARG, kMsgInvalidArgument);
    }
    return NewRangeDomain(name, fieldType, minimum, maximum, true, domain);
}

HRESULT CollectSchemaDomains(const SchemaDescriptor& descriptor,
                             int32_t version,
                             INetworkDataset* network,
                             DomainList* domains) noexcept {
    ClearSolverError();
    if (!IsSelected(descriptor.minimumVersion, version)) {
        return Fail(E_UNEXPECTED, kMsgUnexpectedError);
    }
    if (!domains) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    // The domain is taken by reference and read only in the body, after both arguments have been
    // evaluated. It therefore holds the new object whichever argument the compiler evaluates
    // first.
    const auto add = [&](HRESULT created, ComPtr<IDomain>& domain) {
        return FAILED(created) ? created : Append(domains, domain.Get());
    };
    // Without a network no "SourceID" domain is made, and CreateFieldFromDefinition allows for
    // exactly that gap.
    if (network) {
        ComPtr<IDomain> domain;
        if (const HRESULT hr = add(CreateSourceIdDomain(network, domain.GetAddressOf()), domain);
            FAILED(hr)) {
            return hr;
        }
    }
    for (const CodedValueDomainDefinition& definition : descriptor.codedValueDomains) {
        // Skipping here matters, since CreateCodedValueDomain would answer an unselected
        // definition with E_UNEXPECTED and end the whole collection.
        if (!IsSelected(definition.minimumVersion, version)) {
            continue;
        }
        ComPtr<IDomain> domain;
        if (const HRESULT hr =
                add(CreateCodedValueDomain(definition, version, domain.GetAddressOf()), domain);
            FAILED(hr)) {
            return hr;
        }
    }
    for (const RangeDomainDefinition& definition : descriptor.rangeDomains) {
        if (!IsSelected(definition.minimumVersion, version)) {
            continue;
        }
        ComPtr<IDomain> domain;
        if (const HRESULT hr = add(CreateRangeDomain(definition, domain.GetAddressOf()), domain);
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT FindDomainByName(const DomainList& domains, const OLECHAR* name, IDomain** domain) noexcept {
    ClearSolverError();
    if (!name || !domain) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *domain = nullptr;
    const std::u16string_view wanted(name);
    // Exact names first; then a name that merely contains the text.
    for (const bool exact : {true, false}) {
        // The whole list is searched for an exact name before a partial one is accepted. With "AB"
        // wanted and the list "ABC", "AB", the first pass passes over "ABC" and returns "AB"; with
        // only "ABC" in the list, the second pass returns that. An empty wanted name is contained
        // in any name, so the second pass then takes the first readable domain.
        for (int32_t i = 0; i < domains.count(); ++i) {
            IDomain* candidate = *domains.at(i);
            std::u16string candidateName;
            // Null entries and domains whose name cannot be read are passed over, so one bad entry
            // does not fail the lookup.
            if (!candidate || FAILED(DomainName(candidate, &candidateName))) {
                continue;
            }
            const bool match =
                exact ? candidateName == wanted : candidateName.find(wanted) != std::u16string::npos;
            if (match) {
                // The list keeps its own reference, so the caller needs another one to release.
                candidate->AddRef();
                *domain = candidate;
                return S_OK;
            }
        }
    }
    return S_OK;
}

HRESULT CreateFieldFromDefinition(const FieldDefinition& definition,
                                  const DomainList& domains,
                                  IField** field) noexcept {
    ClearSolverError();
    if (!field) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *field = nullptr;
    ComPtr<IDomain> domain;
    if (definition.domainName) {
        if (const HRESULT hr = FindDomainByName(domains, definition.domainName, domain.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
        // The network's "SourceID" domain exists only when a network was given.
        if (!domain && std::u16string_view(definition.domainName) != schema::kSourceIdDomain) {
            return Fail(E_UNEXPECTED, kMsgUnexpectedError);
        }
    }
    // The default may hold a text: taken over, so that it is freed with the Variant.
    HxCore::Variant defaultValue;
    VARIANT made = definition.defaultValue.ToVariant();
    (void)defaultValue.Attach(&made);
    // A null domain is passed on deliberately: CreateField then tries the default range for the
    // type.
    return CreateField(definition.name, definition.type, defaultValue, definition.length, domain.Get(),
                       field);
}

namespace {

// The stored length of a field of that type; -1 for a type outside the platform's.
LONG FieldLength(LONG fieldType, int32_t length) noexcept {
    // The requested length counts only for strings: 50 stays 50, and 0 becomes 128. The other
    // types have fixed lengths, so a table row's length is ignored for them. Since 0 is a valid
    // answer for geometry and blob fields, callers must test for a negative result, not for zero.
    switch (fieldType) {
        case host::FieldType::kSmallInteger:
            return 2;
        case host::FieldType::kInteger:
        case host::FieldType::kSingle:
        case host::FieldType::kOID:
            return 4;
        case host::FieldType::kDouble:
            return 8;
        case host::FieldType::kString:
            return length > 0 ? length : kDefaultStringLength;
        case host::FieldType::kDate:
            return 16;
        case host::FieldType::kGeometry:
        case host::FieldType::kBlob:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

HRESULT CreateField(const OLECHAR* name,
                    LONG fieldType,
                    const VARIANT& defaultValue,
                    int32_t length,
                    IDomain* domain,
                    IField** field) noexcept {
    ClearSolverError();
    if (!field) {
        return Fail(E_POINTER, kMsgInvalidPointer);
    }
    *field = nullptr;
    // Settled before anything is created, so an unknown field type is rejected without making a
    // field object.
    const LONG storedLength = FieldLength(fieldType, length);
    if (storedLength < 0) {
        return Fail(E_INVALIDARG, kMsgInvalidArgument);
    }
    ComPtr<IField> created;
    HRESULT hr = CreateRunningInstance(CLSID_Field, &created);
    if (SUCCEEDED(hr)) {
        const HxCore::BString text(name ? std::u16string_view(name) : std::u16string_view());
        hr = !text.IsNull() ? created->put_Name(text.Get()) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_Type(fieldType);
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_Precision(0);
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_Length(storedLength);
    }
    // Object id and geometry fields are given no default value; a default passed for them affects
    // only the nullable setting below.
    if (SUCCEEDED(hr) && fieldType != host::FieldType::kOID && fieldType != host::FieldType::kGeometry) {
        hr = created->put_DefaultValue(defaultValue);
    }
    if (SUCCEEDED(hr)) {
        hr = created->put_Editable(VARIANT_TRUE);
    }
    if (SUCCEEDED(hr)) {
        // The default value decides this: VT_NULL makes the field nullable, and any other variant
        // type, VT_EMPTY included, makes it not nullable.
        hr = created->put_IsNullable(defaultValue.vt == VT_NULL ? VARIANT_TRUE : VARIANT_FALSE);
    }
    ComPtr<IDomain> fieldDomain(domain);
    // For a type without a default range this succeeds and leaves fieldDomain null, so the field
    // is finished without a domain. For a numeric type a null or empty field name fails here.
    if (SUCCEEDED(hr) && !fieldDomain) {
        hr = CreateDefaultRangeDomain(name, fieldType, fieldDomain.GetAddressOf());
    }
    if (SUCCEEDED(hr) && fieldDomain) {
        hr = created->putref_Domain(fieldDomain.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    *field = created.Detach();
    return S_OK;
}

namespace {

// Told apart by the persisted class id, because both kinds offer ICodedValueDomain. An object
// without IPersist, or one that does not give its class id, counts as a plain domain.
bool IsBitMaskDomain(IDomain* domain) noexcept {
    ComPtr<IPersist> persist;
    CLSID clsid{};
    return SUCCEEDED(domain->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()))) &&
           SUCCEEDED(persist->GetClassID(&clsid)) && clsid == CLSID_BitMaskCodedValueDomain;
}

// The name of code index, or false when it cannot be read.
bool CodeName(ICodedValueDomain* codes, LONG index, std::u16string* name) noexcept {
    HxCore::BString text;
    const HRESULT hr = codes->get_Name(index, &text);
    return SUCCEEDED(platform::com::CallAtBoundary([&] {
        *name = BstrView(text.Get());
        return hr;
    }));
}

// The number of bits of a bit-mask domain, from its saturated code count.
int32_t BitCount(ICodedValueDomain* codes) noexcept {
    LONG count = 0;
    if (FAILED(codes->get_CodeCount(&count)) || count < 1) {
        return -1;
    }
    int32_t bits = 0;
    // Finds the largest power of two not above the count: for 8 codes, 2, 4 and 8 fit and 16 does
    // not, which gives 3 bits; a count of 1 gives 0. The shift is done in 64 bits because 2^31
    // does not fit a 32-bit signed integer.
    while (bits < BitMaskCodedValueDomain::kMaxCodeCount && (int64_t{1} << (bits + 1)) <= int64_t{count}) {
        ++bits;
    }
    // A count of INT32_MAX is the saturated value. The loop cannot get past 30 bits with it, as
    // 2^31 is larger, so the maximum is returned directly.
    return count == INT32_MAX ? BitMaskCodedValueDomain::kMaxCodeCount : bits;
}

bool BitMasksEqual(ICodedValueDomain* first, ICodedValueDomain* second) noexcept {
    const int32_t bits = BitCount(first);
    // The negative test comes first so that two domains whose counts cannot be read do not pass as
    // equal through matching -1 results.
    if (bits < 0 || bits != BitCount(second)) {
        return false;
    }
    for (int32_t bit = 0; bit < bits; ++bit) {
        std::u16string a;
        std::u16string b;
        // Only the codes at indexes 1, 2, 4 and so on are read, one for each bit. With 3 bits that
        // is 3 names from each domain instead of 8.
        const auto index = static_cast<LONG>(int64_t{1} << bit);
        if (!CodeName(first, index, &a) || !CodeName(second, index, &b) || a != b) {
            return false;
        }
    }
    return true;
}

bool ValuesEqual(VARIANT& a, VARIANT& b) noexcept {
    // VarCmp reports VARCMP_NULL when a value is VT_NULL, so null values never count as equal
    // here.
    return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

bool CodedValuesEqual(ICodedValueDomain* first, ICodedValueDomain* second) noexcept {
    LONG count = 0;
    LONG otherCount = 0;
    if (FAILED(first->get_CodeCount(&count)) || FAILED(second->get_CodeCount(&otherCount)) ||
        count != otherCount) {
        return false;
    }
    // Each code of the first domain is searched for in the whole second one, so order does not
    // matter but the work grows with the square of the count. Given equal counts, searching in one
    // direction is enough as long as no code repeats within a domain.
    for (LONG i = 0; i < count; ++i) {
        HxCore::Variant value;
        std::u16string name;
        if (FAILED(first->get_Value(i, &value)) || !CodeName(first, i, &name)) {
            return false;
        }
        bool found = false;
        for (LONG j = 0; j < otherCount && !found; ++j) {
            HxCore::Variant otherValue;
            std::u16string otherName;
            found = SUCCEEDED(second->get_Value(j, &otherValue)) && ValuesEqual(value, otherValue) &&
                    CodeName(second, j, &otherName) && otherName == name;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

bool RangesEqual(IRangeDomain* first, IRangeDomain* second) noexcept {
    HxCore::Variant min1;
    HxCore::Variant min2;
    HxCore::Variant max1;
    HxCore::Variant max2;
    return SUCCEEDED(first->get_MinValue(&min1)) && SUCCEEDED(second->get_MinValue(&min2)) &&
           SUCCEEDED(first->get_MaxValue(&max1)) && SUCCEEDED(second->get_MaxValue(&max2)) &&
           ValuesEqual(min1, min2) && ValuesEqual(max1, max2);
}

}  // namespace

// Names, field types and policies take no part in the comparison, so two domains with different
// names can be equal. That is what lets FindEqualWorkspaceDomain find a stored domain under
// another name.
bool DomainsEqual(IDomain* first, IDomain* second) noexcept {
    if (!first || !second) {
        return false;
    }
    ComPtr<ICodedValueDomain> codes1;
    ComPtr<ICodedValueDomain> codes2;
    if (SUCCEEDED(first->QueryInterface(IID_PPV_ARGS(codes1.GetAddressOf()))) &&
        SUCCEEDED(second->QueryInterface(IID_PPV_ARGS(codes2.GetAddressOf())))) {
        const bool bitMask1 = IsBitMaskDomain(first);
        if (bitMask1 != IsBitMaskDomain(second)) {
            // A bit-mask domain has as many codes as a plain one only with a single bit or none; compare
            // the two as plain coded-value domains then.
            LONG count = 0;
            // The count is read from whichever of the two is the bit-mask domain. One bit gives
            // the two codes 0 and 1, so a count above 2 rules out a match before any codes are
            // compared.
            return SUCCEEDED((bitMask1 ? codes1 : codes2)->get_CodeCount(&count)) && count <= 2 &&
                   CodedValuesEqual(codes1.Get(), codes2.Get());
        }
        return bitMask1 ? BitMasksEqual(codes1.Get(), codes2.Get())
                        : CodedValuesEqual(codes1.Get(), codes2.Get());
    }
    ComPtr<IRangeDomain> range1;
    ComPtr<IRangeDomain> range2;
    return SUCCEEDED(first->QueryInterface(IID_PPV_ARGS(range1.GetAddressOf()))) &&
           SUCCEEDED(second->QueryInterface(IID_PPV_ARGS(range2.GetAddressOf()))) &&
           RangesEqual(range1.Get(), range2.Get());
}

namespace {

bool SupportsDomains(IWorkspaceDomains* workspace) noexcept {
    VARIANT_BOOL supported = VARIANT_FALSE;
    // A failed query is treated as no support, so callers take the same quiet path as for a
    // workspace that says no.
    return SUCCEEDED(workspace->get_SupportsDomains(&supported)) && supported == VARIANT_TRUE;
}

}  // namespace

HRESULT FindEqualWorkspaceDomain(IWorkspaceDomains* workspace, IDomain* domain, IDomain** equal) noexcept {
    if (!workspace || !domain) {
        return E_INVALIDARG;
    }
    if (!equal) {
        return E_POINTER;
    }
    *equal = nullptr;
    if (!SupportsDomains(workspace)) {
        return S_OK;
    }
    LONG type = 0;
    HRESULT hr = domain->get_Type(&type);
    ComPtr<IObjectArray> candidates;
    if (SUCCEEDED(hr)) {
        hr = workspace->get_Domains(type, candidates.GetAddressOf());
    }
    LONG count = 0;
    // A null array from a successful call leaves count at 0, and the result is then S_OK with no
    // domain found.
    if (SUCCEEDED(hr) && candidates) {
        hr = candidates->get_Count(&count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IDomain> found;
    // There is no early exit: a later match replaces an earlier one, which is why the last equal
    // domain is returned. Elements that cannot be read are skipped without failing the search.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IDomain> candidate;
        if (SUCCEEDED(candidates->get_Element(i, element.GetAddressOf())) && element &&
            SUCCEEDED(element.As(&candidate)) && DomainsEqual(domain, candidate.Get())) {
            found = candidate;
        }
    }
    *equal = found.Detach();
    return S_OK;
}

namespace {

HRESULT IsNameTaken(IWorkspaceDomains* workspace, const std::u16string& name, bool* taken) noexcept {
    const HxCore::BString text(name);
    if (!!text.IsNull()) {
        return E_OUTOFMEMORY;
    }
    ComPtr<IDomain> existing;
    const HRESULT hr = workspace->get_DomainByName(text.Get(), existing.GetAddressOf());
    *taken = SUCCEEDED(hr) && existing;
    // A failed lookup is passed on instead of being taken as a free name. A name is free only when
    // the lookup succeeds and finds no domain.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT MakeDomainNameUnique(IWorkspaceDomains* workspace, IDomain* domain) noexcept {
    if (!workspace || !domain || !SupportsDomains(workspace)) {
        return S_FALSE;
    }
    std::u16string name;
    HRESULT hr = DomainName(domain, &name);
    if (FAILED(hr)) {
        return hr;
    }
    return platform::com::CallAtBoundary([&] {
        std::u16string candidate = name;
        bool taken = false;
        // The name checked in a round is the one made in the round before: round 1 checks the
        // domain's own name and round 2 the name with suffix 1. The limit thus allows the own name
        // and 1048576 numbered ones before E_FAIL.
        for (long counter = 1;; ++counter) {
            if (const HRESULT check = IsNameTaken(workspace, candidate, &taken); FAILED(check)) {
                return check;
            }
            if (!taken) {
                break;
            }
            // Only a workspace that claims every name gets here.
            if (counter > kMaxRenameTries) {
                return E_FAIL;
            }
            // The number is added to the original name, not to the last candidate, so "AB" leads
            // to "AB1" and then "AB2", not "AB12".
            candidate = platform::text::Format(u"%s%ld", std::u16string_view(name), counter);
        }
        // The domain is written to only when its name has to change. The new name is set on the
        // domain alone; nothing is stored in the workspace, so the name is not reserved there.
        return candidate == name ? S_OK : PutName(domain, candidate);
    });
}

}  // namespace meridane
