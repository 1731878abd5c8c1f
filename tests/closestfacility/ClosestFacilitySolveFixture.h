/*
 * Sets up a closest facility solve on a small network, runs it and checks the routes against
 * independently computed ones. A test starts with SetUpGrid or SetUpOn, places incidents and
 * facilities with Place or PlacePoints, calls Solve, then passes the results of Routes and
 * Expected to ExpectSameRoutes. The helpers share grid_, impedance_ and context_: BuildContext
 * needs the first two set, and the rows are placed in and read back from the context it makes.
 * impedance_ ties the two sides together, since it names the solver's attribute, the total column
 * that is read and the oracle's cost.
 */
#pragma once

// Closest facility solves on a network of the host: the solver's context on it, locations placed at
// junctions or points, the solve, the CFRoutes rows read back and the Boost.Graph oracle's routes.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/result.h"
#include "host/model/GridGenerator.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/closestfacility/ClosestFacilitySolverFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/SolveContext.h"

namespace meridane::testing {

inline constexpr const OLECHAR* kChunkKey = u"Software\\ZANT\\Meridane\\ClosestFacility";

// One route in the form shared by the solver's rows and the oracle's. Expected leaves name empty,
// so ExpectSameRoutes does not compare it.
struct Route {
    LONG incidentId = 0;
    LONG facilityId = 0;
    LONG rank = 0;
    double total = 0.0;
    std::u16string name;
};

class ClosestFacilitySolveFixture : public ClosestFacilitySolverTest {
protected:
    // A fatal assertion cannot be used in a constructor, so the outcome of the registration is
    // kept in configuration_ and checked by SetUpGrid and SetUpOn.
    ClosestFacilitySolveFixture()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    // Plain tests get a grid without time zone bands; a derived fixture can override this to ask
    // for bands or for another network.
    void SetUp() override { SetUpGrid(0); }

