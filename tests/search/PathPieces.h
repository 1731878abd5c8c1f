#pragma once

// Reads a path record list of a full-matrix solve back through the host: the cost of its pieces (edge
// portions and the junctions they end at) and whether each piece starts at the junction the piece after it
// in the list ends at, as a path from the origin to the destination must.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "platform/hxcore/variant.h"

#include "search/SearchRecords.h"
#include "tests/search/EngineNetwork.h"

namespace meridane::testing {

class PathPieces {
public:
    explicit PathPieces(EngineNetwork& network) : cost_(network.CostId()) {
        EXPECT_EQ(network.Dataset()->QueryInterface(IID_PPV_ARGS(query_.GetAddressOf())), S_OK);
        edge_ = Element<INetworkEdge>(host::ElementTypeCode::kEdge);
        from_ = Element<INetworkJunction>(host::ElementTypeCode::kJunction);
        to_ = Element<INetworkJunction>(host::ElementTypeCode::kJunction);
    }

    // The cost of the list's pieces; the junction the list ends at counts only for a junction destination.
    // A piece that does not start where the next one ends fails the test.
    double Cost(uint64_t handle, bool junctionDestination) {
        double sum = 0.0;
        const auto* head = reinterpret_cast<const PathRecord*>(handle);
        int64_t startJunction = -1;
        for (const PathRecord* piece = head; piece; piece = piece->Next) {
            if (piece->EdgeEID > 0) {
                EXPECT_EQ(query_->QueryEdge(static_cast<LONG>(piece->EdgeEID), piece->Direction, edge_.Get()),
                          S_OK);
                HxCore::Variant value;
                EXPECT_EQ(
                    edge_->AttributeValueOverPortion(cost_, piece->FromPosition, piece->ToPosition, &value),
                    S_OK);
                sum += value.dblVal;
            }
            if (piece != head && startJunction >= 0) {
                EXPECT_EQ(piece->EndJunctionEID, startJunction) << "edge " << piece->EdgeEID;
            }
            startJunction = -1;
            LONG eid = -1;
            if (piece->EdgeEID > 0 && piece->FromPosition == 0.0 &&
                edge_->QueryJunctions(from_.Get(), to_.Get()) == S_OK && from_->get_EID(&eid) == S_OK) {
                startJunction = eid;
            }
            if (piece->EndJunctionEID > 0 && (piece != head || junctionDestination)) {
                EXPECT_EQ(query_->QueryJunction(static_cast<LONG>(piece->EndJunctionEID), from_.Get()), S_OK);
                HxCore::Variant value;
                EXPECT_EQ(from_->AttributeValue(cost_, &value), S_OK);
                sum += value.dblVal;
            }
        }
        return sum;
    }

private:
    template <typename T>
    ComPtr<T> Element(LONG type) {
        ComPtr<INetworkElement> element;
        EXPECT_EQ(query_->CreateNetworkElement(type, element.GetAddressOf()), S_OK);
        ComPtr<T> typed;
        EXPECT_EQ(element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf())), S_OK);
        return typed;
    }

    LONG cost_;
    ComPtr<INetworkQuery> query_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkJunction> from_;
    ComPtr<INetworkJunction> to_;
};

}  // namespace meridane::testing
