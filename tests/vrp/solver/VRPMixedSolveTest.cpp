// Whole solves through ITQSolver::Solve on Porto's streets, of seeded problems that mix the VRP classes'
// features: soft, hard and two time windows, two capacity dimensions, specialties, order pairs, renewals,
// hard and soft route zones, static and dynamic seed points, every AssignmentRule and each kind of break.
// Every output passes the independent checker, judged on the Boost.Graph oracle's shortest paths between
// the rows' junctions (which also make the external matrix of the matrix cases).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/model/DimacsParser.h"
#include "platform/hxcore/variant.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;

// The rows' dates, the solver's default date and the checker's units all start from this day. They
// must stay on the same one, or times of day would be compared across different dates.
constexpr double kDay = 44927.0;  // 2023-01-01
constexpr double kHour = 3600.0;

std::filesystem::path PortoPath(const char* file) {
    return testsupport::SharedDataFolder() / "roads" / file;
}

// A place of the problem: a junction of Porto and the edge that starts there, where its row is located.
struct Site {
    // Junction ids start at 1, so 0 stands for no junction yet.
    int32_t junction = 0;
    int32_t sourceId = 0;
    // 0 marks a junction at which no usable edge starts; DrawSites leaves such junctions out.
    int32_t featureOid = 0;
    // The edge's position at its starting junction, written to PosAlong. It puts the row at the
    // junction itself, which is why the oracle's times between junctions apply to the rows.
    double position = 0.0;
    double x = 0.0;
    double y = 0.0;
};

// Declared ahead because the signature of MixedCase::features names the class, while the class
// takes MixedCase as its parameter type.
class VRPMixedSolveTest;

// One seeded problem: the features it adds to the base rows, and whether it runs on an external matrix.
struct MixedCase {
    const char* name;
    // Fixes the generator behind sites, service times and drawn windows. The standard
    // distributions and std::shuffle may differ between library implementations, so a seed need
    // not give the same problem with each of them.
    uint32_t seed;
    bool externalMatrix;
    // Runs after the base rows are in, because it updates them by index and takes shapes from the
    // sites.
    std::function<void(VRPMixedSolveTest&)> features;
};

// GoogleTest finds this overload by argument lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const MixedCase& c, std::ostream* out) {
    *out << c.name;
}

// Porto's DIMACS weights (metres) read as seconds, the impedance; time fields in seconds. Three routes
// from depot Main over twelve orders near a seeded centre, a second depot Yard for renewals.
class VRPMixedSolveTest : public VRPClassLoadersTest, public ::testing::WithParamInterface<MixedCase> {
public:
    // The cases address orders by fixed index: the static seed points use orders 0, 4 and 8, and
    // the pairs use 0 to 7. Fewer than nine orders would break them.
    static constexpr size_t kOrders = 12;
    static constexpr int32_t kRoutes = 3;

    // Dates count days, so the seconds become a fraction of kDay: 08:00 is 28800 / 86400, which
    // gives 44927.3333.
    static Variant At(double seconds) { return Variant::Date(kDay + seconds / 86400.0); }

    static Variant Text(std::u16string_view text) { return Variant(text); }

    static Variant Int(int32_t value) { return Variant(value); }

    static Variant Num(double value) { return Variant(value); }

    // Indices count from 0 and names from 1: Name(u"O", 0) is "O1". Literal names in the cases,
    // such as "O3" for order 2, depend on this.
    static std::u16string Name(const char16_t* prefix, size_t i) {
        const std::string n = std::to_string(i + 1);
        return prefix + std::u16string(n.begin(), n.end());
    }

    static Variant OrderName(size_t i) { return Variant(std::u16string_view(Name(u"O", i))); }

    static Variant RouteName(int32_t r) {
        return Variant(std::u16string_view(Name(u"R", static_cast<size_t>(r))));
    }

    // Gives the case lambdas, which are not members, a way to the protected Update. An index out
    // of range throws from at(), and fields that are not listed keep their base values.
    void SetOrder(size_t i, std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        Update(u"Orders", orders_.at(i), values);
    }

    void SetRoute(int32_t r, std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        Update(u"Routes", routes_.at(static_cast<size_t>(r)), values);
    }

    void Add(std::u16string_view className,
             std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        Insert(className, values);
    }

