/*
 * Runs the steps of a solve one at a time against a test solver, each with networks and tables
 * small enough to check by hand. Most tests publish a network, build a context on it through
 * BuildOn and pass it to BeginSolve, which stores the network and message list in the solver;
 * location loading and time conversion then work on that bound network, so BeginSolve has to come
 * first. Context resets, unit conversion and name lookups are called without it. Failures are
 * checked by HRESULT and, in several tests, by the error text left on the thread, which
 * TakeThreadError picks up after the failing call.
 */
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/SolveContext.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::ContextFixture;
using host::testing::MessageRecord;
using platform::testing::TakeThreadError;
using solver::SearchLocation;

// Relative to HKEY_CURRENT_USER. The statistics test writes its two values here for the length of
// one block.
constexpr const char16_t* kSolverKey = u"Software\\ZANT\\Meridane";

// The helpers return values, so they check with EXPECT: the ASSERT macros return from the function
// and compile only where it returns void. After a failed check a helper still hands back what it
// has, such as a null context or index -1, and tests that depend on the result assert it
// themselves.
class SolveStepsTest : public SolverNetworkTest {
protected:
    ComPtr<ISolveContext> BuildOn(INetworkDataset* network) {
        ComPtr<ISolveContext> context;
        EXPECT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(network, HxCore::BString(u"Plan"),
                                                                     TQSolver::kCurrentSchemaVersion,
                                                                     VARIANT_FALSE, context.GetAddressOf()),
                  S_OK);
        return context;
    }

    // The index starts at -1, so a lookup that fails without writing to it passes on -1 and not a
    // plausible column.
    static LONG Field(ITable* table, const char16_t* name) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    static ComPtr<ITable> ClassOf(ISolveContext* context, std::u16string_view name) {
        return testsupport::ContextClass(context, name);
    }

    // Walks object IDs 1 to the row count, so it works only on a table whose IDs have no gaps,
    // such as one just filled with no row deleted. Values go through ToLong, so a double 3.0
    // compares as 3. Empty and null both read as -1, which makes them look the same as a stored
    // -1.
    static std::vector<int32_t> Column(ITable* table, const char16_t* name) {
        std::vector<int32_t> values;
        LONG count = 0;
        EXPECT_EQ(table->RowCount(nullptr, &count), S_OK);
        for (LONG oid = 1; oid <= count; ++oid) {
            ComPtr<IRow> row;
            HxCore::Variant value;
            EXPECT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(row->get_Value(Field(table, name), &value), S_OK);
            values.push_back(value.IsEmptyOrNull() ? -1 : value.ToLong());
        }
        return values;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so the
    // configuration covers the whole of each test.
    ScopedInstallFolder install_{kTestSolverConfiguration};
};

