/*
 * Checks the tables that describe solver classes, fields and domains, and the functions that build
 * objects from them. A schema version selects domains, codes, classes and rows; Collect puts the
 * chosen domains in a list, and field creation then resolves a row's domain name against that
 * list. NameOf and CodesOf turn the resulting objects into plain texts that can be compared with
 * expected lists. Class registration in SetUp has to come first, because the helpers create their
 * objects by class ID. The workspace fixture adds a memory workspace, for the checks on unique
 * names and on reusing an equal domain that is already stored.
 */
#include "solver/SchemaTables.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"

#include "solver/BitMaskCodedValueDomain.h"
#include "solver/SchemaFactory.h"
#include "tests/support/CreateObject.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using host::FieldType;

// Takes ownership of the string: the text is copied before SysFreeString releases it, so a caller
// must not touch or free the BSTR afterwards.
std::u16string Take(BSTR text) {
    std::u16string copy(platform::com::BstrView(text));
    SysFreeString(text);
    return copy;
}

// The getter hands over a newly owned string, which Take releases. A failed getter is recorded as
// a test failure but does not stop the caller, as EXPECT is used rather than ASSERT.
std::u16string NameOf(IDomain* domain) {
    BSTR name = nullptr;
    EXPECT_EQ(domain->get_Name(&name), S_OK);
    return Take(name);
}

// The codes of a coded-value domain as "value=name" texts, in order.
std::vector<std::u16string> CodesOf(IDomain* domain) {
    ComPtr<ICodedValueDomain> codes;
    EXPECT_EQ(domain->QueryInterface(IID_PPV_ARGS(codes.GetAddressOf())), S_OK);
    LONG count = 0;
    EXPECT_EQ(codes->get_CodeCount(&count), S_OK);
    std::vector<std::u16string> texts;
    for (LONG i = 0; i < count; ++i) {
        // A fresh VARIANT for each code; get_Value writes into it, so it has to be initialised
        // first and cleared once its number has been read.
        VARIANT value;
        VariantInit(&value);
        BSTR name = nullptr;
        EXPECT_EQ(codes->get_Value(i, &value), S_OK);
        EXPECT_EQ(codes->get_Name(i, &name), S_OK);
        // The value becomes a single character counted from '0', so 3 named "No U-turn" gives
        // "3=No U-turn". This is readable for 0 to 9 only; 10 would come out as ':'. It reads
        // lVal, so the codes must be 32-bit integers.
        texts.push_back(std::u16string(1, static_cast<char16_t>(u'0' + value.lVal)) + u"=" + Take(name));
        VariantClear(&value);
    }
    return texts;
}

// The descriptor that the tests collect from. Its last member is the lowest version it accepts:
// version 1 gives domains, while version 0 is refused with E_UNEXPECTED.
const SchemaDescriptor kShared{schema::kBarrierClasses, schema::kSharedCodedValueDomains,
                               schema::kSharedRangeDomains, 1};

