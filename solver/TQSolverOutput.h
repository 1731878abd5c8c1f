#pragma once

// TQSolverOutput: the base of the solvers' output writers. Bound to a solve context, it decides which network
// attributes the output reports (the impedance attribute, the accumulate attributes and, with a street
// directions agent, the travel mode's distance and time attributes), reads their values at junctions, edge
// portions and turns (by time of day when a start time is set), creates or reopens the context's traversal
// result with its classes and "Attr_" / "Cumul_" fields, and writes the junction, edge and turn rows of each
// output path. A derived writer adds its own output classes and stamps every traversal row with its path
// identifier (StampTraversalRow).
//
// Order of use: construct; Bind once; CreateTraversalResult, CreateTraversalResultClass for each location
// class and AddTraversalAttributeFields (or ReleaseTraversalResult when no traversal result is wanted); per
// path OpenTraversalRowCursors, the Append operations in path order, CloseTraversalResult; after all output
// CompleteTraversalResult. Every operation stops at the first failure and returns it; rows inserted before
// stay. Value vectors hold one double per output attribute in attribute order, flag vectors one byte per
// soft restriction; a cumulative vector is the caller's and is updated in place. Positions are fractions
// along an edge in its traversal direction. One writer serves one solve on one thread; it is not copied.

#include <cstdint>
#include <span>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/stringarray.h"
#include "platform/hxcore/variant.h"

#include "containers/HeapArray.h"
#include "solver/PathEdge.h"
#include "solver/SearchLocation.h"
#include "solver/interfaces/output_settings.h"

namespace meridane {

class TQSolverOutput {
public:
    using SearchLocation = solver::SearchLocation;

    // The registry key and value that keep a new traversal result out of scratch workspaces when non-zero.
    static constexpr const OLECHAR* kSettingsKey = u"Software\\ZANT\\Meridane";
    static constexpr const OLECHAR* kAlwaysUseMemory = u"AlwaysUseMemory";

    // Creates the writer's two host lists; throws std::bad_alloc when an array or a list cannot be made.
    TQSolverOutput();
    virtual ~TQSolverOutput();

    TQSolverOutput(const TQSolverOutput&) = delete;
    TQSolverOutput& operator=(const TQSolverOutput&) = delete;

    // Writes the derived writer's current path identifier into its identifier field of the row; elementType
    // is 1 (junction), 2 (edge) or 3 (turn). Called once for every traversal row, after its values and
    // before its standard fields.
    virtual HRESULT StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept = 0;

    // Output attributes and element values

    // networkQuery is the solver's forward star (may be null: elements are then read on the plain network
    // and edges have no cost intervals). With edgeIntervalFlag an edge is split into rows at the bounds of
    // its cost intervals and a partial edge's value excludes the point values at its ends; with
    // softRestrictionFlag the solver's soft restrictions are reported. The settings come from the context's
    // solver through ITQSolverOutputSettings. E_POINTER for a null context; 0x80045021 with message 1064 for
    // a context without a network dataset; E_UNEXPECTED with message 1054 when the solver does not answer the
    // settings interface or the network lacks the impedance attribute.
    [[nodiscard]] HRESULT Bind(ISolveContext* context,
                               IForwardStar* networkQuery,
                               uint8_t edgeIntervalFlag,
                               uint8_t softRestrictionFlag) noexcept;

    // Empties names and appends prefix + name for every output attribute.
    HRESULT GetPrefixedAttributeNames(std::u16string_view prefix, HxCore::StringArray* names) const noexcept;

    // The values of one junction, edge portion [fromPosition, toPosition] or turn (the one pathEdge takes
    // from previousPathEdge) into values and flags; cumulative gives the time at which the element is met.
    [[nodiscard]] HRESULT ReadJunctionValues(LONG junctionId,
                                             std::span<const double> cumulative,
                                             std::span<double> values,
                                             std::span<uint8_t> flags,
                                             bool forward) noexcept;
    [[nodiscard]] HRESULT ReadEdgeValues(LONG edgeId,
                                         LONG direction,
                                         double fromPosition,
                                         double toPosition,
                                         std::span<const double> cumulative,
                                         std::span<double> values,
                                         std::span<uint8_t> flags,
                                         bool forward) noexcept;
    [[nodiscard]] HRESULT ReadTurnValues(const PathEdge& pathEdge,
                                         const PathEdge& previousPathEdge,
                                         std::span<const double> cumulative,
                                         std::span<double> values,
                                         std::span<uint8_t> flags,
                                         bool forward) noexcept;

