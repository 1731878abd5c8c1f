/*
 * Checks a coded value domain whose codes are combinations of bits: n named bits give 2^n values,
 * and each value is named by joining the names of its bits. The fixture makes domains straight
 * from the class factory and wraps the interface calls, so tests can add bits and read counts,
 * names and membership in one line. Bits are added from the lowest up without gaps and removed
 * from the top. Further tests send the domain through streams and XML, where older versions carry
 * only 16 names, and make sure that refused input leaves the domain as it was.
 */
#include "solver/BitMaskCodedValueDomain.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/memstream.h"
#include "platform/com/testing.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/locale/locale.h"
#include "platform/xml/serialize.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"

namespace meridane {

using platform::com::AllocBstr;
using platform::com::BstrView;

namespace {

// Serves both the registration and the direct creation in New, so objects from the registry and
// from the tests come out of the same factory.
HRESULT CreateDomain(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<BitMaskCodedValueDomain>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// A VT_I4 variant owns no memory, so the result can be passed on and dropped without VariantClear.
VARIANT Integer(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// Takes over the string and frees it, so the caller must not use the BSTR afterwards.
std::u16string Take(BSTR text) {
    std::u16string copy(BstrView(text));
    SysFreeString(text);
    return copy;
}

class BitMaskCodedValueDomainTest : public ::testing::Test {
protected:
    BitMaskCodedValueDomainTest()
        : registration_(CLSID_BitMaskCodedValueDomain,
                        CreateDomain,
                        platform::com::ClassInfo{
                            CLSID_BitMaskCodedValueDomain, u"", {}, u"BitMaskCodedValueDomain", u""}) {}

    void SetUp() override {
        // The host's own classes are needed as well: the XML tests rely on the host's coded value
        // domain, and one of them creates it from the registry.
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(registration_.Result(), S_OK);
        domain_ = New();
    }

    static ComPtr<ICodedValueDomain> New() {
        ComPtr<ICodedValueDomain> domain;
        EXPECT_EQ(
            CreateDomain(nullptr, ICodedValueDomain::kIid, reinterpret_cast<void**>(domain.GetAddressOf())),
            S_OK);
        return domain;
    }

    static HRESULT Add(ICodedValueDomain* domain, LONG value, const char16_t* name) {
        BSTR text = AllocBstr(name);
        const HRESULT hr = domain->AddCode(Integer(value), text);
        // The domain does not take over the text it is given, so it is freed here whether the code
        // was accepted or not.
        SysFreeString(text);
        return hr;
    }

    static void AddBits(ICodedValueDomain* domain, int count) {
        for (int bit = 0; bit < count; ++bit) {
            // The names run from "BitA" for bit 0 up to "Bit_" for bit 30, as 'A' + 30 is 65 + 30
            // = 95, the underscore. No lower-case letter is reached, which matters because names
            // that differ only in case are refused as duplicates.
            const std::u16string name = u"Bit" + std::u16string(1, static_cast<char16_t>(u'A' + bit));
            ASSERT_EQ(Add(domain, static_cast<LONG>(int64_t{1} << bit), name.c_str()), S_OK) << bit;
        }
    }

    static std::u16string NameOf(ICodedValueDomain* domain, LONG index, HRESULT expected = S_OK) {
        BSTR name = nullptr;
        EXPECT_EQ(domain->get_Name(index, &name), expected) << index;
        return Take(name);
    }

    static LONG CodeCount(ICodedValueDomain* domain) {
        // Starts at a value no domain reports, so a call that left it untouched would be noticed.
        LONG count = -1;
        EXPECT_EQ(domain->get_CodeCount(&count), S_OK);
        return count;
    }

    static bool Member(ICodedValueDomain* domain, VARIANT value) {
        ComPtr<IDomain> asDomain;
        EXPECT_EQ(domain->QueryInterface(IID_PPV_ARGS(asDomain.GetAddressOf())), S_OK);
        // Starts as true, so a call that wrote nothing could not pass for the answer "not a
        // member".
        VARIANT_BOOL member = VARIANT_TRUE;
        EXPECT_EQ(asDomain->MemberOf(value, &member), S_OK);
        return member == VARIANT_TRUE;
    }

    static std::vector<uint8_t> Saved(ICodedValueDomain* domain, LONG documentVersion) {
        ComPtr<IStream> raw;
        EXPECT_EQ(platform::stream::CreateStream(raw.GetAddressOf()), S_OK);
        // The object stream wrapped around the raw one carries the document version to the domain.
        // The domain writes through the wrapper, while the size and the bytes are read from the
        // raw stream.
        ComPtr<IObjectStream> stream;
        EXPECT_EQ(platform::stream::CreateObjectStream(raw.Get(), documentVersion, stream.GetAddressOf()),
                  S_OK);
        ComPtr<IPersistStream> persist;
        EXPECT_EQ(domain->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
        // TRUE clears the dirty flag after saving, which the round trip test relies on.
        EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
        // The flag 1 is STATFLAG_NONAME, so Stat allocates no name that would have to be freed.
        STATSTG stat{};
        EXPECT_EQ(raw->Stat(&stat, 1), S_OK);
        std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
        LARGE_INTEGER start{};
        EXPECT_EQ(raw->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        ULONG read = 0;
        // The vector is empty when the domain has no form for the version and wrote nothing.
        if (!bytes.empty()) {
            EXPECT_EQ(raw->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
        }
        return bytes;
    }

    static HRESULT LoadBytes(ICodedValueDomain* domain, const std::vector<uint8_t>& bytes) {
        ComPtr<IStream> stream;
        EXPECT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
        ComPtr<IPersistStream> persist;
        EXPECT_EQ(domain->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);
        // The result is returned unchecked, because the tests with malformed bytes expect a
        // failure.
        return persist->Load(stream.Get());
    }

    platform::com::testing::ScopedClassRegistration registration_;
    ComPtr<ICodedValueDomain> domain_;
};

TEST_F(BitMaskCodedValueDomainTest, NewDomainHoldsOnlyTheEmptyCombination) {
    // Without bits there are 2^0 = 1 combinations: the value 0, which has an empty name.
    EXPECT_EQ(CodeCount(domain_.Get()), 1);
    EXPECT_EQ(NameOf(domain_.Get(), 0), u"");
    EXPECT_TRUE(Member(domain_.Get(), Integer(0)));
    EXPECT_FALSE(Member(domain_.Get(), Integer(1)));

    ComPtr<IDomain> domain;
    ASSERT_EQ(domain_.As(&domain), S_OK);
    LONG value = 0;
    EXPECT_EQ(domain->get_DomainID(&value), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(domain->get_Type(&value), S_OK);
    EXPECT_EQ(value, 2);
    // The setter accepts the call but changes nothing: the field type is still 1 afterwards.
    EXPECT_EQ(domain->put_FieldType(3), S_OK);
    EXPECT_EQ(domain->get_FieldType(&value), S_OK);
    EXPECT_EQ(value, 1);
    ULONG policy = 0;
    EXPECT_EQ(domain->get_MergePolicy(&policy), S_OK);
    EXPECT_EQ(policy, 3u);
    EXPECT_EQ(domain->get_SplitPolicy(nullptr), E_POINTER);
    EXPECT_EQ(domain->get_Name(nullptr), E_POINTER);

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(domain_.As(&persist), S_OK);
    // Creating a domain does not count as a change, so there is nothing to save yet.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_BitMaskCodedValueDomain);
}

TEST_F(BitMaskCodedValueDomainTest, CombinationsAreNamedByTheirBitsInOrder) {
    ASSERT_EQ(Add(domain_.Get(), 1, u"A"), S_OK);
    ASSERT_EQ(Add(domain_.Get(), 2, u"B"), S_OK);
    ASSERT_EQ(Add(domain_.Get(), 4, u"C"), S_OK);
    // Three bits give 2^3 = 8 values, 0 to 7. An index is also its value: 5 is 1 + 4, hence "A,
    // C".
    EXPECT_EQ(CodeCount(domain_.Get()), 8);

    struct Case {
        LONG index;
        const char16_t* name;
    };

    for (const Case& c :
         {Case{0, u""}, Case{1, u"A"}, Case{5, u"A, C"}, Case{6, u"B, C"}, Case{7, u"A, B, C"}}) {
        EXPECT_EQ(NameOf(domain_.Get(), c.index), c.name);
    }
    NameOf(domain_.Get(), 8, E_INVALIDARG);
    NameOf(domain_.Get(), -1, E_INVALIDARG);
    EXPECT_FALSE(Member(domain_.Get(), Integer(-1)));
    EXPECT_TRUE(Member(domain_.Get(), Integer(7)));

    // The old content of 99 shows that a refused index also resets the result to VT_EMPTY.
    VARIANT value = Integer(99);
    EXPECT_EQ(domain_->get_Value(8, &value), E_INVALIDARG);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(domain_->get_Value(6, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 6);
}

TEST_F(BitMaskCodedValueDomainTest, SeparatorFollowsTheUserLocale) {
    // German uses a semicolon as its list separator. The domain is created after the switch, so
    // the test does not depend on when the separator is read.
    platform::locale::ScopedUserLocale german(platform::locale::kLcidGermanGermany);
    ComPtr<ICodedValueDomain> domain = New();
    ASSERT_EQ(Add(domain.Get(), 1, u"A"), S_OK);
    ASSERT_EQ(Add(domain.Get(), 2, u"B"), S_OK);
    EXPECT_EQ(NameOf(domain.Get(), 3), u"A; B");
}

TEST_F(BitMaskCodedValueDomainTest, BitsAreAddedInOrderWithNewNames) {
    ASSERT_EQ(Add(domain_.Get(), 1, u"A"), S_OK);
    ASSERT_EQ(Add(domain_.Get(), 2, u"B"), S_OK);
    // After 1 and 2 the next bit must be 4; 8 would leave a gap. Names are compared without regard
    // to case, so "a" clashes with "A", and an empty or null name is refused too.
    EXPECT_EQ(Add(domain_.Get(), 8, u"D"), E_INVALIDARG);
    EXPECT_EQ(Add(domain_.Get(), 4, u"a"), E_INVALIDARG);
    EXPECT_EQ(Add(domain_.Get(), 4, u""), E_INVALIDARG);
    EXPECT_EQ(domain_->AddCode(Integer(4), nullptr), E_INVALIDARG);
    // The four refused calls must leave the two bits alone, and 2^2 is 4.
    EXPECT_EQ(CodeCount(domain_.Get()), 4);
    EXPECT_EQ(Add(domain_.Get(), 4, u"C"), S_OK);

    // A value given as text is converted from a copy; a text that is not a number fails the conversion.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = AllocBstr(u"8");
    BSTR name = AllocBstr(u"D");
    EXPECT_EQ(domain_->AddCode(text, name), S_OK);
    EXPECT_EQ(text.vt, VT_BSTR);
    EXPECT_TRUE(Member(domain_.Get(), text));
    EXPECT_EQ(text.vt, VT_BSTR);
    // Replaces the text in the same variant and frees the old one, so the single VariantClear at
    // the end is enough.
    SysReAllocString(&text.bstrVal, u"five");
    ComPtr<IDomain> asDomain;
    ASSERT_EQ(domain_.As(&asDomain), S_OK);
    VARIANT_BOOL member = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(asDomain->MemberOf(text, &member)));
    // The result is reset to false even though the call failed.
    EXPECT_EQ(member, VARIANT_FALSE);
    SysFreeString(name);
    VariantClear(&text);
}

TEST_F(BitMaskCodedValueDomainTest, FullDomainUsesSixtyFourBitBounds) {
    AddBits(domain_.Get(), BitMaskCodedValueDomain::kMaxCodeCount);
    // INT32_MIN has the pattern of bit 31, the next one in order. It is refused because the domain
    // is full with bits 0 to 30.
    EXPECT_EQ(Add(domain_.Get(), INT32_MIN, u"Overflow"), E_INVALIDARG);
    // 2^31 combinations do not fit the count, which saturates; every combination stays a member.
    EXPECT_EQ(CodeCount(domain_.Get()), INT32_MAX);
    // INT32_MAX has bits 0 to 30 all set, so it is the largest member. INT32_MIN needs bit 31,
    // which the domain cannot hold.
    EXPECT_TRUE(Member(domain_.Get(), Integer(INT32_MAX)));
    EXPECT_FALSE(Member(domain_.Get(), Integer(INT32_MIN)));
    // The index sets bit 30 and bit 0, so the name joins the first and the last one.
    EXPECT_EQ(NameOf(domain_.Get(), (1 << 30) | 1), u"BitA, Bit_");
    VARIANT bit30 = Integer(1 << 30);
    EXPECT_EQ(domain_->DeleteCode(Integer(1 << 29)), E_INVALIDARG);
    EXPECT_EQ(domain_->DeleteCode(bit30), S_OK);
    // With 30 bits left the count is 2^30, which fits a LONG again and is exact.
    EXPECT_EQ(CodeCount(domain_.Get()), 1 << 30);
}

TEST_F(BitMaskCodedValueDomainTest, OnlyTheLastBitCanBeDeleted) {
    // There is no last bit in a new domain, so the deletion is refused.
    EXPECT_EQ(domain_->DeleteCode(Integer(1)), E_INVALIDARG);
    ASSERT_EQ(Add(domain_.Get(), 1, u"A"), S_OK);
    ASSERT_EQ(Add(domain_.Get(), 2, u"B"), S_OK);
    ASSERT_EQ(Add(domain_.Get(), 4, u"C"), S_OK);
    EXPECT_EQ(domain_->DeleteCode(Integer(1)), E_INVALIDARG);
    EXPECT_EQ(domain_->DeleteCode(Integer(4)), S_OK);
    EXPECT_EQ(CodeCount(domain_.Get()), 4);
    // Two bits are left with the values 0 to 3, so 4 is now out of range.
    NameOf(domain_.Get(), 4, E_INVALIDARG);
    // The name is free again.
    EXPECT_EQ(Add(domain_.Get(), 4, u"c"), S_OK);
}

TEST_F(BitMaskCodedValueDomainTest, StreamKeepsSixteenNamesBelowDocumentVersionSeven) {
    AddBits(domain_.Get(), 20);

    struct Case {
        LONG documentVersion;
        LONG codeCount;  // -1: nothing written
    };

    // The domain has 20 bits. Versions 3 to 6 keep the first 16, giving 2^16 values; from 7 on all
    // 20 are kept, giving 2^20. Version 2 has no form for the domain.
    for (const Case& c :
         {Case{2, -1}, Case{3, 1 << 16}, Case{6, 1 << 16}, Case{7, 1 << 20}, Case{11, 1 << 20}}) {
        SCOPED_TRACE(c.documentVersion);
        const std::vector<uint8_t> bytes = Saved(domain_.Get(), c.documentVersion);
        if (c.codeCount < 0) {
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        ComPtr<ICodedValueDomain> loaded = New();
        ASSERT_EQ(LoadBytes(loaded.Get(), bytes), S_OK);
        EXPECT_EQ(CodeCount(loaded.Get()), c.codeCount);
        // The value 3 is made of bits 0 and 1, so this also shows that the names were kept in
        // order.
        EXPECT_EQ(NameOf(loaded.Get(), 3), u"BitA, BitB");
    }
}

TEST_F(BitMaskCodedValueDomainTest, StreamRoundTripsPropertiesAndClearsDirty) {
    ComPtr<IDomain> domain;
    ASSERT_EQ(domain_.As(&domain), S_OK);
    BSTR text = AllocBstr(u"Flags");
    EXPECT_EQ(domain->put_Name(text), S_OK);
    SysFreeString(text);
    text = AllocBstr(u"Owner");
    EXPECT_EQ(domain->put_Owner(text), S_OK);
    SysFreeString(text);
    EXPECT_EQ(domain->put_DomainID(7), S_OK);
    EXPECT_EQ(domain->put_SplitPolicy(1), S_OK);
    AddBits(domain_.Get(), 3);

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(domain_.As(&persist), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    const std::vector<uint8_t> bytes = Saved(domain_.Get(), kCurrentDocumentVersion);
    // Saving through the helper cleared the flag that the property and bit changes had set.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    ComPtr<ICodedValueDomain> loaded = New();
    ASSERT_EQ(LoadBytes(loaded.Get(), bytes), S_OK);
    ComPtr<IDomainImpl> impl;
    ASSERT_EQ(loaded.As(&impl), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    EXPECT_EQ(impl->IsEqual(domain_.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ComPtr<IDomain> loadedDomain;
    ASSERT_EQ(loaded.As(&loadedDomain), S_OK);
    ULONG policy = 0;
    EXPECT_EQ(loadedDomain->get_SplitPolicy(&policy), S_OK);
    EXPECT_EQ(policy, 1u);
    BSTR owner = nullptr;
    EXPECT_EQ(loadedDomain->get_Owner(&owner), S_OK);
    EXPECT_EQ(Take(owner), u"Owner");

    // A change makes them differ; CopyFrom makes them equal again.
    EXPECT_EQ(domain_->DeleteCode(Integer(4)), S_OK);
    EXPECT_EQ(impl->IsEqual(domain_.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    EXPECT_EQ(impl->CopyFrom(domain_.Get()), S_OK);
    EXPECT_EQ(CodeCount(loaded.Get()), 4);
    EXPECT_EQ(impl->IsEqual(domain_.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);

    ComPtr<IClone> clone;
    ComPtr<IClone> source;
    ASSERT_EQ(domain_.As(&source), S_OK);
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    ComPtr<ICodedValueDomain> cloned;
    ASSERT_EQ(clone.As(&cloned), S_OK);
    EXPECT_EQ(NameOf(cloned.Get(), 3), u"BitA, BitB");
}

// The offset of the name count in a saved domain without texts: version, id, two policies, three texts.
constexpr size_t kCountOffset = 2 + 4 + 4 + 4 + 3 * 4;

// Overwrites four bytes with the lowest byte first, the order used in the stream: 4 becomes 04 00
// 00 00. The value is made unsigned before shifting, so negative counts such as -1 give their
// plain bit pattern, FF FF FF FF.
void PutInt32(std::vector<uint8_t>* bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[offset + static_cast<size_t>(i)] =
            static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

TEST_F(BitMaskCodedValueDomainTest, MalformedStreamsLeaveTheDomainUnchanged) {
    ComPtr<ICodedValueDomain> source = New();
    AddBits(source.Get(), 3);
    // The source has three bits but no name, owner or other text, as the count offset of 2 + 12 +
    // 12 = 26 requires.
    const std::vector<uint8_t> good = Saved(source.Get(), kCurrentDocumentVersion);
    ASSERT_GT(good.size(), kCountOffset + 4);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    std::vector<Case> cases;
    std::vector<uint8_t> bytes = good;
    // Changes the low byte of the version at the start of the stream from the current one to 1.
    bytes[0] = 1;
    cases.push_back({"newer version", bytes});
    cases.push_back({"empty", {}});
    cases.push_back({"version only", {0, 0}});
    // Negative counts and those above the limit of 31 bits are out of range in themselves. A count
    // of 4 is in range but asks for more names than the three in the stream.
    for (const int32_t count : {-1, 32, INT32_MAX, INT32_MIN, 4}) {
        bytes = good;
        PutInt32(&bytes, kCountOffset, count);
        cases.push_back({"count", bytes});
    }
    // The first cut drops the count itself; the later ones, five bytes apart, end in the count or
    // somewhere in the names.
    for (size_t cut = kCountOffset; cut < good.size(); cut += 5) {
        cases.push_back(
            {"cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut))});
    }

    // Two bits instead of the source's three: had a failed load taken over part of the stream, the
    // count of 4 or the names would change.
    AddBits(domain_.Get(), 2);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(domain_.As(&persist), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FAILED(LoadBytes(domain_.Get(), c.bytes)));
        EXPECT_EQ(CodeCount(domain_.Get()), 4);
        EXPECT_EQ(NameOf(domain_.Get(), 3), u"BitA, BitB");
        // The flag was set by adding the bits. A failed load must not clear it, since the domain
        // still has unsaved changes.
        EXPECT_EQ(persist->IsDirty(), S_OK);
    }
    EXPECT_EQ(LoadBytes(domain_.Get(), {1, 0}), E_FAIL);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);

    // A smaller count than the array holds takes the first names.
    bytes = good;
    // One name gives 2^1 = 2 values. This load succeeds, so it replaces the two old bits and
    // clears the dirty flag.
    PutInt32(&bytes, kCountOffset, 1);
    EXPECT_EQ(LoadBytes(domain_.Get(), bytes), S_OK);
    EXPECT_EQ(CodeCount(domain_.Get()), 2);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST_F(BitMaskCodedValueDomainTest, XmlGoesThroughTheHostCodedValueDomain) {
    AddBits(domain_.Get(), 20);
    ComPtr<IDomain> domain;
    ASSERT_EQ(domain_.As(&domain), S_OK);
    BSTR text = AllocBstr(u"Flags");
    EXPECT_EQ(domain->put_Name(text), S_OK);
    SysFreeString(text);

    struct Case {
        LONG namespaceVersion;
        LONG codeCount;
    };

    // The limits follow the namespace version as they follow the document version for streams: 16
    // names below 7, all 20 from 7 on.
    for (const Case& c : {Case{6, 1 << 16}, Case{7, 1 << 20}, Case{11, 1 << 20}}) {
        SCOPED_TRACE(c.namespaceVersion);
        std::string xml;
        ASSERT_EQ(platform::xml::SerializeToText(domain_.Get(), u"Domain", c.namespaceVersion, &xml), S_OK);
        EXPECT_NE(xml.find("type=\"BitMaskCodedValueDomain\""), std::string::npos) << xml;
        ComPtr<ICodedValueDomain> loaded = New();
        ASSERT_EQ(platform::xml::DeserializeFromText(xml, loaded.Get()), S_OK) << xml;
        EXPECT_EQ(CodeCount(loaded.Get()), c.codeCount);
        // The value 6 is 2 + 4, so the names of bits 1 and 2 are joined.
        EXPECT_EQ(NameOf(loaded.Get(), 6), u"BitB, BitC");
        ComPtr<IDomain> loadedDomain;
        ASSERT_EQ(loaded.As(&loadedDomain), S_OK);
        BSTR name = nullptr;
        EXPECT_EQ(loadedDomain->get_Name(&name), S_OK);
        EXPECT_EQ(Take(name), u"Flags");
    }
}

TEST_F(BitMaskCodedValueDomainTest, XmlOfAForeignDomainIsRefusedUnlessItsCodesAreBits) {
    ComPtr<ICodedValueDomain> host;
    ASSERT_EQ(HxCreateInstance(CLSID_CodedValueDomain, nullptr, CLSCTX_ALL, ICodedValueDomain::kIid,
                               reinterpret_cast<void**>(host.GetAddressOf())),
              S_OK);
    ASSERT_EQ(Add(host.Get(), 1, u"A"), S_OK);
    // The host's domain takes arbitrary codes. After 1 a bit mask needs 2, and 3 is no single bit,
    // so this pair cannot be taken over.
    ASSERT_EQ(Add(host.Get(), 3, u"B"), S_OK);
    std::string xml;
    ASSERT_EQ(platform::xml::SerializeToText(host.Get(), u"Domain", 11, &xml), S_OK);
    AddBits(domain_.Get(), 1);
    EXPECT_EQ(platform::xml::DeserializeFromText(xml, domain_.Get()), E_INVALIDARG);
    // The one bit added before the refused document is still there, with its 2^1 = 2 values.
    EXPECT_EQ(CodeCount(domain_.Get()), 2);
    EXPECT_EQ(NameOf(domain_.Get(), 1), u"BitA");
}

TEST_F(BitMaskCodedValueDomainTest, VersionSupport) {
    ComPtr<IDocumentVersionSupport> documents;
    ASSERT_EQ(domain_.As(&documents), S_OK);
    VARIANT_BOOL supported = VARIANT_TRUE;
    // Agrees with the stream test, where saving for version 2 writes nothing and version 3 is the
    // first with content.
    EXPECT_EQ(documents->IsSupportedAtVersion(2, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(documents->IsSupportedAtVersion(3, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
    ComPtr<IXMLVersionSupport> xml;
    ASSERT_EQ(domain_.As(&xml), S_OK);
    BSTR ns = nullptr;
    EXPECT_EQ(xml->get_MinNamespaceSupported(&ns), S_OK);
    EXPECT_EQ(Take(ns), u"urn:zant:schemas:v3");
}

}  // namespace
}  // namespace meridane
