/*
 * Keeps the settings of a network solver and serves them through the COM interfaces that
 * InternalQueryInterface hands out. Setters check and store a value, several of them also marking
 * the settings as changed, and CopyDefinitionTo replays most settings through the setters of
 * another solver. The two per-level hierarchy lists depend on the level count: setting the count
 * rebuilds both, so it has to come before the values of single levels. A solve enters through
 * Solve, which clears the old error and passes on to ExecuteSolve; the timers and the query count
 * are read by the statistics and diagnostics methods. SetNetworkObjects binds the network whose
 * spatial reference the tolerance conversion falls back on.
 */
#include "solver/TQSolver.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/com/oledate.h"
#include "platform/hxcore/variant.h"
#include "platform/os/clock.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Room the constructor gives the growable arrays.
constexpr int32_t kAccumulateAttributesRoom = 8;
// Serves two arrays, the prohibited and the scaled restriction ids.
constexpr int32_t kRestrictionIdsRoom = 16;
constexpr int32_t kRestrictionFactorsRoom = 8;
// Shared by the two per-level lists, which hold one entry fewer than there are levels, so 16
// entries go with 17 levels.
constexpr int32_t kHierarchyRoom = 16;
constexpr int32_t kRouteIndexBarriersRoom = 2;

// The top bit of each code marks a failure, so FAILED is true for it, and 0x8004 is the range COM
// leaves to interfaces for their own errors. The cast is needed because the literal is unsigned
// while HRESULT is signed.
constexpr HRESULT kNegativeHierarchyLevelCount = static_cast<HRESULT>(0x80045038);
constexpr HRESULT kHierarchyLevelNotPositive = static_cast<HRESULT>(0x8004503A);
constexpr HRESULT kHierarchyLevelTooHigh = static_cast<HRESULT>(0x8004503B);
constexpr HRESULT kHierarchyMaxValueBelowOne = static_cast<HRESULT>(0x8004503C);
constexpr HRESULT kHierarchyNumTransitionsBelowOne = static_cast<HRESULT>(0x8004503D);
constexpr HRESULT kSolverDoesNotUseHierarchy = static_cast<HRESULT>(0x8004506F);
constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);

// The user's default locale, under which the output precision converts.
constexpr LCID kUserDefaultLocale = 1024;

// The local date of today, without its time of day.
double LocalDateToday() noexcept {
    // An OLE date counts days in its whole part and holds the time of day in its fraction, so
    // floor gives midnight: 45000.75 becomes 45000.0.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    DATE date = 0.0;
    SystemTimeToVariantTime(&now, &date);
    return std::floor(date);
}

// A new string array holding the names of source (none when source is null).
HRESULT CopyStringArray(IStringArray* source, IStringArray** copy) noexcept {
    *copy = nullptr;
    // The array is filled while this function alone holds it and is given out at the end, so a
    // failure halfway leaves the caller with null and releases the partial copy.
    ComPtr<IStringArray> created;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &created);
    LONG count = 0;
    if (SUCCEEDED(hr) && source) {
        hr = source->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        // Declared inside the loop so that each name is received into an empty string; the address
        // goes out as an output parameter, which must not overwrite a string still owned.
        HxCore::BString name;
        hr = source->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            hr = created->Add(name);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *copy = created.Detach();
    return S_OK;
}

// Accepts the four values 0 to 3; -1 and 4 are refused.
bool IsUTurnPolicy(LONG policy) noexcept {
    return policy >= 0 && policy <= 3;
}

}  // namespace

// No restriction list is created here. get_RestrictionAttributeNames and CopyDefinitionTo allow
// for that by giving an empty list in its place.
TQSolver::TQSolver(IUnknown* outer)
    : Unknown(outer),
      accumulateAttributes_(kAccumulateAttributesRoom),
      prohibitedRestrictionIds_(kRestrictionIdsRoom),
      scaledRestrictionIds_(kRestrictionIdsRoom),
      scaledRestrictionFactors_(kRestrictionFactorsRoom),
      hierarchyMaxValues_(kHierarchyRoom),
      hierarchyNumTransitions_(kHierarchyRoom),
      routeIndexJunctionBarriers_(kRouteIndexBarriersRoom),
      routeIndexEdgeBarriers_(kRouteIndexBarriersRoom) {
    // A member that cannot be created stays null; the operations that need it fail as they say.
    (void)CreateRunningInstance(CLSID_StringArray, &accumulateAttributeNames_);
    (void)CreateRunningInstance(CLSID_StringArray, &networkCostAttributeNames_);
    (void)CreateRunningInstance(CLSID_TQAttributeParameterValueArray, &attributeParameterValues_);
    (void)CreateRunningInstance(CLSID_PerClassStore, &classStore_);
    referenceDate_ = LocalDateToday();
}

TQSolver::~TQSolver() {
    // The one member emptied by hand; the others are left to their own destructors.
    accumulateAttributes_.release_all();
}

