#pragma once

// The interfaces every solver shares through the TQSolver base: the public and internal solver interfaces,
// the definition settings, travel modes, output generalization, overrides and the forward star of a
// context. Slots 0 to 2 of each are IUnknown.

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "com/interfaces.h"
#include "solver/interfaces/framework.h"

struct IForwardStar;
struct IGPMessages;
struct INamedSet;
struct INetworkDataset;
struct INetworkQuery;
struct IPropertySet;
struct ISolveContext;
struct ISpatialReference;
struct IStringArray;
struct ITable;
struct ITrackCancel;
struct ITravelMode;
struct IWorkspace;
struct IContextLayer;

struct ITQSolverDefinition;

// The public solver interface a host drives a solve through.
struct ITQSolver : IUnknown {
    MERIDANE_INTERFACE(ITQSolver, meridane::kITQSolverIidText);
    // A fixed English name, such as "Route Solver".
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;         // slot 3
    virtual HRESULT get_DisplayName(BSTR* name) noexcept = 0;  // slot 4
    // The class definitions of the solver's classes, by class name.
    virtual HRESULT CreateContext(INamedSet** definitions) noexcept = 0;         // slot 5
    virtual HRESULT get_SupportsHierarchy(VARIANT_BOOL* supports) noexcept = 0;  // slot 6
    virtual HRESULT get_AlwaysTrueFlag(VARIANT_BOOL* flag) noexcept = 0;         // slot 7
    // Deprecated: E_NOTIMPL with a null object.
    virtual HRESULT DeprecatedMethod(IUnknown** object) noexcept = 0;  // slot 8
    // No optional objects exist: S_FALSE with a null object.
    virtual HRESULT QueryOptionalObject(VARIANT value, IUnknown** object) noexcept = 0;  // slot 9
    // Checks the layer's context against this solver; the flag is always FALSE, S_FALSE on success.
    virtual HRESULT IsOwnContext(IContextLayer* layer, VARIANT_BOOL* own) noexcept = 0;  // slot 10
    virtual HRESULT Solve(ISolveContext* context,
                          IGPMessages* messages,
                          ITrackCancel* cancelTracker,
                          VARIANT_BOOL* isPartialSolution) noexcept = 0;  // slot 11
    virtual HRESULT CreateContextFromDefinitions(INetworkDataset* network,
                                                 BSTR contextName,
                                                 ISolveContext** context) noexcept = 0;  // slot 12
    virtual HRESULT UpdateContext(ISolveContext* context,
                                  INetworkDataset* network,
                                  IGPMessages* messages) noexcept = 0;  // slot 13
    virtual HRESULT Bind(ISolveContext* context,
                         INetworkDataset* network,
                         IGPMessages* messages) noexcept = 0;
};

// The internal solver interface: statistics, context building, the bound network objects and the solve
// skeleton, also used by solvers that run another solver inside their own solve.
struct ITQSolverImpl : IUnknown {
    MERIDANE_INTERFACE(ITQSolverImpl, "{29300054-6CE3-4859-9808-699B1B1611FC}");
    // Seconds: total solve, writing results, the algorithm, and the rest of the solve.
    virtual HRESULT GetSolveStatistics(
        ULONG* count, double* solve, double* writeResults, double* algorithm, double* other) noexcept = 0;
    virtual HRESULT CreateNavigator(ISolveContext* context, IUnknown** navigator) noexcept = 0;  // slot 4
    virtual HRESULT BuildContext(INetworkDataset* network,
                                 BSTR contextName,
                                 LONG version,
                                 VARIANT_BOOL hierarchyFlag,
                                 ISolveContext** context) noexcept = 0;  // slot 5
    virtual HRESULT UpdateContextSchema(ISolveContext* context,
                                        INetworkDataset* network,
                                        LONG version,
                                        IGPMessages* messages) noexcept = 0;  // slot 6
    // Each pointer that differs from the held one replaces it.
    virtual HRESULT SetNetworkObjects(IForwardStar* forwardStar,
                                      INetworkDataset* network,
                                      INetworkQuery* networkQuery) noexcept = 0;  // slot 7
    // Copies the definition settings onto another solver of this library, setter by setter.
    virtual HRESULT CopyDefinitionTo(ITQSolverDefinition* target) noexcept = 0;  // slot 8
    virtual HRESULT ExecuteSolve(ISolveContext* context,
                                 IGPMessages* messages,
                                 ITrackCancel* cancelTracker,
                                 VARIANT_BOOL* isPartialSolution) noexcept = 0;  // slot 9
    virtual HRESULT GetTraversalResultClasses(ISolveContext* context,
                                              IUnknown** junctions,
                                              IUnknown** edges,
                                              IUnknown** turns) noexcept = 0;  // slot 10
    // At the current schema version, into a workspace and over an existing context (either may be null).
    virtual HRESULT BuildContext(INetworkDataset* network,
                                 BSTR contextName,
                                 IWorkspace* workspace,
                                 ISolveContext* existing,
                                 ISolveContext** context) noexcept = 0;  // slot 11
    virtual HRESULT put_Caller(BSTR caller) noexcept = 0;                // slot 12
    // The barrier classes the barrier loading takes instead of the context's own; null clears one.
    virtual HRESULT SetBarrierClasses(ITable* points, ITable* polylines, ITable* polygons) noexcept = 0;
};

