/*
 * Provides a reusable test setup that takes a small network all the way to loaded index files.
 * Build creates the dataset and forward star, writes the index to a temporary folder and loads it
 * back into the id map and the graph. Adapter then wraps the loaded id map and the live star and
 * query, so Build has to succeed first. Each adapter made from one object shares that state.
 */
#pragma once

// The host's hand network (tests/support/HandNetwork.h) as a dataset, the flat route index of its
// "Driving" mode with Meters as distance, and a forward star that restricts Oneway and NoTurn: what a
// network adapter is built over. Flat index ids: edge element 2 (eid - 1) along and + 1 against, junction
// and turn eid - 1.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/network/NetworkHandle.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexNetworkHelper.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/TempFolder.h"

namespace meridane::testing {

// Attribute ids of the hand network: dense from 1 in declaration order.
inline constexpr uint32_t kMinutesId = 1;
inline constexpr uint32_t kMetersId = 2;

// Ids start at 1: eid 3 gives 4 here and 5 from Against, while eid 0 would wrap around to a huge
// unsigned value.
constexpr uint32_t Along(uint32_t eid) {
    return 2 * (eid - 1);
}

constexpr uint32_t Against(uint32_t eid) {
    return 2 * (eid - 1) + 1;
}

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value; after a failure the caller still gets a string.
inline HxCore::BString Text(const char* text) {
    HxCore::BString value;
    EXPECT_EQ(value.Assign(platform::text::FromUtf8(text)), S_OK);
    return value;
}

struct HandRouteIndex {
    // Call with ASSERT_NO_FATAL_FAILURE.
    void Build() {
        // A failed ASSERT returns from Build alone, leaving the later members empty, which is why
        // the caller has to check for fatal failures.
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        const host::NetworkResult hand = host::testing::BuildHandNetwork();
        ASSERT_TRUE(hand.ok()) << hand.error.message;
        ASSERT_EQ(host::CreateNetworkDataset(hand.network, nullptr, u"Hand", dataset_.GetAddressOf()), S_OK);
        ASSERT_EQ(dataset_.As(&query_), S_OK);
        ComPtr<INetwork> network;
        ASSERT_EQ(dataset_.As(&network), S_OK);
        ASSERT_EQ(network->CreateForwardStar(star_.GetAddressOf()), S_OK);
        // The restrictions sit on the shared star, so they hold for every adapter built over it.
        for (const char* name : {"Oneway", "NoTurn"}) {
            ComPtr<INetworkAttribute> attribute;
            ASSERT_EQ(dataset_->get_AttributeByName(Text(name), attribute.GetAddressOf()), S_OK);
            ASSERT_EQ(star_->AddRestrictionAttribute(attribute.Get()), S_OK);
        }
        ComPtr<ITravelMode> mode;
        ASSERT_EQ(platform::com::CreateRunning(CLSID_TravelMode, &mode), S_OK);
        ASSERT_EQ(mode->LoadFromJSON(Text(R"({"name":"Driving","impedanceAttributeName":"Minutes",)"
                                          R"("distanceAttributeName":"Meters"})")),
                  S_OK);
        // A path stem without extension: the id map adds .iix to it, the graph is given the stem
        // itself. The files must be written before either load.
        base_ = (folder_.Path() / "Hand").string();
        host::routeindex::WriteRouteIndexFiles(
            host::routeindex::BuildFlatRouteIndex(hand.network, mode.Get(), 1), base_);
        ids_.load(platform::text::FromUtf8(base_ + ".iix"));
        graph_.load(platform::text::FromUtf8(base_));
    }

    // The adapter gets the address of ids_, not a copy, so this object must outlive it and stay in
    // place.
    std::unique_ptr<RouteIndexNetworkHelper> Adapter(ITrackCancel* cancel = nullptr,
                                                     std::vector<uint32_t> attributes = {kMinutesId,
                                                                                         kMetersId}) {
        return std::make_unique<RouteIndexNetworkHelper>(&ids_, std::move(attributes), star_.Get(),
                                                         query_.Get(), cancel);
    }

    // Declared first and so destroyed last, after the graph and the id map that were loaded from
    // its files.
    host::testing::TempFolder folder_;
    std::string base_;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<INetworkQuery> query_;
    ComPtr<IForwardStar> star_;
    Memory_mapped_id_map ids_;
    Memory_mapped_graph graph_;
};

}  // namespace meridane::testing
