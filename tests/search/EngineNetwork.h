#pragma once

// A network for the engine's suites: a model published as a network dataset, a forward star of its own with
// the network's prohibiting restrictions, the ids of its cost attributes, and the location oracle over the
// same model. Locations are drawn from a seeded generator, so every case is the same on every run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"

#include "solver/SearchLocation.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"

namespace meridane::testing {

class EngineNetwork {
public:
    // costAttribute is the impedance; restrictions are added to the forward star and barred by the oracle.
    EngineNetwork(std::shared_ptr<const host::NetworkModel> model,
                  std::string costAttribute,
                  std::vector<std::string> restrictions)
        : model_(std::move(model)),
          costName_(std::move(costAttribute)),
          restrictions_(std::move(restrictions)) {
        EXPECT_EQ(host::RegisterClasses(), S_OK);
        EXPECT_EQ(host::CreateNetworkDataset(model_, nullptr, u"Engine", dataset_.GetAddressOf()), S_OK);
        host::oracle::OracleOptions options;
        options.costAttribute = costName_;
        options.restrictions = restrictions_;
        graph_ = std::make_unique<host::oracle::NodeGraph>(*model_, options);
        oracle_ = std::make_unique<host::oracle::LocationOracle>(*graph_, *model_, costName_);
    }

    static std::unique_ptr<EngineNetwork> OnGrid(const host::GridSpec& layout,
                                                 const host::GridOptions& options) {
        host::NetworkResult grid = host::GenerateGrid(layout, options);
        EXPECT_TRUE(grid.ok()) << grid.error.message;
        return std::make_unique<EngineNetwork>(grid.network, "Minutes", std::vector<std::string>{"Oneway"});
    }

    // The file of a road graph of the shared data.
    static std::filesystem::path RoadGraph(const std::string& name) {
        return testsupport::SharedDataFolder() / "roads" / (name + ".gr");
    }

    // A road graph of the shared data, null when it is not there.
    static std::unique_ptr<EngineNetwork> OnRoads(const std::string& name) {
        const std::filesystem::path graph = RoadGraph(name);
        if (!std::filesystem::exists(graph)) {
            return nullptr;
        }
        std::filesystem::path coordinates = graph;
        coordinates.replace_extension(".co");
        host::NetworkResult roads = host::LoadDimacsFiles(
            graph, std::filesystem::exists(coordinates) ? coordinates : std::filesystem::path());
        EXPECT_TRUE(roads.ok()) << roads.error.message;
        return std::make_unique<EngineNetwork>(roads.network, "Weight", std::vector<std::string>{"Oneway"});
    }

    // A new forward star with the restrictions added.
    ComPtr<IForwardStar> ForwardStar() const {
        ComPtr<INetwork> network;
        EXPECT_EQ(dataset_->QueryInterface(IID_PPV_ARGS(network.GetAddressOf())), S_OK);
        ComPtr<IForwardStar> star;
        EXPECT_EQ(network->CreateForwardStar(star.GetAddressOf()), S_OK);
        for (const std::string& name : restrictions_) {
            ComPtr<INetworkAttribute> attribute = Attribute(name);
            EXPECT_EQ(star->AddRestrictionAttribute(attribute.Get()), S_OK);
        }
        return star;
    }

    ComPtr<INetworkAttribute> Attribute(const std::string& name) const {
        HxCore::BString text(std::u16string(name.begin(), name.end()).c_str());
        ComPtr<INetworkAttribute> attribute;
        EXPECT_EQ(dataset_->get_AttributeByName(text, attribute.GetAddressOf()), S_OK) << name;
        return attribute;
    }

    int32_t AttributeId(const std::string& name) const {
        LONG id = -1;
        EXPECT_EQ(Attribute(name)->get_ID(&id), S_OK);
        return id;
    }

    int32_t CostId() const { return AttributeId(costName_); }

    const host::NetworkModel& Model() const { return *model_; }

    INetworkDataset* Dataset() const { return dataset_.Get(); }

    host::oracle::LocationOracle& Oracle() { return *oracle_; }

    host::oracle::NodeGraph& Graph() { return *graph_; }

private:
    std::shared_ptr<const host::NetworkModel> model_;
    std::string costName_;
    std::vector<std::string> restrictions_;
    ComPtr<INetworkDataset> dataset_;
    std::unique_ptr<host::oracle::NodeGraph> graph_;
    std::unique_ptr<host::oracle::LocationOracle> oracle_;
};

// The roads of Monaco bundled with the project, given three levels by their speeds (80 km/h and more level
// 1, 45 km/h and more level 2), the cost attribute "Minutes".
inline host::NetworkResult MonacoWithLevels() {
    host::DimacsOptions options;
    options.costAttribute = "Minutes";
    options.costUnits = host::Units::Meters;
    options.hierarchy.classBounds = {80.0, 45.0};
    // Metres over tenths of a second, in km/h.
    options.hierarchy.classFactor = 36.0;
    const std::filesystem::path data = std::filesystem::path(MERIDANE_SOURCE_DIR) / "data" / "roads";
    return host::LoadDimacsFiles(data / "monaco.gr", data / "monaco.co", options, data / "monaco-t.gr");
}

// A junction location, both sides allowed; index is the caller's index.
inline solver::SearchLocation JunctionLocation(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

// The engine's record of an oracle location; index is the caller's index.
inline solver::SearchLocation ToSearchLocation(const host::oracle::NetworkPoint& point, int32_t index) {
    solver::SearchLocation location;
    location.Index = index;
    location.ElementType = point.junction ? solver::SearchLocation::kJunction : solver::SearchLocation::kEdge;
    location.ElementEID = point.eid;
    location.Position = point.junction ? 0.0 : point.position;
    location.SideAlong = point.junction || point.along ? 1 : 0;
    location.SideAgainst = point.junction || point.against ? 1 : 0;
    location.StartCost = point.startCost;
    return location;
}

// Random locations: junctions, or edges at a position away from both ends on one side or both. As the
// location loader does, an edge location keeps only the sides that can be travelled.
class LocationDraw {
public:
    LocationDraw(EngineNetwork& network, uint32_t seed)
        : model_(network.Model()),
          graph_(network.Graph()),
          random_(seed) {}

    host::oracle::NetworkPoint Junction() {
        return {true, Uniform(1, model_.JunctionCount()), 0.0, true, true, 0.0};
    }

    host::oracle::NetworkPoint Edge(int32_t sides = 0) {
        std::uniform_real_distribution<double> position(0.05, 0.95);
        for (;;) {
            const int32_t pick = sides != 0 ? sides : Uniform(1, 3);
            host::oracle::NetworkPoint point{
                false, Uniform(1, model_.EdgeCount()), position(random_), pick != 2, pick != 1, 0.0};
            point.along = point.along && graph_.Weight({point.eid, host::Direction::Along}).has_value();
            point.against = point.against && graph_.Weight({point.eid, host::Direction::Against}).has_value();
            if (point.along || point.against) {
                return point;
            }
        }
    }

    // An edge whose two sides can both be travelled.
    host::oracle::NetworkPoint TwoSidedEdge() {
        for (;;) {
            const host::oracle::NetworkPoint point = Edge(3);
            if (point.along && point.against) {
                return point;
            }
        }
    }

    host::oracle::NetworkPoint Any() { return Uniform(0, 2) == 0 ? Junction() : Edge(); }

    int32_t Uniform(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random_);
    }

    double Real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

private:
    const host::NetworkModel& model_;
    host::oracle::NodeGraph& graph_;
    std::mt19937 random_;
};

}  // namespace meridane::testing
