// Coded-value and range domains: membership, code order, refusals, the copy and comparison the workspace
// uses, the XML form of coded-value domains and the domain check of a row's put.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/xml/serialize.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::MakeField;

// Expects S_OK even for values that cannot be converted: not being a member is an answer in the
// out parameter, not an error. The result is compared with VARIANT_FALSE because VARIANT_TRUE is
// -1, not 1.
bool IsMember(IDomain* domain, const HxCore::Variant& value) {
    VARIANT_BOOL member = VARIANT_FALSE;
    EXPECT_EQ(domain->MemberOf(value, &member), S_OK);
    return member != VARIANT_FALSE;
}

// Adds nothing to HostTest; it groups the tests that work on domains without a table.
class DomainTest : public testing::HostTest {};

// Sets no field type, so the codes take the type a new domain starts with. The checks below show
// it to be a 32-bit integer.
TEST_F(DomainTest, CodedValueDomainAcceptsOnlyItsCodes) {
    ComPtr<ICodedValueDomain> codes = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // Added as 2, 0, 7 and not in ascending order, so that insertion order and sorted order give
    // different results at index 1.
    ASSERT_EQ(codes->AddCode(HxCore::Variant(int32_t{2}), HxCore::BString(u"Two")), S_OK);
    ASSERT_EQ(codes->AddCode(HxCore::Variant(int32_t{0}), HxCore::BString(u"Zero")), S_OK);
    // The text is converted when the code is added; it is read back further down as the integer 7.
    ASSERT_EQ(codes->AddCode(HxCore::Variant(std::u16string_view(u"7")), HxCore::BString(u"Seven")), S_OK);
    ComPtr<IDomain> domain;
    // A second interface of the same object, so codes added or deleted through the one are seen by
    // MemberOf on the other.
    ASSERT_EQ(codes->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(domain.ReleaseAndGetAddressOf())),
              S_OK);
    LONG type = 0;
    ASSERT_EQ(domain->get_Type(&type), S_OK);
    EXPECT_EQ(type, DomainType::kCodedValue);

    // Values are compared after conversion, not by variant type: 0.0 matches the code 0 and the
    // text "7" matches 7. A text that does not convert is simply no member. Empty and null are
    // members although no code was added for them.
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
    // Index 1 holds the second code added. Sorted by value the codes would be 0, 2, 7, and "Two"
    // would stand here.
    ASSERT_EQ(codes->get_Name(1, &name), S_OK);
    EXPECT_EQ(name.View(), u"Zero");
    HxCore::Variant value;
    ASSERT_EQ(codes->get_Value(2, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 7);
    // Three codes make 0 to 2 the valid indexes, so 3 is the first one past the end.
    EXPECT_EQ(codes->get_Name(3, &name), E_INVALIDARG);
    EXPECT_EQ(codes->get_Value(-1, &value), E_INVALIDARG);

    // Three refusals: 2.0 converts to the code 2 that is already there, "x" does not convert to an
    // integer, and a code needs a name that is not empty.
    EXPECT_EQ(codes->AddCode(HxCore::Variant(2.0), HxCore::BString(u"Again")), E_INVALIDARG);
    EXPECT_EQ(codes->AddCode(HxCore::Variant(std::u16string_view(u"x")), HxCore::BString(u"X")),
              E_INVALIDARG);
    EXPECT_EQ(codes->AddCode(HxCore::Variant(int32_t{9}), HxCore::BString(u"")), E_INVALIDARG);
    // Asks only that some error is present, not which of the three refusals it came from.
    EXPECT_TRUE(TakeThreadError().present);

    ASSERT_EQ(codes->DeleteCode(HxCore::Variant(int32_t{2})), S_OK);
    // Deleting a code that is not there is reported as S_FALSE, a success code, so FAILED() does
    // not catch it.
    EXPECT_EQ(codes->DeleteCode(HxCore::Variant(int32_t{2})), S_FALSE);
    // The deletion shows through the other interface at once: 2 was a member before.
    EXPECT_FALSE(IsMember(domain.Get(), HxCore::Variant(int32_t{2})));
}