TEST_F(SolveStepsTest, BeginSolveBindsTheNetworkOrFailsInItsOrder) {
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    const ComPtr<ISolveContext> context = BuildOn(roads->Dataset());
    const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    // Zeroed first so that the positive value checked below can only have been written by
    // BeginSolve.
    solver_->referenceDate_ = 0.0;
    ASSERT_EQ(solver_->BeginSolve(context.Get(), messages.Get(), nullptr), S_OK);
    EXPECT_EQ(solver_->networkDataset_.Get(), roads->Dataset());
    EXPECT_TRUE(solver_->networkQuery_);
    EXPECT_EQ(solver_->messages_.Get(), messages.Get());
    EXPECT_GT(solver_->referenceDate_, 0.0);
    // A DATE keeps the time of day in its fraction, so equality with its floor means the reference
    // date is a midnight.
    EXPECT_EQ(solver_->referenceDate_, std::floor(solver_->referenceDate_));

    // A context of another solver, an unbound context, a network without edge sources and one without
    // edges.
    const ComPtr<ISolveContext> foreign = [&] {
        // The second solver builds on the same roads network that has just been bound without
        // error, so it is the owner of the context that gets refused, not the network.
        const ComPtr<ITQSolver> other = TestSolver::New<ITQSolver>();
        ComPtr<ISolveContext> made;
        EXPECT_EQ(static_cast<ITQSolverImpl*>(TestSolver::From(other.Get()))
                      ->BuildContext(roads->Dataset(), HxCore::BString(u"Other"),
                                     TQSolver::kCurrentSchemaVersion, VARIANT_FALSE, made.GetAddressOf()),
                  S_OK);
        return made;
    }();
    ComPtr<ISolveContext> unbound;
    // Created directly and not through BuildContext, so it never receives a network. Setting the
    // solver gets it past the ownership check and lets it reach the check for binding.
    ASSERT_EQ(host::testing::CreateObject(CLSID_SolveContext, &unbound), S_OK);
    ASSERT_EQ(unbound->putref_Solver(solverObject_.Get()), S_OK);

    host::NetworkBuilder junctionsOnly("Points");
    // The only source holds junctions, so the network is valid and bound but has no edge source.
    junctionsOnly.AddSource("Points", host::SourceType::JunctionFeatures);
    junctionsOnly.AddCostAttribute("Minutes", host::Units::Minutes);
    junctionsOnly.AddJunction(0.0, 0.0);
    const auto points = BuildAndPublish(junctionsOnly, u"Points");
    ASSERT_TRUE(points);
    const ComPtr<ISolveContext> onPoints = BuildOn(points->Dataset());

    host::NetworkBuilder noEdges("Empty");
    // An edge source is declared but no edge is added. This passes the check on sources and fails
    // only when the edges themselves are counted.
    noEdges.AddSource("Streets", host::SourceType::EdgeFeatures);
    noEdges.AddCostAttribute("Minutes", host::Units::Minutes);
    noEdges.AddJunction(0.0, 0.0);
    const auto empty = BuildAndPublish(noEdges, u"Empty");
    ASSERT_TRUE(empty);
    const ComPtr<ISolveContext> onEmpty = BuildOn(empty->Dataset());

    struct Case {
        const char* name;
        ISolveContext* context;
        HRESULT expected;
        // Resource id of the text expected as the description of the thread error.
        uint16_t message;
    };

    // The rows follow the order of the checks, and each context satisfies the checks of the rows
    // before it: the unbound one has the right solver, the junction network is also bound, and the
    // empty one also has an edge source. Each row therefore reaches its own failure.
    const Case cases[] = {
        {"another solver's", foreign.Get(), static_cast<HRESULT>(0x80045073), kMsgContextOfAnotherSolver},
        {"unbound", unbound.Get(), static_cast<HRESULT>(0x80045021), kMsgSolveContextMustBeBound},
        {"no edge source", onPoints.Get(), static_cast<HRESULT>(0x80045042), kMsgNoLineFeatureClasses},
        {"no edges", onEmpty.Get(), static_cast<HRESULT>(0x80045017), kMsgNoEdgeElements},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.context);
        EXPECT_EQ(solver_->BeginSolve(c.context, messages.Get(), nullptr), c.expected);
        EXPECT_EQ(TakeThreadError().description, LoadMessageText(c.message));
    }
    // Repeated because the table ends with a different case, and the state has to be read straight
    // after this failure. The network bound by an earlier call must not survive a refused unbound
    // context.
    ASSERT_EQ(solver_->BeginSolve(unbound.Get(), messages.Get(), nullptr), static_cast<HRESULT>(0x80045021));
    EXPECT_FALSE(solver_->networkDataset_) << "an unbound context binds no network";
}