// Shared helpers that build small domains for comparison. They are static and report with EXPECT,
// so a failing step marks the test and still returns a value, possibly a null pointer.
class SchemaTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host::RegisterClasses(), S_OK); }

    // Fills the caller's list and returns the names in list order, so a test can check the names
    // and then use the same domains by index. No network is passed, so no SourceID domain is put
    // in front: index 0 is TQSideOfEdge, 1 is TQCurbApproach and 3 is TQLocationStatus.
    static std::vector<std::u16string> Collect(int32_t version, DomainList* domains) {
        EXPECT_EQ(CollectSchemaDomains(kShared, version, nullptr, domains), S_OK);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < domains->count(); ++i) {
            names.push_back(NameOf(*domains->at(i)));
        }
        return names;
    }

    // Adds the codes in the order given, which lets a test build the same set in two orders. The
    // domain gets no name here; Store gives it one where a workspace needs it. A VT_I4 variant
    // owns no memory, so it is not cleared.
    static ComPtr<IDomain> CodedDomain(std::vector<std::pair<LONG, const char16_t*>> codes) {
        ComPtr<IDomain> domain;
        EXPECT_EQ(host::testing::CreateObject(CLSID_CodedValueDomain, &domain), S_OK);
        ComPtr<ICodedValueDomain> coded;
        EXPECT_EQ(domain.As(&coded), S_OK);
        for (const auto& [value, name] : codes) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = value;
            EXPECT_EQ(coded->AddCode(v, HxCore::BString(name)), S_OK);
        }
        return domain;
    }

    // Each domain made here is called "Range" and has type double, so two of them differ in their
    // bounds alone until a test renames one.
    static ComPtr<IDomain> RangeDomain(double minimum, double maximum) {
        const RangeDomainDefinition definition{u"Range", FieldType::kDouble, TableValue::Double(minimum),
                                               TableValue::Double(maximum), 0};
        ComPtr<IDomain> domain;
        EXPECT_EQ(CreateRangeDomain(definition, domain.GetAddressOf()), S_OK);
        return domain;
    }

    // Starts from a definition without codes and adds one code per bit, each a power of two. With
    // two bits the codes are 1 "BitA" and 2 "BitB". A given lastName replaces the name of the
    // highest bit and leaves the others as they are.
    static ComPtr<IDomain> BitMask(int bits, const char16_t* lastName = nullptr) {
        ComPtr<IDomain> domain;
        const CodedValueDomainDefinition definition{u"Flags", {}, 1, 0};
        EXPECT_EQ(CreateCodedValueDomain(definition, kCurrentSchemaVersion, domain.GetAddressOf()), S_OK);
        ComPtr<ICodedValueDomain> codes;
        EXPECT_EQ(domain.As(&codes), S_OK);
        for (int bit = 0; bit < bits; ++bit) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            // The shift is done in 64 bits and then narrowed. For 31 bits the last value is 1 <<
            // 30 = 1073741824, which still fits a signed 32-bit number.
            v.lVal = static_cast<LONG>(int64_t{1} << bit);
            // One character counted from 'A' keeps the names distinct for all 31 bits: bit 25 is
            // 'Z', bit 26 is '[' and bit 30 is '_'.
            std::u16string name = u"Bit" + std::u16string(1, static_cast<char16_t>(u'A' + bit));
            if (bit == bits - 1 && lastName) {
                name = lastName;
            }
            EXPECT_EQ(codes->AddCode(v, HxCore::BString(name)), S_OK);
        }
        return domain;
    }
};

