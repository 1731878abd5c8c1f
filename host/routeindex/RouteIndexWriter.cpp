/*
 * Turns a network model and a travel mode into the arrays of a route index, and writes such arrays
 * out as nine binary files. Building runs in a fixed order of ids, elements, weights and
 * adjacency, because the adjacency step reads the weights and appends extra turns to arrays the
 * earlier steps filled. Elements come in four kinds, numbered 0 for junctions, 1 for edge
 * elements, 2 for turns and 3 for bypass paths, and Count gives the size of each. Each writer
 * gathers its file in a Bytes buffer and touches the disk only at its end, after its own checks.
 */
#include "host/routeindex/RouteIndexWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/interfaces/collections.h"
#include "host/model/ForwardStarState.h"
#include "host/network/Adjacencies.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

namespace host::routeindex {

namespace {

// Little-endian bytes of one file.
class Bytes {
public:
    void u64(uint64_t v) { Put(&v, sizeof v); }

    void u32(uint32_t v) { Put(&v, sizeof v); }

    void u8(uint8_t v) { Put(&v, sizeof v); }

    void f32(float v) { Put(&v, sizeof v); }

    void zeros(size_t n) { bytes_.append(n, '\0'); }

    // Adds neither a length nor a terminator, so a caller whose reader must find the end writes
    // the size first, as WriteTravelModes does for the JSON text.
    void text(const std::string& t) { bytes_.append(t); }

    // Copies the elements just as they lie in memory, so T must be a plain number type; a struct
    // would bring its padding along. No count is written either.
    template <typename T>
    void array(const std::vector<T>& values) {
        // data() of an empty vector may be null, so nothing is passed on in that case.
        if (!values.empty()) {
            Put(values.data(), values.size() * sizeof(T));
        }
    }

    // values padded with kNoIndexId to length.
    void padded(const std::vector<uint32_t>& values, size_t length) {
        // Values longer than length would be written whole and shift everything behind them;
        // WriteIdMap avoids this by passing the larger of two sizes.
        array(values);
        for (size_t i = values.size(); i < length; ++i) {
            u32(kNoIndexId);
        }
    }

    // Replaces an existing file. The one test after the write covers a failed open too, since
    // writing to a stream that is not open sets its failure state.
    void WriteTo(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }

private:
    void Put(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }

