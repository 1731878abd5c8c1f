/*
 * Writes service-area traversal rows into the result of a solve context, and works out with
 * Boost's Dijkstra which rows and costs to expect. Create prepares the result, its classes and its
 * extra fields; Write then inserts the junction rows and the edge rows that refer to them. On the
 * calculating side, ReadEdgeWeights feeds FacilityCosts, whose costs per facility feed
 * ExpansionRows and FacilityCostAt. Both of these take the covered parts of an edge from ReachOf,
 * so they agree on where a facility's reach ends. The rows from ExpansionRows have the form that
 * Write takes.
 */
#include "tests/support/ServiceAreaTraversal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/CreateObject.h"
#include "tests/support/SchemaBuilder.h"

namespace host::testing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The result of FindField is not looked at; the index stays -1 unless the call writes another.
LONG FieldIndex(ITable* table, const char16_t* name) {
    LONG index = -1;
    table->FindField(HxCore::BString(name), &index);
    return index;
}

// The class of that name, added when the result has none yet.
HRESULT AddClass(ITraversalResult* result, const char16_t* name, LONG elementType, LONG* id) {
    ComPtr<ITraversalClass> made;
    HRESULT hr = result->ClassByName(HxCore::BString(name), made.GetAddressOf());
    // A failed lookup and an empty answer both lead to a new class. A class that is found gives
    // its id as it is: elementType counts only for one made here.
    if (SUCCEEDED(hr) && made) {
        return made->get_ClassID(id);
    }
    hr = CreateObject(CLSID_TraversalClass, &made);
    if (SUCCEEDED(hr)) {
        hr = made->put_Name(HxCore::BString(name));
    }
    if (SUCCEEDED(hr)) {
        hr = made->put_ElementType(elementType);
    }
    return SUCCEEDED(hr) ? result->AddClass(made.Get(), id) : hr;
}

// False for infinity, which marks an unreached junction, and for NaN, which marks a direction
// without a weight.
bool Usable(double v) {
    return std::isfinite(v);
}

// The reach of the two ends of one edge for one facility: the fraction up to which the from-junction's side
// reaches, and from which the to-junction's side does (1 and 0 when a side reaches nothing).
struct EdgeReach {
    // The defaults describe an edge that neither side reaches. Between endU and startV there may
    // be a gap that is beyond the break from both ends.
    double endU = 0.0;    // the u side covers [0, endU]
    double startV = 1.0;  // the v side covers [startV, 1]
    double uCost = kInfinity;
    double vCost = kInfinity;
    double uSlope = 0.0;  // cost per fraction of the u side's travel
    double vSlope = 0.0;
};

// The costs are those of one facility, indexed by junction id less 1, and must have been computed
// with the same travelFrom, since it decides which weight belongs to which side.
EdgeReach ReachOf(const EdgeWeights& weights,
                  const NetworkModel& network,
                  const std::vector<double>& costs,
                  int32_t eid,
                  double breakValue,
                  bool travelFrom) {
    const Edge& edge = network.EdgeAt(eid);
    const double along = weights.along[static_cast<size_t>(eid - 1)];
    const double against = weights.against[static_cast<size_t>(eid - 1)];
    EdgeReach r;
    r.uCost = costs[static_cast<size_t>(edge.fromJunction - 1)];
    r.vCost = costs[static_cast<size_t>(edge.toJunction - 1)];
    // From the facilities the u side travels along the edge, towards them against it.
    r.uSlope = travelFrom ? along : against;
    r.vSlope = travelFrom ? against : along;
    // A side counts only if its junction is reached below the break and its direction has a
    // weight. This also keeps the remaining budget, breakValue less the cost, above 0 in the
    // divisions below.
    const bool u = Usable(r.uCost) && Usable(r.uSlope) && r.uCost < breakValue;
    const bool v = Usable(r.vCost) && Usable(r.vSlope) && r.vCost < breakValue;
    // With one side in play the other leaves it the whole edge: 1 for u alone, 0 for v alone.
    double meet = u ? 1.0 : 0.0;
    if (u && v) {
        // Solves uCost + x * uSlope = vCost + (1 - x) * vSlope for x. With costs 2 and 4 and both
        // slopes 10 this is (4 + 10 - 2) / 20 = 0.6, where both sides cost 8.
        meet = std::clamp((r.vCost + r.vSlope - r.uCost) / (r.uSlope + r.vSlope), 0.0, 1.0);
    }
    // Carrying on with those numbers and a break of 7, u ends at min(0.6, 5 / 10) = 0.5 and v
    // starts at max(0.6, 1 - 3 / 10) = 0.7, so the stretch from 0.5 to 0.7 is not reached. A slope
    // of 0 makes the quotient infinite, and the meeting point alone decides.
    r.endU = u ? std::min(meet, (breakValue - r.uCost) / r.uSlope) : 0.0;
    r.startV = v ? std::max(meet, 1.0 - (breakValue - r.vCost) / r.vSlope) : 1.0;
    r.endU = std::clamp(r.endU, 0.0, 1.0);
    r.startV = std::clamp(r.startV, 0.0, 1.0);
    return r;
}

}  // namespace