// Each interface has its own method table inside the object, so the cast has to name the interface
// that was asked for; handing out another base's pointer would make the caller run the wrong
// methods. An id not listed here goes to the base class, and a new interface needs a branch of its
// own before that call.
HRESULT TQSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == ITQSolver::kIid) {
        return ReturnInterface(static_cast<ITQSolver*>(this), object);
    }
    if (iid == IID_ITQSolverImpl) {
        return ReturnInterface(static_cast<ITQSolverImpl*>(this), object);
    }
    if (iid == IID_ITQSolverDefinition) {
        return ReturnInterface(static_cast<ITQSolverDefinition*>(this), object);
    }
    if (iid == IID_ITQSolverTravelModeDefinition) {
        return ReturnInterface(static_cast<ITQSolverTravelModeDefinition*>(this), object);
    }
    if (iid == IID_ITQSolverDefinitionImpl) {
        return ReturnInterface(static_cast<ITQSolverDefinitionImpl*>(this), object);
    }
    if (iid == IID_ITQSolverOutputGeneralization) {
        return ReturnInterface(static_cast<ITQSolverOutputGeneralization*>(this), object);
    }
    if (iid == IID_ITQSolverOutputGeneralizationImpl) {
        return ReturnInterface(static_cast<ITQSolverOutputGeneralizationImpl*>(this), object);
    }
    if (iid == IID_ITQSolverOverrides) {
        return ReturnInterface(static_cast<ITQSolverOverrides*>(this), object);
    }
    // IPersist is answered by the IPersistStream table.
    if (iid == IPersistStream::kIid || iid == IPersist::kIid) {
        return ReturnInterface(static_cast<IPersistStream*>(this), object);
    }
    if (iid == IDocumentVersionSupport::kIid) {
        return ReturnInterface(static_cast<IDocumentVersionSupport*>(this), object);
    }
    if (iid == IID_ITQSolverForwardStar) {
        return ReturnInterface(static_cast<ITQSolverForwardStar*>(this), object);
    }
    if (iid == IID_IXMLSerialize) {
        return ReturnInterface(static_cast<IXMLSerialize*>(this), object);
    }
    if (iid == IID_IJSONObjectSerialize) {
        return ReturnInterface(static_cast<IJSONObjectSerialize*>(this), object);
    }
    // What the output writers read of the solver; answered by the definition getters.
    if (iid == IID_ITQSolverOutputSettings) {
        return ReturnInterface(static_cast<ITQSolverOutputSettings*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT TQSolver::RaiseInvalidPointer(const IID& iid) noexcept {
    return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &iid);
}

// The string is newly allocated and belongs to the caller. A failed allocation leaves null in name
// and is reported as out of memory.
HRESULT TQSolver::AnswerName(std::u16string_view text, BSTR* name) noexcept {
    if (!name) {
        return RaiseInvalidPointer();
    }
    *name = platform::com::AllocBstr(text);
    return *name ? S_OK : E_OUTOFMEMORY;
}

// Covers the solver's definition and output precision. The bound network objects, barrier classes,
// overrides, caller text and hierarchy support are left as they are. The lists are emptied in
// place rather than replaced, so whoever else holds the same list object sees it emptied too.
void TQSolver::ResetSettings() noexcept {
    appliedTravelModeJSON_.Clear();
    impedanceAttributeName_.Clear();
    // A list can be missing: the restriction list until one is set, the other two when the
    // constructor could not create them.
    for (IStringArray* names : {accumulateAttributeNames_.Get(), networkCostAttributeNames_.Get(),
                                restrictionAttributeNames_.Get()}) {
        if (names) {
            names->RemoveAll();
        }
    }
    restrictUTurns_ = kDefaultRestrictUTurns;
    useHierarchy_ = VARIANT_FALSE;
    hierarchyAttributeName_.Clear();
    // A count of 0 goes with two empty lists, the same state that FillHierarchyDefaults gives for
    // 0.
    hierarchyLevelCount_ = 0;
    hierarchyMaxValues_.release();
    hierarchyNumTransitions_.release();
    ignoreInvalidLocations_ = VARIANT_TRUE;
    resetHierarchyRangesOnBind_ = VARIANT_TRUE;
    if (attributeParameterValues_) {
        attributeParameterValues_->RemoveAll();
    }
    outputGeometryPrecisionUnits_ = 0;
    // This marker makes get_OutputGeometryPrecision answer an empty variant.
    outputGeometryPrecision_ = kPrecisionNotSet;
    networkBuildHash_ = 0;
}

// ITQSolver

HRESULT TQSolver::get_SupportsHierarchy(VARIANT_BOOL* supports) noexcept {
    return Answer(supports, supportsHierarchy_);
}

HRESULT TQSolver::get_AlwaysTrueFlag(VARIANT_BOOL* flag) noexcept {
    return Answer(flag, VARIANT_TRUE);
}

// Fails with E_NOTIMPL for a valid pointer, but nulls the output first, so that the caller finds
// no leftover value in it.
HRESULT TQSolver::DeprecatedMethod(IUnknown** object) noexcept {
    if (!object) {
        return RaiseInvalidPointer();
    }
    *object = nullptr;
    return RaiseSolverErrorById(E_NOTIMPL, kMsgDeprecatedMethod, &IID_ITQSolver);
}

// The value is ignored. S_FALSE passes a SUCCEEDED test although there is no object, so a caller
// has to look at the pointer or at the exact code.
HRESULT TQSolver::QueryOptionalObject(VARIANT /*value*/, IUnknown** object) noexcept {
    if (!object) {
        return RaiseInvalidPointer();
    }
    *object = nullptr;
    return S_FALSE;
}

HRESULT TQSolver::IsOwnContext(IContextLayer* layer, VARIANT_BOOL* own) noexcept {
    if (!layer || !own) {
        return RaiseInvalidPointer();
    }
    // Kept: the flag is never set; callers take S_FALSE as the answer that the context is this solver's.
    *own = VARIANT_FALSE;
    ComPtr<ISolveContext> context;
    const HRESULT hr = layer->get_Context(context.GetAddressOf());
    // A layer that fails and a layer that has no context end in the same E_UNEXPECTED; the layer's
    // own code is not passed on.
    if (FAILED(hr) || !context) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // A failure of the owner check is returned unchanged, while every success code becomes
    // S_FALSE.
    const HRESULT owner = ValidateContextOwner(context.Get());
    return FAILED(owner) ? owner : S_FALSE;
}

HRESULT TQSolver::Solve(ISolveContext* context,
                        IGPMessages* messages,
                        ITrackCancel* cancelTracker,
                        VARIANT_BOOL* isPartialSolution) noexcept {
    // The old error is cleared before anything else, so that an error found afterwards belongs to
    // this solve. If clearing fails, the solve is not started.
    const HRESULT hr = ClearSolverError();
    if (FAILED(hr)) {
        return hr;
    }
    return ExecuteSolve(context, messages, cancelTracker, isPartialSolution);
}

HRESULT TQSolver::CreateContextFromDefinitions(INetworkDataset* network,
                                               BSTR contextName,
                                               ISolveContext** context) noexcept {
    // The schema version is the one UpdateContext passes too, so a context built here and one
    // updated there follow the same version.
    return static_cast<ITQSolverImpl*>(this)->BuildContext(network, contextName, kCurrentSchemaVersion,
                                                           VARIANT_TRUE, context);
}

HRESULT TQSolver::UpdateContext(ISolveContext* context,
                                INetworkDataset* network,
                                IGPMessages* messages) noexcept {
    // The schema is brought up to date first, and the context is notified only when that
    // succeeded.
    HRESULT hr = static_cast<ITQSolverImpl*>(this)->UpdateContextSchema(context, network,
                                                                        kCurrentSchemaVersion, messages);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ISolveContextEdit> edit;
    // A null context that the schema update let through is stopped here with E_POINTER.
    hr = context ? context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())) : E_POINTER;
    if (FAILED(hr)) {
        return hr;
    }
    return edit->NotifyPostSolve1();
}