    std::string bytes_;
};

// The writers call this before their WriteTo, so a description that fails a check leaves the file
// of that writer as it was.
void Require(bool condition, const char* what) {
    if (!condition) {
        throw std::invalid_argument(what);
    }
}

// The default branch serves kind 3, which has a count but no data array. File headers and array
// sizes both come from here, so an array that grows changes the written counts with it.
uint64_t Count(uint32_t kind, const RouteIndexDescription& d) {
    switch (kind) {
        case 0:
            return d.junctionData.size();
        case 1:
            return d.edgeData.size();
        case 2:
            return d.turnData.size();
        default:
            return d.bypassPathCount;
    }
}

void WriteTravelModes(const RouteIndexDescription& d, const std::string& path) {
    Bytes b;
    b.u64(d.version);
    b.u64(d.travelModes.size());
    b.u64(d.buildTime);
    for (const RouteIndexDescription::TravelModeRecord& record : d.travelModes) {
        // Only one count is written for both lists, so a reader could not tell where the second
        // begins if their lengths differed.
        Require(record.firstWeights.size() == record.secondWeights.size(), "weight lists of unequal length");
        b.u64(record.json.size());
        b.text(record.json);
        b.u64(record.firstWeights.size());
        b.array(record.firstWeights);
        b.array(record.secondWeights);
    }
    b.WriteTo(path);
}

// The file holds one length per kind, used by both directions of its map, so the shorter direction
// is padded. With 3 junctions, FillIdMap makes 4 entries one way and 3 the other: a is 4 and the
// second gets one kNoIndexId.
void WriteIdMap(const RouteIndexDescription& d, const std::string& path) {
    const size_t a = std::max(d.junctionToIndex.size(), d.indexToJunction.size());
    const size_t e = std::max(d.edgeToIndex.size(), d.indexToEdge.size());
    // Turns added by AddImpassableTransitions lengthen indexToTurn alone. With 4 network turns and
    // 3 added ones the sizes are 5 and 7, so t is 7 and turnToIndex gets two pads, while turnBound
    // still says 4.
    const size_t t = std::max(d.turnToIndex.size(), d.indexToTurn.size());
    Bytes b;
    b.u64(4);
    b.u64(d.junctionBound);
    b.u64(d.networkEdgeCount);
    b.u64(d.turnBound);
    b.u64(a);
    b.u64(e);
    b.u64(t);
    b.padded(d.junctionToIndex, a);
    b.padded(d.edgeToIndex, e);
    b.padded(d.turnToIndex, t);
    b.padded(d.indexToJunction, a);
    b.padded(d.indexToEdge, e);
    b.padded(d.indexToTurn, t);
    b.WriteTo(path);
}

void WriteElements(const RouteIndexDescription& d, const std::string& path) {
    // Offsets need one closing entry beyond the last edge element so that every list has an end.
    // No offsets at all is also valid, and is what FillTurnLists leaves when there are no turns.
    Require(d.turnOffsets.empty() || d.turnOffsets.size() == d.edgeData.size() + 1, "turn offsets");
    constexpr uint64_t kWidths[4] = {4, 1, 8, 1};
    Bytes b;
    b.u64(4);
    for (uint32_t kind = 0; kind < 4; ++kind) {
        b.u64(kWidths[kind]);
        b.u64(Count(kind, d));
        b.u8(kind == 3 ? 1 : 0);
        // Fills the flag byte up to eight, making each kind's record 24 bytes and keeping the
        // 64-bit numbers of the next one aligned.
        b.zeros(7);
    }
    b.u32(static_cast<uint32_t>(d.turnOffsets.size()));
    b.u32(static_cast<uint32_t>(d.turnIds.size()));
    b.array(d.junctionData);
    b.array(d.edgeData);
    b.array(d.turnData);
    b.array(d.turnOffsets);
    b.array(d.turnIds);
    b.WriteTo(path);
}

// Writes the headers of all weights first and the values after them, in the same order of weight
// and then kind. The stored flags in the headers tell which value arrays follow.
void WriteWeights(const RouteIndexDescription& d, const std::string& path) {
    Bytes b;
    b.u64(4);
    b.u64(4);
    b.u64(d.weights.size());
    for (uint32_t kind = 0; kind < 4; ++kind) {
        b.u64(Count(kind, d));
    }
    for (const RouteIndexDescription::Weight& weight : d.weights) {
        for (const RouteIndexDescription::WeightOfKind& k : weight) {
            b.f32(k.defaultValue);
            b.u8(k.stored ? 1 : 0);
            // Pads a record to 8 bytes: 4 for the default, 1 for the flag and 3 zeros. Three
            // weights of four kinds thus take 96 bytes.
            b.zeros(3);
        }
    }
    for (const RouteIndexDescription::Weight& weight : d.weights) {
        for (uint32_t kind = 0; kind < 4; ++kind) {
            const RouteIndexDescription::WeightOfKind& k = weight[kind];
            // A kind without elements may be marked as stored and still adds nothing, so its
            // values are not checked. For the others the size must match, because the values carry
            // no length of their own.
            if (k.stored && Count(kind, d) != 0) {
                Require(k.values.size() == Count(kind, d), "stored weights of the wrong count");
                b.array(k.values);
            }
        }
    }
    b.WriteTo(path);
}

void WriteAdjacency(const RouteIndexDescription::AdjacencySet& set, const std::string& path) {
    Bytes b;
    b.u64(4);
    b.u64(8);
    b.u64(set.entries.size());
    b.u64(set.offsets.size());
    b.array(set.entries);
    b.array(set.offsets);
    b.WriteTo(path);
}

void WriteLabels(const RouteIndexDescription& d, const std::string& path) {
    // Labels follow their own order of kinds: edge elements, bypass paths, junctions, turns.
    // BuildFlatRouteIndex fills its slots by the same order, so the two must change together.
    constexpr uint32_t kKindOfSlot[4] = {1, 3, 0, 2};
    Bytes b;
    b.u64(4);
    b.u64(1);
    b.u64(d.labelThresholds.size());
    for (uint32_t slot = 0; slot < 4; ++slot) {
        b.u64(Count(kKindOfSlot[slot], d));
    }
    b.array(d.labelThresholds);
    for (uint32_t slot = 0; slot < 4; ++slot) {
        // Each element has one label per threshold: 10 edge elements and 2 thresholds need 20
        // labels in slot 0.
        Require(d.labels[slot].size() == Count(kKindOfSlot[slot], d) * d.labelThresholds.size(), "labels");
        b.array(d.labels[slot]);
    }
    b.WriteTo(path);
}

// All list lengths come before the first list, so a reader can work out where each one starts.
void WritePathWeights(const RouteIndexDescription& d, const std::string& path) {
    Bytes b;
    b.u64(4);
    b.u64(4);
    b.u64(d.pathWeights.size());
    for (const std::vector<uint64_t>& entries : d.pathWeights) {
        b.u64(entries.size());
    }
    for (const std::vector<uint64_t>& entries : d.pathWeights) {
        b.array(entries);
    }
    b.WriteTo(path);
}

// The header is the edge element count three times over, followed by the order without a length of
// its own.
void WriteOrder(const RouteIndexDescription& d, const std::string& path) {
    Bytes b;
    for (int word = 0; word < 3; ++word) {
        b.u32(static_cast<uint32_t>(d.edgeData.size()));
    }
    b.array(d.order);
    b.WriteTo(path);
}

// The text of a BSTR getter of the mode; empty when it fails.
template <typename Getter>
std::string Text(Getter getter) {
    HxCore::BString value;
    if (FAILED(getter(&value))) {
        return {};
    }
    return platform::text::ToUtf8(value.View());
}

// The flat index's view of a travel mode: attribute indexes of its weights and restrictions.
struct ModeView {
    // Attribute indexes for impedance, time and distance, in that order, which is also the order
    // of the weights in the index. -1 means no attribute, and ElementWeight turns it into
    // kImpassable.
    int32_t weights[3] = {-1, -1, -1};
    std::vector<int32_t> restrictions;
    int32_t uturnPolicy = 1;
    std::string json;
};

// Reads everything needed from the COM object once, so the later steps work on plain values and
// the model alone.
ModeView ViewOf(const NetworkModel& model, ITravelMode* mode) {
    if (!mode) {
        throw std::invalid_argument("no travel mode");
    }
    ModeView view;
    const std::string names[3] = {Text([&](BSTR* v) { return mode->get_ImpedanceAttributeName(v); }),
                                  Text([&](BSTR* v) { return mode->get_TimeAttributeName(v); }),
                                  Text([&](BSTR* v) { return mode->get_DistanceAttributeName(v); })};
    for (size_t w = 0; w < 3; ++w) {
        // A getter that fails and one that gives an empty name end up alike, as -1, without a
        // lookup.
        view.weights[w] = names[w].empty() ? -1 : model.FindAttribute(names[w]);
    }
    ComPtr<IStringArray> restrictions;
    if (SUCCEEDED(mode->get_RestrictionAttributeNames(restrictions.GetAddressOf())) && restrictions) {
        LONG count = 0;
        (void)restrictions->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            const std::string name = Text([&](BSTR* v) { return restrictions->get_Element(i, v); });
            // A restriction the network does not have is dropped and so restricts nothing.
            if (const int32_t attribute = model.FindAttribute(name); attribute >= 0) {
                view.restrictions.push_back(attribute);
            }
        }
    }
    LONG policy = 1;
    if (SUCCEEDED(mode->get_UTurnPolicy(&policy))) {
        view.uturnPolicy = policy;
    }
    view.json = Text([&](BSTR* v) { return mode->ToJSON(v); });
    return view;
}

// Puts the two directions of an edge side by side, against after along: edge 5 gives 8 along and 9
// against. Edge ids start at 1, so id 0 must not get here.
uint32_t EdgeElement(DirectedEdge edge) {
    return 2 * static_cast<uint32_t>(edge.eid - 1) + (edge.direction == Direction::Against ? 1 : 0);
}

// The weight of an element: its value, or kImpassable when restricted, negative or unknown.
float ElementWeight(const NetworkModel& model,
                    const ModeView& view,
                    int32_t attribute,
                    ElementType type,
                    int32_t eid,
                    Direction direction) {
    if (attribute < 0) {
        return kImpassable;
    }
    // Restrictions come before the value, so one nonzero restriction makes the element impassable
    // in all three weights, whatever its cost.
    for (const int32_t r : view.restrictions) {
        if (model.Value(r, type, eid, direction) != 0.0) {
            return kImpassable;
        }
    }
    const double value = model.Value(attribute, type, eid, direction);
    // Written so that a NaN fails both comparisons and becomes kImpassable, like negative values
    // and those at or above that limit.
    return value >= 0.0 && value < static_cast<double>(kImpassable) ? static_cast<float>(value) : kImpassable;
}

// Fills both directions of the map between network ids, which start at 1, and index elements,
// which start at 0. Slot 0 of each map from ids keeps kNoIndexId, as no network element has that
// id.
void FillIdMap(const NetworkModel& model, RouteIndexDescription& d) {
    const auto j = static_cast<uint32_t>(model.JunctionCount());
    const auto e = static_cast<uint32_t>(model.EdgeCount());
    const auto t = static_cast<uint32_t>(model.TurnCount());
    d.junctionBound = j;
    d.networkEdgeCount = e;
    d.turnBound = t;
    d.junctionToIndex.assign(j + 1, kNoIndexId);
    d.indexToJunction.resize(j);
    for (uint32_t eid = 1; eid <= j; ++eid) {
        d.junctionToIndex[eid] = eid - 1;
        d.indexToJunction[eid - 1] = eid;
    }
    // Ids of the against direction follow those of the along direction with a gap of one. For 3
    // edges the map has 8 slots: 1 to 3 are along, 5 to 7 against, and slots 0 and 4 keep
    // kNoIndexId. Edge 2 against is id 6 and maps to index 3.
    d.edgeToIndex.assign(2 * size_t{e} + 2, kNoIndexId);
    d.indexToEdge.resize(2 * size_t{e});
    for (uint32_t eid = 1; eid <= e; ++eid) {
        d.edgeToIndex[eid] = 2 * (eid - 1);
        d.edgeToIndex[eid + 1 + e] = 2 * (eid - 1) + 1;
        d.indexToEdge[2 * (eid - 1)] = eid;
        d.indexToEdge[2 * (eid - 1) + 1] = eid + 1 + e;
    }
    d.turnToIndex.assign(t + 1, kNoIndexId);
    d.indexToTurn.resize(t);
    for (uint32_t eid = 1; eid <= t; ++eid) {
        d.turnToIndex[eid] = eid - 1;
        d.indexToTurn[eid - 1] = eid;
    }
}

void FillElements(const NetworkModel& model, RouteIndexDescription& d) {
    const size_t edgeElements = 2 * static_cast<size_t>(model.EdgeCount());
    d.junctionData.assign(static_cast<size_t>(model.JunctionCount()), kNoIndexId);
    // Runs from the highest edge element down, against before along, so later writes overwrite
    // earlier ones and the lowest element ending at a junction remains. A junction where no edge
    // ends keeps kNoIndexId.
    for (int32_t eid = model.EdgeCount(); eid >= 1; --eid) {
        for (const Direction direction : {Direction::Against, Direction::Along}) {
            const DirectedEdge edge{eid, direction};
            d.junctionData[static_cast<size_t>(model.EndJunction(edge) - 1)] = EdgeElement(edge);
        }
    }
    d.edgeData.assign(edgeElements, 0x10);
    for (int32_t eid = 1; eid <= model.TurnCount(); ++eid) {
        const Turn& turn = model.TurnAt(eid);
        // A turn over more than two edges is reduced to its first and last edge. Elements 3 and 6
        // pack into 3 in the low half and 6 in the high half.
        const uint32_t from = EdgeElement(turn.edges.front());
        const uint32_t to = EdgeElement(turn.edges.back());
        d.turnData.push_back(uint64_t{from} | (uint64_t{to} << 32));
    }
}

// Pushes values in the order of the element numbers, since a value is found by its position alone.
// Kind 3 is left unstored, as the flat index has no bypass paths.
void FillWeights(const NetworkModel& model, const ModeView& view, RouteIndexDescription& d) {
    d.weights.resize(3);
    for (size_t w = 0; w < 3; ++w) {
        RouteIndexDescription::Weight& weight = d.weights[w];
        const int32_t attribute = view.weights[w];
        for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
            weight[0].values.push_back(
                ElementWeight(model, view, attribute, ElementType::Junction, j, Direction::None));
        }
        for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
            // Along before against, to match EdgeElement; the other order would swap the costs of
            // the two directions.
            for (const Direction direction : {Direction::Along, Direction::Against}) {
                weight[1].values.push_back(
                    ElementWeight(model, view, attribute, ElementType::Edge, eid, direction));
            }
        }
        for (int32_t eid = 1; eid <= model.TurnCount(); ++eid) {
            weight[2].values.push_back(
                ElementWeight(model, view, attribute, ElementType::Turn, eid, Direction::None));
        }
        for (size_t kind = 0; kind < 3; ++kind) {
            weight[kind].stored = true;
        }
    }
}

