// The flat index of a network and travel mode, read back through the library's readers, holds exactly the
// transitions and costs of the host's forward star under that mode: both are walked, for every directed
// edge, on seeded grids with one-ways and stored turns under each U-turn policy and on the porto roads.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "tests/host/routeindex/IndexedMode.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"

namespace host::testing {
namespace {

using meridane::Memory_mapped_graph;
using meridane::Memory_mapped_id_map;
using meridane::RouteIndexElement;

// One transition: the edge elements it leaves and enters and the connector it passes (type, index id).
using Arc = std::tuple<uint32_t, uint32_t, uint64_t, uint32_t>;

// The forward star of the mode over the dataset, walked through its COM interfaces.
class ForwardStarWalk {
public:
    // Binds the walk to one mode: the policy and restrictions go onto the forward star here, so
    // the later queries answer under them. The checks are EXPECT rather than ASSERT because ASSERT
    // returns from the function, which a constructor does not allow.
    ForwardStarWalk(INetworkDataset* dataset, const ModeSettings& settings) : dataset_(dataset) {
        EXPECT_EQ(dataset->QueryInterface(IID_PPV_ARGS(query_.GetAddressOf())), S_OK);
        ComPtr<INetwork> network;
        EXPECT_EQ(dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf())), S_OK);
        EXPECT_EQ(network->CreateForwardStar(star_.GetAddressOf()), S_OK);
        EXPECT_EQ(star_->put_Backtrack(settings.policy), S_OK);
        for (const std::string& name : settings.restrictions) {
            EXPECT_EQ(star_->AddRestrictionAttribute(Attribute(name).Get()), S_OK);
        }
        // The order impedance, time, distance is the weight numbering 0, 1, 2 that the comparison
        // uses for the index too, so both sides must keep it.
        const std::string* weights[3] = {&settings.impedance, &settings.time, &settings.distance};
        for (size_t w = 0; w < 3; ++w) {
            // -1 stands for a weight without an attribute, which Weight turns into FLT_MAX. An
            // empty distance name, for example, leaves weightIds_[2] at -1.
            weightIds_[w] = -1;
            if (ComPtr<INetworkAttribute> attribute = Attribute(*weights[w])) {
                EXPECT_EQ(attribute->get_ID(&weightIds_[w]), S_OK);
            }
        }
        EXPECT_EQ(query_->CreateAdjacencies(adjacencies_.GetAddressOf()), S_OK);
        // These elements are created once and refilled by the queries below. The arriving edge and
        // the following edge need separate objects, since the loop in AppendArcs overwrites next_
        // for each transition.
        edge_ = Element<INetworkEdge>(ElementTypeCode::kEdge);
        next_ = Element<INetworkEdge>(ElementTypeCode::kEdge);
        from_ = Element<INetworkJunction>(ElementTypeCode::kJunction);
        to_ = Element<INetworkJunction>(ElementTypeCode::kJunction);
        turn_ = Element<INetworkTurn>(ElementTypeCode::kTurn);
    }

    // Callers use the count as the last EID of the type, as their loops run from 1 up to and
    // including it.
    LONG Count(LONG type) const {
        LONG count = 0;
        EXPECT_EQ(query_->get_ElementCount(type, &count), S_OK);
        return count;
    }