    // The rectangle over the orders' sites from fraction f0 to f1 of their x extent, as a polygon.
    Variant Band(double f0, double f1) const {
        // The extremes start reversed, so the first site sets all four of them.
        double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
        // Site 0 is Main and the last site is Yard; i + 1 skips the first and stops before the
        // second, so the depots do not widen the extent.
        for (size_t i = 0; i < kOrders; ++i) {
            const Site& s = sites_[i + 1];
            x0 = std::min(x0, s.x), x1 = std::max(x1, s.x), y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
        }
        // The margin of 1 keeps the outermost orders off the border. With orders from x = 1000 to
        // 2000, Band(0.4, 1.0) runs from 1399 to 2001.
        const double a = x0 + f0 * (x1 - x0) - 1.0, b = x0 + f1 * (x1 - x0) + 1.0;
        ComPtr<IPointCollection> points;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Polygon, &points), S_OK);
        // Five x, y, z triples, the last equal to the first to close the ring. The count given to
        // SetPointsZ must match them.
        const double xyz[] = {a, y0 - 1, 0, a, y1 + 1, 0, b, y1 + 1, 0, b, y0 - 1, 0, a, y0 - 1, 0};
        EXPECT_EQ(points->SetPointsZ(5, xyz), S_OK);
        Variant value;
        value.vt = VT_UNKNOWN;
        // Detach passes the reference on to the variant, whose type tag has to be VT_UNKNOWN for
        // it to be read as an object.
        value.punkVal = QueryAs<IUnknown>(points.Get()).Detach();
        return value;
    }

    Variant SitePoint(size_t order) const {
        const Site& s = sites_.at(order + 1);
        return Point(s.x, s.y);
    }

    // The generator goes on from where the sites and service times left it, so a draw added
    // earlier in the setup also changes the windows drawn by a case.
    std::mt19937& Draw() { return draw_; }