TEST_F(DomainTest, RangeDomainAcceptsValuesBetweenItsBounds) {
    ComPtr<IRangeDomain> range = Create<IRangeDomain>(CLSID_RangeDomain);
    ComPtr<IDomain> domain;
    ASSERT_EQ(range->QueryInterface(IDomain::kIid, reinterpret_cast<void**>(domain.ReleaseAndGetAddressOf())),
              S_OK);
    // Unbounded until a bound is set.
    EXPECT_TRUE(IsMember(domain.Get(), HxCore::Variant(-1e300)));
    // The bounds may come in different variant types, here an integer and a double.
    ASSERT_EQ(range->put_MinValue(HxCore::Variant(int32_t{1})), S_OK);
    ASSERT_EQ(range->put_MaxValue(HxCore::Variant(2.5)), S_OK);

    // Both bounds belong to the range, and the upper one keeps its fraction: were 2.5 cut to 2,
    // the value 2.5f would be refused. 2.5 is exact in a float, so comparing it with the double
    // bound loses nothing.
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
    // A bound that does not convert is refused, and the lower bound set before stays at 1.
    EXPECT_EQ(range->put_MinValue(HxCore::Variant(std::u16string_view(u"low"))), E_INVALIDARG);
    HxCore::Variant bound;
    ASSERT_EQ(range->get_MinValue(&bound), S_OK);
    EXPECT_EQ(bound.ToLong(), 1);
}

