#pragma once

// Fills a NetworkModel: sources, attributes and their evaluators, profiles and parameters, time zones, travel
// modes, junctions, edges, streets (one feature split into edges at junctions) and turns. The Add methods
// only record; Build() checks everything at once and either returns the network or names the first offending
// element, so a caller never sees a half-built network. One builder serves one thread.
//
// Defaults resolved by Build(): an edge or turn without a source goes to the first edge (turn) source
// declared, or to a source "Edges" ("Turns") added after the declared ones; a junction without a source
// belongs to the system-junctions source ("SystemJunctions", added last unless declared), which holds one
// feature per junction. A feature OID 0 takes the source's next OID. An edge without geometry is the straight
// segment between its junctions. Values not given are 0 (FALSE); a restriction attribute without a
// restriction-usage parameter gets "RestrictionUsage" = -1.0.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/model/NetworkModel.h"
#include "platform/geometry/model.h"
#include "platform/os/memory.h"

namespace host {

// A value of a junction or a turn.
struct ElementValue {
    int32_t attribute = 0;
    double value = 0.0;
};

// A value of both directions of an edge.
struct EdgeValue {
    int32_t attribute = 0;
    double along = 0.0;
    double against = 0.0;
};

struct JunctionSpec {
    double x = 0.0;
    double y = 0.0;
    double z = platform::geom::kNaN;
    // 0: the system-junctions source.
    int32_t sourceId = 0;
    int32_t featureOid = 0;
    std::vector<ElementValue> values;
};

struct EdgeSpec {
    int32_t fromJunction = 0;
    int32_t toJunction = 0;
    int32_t sourceId = 0;
    int32_t featureOid = 0;
    double fromPosition = 0.0;
    double toPosition = 1.0;
    // Empty: the straight segment between the junctions.
    platform::geom::Geometry geometry;
    std::vector<EdgeValue> values;
    bool skip = false;
    // Kind 3 only.
    bool shapeless = false;
    int32_t companion = 0;
    double companionFrom = 0.0;
    double companionTo = 0.0;
    std::vector<PositionMapPoint> positionMap;
};

struct TurnSpec {
    std::vector<DirectedEdge> edges;
    int32_t sourceId = 0;
    int32_t featureOid = 0;
    std::vector<ElementValue> values;
};

// A junction of a street at a fraction of the street's length.
struct StreetJunction {
    int32_t junction = 0;
    double position = 0.0;
};

class NetworkBuilder {
public:
    explicit NetworkBuilder(std::string name = "Network");

    // Network-wide settings.

    void SetName(std::string name) { name_ = std::move(name); }

    void SetKind(uint32_t kind) noexcept { kind_ = kind; }

    void SetSpatialReference(const SpatialReferenceSpec& spatialReference) noexcept {
        spatialReference_ = spatialReference;
    }

    // 1 (the default) or 0: the id of the first attribute.
    void SetAttributeIdBase(int32_t base) noexcept { attributeIdBase_ = base; }

    // Lets a directed edge be the first edge of one turn of three or more edges and an inner edge of another.
    void AllowTurnOverlaps(bool allow) noexcept { allowTurnOverlaps_ = allow; }

    // Sources: id 0 takes the next id above the largest so far. Returns the id.
    int32_t AddSource(std::string sourceName, SourceType type, bool locatable = true, int32_t id = 0);

    // Attributes: each returns the attribute's index.

    int32_t AddCostAttribute(std::string attributeName, Units units, bool useByDefault = true);

    int32_t AddDescriptor(std::string attributeName, Units units);

    int32_t AddRestriction(std::string attributeName,
                           double usage = kDefaultRestrictionUsage,
                           bool useByDefault = true);

    // levels L and the largest value of levels 1 .. L - 1.
    int32_t AddHierarchy(std::string attributeName, int32_t levels, std::vector<int32_t> maxValues);

    // The time-zone attribute (an integer descriptor) and zones appended to the network's zones, which are
    // indexed from 1 in the order they are added.
    int32_t AddTimeZones(std::string attributeName, std::vector<TimeZoneRule> rules);

    // Appends a zone to the network's zones; returns its index.
    int32_t AddTimeZone(const TimeZoneRule& rule);

    // Any attribute as given; its id, value columns and data type are set by Build().
    int32_t AddAttribute(NetworkAttribute attribute);

    void AddParameter(int32_t attribute, AttributeParameter parameter);

    void SetEvaluator(int32_t attribute, EvaluatorAssignment evaluator);

    void SetDefaultTurn(int32_t attribute, DefaultTurnRule rule);

    void AddProfile(int32_t attribute, TimeProfile profile);

    // A JSON object with at least a "name"; kept with its keys in their order.
    void AddTravelMode(std::string json);

    // Elements: each returns the new EID (or, for a street, the EIDs of its edges in order).

    int32_t AddJunction(double x, double y, double z = platform::geom::kNaN);

    int32_t AddJunction(JunctionSpec request);

    int32_t AddEdge(int32_t fromJunction,
                    int32_t toJunction,
                    std::vector<EdgeValue> values = {},
                    platform::geom::Geometry geometry = {});

    int32_t AddEdge(EdgeSpec request);

    // One feature along the polyline, split into an edge between each pair of consecutive junctions, which
    // must start at position 0, end at 1 and increase. Costs and descriptors of the whole street (declared
    // before the call) are shared among its edges in proportion to their length; other values are copied.
    std::vector<int32_t> AddStreet(const platform::geom::Geometry& polyline,
                                   const std::vector<StreetJunction>& junctions,
                                   const std::vector<EdgeValue>& values = {},
                                   int32_t sourceId = 0);