// A domain and a single code can each have their own minimum version. TQBoolean is absent at 1 and
// present at 3, and the two barrier-type domains are absent at 3 and present at 4. TQCurbApproach
// is there throughout but gains its fourth code at 4.
TEST_F(SchemaTablesTest, VersionSelectsTheSharedDomainsAndTheirCodes) {
    struct Case {
        int32_t version;
        std::vector<std::u16string> domains;
        size_t curbApproachCodes;
    };

    // The four coded-value domains that come first at every version tested. The expected lists
    // append to them in collection order: further coded-value domains, then the range domains
    // SourceOID and PosAlong.
    const std::vector<std::u16string> kUpTo3 = {u"TQSideOfEdge", u"TQCurbApproach", u"TQCurbApproachNoUTurn",
                                                u"TQLocationStatus"};
    std::vector<std::u16string> atThree = kUpTo3;
    atThree.insert(atThree.end(), {u"TQBoolean", u"SourceOID", u"PosAlong"});
    std::vector<std::u16string> fromFour = kUpTo3;
    fromFour.insert(fromFour.end(), {u"TQBoolean", u"TQLocationBarrierType", u"TQLocationRangesBarrierType",
                                     u"SourceOID", u"PosAlong"});
    std::vector<std::u16string> belowThree = kUpTo3;
    belowThree.insert(belowThree.end(), {u"SourceOID", u"PosAlong"});
    const Case kCases[] = {
        {1, belowThree, 3},
        {3, atThree, 3},
        {4, fromFour, 4},
        {kCurrentSchemaVersion, fromFour, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        DomainList domains;
        EXPECT_EQ(Collect(c.version, &domains), c.domains);
        const std::vector<std::u16string> curb = CodesOf(*domains.at(1));
        // ASSERT rather than EXPECT, because the lines below index into the codes and would read
        // past the end of a shorter list.
        ASSERT_EQ(curb.size(), c.curbApproachCodes);
        EXPECT_EQ(curb[0], u"0=Either side of vehicle");
        if (c.curbApproachCodes == 4) {
            EXPECT_EQ(curb[3], u"3=No U-turn");
        }
    }
    DomainList domains;
    // The comma operator makes Collect run before at(3) is evaluated, so the list is already
    // filled when the fourth domain, TQLocationStatus, is taken from it.
    EXPECT_EQ(CodesOf(*(Collect(4, &domains), domains.at(3))).back(), u"7=Not located on closest");
    DomainList below;
    // Version 0 lies below the descriptor's minimum of 1. The call fails and leaves the list
    // empty, so a caller never sees a partial selection here.
    EXPECT_EQ(CollectSchemaDomains(kShared, 0, nullptr, &below), E_UNEXPECTED);
    EXPECT_EQ(below.count(), 0);
}

// Reads the tables directly and creates no objects: IsSelected is applied to classes, fields and
// templates just as a builder would need it. At version 3 the point barriers have six fields and
// no template; from 4 on, Name leads the fields, FullEdge and BarrierType end them, and one
// template is selected.
TEST_F(SchemaTablesTest, VersionSelectsTheBarrierClassesAndTheirRows) {
    struct Case {
        int32_t version;
        std::vector<std::u16string> classes;
        std::vector<std::u16string> barrierFields;
        size_t barrierTemplates;
    };

    const Case kCases[] = {
        {3,
         {u"Barriers"},
         {u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status"},
         0},
        {4,
         {u"Barriers", u"PolylineBarriers", u"PolygonBarriers"},
         {u"Name", u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status",
          u"FullEdge", u"BarrierType"},
         1},
        {kCurrentSchemaVersion,
         {u"Barriers", u"PolylineBarriers", u"PolygonBarriers"},
         {u"Name", u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach", u"Status",
          u"FullEdge", u"BarrierType"},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        std::vector<std::u16string> classes;
        for (const ClassDefinitionRecord& record : schema::kBarrierClasses) {
            if (IsSelected(record.minimumVersion, c.version)) {
                classes.push_back(record.name);
            }
        }
        EXPECT_EQ(classes, c.classes);
        const ClassDefinitionRecord& barriers = schema::kBarrierClasses[0];
        std::vector<std::u16string> fields;
        for (const FieldDefinition* row : barriers.fields) {
            if (IsSelected(row->minimumVersion, c.version)) {
                fields.push_back(row->name);
            }
        }
        EXPECT_EQ(fields, c.barrierFields);
        size_t templates = 0;
        for (const FieldDefinition* row : barriers.templates) {
            // Counts the selected templates: each adds 1 when its own minimum version is reached,
            // whatever the version of the class that holds it.
            templates += IsSelected(row->minimumVersion, c.version) ? 1 : 0;
        }
        EXPECT_EQ(templates, c.barrierTemplates);
    }
    // These compare addresses, not GUID contents, so a record has to point at the very constant;
    // an equal copy elsewhere would fail.
    EXPECT_EQ(schema::kBarrierClasses[0].classId, &CLSID_PointLocationFeature);
    EXPECT_EQ(schema::kBarrierClasses[2].classId, &CLSID_LineAndPolygonLocationFeature);
    // The first template's default differs by class: 1 for polygon barriers (index 2) and 0 for
    // point barriers (index 0). A template row therefore cannot be shared between the two.
    EXPECT_EQ(schema::kBarrierClasses[2].templates[0]->defaultValue.number, 1.0);
    EXPECT_EQ(schema::kBarrierClasses[0].templates[0]->defaultValue.number, 0.0);
}

TEST_F(SchemaTablesTest, FieldsTakeTheirLengthsAndDefaultRangeDomains) {
    DomainList domains;
    // The names are not needed here. The call fills the list, from which rows such as the status
    // row take the shared domain they name.
    Collect(kCurrentSchemaVersion, &domains);

    struct Case {
        FieldDefinition row;
        LONG length;
        bool nullable;
        const char16_t* domain;  // null: none
    };

    // A row with length 0 takes the length of its type: 128 for text, 8 for a double, 2 for a
    // small integer, 16 for a date, 4 for an object ID. The barrier name brings its own 500. A
    // null default makes the field nullable, and a value such as 0.0 does not. Numeric rows that
    // name no domain get a range domain called after the field; text, date, object ID and blob
    // rows get none.
    const Case kCases[] = {
        {{u"Text", FieldType::kString, TableValue::Null(), 1, false, false, nullptr, 0, 0},
         128,
         true,
         nullptr},
        {schema::kBarrierName, 500, true, nullptr},
        {{u"Attr_Minutes", FieldType::kDouble, TableValue::Double(0.0), 1, false, false, nullptr, 0, 0},
         8,
         false,
         u"Attr_Minutes"},
        {{u"Count", FieldType::kSmallInteger, TableValue::Null(), 1, false, false, nullptr, 0, 0},
         2,
         true,
         u"Count"},
        {{u"When", FieldType::kDate, TableValue::Null(), 1, false, false, nullptr, 0, 0}, 16, true, nullptr},
        {{u"ObjectID", FieldType::kOID, TableValue::Null(), 1, false, false, nullptr, 0, 0},
         4,
         true,
         nullptr},
        {schema::kLocations, 0, true, nullptr},
        {schema::kStatus, 4, false, u"TQLocationStatus"},
        // No network was given, so "SourceID" takes the default range domain.
        {schema::kSourceId, 4, false, u"SourceID"},
    };
    for (const Case& c : kCases) {
        // Narrows each UTF-16 unit to one char for the trace text, which is right for ASCII names
        // only.
        SCOPED_TRACE(std::string(c.row.name, c.row.name + std::char_traits<char16_t>::length(c.row.name)));
        ComPtr<IField> field;
        ASSERT_EQ(CreateFieldFromDefinition(c.row, domains, field.GetAddressOf()), S_OK);
        LONG length = -1;
        EXPECT_EQ(field->get_Length(&length), S_OK);
        EXPECT_EQ(length, c.length);
        VARIANT_BOOL nullable = VARIANT_FALSE;
        EXPECT_EQ(field->get_IsNullable(&nullable), S_OK);
        EXPECT_EQ(nullable == VARIANT_TRUE, c.nullable);
        ComPtr<IDomain> domain;
        EXPECT_EQ(field->get_Domain(domain.GetAddressOf()), S_OK);
        if (!c.domain) {
            EXPECT_FALSE(domain);
            // Ends this round before the name check, which would call through a null domain.
            continue;
        }
        ASSERT_TRUE(domain);
        EXPECT_EQ(NameOf(domain.Get()), c.domain);
    }

    // The default range of a double field.
    ComPtr<IDomain> minutes;
    ASSERT_EQ(CreateDefaultRangeDomain(u"Attr_Minutes", FieldType::kDouble, minutes.GetAddressOf()), S_OK);
    ComPtr<IRangeDomain> range;
    ASSERT_EQ(minutes.As(&range), S_OK);
    VARIANT bound;
    VariantInit(&bound);
    // The upper bound of a double field is 1e308, a little below the largest finite double of
    // about 1.8e308.
    EXPECT_EQ(range->get_MaxValue(&bound), S_OK);
    EXPECT_EQ(bound.vt, VT_R8);
    EXPECT_EQ(bound.dblVal, 1e308);
    // An empty name is refused for a double field, which would get a domain. For a text field the
    // same empty name gives S_OK and no domain, so the type decides before the name matters.
    // ReleaseAndGetAddressOf drops the earlier domain first, so the null seen afterwards comes
    // from these calls.
    EXPECT_EQ(CreateDefaultRangeDomain(u"", FieldType::kDouble, minutes.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(CreateDefaultRangeDomain(u"", FieldType::kString, minutes.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(minutes);

    ComPtr<IField> field;
    VARIANT none;
    VariantInit(&none);
    // Type numbers 9 and -1 are both refused, so the check covers values above the known range as
    // well as negative ones.
    EXPECT_EQ(CreateField(u"Odd", 9, none, 0, nullptr, field.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(CreateField(u"Odd", -1, none, 0, nullptr, field.GetAddressOf()), E_INVALIDARG);
}

// A whole-name match wins; otherwise the first domain in list order whose name contains the wanted
// text is taken. "BarrierType" is part of both TQLocationBarrierType and
// TQLocationRangesBarrierType, and the former is listed first. Case counts, so "tqboolean" finds
// nothing. Finding nothing is still S_OK, with a null result, so callers must test the pointer
// too.
TEST_F(SchemaTablesTest, DomainsAreFoundByExactNameThenByPart) {
    DomainList domains;
    Collect(kCurrentSchemaVersion, &domains);

    struct Case {
        const char16_t* wanted;
        const char16_t* found;  // null: none
    };

    const Case kCases[] = {
        {u"TQCurbApproach", u"TQCurbApproach"},
        {u"TQCurbApproachNoUTurn", u"TQCurbApproachNoUTurn"},
        {u"CurbApproach", u"TQCurbApproach"},
        {u"BarrierType", u"TQLocationBarrierType"},
        {u"tqboolean", nullptr},
        {u"Missing", nullptr},
    };
    for (const Case& c : kCases) {
        // A new pointer for each round: GetAddressOf does not release a held domain, so reusing
        // one across rounds would leak it and could show an old result.
        ComPtr<IDomain> domain;
        ASSERT_EQ(FindDomainByName(domains, c.wanted, domain.GetAddressOf()), S_OK);
        if (c.found) {
            ASSERT_TRUE(domain);
            EXPECT_EQ(NameOf(domain.Get()), c.found);
        } else {
            EXPECT_FALSE(domain);
        }
    }
    ComPtr<IDomain> domain;
    EXPECT_EQ(FindDomainByName(domains, nullptr, domain.GetAddressOf()), E_POINTER);

    // A row naming a domain that no list holds fails, unless it is "SourceID".
    const FieldDefinition missing{
        u"Kind", FieldType::kInteger, TableValue::Integer(0), 1, false, false, u"Missing", 0, 0};
    ComPtr<IField> field;
    EXPECT_EQ(CreateFieldFromDefinition(missing, domains, field.GetAddressOf()), E_UNEXPECTED);
    EXPECT_FALSE(field);
    DomainList empty;
    // With an empty list even a regular row fails, because its shared domain cannot be found; the
    // SourceID row still succeeds, so a field can be made before any network is known.
    EXPECT_EQ(CreateFieldFromDefinition(schema::kSideOfEdge, empty, field.GetAddressOf()), E_UNEXPECTED);
    EXPECT_EQ(CreateFieldFromDefinition(schema::kSourceId, empty, field.GetAddressOf()), S_OK);
}

// Equality of coded domains is about the set of value and name pairs: order does not count, while
// letter case does. A range never equals a coded domain. A two-bit mask also differs from a plain
// domain that spells out its four combinations 0 to 3, so the kind of domain matters as well as
// the texts.
TEST_F(SchemaTablesTest, DomainsEqualComparesCodesRangesAndBits) {
    struct Case {
        const char* name;
        ComPtr<IDomain> first;
        ComPtr<IDomain> second;
        bool equal;
    };

    const Case kCases[] = {
        {"same codes in another order", CodedDomain({{1, u"A"}, {2, u"B"}}),
         CodedDomain({{2, u"B"}, {1, u"A"}}), true},
        {"name differs in case", CodedDomain({{1, u"A"}}), CodedDomain({{1, u"a"}}), false},
        {"value differs", CodedDomain({{1, u"A"}}), CodedDomain({{2, u"A"}}), false},
        {"more codes", CodedDomain({{1, u"A"}}), CodedDomain({{1, u"A"}, {2, u"B"}}), false},
        {"equal ranges", RangeDomain(0.0, 1.0), RangeDomain(0.0, 1.0), true},
        {"other maximum", RangeDomain(0.0, 1.0), RangeDomain(0.0, 2.0), false},
        {"range and codes", RangeDomain(0.0, 1.0), CodedDomain({{0, u"A"}}), false},
        {"full bit masks", BitMask(31), BitMask(31), true},
        {"full bit masks, last name differs", BitMask(31), BitMask(31, u"Other"), false},
        {"bit counts differ", BitMask(31), BitMask(30), false},
        {"bit mask and plain codes", BitMask(2),
         CodedDomain({{0, u"-"}, {1, u"BitA"}, {2, u"BitB"}, {3, u"BitA, BitB"}}), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DomainsEqual(c.first.Get(), c.second.Get()), c.equal);
        // Each pair is compared both ways. A check that only looked for the first domain's codes
        // in the second would accept {1=A} against {1=A, 2=B}; the swapped call exposes it.
        EXPECT_EQ(DomainsEqual(c.second.Get(), c.first.Get()), c.equal);
    }
    // Two null domains do not count as equal, so a caller cannot take true to mean that both lack
    // a domain.
    EXPECT_FALSE(DomainsEqual(nullptr, nullptr));
}

class SchemaWorkspaceTest : public SchemaTablesTest {
protected:
    void SetUp() override {
        // The base step registers the classes, without which the workspace factory below could not
        // be created.
        SchemaTablesTest::SetUp();
        ComPtr<IWorkspaceFactory> factory;
        ASSERT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
        ComPtr<IWorkspace> workspace;
        ASSERT_EQ(factory->Create(HxCore::BString(u"Solve"), workspace.GetAddressOf()), S_OK);
        // The member keeps its own reference, so the workspace outlives the local pointers of this
        // method.
        ASSERT_EQ(workspace.As(&domains_), S_OK);
    }

    // Sets the name before adding, since the helpers give range domains all the same name and
    // coded ones none. The returned ID is not used. Insertion order matters to the test that looks
    // for the last equal domain.
    void Store(ComPtr<IDomain> domain, const char16_t* name) {
        ASSERT_EQ(domain->put_Name(HxCore::BString(name)), S_OK);
        LONG id = 0;
        ASSERT_EQ(domains_->AddDomain(domain.Get(), &id), S_OK);
    }

    ComPtr<IWorkspaceDomains> domains_;
};

// The counter is appended to the wanted name until it is free: PosAlong and PosAlong1 are taken,
// so the result is PosAlong2. Only names are compared, as the stored ranges differ. A free name is
// left alone, and a null workspace gives S_FALSE, which is a success code to callers that test for
// failure.
TEST_F(SchemaWorkspaceTest, DomainNamesAreMadeUniqueWithACounter) {
    Store(RangeDomain(0.0, 1.0), u"PosAlong");
    Store(RangeDomain(0.0, 2.0), u"PosAlong1");
    ComPtr<IDomain> domain = RangeDomain(0.0, 1.0);
    ASSERT_EQ(domain->put_Name(HxCore::BString(u"PosAlong")), S_OK);
    EXPECT_EQ(MakeDomainNameUnique(domains_.Get(), domain.Get()), S_OK);
    EXPECT_EQ(NameOf(domain.Get()), u"PosAlong2");
    ASSERT_EQ(domain->put_Name(HxCore::BString(u"Free")), S_OK);
    EXPECT_EQ(MakeDomainNameUnique(domains_.Get(), domain.Get()), S_OK);
    EXPECT_EQ(NameOf(domain.Get()), u"Free");
    EXPECT_EQ(MakeDomainNameUnique(nullptr, domain.Get()), S_FALSE);
}

// First and Second have the same range 0 to 1, and the later one is returned; Codes has another
// type and Other another maximum. Names play no part, since the domain searched for is called
// "Range".
TEST_F(SchemaWorkspaceTest, TheLastEqualDomainOfTheSameTypeIsFound) {
    Store(RangeDomain(0.0, 1.0), u"First");
    Store(CodedDomain({{0, u"A"}}), u"Codes");
    Store(RangeDomain(0.0, 2.0), u"Other");
    Store(RangeDomain(0.0, 1.0), u"Second");
    ComPtr<IDomain> equal;
    EXPECT_EQ(FindEqualWorkspaceDomain(domains_.Get(), RangeDomain(0.0, 1.0).Get(), equal.GetAddressOf()),
              S_OK);
    ASSERT_TRUE(equal);
    EXPECT_EQ(NameOf(equal.Get()), u"Second");
    // The stored code 0 is named "A", not "B", so nothing matches: the call succeeds with a null
    // result. The earlier match is released first, which keeps it from being mistaken for this
    // answer.
    EXPECT_EQ(FindEqualWorkspaceDomain(domains_.Get(), CodedDomain({{0, u"B"}}).Get(),
                                       equal.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_FALSE(equal);
    EXPECT_EQ(FindEqualWorkspaceDomain(nullptr, RangeDomain(0.0, 1.0).Get(), equal.GetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(FindEqualWorkspaceDomain(domains_.Get(), RangeDomain(0.0, 1.0).Get(), nullptr), E_POINTER);
}

// With a network, SourceID becomes the first domain and the others move up by one. Its codes are
// the locatable sources under their source IDs, after a leading "<None>". IDs are not renumbered:
// without Streets (1), the system junctions keep 3.
TEST_F(SchemaTablesTest, SourceIdDomainListsTheLocatableSources) {
    struct Case {
        const char* name;
        bool locatableStreets;
        std::vector<std::u16string> codes;
    };

    const Case kCases[] = {
        {"streets locatable", true, {u"0=<None>", u"1=Streets", u"3=SystemJunctions"}},
        {"streets not locatable", false, {u"0=<None>", u"3=SystemJunctions"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        host::NetworkBuilder b("Sources");
        b.AddSource("Streets", host::SourceType::EdgeFeatures, c.locatableStreets);
        // The turn source (id 2) never takes locations; the builder adds the system junctions (id 3).
        b.AddSource("Turns", host::SourceType::TurnFeatures);
        b.AddCostAttribute("Minutes", host::Units::Minutes);
        b.AddJunction(0, 0);
        b.AddJunction(1, 0);
        b.AddEdge(1, 2);
        host::NetworkResult built = b.Build();
        ASSERT_TRUE(built.ok()) << built.error.message;
        ComPtr<INetworkDataset> network;
        ASSERT_EQ(host::CreateNetworkDataset(built.network, nullptr, u"", network.GetAddressOf()), S_OK);

        DomainList domains;
        ASSERT_EQ(CollectSchemaDomains(kShared, 4, network.Get(), &domains), S_OK);
        ASSERT_EQ(NameOf(*domains.at(0)), u"SourceID");
        // CodesOf writes the value as one digit from '0': -1 comes out as '/'.
        std::vector<std::u16string> codes = CodesOf(*domains.at(0));
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes[0][0], u'/');
        // The check above has confirmed the code -1, so its odd character is swapped for '0' and
        // the expected texts stay readable. The entry "0=<None>" in the table therefore means the
        // value -1.
        codes[0][0] = u'0';
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(NameOf(*domains.at(1)), u"TQSideOfEdge");
    }
    ComPtr<IDomain> domain;
    EXPECT_EQ(CreateSourceIdDomain(nullptr, domain.GetAddressOf()), E_INVALIDARG);
}

// Besides its result code, each failure leaves an error description on the thread. The calls are
// stored as functions and run one by one, so each description can be read right after the call
// that raised it; running them while the table is built would mix them up.
TEST_F(SchemaTablesTest, FailuresRaiseTheirMessages) {
    // Stays empty throughout, since the one call that is given it to fill fails. The
    // missing-domain case relies on this.
    DomainList domains;
    ComPtr<IDomain> domain;
    ComPtr<IField> field;
    const FieldDefinition missing{
        u"Kind", FieldType::kInteger, TableValue::Integer(0), 1, false, false, u"Missing", 0, 0};
    VARIANT none;
    VariantInit(&none);

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
        const char16_t* description;
    };

    const Case kCases[] = {
        {"below the descriptor", [&] { return CollectSchemaDomains(kShared, 0, nullptr, &domains); },
         E_UNEXPECTED, u"Unexpected error."},
        {"below the domain",
         [&] {
             // Index 4 is TQBoolean, which starts at version 3, so asking for it at version 2
             // fails although the version is valid for the descriptor.
             return CreateCodedValueDomain(schema::kSharedCodedValueDomains[4], 2, domain.GetAddressOf());
         },
         E_UNEXPECTED, u"Unexpected error."},
        {"missing domain", [&] { return CreateFieldFromDefinition(missing, domains, field.GetAddressOf()); },
         E_UNEXPECTED, u"Unexpected error."},
        {"null out pointer", [&] { return CreateRangeDomain(schema::kSharedRangeDomains[0], nullptr); },
         E_POINTER, u"Invalid pointer."},
        {"no network", [&] { return CreateSourceIdDomain(nullptr, domain.GetAddressOf()); }, E_INVALIDARG,
         u"Invalid argument."},
        {"bad field type", [&] { return CreateField(u"Odd", 9, none, 0, nullptr, field.GetAddressOf()); },
         E_INVALIDARG, u"Invalid argument."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.hr);
        EXPECT_EQ(platform::testing::TakeThreadError().description, c.description);
    }
}

}  // namespace
}  // namespace meridane