TEST_F(SolveStepsTest, ResetKeepsStatusZeroOneAndSevenAndRestoresOutputDefaults) {
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    // An input class (its outputs reset) with an output-only field, an input-and-output field and a
    // network-location field, and an output class (cleared).
    const ComPtr<IField> total = host::testing::MakeField(u"Total", host::FieldType::kDouble);
    // The default 1.5 differs from the 9.0 stored in the rows, so a reset that writes the default
    // can be told from one that leaves the value or nulls it.
    ASSERT_EQ(total->put_DefaultValue(HxCore::Variant(1.5)), S_OK);
    ComPtr<IClassDefinition> stops =
        host::testing::MakeDefinition(u"Stops", CLSID_Row, host::ShapeType::kNull,
                                      {{u"Status", host::FieldType::kInteger},
                                       {u"Both", host::FieldType::kInteger},
                                       {u"SnapX", host::FieldType::kDouble}});
    ComPtr<IFields> fields;
    ASSERT_EQ(stops->get_Fields(fields.GetAddressOf()), S_OK);
    ASSERT_EQ(fields->AddField(total.Get()), S_OK);
    ASSERT_EQ(stops->put_IsInput(VARIANT_TRUE), S_OK);
    // Total and SnapX both get usage 2 and yet end differently: Total returns to its default while
    // SnapX keeps its 3. Usage alone does not decide what is reset; network-location fields are
    // exempt. Both, with usage 3, keeps its 4 because it also carries input.
    ASSERT_EQ(stops->put_FieldUsage(HxCore::BString(u"Total"), 2), S_OK);
    ASSERT_EQ(stops->put_FieldUsage(HxCore::BString(u"Both"), 3), S_OK);
    ASSERT_EQ(stops->put_FieldUsage(HxCore::BString(u"SnapX"), 2), S_OK);
    ComPtr<IClassDefinition> routes =
        host::testing::MakeDefinition(u"Routes", CLSID_Row, host::ShapeType::kNull, {{u"Name"}});
    ASSERT_EQ(routes->put_IsOutput(VARIANT_TRUE), S_OK);

    ComPtr<ITable> stopsTable;
    ComPtr<ITable> routesTable;
    ASSERT_EQ(roads->AddClass(stops.Get(), stopsTable.GetAddressOf()), S_OK);
    ASSERT_EQ(roads->AddClass(routes.Get(), routesTable.GetAddressOf()), S_OK);
    // Rows are created in this order and get object IDs 1 to 9, so Column returns them in the same
    // order and can be compared with this list directly.
    const std::vector<int32_t> statuses = {0, 1, 2, 3, 4, 5, 6, 7, -3};
    for (const int32_t status : statuses) {
        ComPtr<IRow> row;
        ASSERT_EQ(stopsTable->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(Field(stopsTable.Get(), u"Status"), HxCore::Variant(status)), S_OK);
        ASSERT_EQ(row->put_Value(Field(stopsTable.Get(), u"Total"), HxCore::Variant(9.0)), S_OK);
        ASSERT_EQ(row->put_Value(Field(stopsTable.Get(), u"Both"), HxCore::Variant(int32_t{4})), S_OK);
        ASSERT_EQ(row->put_Value(Field(stopsTable.Get(), u"SnapX"), HxCore::Variant(3.0)), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }
    ComPtr<IRow> route;
    ASSERT_EQ(routesTable->CreateRow(route.GetAddressOf()), S_OK);
    ASSERT_EQ(route->Store(), S_OK);

    // Without Status only the outputs change.
    ASSERT_EQ(solver_->ResetContextClasses(roads->Context(), false), S_OK);
    EXPECT_EQ(Column(stopsTable.Get(), u"Status"), statuses);
    LONG routeRows = -1;
    ASSERT_EQ(routesTable->RowCount(nullptr, &routeRows), S_OK);
    // The output class loses its rows in this first call already, so clearing does not depend on
    // the Status switch.
    EXPECT_EQ(routeRows, 0);

    ASSERT_EQ(solver_->ResetContextClasses(roads->Context(), true), S_OK);
    // The statuses 0, 1 and 7 stay. The values 2 to 6 and the negative -3 all become 0, so the
    // rule is a list of kept values and not a range.
    EXPECT_EQ(Column(stopsTable.Get(), u"Status"), (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 0, 7, 0}));
    EXPECT_EQ(Column(stopsTable.Get(), u"Both"), std::vector<int32_t>(statuses.size(), 4));
    EXPECT_EQ(Column(stopsTable.Get(), u"SnapX"), std::vector<int32_t>(statuses.size(), 3));
    ComPtr<IRow> first;
    HxCore::Variant value;
    // Total is read directly because Column would cut 1.5 down to a whole number. The variant type
    // is checked too, since dblVal has a meaning only for VT_R8.
    ASSERT_EQ(stopsTable->GetRow(1, first.GetAddressOf()), S_OK);
    ASSERT_EQ(first->get_Value(Field(stopsTable.Get(), u"Total"), &value), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 1.5);

    EXPECT_EQ(solver_->ResetContextClasses(nullptr, true), E_INVALIDARG);
}