protected:
    void OpenPorto() {
        host::DimacsOptions options;
        // This name has to match the solver's impedance, the oracle's cost attribute and the
        // external matrix's attribute; otherwise solver and checker would measure different costs.
        options.costAttribute = "Seconds";
        options.costUnits = host::Units::Seconds;
        host::NetworkResult roads =
            host::LoadDimacsFiles(PortoPath("porto.gr"), PortoPath("porto.co"), options);
        ASSERT_TRUE(roads.ok()) << roads.error.message;
        std::unique_ptr<host::testing::ContextFixture> porto;
        ASSERT_EQ(host::testing::ContextFixture::Create(std::move(roads.network), u"VRP", u"Porto", &porto),
                  S_OK);
        // The fixture's solver and context go before the network they were built on.
        context_.Reset();
        solverObject_.Reset();
        fleet_ = std::move(porto);
        solverObject_ = NewVRPSolver<ITQSolverImpl>();
        // Taken anew, since the pointer from SetUp belonged to the solver released above. The
        // settings made in SetUp went with that solver too, hence the ones that follow.
        solver_ = Of(solverObject_.Get());
        ASSERT_EQ(solver_->TQSolver::put_ImpedanceAttributeName(HxCore::BString(u"Seconds")), S_OK);
        context_ = testsupport::BuildSolverContext(solverObject_.Get(), fleet_->Dataset(), u"VRP", 202);
        ASSERT_TRUE(context_);
        // A new list holds only what is reported from here on, which Texts prints when the solve
        // fails.
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                      ->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
                  S_OK);
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        // Makes ServiceTime, MaxTotalTime and the other durations seconds, like the network's
        // costs and the checker's 86400 units a day.
        ASSERT_EQ(Settings()->put_TimeFieldUnits(host::AttributeUnits::kSeconds), S_OK);
        // Two dimensions, so each quantity text in the cases carries two numbers, such as "40 30".
        ASSERT_EQ(Settings()->put_CapacityCount(2), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
    }

    // The temporary's reference is gone on return, so the pointer holds only as long as
    // solverObject_ keeps the solver. Use it at once and do not keep it across OpenPorto.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // Two depots and kOrders orders at junctions drawn near a seeded centre, all in the centre's strongly
    // connected part of the network; times[from][to] between them by the oracle, in the sites' order.
    void DrawSites(uint32_t seed) {
        // All draws of a problem follow from here in a fixed order: centre, shuffle, service
        // times, then the case's own. Reordering them changes every seeded problem.
        draw_.seed(seed);
        const host::NetworkModel& model = *fleet_->Model();
        // Indexed by junction id, which counts from 1, so slot 0 stays unused.
        std::vector<Site> atJunction(static_cast<size_t>(model.JunctionCount()) + 1);
        for (int32_t e = 1; e <= model.EdgeCount(); ++e) {
            const host::Edge& edge = model.EdgeAt(e);
            Site& site = atJunction[static_cast<size_t>(edge.fromJunction)];
            // The first edge that is not skipped wins; a feature id already set keeps later edges
            // from the same junction out.
            if (!edge.skip && site.featureOid == 0) {
                site = {edge.fromJunction, edge.sourceId, edge.featureOid, edge.fromPosition, 0.0, 0.0};
            }
        }
        const int32_t centre = std::uniform_int_distribution<int32_t>(1, model.JunctionCount())(draw_);
        const auto& c = model.JunctionAt(centre);
        std::vector<std::pair<double, int32_t>> near;
        for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
            const auto& p = model.JunctionAt(j);
            if (atJunction[static_cast<size_t>(j)].featureOid != 0) {
                // The squared distance orders the junctions just as well as the distance: offsets
                // of 3 and 4 give 25. Equal distances fall back to the junction id, which keeps
                // the order fixed.
                near.emplace_back((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y), j);
            }
        }
        // Needs at least 1500 usable junctions in the network, as the middle iterator must not
        // pass the end.
        std::partial_sort(near.begin(), near.begin() + 1500, near.end());
        near.resize(1500);
        // Without the shuffle the sites would be the nearest junctions to the centre, crowded
        // together, rather than spread over all 1500.
        std::shuffle(near.begin(), near.end(), draw_);

        host::oracle::OracleOptions options;
        options.costAttribute = "Seconds";
        host::oracle::NodeGraph graph(model, options);
        host::oracle::LocationOracle oracle(graph, model, "Seconds");
        const auto point = [](int32_t junction) {
            host::oracle::NetworkPoint p;
            p.junction = true;
            p.eid = junction;
            return p;
        };
        // A site joins when it reaches the first and the first reaches it.
        sites_.clear();
        // Holds the points of all chosen sites, in step with sites_. Only first[0] serves as the
        // anchor of the reachability test; the whole list later gives the rows and columns of
        // times_.
        std::vector<host::oracle::NetworkPoint> first;
        for (const auto& [d, j] : near) {
            if (sites_.size() == kOrders + 2) {
                break;
            }
            if (!sites_.empty()) {
                const std::vector<host::oracle::NetworkPoint> to = {point(j)};
                const std::vector<host::oracle::NetworkPoint> back = {first[0]};
                // Checking against the anchor alone is enough for all pairs: if a reaches the
                // anchor and the anchor reaches b, then a reaches b. So times_ holds no
                // unreachable entry.
                if (oracle.CostsFrom(first[0], to)[0] == host::oracle::kUnreachable ||
                    oracle.CostsFrom(point(j), back)[0] == host::oracle::kUnreachable) {
                    continue;
                }
            }
            Site site = atJunction[static_cast<size_t>(j)];
            site.x = model.JunctionAt(j).x;
            site.y = model.JunctionAt(j).y;
            sites_.push_back(site);
            first.push_back(point(j));
        }
        // Falls short when too few of the 1500 candidates can travel both ways to the anchor, as
        // when the shuffle puts a junction of a small isolated part first. Such a seed cannot be
        // used.
        ASSERT_EQ(sites_.size(), kOrders + 2);
        times_.clear();
        for (const host::oracle::NetworkPoint& from : first) {
            // Row and column s both mean sites_[s]: 0 is Main, 1 to 12 are the orders and 13 is
            // Yard.
            times_.push_back(oracle.CostsFrom(from, first));
        }
    }

    using Values = std::vector<std::pair<std::u16string_view, Variant>>;

    LONG InsertAt(std::u16string_view className, const Site& site, Values values) {
        // The location fields come after the caller's, so they win if a caller names one of them
        // as well.
        values.insert(values.end(), {{u"Shape", Point(site.x, site.y)},
                                     {u"SourceID", Int(site.sourceId)},
                                     {u"SourceOID", Int(site.featureOid)},
                                     {u"PosAlong", Num(site.position)},
                                     {u"SideOfEdge", Int(1)}});
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            EXPECT_EQ(row->put_Value(Field(table.Get(), field), value), S_OK)
                << std::string(field.begin(), field.end());
        }
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        // The id is read after Store and stays -1 if that fails. Callers keep it to find the row
        // again for updates and for the checker.
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        return oid;
    }

    // Main (site 0), Yard (the last site), the routes from 08:00 for at most ten hours and the orders.
    void InsertBaseRows() {
        // Main must come first: OracleCosts takes depots_[0] for the first row of times_ and
        // depots_[1] for the last. A braced list is evaluated from left to right, so the rows are
        // also created in that order.
        depots_ = {InsertAt(u"Depots", sites_.front(), {{u"Name", Text(u"Main")}}),
                   InsertAt(u"Depots", sites_.back(), {{u"Name", Text(u"Yard")}})};
        routes_.clear();
        for (int32_t r = 0; r < kRoutes; ++r) {
            // These limits leave room on purpose of the base problem: twelve orders of "3 2" need
            // 36 and 24, within the "40 30" of a single route. Capacity binds only where a case
            // lowers it.
            routes_.push_back(Insert(u"Routes", {{u"Name", RouteName(r)},
                                                 {u"StartDepotName", Text(u"Main")},
                                                 {u"EndDepotName", Text(u"Main")},
                                                 {u"Capacities", Text(u"40 30")},
                                                 {u"FixedCost", Num(100.0)},
                                                 {u"CostPerUnitTime", Num(1.0)},
                                                 {u"MaxOrderCount", Int(30)},
                                                 {u"EarliestStartTime", At(8 * kHour)},
                                                 {u"LatestStartTime", At(9 * kHour)},
                                                 {u"MaxTotalTime", Num(10 * kHour)}}));
        }
        orders_.clear();
        // Both ends are included, so all twelve services together take at most 7200 seconds, two
        // of the ten hours.
        std::uniform_int_distribution<int32_t> service(120, 600);
        for (size_t i = 0; i < kOrders; ++i) {
            orders_.push_back(InsertAt(u"Orders", sites_[i + 1],
                                       {{u"Name", OrderName(i)},
                                        {u"ServiceTime", Num(service(draw_))},
                                        {u"DeliveryQuantities", Text(u"3 2")}}));
        }
    }

    // The oracle's times as the external matrix, a location per site.
    void UseExternalMatrix() {
        // Hides the base class's overload that takes a node count. DrawSites must have run, since
        // the locations come from sites_ and the costs from times_.
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IContextReference> holder;
        ASSERT_EQ(host::testing::CreateObject(CLSID_TQODCostMatrixResult, &result), S_OK);
        ASSERT_EQ(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), S_OK);
        ASSERT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), StringArray({u"Seconds"}).Get(), 0,
                                     DoubleArray({-1.0}).Get()),
                  S_OK);
        // Source, feature, position and side repeat what InsertAt writes to the rows, so that a
        // depot or order and its matrix location describe the same place.
        for (const Site& site : sites_) {
            ComPtr<INetworkLocation> location;
            ASSERT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
            ASSERT_EQ(location->put_SourceID(site.sourceId), S_OK);
            ASSERT_EQ(location->put_SourceOID(site.featureOid), S_OK);
            ASSERT_EQ(location->put_PosAlong(site.position), S_OK);
            ASSERT_EQ(location->put_SideOfEdge(1), S_OK);
            LONG index = -1;
            ASSERT_EQ(result->AddOrigin(location.Get(), 0, &index), S_OK);
            ASSERT_EQ(result->AddDestination(location.Get(), 0, &index), S_OK);
        }
        for (size_t o = 0; o < sites_.size(); ++o) {
            // No index is translated here: the locations were added in the order of sites_, which
            // is also the order of the rows and columns of times_.
            ASSERT_EQ(result->SetRow(static_cast<LONG>(o), 0, DoubleArray(times_[o]).Get()), S_OK);
        }
        matrix_ = QueryAs<ITQODCostMatrix>(result.Get());
        // With the internal matrix off, the external one is the source of costs; the other cases
        // choose the full internal matrix instead.
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), S_OK);
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
    }

    // The oracle's times between the rows' places; no distances (the network has none).
    vrptest::VRPCostTable OracleCosts() const {
        // The places must follow the order of sites_, Main, orders, Yard, because times_ is handed
        // over as it is and matched by position.
        std::vector<vrptest::VRPPlace> places = {{vrptest::VRPPlace::Kind::Depot, depots_[0]}};
        for (const LONG oid : orders_) {
            places.push_back({vrptest::VRPPlace::Kind::Order, oid});
        }
        places.push_back({vrptest::VRPPlace::Kind::Depot, depots_[1]});
        const std::vector<std::vector<double>> zero(places.size(), std::vector<double>(places.size(), 0.0));
        return vrptest::MatrixCostTable(places, times_, zero);
    }

    // Call it after the solve: the input comes from the snapshot taken before, while the solution
    // is read from the context. One line per fault, and an empty string when the checker finds
    // none.
    std::string Faults(const vrptest::VRPTables& input) const {
        vrptest::VRPCheckUnits units;
        units.timeUnitsPerDay = 86400.0;
        units.gridExponent = 23;
        units.defaultDate = kDay;
        // Dates near day 45000 hold seconds to about a microsecond.
        units.timeTolerance = 1e-4;
        std::string faults;
        for (const std::string& fault :
             vrptest::CheckVRPSolution(input, context_.Get(), OracleCosts(), units)) {
            faults += fault + "\n";
        }
        return faults;
    }

    HRESULT Solve(VARIANT_BOOL* partial) {
        const HRESULT hr =
            QueryAs<ITQSolver>(solverObject_.Get())->Solve(context_.Get(), messages_.Get(), nullptr, partial);
        // Read straight after the failing call, before another call can replace the thread's
        // error; success clears the text of an earlier failure.
        error_ = hr == S_OK ? u"" : platform::testing::TakeThreadError().description;
        return hr;
    }

    std::string Texts() const {
        std::string texts;
        for (const std::u16string& text : MessageTexts()) {
            // Narrows unit by unit, so only ASCII text comes through unchanged. That is enough for
            // the failure output it feeds.
            texts += std::string(text.begin(), text.end()) + "\n";
        }
        return texts;
    }

    // How many Orders rows the solve routed.
    int32_t RoutedOrders() const {
        const ComPtr<ITable> orders = Class(u"Orders");
        const LONG routeName = Field(orders.Get(), u"RouteName");
        int32_t routed = 0;
        for (const LONG oid : orders_) {
            ComPtr<IRow> row;
            Variant value;
            EXPECT_EQ(orders->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(row->get_Value(routeName, &value), S_OK);
            // An order counts as routed when its RouteName holds a string; any other variant type,
            // null included, counts as not routed.
            routed += value.vt == VT_BSTR ? 1 : 0;
        }
        return routed;
    }

    std::vector<Site> sites_;
    std::vector<std::vector<double>> times_;
    std::vector<LONG> depots_;
    std::vector<LONG> routes_;
    std::vector<LONG> orders_;
    std::mt19937 draw_;
    std::u16string error_;
};

