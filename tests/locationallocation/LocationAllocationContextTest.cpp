// The location-allocation solver's contexts: the classes, fields and domains of contexts built at schema
// versions 4 and 202 and the refusal of 3, and the binding's answer with the lines' storage.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/locationallocation/LocationAllocationFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/NamedSetNames.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using Names = std::vector<std::u16string>;

// Builds solve contexts for the location-allocation solver and reads back their classes, fields
// and domain codes through the host's interfaces. SetUp publishes a road network that Build hands
// to the solver inherited from the base fixture, and the static helpers turn the resulting context
// into plain vectors that a test compares whole. Those vectors keep their order, so a class or
// field in the wrong place fails as surely as an absent one. The last two tests skip the helpers
// and ask the solver directly for its class definitions and for its answer to a bind.
class LocationAllocationContextTest : public LocationAllocationSolverTest {
protected:
    // The registration starts with the fixture object, and GoogleTest makes a new one for each
    // test. A constructor cannot hold a fatal assertion, so the outcome is checked in SetUp.
    LocationAllocationContextTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    // The base SetUp runs first. A fatal assertion in this body makes GoogleTest skip the test
    // body, so tests and helpers dereference roads_ without a check of their own.
    void SetUp() override {
        LocationAllocationSolverTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Returns the result unchecked so that a caller can expect either success or refusal.
    // ReleaseAndGetAddressOf drops an interface the pointer already holds before the call fills
    // it.
    HRESULT Build(LONG version, ComPtr<ISolveContext>* context) {
        return QueryAs<ITQSolverImpl>(solver_.Get())
            ->BuildContext(roads_->Dataset(), HxCore::BString(u"LA"), version, VARIANT_FALSE,
                           context->ReleaseAndGetAddressOf());
    }

    // Finds the class by name in the context's container and asks the result for IClass. This
    // helper and those below use EXPECT because GoogleTest's fatal assertions work only in
    // functions that return void, so a failed call is recorded and the code runs on.
    static ComPtr<IClass> ClassOf(ISolveContext* context, std::u16string_view name) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        ComPtr<IUnknown> table;
        EXPECT_EQ(classes->get_ClassByName(HxCore::BString(name), table.GetAddressOf()), S_OK);
        return QueryAs<IClass>(table.Get());
    }

    // Walks the container by index, so the result is in container order and the caller's
    // comparison checks that order too.
    static Names ClassNames(ISolveContext* context) {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        Names names;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString name;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            names.emplace_back(name.View());
        }
        return names;
    }

    static Names FieldsOf(ISolveContext* context, std::u16string_view name) {
        ComPtr<IFields> fields;
        EXPECT_EQ(ClassOf(context, name)->get_Fields(fields.GetAddressOf()), S_OK);
        return FieldNames(fields.Get());
    }

    // The codes of the field's coded-value domain, in order.
    static std::vector<LONG> CodesOf(ISolveContext* context,
                                     std::u16string_view table,
                                     std::u16string_view field) {
        ComPtr<IFields> fields;
        EXPECT_EQ(ClassOf(context, table)->get_Fields(fields.GetAddressOf()), S_OK);
        LONG index = -1;
        EXPECT_EQ(fields->FindField(HxCore::BString(field), &index), S_OK);
        ComPtr<IField> found;
        EXPECT_EQ(fields->get_Field(index, found.GetAddressOf()), S_OK);
        ComPtr<IDomain> domain;
        EXPECT_EQ(found->get_Domain(domain.GetAddressOf()), S_OK);
        ComPtr<ICodedValueDomain> codes;
        std::vector<LONG> values;
        // A field with no domain, or with a domain of another kind, gives an empty list. That
        // differs from the non-empty lists the tests expect, so it shows up as a failed comparison
        // and not as a crash.
        if (!domain || FAILED(domain.As(&codes))) {
            return values;
        }
        LONG count = 0;
        EXPECT_EQ(codes->get_CodeCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            HxCore::Variant value;
            EXPECT_EQ(codes->get_Value(i, &value), S_OK);
            // Reads the long member without looking at the variant's type, so the helper suits
            // domains whose codes are stored as LONG.
            values.push_back(value.lVal);
        }
        return values;
    }

    // The network whose dataset the contexts are built on; the fixture owns it, and it outlives
    // the contexts, which are locals of the tests.
    std::unique_ptr<host::testing::ContextFixture> roads_;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