// ITQSolverImpl

HRESULT TQSolver::GetSolveStatistics(
    ULONG* count, double* solve, double* writeResults, double* algorithm, double* other) noexcept {
    // Nothing is written unless all five pointers are given. The last value is what remains of the
    // solve time: with 10 seconds in all, 2 for writing and 5 for the algorithm, it is 3. This
    // holds only while the two inner timers run within the solve timer and do not overlap.
    if (!count || !solve || !writeResults || !algorithm || !other) {
        return RaiseInvalidPointer();
    }
    *count = statisticsCount_;
    *solve = timers_[kSolveTimer].Seconds();
    *writeResults = timers_[kWriteResultsTimer].Seconds();
    *algorithm = timers_[kAlgorithmTimer].Seconds();
    *other = *solve - *writeResults - *algorithm;
    return S_OK;
}

// CreateNavigator and ExecuteSolve are defined with the solve skeleton (TQSolver_execute.cpp).

HRESULT TQSolver::SetNetworkObjects(IForwardStar* forwardStar,
                                    INetworkDataset* network,
                                    INetworkQuery* networkQuery) noexcept {
    // An object already held is not assigned again, which spares a reference being taken and
    // dropped. A null argument differs from a held object and so releases it; without a network,
    // NetworkSpatialReference answers false.
    if (forwardStar_.Get() != forwardStar) {
        forwardStar_ = forwardStar;
    }
    if (networkDataset_.Get() != network) {
        networkDataset_ = network;
    }
    if (networkQuery_.Get() != networkQuery) {
        networkQuery_ = networkQuery;
    }
    return S_OK;
}

