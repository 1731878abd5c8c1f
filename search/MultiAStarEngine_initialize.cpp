/*
 * Prepares a search engine for one network, from registry settings to record pools. Initialize
 * checks the arguments and stores the hierarchy and barrier limits, then InitializeBody does the
 * work in a fixed order, because later steps read what earlier ones stored. The network interfaces
 * come first, since the attribute queries go through them; those queries yield flags that tell
 * which element types cost nothing, restrict nothing or depend on time. The element objects,
 * coordinate units and turn check follow, and CreatePools comes last because its record sizes
 * depend on the attribute count and the scaled restrictions. A failing step ends the sequence with
 * its HRESULT and leaves the members set so far as they are.
 */
#include <cmath>
#include <string>

#include "host/interfaces/geometry.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/heaps.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

constexpr const OLECHAR* kEngineKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";
// Lower bound for the cache size read from the registry: a configured 4 is raised to 16, while 256
// stays as it is.
constexpr int32_t kMinimumCacheSizeInMB = 16;
constexpr int32_t kTablePageSize = 2048;

// Days per unit of a time-unit attribute; -1.0 for any other unit.
double DaysPerUnit(LONG units) noexcept {
    // The negative default lets callers recognise a time unit by its sign alone. As an example, 90
    // minutes times 1/1440 give 0.0625 days.
    switch (units) {
        case host::AttributeUnits::kSeconds:
            return 1.0 / 86400.0;
        case host::AttributeUnits::kMinutes:
            return 1.0 / 1440.0;
        case host::AttributeUnits::kHours:
            return 1.0 / 24.0;
        case host::AttributeUnits::kDays:
            return 1.0;
        default:
            return -1.0;
    }
}

// The two values as the locale writes them; equal texts mean equal constants.
bool SameText(const VARIANT& a, const VARIANT& b) noexcept {
    HxCore::Variant textA;
    HxCore::Variant textB;
    // A value that can't be written as text counts as different, so the caller assumes less about
    // the attribute instead of failing.
    if (FAILED(VariantToText(&textA, &a, LOCALE_USER_DEFAULT, 0, VT_BSTR)) ||
        FAILED(VariantToText(&textB, &b, LOCALE_USER_DEFAULT, 0, VT_BSTR))) {
        return false;
    }
    // Letter case is ignored, but the lengths must agree as well.
    return CompareBStrNoCase(textA.bstrVal, textB.bstrVal) == 0 &&
           SysStringLen(textA.bstrVal) == SysStringLen(textB.bstrVal);
}

// Whether the evaluator is a constant equal to value; a failed query is returned.
HRESULT EvaluatorIsConstant(INetworkEvaluators* evaluators,
                            INetworkAttribute* attribute,
                            LONG elementType,
                            INetworkSource* source,
                            LONG direction,
                            const VARIANT& value,
                            bool* constant) noexcept {
    *constant = false;
    // The result stays false on each early return below, so a caller that sees S_OK with false
    // knows that a constant equal to the value was not established.
    ComPtr<INetworkEvaluator> evaluator;
    HRESULT hr =
        evaluators->GetEvaluator(attribute, elementType, source, direction, evaluator.GetAddressOf());
    // A successful query without an evaluator is no error; it just means that no constant was
    // found.
    if (FAILED(hr) || !evaluator) {
        return FAILED(hr) ? hr : S_OK;
    }
    LONG kind = 0;
    if (FAILED(hr = evaluator->get_Kind(&kind))) {
        return hr;
    }
    if (kind != host::EvaluatorKindCode::kConstant) {
        return S_OK;
    }
    // The held value may have another variant type than the one asked for, which is why the two
    // are compared as text.
    HxCore::Variant held;
    if (FAILED(hr = evaluator->get_ConstantValue(&held))) {
        return hr;
    }
    *constant = SameText(held, value);
    return S_OK;
}

}  // namespace