// The definition settings every solver shares.
struct ITQSolverDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQSolverDefinition, "{A4FD430F-68B8-4452-A74F-AFE4BA626F82}");
    virtual HRESULT get_AccumulateAttributeNames(IStringArray** names) noexcept = 0;   // slot 3
    virtual HRESULT put_AccumulateAttributeNames(IStringArray* names) noexcept = 0;    // slot 4
    virtual HRESULT put_ImpedanceAttributeName(BSTR name) noexcept = 0;                // slot 5
    virtual HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept = 0;               // slot 6
    virtual HRESULT put_IgnoreInvalidLocations(VARIANT_BOOL ignore) noexcept = 0;      // slot 7
    virtual HRESULT get_IgnoreInvalidLocations(VARIANT_BOOL* ignore) noexcept = 0;     // slot 8
    virtual HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept = 0;  // slot 9
    virtual HRESULT put_RestrictionAttributeNames(IStringArray* names) noexcept = 0;   // slot 10
    // The U-turn policy: 0 never, 1 always, 2 at dead ends, 3 at dead ends and intersections.
    virtual HRESULT put_RestrictUTurns(LONG policy) noexcept = 0;         // slot 11
    virtual HRESULT get_RestrictUTurns(LONG* policy) noexcept = 0;        // slot 12
    virtual HRESULT put_UseHierarchy(VARIANT_BOOL use) noexcept = 0;      // slot 13
    virtual HRESULT get_UseHierarchy(VARIANT_BOOL* use) noexcept = 0;     // slot 14
    virtual HRESULT put_HierarchyAttributeName(BSTR name) noexcept = 0;   // slot 15
    virtual HRESULT get_HierarchyAttributeName(BSTR* name) noexcept = 0;  // slot 16
    virtual HRESULT put_HierarchyLevelCount(LONG count) noexcept = 0;     // slot 17
    virtual HRESULT get_HierarchyLevelCount(LONG* count) noexcept = 0;    // slot 18
    // Levels run from 1 to HierarchyLevelCount - 1.
    virtual HRESULT put_HierarchyMaxValue(LONG level, LONG value) noexcept = 0;         // slot 19
    virtual HRESULT get_HierarchyMaxValue(LONG level, LONG* value) noexcept = 0;        // slot 20
    virtual HRESULT put_HierarchyNumTransitions(LONG level, LONG value) noexcept = 0;   // slot 21
    virtual HRESULT get_HierarchyNumTransitions(LONG level, LONG* value) noexcept = 0;  // slot 22
    virtual HRESULT get_ResetHierarchyRangesOnBind(VARIANT_BOOL* reset) noexcept = 0;   // slot 23
    virtual HRESULT put_ResetHierarchyRangesOnBind(VARIANT_BOOL reset) noexcept = 0;    // slot 24
    virtual HRESULT get_AttributeParameterValue(BSTR attributeName,
                                                BSTR parameterName,
                                                VARIANT* value) noexcept = 0;  // slot 25
    // S_FALSE when a new entry was added.
    virtual HRESULT put_AttributeParameterValue(BSTR attributeName,
                                                BSTR parameterName,
                                                VARIANT value) noexcept = 0;  // slot 26
    virtual HRESULT put_NetworkBuildHash(ULONG hash) noexcept = 0;            // slot 27
    virtual HRESULT get_NetworkBuildHash(ULONG* hash) noexcept = 0;           // slot 28
};

// Applying a travel mode as a whole, and reading back the one applied.
struct ITQSolverTravelModeDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQSolverTravelModeDefinition, "{0D2D6D47-E034-4E97-A557-1DFDE39A70C1}");
    // Either argument may be null, not both.
    virtual HRESULT ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept = 0;  // slot 3
    // S_FALSE with null while none was applied.
    virtual HRESULT get_AppliedTravelMode(ITravelMode** travelMode) noexcept = 0;  // slot 4
};

