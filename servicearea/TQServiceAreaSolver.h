#pragma once

// TQServiceAreaSolver: the service area solver. For every facility it finds what part of the network can be
// reached within its impedance breaks (its own, or the solver's default breaks) and writes polygons
// (SAPolygons), lines (SALines) and, on request, the traversal result. This class holds the solver's
// settings with their defaults and checks, their persistence (stream, XML, JSON), its context building over
// the service-area schema, the break handling and the Solve body, which checks the settings and inputs and
// hands the facilities to the polygon and line solve paths.

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "containers/HeapArray.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaInterfaces.h"
#include "solver/LocationLoader.h"
#include "solver/SchemaTables.h"
#include "solver/SearchLocation.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/time_aware_solver.h"

namespace meridane {

class ServiceAreaHierarchicalSearch;
class ServiceAreaIndexState;
class TQServiceAreaOutput;

// The linear units of the trim distance (the zantUnits codes).
inline constexpr LONG kServiceAreaUnitsMeters = 9;

// The default breaks for the impedance attribute's units (the network attribute unit codes): 1, 2 and 5 miles
// or kilometres in the distance units, 5, 10 and 15 minutes in the time units, else 1, 2 and 5. breaks is
// emptied first; it ends with at least one value.
void DefaultBreaksForUnits(LONG units, HeapArray<double>* breaks);

// A break list text: trimmed, "[a, b, c]" unwrapped (commas as blanks), split at blanks, each token a number
// in the user's locale. Values are kept once each and sorted ascending; largest is the largest value (from
// 0.0). E_FAIL with 1474 for a text without tokens, a token that is no finite number, or no positive value;
// E_INVALIDARG with 1052 for a null out-pointer. Raised against iid.
[[nodiscard]] HRESULT ParseBreakList(std::u16string_view text,
                                     std::vector<double>* values,
                                     double* largest,
                                     const IID* iid) noexcept;

class TQServiceAreaSolver final
    : public TQSolverClass<TQServiceAreaSolver>,
      public DelegatingInterface<TQServiceAreaSolver, ITQServiceAreaSolver2>,
      public DelegatingInterface<TQServiceAreaSolver, ITQTimeAwareSolverSettings2>,
      public DelegatingInterface<TQServiceAreaSolver, ITQDateTimeSynchronizeSolverDefinition>,
      public DelegatingInterface<TQServiceAreaSolver, ITQServiceAreaSolverImpl> {
public:
    static constexpr const OLECHAR* kClassName = u"TQServiceAreaSolver";
    static constexpr const CLSID& kClsid = CLSID_TQServiceAreaSolver;
    static constexpr const OLECHAR* kName = u"Service Area Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgServiceAreaDisplayName;
    // The newest stream version; versions 0 .. kStreamVersion load.
    static constexpr int16_t kStreamVersion = 5;
    // The lowest schema version the solver's classes can be built at.
    static constexpr int32_t kMinimumSchemaVersion = 0;

    static constexpr double kDefaultTrimPolygonDistance = 100.0;
    // Generic weekday 0 (the reference date) at 08:00.
    static constexpr double kDefaultTimeOfDay = 1.0 / 3.0;

    // outer: the aggregating object, or null. Throws std::bad_alloc like the base.
    explicit TQServiceAreaSolver(IUnknown* outer);

    // Facilities, SAPolygons, SALines and the three barrier classes.
    static const SchemaDescriptor& Schema() noexcept;

    using TQSolver::AddRef;
    using TQSolver::QueryInterface;
    using TQSolver::Release;

    // Primary slots
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return timeOfDayUsage_ != zantTQTimeOfDayNotUsed; }

    // ITQSolver: S_FALSE once bound, the default breaks following a changed impedance attribute, and the
    // two output classes in memory when the registry's AlwaysUseMemory is set.
    HRESULT Bind(ISolveContext* context, INetworkDataset* network, IGPMessages* messages) noexcept override;