// A window of two hours for each order, drawn between 08:00 and 16:00.
void DrawnWindows(VRPMixedSolveTest& t, std::initializer_list<std::pair<std::u16string_view, Variant>> more) {
    // One of the eight whole hours from 8 to 15, both included; a draw of 15 gives a window from
    // 15:00 to 17:00.
    std::uniform_int_distribution<int32_t> start(8, 15);
    for (size_t i = 0; i < VRPMixedSolveTest::kOrders; ++i) {
        const double from = start(t.Draw()) * kHour;
        t.SetOrder(i, {{u"TimeWindowStart1", VRPMixedSolveTest::At(from)},
                       {u"TimeWindowEnd1", VRPMixedSolveTest::At(from + 2 * kHour)}});
        // Applied to every order after its window, so a case can add to the window or override it.
        // An empty list changes no field.
        t.SetOrder(i, more);
    }
}

using T = VRPMixedSolveTest;

// Each entry becomes one test, with a seed of its own. The lambdas see base rows already filled
// in, so a field they do not mention keeps its base value.
const MixedCase kCases[] = {
    {"hard windows", 11, false,
     [](T& t) {
         DrawnWindows(t, {{u"MaxViolationTime1", T::Num(0)}});
     }},
    // Narrow soft windows: lateness is allowed and priced.
    {"soft windows", 12, false,
     [](T& t) {
         for (size_t i = 0; i < T::kOrders; ++i) {
             // Four staggered starts, 8:30, 8:45, 9:00 and 9:15, each open for ten minutes: order
             // 5 has 5 % 4 = 1 and starts at 8.75 hours, or 31500 seconds.
             const double from = (8.5 + 0.25 * static_cast<double>(i % 4)) * kHour;
             t.SetOrder(i, {{u"TimeWindowStart1", T::At(from)}, {u"TimeWindowEnd1", T::At(from + 600)}});
         }
     }},
    {"two windows", 13, false,
     [](T& t) {
         for (size_t i = 0; i < T::kOrders; ++i) {
             // Even orders open from 8:00 to 8:30 and odd ones from 9:00 to 9:30; a missed morning
             // leaves the shared window from 13:00 to 15:00.
             const double morning = (i % 2 == 0 ? 8.0 : 9.0) * kHour;
             t.SetOrder(i, {{u"TimeWindowStart1", T::At(morning)},
                            {u"TimeWindowEnd1", T::At(morning + 1800)},
                            {u"MaxViolationTime1", T::Num(0)},
                            {u"TimeWindowStart2", T::At(13 * kHour)},
                            {u"TimeWindowEnd2", T::At(15 * kHour)},
                            {u"MaxViolationTime2", T::Num(0)}});
         }
     }},
    // The second dimension binds: at most four orders of 2 a route without renewing.
    {"two capacities with pickups", 14, false,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             t.SetRoute(r, {{u"Capacities", T::Text(u"30 9")}});
         }
         for (size_t i = 0; i < T::kOrders; i += 3) {
             // The base delivery has to be cleared, or the order would both deliver and pick up.
             // Orders 0, 3, 6 and 9 change; the other eight still deliver 16 of the second
             // dimension, more than one route's 9.
             t.SetOrder(i,
                        {{u"DeliveryQuantities", Variant::Null()}, {u"PickupQuantities", T::Text(u"4 1")}});
         }
     }},
    {"specialties", 15, false,
     [](T& t) {
         t.Add(u"Specialties", {{u"Name", T::Text(u"Cold")}});
         t.Add(u"Specialties", {{u"Name", T::Text(u"Crane")}});
         t.SetRoute(0, {{u"SpecialtyNames", T::Text(u"Cold")}});
         t.SetRoute(1, {{u"SpecialtyNames", T::Text(u"Cold Crane")}});
         for (size_t i = 0; i < T::kOrders; i += 2) {
             // Orders 0, 4 and 8 need Cold, which R1 and R2 offer; 2, 6 and 10 need Crane, which
             // only R2 has. R3 has neither and is left with the odd orders.
             t.SetOrder(i, {{u"SpecialtyNames", T::Text(i % 4 == 0 ? u"Cold" : u"Crane")}});
         }
     }},
    // Goods picked up at the first order of a pair are delivered at the second within the transit time.
    {"order pairs", 16, false,
     [](T& t) {
         // Pairs orders 0 to 7 as O1 with O2 up to O7 with O8. The delivery of the second equals
         // the pickup of the first, and O9 to O12 stay plain deliveries.
         for (size_t i = 0; i + 1 < 8; i += 2) {
             t.SetOrder(i,
                        {{u"DeliveryQuantities", Variant::Null()}, {u"PickupQuantities", T::Text(u"2 1")}});
             t.SetOrder(i + 1, {{u"DeliveryQuantities", T::Text(u"2 1")}});
             t.Add(u"OrderPairs", {{u"FirstOrderName", T::OrderName(i)},
                                   {u"SecondOrderName", T::OrderName(i + 1)},
                                   {u"MaxTransitTime", T::Num(2 * kHour)}});
         }
     }},
    // One route that carries three orders' goods at a time renews at Yard.
    {"renewals", 17, false,
     [](T& t) {
         // 9 / 3 and 6 / 2 both give three orders a load, so routing all twelve on this route
         // takes four loads, with three renewals between them.
         t.SetRoute(0, {{u"Capacities", T::Text(u"9 6")}});
         // Rule 0 takes the other two routes out, so their capacity cannot stand in for a renewal.
         t.SetRoute(1, {{u"AssignmentRule", T::Int(0)}});
         t.SetRoute(2, {{u"AssignmentRule", T::Int(0)}});
         t.Add(u"RouteRenewals", {{u"RouteName", T::Text(u"R1")},
                                  {u"DepotName", T::Text(u"Yard")},
                                  {u"ServiceTime", T::Num(600)}});
         t.Add(u"RouteRenewals", {{u"RouteName", T::Text(u"R1")},
                                  {u"DepotName", T::Text(u"Main")},
                                  {u"ServiceTime", T::Num(300)}});
     }},
    {"hard zones", 18, false,
     [](T& t) {
         // The bands of R1 and R2 overlap between 0.4 and 0.5, and R3's covers the whole extent,
         // so each order lies in the zone of at least one route.
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R1")}, {u"Shape", t.Band(0.0, 0.5)}, {u"IsHardZone", T::Int(1)}});
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R2")}, {u"Shape", t.Band(0.4, 1.0)}, {u"IsHardZone", T::Int(1)}});
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R3")}, {u"Shape", t.Band(0.0, 1.0)}, {u"IsHardZone", T::Int(1)}});
     }},
    {"soft zones", 19, false,
     [](T& t) {
         // R1 is drawn to the left and R2 to the right; the middle belongs to no zone and R3 has
         // none.
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R1")}, {u"Shape", t.Band(0.0, 0.3)}, {u"IsHardZone", T::Int(0)}});
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R2")}, {u"Shape", t.Band(0.7, 1.0)}, {u"IsHardZone", T::Int(0)}});
     }},
    {"static seed points", 20, false,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             // A static point needs a place: R1, R2 and R3 get those of orders 0, 4 and 8. The
             // dynamic case below gives no shape.
             t.Add(u"RouteSeedPoints", {{u"RouteName", T::RouteName(r)},
                                        {u"SeedPointType", T::Int(0)},
                                        {u"Shape", t.SitePoint(static_cast<size_t>(4 * r))}});
         }
     }},
    {"dynamic seed points", 21, false,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             t.Add(u"RouteSeedPoints", {{u"RouteName", T::RouteName(r)}, {u"SeedPointType", T::Int(1)}});
         }
     }},
    // Exclude, preserve route and sequence, preserve route, override, anchor first and anchor last.
    {"every assignment rule", 22, false,
     [](T& t) {
         t.SetOrder(0, {{u"AssignmentRule", T::Int(0)}});
         // This order and the next hold sequences 1 and 2 on R1, so the two fixed positions are
         // consecutive and do not clash.
         t.SetOrder(
             1, {{u"AssignmentRule", T::Int(1)}, {u"RouteName", T::Text(u"R1")}, {u"Sequence", T::Int(1)}});
         t.SetOrder(
             2, {{u"AssignmentRule", T::Int(1)}, {u"RouteName", T::Text(u"R1")}, {u"Sequence", T::Int(2)}});
         t.SetOrder(
             3, {{u"AssignmentRule", T::Int(2)}, {u"RouteName", T::Text(u"R2")}, {u"Sequence", T::Int(1)}});
         t.SetOrder(
             4, {{u"AssignmentRule", T::Int(3)}, {u"RouteName", T::Text(u"R3")}, {u"Sequence", T::Int(1)}});
         // The two anchors name a route but no sequence, since the rule itself sets the end of the
         // route they belong to.
         t.SetOrder(5, {{u"AssignmentRule", T::Int(4)}, {u"RouteName", T::Text(u"R2")}});
         t.SetOrder(6, {{u"AssignmentRule", T::Int(5)}, {u"RouteName", T::Text(u"R3")}});
     }},
    {"time-window breaks on the matrix", 23, true,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             // r % 2 makes only R2's break paid, so one solve covers both kinds. The routes start
             // by 9:00, ahead of the break window.
             t.Add(u"Breaks", {{u"RouteName", T::RouteName(r)},
                               {u"TimeWindowStart", T::At(11 * kHour)},
                               {u"TimeWindowEnd", T::At(13 * kHour)},
                               {u"ServiceTime", T::Num(1800)},
                               {u"IsPaid", T::Int(r % 2)}});
         }
     }},
    {"travel-time breaks on the matrix", 24, true,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             t.Add(u"Breaks", {{u"RouteName", T::RouteName(r)},
                               {u"MaxTravelTimeBetweenBreaks", T::Num(3 * kHour)},
                               {u"ServiceTime", T::Num(600)},
                               {u"IsPaid", T::Int(1)}});
         }
     }},
    {"work-time breaks on the matrix", 25, true,
     [](T& t) {
         for (int32_t r = 0; r < T::kRoutes; ++r) {
             // Two hours of work, 7200 seconds, is well below the ten-hour limit of a route, so a
             // longer route has to take its break.
             t.Add(u"Breaks", {{u"RouteName", T::RouteName(r)},
                               {u"MaxCumulWorkTime", T::Num(2 * kHour)},
                               {u"ServiceTime", T::Num(900)},
                               {u"IsPaid", T::Int(0)}});
         }
     }},
    // Everything at once: windows, pickups, a specialty, a pair, a renewal and a soft zone (zones and seed
    // points exclude each other).
    {"all together", 26, false,
     [](T& t) {
         // No violation limit is added here, unlike in the hard case, so the drawn windows keep
         // the row's default.
         DrawnWindows(t, {});
         t.Add(u"Specialties", {{u"Name", T::Text(u"Cold")}});
         t.SetRoute(0, {{u"SpecialtyNames", T::Text(u"Cold")}, {u"Capacities", T::Text(u"12 12")}});
         t.SetOrder(0, {{u"SpecialtyNames", T::Text(u"Cold")}});
         // Orders 2 and 3 are the O3 and O4 that the pair below names. Pickup and delivery must
         // carry the same "2 1".
         t.SetOrder(2, {{u"DeliveryQuantities", Variant::Null()}, {u"PickupQuantities", T::Text(u"2 1")}});
         t.SetOrder(3, {{u"DeliveryQuantities", T::Text(u"2 1")}});
         t.Add(u"OrderPairs", {{u"FirstOrderName", T::Text(u"O3")}, {u"SecondOrderName", T::Text(u"O4")}});
         t.Add(u"RouteRenewals", {{u"RouteName", T::Text(u"R1")},
                                  {u"DepotName", T::Text(u"Yard")},
                                  {u"ServiceTime", T::Num(600)}});
         t.Add(u"RouteZones",
               {{u"RouteName", T::Text(u"R2")}, {u"Shape", t.Band(0.0, 0.6)}, {u"IsHardZone", T::Int(0)}});
     }},
};