    // The transitions that the forward star lists after the directed edge, with the ids of the flat index.
    void AppendArcs(LONG eid, LONG direction, std::vector<Arc>* arcs) {
        // The ASSERT checks leave this method early and may leave arcs partly filled, so a caller
        // has to test for fatal failures itself.
        ASSERT_EQ(star_->QueryEdge(eid, direction, edge_.Get()), S_OK);
        ASSERT_EQ(edge_->QueryJunctions(from_.Get(), to_.Get()), S_OK);
        LONG junction = 0;
        ASSERT_EQ(to_->get_EID(&junction), S_OK);
        // The transitions are asked for at to_, the junction where the directed edge ends, so
        // edge_ and to_ must be filled by the two queries above first.
        ASSERT_EQ(star_->QueryAdjacencies(to_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);
        LONG count = 0;
        ASSERT_EQ(adjacencies_->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            // The call needs places for these two positions, but the comparison does not use them.
            double from = 0;
            double to = 0;
            ASSERT_EQ(adjacencies_->QueryEdge(i, next_.Get(), &from, &to), S_OK);
            LONG nextEid = 0;
            LONG nextDirection = 0;
            ASSERT_EQ(next_->get_EID(&nextEid), S_OK);
            ASSERT_EQ(next_->get_Direction(&nextDirection), S_OK);
            VARIANT_BOOL hasTurn = VARIANT_FALSE;
            ASSERT_EQ(adjacencies_->HasTurn(i, &hasTurn), S_OK);
            // A transition passes its junction unless a stored turn is found below. EIDs start at
            // 1 and index ids at 0, so junction 1 becomes connector 0.
            uint64_t type = routeindex::kConnectorJunction;
            auto connector = static_cast<uint32_t>(junction - 1);
            if (hasTurn == VARIANT_TRUE) {
                ASSERT_EQ(adjacencies_->QueryTurn(i, turn_.Get()), S_OK);
                LONG kind = 0;
                ASSERT_EQ(turn_->get_TurnKind(&kind), S_OK);
                // A turn of another kind has no element to name as connector, so such a transition
                // keeps the junction. For a stored turn with EID 5 the connector becomes 4.
                if (kind == TurnKind::kStored) {
                    LONG turnEid = 0;
                    ASSERT_EQ(turn_->get_EID(&turnEid), S_OK);
                    type = routeindex::kConnectorTurn;
                    connector = static_cast<uint32_t>(turnEid - 1);
                }
            }
            // Leaving edge 3 along its direction and entering edge 5 against its own gives the
            // elements 2 * 2 + 0 = 4 and 2 * 4 + 1 = 9.
            arcs->emplace_back(EdgeElement(eid, direction), EdgeElement(nextEid, nextDirection), type,
                               connector);
        }
    }

    // Weight w of an element as the forward star sees it: its value, or FLT_MAX where it is restricted or
    // its value is negative.
    float Weight(INetworkElement* element, size_t w) {
        // The mode names no attribute for this weight, so there is no value to read, and the index
        // is expected to hold FLT_MAX for the element.
        if (weightIds_[w] < 0) {
            return FLT_MAX;
        }
        VARIANT_BOOL restricted = VARIANT_FALSE;
        EXPECT_EQ(star_->IsRestricted(element, &restricted), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(element->AttributeValue(weightIds_[w], &value), S_OK);
        // Attributes may be stored in other numeric types, so the value is brought to double
        // before the sign test.
        EXPECT_EQ(value.ChangeType(VT_R8), S_OK);
        const double number = value.dblVal;
        // The condition covers both tests before the choice is made. Narrowing to float gives the
        // precision of the index weights, which lets the caller compare for exact equality.
        return restricted == VARIANT_TRUE || number < 0.0 ? FLT_MAX : static_cast<float>(number);
    }

    // Refills edge_, so an edge that AppendArcs queried earlier is gone after this call.
    float EdgeWeight(LONG eid, LONG direction, size_t w) {
        EXPECT_EQ(star_->QueryEdge(eid, direction, edge_.Get()), S_OK);
        return Weight(edge_.Get(), w);
    }

    // Borrows from_ as a scratch junction; its content from an earlier AppendArcs call is
    // overwritten.
    float JunctionWeight(LONG eid, size_t w) {
        EXPECT_EQ(star_->QueryJunction(eid, from_.Get()), S_OK);
        return Weight(from_.Get(), w);
    }

    // Queries the stored turn by its EID into turn_, which AppendArcs also uses, and leaves the
    // restriction and sign rules to Weight.
    float TurnWeight(LONG eid, size_t w) {
        EXPECT_EQ(star_->QueryTurn(eid, turn_.Get()), S_OK);
        return Weight(turn_.Get(), w);
    }

    // Numbers the two directions of an edge as neighbours, the even id along and the odd id
    // against. Edge 1 gives 0 and 1, and edge 4 against its direction gives 2 * 3 + 1 = 7. The EID
    // must be at least 1, or the subtraction wraps around in the unsigned type.
    static uint32_t EdgeElement(LONG eid, LONG direction) {
        return 2 * static_cast<uint32_t>(eid - 1) + (direction == EdgeDirection::kAgainst ? 1 : 0);
    }

private:
    // An empty name gives a null pointer without asking the dataset, which is how the constructor
    // recognises a weight that the mode leaves out.
    ComPtr<INetworkAttribute> Attribute(const std::string& name) const {
        ComPtr<INetworkAttribute> attribute;
        if (!name.empty()) {
            EXPECT_TRUE(SUCCEEDED(dataset_->get_AttributeByName(Text(name), attribute.GetAddressOf())));
        }
        return attribute;
    }

    // Creates an element of the given type code and returns it through the interface I. The code
    // and the interface must fit each other, or the QueryInterface check fails and the result is
    // unusable.
    template <typename I>
    ComPtr<I> Element(LONG type) {
        ComPtr<INetworkElement> element;
        EXPECT_EQ(query_->CreateNetworkElement(type, element.GetAddressOf()), S_OK);
        ComPtr<I> typed;
        EXPECT_EQ(element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf())), S_OK);
        return typed;
    }