// Prepares everything in a local object and hands it out only at the end, so *made is untouched on
// failure. The context itself may by then already hold a new traversal result.
HRESULT ServiceAreaTraversal::Create(ISolveContext* context,
                                     std::shared_ptr<const NetworkModel> network,
                                     std::unique_ptr<ServiceAreaTraversal>* made) noexcept {
    std::unique_ptr<ServiceAreaTraversal> t(new ServiceAreaTraversal());
    t->network_ = std::move(network);
    HRESULT hr = context->get_TraversalResult(t->result_.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // A result already in the context is used again. Otherwise one is made, with a storage tied to
    // the context and the context's name, and attached to the context so that others find the same
    // object.
    if (!t->result_) {
        ComPtr<ITraversalStorage> storage;
        ComPtr<ISolveContextEdit> edit;
        HxCore::BString name;
        if (FAILED(hr = CreateObject(CLSID_TraversalResult, &t->result_)) ||
            FAILED(hr = CreateObject(CLSID_TraversalStorage, &storage)) ||
            FAILED(hr = storage->putref_Context(context)) || FAILED(hr = context->get_Name(&name)) ||
            FAILED(hr = t->result_->Initialize(name, storage.Get(), VARIANT_FALSE)) ||
            FAILED(hr = context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()))) ||
            FAILED(hr = edit->putref_TraversalResult(t->result_.Get()))) {
            return hr;
        }
    }
    // Clearing comes before the classes are looked up or added, so a reused result starts without
    // what an earlier use left in it.
    if (FAILED(hr = t->result_->QueryInterface(IID_PPV_ARGS(t->builder_.GetAddressOf()))) ||
        FAILED(hr = t->result_->Clear())) {
        return hr;
    }
    LONG sources = 0;
    if (FAILED(hr = t->result_->get_SourceCount(&sources))) {
        return hr;
    }
    // Gives each source a class of its own name, except sources of type 3, which get none and
    // leave id at -1. Type 2 is an edge source and type 1 a junction source, and the first class
    // of each kind is the one Write uses for its rows.
    for (LONG i = 0; i < sources; ++i) {
        ComPtr<ITraversalSource> source;
        HxCore::BString name;
        LONG type = 0;
        LONG id = -1;
        if (FAILED(hr = t->result_->get_Source(i, source.GetAddressOf())) ||
            FAILED(hr = source->get_Name(&name)) || FAILED(hr = source->get_ElementType(&type)) ||
            (type != 3 && FAILED(hr = AddClass(t->result_.Get(), name, type, &id)))) {
            return hr;
        }
        if (type == 2 && t->edgeClassId_ < 0) {
            t->edgeClassId_ = id;
        }
        if (type == 1 && t->junctionClassId_ < 0) {
            t->junctionClassId_ = id;
        }
    }
    // For row ends that lie within an edge and so have no network junction; JunctionRow chooses
    // this class for them.
    if (FAILED(hr = AddClass(t->result_.Get(), u"MidspanJunctions", 1, &t->midspanClassId_))) {
        return hr;
    }
    // Write looks these fields up by name, so the names here and there must stay the same. Only
    // edge rows carry a Cumul_Minutes; a junction row holds its whole cost in Attr_Minutes.
    ComPtr<IFields> junctionFields =
        MakeFields({{u"FacilityID", FieldType::kInteger}, {u"Attr_Minutes", FieldType::kDouble}});
    ComPtr<IFields> edgeFields = MakeFields({{u"FacilityID", FieldType::kInteger},
                                             {u"Attr_Minutes", FieldType::kDouble},
                                             {u"Cumul_Minutes", FieldType::kDouble}});
    if (FAILED(hr = t->result_->SetExtraFields(junctionFields.Get(), edgeFields.Get(), nullptr)) ||
        FAILED(hr = t->result_->get_ElementClass(1, t->junctions_.GetAddressOf())) ||
        FAILED(hr = t->result_->get_ElementClass(2, t->edges_.GetAddressOf()))) {
        return hr;
    }
    *made = std::move(t);
    return S_OK;
}