// Gives every transition at a junction that the forward star does not list (a prohibited turn or U-turn) a
// turn connector of cost kImpassable, so that a search starting from a junction reaches every edge element
// there through the one element its junction data names: the network's restricted turn of that pair when
// there is one, else a turn past the network's turns that maps to no network turn.
void AddImpassableTransitions(const NetworkModel& model,
                              RouteIndexDescription& d,
                              std::vector<std::vector<uint64_t>>& runs) {
    std::unordered_map<uint64_t, uint32_t> storedTurn;
    for (uint32_t t = 0; t < d.turnData.size(); ++t) {
        // The mask clears the top bit, so the key has the same form as the pairs built below. When
        // several turns share a pair, emplace keeps the one with the lowest number.
        storedTurn.emplace(d.turnData[t] & 0x7FFFFFFFFFFFFFFFull, t);
    }
    std::unordered_set<uint64_t> carried;
    for (uint32_t from = 0; from < runs.size(); ++from) {
        for (const uint64_t entry : runs[from]) {
            // Each transition stands in two runs; reading only the entries with flag 1 takes it
            // once, from the side of the element it leaves.
            if ((entry & kDirectionFlag1) != 0) {
                // Reads the target element back from the 28 bits that start at bit 34 of the
                // entry. From 3 to 6 gives the key 3 | 6 << 32, the form used in turnData.
                carried.insert(uint64_t{from} | (((entry >> 34) & 0x0FFFFFFF) << 32));
            }
        }
    }
    std::vector<std::vector<uint32_t>> arriving(static_cast<size_t>(model.JunctionCount()) + 1);
    std::vector<std::vector<uint32_t>> leaving(static_cast<size_t>(model.JunctionCount()) + 1);
    for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge edge{eid, direction};
            arriving[static_cast<size_t>(model.EndJunction(edge))].push_back(EdgeElement(edge));
            leaving[static_cast<size_t>(model.StartJunction(edge))].push_back(EdgeElement(edge));
        }
    }
    // Tries every pair of an arriving and a leaving element. Where three edges with distinct far
    // ends meet, that is 9 pairs, 3 of them U-turns; if the forward star listed 6, the other 3 are
    // added here. Position 0 stays empty, as junction ids start at 1.
    for (size_t j = 1; j < arriving.size(); ++j) {
        for (const uint32_t from : arriving[j]) {
            for (const uint32_t to : leaving[j]) {
                const uint64_t pair = uint64_t{from} | (uint64_t{to} << 32);
                if (carried.count(pair) != 0) {
                    continue;
                }
                uint32_t turn = 0;
                // A stored turn serves only when it is impassable itself (a restricted turn); the forward
                // star may leave out a passable one for another reason.
                const auto stored = storedTurn.find(pair);
                // Weight 0 alone decides. Its turn values are indexed by the same number as
                // turnData, so FillWeights must have run before.
                if (stored != storedTurn.end() && d.weights[0][2].values[stored->second] == kImpassable) {
                    turn = stored->second;
                } else {
                    // The new turn takes the next free number, so turnData, indexToTurn and the
                    // turn values of every weight must each grow by one here; otherwise later
                    // turns would read another turn's entry and WriteWeights would reject the
                    // counts.
                    turn = static_cast<uint32_t>(d.turnData.size());
                    d.turnData.push_back(pair);
                    d.indexToTurn.push_back(kNoIndexId);
                    for (RouteIndexDescription::Weight& weight : d.weights) {
                        weight[2].values.push_back(kImpassable);
                    }
                }
                runs[from].push_back(MakeAdjacencyEntry(turn, kConnectorTurn, to, kDirectionFlag1));
                runs[to].push_back(MakeAdjacencyEntry(turn, kConnectorTurn, from, kDirectionFlag2));
            }
        }
    }
}