    int32_t AddTurn(std::vector<DirectedEdge> edges, std::vector<ElementValue> values = {});

    int32_t AddTurn(TurnSpec request);

    // Later values of the same attribute replace earlier ones.
    void SetJunctionValue(int32_t junction, int32_t attribute, double value);

    void SetEdgeValue(int32_t edge, int32_t attribute, double along, double against);

    void SetTurnValue(int32_t turn, int32_t attribute, double value);

    int32_t JunctionCount() const noexcept { return static_cast<int32_t>(junctions_.size()); }

    int32_t EdgeCount() const noexcept { return static_cast<int32_t>(edges_.size()); }

    int32_t TurnCount() const noexcept { return static_cast<int32_t>(turns_.size()); }

    int32_t AttributeCount() const noexcept { return static_cast<int32_t>(attributes_.size()); }

    // Checks and publishes the network. On success the builder is left empty (name and settings kept); on
    // failure it keeps everything, and the error names the first element found at fault.
    NetworkResult Build();

    // Gives the network of a successful result the build time, in place of the time of its build; only
    // for a result whose network nobody else holds yet (a reader's, before it returns). Readers of files
    // pass FilesBuildTime of their files.
    static void StampBuildTime(NetworkResult& result, uint32_t time) noexcept;

private:
    // What the steps of Build() settle for the later ones and for publishing: the sources with their
    // defaults, the checked attributes, each element's source and feature.
    struct BuildState;

    // The turn indexes of a finished model: turns by last and by first directed edge, turn participation.
    static void IndexTurns(NetworkModel& model);

    // The incident edges of each junction of a finished model.
    static void IndexIncidentEdges(NetworkModel& model);

    // The extent, build hash and build time of a finished model.
    static void StampBuild(NetworkModel& model);

    NetworkResult BuildChecked();

    // The steps of BuildChecked(), in order. A check returns the first error it finds (an empty result
    // when there is none) and records in the state what the later steps need.
    [[nodiscard]] NetworkResult CheckSettings(BuildState& state) const;
    [[nodiscard]] NetworkResult ResolveSources(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckAttributes(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckTimeZones(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckJunctions(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckEdges(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckTurns(BuildState& state) const;
    [[nodiscard]] NetworkResult CheckTravelModes(BuildState& state) const;
    // Each source's features and the elements they hold.
    [[nodiscard]] NetworkResult IndexFeatures(BuildState& state) const;
    // Moves the checked network into a new model and leaves the builder empty.
    [[nodiscard]] NetworkResult Publish(BuildState& state);

    // Parts of the steps.
    [[nodiscard]] NetworkResult CheckAttribute(BuildState& state, int32_t attribute) const;
    [[nodiscard]] NetworkResult CheckEvaluators(BuildState& state, int32_t attribute) const;
    // The fault of an evaluator's kind, or empty; a threshold evaluator takes the parameter's declared name.
    [[nodiscard]] std::string CheckEvaluatorKind(const NetworkAttribute& attribute,
                                                 int32_t index,
                                                 EvaluatorAssignment& evaluator) const;
    [[nodiscard]] NetworkResult CheckProfiles(const NetworkAttribute& attribute, int32_t index) const;
    template <typename Value>
    [[nodiscard]] NetworkResult CheckValues(const BuildState& state,
                                            ElementType type,
                                            int32_t eid,
                                            const std::vector<Value>& values) const;
    // The first edge of a turn of three or more edges is no inner edge of another.
    [[nodiscard]] NetworkResult CheckTurnOverlaps() const;
    // Sorts the edges of each feature by position and checks that they do not overlap.
    [[nodiscard]] NetworkResult OrderFeatureEdges(BuildState& state) const;
    void SizeValueColumns(std::vector<NetworkAttribute>& attributes) const;
    void CopyJunctions(NetworkModel& model, BuildState& state) const;
    void CopyEdges(NetworkModel& model, BuildState& state) const;
    void CopyTurns(NetworkModel& model, BuildState& state) const;
    // Empties the builder; its settings stay.
    void Clear();

    void Defer(ErrorSubject subject, int32_t subjectId, std::string message);

    std::string name_;
    uint32_t kind_ = kKindPlain;
    SpatialReferenceSpec spatialReference_;
    int32_t attributeIdBase_ = 1;
    bool allowTurnOverlaps_ = false;
    std::vector<NetworkSource> sources_;
    std::vector<NetworkAttribute> attributes_;
    std::vector<TimeZoneRule> timeZones_;
    int32_t timeZoneAttribute_ = -1;
    std::vector<std::string> travelModes_;
    // The element records, whose number a file decides, live on the allocation hook so that tests can bound
    // and fail what a reader allocates.
    std::vector<JunctionSpec, platform::mem::Allocator<JunctionSpec>> junctions_;
    std::vector<EdgeSpec, platform::mem::Allocator<EdgeSpec>> edges_;
    // Per edge: the first edge of the street it continues, or 0; such an edge shares that edge's feature.
    std::vector<int32_t, platform::mem::Allocator<int32_t>> streetFirstEdge_;
    std::vector<TurnSpec, platform::mem::Allocator<TurnSpec>> turns_;
    // The first error an Add method found; Build() reports it.
    NetworkError deferred_;
};

}  // namespace host