// Compares a copy with its source before and after CopyFrom, then reads the copy through IDomain
// to see that the name and the codes really arrived.
TEST_F(DomainTest, CopyFromAndIsEqualCompareWholeDefinitions) {
    ComPtr<ICodedValueDomain> source = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    ASSERT_EQ(source->AddCode(HxCore::Variant(int32_t{1}), HxCore::BString(u"One")), S_OK);
    ComPtr<IDomain> sourceDomain;
    ASSERT_EQ(source->QueryInterface(IDomain::kIid,
                                     reinterpret_cast<void**>(sourceDomain.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(sourceDomain->put_Name(HxCore::BString(u"Kinds")), S_OK);
    ASSERT_EQ(sourceDomain->put_MergePolicy(3), S_OK);

    // Starts as an empty coded-value domain, so the first comparison has to find the name, the
    // policy or the code different.
    ComPtr<IDomainImpl> copy = Create<IDomainImpl>(CLSID_CodedValueDomain);
    // Set to the opposite of what is expected, so a call that succeeds without writing its result
    // is noticed. The later comparisons get the same effect from the value the one before left.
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
    // The codes were copied along with the properties: 1 was added to the source and never to the
    // copy.
    EXPECT_TRUE(IsMember(copyDomain.Get(), HxCore::Variant(int32_t{1})));

    // A domain of the other kind is neither equal nor a source.
    ComPtr<IUnknown> range = Create<IUnknown>(CLSID_RangeDomain);
    // Comparing with the other kind succeeds and answers no, whereas copying from it fails.
    // Callers can therefore compare domains without checking their kind first.
    ASSERT_EQ(copy->IsEqual(range.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    EXPECT_EQ(copy->CopyFrom(range.Get()), E_INVALIDARG);
    EXPECT_EQ(copy->CopyFrom(nullptr), E_INVALIDARG);
    // The copy has nothing to refresh and says so with S_FALSE, a success code; Reserved reports
    // that it is not implemented.
    EXPECT_EQ(copy->Refresh(), S_FALSE);
    EXPECT_EQ(copy->Reserved(), E_NOTIMPL);
    // Geometry is a field type that no code could be converted to, so the domain refuses it at
    // once.
    EXPECT_EQ(copyDomain->put_FieldType(FieldType::kGeometry), E_INVALIDARG);
}

// A coded-value domain "Kinds" (id 7, policies 2 and 3) of the codes 4 "Four" and 1 "One & <1>".
ComPtr<ICodedValueDomain> MakeKinds() {
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a function returning a pointer cannot do.
    ComPtr<ICodedValueDomain> codes = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // 4 goes in before 1, so a reader that sorted the codes would be noticed.
    EXPECT_EQ(codes->AddCode(HxCore::Variant(int32_t{4}), HxCore::BString(u"Four")), S_OK);
    // The name holds characters that XML has to escape, so it comes back intact only if writing
    // and reading agree on the escapes.
    EXPECT_EQ(codes->AddCode(HxCore::Variant(int32_t{1}), HxCore::BString(u"One & <1>")), S_OK);
    ComPtr<IDomain> domain = QueryAs<IDomain>(codes.Get());
    EXPECT_EQ(domain->put_DomainID(7), S_OK);
    EXPECT_EQ(domain->put_Name(HxCore::BString(u"Kinds")), S_OK);
    EXPECT_EQ(domain->put_Description(HxCore::BString(u"Stop kinds")), S_OK);
    EXPECT_EQ(domain->put_Owner(HxCore::BString(u"solver")), S_OK);
    EXPECT_EQ(domain->put_MergePolicy(2), S_OK);
    // All 32 bits set: 4294967295 does not fit a signed LONG, so a policy passed through a signed
    // type on the way would come back as -1 or fail to parse.
    EXPECT_EQ(domain->put_SplitPolicy(0xFFFFFFFFu), S_OK);
    return codes;
}

// Compares the ids separately, so the result does not depend on whether IsEqual takes the id into
// account.
bool SameDomain(IUnknown* a, IUnknown* b) {
    VARIANT_BOOL equal = VARIANT_FALSE;
    // The pointer QueryAs returns is a temporary that lives to the end of the full expression,
    // which is long enough for the call.
    EXPECT_EQ(QueryAs<IDomainImpl>(a)->IsEqual(b, &equal), S_OK);
    LONG idA = 0;
    LONG idB = 0;
    EXPECT_EQ(QueryAs<IDomain>(a)->get_DomainID(&idA), S_OK);
    EXPECT_EQ(QueryAs<IDomain>(b)->get_DomainID(&idB), S_OK);
    return equal != VARIANT_FALSE && idA == idB;
}

TEST_F(DomainTest, CodedValueDomainXmlReadsBackExactly) {
    ComPtr<ICodedValueDomain> kinds = MakeKinds();
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(kinds.Get(), u"Domain", 11, &text), S_OK);

    // Read into a new domain, and made from the text by its type name.
    ComPtr<ICodedValueDomain> read = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // Fills an object that exists already; CreateFromText below has to choose the class from the
    // type name in the text.
    ASSERT_EQ(platform::xml::DeserializeFromText(text, read.Get()), S_OK);
    EXPECT_TRUE(SameDomain(read.Get(), kinds.Get()));
    ComPtr<ICodedValueDomain> made;
    ASSERT_EQ(platform::xml::CreateFromText(text, ICodedValueDomain::kIid,
                                            reinterpret_cast<void**>(made.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(SameDomain(made.Get(), kinds.Get()));

    // Codes keep their order, values and types; the unsigned policy keeps every bit.
    HxCore::Variant value;
    HxCore::BString name;
    // Index 0 still holds 4, the code added first, and it comes back as an integer and not as the
    // text it was in the XML.
    ASSERT_EQ(read->get_Value(0, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 4);
    ASSERT_EQ(read->get_Name(1, &name), S_OK);
    EXPECT_EQ(name.View(), u"One & <1>");
    ULONG policy = 0;
    ASSERT_EQ(QueryAs<IDomain>(read.Get())->get_SplitPolicy(&policy), S_OK);
    EXPECT_EQ(policy, 0xFFFFFFFFu);

    // A domain of text codes.
    ComPtr<ICodedValueDomain> texts = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // The type has to be set before the code is added: with the integer type a domain starts with,
    // " x " would not convert and AddCode would refuse it.
    ASSERT_EQ(QueryAs<IDomain>(texts.Get())->put_FieldType(FieldType::kString), S_OK);
    // The blanks are part of the code, so writing and reading must not trim them.
    ASSERT_EQ(texts->AddCode(HxCore::Variant(std::u16string_view(u" x ")), HxCore::BString(u"Padded")), S_OK);
    ASSERT_EQ(platform::xml::SerializeToText(texts.Get(), u"Domain", 11, &text), S_OK);
    // This domain still holds the integer codes read earlier. Reading replaces the whole
    // definition, field type included; codes left over would make the comparison fail.
    ASSERT_EQ(platform::xml::DeserializeFromText(text, read.Get()), S_OK);
    EXPECT_TRUE(SameDomain(read.Get(), texts.Get()));
}

// Feeds faulty elements to one domain and checks after each that it still has its old definition.
TEST_F(DomainTest, CodedValueDomainRefusesBadXmlAndStaysUnchanged) {
    // The items every case starts from; each case replaces one piece of it.
    const std::string kHead =
        R"(<?xml version="1.0"?><Domain type="CodedValueDomain" xmlns="urn:zant:schemas:v11">)";
    // A complete set of items before the codes. Cases that append to it fail on what follows;
    // cases that spell the items out are faulty within the set.
    const std::string kItems =
        "<DomainID>3</DomainID><Name>N</Name><Description /><Owner /><FieldType>1</FieldType>"
        "<MergePolicy>0</MergePolicy><SplitPolicy>0</SplitPolicy>";
    const std::string kTail = "</Domain>";

    // All refusals return the same HRESULT, so the description is what shows that the intended
    // check was the one that refused. A name is accepted only right after its value, which makes a
    // lone CodeName an unexpected item. In the case of the code given twice, the vt attributes
    // differ, but both texts convert to the integer 1 and so clash.
    const struct {
        const char* label;
        std::string body;
        std::u16string_view description;
    } kCases[] = {
        {"an item missing",
         "<DomainID>3</DomainID><Name>N</Name><Owner /><FieldType>1</FieldType>"
         "<MergePolicy>0</MergePolicy><SplitPolicy>0</SplitPolicy>",
         u"The coded-value domain element lacks Description."},
        {"an item repeated", kItems + "<Name>M</Name>", u"The coded-value domain element repeats Name."},
        {"an unknown item", kItems + "<Colour>red</Colour>",
         u"The coded-value domain element holds an unexpected item Colour."},
        {"a malformed integer",
         "<DomainID>three</DomainID><Name>N</Name><Description /><Owner />"
         "<FieldType>1</FieldType><MergePolicy>0</MergePolicy><SplitPolicy>0</SplitPolicy>",
         u"The coded-value domain element has a malformed DomainID."},
        {"a geometry field type",
         "<DomainID>3</DomainID><Name>N</Name><Description /><Owner />"
         "<FieldType>7</FieldType><MergePolicy>0</MergePolicy><SplitPolicy>0</SplitPolicy>",
         u"The coded-value domain element names a field type that a domain cannot hold."},
        {"a value without a name", kItems + R"(<CodeValue vt="3">1</CodeValue>)",
         u"A code value is not followed by its name."},
        {"a name without a value", kItems + "<CodeName>One</CodeName>",
         u"The coded-value domain element holds an unexpected item CodeName."},
        {"a code that does not convert",
         kItems + R"(<CodeValue vt="8">one</CodeValue><CodeName>One</CodeName>)",
         u"A code does not convert to the domain's field type."},
        {"a code twice",
         kItems + R"(<CodeValue vt="3">1</CodeValue><CodeName>One</CodeName>)"
                  R"(<CodeValue vt="5">1</CodeValue><CodeName>Uno</CodeName>)",
         u"A code occurs twice."},
        {"a code without a name", kItems + R"(<CodeValue vt="3">1</CodeValue><CodeName />)",
         u"A code has no name."},
    };

    // Two separate domains with equal content: one is read into, the other stays as the reference
    // for the unchanged state.
    ComPtr<ICodedValueDomain> kinds = MakeKinds();
    ComPtr<ICodedValueDomain> target = MakeKinds();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // The same target serves all cases, which works because a refused read leaves nothing
        // behind.
        EXPECT_EQ(platform::xml::DeserializeFromText(kHead + c.body + kTail, target.Get()), E_INVALIDARG);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.description);
        // The codes come last in the text, so this also covers faults met after the other items
        // had been read in full.
        EXPECT_TRUE(SameDomain(target.Get(), kinds.Get()));
    }
    // The same items, well formed, are read.
    ASSERT_EQ(platform::xml::DeserializeFromText(
                  kHead + kItems + R"(<CodeValue vt="3">1</CodeValue><CodeName>One</CodeName>)" + kTail,
                  target.Get()),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(target->get_CodeCount(&count), S_OK);
    // The two codes from MakeKinds are gone; had the new one been added to them, the count would
    // be 3.
    EXPECT_EQ(count, 1);
}

// Makes the first allocation of a read fail, then the second in a new read, and so on, until a
// read finishes without reaching the chosen one. Each failure point is thus met once.
TEST_F(DomainTest, CodedValueDomainXmlReadSurvivesEveryAllocationFailure) {
    ComPtr<ICodedValueDomain> kinds = MakeKinds();
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(kinds.Get(), u"Domain", 11, &text), S_OK);
    ComPtr<ICodedValueDomain> target = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // Never read into; it shows what the target must look like after a failed read.
    ComPtr<ICodedValueDomain> empty = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
    // Has no end condition of its own: the loop ends when a read no longer meets the failure, or
    // at the limit at its foot.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The guard covers the read alone, so allocations made by the checks do not fail.
            // Triggered has to be asked before the guard goes out of scope, hence the variables
            // outside the block.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = platform::xml::DeserializeFromText(text, target.Get());
            triggered = failure.Triggered();
        }
        // The read made fewer than k allocations, so nothing failed and the result must be
        // complete.
        if (!triggered) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(SameDomain(target.Get(), kinds.Get()));
            // At least the first four allocations must have been made to fail. Without this check
            // a hook that never fires would end the loop at k = 1 and the test would pass having
            // tried nothing.
            EXPECT_GT(k, 4u);
            break;
        }
        // A failed read must report the lack of memory and leave the target as empty as it was.
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_TRUE(SameDomain(target.Get(), empty.Get()));
        } else {
            // A read may get past a failed allocation and succeed. The target is then filled, so a
            // new one is needed for the next round's comparison with the empty domain.
            target = Create<ICodedValueDomain>(CLSID_CodedValueDomain);
        }
        // Stops the test if the failure keeps firing, as it would if the read made ever more
        // allocations.
        ASSERT_LT(k, 5000u);
    }
}

// A table whose "Kind" field (integer, nullable) takes the codes 1 and 4 and whose "Cost" field (double,
// not nullable) lies in the range 0 to 10.
class DomainCheckTest : public testing::HostTest {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the test can rely on table_
    // being set.
    void SetUp() override {
        ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
        // The order of the AddField calls gives the indexes the test uses: 0 for ObjectID, 1 for
        // Kind and 2 for Cost.
        ASSERT_EQ(fields->AddField(Field(u"ObjectID", FieldType::kOID, true, nullptr).Get()), S_OK);
        ComPtr<ICodedValueDomain> kinds = MakeKinds();
        // The field and the domain pointer are temporaries that live until AddField has returned.
        ASSERT_EQ(fields->AddField(
                      Field(u"Kind", FieldType::kInteger, true, QueryAs<IDomain>(kinds.Get()).Get()).Get()),
                  S_OK);
        ComPtr<IRangeDomain> range = Create<IRangeDomain>(CLSID_RangeDomain);
        ASSERT_EQ(range->put_MinValue(HxCore::Variant(0.0)), S_OK);
        ASSERT_EQ(range->put_MaxValue(HxCore::Variant(10.0)), S_OK);
        // The name is needed because the refusal message quotes it.
        ASSERT_EQ(QueryAs<IDomain>(range.Get())->put_Name(HxCore::BString(u"CostRange")), S_OK);
        ASSERT_EQ(fields->AddField(
                      Field(u"Cost", FieldType::kDouble, false, QueryAs<IDomain>(range.Get()).Get()).Get()),
                  S_OK);
        ComPtr<InMemoryTable> table;
        ASSERT_EQ(InMemoryTable::Create(u"Stops", fields.Get(), CLSID_Row, &table), S_OK);
        // The cast picks one interface of the table class as the pointer to query; ITable is then
        // asked for through it.
        table_ = QueryAs<ITable>(static_cast<IFeatureClass*>(table.Get()));
    }

    // Accepts null for a field without a domain, as ObjectID has none. It uses EXPECT because it
    // returns a value.
    static ComPtr<IField> Field(const char16_t* name, LONG type, bool nullable, IDomain* domain) {
        ComPtr<IField> field = MakeField({.name = name, .type = type, .nullable = nullable});
        EXPECT_EQ(field->putref_Domain(domain), S_OK);
        return field;
    }

    // Keeps the table alive for the test, as the pointer it was created into ends with SetUp.
    ComPtr<ITable> table_;
};

// Runs the same cases against a row buffer and a row, so both ways of putting a value must keep
// the same rules and give the same messages.
TEST_F(DomainCheckTest, PutRefusesValuesOutsideTheFieldsDomain) {
    // The field column is the index in the table. An empty description stands for no error on the
    // thread, which is what an accepted value must leave.
    const struct {
        const char* label;
        LONG field;
        HxCore::Variant value;
        HRESULT expected;
        std::u16string_view description;
    } kCases[] = {
        // Members, also after conversion to the field's type.
        {"a code", 1, HxCore::Variant(int32_t{4}), S_OK, u""},
        {"a code as text", 1, HxCore::Variant(std::u16string_view(u"1")), S_OK, u""},
        {"a bound of the range", 2, HxCore::Variant(int32_t{10}), S_OK, u""},
        {"null on a nullable field", 1, HxCore::Variant::Null(), S_OK, u""},
        {"empty on a nullable field", 1, HxCore::Variant(), S_OK, u""},
        // Values outside the domains.
        {"no code", 1, HxCore::Variant(int32_t{2}), E_INVALIDARG,
         u"The value of field 'Kind' is not a member of domain 'Kinds'."},
        {"above the range", 2, HxCore::Variant(10.5), E_INVALIDARG,
         u"The value of field 'Cost' is not a member of domain 'CostRange'."},
        // Nullability stays the field's: null is a member of every domain, yet refused here.
        {"null on a field that is not nullable", 2, HxCore::Variant::Null(), E_INVALIDARG,
         u"The field does not take null values."},
    };

    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table_->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(table_->CreateRow(row.GetAddressOf()), S_OK);
    // The cast gives both list entries the same pointer type, which the loop's braced list needs.
    for (IRowBuffer* target : {buffer.Get(), static_cast<IRowBuffer*>(row.Get())}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.label);
            // Values carry over from case to case within one target. Cost holds 10 from an
            // accepted case when 10.5 and then null are refused, so there is an old value to lose.
            HxCore::Variant before;
            ASSERT_EQ(target->get_Value(c.field, &before), S_OK);
            EXPECT_EQ(target->put_Value(c.field, c.value), c.expected);
            // Taken in every case, accepted ones included, so that an error cannot stay on the
            // thread and be read as the next case's.
            const ThreadError error = TakeThreadError();
            EXPECT_EQ(error.description, c.description);
            if (FAILED(c.expected)) {
                // A refused value leaves the old one.
                HxCore::Variant after;
                ASSERT_EQ(target->get_Value(c.field, &after), S_OK);
                // Compares by value, so the check covers whatever type the field holds, null
                // included.
                EXPECT_TRUE(platform::com::VariantValuesEqual(after, before));
            }
        }
    }
}

}  // namespace
}  // namespace host