// Entry point that turns allocation exceptions into an HRESULT. It is noexcept, so an exception
// other than std::bad_alloc leaving InitializeBody would end the process. The restriction IDs and
// factors are parallel lists and must have equal length.
HRESULT MultiAStarEngine::Initialize(IForwardStar* forwardStar,
                                     std::span<const int32_t> attributeIDs,
                                     std::span<const int32_t> scaledRestrictionIDs,
                                     std::span<const double> scaledRestrictionFactors,
                                     int32_t hierMaxAttrValHint,
                                     double hierScaleFactor,
                                     int32_t hierMinToTransitions,
                                     int32_t hierMinScannedEdges,
                                     double hierMinCostsFactor,
                                     int32_t barrierMinScannedEdgeCount) noexcept {
    // At least one cost attribute is required because InitializeBody reads the unit of the first
    // one without checking the count.
    if (attributeIDs.empty() || scaledRestrictionIDs.size() != scaledRestrictionFactors.size() ||
        !forwardStar) {
        ClearSolverError();
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, nullptr);
    }
    // These limits must be stored before InitializeBody runs, since it validates
    // HierMaxAttrValHint once it knows whether the network has a hierarchy.
    HierMaxAttrValHint = hierMaxAttrValHint;
    HierScaleFactor = hierScaleFactor;
    HierMinToTransitions = hierMinToTransitions;
    HierMinScannedEdges = hierMinScannedEdges;
    HierMinCostsFactor = hierMinCostsFactor;
    BarrierMinScannedEdgeCount = barrierMinScannedEdgeCount;
    HRESULT hr = S_OK;
    try {
        hr = InitializeBody(forwardStar, attributeIDs, scaledRestrictionIDs, scaledRestrictionFactors);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // The log is written after a complete setup; WriteLogs itself is read from the registry inside
    // InitializeBody.
    if (SUCCEEDED(hr) && WriteLogs) {
        WriteInitializeLog();
    }
    return hr;
}