    // Adds to cumulative what a path that stays on one edge from `from` to `to` costs, then addedValues.
    [[nodiscard]] HRESULT AccumulateStepValues(const SearchLocation& from,
                                               const SearchLocation& to,
                                               std::span<const double> addedValues,
                                               const PathEdge& pathEdge,
                                               std::span<double> cumulative,
                                               bool forward) noexcept;
    // Adds to cumulative what one edge of a longer path costs: the from location's junction (first edge
    // only), the turn from the previous edge, the portion, and the end junction or the to location with
    // addedValues (last edge only). E_UNEXPECTED when the positions run against the accumulation.
    [[nodiscard]] HRESULT AccumulateEdgeValues(const SearchLocation* fromLocation,
                                               double fromPosition,
                                               double toPosition,
                                               const SearchLocation* toLocation,
                                               std::span<const double> addedValues,
                                               const PathEdge& pathEdge,
                                               const PathEdge* previousPathEdge,
                                               std::span<double> cumulative,
                                               bool forward) noexcept;

    // The time-zone index of the location's junction, or of its edge in the direction it faces.
    [[nodiscard]] HRESULT GetLocationTimeZone(const SearchLocation& location, LONG* timeZone) noexcept;

    // Traversal result and its classes

    // Creates the context's traversal result (useScratch non-zero: it may live in a scratch workspace,
    // unless AlwaysUseMemory is set) with its "ND_" source classes, "ImplicitTurns" and "MidspanJunctions",
    // or reopens and clears the one the context holds.
    [[nodiscard]] HRESULT CreateTraversalResult(int16_t useScratch) noexcept;
    // The id of a junction class for a location class (found by name on a reopened result, else created
    // with locationClass's spatial reference when one is given).
    [[nodiscard]] HRESULT CreateTraversalResultClass(std::u16string_view name,
                                                     ITable* locationClass,
                                                     LONG* classId) noexcept;
    // Appends the output fields to ownFields and gives the result's junction, edge and turn classes those
    // fields (on a reopened result, replacing every field that is not required).
    [[nodiscard]] HRESULT AddTraversalAttributeFields(IFields* ownFields) noexcept;
    // The field collections the three traversal classes would have, without a traversal result.
    [[nodiscard]] HRESULT GetTraversalResultClasses(IFields* ownFields,
                                                    IFields** junctionClasses,
                                                    IFields** edgeClasses,
                                                    IFields** turnClasses) noexcept;
    // The same for a writer of routes, whose own field is kRouteIdField; the collections are handed out as
    // IUnknown, and the out-pointers are left as they were after a failure.
    [[nodiscard]] HRESULT GetRouteTraversalResultClasses(IUnknown** junctionClasses,
                                                         IUnknown** edgeClasses,
                                                         IUnknown** turnClasses) noexcept;
    // The integer field that the writers of routes add to the traversal classes: the row's route.
    static constexpr std::u16string_view kRouteIdField = u"RouteID";
    // A new field collection holding kRouteIdField. E_POINTER for a null out-pointer; *fields is null after
    // a failure.
    [[nodiscard]] static HRESULT CreateRouteIdFields(IFields** fields) noexcept;
    // Detaches the traversal result from the context and releases it.
    [[nodiscard]] HRESULT ReleaseTraversalResult() noexcept;
    // Marks the traversal result complete; S_OK without one.
    [[nodiscard]] HRESULT CompleteTraversalResult() noexcept;

    // Traversal row writing