    // Not reference counted here: the caller's pointer must keep the dataset alive as long as the
    // walk.
    INetworkDataset* dataset_;
    ComPtr<INetworkQuery> query_;
    ComPtr<IForwardStar> star_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkEdge> next_;
    ComPtr<INetworkJunction> from_;
    ComPtr<INetworkJunction> to_;
    ComPtr<INetworkTurn> turn_;
    // Attribute ids for impedance, time and distance, in that order, with -1 where there is none.
    LONG weightIds_[3] = {};
};

// Swaps the left and the entered element and keeps the connector, so an arc read at the element it
// enters can be compared with the same arc read at the element it leaves.
Arc Reversed(const Arc& arc) {
    return {std::get<1>(arc), std::get<0>(arc), std::get<2>(arc), std::get<3>(arc)};
}

// Writes the flat index of the model and mode, reads it back and compares it with the forward star.
void ExpectIndexMatchesForwardStar(std::shared_ptr<const NetworkModel> model,
                                   const ModeSettings& settings,
                                   bool throughTurns) {
    // The travel mode is created by its CLSID below, so the host's classes are registered first.
    ASSERT_EQ(RegisterClasses(), S_OK);
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(model, nullptr, u"Streets", dataset.GetAddressOf()), S_OK);
    const ComPtr<ITravelMode> mode = MakeMode(settings);
    // Declared before the two readers, so it is destroyed after them and the folder does not go
    // away while they still hold its files.
    TempFolder folder;
    const std::string base = (folder.Path() / "Streets").string();
    // The index is built from the same model and mode that the walk uses, so a difference found
    // below comes from the writer, the readers or the forward star and not from the input.
    routeindex::WriteRouteIndexFiles(routeindex::BuildFlatRouteIndex(model, mode.Get(), 7), base);
    const std::u16string wideBase = platform::text::FromUtf8(base);
    Memory_mapped_graph graph;
    graph.load(wideBase);
    // The order and the id map are files of their own beside the base name, and each is loaded by
    // an explicit call before the first lookup.
    ASSERT_TRUE(graph.load_order(wideBase + u".graph.iperm"));
    Memory_mapped_id_map ids;
    ids.load(wideBase + u".iix");

    ForwardStarWalk walk(dataset.Get(), settings);
    const LONG edges = walk.Count(ElementTypeCode::kEdge);
    // Each edge has one element per direction, so 42 network edges need 84 elements, whether or
    // not one of the directions is closed to the mode.
    ASSERT_EQ(graph.count(meridane::kRouteIndexEdge), 2 * static_cast<uint64_t>(edges));
    ASSERT_EQ(graph.count(meridane::kRouteIndexJunction),
              static_cast<uint64_t>(walk.Count(ElementTypeCode::kJunction)));
    const auto networkTurns = static_cast<uint64_t>(walk.Count(ElementTypeCode::kTurn));
    // The index may hold more turns than the network, because it adds turn connectors of its own.
    // With 5 network turns and 8 index turns, the ids 5, 6 and 7 are the added ones and must map
    // back to no network turn.
    ASSERT_GE(graph.count(meridane::kRouteIndexTurn), networkTurns);
    for (uint32_t t = static_cast<uint32_t>(networkTurns); t < graph.count(meridane::kRouteIndexTurn); ++t) {
        EXPECT_EQ(ids.get_network_turn_id(t), routeindex::kNoIndexId);
    }

    std::vector<Arc> expected;
    for (LONG eid = 1; eid <= edges; ++eid) {
        for (const LONG direction : {EdgeDirection::kAlong, EdgeDirection::kAgainst}) {
            // A failed ASSERT inside AppendArcs only returns from AppendArcs; this wrapper ends
            // the comparison as well.
            ASSERT_NO_FATAL_FAILURE(walk.AppendArcs(eid, direction, &expected));
            // The id map must agree with EdgeElement, since the expected arcs are numbered by that
            // formula and would otherwise not be comparable with the arcs read from the index.
            const uint32_t element =
                ids.get_index_edge_id(static_cast<uint32_t>(eid), direction == EdgeDirection::kAlong);
            ASSERT_EQ(element, ForwardStarWalk::EdgeElement(eid, direction));
            for (size_t w = 0; w < 3; ++w) {
                // Exact equality is intended: Weight already narrows the attribute value to float,
                // and FLT_MAX marks an impassable or missing value on both sides.
                ASSERT_EQ(
                    graph.get_element_weight({meridane::kRouteIndexEdge, element}, static_cast<uint32_t>(w)),
                    walk.EdgeWeight(eid, direction, w))
                    << "edge " << eid << "/" << direction << " weight " << w;
            }
        }
    }
    for (LONG eid = 1; eid <= walk.Count(ElementTypeCode::kJunction); ++eid) {
        // Mapping to the index id and back must return the same EID, so a mistake in one direction
        // of the map cannot go unnoticed.
        const uint32_t id = ids.get_index_junction_id(static_cast<uint32_t>(eid));
        ASSERT_EQ(ids.get_network_junction_id(id), static_cast<uint32_t>(eid));
        for (size_t w = 0; w < 3; ++w) {
            ASSERT_EQ(graph.get_element_weight({meridane::kRouteIndexJunction, id}, static_cast<uint32_t>(w)),
                      walk.JunctionWeight(eid, w));
        }
    }
    // Covers the turns stored in the network; the connectors added by the index are checked
    // further down, where their weights must be FLT_MAX.
    for (LONG eid = 1; eid <= walk.Count(ElementTypeCode::kTurn); ++eid) {
        const uint32_t id = ids.get_index_turn_id(static_cast<uint32_t>(eid));
        for (size_t w = 0; w < 3; ++w) {
            ASSERT_EQ(graph.get_element_weight({meridane::kRouteIndexTurn, id}, static_cast<uint32_t>(w)),
                      walk.TurnWeight(eid, w));
        }
    }

    // Set 0 holds each transition twice: with flag 1 at the element it leaves, flag 2 at the one it enters.
    std::vector<Arc> leaving;
    // Arcs read at the element they enter, turned round so that they have the same form as those
    // in leaving.
    std::vector<Arc> entering;
    std::vector<uint64_t> scratch;
    for (uint32_t e = 0; e < graph.count(meridane::kRouteIndexEdge); ++e) {
        // The transitions are expected in set 0 alone, so an entry in set 1 would escape the
        // comparison below.
        ASSERT_TRUE(graph.get_adjacencies({meridane::kRouteIndexEdge, e}, 1, scratch).empty());
        for (const uint64_t entry : graph.get_adjacencies({meridane::kRouteIndexEdge, e}, 0, scratch)) {
            // Unpacks an entry: the low 32 bits are the connector id, the next 2 its type, and the
            // 28 bits from bit 34 the other edge element. 0x2600000004, for example, gives
            // connector 4, type 2 and element 9, as 0x26 is 9 * 4 + 2.
            const Arc arc{e, static_cast<uint32_t>((entry >> 34) & 0x0FFFFFFF), (entry >> 32) & 3,
                          static_cast<uint32_t>(entry)};
            const uint64_t flags = entry & (routeindex::kDirectionFlag1 | routeindex::kDirectionFlag2);
            // Comparing for equality, not testing one bit, means that an entry with both flags or
            // with neither fails the check below.
            if (flags == routeindex::kDirectionFlag1) {
                leaving.push_back(arc);
            } else {
                ASSERT_EQ(flags, routeindex::kDirectionFlag2);
                // Here e is the element being entered and the entry names the one being left, the
                // opposite of the order in Arc.
                entering.push_back(Reversed(arc));
            }
        }
    }
    // The transitions the forward star does not list are there too, through impassable turn connectors: every
    // edge element arriving at a junction has an arc to every one leaving it.
    std::sort(expected.begin(), expected.end());
    // Tells whether an arc is one of the added impassable ones, and checks their weights on the
    // way. An unexpected arc through a junction gives false, so it stays in the list and makes the
    // final comparison fail. The binary search relies on expected being sorted just before.
    const auto impassable = [&](const Arc& arc) {
        if (std::get<2>(arc) != routeindex::kConnectorTurn ||
            std::binary_search(expected.begin(), expected.end(), arc)) {
            return false;
        }
        for (uint32_t w = 0; w < 3; ++w) {
            EXPECT_EQ(graph.get_element_weight({meridane::kRouteIndexTurn, std::get<3>(arc)}, w), FLT_MAX);
        }
        return true;
    };
    // As many directed edges end at a junction as leave it.
    std::vector<size_t> ending(static_cast<size_t>(walk.Count(ElementTypeCode::kJunction)) + 1, 0);
    // Along its direction an edge ends at toJunction, against it at fromJunction, so both ends
    // count one arrival. Slot 0 stays empty because junction EIDs start at 1.
    for (LONG eid = 1; eid <= edges; ++eid) {
        const Edge& edge = model->EdgeAt(static_cast<int32_t>(eid));
        ++ending[static_cast<size_t>(edge.toJunction)];
        ++ending[static_cast<size_t>(edge.fromJunction)];
    }
    size_t pairs = 0;
    for (const size_t count : ending) {
        // A junction where 3 directed edges end also has 3 leaving it, which makes 3 * 3 = 9
        // transitions.
        pairs += count * count;
    }
    // This must come before the impassable arcs are erased, as the full count includes them.
    EXPECT_EQ(leaving.size(), pairs);
    std::erase_if(leaving, impassable);
    std::erase_if(entering, impassable);
    // The index lists arcs in its own order. Sorting makes the comparison independent of it while
    // a duplicate or lost arc still shows up as a difference.
    std::sort(leaving.begin(), leaving.end());
    std::sort(entering.begin(), entering.end());
    // Two empty lists would be equal too, so this keeps the comparison from passing without
    // content.
    EXPECT_FALSE(expected.empty());
    // Stored turns are connectors of their transitions.
    EXPECT_EQ(std::any_of(expected.begin(), expected.end(),
                          [](const Arc& arc) { return std::get<2>(arc) == routeindex::kConnectorTurn; }),
              throughTurns);
    EXPECT_EQ(leaving, expected);
    EXPECT_EQ(entering, expected);
}