// The attribute parameter value array and the encoding of generic weekdays.
struct ITQSolverDefinitionImpl : IUnknown {
    MERIDANE_INTERFACE(ITQSolverDefinitionImpl, "{83C7559C-761A-49CD-9DEF-DA60FC165BB9}");
    virtual HRESULT put_AttributeParameterValues(ITQAttributeParameterValueArray* values) noexcept = 0;
    // The solver's own array, not a copy.
    virtual HRESULT get_AttributeParameterValues(ITQAttributeParameterValueArray** values) noexcept = 0;
    // weekday -1 for a date, 0 the reference date, 1 Sunday .. 7 Saturday; time in [0, 1).
    virtual HRESULT EncodeDateTime(LONG weekday, double date, double time, double* value) noexcept = 0;
    virtual HRESULT DecodeDateTime(double value, LONG* weekday, double* date, double* time) noexcept = 0;
};

// The precision to which output geometries are generalized.
struct ITQSolverOutputGeneralization : IUnknown {
    MERIDANE_INTERFACE(ITQSolverOutputGeneralization, "{C7ACF8BB-825D-42C2-802F-B2FBEF9E87A9}");
    // VT_EMPTY or VT_NULL: not set.
    virtual HRESULT put_OutputGeometryPrecision(VARIANT precision) noexcept = 0;   // slot 3
    virtual HRESULT get_OutputGeometryPrecision(VARIANT* precision) noexcept = 0;  // slot 4
    // A units code from 0 (unknown: the network's units) to 12.
    virtual HRESULT put_OutputGeometryPrecisionUnits(LONG units) noexcept = 0;   // slot 5
    virtual HRESULT get_OutputGeometryPrecisionUnits(LONG* units) noexcept = 0;  // slot 6
};

// The output writers' view of the output generalization: the tolerance in the output's units.
struct ITQSolverOutputGeneralizationImpl : IUnknown {
    MERIDANE_INTERFACE(ITQSolverOutputGeneralizationImpl, "{00A02D87-95EC-48F2-B0E2-E0BA6E882C88}");
    // spatialReference null: the network dataset's.
    virtual HRESULT GetOutputGeneralizationTolerance(ISpatialReference* spatialReference,
                                                     double* tolerance) noexcept = 0;  // slot 3
    virtual HRESULT ConvertOutputGeometryPrecision(VARIANT precision,
                                                   LONG units,
                                                   ISpatialReference* spatialReference,
                                                   double* tolerance) noexcept = 0;  // slot 4
};

// The property set of tuning values that override the registry's.
struct ITQSolverOverrides : IUnknown {
    MERIDANE_INTERFACE(ITQSolverOverrides, "{C2BB4920-DE5C-4D63-9CDA-32E51CFE9467}");
    virtual HRESULT put_SolverOverrides(IPropertySet* overrides) noexcept = 0;  // slot 3
    // A clone of the held set, or null.
    virtual HRESULT get_SolverOverrides(IPropertySet** overrides) noexcept = 0;  // slot 4
};

// A forward star of a context built the way a solve builds it, barriers loaded.
struct ITQSolverForwardStar : IUnknown {
    MERIDANE_INTERFACE(ITQSolverForwardStar, "{0D2A071C-CA2A-4CA8-BF42-018BF3AE564E}");
    virtual HRESULT CreateForwardStar(ISolveContext* context,
                                      VARIANT_BOOL flag,
                                      IForwardStar** forwardStar) noexcept = 0;  // slot 3
};

inline constexpr const IID& IID_ITQSolverImpl = ITQSolverImpl::kIid;
inline constexpr const IID& IID_ITQSolverDefinition = ITQSolverDefinition::kIid;
inline constexpr const IID& IID_ITQSolverTravelModeDefinition = ITQSolverTravelModeDefinition::kIid;
inline constexpr const IID& IID_ITQSolverDefinitionImpl = ITQSolverDefinitionImpl::kIid;
inline constexpr const IID& IID_ITQSolverOutputGeneralization = ITQSolverOutputGeneralization::kIid;
inline constexpr const IID& IID_ITQSolverOutputGeneralizationImpl = ITQSolverOutputGeneralizationImpl::kIid;
inline constexpr const IID& IID_ITQSolverOverrides = ITQSolverOverrides::kIid;
inline constexpr const IID& IID_ITQSolverForwardStar = ITQSolverForwardStar::kIid;

namespace meridane {

// The vehicle-routing solver interface's identifier, written once: that interface is declared with
// MERIDANE_INTERFACE(ITQVRPSolver, kITQVRPSolverIidText), and the route solver, which sits below it, raises
// the failures of its inner OD problem against IID_ITQVRPSolver, made from the same text.
inline constexpr std::string_view kITQVRPSolverIidText = "{3CB61811-C84E-4583-993E-BFCC5565399C}";
inline constexpr IID IID_ITQVRPSolver = platform::com::MakeGuid(kITQVRPSolverIidText);

}  // namespace meridane