// Stops at the first setter that fails, and the settings written before it stay in the target, so
// a failed copy leaves a mixture. Output precision, overrides, caller and build hash are not part
// of the copy.
HRESULT TQSolver::CopyDefinitionTo(ITQSolverDefinition* target) noexcept {
    if (!target) {
        return RaiseInvalidPointer();
    }
    HRESULT hr = target->put_ImpedanceAttributeName(impedanceAttributeName_);
    if (SUCCEEDED(hr)) {
        hr = target->put_AccumulateAttributeNames(accumulateAttributeNames_.Get());
    }
    if (SUCCEEDED(hr)) {
        // A solver without a restriction list gives an empty one: the target's setter refuses none, and a
        // fresh solver holds none.
        ComPtr<IStringArray> restrictions = restrictionAttributeNames_;
        if (!restrictions) {
            hr = CreateRunningInstance(CLSID_StringArray, &restrictions);
        }
        if (SUCCEEDED(hr)) {
            hr = target->put_RestrictionAttributeNames(restrictions.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = target->put_RestrictUTurns(restrictUTurns_);
    }
    if (SUCCEEDED(hr)) {
        hr = target->put_IgnoreInvalidLocations(ignoreInvalidLocations_);
    }
    if (SUCCEEDED(hr)) {
        hr = target->put_HierarchyAttributeName(hierarchyAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        // A target of this class without hierarchy support refuses VARIANT_TRUE here, which ends
        // the copy with its error.
        hr = target->put_UseHierarchy(useHierarchy_);
    }
    if (SUCCEEDED(hr)) {
        // Has to come before the level values: the target checks each level against its count, and
        // a count set later would put the defaults back over them.
        hr = target->put_HierarchyLevelCount(hierarchyLevelCount_);
    }
    // The target's level count gave every level its defaults. A default maximum (-1, no maximum) is one its
    // setter refuses, so only values other than the defaults are copied.
    for (LONG level = 1; SUCCEEDED(hr) && level < hierarchyLevelCount_; ++level) {
        // Read with the default as fallback, because a list can be shorter than the count allows.
        const int32_t maxValue = HierarchyMaxValueOrDefault(level);
        const int32_t transitions = HierarchyNumTransitionsOrDefault(level);
        if (maxValue != DefaultLevelValue(true, level)) {
            hr = target->put_HierarchyMaxValue(level, maxValue);
        }
        if (SUCCEEDED(hr) && transitions != DefaultLevelValue(false, level)) {
            hr = target->put_HierarchyNumTransitions(level, transitions);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = target->put_ResetHierarchyRangesOnBind(resetHierarchyRangesOnBind_);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The parameter values travel through a second interface. A target without it fails here,
    // after the other settings have been written.
    ComPtr<ITQSolverDefinitionImpl> impl;
    hr = target->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return impl->put_AttributeParameterValues(attributeParameterValues_.Get());
}

HRESULT TQSolver::GetTraversalResultClasses(ISolveContext* context,
                                            IUnknown** junctions,
                                            IUnknown** edges,
                                            IUnknown** turns) noexcept {
    // A valid call succeeds with three null classes, so a caller must test the pointers and not
    // just the result.
    if (!context) {
        return E_INVALIDARG;
    }
    if (!junctions || !edges || !turns) {
        return E_POINTER;
    }
    *junctions = nullptr;
    *edges = nullptr;
    *turns = nullptr;
    return S_OK;
}

HRESULT TQSolver::put_Caller(BSTR caller) noexcept {
    // PostSolveDiagnostics puts this text in its record and leaves the entry out when the text is
    // empty.
    return caller_.Assign(platform::com::BstrView(caller));
}

// The three classes are replaced together and null drops the one held, so a caller that changes
// one kind has to pass the other two again.
HRESULT TQSolver::SetBarrierClasses(ITable* points, ITable* polylines, ITable* polygons) noexcept {
    pointBarrierClass_ = points;
    polylineBarrierClass_ = polylines;
    polygonBarrierClass_ = polygons;
    return S_OK;
}

// ITQSolverDefinition

HRESULT TQSolver::get_AccumulateAttributeNames(IStringArray** names) noexcept {
    if (!names) {
        return RaiseInvalidPointer();
    }
    *names = nullptr;
    // The setter never stores null, but the list is missing when the constructor could not create
    // it.
    if (!accumulateAttributeNames_) {
        return RaiseInvalidPointer();
    }
    // The caller gets a copy, so editing it changes nothing in the solver until it is passed to
    // the setter.
    return CopyStringArray(accumulateAttributeNames_.Get(), names);
}

HRESULT TQSolver::put_AccumulateAttributeNames(IStringArray* names) noexcept {
    // An absent list is held as an empty one, so that no reader walks a null list.
    if (!names) {
        // The new list is created before the old one is let go, so a failure keeps the old names.
        ComPtr<IStringArray> empty;
        const HRESULT hr = CreateRunningInstance(CLSID_StringArray, &empty);
        if (FAILED(hr)) {
            return hr;
        }
        accumulateAttributeNames_ = std::move(empty);
        return S_OK;
    }
    // The list itself is held, not a copy, so what the caller later adds to it or removes from it
    // also counts here.
    accumulateAttributeNames_ = names;
    return S_OK;
}

HRESULT TQSolver::put_ImpedanceAttributeName(BSTR name) noexcept {
    return impedanceAttributeName_.Assign(platform::com::BstrView(name));
}

HRESULT TQSolver::get_ImpedanceAttributeName(BSTR* name) noexcept {
    if (!name) {
        return RaiseInvalidPointer();
    }
    return impedanceAttributeName_.CopyTo(name);
}

HRESULT TQSolver::put_IgnoreInvalidLocations(VARIANT_BOOL ignore) noexcept {
    return Store(&ignoreInvalidLocations_, ignore);
}

HRESULT TQSolver::get_IgnoreInvalidLocations(VARIANT_BOOL* ignore) noexcept {
    return Answer(ignore, ignoreInvalidLocations_);
}

HRESULT TQSolver::get_RestrictionAttributeNames(IStringArray** names) noexcept {
    if (!names) {
        return RaiseInvalidPointer();
    }
    // A missing list needs no check of its own: CopyStringArray makes an empty array from a null
    // source, which is the answer of a fresh solver.
    return CopyStringArray(restrictionAttributeNames_.Get(), names);
}

// Null is refused here, unlike in the accumulate setter; an empty array is the way to clear the
// restrictions.
HRESULT TQSolver::put_RestrictionAttributeNames(IStringArray* names) noexcept {
    if (!names) {
        return RaiseInvalidPointer();
    }
    restrictionAttributeNames_ = names;
    return S_OK;
}

HRESULT TQSolver::put_RestrictUTurns(LONG policy) noexcept {
    // A value without a name could not be written to XML or JSON and read back.
    if (!IsUTurnPolicy(policy)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverDefinition);
    }
    // Reached only by an accepted value, so a refused one leaves the old policy and does not mark
    // the settings as changed.
    restrictUTurns_ = policy;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQSolver::get_RestrictUTurns(LONG* policy) noexcept {
    return Answer(policy, restrictUTurns_);
}

HRESULT TQSolver::put_UseHierarchy(VARIANT_BOOL use) noexcept {
    // Only switching on is refused. VARIANT_FALSE is accepted without hierarchy support, so
    // copying from a solver that does not use hierarchy works for either kind of target.
    if (use == VARIANT_TRUE && supportsHierarchy_ == VARIANT_FALSE) {
        // Building the text allocates and can throw, which must not leave a noexcept method, so it
        // runs inside the guard.
        return GuardComCall(&IID_ITQSolverDefinition, [&]() -> HRESULT {
            // The result of asking for the name is ignored: at worst the message lacks the name,
            // and the caller still gets the hierarchy error.
            HxCore::BString name;
            (void)static_cast<ITQSolver*>(this)->get_Name(&name);
            const std::u16string text =
                platform::text::Format(LoadMessageText(kMsgSolverDoesNotUseHierarchy), name.View());
            return RaiseSolverError(kSolverDoesNotUseHierarchy, text, &IID_ITQSolverDefinition);
        });
    }
    useHierarchy_ = use;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQSolver::get_UseHierarchy(VARIANT_BOOL* use) noexcept {
    return Answer(use, useHierarchy_);
}

HRESULT TQSolver::put_HierarchyAttributeName(BSTR name) noexcept {
    const HRESULT hr = hierarchyAttributeName_.Assign(platform::com::BstrView(name));
    // A failed assignment does not count as a change.
    if (SUCCEEDED(hr)) {
        MarkSettingsChanged();
    }
    return hr;
}

HRESULT TQSolver::get_HierarchyAttributeName(BSTR* name) noexcept {
    if (!name) {
        return RaiseInvalidPointer();
    }
    return hierarchyAttributeName_.CopyTo(name);
}

// A list has one entry for each level but the last, with level n at index n - 1. A count of 3
// gives two entries in each list, the transitions being the first-level default followed by the
// later-level one; a count of 0 or 1 leaves both lists empty. When an append fails the lists may
// be short and of unequal length, which LevelValueOrDefault makes up for.
bool TQSolver::FillHierarchyDefaults(int32_t count) noexcept {
    hierarchyMaxValues_.release();
    hierarchyNumTransitions_.release();
    for (int32_t level = 1; level < count; ++level) {
        const int32_t transitions =
            level == 1 ? kDefaultFirstLevelTransitions : kDefaultLaterLevelTransitions;
        if (!hierarchyMaxValues_.append(kDefaultHierarchyMaxValue) ||
            !hierarchyNumTransitions_.append(transitions)) {
            return false;
        }
    }
    return true;
}

HRESULT TQSolver::put_HierarchyLevelCount(LONG count) noexcept {
    if (count < 0) {
        return RaiseSolverErrorById(kNegativeHierarchyLevelCount, kMsgNegativeHierarchyLevelCount,
                                    &IID_ITQSolverDefinition);
    }
    // The count is stored before the lists are filled. If memory runs out it stays in force, and
    // the levels missing from the lists read as their defaults.
    hierarchyLevelCount_ = count;
    MarkSettingsChanged();
    // Kept: the lists are rebuilt even for an unchanged count, so custom values are lost.
    if (!FillHierarchyDefaults(count)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolverDefinition);
    }
    return S_OK;
}

HRESULT TQSolver::get_HierarchyLevelCount(LONG* count) noexcept {
    return Answer(count, hierarchyLevelCount_);
}

// Levels count from 1 and the list from 0. With a list holding just 5, level 1 gives 5 and level 2
// gives its default, so a short list can be read without an error.
int32_t TQSolver::LevelValueOrDefault(const HeapArray<int32_t>& list, bool maxValues, LONG level) noexcept {
    if (level >= 1 && level <= list.count()) {
        return list[level - 1];
    }
    return DefaultLevelValue(maxValues, level);
}

int32_t TQSolver::HierarchyMaxValueOrDefault(LONG level) const noexcept {
    return LevelValueOrDefault(hierarchyMaxValues_, true, level);
}

int32_t TQSolver::HierarchyNumTransitionsOrDefault(LONG level) const noexcept {
    return LevelValueOrDefault(hierarchyNumTransitions_, false, level);
}

namespace {

// The messages of the two per-level lists: a level at or above the count, and a value below one.
struct LevelMessages {
    // Only the text differs between the two lists here, since both report kHierarchyLevelTooHigh;
    // a value below one has its own code for each list as well.
    uint16_t levelTooHigh;
    HRESULT valueBelowOne;
    uint16_t valueBelowOneText;
};

constexpr LevelMessages kMaxValueMessages{kMsgHierarchyMaxValueLevelTooHigh, kHierarchyMaxValueBelowOne,
                                          kMsgHierarchyMaxValueBelowOne};
constexpr LevelMessages kNumTransitionsMessages{kMsgHierarchyNumTransitionsLevelTooHigh,
                                                kHierarchyNumTransitionsBelowOne,
                                                kMsgHierarchyNumTransitionsBelowOne};

// The reference points to a constant that lives as long as the program, so callers may keep it.
const LevelMessages& MessagesOf(bool maxValues) noexcept {
    return maxValues ? kMaxValueMessages : kNumTransitionsMessages;
}

}  // namespace

// Valid levels run from 1 to one below the count: with a count of 3, levels 1 and 2 pass, 0 is not
// positive and 3 is too high. With a count of 0 or 1 no level passes. The caller's message id
// chooses the text for the upper limit.
HRESULT TQSolver::CheckHierarchyLevel(LONG level, uint16_t aboveId) const noexcept {
    if (level < 1) {
        return RaiseSolverErrorById(kHierarchyLevelNotPositive, kMsgHierarchyLevelNotPositive,
                                    &IID_ITQSolverDefinition);
    }
    if (level >= hierarchyLevelCount_) {
        return RaiseSolverErrorById(kHierarchyLevelTooHigh, aboveId, &IID_ITQSolverDefinition);
    }
    return S_OK;
}

// The level is checked before the value, so when both are wrong the level's error is the one
// reported. A refused call changes neither list.
HRESULT TQSolver::PutLevelValue(bool maxValues, LONG level, LONG value) noexcept {
    const LevelMessages& messages = MessagesOf(maxValues);
    const HRESULT hr = CheckHierarchyLevel(level, messages.levelTooHigh);
    if (FAILED(hr)) {
        return hr;
    }
    // This also refuses -1, the default maximum, so a level can return to having no maximum only
    // when the lists are rebuilt or emptied.
    if (value < 1) {
        return GuardComCall(&IID_ITQSolverDefinition, [&]() -> HRESULT {
            const std::u16string text =
                platform::text::Format(LoadMessageText(messages.valueBelowOneText), level);
            return RaiseSolverError(messages.valueBelowOne, text, &IID_ITQSolverDefinition);
        });
    }
    // A document may have left the list shorter than the level count: the missing entries are first filled
    // with their defaults, so that the entry exists.
    HeapArray<int32_t>& list = maxValues ? hierarchyMaxValues_ : hierarchyNumTransitions_;
    // With an empty list and level 2, the loop appends the defaults of levels 1 and 2, and the
    // second is then overwritten at index 1. The count plus one is the level of the entry about to
    // be added. If an append fails, the entries added so far are defaults and change no answer.
    while (list.count() < level) {
        if (!list.append(DefaultLevelValue(maxValues, list.count() + 1))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolverDefinition);
        }
    }
    list[level - 1] = value;
    MarkSettingsChanged();
    return S_OK;
}

// A level outside the range is an error here, whereas HierarchyMaxValueOrDefault and its
// counterpart answer it with a default. A level in range but missing from a short list still gives
// its default.
HRESULT TQSolver::GetLevelValue(bool maxValues, LONG level, LONG* value) const noexcept {
    if (!value) {
        return RaiseInvalidPointer();
    }
    const HRESULT hr = CheckHierarchyLevel(level, MessagesOf(maxValues).levelTooHigh);
    if (FAILED(hr)) {
        return hr;
    }
    *value =
        LevelValueOrDefault(maxValues ? hierarchyMaxValues_ : hierarchyNumTransitions_, maxValues, level);
    return S_OK;
}

HRESULT TQSolver::put_HierarchyMaxValue(LONG level, LONG value) noexcept {
    return PutLevelValue(true, level, value);
}

HRESULT TQSolver::get_HierarchyMaxValue(LONG level, LONG* value) noexcept {
    return GetLevelValue(true, level, value);
}

HRESULT TQSolver::put_HierarchyNumTransitions(LONG level, LONG value) noexcept {
    return PutLevelValue(false, level, value);
}

HRESULT TQSolver::get_HierarchyNumTransitions(LONG level, LONG* value) noexcept {
    return GetLevelValue(false, level, value);
}

HRESULT TQSolver::get_ResetHierarchyRangesOnBind(VARIANT_BOOL* reset) noexcept {
    return Answer(reset, resetHierarchyRangesOnBind_);
}

HRESULT TQSolver::put_ResetHierarchyRangesOnBind(VARIANT_BOOL reset) noexcept {
    resetHierarchyRangesOnBind_ = reset;
    return S_OK;
}

HRESULT TQSolver::get_AttributeParameterValue(BSTR attributeName,
                                              BSTR parameterName,
                                              VARIANT* value) noexcept {
    if (!value) {
        return RaiseInvalidPointer();
    }
    // The array is missing when the constructor could not create it or when null was set through
    // put_AttributeParameterValues.
    if (!attributeParameterValues_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolverDefinition);
    }
    return attributeParameterValues_->GetValue(attributeName, parameterName, value);
}

HRESULT TQSolver::put_AttributeParameterValue(BSTR attributeName,
                                              BSTR parameterName,
                                              VARIANT value) noexcept {
    if (!attributeParameterValues_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolverDefinition);
    }
    // The argument stays the caller's. The array is given a separate copy, made first so that a
    // failed copy leaves the stored value untouched.
    HxCore::Variant copy;
    const HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) {
        return hr;
    }
    return attributeParameterValues_->PutValue(attributeName, parameterName, copy);
}

HRESULT TQSolver::put_NetworkBuildHash(ULONG hash) noexcept {
    networkBuildHash_ = hash;
    return S_OK;
}

HRESULT TQSolver::get_NetworkBuildHash(ULONG* hash) noexcept {
    if (!hash) {
        return E_POINTER;
    }
    *hash = networkBuildHash_;
    return S_OK;
}

// ITQSolverDefinitionImpl

HRESULT TQSolver::put_AttributeParameterValues(ITQAttributeParameterValueArray* values) noexcept {
    // The array itself is held and null is accepted; after null, reading or writing a single value
    // fails with E_UNEXPECTED.
    attributeParameterValues_ = values;
    return S_OK;
}

HRESULT TQSolver::get_AttributeParameterValues(ITQAttributeParameterValueArray** values) noexcept {
    if (!values) {
        return RaiseInvalidPointer();
    }
    // Gives out the held array with a reference added, not a copy as for the name lists, so
    // changes made through it take effect in the solver at once.
    return attributeParameterValues_.CopyTo(values);
}

HRESULT TQSolver::EncodeDateTime(LONG weekday, double date, double time, double* value) noexcept {
    // The namespace is spelled out because this method hides the free function of the same name.
    // The interface id is the one its errors are raised under.
    return meridane::EncodeDateTime(weekday, date, time, value, &IID_ITQSolverDefinitionImpl);
}

HRESULT TQSolver::DecodeDateTime(double value, LONG* weekday, double* date, double* time) noexcept {
    return meridane::DecodeDateTime(value, weekday, date, time, &IID_ITQSolverDefinitionImpl);
}

// ITQSolverOutputGeneralization

HRESULT TQSolver::put_OutputGeometryPrecision(VARIANT precision) noexcept {
    // Empty and null both mean that no precision is set; they are tested first because conversion
    // would turn an empty variant into 0.0, a valid precision.
    if (precision.vt == VT_EMPTY || precision.vt == VT_NULL) {
        outputGeometryPrecision_ = kPrecisionNotSet;
        MarkSettingsChanged();
        return S_OK;
    }
    HxCore::Variant converted;
    // Numbers and numeric text are both accepted. Text follows the user's locale, so "0,5" is one
    // half where the comma is the decimal sign.
    if (FAILED(VariantChangeTypeEx(&converted, &precision, kUserDefaultLocale, 0, VT_R8))) {
        return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput,
                                    &IID_ITQSolverOutputGeneralization);
    }
    // A Boolean true converts to -1.0 and is refused here with the other negative values.
    if (converted.dblVal < 0.0) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverOutputGeneralization);
    }
    outputGeometryPrecision_ = converted.dblVal;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQSolver::get_OutputGeometryPrecision(VARIANT* precision) noexcept {
    if (!precision) {
        return RaiseInvalidPointer();
    }
    // Clearing frees what the caller's variant holds, so it must have been initialised. It also
    // leaves the variant empty, which is the answer when no precision is set and which the setter
    // takes back with the same meaning.
    VariantClear(precision);
    if (outputGeometryPrecision_ != kPrecisionNotSet) {
        precision->vt = VT_R8;
        precision->dblVal = outputGeometryPrecision_;
    }
    return S_OK;
}