TEST_P(VRPMixedSolveTest, TheSolutionPassesTheIndependentChecker) {
    // The road data lies outside the test's own sources, so a machine without it skips the cases
    // instead of failing them.
    if (!std::filesystem::exists(PortoPath("porto.gr"))) {
        GTEST_SKIP() << testsupport::MissingSharedData(PortoPath("porto.gr"));
    }
    // An ASSERT in a helper leaves only that helper; this wrapper also ends the test, so no later
    // step runs on a half-built problem.
    ASSERT_NO_FATAL_FAILURE(OpenPorto());
    ASSERT_NO_FATAL_FAILURE(DrawSites(GetParam().seed));
    if (GetParam().externalMatrix) {
        ASSERT_NO_FATAL_FAILURE(UseExternalMatrix());
    } else {
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixFull), S_OK);
    }
    // Comes after DrawSites, whose sites it places rows on and whose generator it draws from.
    // Setting up the matrix draws nothing, so the choice of matrix does not alter the rows of a
    // seed.
    ASSERT_NO_FATAL_FAILURE(InsertBaseRows());
    ASSERT_NO_FATAL_FAILURE(GetParam().features(*this));
    // The input as it stands before the solve overwrites RouteName and Sequence.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());

    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << std::string(error_.begin(), error_.end()) << "\n" << Texts();
    // Most orders find a route whatever the features; the checker judges which may not.
    EXPECT_GE(RoutedOrders(), static_cast<int32_t>(kOrders / 2));
    // Comparing with an empty string makes a failure print the full list of faults.
    EXPECT_EQ(Faults(input), "");
}

INSTANTIATE_TEST_SUITE_P(Porto,
                         VRPMixedSolveTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MixedCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names: "two windows" becomes two_windows. Case names must still
                             // differ after the replacement.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 // The cast matters because isalnum is undefined for a negative
                                 // char.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace meridane::testing