    [[nodiscard]] HRESULT OpenTraversalRowCursors() noexcept;
    // One junction row for a location (values as its "Attr_" values); rowId receives its object id.
    [[nodiscard]] HRESULT AppendTraversedJunction(const SearchLocation& location,
                                                  LONG classId,
                                                  ILongArray* detailList,
                                                  std::span<const double> values,
                                                  std::span<double> cumulative,
                                                  LONG* rowId) noexcept;
    // The rows of one edge of a path with two or more edges: the turn from previousPathEdge, the edge (split
    // at its cost intervals) and its end junction row, which is a network junction when endClassId is 0 and
    // otherwise a row of that class for toLocation (or a bare point without one). fromLocation is given
    // with the first edge, toLocation and addedValues with the last. lastEdgeRowId and lastTurnEdgeRowId are
    // the caller's, carried from edge to edge. With writeEmpty false a zero-length portion writes no edge.
    [[nodiscard]] HRESULT AppendPathEdgeTraversal(const SearchLocation* fromLocation,
                                                  LONG endClassId,
                                                  ILongArray* detailList,
                                                  const SearchLocation* toLocation,
                                                  std::span<const double> addedValues,
                                                  double fromPosition,
                                                  LONG startJunctionRowId,
                                                  double toPosition,
                                                  LONG* endJunctionRowId,
                                                  const PathEdge& pathEdge,
                                                  const PathEdge* previousPathEdge,
                                                  LONG* lastEdgeRowId,
                                                  LONG* lastTurnEdgeRowId,
                                                  std::span<double> cumulative,
                                                  bool forward,
                                                  bool writeEmpty) noexcept;
    // The rows of a path that stays on one edge (or on one junction) from `from` to `to`.
    [[nodiscard]] HRESULT AppendSingleEdgeTraversal(const SearchLocation& from,
                                                    LONG startJunctionRowId,
                                                    const SearchLocation& to,
                                                    LONG endClassId,
                                                    ILongArray* detailList,
                                                    std::span<const double> addedValues,
                                                    LONG* endJunctionRowId,
                                                    const PathEdge& pathEdge,
                                                    std::span<double> cumulative,
                                                    bool forward) noexcept;
    // Flushes the rows, sets the result's properties and finishes the rows; S_OK without a traversal result.
    [[nodiscard]] HRESULT CloseTraversalResult() noexcept;
    // The property step of CloseTraversalResult alone: "HasGapsInEdgeCumulativeImpedances",
    // "TraversedSoftRestrictionAttributes" (with soft restrictions) and
    // "FeaturesPopulatedInForwardTraversalOrder"; S_OK without a traversal result.
    [[nodiscard]] HRESULT SetTraversalResultProperties() noexcept;

    // State the derived writers read and set

    int32_t AttributeCount() const noexcept { return attributeCount_; }

    std::u16string_view AttributeName(int32_t index) const noexcept { return attributeNames_.Item(index); }

    LONG AttributeId(int32_t index) const noexcept { return attributeIds_[index]; }

    // Days per unit of an attribute; -1.0 for an attribute that is not in time units.
    double DayFactor(int32_t index) const noexcept { return dayFactors_[index]; }

    int32_t SoftRestrictionCount() const noexcept { return softRestrictionCount_; }

    // A date-time; 0 or less evaluates every attribute without time.
    double StartTime() const noexcept { return startTime_; }

    void SetStartTime(double startTime) noexcept { startTime_ = startTime; }

    // Reported as "FeaturesPopulatedInForwardTraversalOrder"; set from the start.
    bool ForwardOrder() const noexcept { return forwardOrder_ != 0; }

    void SetForwardOrder(bool forward) noexcept { forwardOrder_ = forward ? 1 : 0; }

    // Some cumulative value jumps between consecutive rows ("HasGapsInEdgeCumulativeImpedances").
    bool HasGaps() const noexcept { return gapFlag_ != 0; }

    bool HasTimeZones() const noexcept { return timeZoneFlag_ != 0; }

    // The dataset reports kind 2; split points then carry the detail -1.
    bool NetworkKindFlag() const noexcept { return networkKindFlag_ != 0; }

    int32_t EdgeRowCount() const noexcept { return edgeRowCount_; }

    // The traversal class id of a network source; -1 for ids without a source.
    LONG SourceClassId(LONG sourceId) const noexcept;
    // The network source id whose traversal class has that id; -1 when none has.
    LONG SourceIdOfClass(LONG classId) const noexcept;

    LONG MidspanJunctionsClassId() const noexcept { return midspanClassId_; }

    LONG ImplicitTurnsClassId() const noexcept { return implicitTurnsClassId_; }

    ITraversalResult* TraversalResult() const noexcept { return traversalResult_.Get(); }

    // The junction, edge and turn classes of the traversal result (null before AddTraversalAttributeFields).
    IFeatureClass* JunctionClass() const noexcept { return junctionClass_.Get(); }

    IFeatureClass* EdgeClass() const noexcept { return edgeClass_.Get(); }

    IFeatureClass* TurnClass() const noexcept { return turnClass_.Get(); }

    ISolveContext* Context() const noexcept { return context_.Get(); }

