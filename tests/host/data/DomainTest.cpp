// Coded-value and range domains: membership, code order, refusals and the copy and comparison the
// workspace uses.

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

bool IsMember(IDomain* domain, const HxCore::Variant& value) {
    VARIANT_BOOL member = VARIANT_FALSE;
    EXPECT_EQ(domain->MemberOf(value, &member), S_OK);
    return member != VARIANT_FALSE;
}

class DomainTest : public testing::HostTest {};

TEST_F(DomainTest, CodedValueDomainAcceptsOnlyItsCodes) {
    ComPtr<ICodedValueDomain> codes = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    ASSERT_EQ(codes->AddCode(HxCore::Variant(int32_t{2}), HxCore::BString(u"Two")), S_OK);
    ASSERT_EQ(codes->AddCode(HxCore::Variant(int32_t{0}), HxCore::BString(u"Zero")), S_OK);
    ASSERT_EQ(codes->AddCode(HxCore::Variant(std::u16string_view(u"7")), HxCore::BString(u"Seven")), S_OK);
    ComPtr<IDomain> domain;
    ASSERT_EQ(codes->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(domain.ReleaseAndGetAddressOf())),
              S_OK);
    LONG type = 0;
    ASSERT_EQ(domain->get_Type(&type), S_OK);
    EXPECT_EQ(type, DomainType::kCodedValue);

    const struct {
        const char* label;
        HxCore::Variant value;
        bool member;
    } kCases[] = {
        {"a code", HxCore::Variant(int32_t{2}), true},
        {"a code of another type", HxCore::Variant(0.0), true},
        {"a code given as text", HxCore::Variant(std::u16string_view(u"7")), true},
        {"no code", HxCore::Variant(int32_t{3}), false},
        {"a text that does not convert", HxCore::Variant(std::u16string_view(u"two")), false},
        {"empty", HxCore::Variant(), true},
        {"null", HxCore::Variant::Null(), true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsMember(domain.Get(), c.value), c.member);
    }

    // Codes keep insertion order.
    LONG count = 0;
    ASSERT_EQ(codes->get_CodeCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    HxCore::BString name;
    ASSERT_EQ(codes->get_Name(1, &name), S_OK);
    EXPECT_EQ(name.View(), u"Zero");
    HxCore::Variant value;
    ASSERT_EQ(codes->get_Value(2, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 7);
    EXPECT_EQ(codes->get_Name(3, &name), E_INVALIDARG);
    EXPECT_EQ(codes->get_Value(-1, &value), E_INVALIDARG);

    EXPECT_EQ(codes->AddCode(HxCore::Variant(2.0), HxCore::BString(u"Again")), E_INVALIDARG);
    EXPECT_EQ(codes->AddCode(HxCore::Variant(std::u16string_view(u"x")), HxCore::BString(u"X")),
              E_INVALIDARG);
    EXPECT_EQ(codes->AddCode(HxCore::Variant(int32_t{9}), HxCore::BString(u"")), E_INVALIDARG);
    EXPECT_TRUE(testing::TakeError().present);

    ASSERT_EQ(codes->DeleteCode(HxCore::Variant(int32_t{2})), S_OK);
    EXPECT_EQ(codes->DeleteCode(HxCore::Variant(int32_t{2})), S_FALSE);
    EXPECT_FALSE(IsMember(domain.Get(), HxCore::Variant(int32_t{2})));
}

TEST_F(DomainTest, RangeDomainAcceptsValuesBetweenItsBounds) {
    ComPtr<IRangeDomain> range = Create<IRangeDomain>(CLSID_RangeDomain);
    ComPtr<IDomain> domain;
    ASSERT_EQ(range->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(domain.ReleaseAndGetAddressOf())),
              S_OK);
    // Unbounded until a bound is set.
    EXPECT_TRUE(IsMember(domain.Get(), HxCore::Variant(-1e300)));
    ASSERT_EQ(range->put_MinValue(HxCore::Variant(int32_t{1})), S_OK);
    ASSERT_EQ(range->put_MaxValue(HxCore::Variant(2.5)), S_OK);

    const struct {
        const char* label;
        HxCore::Variant value;
        bool member;
    } kCases[] = {
        {"the lower bound", HxCore::Variant(1.0), true},
        {"the upper bound", HxCore::Variant(2.5f), true},
        {"inside", HxCore::Variant(int16_t{2}), true},
        {"below", HxCore::Variant(0.999), false},
        {"above", HxCore::Variant(int32_t{3}), false},
        {"a number as text", HxCore::Variant(std::u16string_view(u"2")), true},
        {"a text that does not convert", HxCore::Variant(std::u16string_view(u"low")), false},
        {"null", HxCore::Variant::Null(), true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsMember(domain.Get(), c.value), c.member);
    }
    EXPECT_EQ(range->put_MinValue(HxCore::Variant(std::u16string_view(u"low"))), E_INVALIDARG);
    HxCore::Variant bound;
    ASSERT_EQ(range->get_MinValue(&bound), S_OK);
    EXPECT_EQ(bound.ToLong(), 1);
}

TEST_F(DomainTest, CopyFromAndIsEqualCompareWholeDefinitions) {
    ComPtr<ICodedValueDomain> source = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    ASSERT_EQ(source->AddCode(HxCore::Variant(int32_t{1}), HxCore::BString(u"One")), S_OK);
    ComPtr<IDomain> sourceDomain;
    ASSERT_EQ(source->QueryInterface(IDomain::kIid,
                                     reinterpret_cast<void**>(sourceDomain.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(sourceDomain->put_Name(HxCore::BString(u"Kinds")), S_OK);
    ASSERT_EQ(sourceDomain->put_MergePolicy(3), S_OK);

    ComPtr<IDomainImpl> copy = Create<IDomainImpl>(CLSID_CodedValueDomain);
    VARIANT_BOOL equal = VARIANT_TRUE;
    ASSERT_EQ(copy->IsEqual(source.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    ASSERT_EQ(copy->CopyFrom(source.Get()), S_OK);
    ASSERT_EQ(copy->IsEqual(source.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ComPtr<IDomain> copyDomain;
    ASSERT_EQ(
        copy->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(copyDomain.ReleaseAndGetAddressOf())),
        S_OK);
    HxCore::BString name;
    ASSERT_EQ(copyDomain->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Kinds");
    EXPECT_TRUE(IsMember(copyDomain.Get(), HxCore::Variant(int32_t{1})));

    // A domain of the other kind is neither equal nor a source.
    ComPtr<IUnknown> range = Create<IUnknown>(CLSID_RangeDomain);
    ASSERT_EQ(copy->IsEqual(range.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    EXPECT_EQ(copy->CopyFrom(range.Get()), E_INVALIDARG);
    EXPECT_EQ(copy->CopyFrom(nullptr), E_INVALIDARG);
    EXPECT_EQ(copy->Refresh(), S_FALSE);
    EXPECT_EQ(copy->Reserved(), E_NOTIMPL);
    EXPECT_EQ(copyDomain->put_FieldType(FieldType::kGeometry), E_INVALIDARG);
}

}  // namespace
}  // namespace host