TEST_F(LocationAllocationContextTest, SchemaVersionsSelectTheClassesFieldsAndDomains) {
    // These ten fields stand in one run, in this order, in both Facilities and DemandPoints, so
    // they are written once and spliced into each list.
    const Names location = {
        u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach",
        u"Status",   u"SnapX",     u"SnapY",    u"SnapZ",      u"DistanceToNetworkInMeters"};
    // Used for Facilities only. LALines has the same four names with the weighted ones first,
    // which is why its list is spelled out separately.
    const Names perAttribute = {u"Total_Minutes", u"Total_Miles", u"TotalWeighted_Minutes",
                                u"TotalWeighted_Miles"};
    // Capacity belongs between Weight and DemandCount, so it has to be pushed before the rest is
    // appended. The list has 21 names without it and 22 with it.
    const auto facilities = [&](bool capacity) {
        Names names = {u"ObjectID", u"Shape", u"Name", u"FacilityType", u"Weight"};
        if (capacity) {
            names.push_back(u"Capacity");
        }
        names.insert(names.end(), {u"DemandCount", u"DemandWeight"});
        names.insert(names.end(), location.begin(), location.end());
        names.insert(names.end(), perAttribute.begin(), perAttribute.end());
        return names;
    };
    // Nine fields of its own, then the ten location fields and one cutoff for each cost attribute,
    // 21 in all. The same list is expected at both versions.
    Names demandPoints = {u"ObjectID",          u"Shape",           u"Name",      u"Weight",
                          u"FacilityID",        u"AllocatedWeight", u"GroupName", u"ImpedanceTransformation",
                          u"ImpedanceParameter"};
    demandPoints.insert(demandPoints.end(), location.begin(), location.end());
    demandPoints.insert(demandPoints.end(), {u"Cutoff_Minutes", u"Cutoff_Miles"});
    const Names lines = {u"ObjectID",
                         u"Shape",
                         u"Name",
                         u"FacilityID",
                         u"DemandID",
                         u"Weight",
                         u"TotalWeighted_Minutes",
                         u"TotalWeighted_Miles",
                         u"Total_Minutes",
                         u"Total_Miles"};
    const Names classes = {u"Facilities", u"DemandPoints",     u"LALines",
                           u"Barriers",   u"PolylineBarriers", u"PolygonBarriers"};

    for (const LONG version : {4, 202}) {
        SCOPED_TRACE(version);
        ComPtr<ISolveContext> context;
        ASSERT_EQ(Build(version, &context), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(ClassNames(context.Get()), classes);
        // The flag is false for version 4 and true for 202, so Capacity is the one expected
        // difference between the two contexts.
        EXPECT_EQ(FieldsOf(context.Get(), u"Facilities"), facilities(version >= 5));
        EXPECT_EQ(FieldsOf(context.Get(), u"DemandPoints"), demandPoints);
        EXPECT_EQ(FieldsOf(context.Get(), u"LALines"), lines);
        EXPECT_EQ(CodesOf(context.Get(), u"Facilities", u"FacilityType"), (std::vector<LONG>{0, 1, 2, 3}));
        EXPECT_EQ(CodesOf(context.Get(), u"DemandPoints", u"ImpedanceTransformation"),
                  (std::vector<LONG>{0, 1, 2}));
        EXPECT_EQ(CodesOf(context.Get(), u"Facilities", u"CurbApproach"), (std::vector<LONG>{0, 1, 2, 3}));
        EXPECT_EQ(CodesOf(context.Get(), u"DemandPoints", u"CurbApproach"), (std::vector<LONG>{0, 1, 2, 3}));
        // Barriers offer one curb approach code fewer than facilities and demand points, which
        // have 0 to 3.
        EXPECT_EQ(CodesOf(context.Get(), u"Barriers", u"CurbApproach"), (std::vector<LONG>{0, 1, 2}));
        // Only the number of status codes is compared, not their values.
        EXPECT_EQ(CodesOf(context.Get(), u"Facilities", u"Status").size(), 8u);
    }
    ComPtr<ISolveContext> old;
    // Any failure code satisfies this; the exact one is not pinned.
    EXPECT_TRUE(FAILED(Build(3, &old)));
    // Takes the error the refused build may have left on the thread, so that it does not stay
    // behind for a later test.
    TakeThreadError();
}

// No network is passed here: the definitions come from the solver alone. Six matches the number of
// classes listed for a built context in the test above.
TEST_F(LocationAllocationContextTest, CreateContextGivesTheSixClassDefinitions) {
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->CreateContext(definitions.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(definitions->get_Count(&count), S_OK);
    EXPECT_EQ(count, 6);
}

TEST_F(LocationAllocationContextTest, BindAnswersSFalse) {
    ComPtr<ISolveContext> context;
    ASSERT_EQ(Build(TQSolver::kCurrentSchemaVersion, &context), S_OK);
    const auto solver = QueryAs<ITQSolver>(solver_.Get());
    // S_FALSE is a success code, so SUCCEEDED could not tell it from S_OK; the exact value has to
    // be compared.
    EXPECT_EQ(solver->Bind(context.Get(), roads_->Dataset(), nullptr), S_FALSE);
}

}  // namespace
}  // namespace meridane::testing