    INetworkQuery* DatasetQuery() const noexcept { return datasetQuery_.Get(); }

private:
    // Row kinds, by element type code.
    static constexpr LONG kJunctionRow = 1;
    static constexpr LONG kEdgeRow = 2;
    static constexpr LONG kTurnRow = 3;

    static bool IsJunction(const SearchLocation& location) noexcept {
        return location.ElementType == SearchLocation::kJunction;
    }

    static bool IsOnEdge(const SearchLocation& location) noexcept {
        return location.ElementType == SearchLocation::kEdge;
    }

    // A location's position as a fraction along the edge in the path edge's traversal direction.
    static double PositionAlong(const SearchLocation& location, const PathEdge& pathEdge) noexcept {
        return pathEdge.Direction == PathEdge::kAgainst ? 1.0 - location.Position : location.Position;
    }

    // Empties the array and fills it with count copies of value; false when out of memory.
    template <typename T>
    static bool Fill(HeapArray<T>* array, int32_t count, T value) noexcept {
        if (!array->reset(count)) {
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (!array->append(value)) {
                return false;
            }
        }
        return true;
    }

    // Raises E_OUTOFMEMORY with its message.
    static HRESULT OutOfMemory() noexcept;

    // Output attributes and element values
    HRESULT CollectAttributes(INetworkDataset* dataset, ITQSolverOutputSettings* settings) noexcept;
    HRESULT AppendAttribute(INetworkDataset* dataset, BSTR name, bool required) noexcept;
    HRESULT CollectSoftRestrictions(INetworkDataset* dataset, ITQSolverOutputSettings* settings) noexcept;
    HRESULT ResetBuffers() noexcept;
    HRESULT CreateElements() noexcept;
    HRESULT ElementTimeZone(INetworkElement* element, LONG* zone) noexcept;
    // The time at which an element met at cumulative value c of attribute `index` is read, in its zone.
    HRESULT EvaluationTime(LONG zone, double cumulative, double dayFactor, bool forward, DATE* time) noexcept;
    // Reads values and flags of a positioned element; an edge portion when edge is given.
    HRESULT ReadValues(INetworkElement* element,
                       LONG elementType,
                       INetworkEdge* edge,
                       double fromPosition,
                       double toPosition,
                       std::span<const double> cumulative,
                       std::span<double> values,
                       std::span<uint8_t> flags,
                       bool forward) noexcept;
    HRESULT ReadSoftRestrictions(INetworkElement* element,
                                 LONG elementType,
                                 LONG zone,
                                 std::span<const double> cumulative,
                                 std::span<uint8_t> flags,
                                 bool forward) noexcept;
    HRESULT QueryJunction(LONG eid) noexcept;
    HRESULT QueryEdge(LONG eid, LONG direction) noexcept;
    HRESULT AddJunctionValues(LONG junctionId, std::span<double> cumulative, bool forward) noexcept;
    HRESULT AddEdgeValues(const PathEdge& pathEdge,
                          double lower,
                          double upper,
                          std::span<double> cumulative,
                          bool forward) noexcept;

    bool FitsValues(std::span<const double> values) const noexcept {
        return values.size() >= static_cast<size_t>(attributeCount_);
    }

    // Traversal result and its classes
    HRESULT SizeSourceClassIds(INetworkDataset* dataset) noexcept;
    // Makes the classes of a new result, or finds those of a reopened one by name.
    HRESULT SetUpClasses(INetworkDataset* dataset) noexcept;
    HRESULT AddClass(std::u16string_view name,
                     LONG elementType,
                     bool isElementClass,
                     ISpatialReference* reference,
                     LONG* classId) noexcept;
    HRESULT FindClass(std::u16string_view name, LONG* classId) noexcept;
    HRESULT AppendOutputFields(IFields* ownFields) noexcept;
    HRESULT ReplaceClassFields(IFeatureClass* featureClass, IFields* ownFields) noexcept;
    HRESULT FindFieldIndexes() noexcept;
    void ResetForNewResult() noexcept;
    void ReleaseCursors() noexcept;

