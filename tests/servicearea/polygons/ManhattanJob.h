#pragma once

// The polygon builder's test job: a Manhattan street grid published in a memory workspace, its index state
// sampled on the fly at 25 m cells, and the pieces that searches reach, made from the oracle's junction
// costs.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/units.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"

namespace meridane::testing {

using ZANT::Vertexa::Point;

inline constexpr double kSpacing = 100.0;
inline constexpr double kMetersPerMinute = 500.0;
inline constexpr double kCellMeters = 25.0;

// A Manhattan street grid (its junctions jittered on request) published in a memory workspace, its index
// state sampled on the fly at 25 m, and the pieces a search from one junction reaches, made from the oracle's
// junction costs.
class ManhattanJob {
public:
    // jitter moves the junctions by up to that fraction of the spacing.
    ManhattanJob(int32_t side, bool geographic, double jitter = 0.0) {
        host::GridOptions options = host::GridOptions::Manhattan();
        options.metersPerMinute = kMetersPerMinute;
        options.geographic = geographic;
        options.jitter = jitter;
        host::NetworkResult built = host::GenerateGrid({side, side, kSpacing, 1}, options);
        EXPECT_TRUE(built.ok()) << built.error.message;
        network_ = built.network;
        unit_ = geographic ? platform::units::MetersPerUnit(static_cast<int32_t>(host::Units::DecimalDegrees))
                           : 1.0;
        ComPtr<IWorkspaceFactory> factory;
        EXPECT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(factory->Create(HxCore::BString(u"Grid"), workspace.GetAddressOf()), S_OK);
        EXPECT_EQ(host::CreateNetworkDataset(network_, workspace.Get(), u"Grid", dataset_.GetAddressOf()),
                  S_OK);
        VARIANT_BOOL found = VARIANT_FALSE;
        EXPECT_EQ(state_.Load(dataset_.Get(), &found), S_OK);
        state_.SelectSamplingLevel(kCellMeters);
        host::oracle::OracleOptions oracle;
        oracle.costAttribute = "Minutes";
        graph_ = std::make_unique<host::oracle::NodeGraph>(*network_, oracle);
    }

    // The junction at (row, column) from the lower left.
    int32_t Junction(int32_t row, int32_t column) const {
        return row * static_cast<int32_t>(std::lround(std::sqrt(network_->JunctionCount()))) + column + 1;
    }

    TraversalRecords Reach(const std::vector<host::oracle::Seed>& seeds,
                           const std::vector<uint32_t>& keys,
                           double maxCost) {
        const host::oracle::MultiSourceResult costs = host::oracle::SolveMultiSource(*graph_, seeds);
        return host::oracle::ReachedPieces(*network_, *graph_, costs, keys, maxCost);
    }

    // The whole edge between two neighbouring junctions as a piece travelled from the first, at the given
    // costs.
    ServiceAreaTraversalRecord Piece(
        int32_t from, int32_t to, double fromCost, double toCost, uint32_t key) const {
        for (const int32_t eid : network_->IncidentEdges(from)) {
            const host::Edge& edge = network_->EdgeAt(eid);
            if (edge.fromJunction != to && edge.toJunction != to) {
                continue;
            }
            const bool forward = edge.fromJunction == from;
            ServiceAreaTraversalRecord r;
            r.fromPosition = forward ? edge.fromPosition : edge.toPosition;
            r.toPosition = forward ? edge.toPosition : edge.fromPosition;
            r.fromCost = fromCost;
            r.toCost = toCost;
            r.fromX = At(from).x;
            r.fromY = At(from).y;
            r.toX = At(to).x;
            r.toY = At(to).y;
            r.facilityKey = key;
            r.sourceOID = static_cast<uint32_t>(edge.featureOid);
            r.sourceId = static_cast<uint32_t>(edge.sourceId);
            return r;
        }
        ADD_FAILURE() << "no edge joins junctions " << from << " and " << to;
        return {};
    }

    // Every edge of the block of rows r0..r1 and columns c0..c1 (both ends inside) as a piece.
    void AddBlock(TraversalRecords& records,
                  int32_t r0,
                  int32_t r1,
                  int32_t c0,
                  int32_t c1,
                  double fromCost,
                  double toCost,
                  uint32_t key) const {
        for (int32_t r = r0; r <= r1; ++r) {
            for (int32_t c = c0; c <= c1; ++c) {
                if (c < c1) {
                    records.push_back(Piece(Junction(r, c), Junction(r, c + 1), fromCost, toCost, key));
                }
                if (r < r1) {
                    records.push_back(Piece(Junction(r, c), Junction(r + 1, c), fromCost, toCost, key));
                }
            }
        }
    }

    Point At(int32_t junction) const {
        const host::Junction& j = network_->JunctionAt(junction);
        return Point(j.x, j.y);
    }

    // Metres in map units.
    double Units(double meters) const { return meters / unit_; }

    ServiceAreaIndexState& State() { return state_; }

    INetworkDataset* Dataset() const { return dataset_.Get(); }

private:
    std::shared_ptr<const host::NetworkModel> network_;
    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    std::unique_ptr<host::oracle::NodeGraph> graph_;
    double unit_ = 1.0;
};

}  // namespace meridane::testing