TEST_F(SolveStepsTest, ResetAfterAFailedSolveKeepsTheErrorOfTheSolveAndClassesAreFoundByName) {
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    const ComPtr<ISolveContext> context = BuildOn(roads->Dataset());
    // Stands in for the failed solve: it leaves an error on the thread and returns the code it was
    // given. The cleanup that follows must not replace that error, or the caller would report the
    // wrong cause.
    ASSERT_EQ(RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver), E_ABORT);
    solver_->ResetAfterFailedSolve(context.Get());
    EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");

    ComPtr<ITable> missing;
    // An unknown class name is S_FALSE, which SUCCEEDED accepts, so callers must also test the
    // returned table for null.
    EXPECT_EQ(solver_->GetContextClass(context.Get(), u"Nothing", missing.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(missing);
    ComPtr<ITable> stops;
    EXPECT_EQ(solver_->GetContextClass(context.Get(), u"Stops", stops.GetAddressOf()), S_OK);
    EXPECT_TRUE(stops);
}

TEST_F(SolveStepsTest, LocationsLoadOnTheBoundNetworkAndInvalidOnesAreDroppedWhenIgnored) {
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    const ComPtr<ISolveContext> context = BuildOn(roads->Dataset());
    // LoadLocations takes no network argument and relies on the one bound here.
    ASSERT_EQ(solver_->BeginSolve(context.Get(), messages_.Get(), nullptr), S_OK);
    const ComPtr<ITable> stops = ClassOf(context.Get(), u"Stops");
    ASSERT_TRUE(stops);
    // The rows get object IDs 1, 2 and 3, and only the middle one is stored without its location
    // fields.
    for (const bool located : {true, false, true}) {
        ComPtr<IRow> row;
        ASSERT_EQ(stops->CreateRow(row.GetAddressOf()), S_OK);
        if (located) {
            ASSERT_EQ(row->put_Value(Field(stops.Get(), u"SourceID"), HxCore::Variant(int32_t{1})), S_OK);
            ASSERT_EQ(row->put_Value(Field(stops.Get(), u"SourceOID"), HxCore::Variant(int32_t{1})), S_OK);
            ASSERT_EQ(row->put_Value(Field(stops.Get(), u"PosAlong"), HxCore::Variant(0.5)), S_OK);
            ASSERT_EQ(row->put_Value(Field(stops.Get(), u"SideOfEdge"), HxCore::Variant(int32_t{1})), S_OK);
        }
        ASSERT_EQ(row->Store(), S_OK);
    }

    for (const VARIANT_BOOL ignore : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(ignore);
        ASSERT_EQ(solver_->put_IgnoreInvalidLocations(ignore), S_OK);
        HeapArray<SearchLocation> locations;
        LocationValueFields fields;
        VARIANT_BOOL hadInvalid = VARIANT_FALSE;
        ASSERT_EQ(solver_->LoadLocations(stops.Get(), &locations, &fields, LocationDefaults{}, &hadInvalid),
                  S_OK);
        // The invalid row is reported even when such rows are ignored, so the flag tells what was
        // found and not whether loading may go on.
        EXPECT_EQ(hadInvalid, VARIANT_TRUE);
        // The unlocated row never becomes a record; the located ones do, whatever the switch.
        ASSERT_EQ(locations.count(), 2);
        // Index is the object ID of the row, not the position in the array: the second record
        // carries 3 because row 2 was skipped.
        EXPECT_EQ(locations[0].Index, 1);
        EXPECT_EQ(locations[1].Index, 3);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->RequireOneValidLocation(u"Stops", locations, &valid), S_OK);
        EXPECT_EQ(valid, VARIANT_TRUE);
    }

    // Records that lost their element, and the removal of listed ones.
    HeapArray<SearchLocation> locations;
    for (const int64_t eid : {5, -1, 7, -1}) {
        SearchLocation record;
        record.ElementEID = eid;
        record.Index = static_cast<int32_t>(eid);
        ASSERT_TRUE(locations.append(record));
    }
    HeapArray<int32_t> invalid;
    // The entries are positions in the array as it stood before any removal, and -1 entries are
    // passed over. With elements 5, -1, 7, -1, dropping positions 3 and 1 leaves 5 and 7. Removing
    // 1 first without allowing for the shift would move the last record to position 2 and make the
    // listed 3 miss it.
    for (const int32_t index : {-1, 3, 1, -1}) {
        ASSERT_TRUE(invalid.append(index));
    }
    ASSERT_EQ(TQSolver::RemoveInvalidLocations(&locations, invalid), S_OK);
    ASSERT_EQ(locations.count(), 2);
    EXPECT_EQ(locations[0].ElementEID, 5);
    EXPECT_EQ(locations[1].ElementEID, 7);
    // The arguments are a count and then a start position: both remaining records go, so the lost
    // one appended next is alone in the array.
    ASSERT_TRUE(locations.remove(2, 0));
    SearchLocation lost;
    lost.ElementEID = -1;
    ASSERT_TRUE(locations.append(lost));
    const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    // A fresh list replaces the one bound by BeginSolve, because the comparison below covers the
    // whole list and must see only the message of the next call.
    solver_->messages_ = messages;
    VARIANT_BOOL valid = VARIANT_TRUE;
    // Finding no valid location is still S_OK. The outcome is in the flag and the message, so a
    // caller that checks only the HRESULT would carry on with nothing to solve.
    ASSERT_EQ(solver_->RequireOneValidLocation(u"Stops", locations, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    EXPECT_EQ(host::testing::ReadMessages(messages.Get()),
              (std::vector<MessageRecord>{
                  {50, static_cast<LONG>(0x8004501Du),
                   u"0 location(s) in \"Stops\" are valid.  Need at least 1 valid location(s)."}}));
}

TEST_F(SolveStepsTest, TimesConvertAtALocationThroughItsTimeZone) {
    // Two zones by column: zone 1 at UTC-5, zone 2 at UTC-4, with the default daylight rule.
    host::GridSpec layout;
    layout.rows = 2;
    layout.cols = 2;
    host::GridOptions options;
    options.randomCosts = false;
    // Two bands over two columns give each column a zone of its own.
    options.timeZoneBands = 2;
    std::unique_ptr<ContextFixture> grid;
    ASSERT_EQ(ContextFixture::CreateOnGrid(layout, options, u"Grid", &grid), S_OK);
    const ComPtr<ISolveContext> context = BuildOn(grid->Dataset());
    ASSERT_EQ(solver_->BeginSolve(context.Get(), messages_.Get(), nullptr), S_OK);

    SearchLocation first;
    first.ElementType = SearchLocation::kJunction;
    first.ElementEID = 1;
    first.Index = 3;
    LONG zone = 0;
    ASSERT_EQ(solver_->GetLocationTimeZone(first, &zone), S_OK);
    EXPECT_EQ(zone, 1);
    // 15 January 2026, 08:00 local: 13:00 UTC in zone 1, and back.
    const DATE local = 46037.0 + 8.0 / 24.0;
    DATE time = local;
    ASSERT_EQ(solver_->ConvertTimeAtLocation(u"A", first, &time), S_OK);
    EXPECT_NEAR(time, local + 5.0 / 24.0, 1e-9);
    // The conversion works in place, so this call starts from the UTC value of the previous one
    // and completes a round trip.
    ASSERT_EQ(solver_->ConvertTimeAtLocationInverse(u"A", first, &time), S_OK);
    EXPECT_NEAR(time, local, 1e-9);

    // An element that does not exist names the location in the failure.
    SearchLocation lost = first;
    lost.ElementEID = 999;
    time = local;
    // Any failure code is accepted. The error is then taken off the thread so that it cannot be
    // mistaken for one from a later call.
    EXPECT_TRUE(FAILED(solver_->ConvertTimeAtLocation(u"Lost", lost, &time)));
    (void)TakeThreadError();

    // Without a time-zone attribute the inverse leaves the time alone.
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    const ComPtr<ISolveContext> plain = BuildOn(roads->Dataset());
    // Binding again replaces the grid network. The same location record is then converted against
    // a network without zones.
    ASSERT_EQ(solver_->BeginSolve(plain.Get(), messages_.Get(), nullptr), S_OK);
    time = local;
    ASSERT_EQ(solver_->ConvertTimeAtLocationInverse(u"A", first, &time), S_OK);
    // Exact equality, unlike the tolerance used above: the value must be untouched, not converted
    // there and back.
    EXPECT_EQ(time, local);
}

TEST_F(SolveStepsTest, SmallServicesOfTheSolvers) {
    // Distances between metres, map units and degrees.
    ComPtr<ISpatialReference> geographic;
    ComPtr<ISpatialReference> feet;
    ASSERT_EQ(host::testing::CreateObject(CLSID_GeographicCoordinateSystem, &geographic), S_OK);
    ASSERT_EQ(host::testing::CreateObject(CLSID_ProjectedCoordinateSystem, &feet), S_OK);
    ASSERT_EQ(platform::testing::QueryAs<IProjectedCoordinateSystem>(feet.Get())->put_LinearUnitCode(3),
              S_OK);
    // One degree counts as 111320 metres, and 8.98311174991017e-06 * 111320 gives 1.
    EXPECT_NEAR(TQSolver::ConvertSpatialReferenceUnitsToMeters(geographic.Get(), 8.98311174991017e-06), 1.0,
                1e-12);
    // Unit code 3 is 0.3048 metres, so 10 units make 3.048.
    EXPECT_NEAR(TQSolver::ConvertSpatialReferenceUnitsToMeters(feet.Get(), 10.0), 3.048, 1e-12);
    // The result -1 signals failure, as no real distance is negative. A zero distance is refused
    // in the same way as a missing spatial reference.
    EXPECT_EQ(TQSolver::ConvertSpatialReferenceUnitsToMeters(feet.Get(), 0.0), -1.0);
    EXPECT_EQ(TQSolver::ConvertSpatialReferenceUnitsToMeters(nullptr, 1.0), -1.0);
    const auto roads = PublishRoads();
    ASSERT_TRUE(roads);
    // The roads network is projected in metres: a kilometre (unit 10) is 1000 map units.
    EXPECT_NEAR(TQSolver::ConvertDistanceToSpatialReferenceUnits(roads->Dataset(), 1.0, 10), 1000.0, 1e-9);
    EXPECT_EQ(TQSolver::ConvertDistanceToSpatialReferenceUnits(nullptr, 1.0, 10), -1.0);
    // A unit code that cannot be converted gives -1 as well, like the null network above.
    EXPECT_EQ(TQSolver::ConvertDistanceToSpatialReferenceUnits(roads->Dataset(), 1.0, 99), -1.0);

    // Accumulate attribute ids once each, in order.
    ComPtr<INetworkAttribute> miles;
    ComPtr<INetworkAttribute> minutes;
    ASSERT_EQ(roads->Attribute(u"Miles", miles.GetAddressOf()), S_OK);
    ASSERT_EQ(roads->Attribute(u"Minutes", minutes.GetAddressOf()), S_OK);
    // Miles is listed twice on purpose. The array is filled with raw pointers, so every entry, the
    // repeated one included, is given its own reference.
    for (INetworkAttribute* attribute : {miles.Get(), minutes.Get(), miles.Get()}) {
        attribute->AddRef();
        ASSERT_TRUE(solver_->accumulateAttributes_.append(attribute));
    }
    HeapArray<int32_t> ids;
    ASSERT_EQ(solver_->GetAccumulateAttributeIds(&ids), S_OK);
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()),
              (std::vector<int32_t>{AttributeId(*roads, u"Miles"), AttributeId(*roads, u"Minutes")}));

    // Output fields by prefix and attribute name.
    const ComPtr<ISolveContext> context = BuildOn(roads->Dataset());
    ComPtr<ITable> stops;
    ASSERT_EQ(solver_->GetContextClass(context.Get(), u"Stops", stops.GetAddressOf()), S_OK);
    // Stops has a field Attr_Minutes but no Total_Minutes. A missing field is not an error: the
    // call returns S_OK with a negative index, and the composed name is filled in either way.
    for (const auto& [prefix, found] : {std::pair{u"Attr_", true}, std::pair{u"Total_", false}}) {
        HxCore::BString name;
        LONG index = -2;
        ASSERT_EQ(solver_->FindAttributeOutputField(stops.Get(), prefix, minutes.Get(), &name, &index), S_OK);
        EXPECT_EQ(name.View(), std::u16string(prefix) + u"Minutes");
        EXPECT_EQ(index >= 0, found);
    }

    const ComPtr<IStringArray> names = Names({u"Oneway", u"Avoid"});
    // Names match exactly, including case. An empty name that is not in the list and a null array
    // both give false rather than an error.
    EXPECT_TRUE(TQSolver::StringArrayContains(names.Get(), u"Avoid"));
    EXPECT_FALSE(TQSolver::StringArrayContains(names.Get(), u"avoid"));
    EXPECT_FALSE(TQSolver::StringArrayContains(names.Get(), u""));
    EXPECT_FALSE(TQSolver::StringArrayContains(nullptr, u"Avoid"));
}

TEST_F(SolveStepsTest, TheStatisticsFileIsTheLogFolderTextGluedToItsName) {
    host::testing::TempFolder folder;
    // The value ends in the middle of a file name and has no trailing separator. The log name is
    // appended as it stands, so "run" and "stats.txt" make runstats.txt inside the folder; a plain
    // folder path would put the file beside that folder.
    const std::u16string prefix = platform::text::FromUtf8((folder.Path() / "run").string());
    {
        // Both values last only until the end of this block, so OpenStatsLog has to be called
        // inside it.
        platform::registry::ScopedValue write(HKEY_CURRENT_USER, kSolverKey, u"WriteStats", 1);
        platform::registry::ScopedValue logFolder(HKEY_CURRENT_USER, kSolverKey, u"LogFolder", prefix);
        solver_->OpenStatsLog();
        EXPECT_TRUE(solver_->statisticsFile_);
    }
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "runstats.txt"));
    (void)solver_->statisticsFile_.Close();

    // The registry values have gone out of scope and the earlier file has been closed, so an open
    // file here could come only from this call. Without the switch nothing is opened.
    solver_->OpenStatsLog();
    EXPECT_FALSE(solver_->statisticsFile_);
}

}  // namespace
}  // namespace meridane::testing