// Allocates through vectors, strings and make_unique and lets std::bad_alloc pass to Initialize,
// so it must not be called from a place that can't handle the exception.
HRESULT MultiAStarEngine::InitializeBody(IForwardStar* forwardStar,
                                         std::span<const int32_t> attributeIDs,
                                         std::span<const int32_t> scaledRestrictionIDs,
                                         std::span<const double> scaledRestrictionFactors) {
    // Registry values of the engine.
    MaxAdjacenciesCacheSizeInMB =
        std::max(GetRegInt(kEngineKey, u"MaxAdjacenciesCacheSizeInMB", 256), kMinimumCacheSizeInMB);
    LogFolder = GetRegString(kEngineKey, u"LogFolder", u"");
    // Without a folder, logging and shapefile dumps are both switched off, whatever their own
    // registry values say.
    if (!LogFolder.empty()) {
        // The file name is appended directly, so LogFolder has to end with a path separator
        // already.
        SummaryLogPath = LogFolder + u"MultiAStarSummary.txt";
        DetailsLogPath = LogFolder + u"MultiAStarDetails.txt";
        WriteLogs = GetRegInt(kEngineKey, u"WriteLogs", 0) > 0 ? 1 : 0;
        // One registry value drives both flags, so record lists are kept exactly when shapefiles
        // are to be dumped.
        DumpShapefiles = KeepRecordLists = GetRegInt(kEngineKey, u"DumpShapefiles", 0) > 0 ? 1 : 0;
    } else {
        SummaryLogPath.clear();
        DetailsLogPath.clear();
        WriteLogs = DumpShapefiles = KeepRecordLists = 0;
    }

    // CheckImplicitTurns uses this member further down, and the attribute helpers need Network, so
    // both are set before those calls.
    ForwardStar = forwardStar;
    HRESULT hr = forwardStar->get_Network(Network.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = Network->QueryInterface(IID_PPV_ARGS(NetworkQuery.ReleaseAndGetAddressOf())))) {
        return hr;
    }

    // Cost attributes and whether junctions and turns cost nothing.
    AttributeCount = static_cast<int32_t>(attributeIDs.size());
    AttributeIDs.assign(attributeIDs.begin(), attributeIDs.end());
    // Both flags start at 1 and one attribute is enough to clear them. With two attributes, the
    // first constantly zero at junctions and the second not, NoJunctionCosts goes 1, 1, 0. A
    // cleared flag also skips the remaining queries for that element type.
    NoJunctionCosts = 1;
    NoTurnCosts = 1;
    HxCore::Variant zero;
    zero.vt = VT_R8;
    zero.dblVal = 0.0;
    for (const int32_t id : AttributeIDs) {
        bool constant = false;
        if (NoJunctionCosts) {
            if (FAILED(
                    hr = AttributeIsConstant(id, host::ElementTypeCode::kJunction, false, zero, &constant))) {
                return hr;
            }
            NoJunctionCosts = constant ? 1 : 0;
        }
        if (NoTurnCosts) {
            if (FAILED(hr = AttributeIsConstant(id, host::ElementTypeCode::kTurn, false, zero, &constant))) {
                return hr;
            }
            NoTurnCosts = constant ? 1 : 0;
        }
    }

    // ReadAttributeTimes raises these three flags but doesn't lower them, so they must be cleared
    // before the first call or values from an earlier setup would remain.
    EdgeTimeDep = JunctionTimeDep = TurnTimeDep = 0;
    AttrJunctionTimeDep.assign(N(), 0);
    AttrEdgeTimeDep.assign(N(), 0);
    AttrTurnTimeDep.assign(N(), 0);
    AttrDaysPerUnit.assign(N(), -1.0);
    for (size_t j = 0; j < N(); ++j) {
        if (FAILED(hr = ReadAttributeTimes(AttributeIDs[j], &AttrJunctionTimeDep[j], &AttrEdgeTimeDep[j],
                                           &AttrTurnTimeDep[j], &AttrDaysPerUnit[j]))) {
            return hr;
        }
    }

    // Scaled restrictions: factors 0 and 1 change nothing and are dropped.
    NoJunctionRestrictions = NoEdgeRestrictions = NoTurnRestrictions = 1;
    // Restriction flags start at 1 as well, so without a remaining scaled restriction they state
    // that nothing is restricted.
    HasScaledRestrictions = 0;
    ScaledRestrictionIDs.clear();
    ScaledRestrictionFactors.clear();
    HxCore::Variant no;
    no.vt = VT_BOOL;
    no.boolVal = VARIANT_FALSE;
    for (size_t r = 0; r < scaledRestrictionIDs.size(); ++r) {
        const double factor = scaledRestrictionFactors[r];
        if (factor == 1.0 || factor == 0.0) {
            continue;
        }
        // Negative factors stay in the lists but don't set the flag. Factors 1.0, -1.0 and 2.5
        // leave the last two in the lists, and 2.5 is the one that sets HasScaledRestrictions.
        // CreatePools uses this flag to size the adjacency entries.
        if (factor > 0.0) {
            HasScaledRestrictions = 1;
        }
        ScaledRestrictionIDs.push_back(scaledRestrictionIDs[r]);
        ScaledRestrictionFactors.push_back(factor);

        // Pairs the element types with their member flags so that one loop serves all three; the
        // pointers write straight into the engine.
        struct {
            LONG type;
            uint8_t* flag;
        } const checks[] = {{host::ElementTypeCode::kJunction, &NoJunctionRestrictions},
                            {host::ElementTypeCode::kEdge, &NoEdgeRestrictions},
                            {host::ElementTypeCode::kTurn, &NoTurnRestrictions}};

        for (const auto& check : checks) {
            // An element type already known to be restricted needs no further query.
            if (*check.flag) {
                bool constant = false;
                if (FAILED(hr = AttributeIsConstant(scaledRestrictionIDs[r], check.type, false, no,
                                                    &constant))) {
                    return hr;
                }
                *check.flag = constant ? 1 : 0;
            }
        }
    }
    // Counts and sizes come from the filtered lists, not from the arguments, so index r below
    // means a position after the dropped factors are gone.
    ScaledRestrictionCount = static_cast<int32_t>(ScaledRestrictionIDs.size());
    RestrJunctionTimeDep.assign(ScaledRestrictionIDs.size(), 0);
    RestrEdgeTimeDep.assign(ScaledRestrictionIDs.size(), 0);
    RestrTurnTimeDep.assign(ScaledRestrictionIDs.size(), 0);
    // Time dependence of restrictions is read when the first cost attribute is measured in time;
    // otherwise the flags stay 0.
    if (AttrDaysPerUnit[0] > 0.0) {
        for (size_t r = 0; r < ScaledRestrictionIDs.size(); ++r) {
            double ignored = 0.0;
            if (FAILED(hr = ReadAttributeTimes(ScaledRestrictionIDs[r], &RestrJunctionTimeDep[r],
                                               &RestrEdgeTimeDep[r], &RestrTurnTimeDep[r], &ignored))) {
                return hr;
            }
        }
    }

    // A hierarchy attribute switches the hierarchical search on.
    ExactSearch = 1;
    HierAttributeID = -1;
    HierLevelCount = -1;
    ComPtr<INetworkAttribute> hierarchy;
    if (FAILED(hr = forwardStar->get_HierarchyAttribute(hierarchy.GetAddressOf()))) {
        return hr;
    }
    // A null attribute after a successful call means no hierarchy, which leaves the ID at -1.
    if (hierarchy) {
        LONG id = -1;
        if (FAILED(hr = hierarchy->get_ID(&id))) {
            return hr;
        }
        HierAttributeID = id;
    }
    if (HierAttributeID >= 0) {
        ExactSearch = 0;
        // The hint matters just for hierarchical search: a value of 1 is rejected here but
        // accepted when the network has no hierarchy.
        if (HierMaxAttrValHint < 2) {
            ClearSolverError();
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, nullptr);
        }
    }

    // CreateElementObjects has to run before CheckImplicitTurns, which looks at whether turn_ was
    // created. The chain stops at the first failure, and hr then holds its code.
    if (FAILED(hr = CreateElementObjects()) || FAILED(hr = ReadCoordinateSystem()) ||
        FAILED(hr = CheckImplicitTurns())) {
        return hr;
    }

    // Heaps created without serialization take no lock, so two threads must not use the same heap
    // at once. A maximum size of 0 lets them grow.
    RecordHeap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    BitMapHeap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    if (!RecordHeap || !BitMapHeap) {
        return OutOfMemory();
    }
    // The pools and bitmaps are given these heaps, so they can be built no earlier than this.
    return CreatePools();
}