    // Traversal row writing
    HRESULT CheckCursorsOpen() const noexcept;
    // Adds values to cumulative, then writes values, cumulative and flags into the row.
    HRESULT SetRowValues(LONG rowKind,
                         IRowBuffer* row,
                         std::span<const double> values,
                         std::span<const uint8_t> flags,
                         std::span<double> cumulative) noexcept;
    HRESULT InsertRow(LONG rowKind, LONG* rowId) noexcept;
    HRESULT InsertMidspanJunction(std::span<double> cumulative, LONG* rowId) noexcept;
    HRESULT FillEdgeRow(double lowPosition,
                        LONG lowJunctionRow,
                        double highPosition,
                        LONG highJunctionRow) noexcept;
    // Writes the cost intervals of the portion [lower, upper] of the edge but the last; on return lower
    // and upper bound what is left and *startRow is the junction row written last.
    HRESULT WriteEdgeIntervals(const PathEdge& pathEdge,
                               double* lower,
                               double* upper,
                               LONG* startRow,
                               std::span<double> cumulative,
                               bool forward) noexcept;
    HRESULT RestrictionUsage(std::u16string_view name, double* usage) noexcept;

    // Context and network objects
    ComPtr<ISolveContext> context_;
    ComPtr<IForwardStar> networkQuery_;
    ComPtr<INetworkQuery> datasetQuery_;
    uint8_t networkKindFlag_ = 0;

    // Output attributes
    int32_t attributeCount_ = -1;
    HxCore::StringArray attributeNames_;
    HeapArray<LONG> attributeIds_;
    int32_t edgeRowCount_ = 0;

    // Traversal classes
    HeapArray<LONG> sourceClassIds_;
    LONG midspanClassId_ = -1;
    ComPtr<IFeatureClass> junctionClass_;
    ComPtr<IFeatureClass> edgeClass_;
    ComPtr<IFeatureClass> turnClass_;

    // Evaluation state
    double startTime_ = 0.0;
    ComPtr<IForwardStar> edgeIntervals_;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<INetworkTurnQuery> turnQuery_;
    uint8_t edgeIntervalFlag_ = 0;
    uint8_t softRestrictionFlag_ = 0;

    // Value buffers
    HeapArray<double> junctionValues_;
    HeapArray<double> edgeValues_;
    HeapArray<double> turnValues_;
    HeapArray<double> zeroValues_;
    HeapArray<uint8_t> junctionFlags_;
    HeapArray<uint8_t> edgeFlags_;
    HeapArray<uint8_t> turnFlags_;
    HeapArray<uint8_t> zeroFlags_;

    // Time data
    uint8_t timeZoneFlag_ = 0;
    HeapArray<uint8_t> junctionTimeDependent_;
    HeapArray<uint8_t> edgeTimeDependent_;
    HeapArray<uint8_t> turnTimeDependent_;
    HeapArray<double> dayFactors_;

    // Soft restrictions
    int32_t softRestrictionCount_ = -1;
    HxCore::StringArray softRestrictionNames_;
    HeapArray<LONG> softRestrictionIds_;
    HeapArray<uint8_t> softRestrictionTraversed_;
    HeapArray<uint8_t> softJunctionTimeDependent_;
    HeapArray<uint8_t> softEdgeTimeDependent_;
    HeapArray<uint8_t> softTurnTimeDependent_;

    // Traversal result
    ComPtr<ITraversalResult> traversalResult_;
    ComPtr<ITraversalRowBuilder> rowBuilder_;
    uint8_t createdHere_ = 0;
    uint8_t gapFlag_ = 0;
    LONG implicitTurnsClassId_ = -1;
    HeapArray<LONG> junctionAttrFields_;
    HeapArray<LONG> junctionCumulFields_;
    HeapArray<LONG> edgeAttrFields_;
    HeapArray<LONG> edgeCumulFields_;
    HeapArray<LONG> turnAttrFields_;
    HeapArray<LONG> turnCumulFields_;
    HeapArray<LONG> junctionSoftFields_;
    HeapArray<LONG> edgeSoftFields_;
    HeapArray<LONG> turnSoftFields_;

    // Row writing
    ComPtr<ICursor> junctionCursor_;
    ComPtr<ICursor> edgeCursor_;
    ComPtr<ICursor> turnCursor_;
    ComPtr<IRowBuffer> junctionRow_;
    ComPtr<IRowBuffer> edgeRow_;
    ComPtr<IRowBuffer> turnRow_;
    ComPtr<IDoubleArray> edgeIntervalList_;
    ComPtr<ILongArray> junctionDetails_;
    HxCore::Variant lastRowId_;
    HxCore::Variant scratchValue_;
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkTurn> turn_;
    uint8_t forwardOrder_ = 1;
};

}  // namespace meridane