    void SetUpGrid(int32_t timeZoneBands) {
        // The base set-up comes first because it makes solver_, which BuildContext queries.
        ClosestFacilitySolverTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        host::GridOptions options;
        options.asymmetry = 0.3;
        options.timeZoneBands = timeZoneBands;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3}, options, u"Grid", &grid_),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(BuildContext());
    }

    // The context "CF" on the network of grid_, with the solver's impedance.
    void BuildContext() {
        impl_ = QueryAs<ITQSolver>(solver_.Get());
        // The name set here must be the one in impedance_ when rows are read: Routes looks for the
        // column "Total_" plus impedance_, and Expected runs the oracle on the same attribute.
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_ImpedanceAttributeName(HxCore::BString(impedance_)),
                  S_OK);
        context_ = testsupport::BuildSolverContext(solver_.Get(), grid_->Dataset(), u"CF",
                                                   TQSolver::kCurrentSchemaVersion);
        ASSERT_TRUE(context_);
        // Solve hands over this same list each time, so two solves on one context share it.
        messages_ = host::testing::NewMessageList();
    }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    // Gives each point the first letter of the class name and its junction id, so "Incidents" at
    // junction 12 gives "I12". The returned ids belong with the junctions passed in: Expected
    // takes both lists and pairs them by index.
    std::vector<LONG> Place(std::u16string_view className, const std::vector<int32_t>& junctions) {
        // The points refer to their names: the names live until the rows are in.
        std::vector<std::u16string> names;
        std::vector<host::testing::NamedPoint> points;
        names.reserve(junctions.size());
        for (const int32_t j : junctions) {
            names.push_back(std::u16string(className.substr(0, 1)) +
                            platform::text::FromUtf8(std::to_string(j)));
        }
        // The points are built once names is complete, because adding names could move the strings
        // that earlier points refer to.
        for (size_t i = 0; i < junctions.size(); ++i) {
            const auto& junction = grid_->Model()->JunctionAt(junctions[i]);
            points.push_back({names[i], junction.x, junction.y});
        }
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        // These helpers return a value, and a fatal gtest assertion works only in a void function,
        // so failures are recorded and the code runs on.
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // The context on a network of the builder's, with the given impedance.
    void SetUpOn(const host::NetworkResult& built, std::u16string_view impedance) {
        // Makes a new solver, so a grid and context left by an earlier SetUp are replaced and not
        // reused.
        ClosestFacilitySolverTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        ASSERT_TRUE(built.ok()) << built.error.message;
        ASSERT_EQ(host::testing::ContextFixture::Create(built.network, u"Net", u"Net", &grid_), S_OK);
        // Must be set before BuildContext, which passes it to the solver; otherwise the solver
        // would get the name held before.
        impedance_ = std::u16string(impedance);
        ASSERT_NO_FATAL_FAILURE(BuildContext());
    }

    // Named points, located on the network.
    std::vector<LONG> PlacePoints(std::u16string_view className,
                                  const std::vector<host::testing::NamedPoint>& points) {
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // The solver's own solve body; it clears the outputs of the solve before.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        // Gives SolveBody a place for its partial flag when the test does not ask for it.
        VARIANT_BOOL ignored = VARIANT_FALSE;
        TQClosestFacilitySolver* solver = TQClosestFacilitySolver::From(impl_.Get());
        return solver->SolveBody(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    // The named fields of every row of a table, in object-id order (ObjectID first).
    static std::vector<std::vector<HxCore::Variant>> ReadRows(ITable* table,
                                                              const std::vector<std::u16string>& fields) {
        std::vector<LONG> indexes;
        for (const std::u16string& name : fields) {
            LONG index = -1;
            EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
            EXPECT_GE(index, 0) << platform::text::ToUtf8(name);
            indexes.push_back(index);
        }
        std::vector<std::vector<HxCore::Variant>> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        // ReleaseAndGetAddressOf drops the row before, so one pointer serves the whole walk. The
        // loop ends at the first result other than S_OK.
        while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            LONG oid = 0;
            EXPECT_EQ(row->get_OID(&oid), S_OK);
            // The object id takes the first slot, so the value of fields[k] is at values[k + 1].
            std::vector<HxCore::Variant> values{HxCore::Variant(static_cast<int32_t>(oid))};
            for (const LONG index : indexes) {
                values.emplace_back();
                EXPECT_EQ(row->get_Value(index, &values.back()), S_OK);
            }
            rows.push_back(std::move(values));
        }
        return rows;
    }

    // The traversal result's class of that element type (1 junctions, 2 edges, 3 turns), or null.
    ComPtr<ITable> TraversalClass(LONG elementType) const {
        return testsupport::TraversalClass(context_.Get(), elementType);
    }

    // Every CFRoutes row in object-id order.
    std::vector<Route> Routes() const {
        const ComPtr<ITable> table = Class(u"CFRoutes");
        // The column follows the impedance: with "Minutes" it is "Total_Minutes".
        const std::u16string total = u"Total_" + impedance_;
        const char16_t* names[5] = {u"IncidentID", u"FacilityID", u"FacilityRank", total.c_str(), u"Name"};
        LONG fields[5];
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(table->FindField(HxCore::BString(names[i]), &fields[i]), S_OK);
        }
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        std::vector<Route> routes;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            HxCore::Variant values[5];
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(row->get_Value(fields[i], &values[i]), S_OK);
            }
            // The first four values are read without a look at their type, so the columns must
            // hold three longs and a double. A Name that is not a string leaves the route's name
            // empty.
            Route route{values[0].lVal, values[1].lVal, values[2].lVal, values[3].dblVal, u""};
            if (values[4].vt == VT_BSTR) {
                route.name = platform::com::BstrView(values[4].bstrVal);
            }
            routes.push_back(route);
        }
        return routes;
    }

    // The oracle's routes: per incident the facilities by cost (ties by facility order), up to the count and
    // within the cutoff (an equal cost kept), travelling to the facilities or from them.
    std::vector<Route> Expected(const std::vector<int32_t>& incidents,
                                const std::vector<LONG>& incidentIds,
                                const std::vector<int32_t>& facilities,
                                const std::vector<LONG>& facilityIds,
                                bool toFacility,
                                size_t count,
                                double cutoff = DBL_MAX) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(*grid_->Model(), options);
        std::vector<std::vector<double>> fromFacility;
        // Travelling from the facilities needs one search per facility, and the incidents share
        // them: 2 facilities and 5 incidents take 2 searches. Travelling to the facilities takes
        // one search per incident, made in the loop below.
        if (!toFacility) {
            for (const int32_t f : facilities) {
                fromFacility.push_back(graph.DistancesFrom(f));
            }
        }
        std::vector<Route> routes;
        for (size_t i = 0; i < incidents.size(); ++i) {
            std::vector<double> costs(facilities.size());
            const std::vector<double> fromIncident =
                toFacility ? graph.DistancesFrom(incidents[i]) : std::vector<double>();
            for (size_t f = 0; f < facilities.size(); ++f) {
                // Junction ids start at 1 and the distances at index 0, hence the minus 1.
                costs[f] = toFacility ? fromIncident[facilities[f] - 1] : fromFacility[f][incidents[i] - 1];
            }
            std::vector<size_t> order(facilities.size());
            std::iota(order.begin(), order.end(), 0);
            // Stability is what settles ties: costs {4, 2, 4} give the order 1, 0, 2, so the first
            // facility outranks the third.
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return costs[a] < costs[b]; });
            for (size_t k = 0; k < order.size() && k < count; ++k) {
                const double cost = costs[order[k]];
                // The costs ascend, so nothing after the first one over the cutoff can qualify.
                // With costs {7, 5, 2} and cutoff 5, the routes of cost 2 and 5 get ranks 1 and 2,
                // and 7 ends the loop. The break also relies on kUnreachable sorting after the
                // reachable costs.
                if (cost == host::oracle::kUnreachable || cost > cutoff) {
                    break;
                }
                routes.push_back(
                    {incidentIds[i], facilityIds[order[k]], static_cast<LONG>(k + 1), cost, u""});
            }
        }
        return routes;
    }

    // Compares by position, so both lists must run by incident in the same order and then by rank,
    // as Expected builds them.
    static void ExpectSameRoutes(const std::vector<Route>& actual, const std::vector<Route>& expected) {
        // Fatal, because the loop indexes expected by the size of actual.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(actual[i].incidentId, expected[i].incidentId);
            EXPECT_EQ(actual[i].rank, expected[i].rank);
            // The tolerance is relative above 1 and absolute below it: a total of 250 may differ
            // by 2.5e-7, a total of 0.5 by 1e-9.
            EXPECT_NEAR(actual[i].total, expected[i].total, 1e-9 * std::max(1.0, expected[i].total));
            EXPECT_EQ(actual[i].facilityId, expected[i].facilityId);
        }
    }

    ITQClosestFacilitySolver* Settings() const { return solver_.Get(); }

    // Members are destroyed in reverse order, so context_, declared later, lets go of its context
    // before the network goes.
    std::unique_ptr<host::testing::ContextFixture> grid_;
    std::u16string impedance_ = u"Minutes";
    ComPtr<ITQSolver> impl_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

}  // namespace meridane::testing