// Reports the unit of an attribute and its time dependence by element type. Besides filling the
// caller's flags it raises the engine-wide flag of an element type that depends on time.
HRESULT MultiAStarEngine::ReadAttributeTimes(int32_t attributeId,
                                             uint8_t* junctionDep,
                                             uint8_t* edgeDep,
                                             uint8_t* turnDep,
                                             double* daysPerUnit) noexcept {
    ComPtr<INetworkAttribute> attribute;
    HRESULT hr = Network->get_AttributeByID(attributeId, attribute.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Here an unknown attribute is an error, whereas AttributeIsConstant merely answers false for
    // it.
    if (!attribute) {
        return E_INVALIDARG;
    }
    LONG units = 0;
    if (FAILED(hr = attribute->get_Units(&units))) {
        return hr;
    }
    *daysPerUnit = DaysPerUnit(units);
    *junctionDep = *edgeDep = *turnDep = 0;
    // An attribute without a time unit isn't asked about time dependence and keeps its three flags
    // at 0.
    if (*daysPerUnit <= 0.0) {
        return S_OK;
    }
    ComPtr<ITimeAwareAttribute> timeAware;
    // Lacking this interface means not time-dependent; the unit found above is still reported.
    if (FAILED(attribute->QueryInterface(IID_PPV_ARGS(timeAware.GetAddressOf()))) || !timeAware) {
        return S_OK;
    }

    // Ties each element type to the flag of this attribute and to the one shared by the whole
    // engine.
    struct {
        LONG type;
        uint8_t* flag;
        uint8_t* any;
    } const checks[] = {{host::ElementTypeCode::kJunction, junctionDep, &JunctionTimeDep},
                        {host::ElementTypeCode::kEdge, edgeDep, &EdgeTimeDep},
                        {host::ElementTypeCode::kTurn, turnDep, &TurnTimeDep}};

    for (const auto& check : checks) {
        LONG dependent = 0;
        if (FAILED(hr = timeAware->IsTimeDependent(check.type, &dependent))) {
            return hr;
        }
        *check.flag = dependent != 0 ? 1 : 0;
        if (dependent != 0) {
            *check.any = 1;
        }
    }
    return S_OK;
}

// Answers in two stages: first the evaluator queried without a source, then those of the
// individual sources. The answer is true when no queried evaluator disagrees, and networkWideOnly
// stops after the first stage. Doubtful cases come back as false, so the caller keeps treating the
// element type as one that costs or restricts something.
HRESULT MultiAStarEngine::AttributeIsConstant(int32_t attributeId,
                                              LONG elementType,
                                              bool networkWideOnly,
                                              const VARIANT& value,
                                              bool* constant) noexcept {
    *constant = false;
    ComPtr<INetworkAttribute> attribute;
    HRESULT hr = Network->get_AttributeByID(attributeId, attribute.GetAddressOf());
    if (FAILED(hr) || !attribute) {
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<INetworkEvaluators> evaluators;
    if (FAILED(Network->QueryInterface(IID_PPV_ARGS(evaluators.GetAddressOf()))) || !evaluators) {
        return S_OK;
    }
    bool equal = false;
    // On a failed query equal is false, so the caller gets false together with the error code.
    if (FAILED(hr = EvaluatorIsConstant(evaluators.Get(), attribute.Get(), elementType, nullptr,
                                        host::EdgeDirection::kNone, value, &equal)) ||
        !equal || networkWideOnly) {
        *constant = equal;
        return hr;
    }
    // Every source of the element type must agree, edge sources in both directions.
    ComPtr<INetworkDataset> dataset;
    // Without access to the sources, the answer of the first stage, which is true at this point,
    // stands.
    if (FAILED(Network->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf()))) || !dataset) {
        *constant = equal;
        return S_OK;
    }
    LONG sourceCount = 0;
    if (FAILED(hr = dataset->get_SourceCount(&sourceCount))) {
        return hr;
    }
    for (LONG s = 0; s < sourceCount; ++s) {
        ComPtr<INetworkSource> source;
        LONG type = 0;
        if (FAILED(hr = dataset->get_Source(s, source.GetAddressOf())) ||
            FAILED(hr = source->get_ElementType(&type))) {
            return hr;
        }
        // Sources of other element types have no say; if none matches, the loop changes nothing
        // and the result is true.
        if (type != elementType) {
            continue;
        }
        // Edge sources are queried from kAlong up to kAgainst, which needs kAlong to be the
        // smaller code. Other sources run the loop once, with direction 0.
        const LONG first = type == host::ElementTypeCode::kEdge ? host::EdgeDirection::kAlong : 0;
        const LONG last = type == host::ElementTypeCode::kEdge ? host::EdgeDirection::kAgainst : 0;
        for (LONG direction = first; direction <= last; ++direction) {
            if (FAILED(hr = EvaluatorIsConstant(evaluators.Get(), attribute.Get(), elementType, source.Get(),
                                                direction, value, &equal))) {
                return hr;
            }
            // One differing source decides the matter, and the result is still false from the
            // start. A source without an evaluator counts as differing too.
            if (!equal) {
                return S_OK;
            }
        }
    }
    *constant = true;
    return S_OK;
}

