/*
 * Carries a test from a network to checked results. Open or OpenGrid builds the context and sets
 * the impedance, Place fills a class with located rows, SetValue and CloseEdgeOf alter or block
 * them, and Solve runs the solver and collects its messages. The matrix it leaves can then be
 * compared with costs computed separately over the same network model. The network, context,
 * messages and impedance name are shared by these steps and filled by Open, so Open has to succeed
 * first.
 */
#pragma once

// A location-allocation solve on a generated grid or a road network: the context built, rows placed and
// located, field values set, the solve run, its messages read, and the costs the Boost.Graph oracle gives
// between the placed rows.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/locationallocation/LocationAllocationFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {

using host::testing::MessageRecord;
using platform::testing::TakeThreadError;

inline const std::filesystem::path kData = MERIDANE_DATA_DIR;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr LONG kError = 100;
inline constexpr LONG kWarning = 50;
inline constexpr LONG kInvalidArgumentCode = static_cast<LONG>(E_INVALIDARG);

// A row to place: on a junction, or at a fraction along an edge; far from the network it stays unlocated.
struct Spot {
    bool junction = true;
    // A junction id when junction is true, otherwise an edge id.
    int32_t eid = 0;
    // Read for edge spots: 0 is the edge's from junction and 1 its to junction.
    double fraction = 0.0;
    // Where tests this before the other fields. OracleCosts does not read it, so a spot passed
    // there is taken as lying on the network.
    bool offNetwork = false;
};

