#pragma once

// TQSolver: the abstract base of every solver class. It holds what all solvers share: the definition
// settings (attribute names, restrictions, hierarchy, attribute parameter values, output generalization,
// overrides), the objects bound for one solve (network dataset, forward star, messages, cancel tracker), the
// resolved network attributes, the performance timers, and the shared COM interfaces with their persistence.
// A derived solver adds its own interfaces after these bases, answers its own IIDs before calling the
// base's InternalQueryInterface, and supplies the pure operations (its name, context building, the Solve
// body, its persistence). The solver owns one reference on every interface member. Apartment-threaded: one
// thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/interfaces/agents.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/traversal.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/os/file.h"
#include "platform/os/memory.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "containers/PagedTable.h"
#include "containers/Stopwatch.h"
#include "solver/DiagnosticProperties.h"
#include "solver/LocationLoader.h"
#include "solver/LocationUtilities.h"
#include "solver/SearchLocation.h"
#include "solver/SolveAttachments.h"
#include "solver/interfaces/framework.h"
#include "solver/interfaces/output_settings.h"
#include "solver/interfaces/solver.h"
#include "solver/solver_messages.h"

struct ITQODCostMatrixResultImpl;

namespace meridane {

struct SchemaDescriptor;
struct RouteIndexEntry;
struct RouteIndexLocation;
class RouteIndexQuery;
class RouteIndexBarrierTable;
class TargetLimitedODMatrix;
template <typename V>
class ElementIdHashTable;

class TQSolver : public Unknown,
                 public DelegatingInterface<TQSolver, ITQSolver>,
                 public DelegatingInterface<TQSolver, ITQSolverImpl>,
                 public DelegatingInterface<TQSolver, ITQSolverDefinition>,
                 public DelegatingInterface<TQSolver, ITQSolverTravelModeDefinition>,
                 public DelegatingInterface<TQSolver, ITQSolverDefinitionImpl>,
                 public DelegatingInterface<TQSolver, ITQSolverOutputGeneralization>,
                 public DelegatingInterface<TQSolver, ITQSolverOutputGeneralizationImpl>,
                 public DelegatingInterface<TQSolver, ITQSolverOverrides>,
                 public DelegatingInterface<TQSolver, IDocumentVersionSupport>,
                 public DelegatingInterface<TQSolver, IPersistStream>,
                 public DelegatingInterface<TQSolver, ITQSolverForwardStar>,
                 public DelegatingInterface<TQSolver, IXMLSerialize>,
                 public DelegatingInterface<TQSolver, IJSONObjectSerialize>,
                 public DelegatingInterface<TQSolver, ITQSolverOutputSettings> {
public:
    // The class-schema version contexts are built at.
    static constexpr LONG kCurrentSchemaVersion = 202;
    // OutputGeometryPrecision while it is not set.
    static constexpr double kPrecisionNotSet = 1.7976931348623157e308;
    // The U-turn policy of a fresh solver (always allowed).
    static constexpr LONG kDefaultRestrictUTurns = 1;
    // The largest output-precision units code.
    static constexpr LONG kMaxPrecisionUnits = 12;
    // The stream levels of the base settings (a level above kMaxSettingsLevel counts as it).
    static constexpr LONG kMaxSettingsLevel = 4;
    // The defaults put_HierarchyLevelCount gives each level: no maximum, 9 transitions to level 1 and 6 to
    // every later one.
    static constexpr int32_t kDefaultHierarchyMaxValue = -1;
    static constexpr int32_t kDefaultFirstLevelTransitions = 9;
    static constexpr int32_t kDefaultLaterLevelTransitions = 6;
    // The largest HierarchyLevelCount an XML or JSON document may carry; a count is only justified there by
    // the lists beside it, which may be missing, and every stream save writes a pair per level.
    static constexpr LONG kMaxDocumentHierarchyLevelCount = 65535;

    // The timers of a solve.
    enum Timer : size_t {
        kSolveTimer = 0,         // the whole solve
        kAlgorithmTimer = 1,     // the search
        kLocateTimer = 2,        // loading the locations
        kWriteResultsTimer = 3,  // writing the output rows
        kWriteShapesTimer = 4,   // building the output shapes
        kSpareTimer = 5,
        kTimerCount = 6,
    };

    // One element of the route-index barrier lists.
    struct RouteIndexBarrier {
        double cost;  // 3.4028234663852886e38: not reached
        double fromPosition;
        double toPosition;
        uint32_t elementId;
        uint32_t reserved;
    };

    static_assert(sizeof(RouteIndexBarrier) == 32);

    // IUnknown: the non-delegating table's, reached through every interface.
    using Unknown::AddRef;
    using Unknown::QueryInterface;
    using Unknown::Release;

    // The solver's CLSID (IClassID and IPersist answer it).
    HRESULT GetClassID(CLSID* clsid) noexcept override = 0;

    // Primary slots 7 to 9.
    // The solver's own solve, called only by ExecuteSolve.
    virtual HRESULT SolveBody(ISolveContext* context,
                              IGPMessages* messages,
                              ITrackCancel* cancelTracker,
                              VARIANT_BOOL* isPartialSolution) noexcept = 0;
    // Puts the settings back to their defaults; a derived solver calls the base's first. The settings-changed
    // flag, SolverOverrides and Caller stay.
    virtual void ResetSettings() noexcept;
    virtual bool UsesTimeOfDay() const noexcept = 0;

    // ITQSolver (slots 3, 4, 5 and 14 are the derived solver's)
    HRESULT get_SupportsHierarchy(VARIANT_BOOL* supports) noexcept override;
    HRESULT get_AlwaysTrueFlag(VARIANT_BOOL* flag) noexcept override;
    HRESULT DeprecatedMethod(IUnknown** object) noexcept override;
    HRESULT QueryOptionalObject(VARIANT value, IUnknown** object) noexcept override;
    HRESULT IsOwnContext(IContextLayer* layer, VARIANT_BOOL* own) noexcept override;
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancelTracker,
                  VARIANT_BOOL* isPartialSolution) noexcept override;
    HRESULT CreateContextFromDefinitions(INetworkDataset* network,
                                         BSTR contextName,
                                         ISolveContext** context) noexcept override;
    HRESULT UpdateContext(ISolveContext* context,
                          INetworkDataset* network,
                          IGPMessages* messages) noexcept override;