HRESULT TQSolver::put_OutputGeometryPrecisionUnits(LONG units) noexcept {
    // Seen as unsigned, a negative value becomes very large, -1 being 4294967295, so the single
    // comparison refuses both negative and too high units. 0 passes and stands for the network's
    // own units.
    if (static_cast<ULONG>(units) > static_cast<ULONG>(kMaxPrecisionUnits)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverOutputGeneralization);
    }
    outputGeometryPrecisionUnits_ = units;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQSolver::get_OutputGeometryPrecisionUnits(LONG* units) noexcept {
    return Answer(units, outputGeometryPrecisionUnits_);
}

// ITQSolverOutputGeneralizationImpl

HRESULT TQSolver::GetOutputGeneralizationTolerance(ISpatialReference* spatialReference,
                                                   double* tolerance) noexcept {
    if (!tolerance) {
        return RaiseInvalidPointer();
    }
    *tolerance = 0.0;
    HxCore::Variant precision;
    HRESULT hr = static_cast<ITQSolverOutputGeneralization*>(this)->get_OutputGeometryPrecision(&precision);
    LONG units = 0;
    if (SUCCEEDED(hr)) {
        hr = static_cast<ITQSolverOutputGeneralization*>(this)->get_OutputGeometryPrecisionUnits(&units);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Without chosen units the precision counts as being in the network's units. If these cannot
    // be found either, units stays 0 and the conversion returns the precision unchanged.
    if (units == 0) {
        ComPtr<ISpatialReference> networkReference;
        units = NetworkSpatialReference(&networkReference) ? LookupUnitCode(networkReference.Get()) : 0;
    }
    return ConvertOutputGeometryPrecision(precision, units, spatialReference, tolerance);
}

HRESULT TQSolver::ConvertOutputGeometryPrecision(VARIANT precision,
                                                 LONG units,
                                                 ISpatialReference* spatialReference,
                                                 double* tolerance) noexcept {
    if (!tolerance) {
        return RaiseInvalidPointer();
    }
    *tolerance = 0.0;
    // No precision is not an error; the tolerance stays 0.0.
    if (precision.vt == VT_EMPTY || precision.vt == VT_NULL) {
        return S_OK;
    }
    HxCore::Variant converted;
    if (FAILED(VariantChangeTypeEx(&converted, &precision, kUserDefaultLocale, 0, VT_R8))) {
        return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput,
                                    &IID_ITQSolverOutputGeneralizationImpl);
    }
    const double value = converted.dblVal;
    // There is no unit to convert from, so a precision of 10 gives a tolerance of 10 whatever the
    // output reference is.
    if (units == 0) {
        *tolerance = value;
        return S_OK;
    }
    // Declared outside the block below because spatialReference then borrows its pointer, which
    // must stay valid until the unit code has been read.
    ComPtr<ISpatialReference> networkReference;
    if (!spatialReference) {
        // With neither an output reference nor a network reference there is no target unit, and
        // the answer is success with 0.0.
        if (!NetworkSpatialReference(&networkReference)) {
            return S_OK;
        }
        spatialReference = networkReference.Get();
    }
    const LONG target = LookupUnitCode(spatialReference);
    // A reference that gives no linear unit code leads to 0.0 rather than to a number in the wrong
    // units.
    if (target == 0) {
        return S_OK;
    }
    if (target == units) {
        *tolerance = value;
        return S_OK;
    }
    // A conversion the converter refuses gives no tolerance rather than a failure.
    ComPtr<IUnitConverter> converter;
    // The converter writes to a local value, so a failed call cannot leave anything in the
    // tolerance. As an example, 10 metres for an output in feet gives about 32.8.
    double result = 0.0;
    if (SUCCEEDED(CreateRunningInstance(CLSID_UnitConverter, &converter)) &&
        SUCCEEDED(converter->ConvertUnits(value, units, target, &result))) {
        *tolerance = result;
    }
    return S_OK;
}