TEST(FlatRouteIndex, GridsUnderEachUTurnPolicyHoldTheForwardStar) {
    // The name goes into the trace of a failure, the options shape the grid and the policy becomes
    // the U-turn setting of the mode.
    struct Case {
        const char* name;
        GridOptions options;
        LONG policy;
    };

    GridOptions turns;
    turns.asymmetry = 0.3;
    turns.oneWayFraction = 0.2;
    turns.missingFraction = 0.1;
    turns.turnRestrictionFraction = 0.15;
    turns.turnCostFraction = 0.3;
    GridOptions plain;
    plain.oneWayFraction = 0.3;
    const Case cases[] = {
        {"one-ways, U-turns never", plain, UTurnPolicy::kNever},
        {"one-ways and turns, U-turns always", turns, UTurnPolicy::kAlways},
        {"one-ways and turns, U-turns at dead ends", turns, UTurnPolicy::kAtDeadEnds},
        {"one-ways and turns, U-turns at dead ends and intersections", turns,
         UTurnPolicy::kAtDeadEndsAndIntersections},
    };
    for (const Case& c : cases) {
        // Two seeds per case give two different random layouts, and both stay the same from run to
        // run.
        for (const uint32_t seed : {3u, 11u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            const NetworkResult grid =
                GenerateGrid({.rows = 6, .cols = 7, .spacing = 100.0, .seed = seed}, c.options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            // Decides both whether the mode applies the turn restriction and whether turn
            // connectors are expected among the transitions.
            const bool hasTurns = c.options.turnRestrictionFraction > 0.0;
            // Impedance and time name the same attribute, so weights 0 and 1 must come out equal,
            // while the distance is read from another one.
            ModeSettings settings{"Minutes", "Minutes", "Meters", {"Oneway"}, c.policy};
            if (hasTurns) {
                settings.restrictions.push_back("TurnRestriction");
                // Without a single turn in the generated grid, the case would not exercise the
                // turn connectors.
                ASSERT_GT(grid.network->TurnCount(), 0);
            }
            ASSERT_NO_FATAL_FAILURE(ExpectIndexMatchesForwardStar(grid.network, settings, hasTurns));
        }
    }
}

TEST(FlatRouteIndex, PortoRoadsHoldTheForwardStar) {
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    // The road files are shared data that may be absent; the test is then skipped with a message
    // instead of failing.
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    const NetworkResult porto = LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    // The empty distance name makes weight 2 FLT_MAX for all elements. The last argument is false
    // because no transition here is expected to pass a stored turn.
    ExpectIndexMatchesForwardStar(porto.network,
                                  {"Weight", "Weight", "", {"Oneway"}, UTurnPolicy::kAtDeadEnds}, false);
}

}  // namespace
}  // namespace host::testing