HRESULT MultiAStarEngine::CreateElementObjects() noexcept {
    // Creates an element through the general interface and stores the specific one asked for,
    // releasing what the member held before.
    auto make = [this](LONG type, auto* element) -> HRESULT {
        ComPtr<INetworkElement> made;
        HRESULT hr = NetworkQuery->CreateNetworkElement(type, made.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        return made->QueryInterface(IID_PPV_ARGS(element->ReleaseAndGetAddressOf()));
    };
    HRESULT hr = S_OK;
    for (ComPtr<INetworkJunction>& junction : junctions_) {
        if (FAILED(hr = make(host::ElementTypeCode::kJunction, &junction))) {
            return hr;
        }
    }
    for (ComPtr<INetworkEdge>& edge : edges_) {
        if (FAILED(hr = make(host::ElementTypeCode::kEdge, &edge))) {
            return hr;
        }
    }
    ComPtr<INetworkDataset> dataset;
    // Stays false when the dataset interface is missing, so such a network is handled as one
    // without turns.
    VARIANT_BOOL turns = VARIANT_FALSE;
    if (SUCCEEDED(Network->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf()))) && dataset) {
        if (FAILED(hr = dataset->get_SupportsTurns(&turns))) {
            return hr;
        }
    }
    // A turn object is made just for networks that support turns; CheckImplicitTurns takes a null
    // turn_ as the sign that there are none.
    if (turns != VARIANT_FALSE && FAILED(hr = make(host::ElementTypeCode::kTurn, &turn_))) {
        return hr;
    }
    return NetworkQuery->CreateAdjacencies(adjacencies_.ReleaseAndGetAddressOf());
}