// Needs the network that SetNetworkObjects binds. A call that succeeds but yields no reference
// also counts as false, so after true the caller can use the pointer without a check.
bool TQSolver::NetworkSpatialReference(ComPtr<ISpatialReference>* reference) const noexcept {
    ComPtr<IGeoDataset> geoDataset;
    if (!networkDataset_ ||
        FAILED(networkDataset_->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf())))) {
        return false;
    }
    return SUCCEEDED(geoDataset->get_SpatialReference(reference->ReleaseAndGetAddressOf())) && *reference;
}

// A missing reference and a failed query both give 0, the value both callers treat as having no
// unit.
LONG TQSolver::LookupUnitCode(ISpatialReference* reference) noexcept {
    LONG code = 0;
    if (!reference || FAILED(reference->get_LinearUnitCode(&code))) {
        return 0;
    }
    return code;
}

// ITQSolverOverrides

HRESULT TQSolver::put_SolverOverrides(IPropertySet* overrides) noexcept {
    // The given set is held as it is, whereas the getter gives out a clone.
    solverOverrides_ = overrides;
    return S_OK;
}

HRESULT TQSolver::get_SolverOverrides(IPropertySet** overrides) noexcept {
    if (!overrides) {
        return E_POINTER;
    }
    *overrides = nullptr;
    // Having no overrides is a success with null, so callers must test the pointer.
    if (!solverOverrides_) {
        return S_OK;
    }
    // Cloning keeps the caller's edits away from the solver's own set; a set that does not support
    // IClone makes the getter fail.
    ComPtr<IClone> source;
    HRESULT hr = solverOverrides_->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()));
    ComPtr<IClone> clone;
    if (SUCCEEDED(hr)) {
        hr = source->Clone(clone.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // A clone call that reports success without an object becomes E_UNEXPECTED, so it is not
        // mistaken for having no overrides.
        hr = clone ? clone->QueryInterface(IID_PPV_ARGS(overrides)) : E_UNEXPECTED;
    }
    return hr;
}

