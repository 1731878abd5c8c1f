#pragma once

// Service-area traversal results for the generator's tests, written through the host as the service-area
// writer writes them: a result on the context with a class per network source and one for midspan
// junctions, junction and edge rows carrying "FacilityID", "Attr_Minutes" and (edges) "Cumul_Minutes",
// each edge row after the junction rows of its two ends. Beside it, the rows an exact expansion of each
// facility writes from per-facility Boost.Graph Dijkstra costs, and the lower envelope of those costs along
// every edge, which the division of the edges among facilities must reproduce.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/result.h"
#include "host/model/NetworkModel.h"
#include "platform/com/unknown.h"

namespace host::testing {

// One edge row: the facility, the directed edge's EID, the two fractions of the edge element (direction 1)
// in travel order, and the impedances.
struct EdgeRowSpec {
    int32_t facility = 0;
    int32_t eid = 0;
    double fromFraction = 0.0;
    double toFraction = 1.0;
    double cumul = 0.0;  // at the far end of the row in travel order
    double attr = 0.0;   // of the row itself
    // The row names no junction row at its far end.
    bool missingToJunction = false;
};

class ServiceAreaTraversal {
public:
    // The result of the context, made and attached as a writer does when it has none (else emptied), with
    // its classes and the extra fields.
    static HRESULT Create(ISolveContext* context,
                          std::shared_ptr<const NetworkModel> network,
                          std::unique_ptr<ServiceAreaTraversal>* made) noexcept;

    ITraversalResult* Result() const noexcept { return result_.Get(); }

    // "TRAVEL_FROM" or "TRAVEL_TO" (any case) in the result's property set.
    HRESULT SetTravelDirection(const char16_t* text) noexcept;

    // Writes the rows in order; oids (may be null) receives the edge rows' object ids.
    HRESULT Write(const std::vector<EdgeRowSpec>& rows, std::vector<LONG>* oids) noexcept;

    // Deletes every row.
    HRESULT Clear() noexcept;

private:
    ServiceAreaTraversal() noexcept = default;

    HRESULT JunctionRow(int32_t facility, int32_t eid, double cost, LONG* row) noexcept;

    std::shared_ptr<const NetworkModel> network_;
    ComPtr<ITraversalResult> result_;
    ComPtr<ITraversalRowBuilder> builder_;
    ComPtr<IFeatureClass> junctions_;
    ComPtr<IFeatureClass> edges_;
    LONG edgeClassId_ = -1;
    LONG junctionClassId_ = -1;
    LONG midspanClassId_ = -1;
    // While Write runs.
    ComPtr<IFeatureBuffer> junctionBuffer_;
    ComPtr<ICursor> junctionCursor_;
    LONG junctionFacilityField_ = -1;
    LONG junctionCostField_ = -1;
};

// Directed costs of a network for the oracle: the weight of each direction of each edge, NaN where it
// cannot be travelled.
struct EdgeWeights {
    std::vector<double> along;    // by eid - 1
    std::vector<double> against;  // by eid - 1
};

EdgeWeights ReadEdgeWeights(const NetworkModel& network, const char* costAttribute);

// A facility of the expansion: its junction and its ObjectID.
struct OracleFacility {
    int32_t junction = 0;
    int32_t id = 0;
};

// Each facility's costs from (or, with travelFrom false, to) its junction by Boost.Graph's Dijkstra over the
// weights, by junction eid - 1.
std::vector<std::vector<double>> FacilityCosts(const NetworkModel& network,
                                               const EdgeWeights& weights,
                                               const std::vector<OracleFacility>& facilities,
                                               bool travelFrom);

// The rows an exact expansion of every facility up to the break writes: each edge reached from one end in
// one row, from both ends in two rows meeting where the costs are equal, each row cut at the break.
std::vector<EdgeRowSpec> ExpansionRows(const NetworkModel& network,
                                       const EdgeWeights& weights,
                                       const std::vector<OracleFacility>& facilities,
                                       const std::vector<std::vector<double>>& costs,
                                       double breakValue,
                                       bool travelFrom);

// The cost of reaching the fraction of the edge for facility k (from or towards it), infinite where the
// facility's rows do not reach.
double FacilityCostAt(const EdgeWeights& weights,
                      const NetworkModel& network,
                      const std::vector<double>& costs,
                      int32_t eid,
                      double fraction,
                      double breakValue,
                      bool travelFrom);

}  // namespace host::testing
