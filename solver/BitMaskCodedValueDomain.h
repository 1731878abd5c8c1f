#pragma once

// BitMaskCodedValueDomain: a set of flags presented as a coded-value domain. Code k is the single bit 2^k
// with a name; every combination of the defined bits is a member, named by the names of its bits in bit
// order joined by the user's list separator. Bits are added in order and only the last one can be deleted.
//
// The bit count reaches 31, so every bound is computed in 64 bits. The code count 2^31 of a full domain does
// not fit a LONG: get_CodeCount saturates it to 2147483647 (the combination 2^31 - 1, every bit set, then
// lies beyond the count but stays a member).

#include <cstdint>
#include <string>
#include <vector>

#include "host/interfaces/data.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"

#include "com/HXClone.h"

namespace meridane {

class BitMaskCodedValueDomain final
    : public HXClone,
      public DelegatingInterface<BitMaskCodedValueDomain, IDomain>,
      public DelegatingInterface<BitMaskCodedValueDomain, IDomainImpl>,
      public DelegatingInterface<BitMaskCodedValueDomain, ICodedValueDomain>,
      public DelegatingInterface<BitMaskCodedValueDomain, IXMLSerialize>,
      public DelegatingInterface<BitMaskCodedValueDomain, IXMLVersionSupport>,
      public DelegatingInterface<BitMaskCodedValueDomain, IDocumentVersionSupport> {
public:
    static constexpr int32_t kMaxCodeCount = 31;
    // Documents below this version hold at most kOlderDocumentCodeCount names.
    static constexpr LONG kAllCodesDocumentVersion = 7;
    static constexpr int32_t kOlderDocumentCodeCount = 16;
    // IDomain's domain type of a coded-value domain.
    static constexpr LONG kCodedValueDomainType = 2;
    // IDomain's field type: integer.
    static constexpr LONG kIntegerFieldType = 1;

    explicit BitMaskCodedValueDomain(IUnknown* outer);

    // IZANTInternalUnknown and IPersist
    const OLECHAR* ClassName() const noexcept override;
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IDomain
    HRESULT get_DomainID(LONG* id) noexcept override;
    HRESULT put_DomainID(LONG id) noexcept override;
    HRESULT get_Description(BSTR* description) noexcept override;
    HRESULT put_Description(BSTR description) noexcept override;
    // Always integer; a new field type is accepted and ignored.
    HRESULT get_FieldType(LONG* type) noexcept override;
    HRESULT put_FieldType(LONG type) noexcept override;
    HRESULT get_MergePolicy(ULONG* policy) noexcept override;
    HRESULT put_MergePolicy(ULONG policy) noexcept override;
    HRESULT get_SplitPolicy(ULONG* policy) noexcept override;
    HRESULT put_SplitPolicy(ULONG policy) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT put_Name(BSTR name) noexcept override;
    HRESULT get_Owner(BSTR* owner) noexcept override;
    HRESULT put_Owner(BSTR owner) noexcept override;
    HRESULT get_Type(LONG* type) noexcept override;
    // A member is a value that converts to a 4-byte integer in 0 .. 2^bits - 1; a failed conversion is
    // returned.
    HRESULT MemberOf(VARIANT value, VARIANT_BOOL* member) noexcept override;

    // IDomainImpl: copy and comparison go through the saved forms.
    HRESULT Refresh() noexcept override;
    HRESULT get_Extension(IUnknown** extension) noexcept override;
    HRESULT CopyFrom(IUnknown* other) noexcept override;
    HRESULT IsEqual(IUnknown* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT Reserved() noexcept override;

    // ICodedValueDomain: the index of a code is its combination value.
    HRESULT get_CodeCount(LONG* count) noexcept override;
    HRESULT get_Name(LONG index, BSTR* name) noexcept override;
    HRESULT get_Value(LONG index, VARIANT* value) noexcept override;
    // Adds the next bit: the value must be 2^bits and the name new (case-insensitive) and not empty.
    HRESULT AddCode(VARIANT value, BSTR name) noexcept override;
    // Deletes the last bit, whose value must be given.
    HRESULT DeleteCode(VARIANT value) noexcept override;

    // IXMLSerialize: written and read through the host's coded-value domain, under this class's type name.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IXMLVersionSupport
    HRESULT get_MinNamespaceSupported(BSTR* ns) noexcept override;

    // IDocumentVersionSupport: documents from version 3 on hold the object.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream. Load checks every count against the stream and changes nothing when it fails.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // The separator between the names of a combination.
    const std::u16string& Separator() const noexcept { return separator_; }

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // The IDomain properties, persisted together.
    struct Properties {
        LONG id = -1;
        std::u16string name;
        std::u16string description;
        std::u16string owner;
        ULONG mergePolicy = 3;
        ULONG splitPolicy = 3;
    };

    // Appends the next bit to names under the add rules; E_INVALIDARG when a rule fails.
    static HRESULT AppendCode(std::vector<std::u16string>* names, int64_t value, std::u16string_view name);
    bool IsMember(int64_t value) const noexcept;
    // How many names a document of that version holds: every one from version 7 on, else at most 16.
    int32_t CodesForDocument(LONG documentVersion) const noexcept;
    HRESULT ReadProperties(IStream* stream, Properties* properties) const noexcept;
    HRESULT ReadNames(IStream* stream, std::vector<std::u16string>* names) const;
    HRESULT WriteNames(IStream* stream, int32_t count, BOOL clearDirty) const noexcept;
    HRESULT TakeFromHostDomain(IUnknown* hostDomain);

    Properties properties_;
    std::vector<std::u16string> names_;
    std::u16string separator_;
};

}  // namespace meridane