// ITQSolverForwardStar: CreateForwardStar is defined with the barrier loading.

HRESULT TQSolver::PostSolveDiagnostics(IGPMessages* messages, std::string_view component) noexcept {
    constexpr uint32_t kDiagnosticsCode = 30210;
    // Without the metrics setting nothing is posted, and the call still counts as a success.
    if (!returnPerformanceMetrics_) {
        return S_OK;
    }
    // Building the record and its JSON allocates memory. The method is noexcept, so an exception
    // that got out would end the process; running out of memory is turned into a return code
    // instead.
    try {
        DiagnosticProperties record;
        record.AddString(kDiagnosticsComponent, component);
        if (caller_.Length() > 0) {
            record.AddString(kDiagnosticsCaller, platform::text::ToUtf8(caller_.View()));
        }
        record.AddSolverOverrides(recordedSettings_);
        record.AddStartTime(solveStartTime_);
        // The end time is the moment of this call, so it belongs after the solve is over. The
        // elapsed time comes from the solve timer, because this clock counts whole seconds.
        record.AddEndTime(static_cast<int64_t>(std::time(nullptr)));
        record.AddElapsedTime(timers_[kSolveTimer].Seconds());
        // The view passed on below only points into this text, so it has to stay alive until the
        // message has been added.
        const DiagnosticProperties::Text json = record.ToJSON();
        return AddDiagnosticsMessage(messages, kDiagnosticsCode, std::string_view(json.data(), json.size()));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void TQSolver::WriteSolveStatistics(std::span<const StatisticsTime> searchTimes) noexcept {
    // With no statistics file open there is nothing to write. Otherwise the file is closed at the
    // end, so whatever else belongs in it must be written before this call.
    std::FILE* log = statisticsFile_.Get();
    if (!log) {
        return;
    }
    std::fprintf(log, "Locate AlgoFlags Time %lf\n", timers_[kLocateTimer].Seconds());
    // The cast makes the argument fit %d; a variadic call does not convert it by itself.
    std::fprintf(log, "Number of forward star queries %d\n", static_cast<int>(statisticsCount_));
    for (const StatisticsTime& time : searchTimes) {
        // The label is printed with %s, so it must end in a null character.
        std::fprintf(log, "%s %lf\n", time.label, time.seconds);
    }
    std::fprintf(log, "Write Results Time %lf\n", timers_[kWriteResultsTimer].Seconds());
    std::fprintf(log, "Write Shape Time %lf\n", timers_[kWriteShapesTimer].Seconds());
    // The solve timer covers the whole run, so its figure is a total to compare the others with,
    // not a further part to add.
    std::fprintf(log, "Total Time %lf\n", timers_[kSolveTimer].Seconds());
    (void)statisticsFile_.Close();
}

}  // namespace meridane