// The text goes into the result's property set as given, without a check against known values.
HRESULT ServiceAreaTraversal::SetTravelDirection(const char16_t* text) noexcept {
    ComPtr<IPropertySet> properties;
    HRESULT hr = result_->get_Properties(properties.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return properties->SetProperty(HxCore::BString(u"TravelDirection"),
                                   HxCore::Variant(HxCore::BString(text)));
}

HRESULT ServiceAreaTraversal::Clear() noexcept {
    return result_->Clear();
}

// Here eid is a junction id. A value of 0 or less means a point within an edge, which goes to the
// midspan class with -1 for both its feature and its element. The shared buffer, cursor and field
// indexes must have been set up by Write, and the inserted row's id comes back in *row.
HRESULT ServiceAreaTraversal::JunctionRow(int32_t facility, int32_t eid, double cost, LONG* row) noexcept {
    HRESULT hr = builder_->FillJunction(junctionBuffer_.Get(), eid > 0 ? junctionClassId_ : midspanClassId_,
                                        eid > 0 ? network_->JunctionAt(eid).featureOid : -1,
                                        eid > 0 ? eid : -1, nullptr);
    if (SUCCEEDED(hr)) {
        hr = junctionBuffer_->put_Value(junctionFacilityField_, HxCore::Variant(facility));
    }
    if (SUCCEEDED(hr)) {
        hr = junctionBuffer_->put_Value(junctionCostField_, HxCore::Variant(cost));
    }
    HxCore::Variant oid;
    if (SUCCEEDED(hr)) {
        hr = junctionCursor_->InsertRow(junctionBuffer_.Get(), &oid);
    }
    *row = oid.lVal;
    return hr;
}

// Runs between the builder's Start and Finish, and Finish is called only when every row went in.
// An empty list of rows still goes through both.
HRESULT ServiceAreaTraversal::Write(const std::vector<EdgeRowSpec>& rows, std::vector<LONG>* oids) noexcept {
    HRESULT hr = builder_->Start();
    ComPtr<IFeatureBuffer> buffer;
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = edges_->CreateFeatureBuffer(buffer.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = edges_->Insert(VARIANT_FALSE, cursor.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // The junction buffer and cursor are members because JunctionRow uses them for every row.
        // ReleaseAndGetAddressOf lets go of any object still held from an earlier call.
        hr = junctions_->CreateFeatureBuffer(junctionBuffer_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = junctions_->Insert(VARIANT_FALSE, junctionCursor_.ReleaseAndGetAddressOf());
    }
    junctionFacilityField_ = FieldIndex(junctions_.Get(), u"FacilityID");
    junctionCostField_ = FieldIndex(junctions_.Get(), u"Attr_Minutes");
    const LONG facilityField = FieldIndex(edges_.Get(), u"FacilityID");
    const LONG attrField = FieldIndex(edges_.Get(), u"Attr_Minutes");
    const LONG cumulField = FieldIndex(edges_.Get(), u"Cumul_Minutes");
    for (const EdgeRowSpec& r : rows) {
        if (FAILED(hr)) {
            return hr;
        }
        const Edge& edge = network_->EdgeAt(r.eid);
        // The comparison is exact on purpose of the ids: only 0.0 and 1.0 name a network junction,
        // and 0.999 is a midspan point. ExpansionRows writes a literal 0.0 or 1.0 for the end at
        // which a side starts.
        const auto endJunction = [&](double fraction) {
            return fraction == 0.0 ? edge.fromJunction : (fraction == 1.0 ? edge.toJunction : -1);
        };
        // Turns a fraction of the network edge into a position on its source feature, of which the
        // edge may cover only a part: 0.5 on an edge from 0.2 to 0.6 is 0.4.
        const auto sourcePosition = [&](double fraction) {
            return edge.fromPosition + fraction * (edge.toPosition - edge.fromPosition);
        };
        LONG fromRow = 0;
        LONG toRow = 0;
        // The junction rows go in first because the edge row stores their ids. An edge row with
        // cumul 5 and attr 3 gets a cost of 2 at its from end and 5 at its to end.
        hr = JunctionRow(r.facility, endJunction(r.fromFraction), r.cumul - r.attr, &fromRow);
        // With missingToJunction set no row is written for that end, and the edge row refers to 0.
        if (SUCCEEDED(hr) && !r.missingToJunction) {
            hr = JunctionRow(r.facility, endJunction(r.toFraction), r.cumul, &toRow);
        }
        if (SUCCEEDED(hr)) {
            hr = builder_->FillEdge(buffer.Get(), edgeClassId_, edge.featureOid, r.eid,
                                    sourcePosition(r.fromFraction), sourcePosition(r.toFraction), fromRow,
                                    toRow, 0);
        }
        if (SUCCEEDED(hr)) {
            hr = buffer->put_Value(facilityField, HxCore::Variant(r.facility));
        }
        if (SUCCEEDED(hr)) {
            hr = buffer->put_Value(attrField, HxCore::Variant(r.attr));
        }
        if (SUCCEEDED(hr)) {
            hr = buffer->put_Value(cumulField, HxCore::Variant(r.cumul));
        }
        HxCore::Variant oid;
        if (SUCCEEDED(hr)) {
            hr = cursor->InsertRow(buffer.Get(), &oid);
        }
        // Ids are appended, so what the vector held before stays, and only edge rows are reported,
        // not the junction rows written with them.
        if (SUCCEEDED(hr) && oids) {
            oids->push_back(oid.lVal);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = builder_->Finish();
    }
    junctionCursor_.Reset();
    junctionBuffer_.Reset();
    return hr;
}

// Both vectors are indexed by edge id less 1. A direction for which the graph has no weight gets
// NaN, so the positions stay in step and Usable turns it away later.
EdgeWeights ReadEdgeWeights(const NetworkModel& network, const char* costAttribute) {
    oracle::OracleOptions options;
    options.costAttribute = costAttribute;
    oracle::NodeGraph graph(network, options);
    EdgeWeights weights;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        weights.along.push_back(graph.Weight({eid, Direction::Along}).value_or(nan));
        weights.against.push_back(graph.Weight({eid, Direction::Against}).value_or(nan));
    }
    return weights;
}

// Gives one vector per facility, in the order of facilities, indexed by junction id less 1. Each
// facility gets a search of its own, so facilities do not compete for junctions. Weights must not
// be negative, as Dijkstra's method requires.
std::vector<std::vector<double>> FacilityCosts(const NetworkModel& network,
                                               const EdgeWeights& weights,
                                               const std::vector<OracleFacility>& facilities,
                                               bool travelFrom) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    const size_t n = static_cast<size_t>(network.JunctionCount());
    Graph graph(n);
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const Edge& edge = network.EdgeAt(eid);
        const size_t u = static_cast<size_t>(edge.fromJunction - 1);
        const size_t v = static_cast<size_t>(edge.toJunction - 1);
        const double along = weights.along[static_cast<size_t>(eid - 1)];
        const double against = weights.against[static_cast<size_t>(eid - 1)];
        // Towards the facilities the search runs on the reversed arcs.
        if (Usable(along)) {
            // With travelFrom false, an edge that can be driven from u to v becomes an arc from v
            // to u. A search starting at the facility then yields the cost of driving to it.
            travelFrom ? boost::add_edge(u, v, along, graph) : boost::add_edge(v, u, along, graph);
        }
        if (Usable(against)) {
            travelFrom ? boost::add_edge(v, u, against, graph) : boost::add_edge(u, v, against, graph);
        }
    }
    std::vector<std::vector<double>> costs;
    for (const OracleFacility& f : facilities) {
        std::vector<double> d(n, kInfinity);
        boost::dijkstra_shortest_paths(graph, static_cast<size_t>(f.junction - 1),
                                       boost::distance_map(boost::make_iterator_property_map(
                                           d.begin(), boost::get(boost::vertex_index, graph))));
        // Boost starts every distance at the largest double and leaves it there for unreached
        // vertices. That value is finite and would pass Usable, so it is turned into infinity.
        for (double& c : d) {
            if (c == std::numeric_limits<double>::max()) {
                c = kInfinity;
            }
        }
        costs.push_back(std::move(d));
    }
    return costs;
}

// Entry k of costs must belong to facility k. Rows come facility by facility, then by edge id,
// with the u side of an edge before its v side.
std::vector<EdgeRowSpec> ExpansionRows(const NetworkModel& network,
                                       const EdgeWeights& weights,
                                       const std::vector<OracleFacility>& facilities,
                                       const std::vector<std::vector<double>>& costs,
                                       double breakValue,
                                       bool travelFrom) {
    std::vector<EdgeRowSpec> rows;
    for (size_t k = 0; k < facilities.size(); ++k) {
        for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
            const EdgeReach r = ReachOf(weights, network, costs[k], eid, breakValue, travelFrom);
            const int32_t id = facilities[k].id;
            if (r.endU > 0.0) {
                const double attr = r.endU * r.uSlope;
                // Fractions run in the direction of travel: away from the facility a side starts
                // at its junction, towards it the side ends there. With a cost of 2, a slope of 10
                // and endU 0.5, attr is 5 and cumul 7, and the row goes from 0.0 to 0.5, or from
                // 0.5 to 0.0 when travelling towards the facility.
                rows.push_back(travelFrom ? EdgeRowSpec{id, eid, 0.0, r.endU, r.uCost + attr, attr}
                                          : EdgeRowSpec{id, eid, r.endU, 0.0, r.uCost + attr, attr});
            }
            if (r.startV < 1.0) {
                const double attr = (1.0 - r.startV) * r.vSlope;
                rows.push_back(travelFrom ? EdgeRowSpec{id, eid, 1.0, r.startV, r.vCost + attr, attr}
                                          : EdgeRowSpec{id, eid, r.startV, 1.0, r.vCost + attr, attr});
            }
        }
    }
    return rows;
}

// The cost for one facility at a point of an edge, or infinity where neither side reaches it
// within the break.
double FacilityCostAt(const EdgeWeights& weights,
                      const NetworkModel& network,
                      const std::vector<double>& costs,
                      int32_t eid,
                      double fraction,
                      double breakValue,
                      bool travelFrom) {
    const EdgeReach r = ReachOf(weights, network, costs, eid, breakValue, travelFrom);
    double best = kInfinity;
    // The small tolerance keeps a point at the very end of a piece inside it despite rounding.
    // Testing endU first stops the tolerance from letting in a side that covers nothing. Where
    // both sides meet, the smaller cost counts.
    if (r.endU > 0.0 && fraction <= r.endU + 1e-9) {
        best = std::min(best, r.uCost + fraction * r.uSlope);
    }
    if (r.startV < 1.0 && fraction >= r.startV - 1e-9) {
        best = std::min(best, r.vCost + (1.0 - fraction) * r.vSlope);
    }
    return best;
}

}  // namespace host::testing