    // ITQSolverImpl
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         LONG version,
                         VARIANT_BOOL hierarchyFlag,
                         ISolveContext** context) noexcept override;
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         IWorkspace* workspace,
                         ISolveContext* existing,
                         ISolveContext** context) noexcept override;
    // The fields the traversal classes take ("FacilityID" and the writer's attribute fields); nulls when
    // the hierarchy builds simplified polygons, which keep no traversal result.
    HRESULT GetTraversalResultClasses(ISolveContext* context,
                                      IUnknown** junctions,
                                      IUnknown** edges,
                                      IUnknown** turns) noexcept override;

    // ITQSolverTravelModeDefinition: the base's, then UseHierarchy stays on only where it was on before and
    // after and the network has a hierarchy; under hierarchy polygons become simplified.
    HRESULT ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept override;

    // ITQServiceAreaSolver2
    HRESULT get_TravelDirection(LONG* direction) noexcept override;
    HRESULT put_TravelDirection(LONG direction) noexcept override;
    HRESULT get_DefaultBreaks(IDoubleArray** breaks) noexcept override;
    HRESULT put_DefaultBreaks(IDoubleArray* breaks) noexcept override;
    HRESULT get_SplitPolygonsAtBreaks(VARIANT_BOOL* split) noexcept override;
    HRESULT put_SplitPolygonsAtBreaks(VARIANT_BOOL split) noexcept override;
    HRESULT get_OverlapLines(VARIANT_BOOL* overlap) noexcept override;
    HRESULT put_OverlapLines(VARIANT_BOOL overlap) noexcept override;
    HRESULT get_ExcludeSourcesFromPolygons(IStringArray** names) noexcept override;
    HRESULT put_ExcludeSourcesFromPolygons(IStringArray* names) noexcept override;
    HRESULT get_MergeSimilarPolygonRanges(VARIANT_BOOL* merge) noexcept override;
    HRESULT put_MergeSimilarPolygonRanges(VARIANT_BOOL merge) noexcept override;
    HRESULT get_SplitLinesAtBreaks(VARIANT_BOOL* split) noexcept override;
    HRESULT put_SplitLinesAtBreaks(VARIANT_BOOL split) noexcept override;
    HRESULT get_OutputPolygons(LONG* polygons) noexcept override;
    HRESULT put_OutputPolygons(LONG polygons) noexcept override;
    HRESULT get_OutputLines(LONG* lines) noexcept override;
    HRESULT put_OutputLines(LONG lines) noexcept override;
    HRESULT put_OverlapPolygons(VARIANT_BOOL overlap) noexcept override;
    HRESULT get_OverlapPolygons(VARIANT_BOOL* overlap) noexcept override;
    HRESULT put_IncludeSourceInformationOnLines(VARIANT_BOOL include) noexcept override;
    HRESULT get_IncludeSourceInformationOnLines(VARIANT_BOOL* include) noexcept override;
    HRESULT put_TrimOuterPolygon(VARIANT_BOOL trim) noexcept override;
    HRESULT get_TrimOuterPolygon(VARIANT_BOOL* trim) noexcept override;
    HRESULT put_TrimPolygonDistance(double distance) noexcept override;
    HRESULT get_TrimPolygonDistance(double* distance) noexcept override;
    HRESULT put_TrimPolygonDistanceUnits(LONG units) noexcept override;
    HRESULT get_TrimPolygonDistanceUnits(LONG* units) noexcept override;
    HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept override;
    HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept override;

    // ITQTimeAwareSolverSettings2
    HRESULT get_TimeOfDay(DATE* value) noexcept override;
    HRESULT put_TimeOfDay(DATE value) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;

    // ITQDateTimeSynchronizeSolverDefinition
    HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept override;
    HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept override;

    // ITQServiceAreaSolverImpl
    HRESULT HasNetworkDataset(VARIANT_BOOL* has) noexcept override;

    // IDocumentVersionSupport: every document version.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, the base part with the solver's property set, then the raw fields.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize and IJSONObjectSerialize: the base part, then the solver's keys.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // The largest default break above 0.0 (0.0 when none is); 0x8004502F with 1062 without default breaks.
    [[nodiscard]] HRESULT GetLargestDefaultBreak(double* largest) noexcept;

    // Whether the solve travels away from the facilities (TRUE after construction and reset).
    VARIANT_BOOL FromFacility() const noexcept { return fromFacility_; }

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    ~TQServiceAreaSolver() override = default;

    // The settings a document or a host may give, back at their defaults.
    void ResetOwnSettings() noexcept;
    // The setters' rules for values a reader takes: S_OK when every enumeration and the trim distance can be
    // stored by their setters, else E_FAIL with 1474.
    [[nodiscard]] HRESULT CheckLoadedSettings() noexcept;
    // A document without a synchronisation usage takes the one its time settings imply.
    void DeriveMissingSynchronizeUsage() noexcept;
    // Replaces the default breaks by those of the impedance attribute's units.
    void ApplyDefaultBreaksForUnits(LONG units) noexcept;
    // Where the binding and building share their impedance rule: when the impedance attribute name differs
    // (ignoring case) from before, or is empty, the units of the chosen attribute give the default breaks;
    // onlyWhenEmpty keeps breaks the solver already has.
    [[nodiscard]] HRESULT FollowImpedanceChange(INetworkDataset* network,
                                                const HxCore::BString& before,
                                                bool onlyWhenEmpty) noexcept;
    [[nodiscard]] HRESULT BuildContextAt(INetworkDataset* network,
                                         BSTR contextName,
                                         LONG version,
                                         VARIANT_BOOL hierarchyFlag,
                                         bool diskBackedLines,
                                         ISolveContext** context) noexcept;

    // Stream form.
    [[nodiscard]] HRESULT SaveSettingsToPropertySet(ComPtr<IPropertySet>* settings) const noexcept;
    [[nodiscard]] HRESULT LoadSettingsFromPropertySet(IPropertySet* settings) noexcept;
    [[nodiscard]] HRESULT LoadRawFields(IStream* stream, int16_t version) noexcept;
    [[nodiscard]] HRESULT SaveRawFields(IStream* stream, int16_t version) const noexcept;
    [[nodiscard]] HRESULT SerializeOwnKeys(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnKeys(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeOwnKeys(IUnknown* context, IJSONObjectWriter* writer) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnKeys(IUnknown* context, IJSONObjectReader* reader) noexcept;
    // The breaks and the source names from the lists a document holds, appended in order.
    [[nodiscard]] HRESULT AppendDefaultBreaks(IDoubleArray* breaks) noexcept;
    [[nodiscard]] HRESULT AppendExcludedSources(IStringArray* names) noexcept;
    [[nodiscard]] HRESULT MakeDefaultBreaksArray(ComPtr<IDoubleArray>* breaks) const noexcept;

    // put_TrimPolygonDistance's rule, which every load path applies: a finite distance above 0.
    static bool IsValidTrimPolygonDistance(double distance) noexcept {
        return distance > 0.0 && std::isfinite(distance);
    }

    [[nodiscard]] HRESULT MakeExcludedSourcesArray(ComPtr<IStringArray>* names) const noexcept;

    // ---- The solve (TQServiceAreaSolver_solve.cpp).
    // The checks of the inputs and the facilities' loading, up to the rewrites of the settings.
    [[nodiscard]] HRESULT PrepareSolve(ISolveContext* context,
                                       IGPMessages* messages,
                                       ITrackCancel* cancelTracker,
                                       bool* partial) noexcept;
    [[nodiscard]] HRESULT CheckOutputOptions() noexcept;
    // The "Attr_" and "Breaks_" fields of the impedance attribute in Facilities into breakFields_, with the
    // largest default break as every facility's cutoff; ok FALSE (after warning 213) when one is missing.
    [[nodiscard]] HRESULT PrepareFacilityBreakFields(VARIANT_BOOL* ok) noexcept;
    [[nodiscard]] HRESULT CheckFacilityTimeZones() noexcept;
    [[nodiscard]] HRESULT CheckExcludedSources() noexcept;
    // The polygon path, then the lines, as the settings ask; invalid tells that a path skipped facilities.
    [[nodiscard]] HRESULT RunSolvePaths(ISolveContext* context, VARIANT_BOOL* invalid) noexcept;
    // The three solve paths.
    [[nodiscard]] HRESULT SolveTinPolygons(ISolveContext* context, VARIANT_BOOL* invalid) noexcept;
    [[nodiscard]] HRESULT SolvePolygons(ISolveContext* context, VARIANT_BOOL* invalid) noexcept;
    [[nodiscard]] HRESULT SolveLines(ISolveContext* context, VARIANT_BOOL* invalid) noexcept;

    // ---- The polygon solve and the index barriers (TQServiceAreaSolver_polygons.cpp).
    // The body of SolvePolygons; what it throws SolvePolygons turns into its HRESULT.
    [[nodiscard]] HRESULT RunPolygonSolve(ISolveContext* context, VARIANT_BOOL* invalid);
    // The ids of the network's sources named in ExcludeSourcesFromPolygons, in source order.
    std::vector<uint32_t> GetExcludedSourceIds() const;
    // Files the restriction barriers of PolylineBarriers and PolygonBarriers in the index state; a failure
    // only ends the loading (a missing PolylineBarriers class ends it before the polygons).
    void LoadIndexBarriers(ISolveContext* context, ServiceAreaIndexState* state) noexcept;
    // The break values of the ranges by index (-1 for merged ranges), raising largest to the largest value.
    [[nodiscard]] HRESULT ReadPolygonBreaks(IObjectArray* ranges,
                                            std::map<int32_t, std::vector<double>>* breaks,
                                            double* largest);
    // The search's start time at the facility, and the network's time object prepared for it (a failure of
    // that preparation only adds a warning).
    [[nodiscard]] HRESULT PreparePolygonSearchTime(const solver::SearchLocation& facility,
                                                   ServiceAreaHierarchicalSearch* search) noexcept;
    // The break beyond the largest that one search from all facilities adds, by the impedance's units, and
    // how much every cutoff grows with it.
    [[nodiscard]] HRESULT OuterBreak(
        double largest, double trimMeters, bool excludes, double* outer, double* widening) noexcept;
    // A search or build that failed lost its polygons: a partial solution, with the failure's error text as
    // a warning. Fails only when the warning cannot be added.
    [[nodiscard]] HRESULT NoteSkippedPolygonRun(HRESULT failure) noexcept;

    // ---- The lines solve and the facility break ranges (TQServiceAreaSolver_lines.cpp).
    // The progressor's range and position for facilityCount facilities (two steps per facility when
    // polygons overlap, else two in all), shown.
    [[nodiscard]] HRESULT InitProgress(int32_t facilityCount) noexcept;
    // ObjectID -> "Name" of every Facilities row.
    [[nodiscard]] static HRESULT LoadFacilityNames(ITable* facilities,
                                                   LONG nameField,
                                                   std::map<int32_t, std::u16string>* names) noexcept;
    // Removes, with warning 1126, every facility whose delay exceeds its cutoff; nothing without a message
    // list.
    [[nodiscard]] HRESULT DropFacilitiesBeyondCutoff(HeapArray<solver::SearchLocation>* facilities,
                                                     const std::map<int32_t, std::u16string>& names,
                                                     std::u16string_view facilitiesTableName,
                                                     IGPMessages* messages) noexcept;
    // The prohibited restriction attributes with a time profile for some element type, which the line
    // traversal evaluates at the time of day.
    [[nodiscard]] HRESULT CollectTimeDependentRestrictions(HeapArray<int32_t>* ids) noexcept;
    // The names, ObjectIDs and break ranges of facilities first .. last (inclusive) into the caller's
    // arrays, which are emptied first; the excluded traversal-class ids into a new array.
    [[nodiscard]] HRESULT ReadFacilityBreaks(ISolveContext* context,
                                             const HeapArray<solver::SearchLocation>& facilities,
                                             int32_t first,
                                             int32_t last,
                                             IStringArray* names,
                                             ILongArray* ids,
                                             ILongArray** excludedSources,
                                             IObjectArray* ranges) noexcept;
    // The default breaks, each once and ascending, and the traversal-class ids of the sources left out of
    // polygons (named in ExcludeSourcesFromPolygons or not locatable).
    [[nodiscard]] HRESULT PrepareDefaultRanges(ISolveContext* context,
                                               ILongArray** excludedSources,
                                               IDoubleArray** defaultRanges) noexcept;

    // ---- The SALines writer (TQServiceAreaSolver_lineoutput.cpp).
    struct LineFields;
    [[nodiscard]] HRESULT WriteServiceAreaLines(ISolveContext* context,
                                                ITrackCancel* cancelTracker,
                                                ILongArray* facilityIds,
                                                IStringArray* facilityNames,
                                                TQServiceAreaOutput* writer) noexcept;
    [[nodiscard]] HRESULT CollectAccumulationFields(ITable* table,
                                                    std::vector<std::pair<LONG, LONG>>* pairs,
                                                    bool traversalSide) noexcept;
    [[nodiscard]] HRESULT WriteLineFeatures(ITrackCancel* cancelTracker,
                                            ITable* edges,
                                            ITable* lines,
                                            const LineFields& fields,
                                            ILongArray* facilityIds,
                                            IStringArray* facilityNames,
                                            TQServiceAreaOutput* writer) noexcept;
    // The break values of each facility's ranges (index 0xFFFFFFFF: one set for all), read once for the
    // writer; none when lines are not split at breaks.
    [[nodiscard]] HRESULT ReadBreakValues(
        std::vector<std::pair<uint32_t, std::vector<double>>>* breaks) noexcept;
    // The number of break pieces (at least 1) of a stretch from `from` to `to` of the facility; fills
    // fromFractions_, toFractions_ and hasBreakPieces_.
    [[nodiscard]] HRESULT ComputeBreakPieces(
        const std::vector<std::pair<uint32_t, std::vector<double>>>& breaks,
        uint32_t facilityId,
        double from,
        double to,
        int32_t* pieces) noexcept;
    [[nodiscard]] HRESULT BuildLinePieceShape(IPolyline* shape,
                                              bool travelFromFacility,
                                              double fromFraction,
                                              double toFraction,
                                              double from,
                                              double to,
                                              bool edgeHasZ,
                                              bool linesHasZ,
                                              bool measured,
                                              bool edgeHasM,
                                              double mMin,
                                              double mMax,
                                              IFeatureBuffer* buffer,
                                              bool* mOutsideDomain) noexcept;

    bool OutputsPolygons() const noexcept { return outputPolygons_ != zantTQOutputPolygonNone; }

    bool OutputsLines() const noexcept { return outputLines_ != zantTQOutputLineNone; }

    // Solve time: set by every solve.
    VARIANT_BOOL fromFacility_ = VARIANT_TRUE;

    // Persisted settings.
    LONG travelDirection_ = zantTQTravelDirectionFromFacility;
    HeapArray<double> defaultBreaks_;
    LONG outputLines_ = zantTQOutputLineNone;
    VARIANT_BOOL overlapLines_ = VARIANT_TRUE;
    VARIANT_BOOL splitLinesAtBreaks_ = VARIANT_FALSE;
    LONG outputPolygons_ = zantTQOutputPolygonSimplified;
    VARIANT_BOOL splitPolygonsAtBreaks_ = VARIANT_TRUE;
    VARIANT_BOOL mergeSimilarPolygonRanges_ = VARIANT_FALSE;
    std::vector<std::u16string> excludeSourcesFromPolygons_;
    VARIANT_BOOL overlapPolygons_ = VARIANT_TRUE;
    VARIANT_BOOL includeSourceInformationOnLines_ = VARIANT_TRUE;
    VARIANT_BOOL trimOuterPolygon_ = VARIANT_TRUE;
    VARIANT_BOOL createTraversalResult_ = VARIANT_TRUE;
    double trimPolygonDistance_ = kDefaultTrimPolygonDistance;
    LONG trimPolygonDistanceUnits_ = kServiceAreaUnitsMeters;
    double timeOfDay_ = kDefaultTimeOfDay;
    ULONG timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    ULONG dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;

    // Per solve.
    HxCore::String facilitiesTableName_;
    HxCore::String linesTableName_;
    ComPtr<ITable> facilitiesClass_;
    ComPtr<ITable> linesClass_;
    // The facilities' delays ("Attr_") and cutoffs ("Breaks_", the largest break of each).
    LocationValueFields breakFields_;
    LocationDefaults breakDefaults_;
    HeapArray<solver::SearchLocation> facilities_;
    // The progressor of the running solve (taken off the track-cancel object), or null.
    ComPtr<IStepProgressor> progressor_;
    // The break ranges of the last lines solve, one per facility or one for all (index -1).
    ComPtr<IObjectArray> breakRanges_;
    // Set when a facility's lines are partial (1), or when a facility has none (VARIANT_TRUE).
    uint16_t partialSolution_ = 0;
    double lineTolerance_ = 0.0;
    std::vector<double> fromFractions_;
    std::vector<double> toFractions_;
    bool hasBreakPieces_ = false;
};

}  // namespace meridane