HRESULT MultiAStarEngine::ReadCoordinateSystem() noexcept {
    // A factor of -1.0 means that the unit is unknown, which is no error: missing interfaces or a
    // missing reference still return success.
    CoordUnitFactor = -1.0;
    IsProjectedCoordSystem = 0;
    ComPtr<IGeoDataset> geoDataset;
    if (FAILED(Network->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf()))) || !geoDataset) {
        return S_OK;
    }
    ComPtr<ISpatialReference> reference;
    HRESULT hr = geoDataset->get_SpatialReference(reference.GetAddressOf());
    // Returns the error if there is one, and otherwise the success code for a network without a
    // spatial reference.
    if (FAILED(hr) || !reference) {
        return hr;
    }
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()))) && projected) {
        // This flag tells how to read CoordUnitFactor: metres per unit when set, radians per unit
        // when not. A system in metres gives 1.0, one in degrees about 0.01745.
        IsProjectedCoordSystem = 1;
        return projected->get_MetersPerUnit(&CoordUnitFactor);
    }
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()))) && geographic) {
        return geographic->get_RadiansPerUnit(&CoordUnitFactor);
    }
    return S_OK;
}

HRESULT MultiAStarEngine::CheckImplicitTurns() noexcept {
    // Cleared first, so a failed query or another backtrack setting leaves the shortcut off.
    CanSkipImplicitTurns = 0;
    LONG setting = 0;
    const HRESULT hr = ForwardStar->get_Backtrack(&setting);
    if (FAILED(hr) || setting != 1) {
        return hr;
    }
    // The forward star lists a stored turn of two edges only to a query that names the arrival edge, and such
    // turns mark no edge as a last external one: a record's arrival can be ignored only on a network without
    // turns, even where every attribute values the implicit turns as nothing.
    if (!turn_) {
        CanSkipImplicitTurns = 1;
    }
    return S_OK;
}