    // ITQSolverImpl (slots 5, 6 and 11 are the derived solver's; the base's helpers of the same names below
    // take the solver's schema descriptor)
    using DelegatingInterface<TQSolver, ITQSolverImpl>::BuildContext;
    using DelegatingInterface<TQSolver, ITQSolverImpl>::UpdateContextSchema;
    HRESULT GetSolveStatistics(ULONG* count,
                               double* solve,
                               double* writeResults,
                               double* algorithm,
                               double* other) noexcept override;
    HRESULT CreateNavigator(ISolveContext* context, IUnknown** navigator) noexcept override;
    HRESULT SetNetworkObjects(IForwardStar* forwardStar,
                              INetworkDataset* network,
                              INetworkQuery* networkQuery) noexcept override;
    HRESULT CopyDefinitionTo(ITQSolverDefinition* target) noexcept override;
    HRESULT ExecuteSolve(ISolveContext* context,
                         IGPMessages* messages,
                         ITrackCancel* cancelTracker,
                         VARIANT_BOOL* isPartialSolution) noexcept override;
    // E_INVALIDARG for a null context, E_POINTER for a null out-pointer, else three nulls; a solver with
    // traversal classes runs these checks first.
    HRESULT GetTraversalResultClasses(ISolveContext* context,
                                      IUnknown** junctions,
                                      IUnknown** edges,
                                      IUnknown** turns) noexcept override;
    HRESULT put_Caller(BSTR caller) noexcept override;
    HRESULT SetBarrierClasses(ITable* points, ITable* polylines, ITable* polygons) noexcept override;

    // ITQSolverDefinition
    HRESULT get_AccumulateAttributeNames(IStringArray** names) noexcept override;
    HRESULT put_AccumulateAttributeNames(IStringArray* names) noexcept override;
    HRESULT put_ImpedanceAttributeName(BSTR name) noexcept override;
    HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept override;
    HRESULT put_IgnoreInvalidLocations(VARIANT_BOOL ignore) noexcept override;
    HRESULT get_IgnoreInvalidLocations(VARIANT_BOOL* ignore) noexcept override;
    HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept override;
    HRESULT put_RestrictionAttributeNames(IStringArray* names) noexcept override;
    HRESULT put_RestrictUTurns(LONG policy) noexcept override;
    HRESULT get_RestrictUTurns(LONG* policy) noexcept override;
    HRESULT put_UseHierarchy(VARIANT_BOOL use) noexcept override;
    HRESULT get_UseHierarchy(VARIANT_BOOL* use) noexcept override;
    HRESULT put_HierarchyAttributeName(BSTR name) noexcept override;
    HRESULT get_HierarchyAttributeName(BSTR* name) noexcept override;
    HRESULT put_HierarchyLevelCount(LONG count) noexcept override;
    HRESULT get_HierarchyLevelCount(LONG* count) noexcept override;
    HRESULT put_HierarchyMaxValue(LONG level, LONG value) noexcept override;
    HRESULT get_HierarchyMaxValue(LONG level, LONG* value) noexcept override;
    HRESULT put_HierarchyNumTransitions(LONG level, LONG value) noexcept override;
    HRESULT get_HierarchyNumTransitions(LONG level, LONG* value) noexcept override;
    HRESULT get_ResetHierarchyRangesOnBind(VARIANT_BOOL* reset) noexcept override;
    HRESULT put_ResetHierarchyRangesOnBind(VARIANT_BOOL reset) noexcept override;
    HRESULT get_AttributeParameterValue(BSTR attributeName,
                                        BSTR parameterName,
                                        VARIANT* value) noexcept override;
    HRESULT put_AttributeParameterValue(BSTR attributeName,
                                        BSTR parameterName,
                                        VARIANT value) noexcept override;
    HRESULT put_NetworkBuildHash(ULONG hash) noexcept override;
    HRESULT get_NetworkBuildHash(ULONG* hash) noexcept override;

    // ITQSolverTravelModeDefinition
    HRESULT ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept override;
    HRESULT get_AppliedTravelMode(ITravelMode** travelMode) noexcept override;

    // ITQSolverDefinitionImpl
    HRESULT put_AttributeParameterValues(ITQAttributeParameterValueArray* values) noexcept override;
    HRESULT get_AttributeParameterValues(ITQAttributeParameterValueArray** values) noexcept override;
    HRESULT EncodeDateTime(LONG weekday, double date, double time, double* value) noexcept override;
    HRESULT DecodeDateTime(double value, LONG* weekday, double* date, double* time) noexcept override;

    // ITQSolverOutputGeneralization
    HRESULT put_OutputGeometryPrecision(VARIANT precision) noexcept override;
    HRESULT get_OutputGeometryPrecision(VARIANT* precision) noexcept override;
    HRESULT put_OutputGeometryPrecisionUnits(LONG units) noexcept override;
    HRESULT get_OutputGeometryPrecisionUnits(LONG* units) noexcept override;

    // ITQSolverOutputGeneralizationImpl
    HRESULT GetOutputGeneralizationTolerance(ISpatialReference* spatialReference,
                                             double* tolerance) noexcept override;
    HRESULT ConvertOutputGeometryPrecision(VARIANT precision,
                                           LONG units,
                                           ISpatialReference* spatialReference,
                                           double* tolerance) noexcept override;

    // ITQSolverOverrides
    HRESULT put_SolverOverrides(IPropertySet* overrides) noexcept override;
    HRESULT get_SolverOverrides(IPropertySet** overrides) noexcept override;

    // IDocumentVersionSupport and IPersistStream are the derived solver's but for IsDirty; its Load and Save
    // run LoadSolverSettings and SaveSolverSettings for the base part.
    // IPersistStream: S_OK while the settings-changed flag is set, else S_FALSE.
    HRESULT IsDirty() noexcept override { return settingsChanged_ ? S_OK : S_FALSE; }

    // ITQSolverForwardStar
    HRESULT CreateForwardStar(ISolveContext* context,
                              VARIANT_BOOL flag,
                              IForwardStar** forwardStar) noexcept override;

    // IXMLSerialize: the base part. A derived solver's Serialize and Deserialize call these first;
    // Deserialize resets every setting (ResetSettings) before it reads. Nothing is written into documents
    // whose namespace is older than version 5.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: the base part, without a "type" key. The derived Deserialize checks its "type",
    // calls ResetSettings and then this one. Deserialize returns the first failure of its reads.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // The base part of the stream form, for the derived IPersistStream. level 0 .. 4 selects the rows (above
    // 4 counts as 4); derivedSettings travels inside the base part (null: absent). Load gives the property
    // set read back (or null), keeps what it read before a failure, and clears the settings-changed flag only
    // when it succeeds; Save clears the flag when clearDirty is set.
    [[nodiscard]] HRESULT LoadSolverSettings(LONG level,
                                             IStream* stream,
                                             IPropertySet** derivedSettings) noexcept;
    [[nodiscard]] HRESULT SaveSolverSettings(LONG level,
                                             IStream* stream,
                                             BOOL clearDirty,
                                             IPropertySet* derivedSettings) noexcept;

