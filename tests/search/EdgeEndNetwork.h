#pragma once

// The hand network and helpers for locations at an end of their edge, shared by the origin and destination
// tests: such a location stands on the junction there as well as on its edge.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/HnetParser.h"

#include "tests/search/EngineNetwork.h"
#include "tests/support/HandNetwork.h"

namespace meridane::testing {

// The hand network without its turns (the location oracle knows none) and with edge 12 travelled only from
// junction 10 to 7, so that the one-way edge 13 (9 -> 10) ends where another one-way edge leaves.
inline std::unique_ptr<EngineNetwork> HandEngineNetwork() {
    std::string text = host::testing::kHandNetworkText;
    const auto replace = [&text](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("edge 12 7 10 Minutes=1", "edge 12 7 10 Oneway=true/false Minutes=1");
    replace("turn 1 edges=8:1,5:1 NoTurn=1\n", "");
    replace("turn 2 edges=4:1,11:1 Minutes=0.5\n", "");
    host::NetworkResult hand = host::ParseHnet(text);
    EXPECT_TRUE(hand.ok()) << hand.error.message;
    return std::make_unique<EngineNetwork>(hand.network, "Minutes", std::vector<std::string>{"Oneway"});
}

// The junction an edge location at position 0.0 or 1.0 stands on.
inline host::oracle::NetworkPoint EndJunction(const host::NetworkModel& model,
                                              const host::oracle::NetworkPoint& point) {
    const host::Edge& edge = model.EdgeAt(point.eid);
    return {true,           point.position == 0.0 ? edge.fromJunction : edge.toJunction, 0.0, true, true,
            point.startCost};
}

// The sides of an edge point that can be travelled, as the location loader narrows them; false when none.
inline bool Narrow(EngineNetwork& network, host::oracle::NetworkPoint* point) {
    point->along = point->along && network.Graph().Weight({point->eid, host::Direction::Along}).has_value();
    point->against =
        point->against && network.Graph().Weight({point->eid, host::Direction::Against}).has_value();
    return point->along || point->against;
}

// Every junction of the network, then a point at 0.4 on every edge with the sides it can be travelled on.
inline std::vector<host::oracle::NetworkPoint> JunctionsAndInnerPoints(EngineNetwork& network) {
    std::vector<host::oracle::NetworkPoint> points;
    for (int32_t j = 1; j <= network.Model().JunctionCount(); ++j) {
        points.push_back({true, j, 0.0, true, true, 0.0});
    }
    for (int32_t e = 1; e <= network.Model().EdgeCount(); ++e) {
        host::oracle::NetworkPoint point{false, e, 0.4, true, true, 0.0};
        if (Narrow(network, &point)) {
            points.push_back(point);
        }
    }
    return points;
}

}  // namespace meridane::testing