class LocationAllocationSolveTest : public LocationAllocationSolverTest {
protected:
    // Registers the classes under their CLSIDs for the lifetime of the fixture. A constructor
    // cannot use ASSERT, so the outcomes are checked in SetUp.
    LocationAllocationSolveTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>),
          odSolver_(CLSID_TQODCostMatrixSolver, CreateLibraryObject<TQODCostMatrixSolver>),
          result_(CLSID_TQODCostMatrixResult,
                  CreateLibraryObject<TQODCostMatrixResult>,
                  {CLSID_TQODCostMatrixResult,
                   u"zantMeridane.TQODCostMatrixResult.1",
                   {},
                   u"TQODCostMatrixResult",
                   {}}),
          transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        LocationAllocationSolverTest::SetUp();
        for (const auto* registration : {&configuration_, &odSolver_, &result_, &transaction_, &navigator_}) {
            ASSERT_EQ(registration->Result(), S_OK);
        }
    }

    // Takes ownership of the network and stores it first, because BuildContext reads its dataset.
    // The ASSERTs return from this function alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void Open(std::unique_ptr<host::testing::ContextFixture> network, std::u16string impedance) {
        network_ = std::move(network);
        impedance_ = std::move(impedance);
        ASSERT_EQ(
            QueryAs<ITQSolverImpl>(solver_.Get())
                ->BuildContext(network_->Dataset(), HxCore::BString(u"LA"), TQSolver::kCurrentSchemaVersion,
                               VARIANT_FALSE, context_.ReleaseAndGetAddressOf()),
            S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_ImpedanceAttributeName(HxCore::BString(impedance_)),
                  S_OK);
        // A list of its own for this context; Solve empties and refills it.
        messages_ = host::testing::NewMessageList();
    }

    // A 6 by 6 grid has 36 junctions, and the fixed seed makes it the same network on every run.
    void OpenGrid() {
        host::GridOptions options;
        options.asymmetry = 0.3;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 6, .cols = 6, .spacing = 100.0, .seed = 3}, options, u"Grid", &grid),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
    }

    const host::NetworkModel& Model() const { return *network_->Model(); }

    // Returns a value, so it can only use EXPECT: a wrong class name is recorded as a failure but
    // does not stop the caller.
    ComPtr<ITable> Class(std::u16string_view name) const {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
        ComPtr<IUnknown> table;
        EXPECT_EQ(classes->get_ClassByName(HxCore::BString(name), table.GetAddressOf()), S_OK);
        return QueryAs<ITable>(table.Get());
    }

    std::pair<double, double> Where(const Spot& spot) const {
        if (spot.offNetwork) {
            // For scale, the 6 by 6 grid with spacing 100 spans about 500 along each side.
            return {1.0e7, 1.0e7};
        }
        if (spot.junction) {
            const auto& junction = Model().JunctionAt(spot.eid);
            return {junction.x, junction.y};
        }
        const host::Edge& edge = Model().EdgeAt(spot.eid);
        const auto& from = Model().JunctionAt(edge.fromJunction);
        const auto& to = Model().JunctionAt(edge.toJunction);
        // Interpolates on the straight line between the end junctions, without consulting any edge
        // shape: from (0, 0) to (100, 0), a fraction of 0.25 gives (25, 0).
        return {from.x + spot.fraction * (to.x - from.x), from.y + spot.fraction * (to.y - from.y)};
    }

    // Rows at the spots, located by the context; their object ids.
    std::vector<LONG> Place(std::u16string_view className, const std::vector<Spot>& spots) {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < spots.size(); ++i) {
            // The class's first letter and a number from 1, so Facilities gives F1, F2 and
            // DemandPoints gives D1, D2.
            names.push_back(std::u16string(className.substr(0, 1)) +
                            platform::text::FromUtf8(std::to_string(i + 1)));
        }
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < spots.size(); ++i) {
            const auto [x, y] = Where(spots[i]);
            points.push_back({names[i], x, y});
        }
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        // Locating works on the rows already in the table, so it has to follow the insert.
        EXPECT_EQ(network_->LocateRows(table.Get(), nullptr), S_OK);
        return oids;
    }

    // The row's field set to value. The field's domain is dropped first: the rows of a class kept in another
    // store hold what the context's domains would refuse (negative or NaN numbers, codes outside a list).
    void SetValue(std::u16string_view className, LONG oid, std::u16string_view field, const VARIANT& value) {
        const ComPtr<ITable> table = Class(className);
        LONG index = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        // FindField can succeed without finding the field, and the index then stays negative; the
        // name is printed because a misspelled one is the likely cause.
        ASSERT_GE(index, 0) << platform::text::ToUtf8(field);
        ComPtr<IFields> fields;
        ComPtr<IField> found;
        ComPtr<IDomain> domain;
        ASSERT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
        ASSERT_EQ(fields->get_Field(index, found.GetAddressOf()), S_OK);
        ASSERT_EQ(found->get_Domain(domain.GetAddressOf()), S_OK);
        // The domain is not put back afterwards, so the field stays unrestricted for the rest of
        // the test.
        if (domain) {
            ASSERT_EQ(found->putref_Domain(nullptr), S_OK);
        }
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(index, value), S_OK)
            << platform::text::ToUtf8(field) << ": " << platform::text::ToUtf8(TakeThreadError().description);
        // put_Value changes just the row object; Store writes it to the table that the solver
        // reads.
        ASSERT_EQ(row->Store(), S_OK);
    }

    // A restriction barrier closing the whole edge of the row, at its network location.
    void CloseEdgeOf(std::u16string_view className, LONG oid) {
        // The row must already be located, as Place leaves it, because the barrier borrows its
        // network location.
        ComPtr<IRow> row;
        ASSERT_EQ(Class(className)->GetRow(oid, row.GetAddressOf()), S_OK);
        ComPtr<INetworkLocation> location;
        ASSERT_EQ(QueryAs<INetworkLocationRow>(row.Get())->get_NetworkLocation(location.GetAddressOf()),
                  S_OK);
        const ComPtr<ITable> barriers = Class(u"Barriers");
        ComPtr<IRow> barrier;
        ASSERT_EQ(barriers->CreateRow(barrier.GetAddressOf()), S_OK);
        // Handing over the location itself, instead of locating the barrier from a point, puts it
        // on the very edge the row uses.
        ASSERT_EQ(QueryAs<INetworkLocationRow>(barrier.Get())->putref_NetworkLocation(location.Get()), S_OK);
        LONG fullEdge = -1;
        ASSERT_EQ(barriers->FindField(HxCore::BString(u"FullEdge"), &fullEdge), S_OK);
        ASSERT_EQ(barrier->put_Value(fullEdge, HxCore::Variant(1)), S_OK);
        ASSERT_EQ(barrier->Store(), S_OK);
    }

    // Earlier messages are removed first, so Messages reports this run alone. The result is
    // returned unchecked because a test may expect a failure.
    HRESULT Solve(ITrackCancel* cancel = nullptr) {
        (void)messages_->RemoveAll();
        // The tests read the matrix after the solve.
        Solver()->KeepMatrixAfterSolve(true);
        // The interface requires this output; its value is not passed on, so a test that needs it
        // must call the solver directly.
        VARIANT_BOOL partial = VARIANT_FALSE;
        return QueryAs<ITQSolver>(solver_.Get())->Solve(context_.Get(), messages_.Get(), cancel, &partial);
    }

    // A solve frees its stores after the optimisation. One whose optimisation ran keeps its matrix here,
    // from which the stores are rebuilt (without messages) for a test to read the edit.
    HRESULT SolveKeepingStores(ITrackCancel* cancel = nullptr) {
        const HRESULT hr = Solve(cancel);
        // Any other result, S_FALSE included, skips the rebuild and is returned as it is.
        if (hr == S_OK) {
            // GetErrorInfo hands over the thread's error object and clears it. Without this, the
            // EditStores call could replace what the solve reported before the test reads it.
            IErrorInfo* error = nullptr;
            (void)GetErrorInfo(0, &error);
            EXPECT_EQ(Solver()->EditStores(nullptr), S_OK);
            (void)SetErrorInfo(0, error);
            // SetErrorInfo took its own reference, so the one received from GetErrorInfo is
            // released here. It may be null, in which case the thread's error was simply cleared
            // again.
            if (error) {
                error->Release();
            }
        }
        return hr;
    }

    std::vector<MessageRecord> Messages() const { return host::testing::ReadMessages(messages_.Get()); }

    // The warnings and errors, without the informative summaries of a solve that wrote its output.
    std::vector<MessageRecord> Notices() const {
        std::vector<MessageRecord> notices;
        for (const MessageRecord& message : Messages()) {
            // Type 0 marks the informative messages; the rest keep their original order.
            if (message.type != 0) {
                notices.push_back(message);
            }
        }
        return notices;
    }

    // No reference is added here, so the pointer is usable only while solver_ holds the object.
    TQLocationAllocationSolver* Solver() const { return SolverOf(solver_.Get()); }

    // The oracle's costs from each facility to each demand point (or back, with toFacility).
    std::vector<std::vector<double>> OracleCosts(const std::vector<Spot>& facilities,
                                                 const std::vector<Spot>& demand,
                                                 bool toFacility) const {
        const auto point = [](const Spot& s) {
            host::oracle::NetworkPoint p;
            p.junction = s.junction;
            p.eid = s.eid;
            p.position = s.fraction;
            return p;
        };
        std::vector<host::oracle::NetworkPoint> from;
        std::vector<host::oracle::NetworkPoint> to;
        // Rows of the result are origins, so toFacility swaps the two lists. Three facilities and
        // five demand points give a 3 by 5 table, or 5 by 3 with toFacility.
        for (const Spot& s : toFacility ? demand : facilities) {
            from.push_back(point(s));
        }
        for (const Spot& s : toFacility ? facilities : demand) {
            to.push_back(point(s));
        }
        host::oracle::OracleOptions options;
        // The attribute given to Open, so the oracle adds up the same costs as the solver.
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        std::vector<std::vector<double>> costs;
        // One oracle run per origin gives its costs to all destinations, in the order of the
        // spots.
        for (const auto& origin : from) {
            costs.push_back(oracle.CostsFrom(origin, to));
        }
        return costs;
    }

    // Each matrix facility's and demand point's cost in the matrix equals the oracle's; the rows are
    // listed by object id (1-based, in spot order).
    void ExpectMatrixEqualsOracle(const std::vector<Spot>& facilities,
                                  const std::vector<Spot>& demand,
                                  bool toFacility) {
        const std::vector<std::vector<double>> costs = OracleCosts(facilities, demand, toFacility);
        // Still there after a solve because Solve asks the solver to keep it.
        ITQODCostMatrix* const matrix = Solver()->Matrix();
        ASSERT_NE(matrix, nullptr);
        // Only rows that reached the matrix are visited. One that was left out goes unnoticed
        // here, so a test that expects all of them must check the counts itself.
        for (const MatrixFacility& f : Solver()->MatrixFacilities()) {
            for (const MatrixDemandPoint& d : Solver()->MatrixDemandPoints()) {
                // matrixIndex addresses the solver's matrix and objectId the oracle's table; the
                // two need not agree once a row has been left out.
                const LONG origin = toFacility ? d.matrixIndex : f.matrixIndex;
                const LONG destination = toFacility ? f.matrixIndex : d.matrixIndex;
                // Starts at an impossible cost, so an output that was never written cannot pass
                // for a real one.
                double cost = -1.0;
                ASSERT_EQ(matrix->GetCost(origin, destination, 0, &cost), S_OK);
                // Facility 2 and demand point 5 read costs[1][4], or costs[4][1] with toFacility.
                // This holds only if the rows were the first placed in their classes, since object
                // ids are used as spot positions.
                const double expected = toFacility ? costs[d.objectId - 1][f.objectId - 1]
                                                   : costs[f.objectId - 1][d.objectId - 1];
                // Relative above 1 and absolute below it: an expected 40 allows 4e-8, while an
                // expected 0 still allows 1e-9.
                EXPECT_NEAR(cost, expected, 1e-9 * std::max(1.0, expected))
                    << "facility " << f.objectId << " demand " << d.objectId;
            }
        }
    }

    // Declared before context_, which was built on its dataset, so the context is released before
    // the network is destroyed.
    std::unique_ptr<host::testing::ContextFixture> network_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
    // Kept from Open for OracleCosts.
    std::u16string impedance_;

private:
    // Members are destroyed in reverse order, so these registrations end before the context and
    // network above are released; teardown of those cannot rely on creating the classes.
    platform::com::testing::ScopedClassRegistration configuration_;
    platform::com::testing::ScopedClassRegistration odSolver_;
    platform::com::testing::ScopedClassRegistration result_;
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
};

}  // namespace meridane::testing