// The per-element lists of the turns touching each edge element.
void FillTurnLists(RouteIndexDescription& d) {
    // Must run after AddImpassableTransitions, so that the turns added there are listed too.
    if (d.turnData.empty()) {
        return;
    }
    std::vector<std::vector<uint32_t>> touching(d.edgeData.size());
    for (uint32_t t = 0; t < d.turnData.size(); ++t) {
        const auto from = static_cast<uint32_t>(d.turnData[t]);
        const auto to = static_cast<uint32_t>((d.turnData[t] >> 32) & 0x7FFFFFFF);
        touching[from].push_back(t);
        // A turn that starts and ends on the same element is listed once.
        if (to != from) {
            touching[to].push_back(t);
        }
    }
    for (const std::vector<uint32_t>& turns : touching) {
        // Each offset is the total before the element's own turns. Lists of 2, 0 and 1 turns give
        // offsets 0, 2, 2 and, from the closing push below, 3.
        d.turnOffsets.push_back(static_cast<uint32_t>(d.turnIds.size()));
        d.turnIds.insert(d.turnIds.end(), turns.begin(), turns.end());
    }
    d.turnOffsets.push_back(static_cast<uint32_t>(d.turnIds.size()));
}

// Collects the arcs in one run per edge element and flattens the runs at the end. Runs are needed
// because an arc is also entered at its target, which may come before or after the element being
// visited.
void FillAdjacency(std::shared_ptr<const NetworkModel> model,
                   const ModeView& view,
                   RouteIndexDescription& d) {
    const size_t edgeElements = 2 * static_cast<size_t>(model->EdgeCount());
    std::vector<std::vector<uint64_t>> runs(edgeElements);
    const ForwardStarState state(model);
    TraversalSettings settings;
    settings.forward = true;
    settings.uturnPolicy = view.uturnPolicy;
    settings.restrictions = view.restrictions;
    AdjacencyListing listing;
    for (int32_t eid = 1; eid <= model->EdgeCount(); ++eid) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge arrival{eid, direction};
            const int32_t junction = model->EndJunction(arrival);
            ListAdjacencies(state, settings, junction, arrival, std::nullopt, &listing);
            const uint32_t from = EdgeElement(arrival);
            for (const AdjacencyEntry& entry : listing.entries) {
                const uint32_t to = EdgeElement(entry.edge);
                const bool turn = entry.turn != 0;
                // Network turns and junctions count from 1 and index elements from 0, hence the -
                // 1 on both; entry.turn is 0 when the transition passes no stored turn.
                const auto connector = static_cast<uint32_t>(turn ? entry.turn - 1 : junction - 1);
                const uint64_t type = turn ? kConnectorTurn : kConnectorJunction;
                runs[from].push_back(MakeAdjacencyEntry(connector, type, to, kDirectionFlag1));
                runs[to].push_back(MakeAdjacencyEntry(connector, type, from, kDirectionFlag2));
            }
        }
    }
    // Needs the complete runs to see which transitions are absent, and has to finish before they
    // are flattened below.
    AddImpassableTransitions(*model, d, runs);
    FillTurnLists(d);
    RouteIndexDescription::AdjacencySet& set = d.adjacency[0];
    for (const std::vector<uint64_t>& run : runs) {
        // One start per edge element and, unlike turnOffsets, no closing entry; the last run ends
        // where the entries end.
        set.offsets.push_back(static_cast<uint32_t>(set.entries.size()));
        set.entries.insert(set.entries.end(), run.begin(), run.end());
    }
    // Set 1 has no arcs but still gets an offset for each edge element, all pointing at 0.
    d.adjacency[1].offsets.assign(edgeElements, 0);
}

}  // namespace