// Needs both heaps, the network query, AttributeCount and HasScaledRestrictions in their final
// state, because the records are laid out for these counts and can't adapt later.
HRESULT MultiAStarEngine::CreatePools() {
    LONG count = 0;
    HRESULT hr = NetworkQuery->get_ElementCount(host::ElementTypeCode::kJunction, &count);
    if (FAILED(hr)) {
        return hr;
    }
    MaxJunctionEID = count;
    if (FAILED(hr = NetworkQuery->get_ElementCount(host::ElementTypeCode::kEdge, &count))) {
        return hr;
    }
    MaxEdgeEID = count;
    // The count is taken as the highest element ID, and one more place is added so that this ID is
    // itself a valid index: 10 edges give 11 bits, for 0 to 10.
    const auto edgeBits = static_cast<uint32_t>(MaxEdgeEID) + 1;
    const auto junctionBits = static_cast<uint32_t>(MaxJunctionEID) + 1;

    destEdgePool_ = std::make_unique<RecordPool>(DestEdgeRecord::SizeFor(AttributeCount), RecordHeap);
    destEdgeAlong_ = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
    destEdgeAgainst_ = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
    destJunctions_ = std::make_unique<PagedBitMap>(junctionBits, BitMapHeap);
    originRecordPool_ = std::make_unique<RecordPool>(SearchRecord::SizeFor(AttributeCount), RecordHeap);
    pathRecordPool_ = std::make_unique<RecordPool>(sizeof(PathRecord), RecordHeap);
    SettledEdgeSet = std::make_unique<BarrierEdgeSet>();
    if (FAILED(hr = SettledEdgeSet->initialize(NetworkQuery.Get(), BitMapHeap))) {
        return hr;
    }
    ScannedJunctions = std::make_unique<PagedBitMap>(junctionBits, BitMapHeap);
    // Entries differ in size with and without scaled restrictions, so changing
    // HasScaledRestrictions after this point would make the pool's record size wrong.
    adjacencyEntryPool_ = std::make_unique<RecordPool>(
        AdjacencyEntry::SizeFor(AttributeCount, HasScaledRestrictions != 0), RecordHeap);
    cacheEntryPool_ = std::make_unique<RecordPool>(sizeof(AdjacencyCacheEntry), RecordHeap);
    uncachedList_ = nullptr;
    // Working buffers with one value per cost attribute, allocated once here.
    junctionValues_.assign(N(), 0.0);
    edgeValues_.assign(N(), 0.0);
    turnValues_.assign(N(), 0.0);
    accumulator1_.assign(N(), 0.0);
    accumulator2_.assign(N(), 0.0);
    DestEdgeRecords =
        std::make_unique<SparsePagedArray<DestEdgeRecord*>>(MaxEdgeEID + 1, kTablePageSize, nullptr);
    DestJunctionEntries = std::make_unique<SparsePagedArray<int32_t>>(MaxJunctionEID + 1, kTablePageSize, -1);
    // A constructor has no HRESULT to return, so a bitmap that got no page table is detected here,
    // before anything uses it.
    if (!destEdgeAlong_->has_page_table() || !destEdgeAgainst_->has_page_table() ||
        !destJunctions_->has_page_table() || !ScannedJunctions->has_page_table()) {
        return OutOfMemory();
    }
    if (FAILED(hr = CreateBarrierTables())) {
        return hr;
    }
    return CreateHierarchyTables();
}

// Gives the hierarchy level of an element, where 1 is the lowest and also the answer without a
// hierarchy. On a failed read the level is 1 as well, next to the error code.
HRESULT MultiAStarEngine::GetElementHierLevel(INetworkElement* element, int32_t* level) noexcept {
    *level = 1;
    if (HierAttributeID < 0) {
        return S_OK;
    }
    // Reuses a shared member instead of a local variant, so whatever scratch_[0] held is lost. It
    // is cleared first because the call writes a new value into it.
    HxCore::Variant& value = scratch_[0];
    value.Clear();
    const HRESULT hr = element->AttributeValue(HierAttributeID, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // Real values are cut toward zero, so 2.9 reads as 2; a value of another type, such as null,
    // counts as 1.
    int32_t read = 1;
    if (value.vt == VT_I4) {
        read = value.lVal;
    } else if (value.vt == VT_R8) {
        read = static_cast<int32_t>(value.dblVal);
    }
    // Values of 1 or less, including negative ones, keep level 1. Larger ones are capped: with
    // HierLevelCount at 3, a 7 becomes 3 and a 2 stays 2.
    if (read > 1) {
        *level = std::min(read, HierLevelCount);
    }
    return S_OK;
}

}  // namespace meridane