    bool SettingsChanged() const noexcept { return settingsChanged_ != 0; }

    // Loads a stream of a checked version through load(version, stream). A load that fails part-way leaves
    // the solver as it was: its settings are first saved to a snapshot through save, read back from it with
    // load(currentVersion, snapshot) on failure, and the changed flag is restored.
    template <typename Save, typename Load>
    HRESULT LoadRestoringOnFailure(
        int16_t version, int16_t currentVersion, IStream* stream, Save&& save, Load&& load) noexcept {
        ComPtr<IStream> snapshot;
        HRESULT hr = platform::stream::CreateStream(snapshot.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = save(snapshot.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
        const bool changed = SettingsChanged();
        hr = load(version, stream);
        if (FAILED(hr)) {
            int16_t current = 0;
            if (SUCCEEDED(snapshot->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)) &&
                SUCCEEDED(HxStreamRead(snapshot.Get(), &current)) && current == currentVersion) {
                (void)load(current, snapshot.Get());
            }
            settingsChanged_ = changed ? 1 : 0;
        }
        return hr;
    }

    // The index of the XML element named key, or -1 when the document has none.
    static LONG FindXmlElement(IXMLSerializeData* data, BSTR key) noexcept;

    // An enumeration setting read by name from the XML element or the JSON member key, when the document
    // has it: parse turns the name into the value. A name that parse does not know leaves *value as it was,
    // or with refuseUnknown fails with E_FAIL; a failed read is returned.
    template <typename T>
    static HRESULT ReadXmlEnumeration(IXMLSerializeData* data,
                                      BSTR key,
                                      int32_t (*parse)(HxCore::BString),
                                      T* value,
                                      bool refuseUnknown = false) noexcept {
        const LONG index = FindXmlElement(data, key);
        if (index < 0) {
            return S_OK;
        }
        HxCore::BString name;
        const HRESULT hr = data->GetString(index, &name);
        return FAILED(hr) ? hr : StoreEnumeration(parse(std::move(name)), value, refuseUnknown);
    }

    template <typename T>
    static HRESULT ReadJsonEnumeration(IJSONObjectReader* reader,
                                       BSTR key,
                                       int32_t (*parse)(HxCore::BString),
                                       T* value,
                                       bool refuseUnknown = false) noexcept {
        HxCore::BString name;
        VARIANT_BOOL found = VARIANT_FALSE;
        const HRESULT hr = reader->ReadString(key, &name, &found);
        if (FAILED(hr) || found != VARIANT_TRUE) {
            return hr;
        }
        return StoreEnumeration(parse(std::move(name)), value, refuseUnknown);
    }

    void MarkSettingsChanged() noexcept { settingsChanged_ = 1; }

    // The reference date generic weekday values resolve against (a whole day).
    double ReferenceDate() const noexcept { return referenceDate_; }

    // The hierarchy value of level (1 .. HierarchyLevelCount - 1), or the default put_HierarchyLevelCount
    // gives it when a document left the list shorter than the count.
    int32_t HierarchyMaxValueOrDefault(LONG level) const noexcept;
    int32_t HierarchyNumTransitionsOrDefault(LONG level) const noexcept;

    // The value put_HierarchyLevelCount gives a level of the maximum values or of the transition counts.
    static constexpr int32_t DefaultLevelValue(bool maxValues, LONG level) noexcept {
        if (maxValues) {
            return kDefaultHierarchyMaxValue;
        }
        return level == 1 ? kDefaultFirstLevelTransitions : kDefaultLaterLevelTransitions;
    }

    // ---- Network attribute selection and validation (defined in TQSolver_attributes.cpp).
    // Solve time.
    [[nodiscard]] HRESULT ValidateNetworkAttributes(ISolveContext* context, VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT FindNetworkAttribute(BSTR name,
                                               LONG usage,
                                               INetworkAttribute** attribute,
                                               VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT FindRestrictionAttribute(BSTR name,
                                                   INetworkAttribute** attribute,
                                                   VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT FindNetworkAttributeByName(BSTR name, INetworkAttribute** attribute) noexcept;
    [[nodiscard]] HRESULT ValidateRestrictionsAndHierarchy(VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT ClassifyRestrictions(VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT SyncAttributeParameterValues(IDataElement* dataElement) noexcept;
    [[nodiscard]] HRESULT ApplyParameterValuesToNetwork() noexcept;
    // Context building and binding.
    [[nodiscard]] HRESULT CollectCostAttributeNames(IDataElement* dataElement, IStringArray** names) noexcept;
    [[nodiscard]] HRESULT IsNetworkAttributeName(IDataElement* dataElement,
                                                 BSTR name,
                                                 uint8_t* found) noexcept;
    [[nodiscard]] HRESULT ChooseImpedanceAttribute(IDataElement* dataElement, LONG* units) noexcept;
    [[nodiscard]] HRESULT FindDefaultAttribute(
        IDataElement* dataElement, LONG usage, BSTR* name, LONG start, LONG* index) noexcept;
    [[nodiscard]] HRESULT FindCostAttributeByUnits(IDataElement* dataElement,
                                                   LONG units,
                                                   BSTR* name) noexcept;
    [[nodiscard]] HRESULT CollectDefaultRestrictions(IDataElement* dataElement, IStringArray* names) noexcept;
    [[nodiscard]] HRESULT InitHierarchyFromNetwork(IDataElement* dataElement, VARIANT_BOOL turnOn) noexcept;
    [[nodiscard]] HRESULT RebindCostAttributes(ISolveContext* context, IDataElement* dataElement) noexcept;

    // ---- Class definitions and solve-context creation (defined in TQSolver_context.cpp).
    [[nodiscard]] HRESULT CreateClassDefinitions(const SchemaDescriptor& descriptor,
                                                 LONG version,
                                                 ISpatialReference* spatialReference,
                                                 INetworkDataset* network,
                                                 IClassContainer* existing,
                                                 INamedSet** definitions) noexcept;
    [[nodiscard]] HRESULT BuildContext(const SchemaDescriptor& descriptor,
                                       LONG version,
                                       INetworkDataset* network,
                                       BSTR contextName,
                                       IWorkspace* workspace,
                                       VARIANT_BOOL hierarchyFlag,
                                       ISolveContext* existing,
                                       ISolveContext** context) noexcept;
    [[nodiscard]] HRESULT ValidateContextOwner(ISolveContext* context) noexcept;
    // The storage of the context's output class className, when it has one with storage switches: in memory
    // when the registry's AlwaysUseMemory is set, else written through to the scratch workspace. A context
    // being built (onBind false) keeps its classes in memory already and is switched only to the scratch
    // workspace. A context without a class collection fails with E_INVALIDARG.
    [[nodiscard]] HRESULT SetOutputClassStorage(ISolveContext* context, BSTR className, bool onBind) noexcept;

    // ---- Schema update and rebinding a context (defined in TQSolver_rebinding.cpp).
    [[nodiscard]] HRESULT UpdateContextSchema(ISolveContext* context,
                                              const SchemaDescriptor& descriptor,
                                              LONG version,
                                              INetworkDataset* network) noexcept;
    [[nodiscard]] HRESULT BindContextToNetwork(ISolveContext* context,
                                               const SchemaDescriptor& descriptor,
                                               INetworkDataset* network,
                                               IGPMessages* messages) noexcept;
    // The Bind of a solver with an output class: BindContextToNetwork, then SetOutputClassStorage of the
    // class named outputClass; S_FALSE when both succeed.
    [[nodiscard]] HRESULT BindContextWithOutputClass(ISolveContext* context,
                                                     const SchemaDescriptor& descriptor,
                                                     INetworkDataset* network,
                                                     IGPMessages* messages,
                                                     BSTR outputClass) noexcept;
    [[nodiscard]] HRESULT ApplyNetworkHierarchyAndRestrictions(INetworkDataset* network) noexcept;
    [[nodiscard]] HRESULT RebindContextClasses(ISolveContext* context,
                                               const SchemaDescriptor& descriptor,
                                               INetworkDataset* network) noexcept;

    // ---- Shared solve steps (defined in TQSolver_steps.cpp). Every step returns the first failing HRESULT
    // unchanged; raised failures carry the message of the step.
    // Binds the solve: the owner check, the context's network dataset (1064 without one), an edge source
    // (1065) with edge elements (223), the time-zone attribute, the element queries and the parameter values.
    [[nodiscard]] HRESULT BeginSolve(ISolveContext* context,
                                     IGPMessages* messages,
                                     ITrackCancel* cancelTracker) noexcept;
    // After a failed body: detaches the context's result and resets its classes without touching Status,
    // keeping the thread's error information. Never fails.
    void ResetAfterFailedSolve(ISolveContext* context) noexcept;
    // Every class of the context with a definition in its store: outputs reset (ResetOutputs) or the class
    // cleared (ClearOnSolve). All classes are visited; the first failure is returned.
    [[nodiscard]] HRESULT ResetContextClasses(ISolveContext* context, bool withStatus) noexcept;
    // Output-only fields back to their defaults (network-location fields excepted) and, withStatus, every
    // Status other than 0, 1 and 7 to 0, on the rows of whereClause (null: all).
    [[nodiscard]] HRESULT ResetClassOutputs(ITable* table,
                                            IClassDefinition* definition,
                                            BSTR whereClause,
                                            bool withStatus) noexcept;
    // The same with the class's definition from the solver's per-class store, Status included.
    [[nodiscard]] HRESULT ResetClassOutputsByClass(ITable* table, BSTR whereClause) noexcept;
    // Clears the class in the solver's per-class store; S_FALSE without a store.
    [[nodiscard]] HRESULT RemoveLocationStore(ITable* table) noexcept;
    // ReturnPerformanceMetrics from the tuning values, an empty record, timers and count zero.
    void BeginPerformanceMetrics() noexcept;
    // With WriteStats on, opens LogFolder (default: the temporary folder) glued to "stats.txt" for writing.
    void OpenStatsLog() noexcept;
    // The context's class of that name; S_FALSE with null when it has none.
    [[nodiscard]] HRESULT GetContextClass(ISolveContext* context,
                                          std::u16string_view name,
                                          ITable** table) noexcept;
    // A location loader's records of the class on the bound network query; hadInvalid (may be null) is set
    // when a row was invalid, and with IgnoreInvalidLocations the invalid records are dropped.
    [[nodiscard]] HRESULT LoadLocations(ITable* locationClass,
                                        HeapArray<solver::SearchLocation>* locations,
                                        LocationValueFields* fields,
                                        const LocationDefaults& defaults,
                                        VARIANT_BOOL* hadInvalid) noexcept;
    // The records checked on the bound forward star by the impedance attribute, likewise.
    [[nodiscard]] HRESULT LoadLocationsOnForwardStar(ITable* locationClass,
                                                     HeapArray<solver::SearchLocation>* locations,
                                                     VARIANT_BOOL* hadInvalid) noexcept;
    // Drops the records whose indexes are listed (negative entries are ignored), keeping the others' order.
    static HRESULT RemoveInvalidLocations(HeapArray<solver::SearchLocation>* locations,
                                          const HeapArray<int32_t>& invalid) noexcept;
    // valid is TRUE when a record has an element; otherwise FALSE and message 229 is added.
    [[nodiscard]] HRESULT RequireOneValidLocation(std::u16string_view className,
                                                  const HeapArray<solver::SearchLocation>& locations,
                                                  VARIANT_BOOL* valid) noexcept;
    // The value as VT_I4 into the row's Status or Sequence field, then the row stored.
    static HRESULT StoreLocationStatus(IRow* row, int32_t status) noexcept;
    static HRESULT StoreStopSequence(IRow* row, int32_t sequence) noexcept;
    // The time zone of the location's element (an edge against its direction when not left along).
    [[nodiscard]] HRESULT GetLocationTimeZone(const solver::SearchLocation& location, LONG* zone) noexcept;
    // Local time at the location to UTC and back; a failed conversion raises 0x8004510A (1472). The inverse
    // leaves the time as it is on a network without a time-zone attribute.
    [[nodiscard]] HRESULT ConvertTimeAtLocation(std::u16string_view locationName,
                                                const solver::SearchLocation& location,
                                                DATE* time) noexcept;
    [[nodiscard]] HRESULT ConvertTimeAtLocationInverse(std::u16string_view locationName,
                                                       const solver::SearchLocation& location,
                                                       DATE* time) noexcept;
    // Message 1479 naming the soft restrictions the traversal result reports traversed, if any.
    [[nodiscard]] HRESULT ReportTraversedSoftRestrictions(ITraversalResult* traversalResult) noexcept;

    // The field named prefix followed by the attribute's name: its name as a new BSTR and its index in the
    // table (-1 when the table has none).
    [[nodiscard]] HRESULT FindAttributeOutputField(ITable* table,
                                                   std::u16string_view prefix,
                                                   INetworkAttribute* attribute,
                                                   BSTR* fieldName,
                                                   LONG* index) noexcept;
    // The ids of the accumulate attributes in their order, each once, appended to ids.
    [[nodiscard]] HRESULT GetAccumulateAttributeIds(HeapArray<int32_t>* ids) noexcept;
    // While UseHierarchy is set: the first hierarchy attribute of the forward star's network set on it.
    [[nodiscard]] HRESULT ApplyHierarchyToForwardStar(IForwardStar* forwardStar) noexcept;
    // Whether an element equals the text exactly; false for a null array or an empty text.
    static bool StringArrayContains(IStringArray* array, std::u16string_view text) noexcept;
    // A distance in the unit code units in the dataset's coordinate units (degrees on a geographic
    // reference at 8.98311174991017e-06 per metre); -1.0 when it cannot be had.
    static double ConvertDistanceToSpatialReferenceUnits(INetworkDataset* dataset,
                                                         double distance,
                                                         LONG units) noexcept;
    // A positive value in the reference's coordinate units in metres; -1.0 otherwise.
    static double ConvertSpatialReferenceUnitsToMeters(ISpatialReference* reference, double value) noexcept;

    // ---- Barrier loading and application (defined in TQSolver_barriers.cpp).
    // The solver's forward star made anew with its barriers (LoadBarriers), with the network's hierarchy
    // attribute while UseHierarchy is set; hasCostBarriers (may be null) as LoadBarriers gives it.
    [[nodiscard]] HRESULT RebuildForwardStar(ISolveContext* context,
                                             uint16_t flag,
                                             uint8_t* hasCostBarriers = nullptr) noexcept;
    // A new forward star of the context's network with the prohibited restrictions, the U-turn policy and
    // the barriers of the solver's barrier classes (else the context's "Barriers", "PolylineBarriers" and
    // "PolygonBarriers"); hasCostBarriers and barriersSkipped (either may be null) tell whether a barrier
    // changes costs and whether one could not be applied for want of a network location.
    [[nodiscard]] HRESULT LoadBarriers(ISolveContext* context,
                                       uint16_t flag,
                                       IForwardStar** forwardStar,
                                       uint8_t* hasCostBarriers,
                                       uint8_t* barriersSkipped) noexcept;
    // The barrier rows of the three classes (each may be null) applied to the forward star, its earlier
    // barriers cleared first. Invalid BarrierType and FullEdge values fail (1405 to 1407).
    [[nodiscard]] HRESULT ApplyBarriers(IForwardStar* forwardStar,
                                        ITable* points,
                                        ITable* polylines,
                                        ITable* polygons,
                                        uint8_t* hasCostBarriers,
                                        uint8_t* barriersSkipped) noexcept;
    // One barrier of type 0 (restriction), 1 (scaled cost) or 2 (added cost) on a junction or an edge
    // range; an element id the network does not have raises 0x8004511C (1496). With bothDirections the
    // edge's companion takes the barrier once as well.
    [[nodiscard]] HRESULT ApplyJunctionBarrier(IForwardStar* forwardStar,
                                               LONG eid,
                                               LONG type,
                                               IRow* row,
                                               const HeapArray<int32_t>& attributeIds,
                                               const HeapArray<int32_t>& fieldIndexes) noexcept;
    [[nodiscard]] HRESULT ApplyEdgeBarrier(IForwardStar* forwardStar,
                                           LONG eid,
                                           LONG direction,
                                           double from,
                                           double to,
                                           LONG type,
                                           IRow* row,
                                           const HeapArray<int32_t>& attributeIds,
                                           const HeapArray<int32_t>& fieldIndexes,
                                           bool bothDirections) noexcept;
    // The cost attributes of the bound network that the class has an "Attr_" field for, and those fields.
    [[nodiscard]] HRESULT CollectBarrierAttributeFields(ITable* barrierClass,
                                                        HeapArray<int32_t>* attributeIds,
                                                        HeapArray<int32_t>* fieldIndexes) noexcept;
    // Message 1456 for each "Attr_" value of the row that is exactly 0.
    [[nodiscard]] HRESULT WarnZeroScaleFactors(IRow* row,
                                               const HeapArray<int32_t>& attributeIds,
                                               const HeapArray<int32_t>& fieldIndexes) noexcept;
    // Message 1471 for a barrier row without network location.
    [[nodiscard]] HRESULT ReportBarrierWithoutLocation(IRow* row) noexcept;

    // ---- Network location preparation (defined in TQSolver_networklocations.cpp).
    // Makes the locations of the context's classes fit the network: all relocated after a rebuild (a new
    // build hash, message 1532 once), barrier rows relocated when their location names no element, the
    // solve's forward star built with the barriers, and location rows relocated when unlocated, when their
    // Status is 2, 3, 5 or 7, or when their position cannot be left; relocated rows get their snap fields
    // and Status (0 on the closest element, 7 not, 1 unlocated). Failures end the step with the rows
    // already updated left so. S_FALSE without a network dataset.
    [[nodiscard]] HRESULT PrepareNetworkLocations(ISolveContext* context, IGPMessages* messages) noexcept;

protected:
    // outer: the aggregating object, or null. Throws std::bad_alloc when a first array buffer cannot be had.
    explicit TQSolver(IUnknown* outer);
    ~TQSolver() override;

    // With ReturnPerformanceMetrics on, posts the solve's diagnostics record (message 30210): the component,
    // the caller, the recorded non-default settings, the start, end and elapsed times of the solve.
    [[nodiscard]] HRESULT PostSolveDiagnostics(IGPMessages* messages, std::string_view component) noexcept;

    // One line of the stats log: its label and the seconds it reports.
    struct StatisticsTime {
        const char* label;
        double seconds;
    };

    // With WriteStats on (the stats log open), the solve's lines: the locating time, the forward-star
    // queries, the search's times as searchTimes gives them, the writing, shape and total times; then the
    // log is closed.
    void WriteSolveStatistics(std::span<const StatisticsTime> searchTimes) noexcept;

    // The XML element of a derived solver: nothing below the namespace version from which solvers write XML;
    // else check() (a refusal writes nothing), the derived type name and the document's namespace, the base
    // settings, then writeOwn(); the first failure is returned.
    template <typename Check, typename WriteOwn>
    HRESULT SerializeDerived(IXMLSerializeData* data,
                             BSTR typeName,
                             Check&& check,
                             WriteOwn&& writeOwn) noexcept {
        HxCore::BString ns;
        HRESULT hr = DerivedXmlNamespace(data, ns);
        if (hr != S_OK) {
            return FAILED(hr) ? hr : S_OK;
        }
        hr = check();
        if (SUCCEEDED(hr)) {
            hr = data->put_TypeName(typeName);
        }
        if (SUCCEEDED(hr)) {
            hr = data->put_TypeNamespaceURI(ns);
        }
        if (SUCCEEDED(hr)) {
            hr = TQSolver::Serialize(data);
        }
        return FAILED(hr) ? hr : writeOwn();
    }

    // The document's namespace; S_FALSE when its version is below the one from which solvers write XML.
    static HRESULT DerivedXmlNamespace(IXMLSerializeData* data, HxCore::BString& ns) noexcept;

    // Reading it back: E_POINTER for null data; else the base settings (the base resets every setting
    // first), then readOwn(); the first failure is returned.
    template <typename ReadOwn>
    HRESULT DeserializeDerived(IXMLSerializeData* data, ReadOwn&& readOwn) noexcept {
        if (!data) {
            return E_POINTER;
        }
        const HRESULT hr = TQSolver::Deserialize(data);
        return FAILED(hr) ? hr : readOwn();
    }

    // The JSON object of a derived solver: E_INVALIDARG for a null writer; else check() (a refusal writes
    // nothing), "type" = typeName, the base members, then writeOwn(); the first failure is returned.
    template <typename Check, typename WriteOwn>
    HRESULT SerializeDerivedJSON(IUnknown* context,
                                 IJSONObjectWriter* writer,
                                 BSTR typeName,
                                 Check&& check,
                                 WriteOwn&& writeOwn) noexcept {
        if (!writer) {
            return E_INVALIDARG;
        }
        HRESULT hr = check();
        if (SUCCEEDED(hr)) {
            hr = WriteJSONType(writer, typeName);
        }
        if (SUCCEEDED(hr)) {
            hr = TQSolver::Serialize(context, writer);
        }
        return FAILED(hr) ? hr : writeOwn();
    }

    // Reading it back: E_INVALIDARG for a null reader; a "type" that is missing, empty or names another class
    // (compared without case) gives E_FAIL with nothing changed; else the settings are reset, the base
    // members read, then readOwn(); the first failure is returned.
    template <typename ReadOwn>
    HRESULT DeserializeDerivedJSON(IUnknown* context,
                                   IJSONObjectReader* reader,
                                   BSTR typeName,
                                   ReadOwn&& readOwn) noexcept {
        if (!reader) {
            return E_INVALIDARG;
        }
        HRESULT hr = CheckJSONType(reader, typeName);
        if (hr != S_OK) {
            return hr;
        }
        ResetSettings();
        hr = TQSolver::Deserialize(context, reader);
        return FAILED(hr) ? hr : readOwn();
    }

    // Writes "type" = typeName.
    static HRESULT WriteJSONType(IJSONObjectWriter* writer, BSTR typeName) noexcept;
    // S_OK when the object's "type" is typeName (compared without case); E_FAIL when it is missing, empty,
    // not a text or another; the read's failure otherwise.
    static HRESULT CheckJSONType(IJSONObjectReader* reader, BSTR typeName) noexcept;

    // The frame of a derived solver's solve around its checks and its search. The context's result is
    // detached while prepare() checks the inputs; a failing check ends the solve there (the solve timer
    // stopped, the result left detached). Then the tracker's progressor is taken off it and the result put
    // back for run(progressor), which searches and writes the output. After it the notes (read then: the
    // checks may have made them; may be null) are appended to the messages, the solve timer stops, diagnose()
    // writes the diagnostics, the progressor, hidden, goes back to the tracker, and a failed run resets the
    // context's classes. Returns prepare's failure or run's result.
    template <typename Prepare, typename Run, typename Diagnose>
    HRESULT RunSolveFrame(ISolveContext* context,
                          IGPMessages* messages,
                          ITrackCancel* cancelTracker,
                          const ComPtr<IGPMessages>& notes,
                          Prepare&& prepare,
                          Run&& run,
                          Diagnose&& diagnose) noexcept {
        SolveAttachments attachments(context, cancelTracker);
        HRESULT hr = prepare();
        if (FAILED(hr)) {
            timers_[kSolveTimer].Stop();
            return hr;
        }
        attachments.BeginSearch();
        hr = run(attachments.Progressor());
        (void)AppendMessages(messages, notes.Get());
        timers_[kSolveTimer].Stop();
        (void)diagnose();
        attachments.EndSearch();
        if (FAILED(hr)) {
            ResetAfterFailedSolve(context);
        }
        return hr;
    }

    // The time-aware settings' shared rules (defined in TQSolver_timeofday.cpp). S_OK for a TimeOfDay value
    // that can be stored; else raised against iid: 0x8004510F with 1480 before 1970, 0x80045110 with 1481
    // after 9999.
    [[nodiscard]] HRESULT CheckTimeOfDayValue(double value, const IID* iid) noexcept;
    // DateTimeSynchronizeUsage becoming usage (checked by the caller): 0 turns the time of day off, another
    // value turns an unused one on as the start time (an end time stays one), and the time of day follows
    // SynchronizeDateTime against the reference date.
    void SynchronizeTimeOfDay(int32_t usage, int32_t* timeOfDayUsage, double* timeOfDay) const noexcept;

    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

    // The steps of ApplyTravelMode that read the network dataset (defined in TQSolver_travelmodenetwork.cpp).
    // Without a travel mode: the network's own hierarchy settings, an empty impedance name through
    // put_ImpedanceAttributeName, the network's default impedance attribute and its default restrictions.
    [[nodiscard]] HRESULT ApplyNetworkTravelModeDefaults(INetworkDataset* network) noexcept;
    // After the attribute parameter values were emptied: keeps them in step with the network's parameters.
    [[nodiscard]] HRESULT ReconcileTravelModeParameterValues(INetworkDataset* network) noexcept;

    // The parts of ApplyTravelMode: the copy of the given mode brought in line with the network (also the
    // applied text), its impedance and restriction names and directions text, then the settings every
    // application sets (from the copy, or the defaults without one).
    [[nodiscard]] HRESULT PrepareTravelModeCopy(INetworkDataset* network,
                                                ITravelMode* travelMode,
                                                ComPtr<ITravelMode>* copy) noexcept;
    [[nodiscard]] HRESULT ApplyTravelModeNames(ISolveContext* context, ITravelMode* copy) noexcept;
    [[nodiscard]] HRESULT ApplyTravelModeSettings(INetworkDataset* network, ITravelMode* copy) noexcept;
    [[nodiscard]] HRESULT ApplyTravelModeParameterValues(ITravelMode* copy) noexcept;
    // The street-directions agent of the solver's controlling object, else the context's; null for none.
    ComPtr<IStreetDirectionsAgent> FindStreetDirectionsAgent(ISolveContext* context) noexcept;

    // The network dataset's spatial reference; false when there is no dataset or it has none.
    bool NetworkSpatialReference(ComPtr<ISpatialReference>* reference) const noexcept;
    // The linear unit code of a spatial reference; 0 for none or an unknown one.
    static LONG LookupUnitCode(ISpatialReference* reference) noexcept;

    // The message raised when the given pointer is null: E_POINTER with "Invalid pointer." against iid.
    static HRESULT RaiseInvalidPointer(const IID& iid = IID_ITQSolver) noexcept;

    // A getter's answer: the value, or for a null out-pointer E_POINTER with "Invalid pointer."
    // raised against iid.
    template <typename T>
    static HRESULT Answer(T* out, std::type_identity_t<T> value, const IID& iid = IID_ITQSolver) noexcept {
        if (!out) {
            return RaiseInvalidPointer(iid);
        }
        *out = value;
        return S_OK;
    }

    // A setting's store, with the settings-changed flag.
    template <typename T>
    HRESULT Store(T* member, std::type_identity_t<T> value) noexcept {
        *member = value;
        MarkSettingsChanged();
        return S_OK;
    }

    // The answer of a solver's get_Name and get_DisplayName: the text as a new BSTR, E_OUTOFMEMORY when it
    // cannot be had, RaiseInvalidPointer for a null out-pointer.
    static HRESULT AnswerName(std::u16string_view text, BSTR* name) noexcept;

    // ---- Settings and bound objects, in the order the constructor gives them their values.
    ComPtr<IStringArray> accumulateAttributeNames_;
    // The cost attributes of the network the last context was built on or bound to ("AttributeNames").
    ComPtr<IStringArray> networkCostAttributeNames_;
    HxCore::BString appliedTravelModeJSON_;
    HxCore::BString impedanceAttributeName_;
    uint8_t settingsChanged_ = 0;
    ComPtr<INetworkAttribute> impedanceAttribute_;
    int32_t impedanceAttributeId_ = -1;
    // The network attributes of the accumulate names, in their order; each element holds a reference.
    HeapArray<INetworkAttribute*> accumulateAttributes_;
    HeapArray<int32_t> prohibitedRestrictionIds_;
    HeapArray<int32_t> scaledRestrictionIds_;
    // The factor of each scaled restriction, in the order of scaledRestrictionIds_.
    HeapArray<double> scaledRestrictionFactors_;
    ComPtr<IGPMessages> messages_;
    HxCore::BString logFolder_;
    uint8_t writeStatistics_ = 0;

    platform::os::File statisticsFile_;
    uint32_t statisticsCount_ = 0;
    uint8_t returnPerformanceMetrics_ = 0;
    // Tuning values that differed from their defaults in this solve.
    DiagnosticProperties recordedSettings_;
    int64_t solveStartTime_ = 0;
    std::array<Stopwatch, kTimerCount> timers_;
    uint16_t perSolveSwitch_ = 0;
    VARIANT_BOOL resetHierarchyRangesOnBind_ = VARIANT_TRUE;
    VARIANT_BOOL supportsHierarchy_ = VARIANT_TRUE;
    VARIANT_BOOL supportsScaledRestrictions_ = VARIANT_TRUE;
    ComPtr<IForwardStar> forwardStar_;
    ComPtr<INetworkDataset> networkDataset_;
    ComPtr<INetworkQuery> networkQuery_;
    ComPtr<ITrackCancel> cancelTracker_;
    int32_t timeZoneAttributeId_ = -1;
    ComPtr<ITable> pointBarrierClass_;
    ComPtr<ITable> polylineBarrierClass_;
    ComPtr<ITable> polygonBarrierClass_;
    PagedTable<int32_t> barrierJunctions_;
    PagedTable<int32_t> barrierEdges_;
    VARIANT_BOOL ignoreInvalidLocations_ = VARIANT_TRUE;
    ComPtr<IStringArray> restrictionAttributeNames_;
    VARIANT_BOOL useHierarchy_ = VARIANT_FALSE;
    LONG restrictUTurns_ = kDefaultRestrictUTurns;
    HxCore::BString hierarchyAttributeName_;
    int32_t hierarchyLevelCount_ = 0;
    // The value of level k at index k - 1. A document may leave either shorter than the level count.
    HeapArray<int32_t> hierarchyMaxValues_;
    HeapArray<int32_t> hierarchyNumTransitions_;
    ComPtr<ITQAttributeParameterValueArray> attributeParameterValues_;
    // Maps each class of a context to its class definition; a bound context's store replaces it.
    ComPtr<IPerClassStore> classStore_;
    double referenceDate_ = 0.0;
    ULONG networkBuildHash_ = 0;
    double outputGeometryPrecision_ = kPrecisionNotSet;
    LONG outputGeometryPrecisionUnits_ = 0;
    ComPtr<IPropertySet> solverOverrides_;
    HxCore::BString caller_;
    uint8_t dataElementMode_ = 0;
    // The route index of a solve (its usage check first). CheckSolverRouteIndexUsage decides with this
    // solver's travel settings and fills the entry and the two id lists. The conversions below need the
    // entry of an index in use; their failures are returned (E_OUTOFMEMORY, or E_UNEXPECTED for an
    // element the index does not hold).
    [[nodiscard]] HRESULT CheckSolverRouteIndexUsage(INetworkDataset* network,
                                                     IGPMessages* messages) noexcept;
    // The loaded index in use; null when none is.
    const RouteIndexEntry* RouteIndexInUse() const noexcept;
    // One location per search location, in order: a junction's index junction, an edge location's index
    // edge element along and (or) against, by the sides it may be reached from; cutoff, added cost and
    // target count are left to the caller.
    [[nodiscard]] HRESULT ToRouteIndexLocations(std::span<const solver::SearchLocation> locations,
                                                std::vector<RouteIndexLocation>* converted) noexcept;
    // Appends the route-index barrier record of a restriction on a junction (kind 0) or a directed edge's
    // stretch [from, to] (kind 1) when an index serves the solve.
    [[nodiscard]] HRESULT RecordRouteIndexBarrier(
        uint32_t kind, LONG eid, bool along, double from, double to) noexcept;
    // Files the route-index barrier records of the loaded barriers in the query and the table.
    [[nodiscard]] HRESULT FileRouteIndexBarriers(RouteIndexQuery& query,
                                                 RouteIndexBarrierTable& table) noexcept;
    // Writes the matrix cells that hold a cost into the result's rows, layer k as the result's attribute k:
    // row of origin i by the origin table, column of destination j by the destination table.
    [[nodiscard]] HRESULT WriteRouteIndexResults(std::span<const solver::SearchLocation> origins,
                                                 std::span<const solver::SearchLocation> destinations,
                                                 const ElementIdHashTable<int32_t>& originTable,
                                                 const ElementIdHashTable<int32_t>& destinationTable,
                                                 const TargetLimitedODMatrix& matrix,
                                                 ITQODCostMatrixResultImpl* result) noexcept;

    int32_t routeIndexEntry_ = -1;
    // The matched indexed travel mode's weight ids (the impedance first) and network attribute ids; a
    // non-empty first list means the route index serves the solve.
    std::vector<uint32_t, platform::mem::Allocator<uint32_t>> routeIndexWeightIds_;
    std::vector<uint32_t, platform::mem::Allocator<uint32_t>> routeIndexAttributeIds_;
    HeapArray<RouteIndexBarrier> routeIndexJunctionBarriers_;
    HeapArray<RouteIndexBarrier> routeIndexEdgeBarriers_;
    ComPtr<IUnknown> junctionElementQuery_;
    ComPtr<IUnknown> edgeElementQuery_;
    ComPtr<IUnknown> secondEdgeElementQuery_;

private:
    // What the enumeration readers store: a parsed value of at least 0.
    template <typename T>
    static HRESULT StoreEnumeration(int32_t parsed, T* value, bool refuseUnknown) noexcept {
        if (parsed < 0) {
            return refuseUnknown ? E_FAIL : S_OK;
        }
        *value = static_cast<T>(parsed);
        return S_OK;
    }

    // ---- Network location preparation's helpers and its own edge element (TQSolver_networklocations.cpp).
    [[nodiscard]] HRESULT ResolveAttributesForPreparation(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT RelocateBarrierClasses(ILocator* locator,
                                                 IObjectArray* classes,
                                                 bool* rebuilt,
                                                 bool* positionsChecked) noexcept;
    [[nodiscard]] HRESULT RelocateBarrierRow(ILocator* locator,
                                             ICursor* cursor,
                                             IRow* row,
                                             const LocationsByObjectId& locations,
                                             bool* rebuilt,
                                             bool* positionsChecked) noexcept;
    [[nodiscard]] HRESULT RelocateLocationClasses(ILocator* locator,
                                                  IObjectArray* classes,
                                                  bool rebuilt,
                                                  bool checkExisting,
                                                  bool positionsChecked) noexcept;
    [[nodiscard]] HRESULT IsPositionUsable(const solver::SearchLocation& record,
                                           int32_t curb,
                                           bool positionsChecked,
                                           bool* usable) noexcept;
    [[nodiscard]] HRESULT RelocateRow(ILocator* locator,
                                      ICursor* cursor,
                                      IRow* row,
                                      INetworkLocationRow* locationRow,
                                      int32_t curb) noexcept;
    ComPtr<IUnknown> locationEdgeElementQuery_;

    // ---- Barrier loading's helpers (TQSolver_barriers.cpp).
    [[nodiscard]] HRESULT ApplyPointBarriers(IForwardStar* forwardStar,
                                             ITable* points,
                                             uint8_t* hasCostBarriers,
                                             uint8_t* skipped) noexcept;
    [[nodiscard]] HRESULT ApplyRangeBarriers(IForwardStar* forwardStar,
                                             ITable* table,
                                             std::u16string_view className,
                                             uint8_t* hasCostBarriers,
                                             uint8_t* skipped) noexcept;
    [[nodiscard]] HRESULT ApplyEdgeRange(IForwardStar* forwardStar,
                                         LONG eid,
                                         LONG direction,
                                         double from,
                                         double to,
                                         LONG type,
                                         IRow* row,
                                         const HeapArray<int32_t>& attributeIds,
                                         const HeapArray<int32_t>& fieldIndexes) noexcept;
    // ---- Shared solve steps' helpers (TQSolver_steps.cpp).
    [[nodiscard]] HRESULT ClassDefinitionOf(ITable* table, ComPtr<IClassDefinition>* definition) noexcept;
    [[nodiscard]] HRESULT ConvertTimeAt(std::u16string_view locationName,
                                        const solver::SearchLocation& location,
                                        DATE* time,
                                        bool inverse) noexcept;

    // BuildContext's refresh of the attribute settings from the network it builds on.
    [[nodiscard]] HRESULT RefreshAttributeSettings(INetworkDataset* network,
                                                   VARIANT_BOOL hierarchyFlag) noexcept;
    // The base part of the stream rows.
    [[nodiscard]] HRESULT LoadHierarchyList(IStream* stream,
                                            HeapArray<int32_t>* list,
                                            uint64_t* remaining) noexcept;
    [[nodiscard]] HRESULT SaveHierarchyList(IStream* stream, bool maxValues) const noexcept;
    // The count an XML or JSON document carries: E_FAIL outside 0 .. kMaxDocumentHierarchyLevelCount. The
    // per-level lists are left as they are.
    [[nodiscard]] HRESULT StoreDocumentHierarchyLevelCount(LONG count) noexcept;
    // The "attributeParameterValues" array of the JSON form.
    [[nodiscard]] HRESULT SerializeParameterValues(IUnknown* context, IJSONObjectWriter* writer) noexcept;
    [[nodiscard]] HRESULT DeserializeParameterValues(IUnknown* context, IJSONObjectReader* reader) noexcept;
    // Empties both per-level lists and fills them with the defaults of count levels.
    [[nodiscard]] bool FillHierarchyDefaults(int32_t count) noexcept;
    // The per-level accessors of the maximum values (maxValues) or the transition counts.
    [[nodiscard]] HRESULT PutLevelValue(bool maxValues, LONG level, LONG value) noexcept;
    [[nodiscard]] HRESULT GetLevelValue(bool maxValues, LONG level, LONG* value) const noexcept;
    static int32_t LevelValueOrDefault(const HeapArray<int32_t>& list, bool maxValues, LONG level) noexcept;
    // The level checks of the per-level accessors: S_OK, or the raised failure for a level below 1 or at or
    // above HierarchyLevelCount (aboveId names the list).
    [[nodiscard]] HRESULT CheckHierarchyLevel(LONG level, uint16_t aboveId) const noexcept;
};

}  // namespace meridane