// The files are written one after another, so an exception part way leaves the earlier ones in
// place and the set incomplete.
void WriteRouteIndexFiles(const RouteIndexDescription& description, const std::string& basePath) {
    WriteTravelModes(description, basePath + ".tix");
    WriteIdMap(description, basePath + ".iix");
    WriteElements(description, basePath + ".eix");
    WriteWeights(description, basePath + ".wix");
    WriteAdjacency(description.adjacency[0], basePath + ".aix.0");
    WriteAdjacency(description.adjacency[1], basePath + ".aix.1");
    WriteLabels(description, basePath + ".lix");
    WritePathWeights(description, basePath + ".pix");
    WriteOrder(description, basePath + ".graph.iperm");
}

RouteIndexDescription BuildFlatRouteIndex(std::shared_ptr<const NetworkModel> model,
                                          ITravelMode* mode,
                                          uint64_t buildTime) {
    if (!model) {
        throw std::invalid_argument("no network model");
    }
    const ModeView view = ViewOf(*model, mode);
    // 1 << 27 edges make 1 << 28 edge elements, the highest being 0x0FFFFFFF. That is the largest
    // number the 28-bit target field read in AddImpassableTransitions can hold.
    if (model->EdgeCount() > (1 << 27)) {
        throw std::invalid_argument("too many edges for a route index");
    }
    RouteIndexDescription d;
    // The order of these four calls matters: FillAdjacency extends the turn arrays of the first
    // three and tests the turn values of weight 0.
    FillIdMap(*model, d);
    FillElements(*model, d);
    FillWeights(*model, view, d);
    FillAdjacency(model, view, d);
    d.labelThresholds = {0xFFFFFFFF};
    for (uint32_t slot = 0; slot < 4; ++slot) {
        // Slots follow the kind order of WriteLabels, and slot 1, the bypass paths, is empty. With
        // a single threshold the label count equals the element count; turns are counted here
        // after the added ones.
        const size_t count = slot == 0   ? d.edgeData.size()
                             : slot == 2 ? d.junctionData.size()
                             : slot == 3 ? d.turnData.size()
                                         : 0;
        d.labels[slot].assign(count, 0);
    }
    d.pathWeights.resize(3);
    for (uint32_t e = 0; e < d.edgeData.size(); ++e) {
        d.order.push_back(e);
    }
    d.buildTime = buildTime;
    // Per weight the id of the network attribute it holds: a solve finds the weight of each of its
    // attributes by these ids. A weight the travel mode gives no attribute (no time or no distance
    // attribute) is not listed.
    RouteIndexDescription::TravelModeRecord record{view.json, {}, {}};
    // A mode without a time attribute gets the first list {0, 2}; weight 1 is still in the index,
    // filled with kImpassable.
    for (uint64_t w = 0; w < 3; ++w) {
        if (view.weights[w] >= 0) {
            record.firstWeights.push_back(w);
            record.secondWeights.push_back(static_cast<uint64_t>(model->Attribute(view.weights[w]).id));
        }
    }
    d.travelModes.push_back(std::move(record));
    return d;
}

}  // namespace host::routeindex
