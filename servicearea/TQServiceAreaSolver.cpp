/*
 * Keeps the settings of a service area solver behind several COM interfaces and prepares the solve
 * contexts they are used with. Bind and the BuildContext overloads pass the class schema to the
 * base solver and compare the impedance attribute's name before and after, since a new attribute
 * may need other default breaks. The break and source lists are copied on the way in and out, so
 * callers do not share the solver's own lists. Some calls also adjust neighbouring settings: a
 * travel mode can change hierarchy and polygon type, and date synchronization can change the time
 * of day.
 */
#include "servicearea/TQServiceAreaSolver.h"

#include <cmath>
#include <new>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/text/case.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/TQServiceAreaOutput.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/attribute_lookup.h"

namespace meridane {

namespace {

constexpr HRESULT kUnsupportedLineShape = static_cast<HRESULT>(0x8004506E);

// These names must match the schema's class names. Bind looks both classes up by them, and
// BuildContextAt uses the first to choose where lines are stored.
constexpr ConstantBstr kLinesClass(u"SALines");
constexpr ConstantBstr kPolygonsClass(u"SAPolygons");

// The settings' errors carry the IID of the interface they were set through.
HRESULT RaiseSettingError(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQServiceAreaSolver2);
}

HRESULT RaiseTimeSettingError(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQTimeAwareSolverSettings2);
}

// Whether the network has a hierarchy attribute.
HRESULT NetworkHasHierarchy(INetworkDataset* network, bool* has) noexcept {
    *has = false;
    // A missing network or data element means no hierarchy and still returns S_OK, so
    // ApplyTravelMode switches hierarchy off instead of failing. An error while reading the
    // attribute's name is passed on.
    ComPtr<IDataElement> element;
    if (!network || FAILED(GetDataElement(network, element.GetAddressOf())) || !element) {
        return S_OK;
    }
    HxCore::BString name;
    const HRESULT hr = element->get_HierarchyAttributeName(&name);
    *has = SUCCEEDED(hr) && name.Length() > 0;
    return hr;
}

// Ignoring case keeps a mere respelling, such as "Minutes" against "MINUTES", from counting as a
// new impedance attribute and replacing the breaks.
bool SameNameIgnoringCase(const HxCore::BString& a, const HxCore::BString& b) noexcept {
    return platform::text::EqualsNoCase(a.View(), b.View());
}

}  // namespace

TQServiceAreaSolver::TQServiceAreaSolver(IUnknown* outer) : TQSolverClass(outer), facilities_(1) {
    // Restriction attributes with a positive factor are prohibitions for service areas.
    supportsScaledRestrictions_ = VARIANT_FALSE;
}

// The object has several interface bases, so each cast picks the one whose method table the caller
// expects. Interfaces not named here are left to the base solver.
HRESULT TQServiceAreaSolver::InternalQueryInterface(REFIID iid, void** object) noexcept {
    // One table serves both settings interfaces, one both time interfaces.
    if (iid == IID_ITQServiceAreaSolver2 || iid == IID_ITQServiceAreaSolver) {
        return ReturnInterface(static_cast<ITQServiceAreaSolver2*>(this), object);
    }
    if (iid == IID_ITQTimeAwareSolverSettings2 || iid == IID_ITQTimeAwareSolverSettings) {
        return ReturnInterface(static_cast<ITQTimeAwareSolverSettings2*>(this), object);
    }
    if (iid == IID_ITQDateTimeSynchronizeSolverDefinition) {
        return ReturnInterface(static_cast<ITQDateTimeSynchronizeSolverDefinition*>(this), object);
    }
    if (iid == IID_ITQServiceAreaSolverImpl) {
        return ReturnInterface(static_cast<ITQServiceAreaSolverImpl*>(this), object);
    }
    return TQSolver::InternalQueryInterface(iid, object);
}

// The base settings are reset first and this class's afterwards, so the values set in
// ResetOwnSettings are the ones that stand.
void TQServiceAreaSolver::ResetSettings() noexcept {
    TQSolver::ResetSettings();
    ResetOwnSettings();
}

void TQServiceAreaSolver::ResetOwnSettings() noexcept {
    fromFacility_ = VARIANT_TRUE;
    travelDirection_ = zantTQTravelDirectionFromFacility;
    // Leaves no breaks, as their size depends on the impedance attribute's units.
    // FollowImpedanceChange can fill an empty list once an attribute is chosen.
    defaultBreaks_.release();
    outputLines_ = zantTQOutputLineNone;
    overlapLines_ = VARIANT_TRUE;
    splitLinesAtBreaks_ = VARIANT_FALSE;
    outputPolygons_ = zantTQOutputPolygonSimplified;
    splitPolygonsAtBreaks_ = VARIANT_TRUE;
    mergeSimilarPolygonRanges_ = VARIANT_FALSE;
    excludeSourcesFromPolygons_.clear();
    overlapPolygons_ = VARIANT_TRUE;
    includeSourceInformationOnLines_ = VARIANT_TRUE;
    trimOuterPolygon_ = VARIANT_TRUE;
    createTraversalResult_ = VARIANT_TRUE;
    trimPolygonDistance_ = kDefaultTrimPolygonDistance;
    trimPolygonDistanceUnits_ = kServiceAreaUnitsMeters;
    timeOfDay_ = kDefaultTimeOfDay;
    timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    timeOfDayIsUTC_ = VARIANT_FALSE;
    dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;
}

// The method is noexcept, so an allocation failure has to be caught here; escaping, it would end
// the process. Releasing the list also removes breaks that were already written before the
// failure.
void TQServiceAreaSolver::ApplyDefaultBreaksForUnits(LONG units) noexcept {
    try {
        DefaultBreaksForUnits(units, &defaultBreaks_);
    } catch (const std::bad_alloc&) {
        // A heap that cannot hold three doubles leaves the breaks empty; the solve then refuses them (1062).
        defaultBreaks_.release();
    }
}

// Picks the impedance attribute again after a context was built, unless a name is set and equals
// the one from before. With onlyWhenEmpty, breaks the caller has set survive: a list of 3 and 7
// stays as it is when the attribute changes, although the numbers are then read in the new
// attribute's units.
HRESULT TQServiceAreaSolver::FollowImpedanceChange(INetworkDataset* network,
                                                   const HxCore::BString& before,
                                                   bool onlyWhenEmpty) noexcept {
    if (impedanceAttributeName_.Length() > 0 && SameNameIgnoringCase(impedanceAttributeName_, before)) {
        return S_OK;
    }
    // A failure to get the data element is not reported; the choice below is then made with a null
    // element.
    ComPtr<IDataElement> element;
    if (network) {
        (void)GetDataElement(network, element.GetAddressOf());
    }
    LONG units = 0;
    const HRESULT hr = ChooseImpedanceAttribute(element.Get(), &units);
    if (FAILED(hr)) {
        return hr;
    }
    if (!onlyWhenEmpty || defaultBreaks_.count() == 0) {
        ApplyDefaultBreaksForUnits(units);
    }
    return S_OK;
}

// ---- ITQSolver

HRESULT TQServiceAreaSolver::Bind(ISolveContext* context,
                                  INetworkDataset* network,
                                  IGPMessages* messages) noexcept {
    // Ties an existing context to the network, refreshes the breaks if the impedance attribute
    // changed, and then checks that the output classes are there.
    if (!context) {
        return RaiseInvalidPointer();
    }
    // A copy is needed because binding can replace impedanceAttributeName_, and the old name is
    // compared with the new one afterwards.
    HxCore::BString before;
    if (FAILED(before.Assign(impedanceAttributeName_.View()))) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = BindContextToNetwork(context, Schema(), network, messages);
    if (FAILED(hr)) {
        return hr;
    }
    // The breaks follow the impedance attribute only when binding changed it.
    if (!SameNameIgnoringCase(impedanceAttributeName_, before)) {
        // The caller may pass no network; the one the context now holds is used instead.
        ComPtr<INetworkDataset> bound(network);
        if (!bound) {
            (void)context->get_NetworkDataset(bound.GetAddressOf());
        }
        ComPtr<IDataElement> element;
        if (bound) {
            (void)GetDataElement(bound.Get(), element.GetAddressOf());
        }
        LONG units = 0;
        hr = ChooseImpedanceAttribute(element.Get(), &units);
        if (FAILED(hr)) {
            return hr;
        }
        // Replaces the breaks even when the caller had set some, unlike the BuildContext methods,
        // which fill only an empty list.
        ApplyDefaultBreaksForUnits(units);
    }
    ComPtr<IClassContainer> classes;
    hr = context->get_Classes(classes.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Both output classes must exist, whichever outputs are switched on, so a context of another
    // kind is refused here and not in the middle of a solve.
    for (const BSTR name : {static_cast<BSTR>(kLinesClass), static_cast<BSTR>(kPolygonsClass)}) {
        ComPtr<IUnknown> outputClass;
        if (!classes || FAILED(classes->get_ClassByName(name, outputClass.GetAddressOf())) || !outputClass) {
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        }
    }
    // A machine setting, taken as 0 when absent, moves both output classes to in-memory storage.
    // It runs after the check above, so both classes are known to exist.
    if (GetRegInt(kMeridaneSettingsKey, u"AlwaysUseMemory", 0) != 0) {
        for (const BSTR name : {static_cast<BSTR>(kLinesClass), static_cast<BSTR>(kPolygonsClass)}) {
            hr = SetOutputClassStorage(context, name, true);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // S_FALSE is a success code. Callers have to test with SUCCEEDED or FAILED, as a comparison
    // with S_OK would take a good bind for a failure.
    return S_FALSE;
}

// ---- ITQSolverImpl

HRESULT TQServiceAreaSolver::BuildContextAt(INetworkDataset* network,
                                            BSTR contextName,
                                            LONG version,
                                            VARIANT_BOOL hierarchyFlag,
                                            bool diskBackedLines,
                                            ISolveContext** context) noexcept {
    // Builds a context for a given schema version. The out-pointer is set to null once the
    // pointers are checked and receives the context as the last step, so a failure on the way
    // releases the half-finished context and hands nothing out.
    if (!network || !context) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolverImpl);
    }
    *context = nullptr;
    if (platform::com::BstrView(contextName).empty()) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverImpl);
    }
    // Taken before the base builds the context, because that call can change the attribute name
    // that FollowImpedanceChange compares.
    HxCore::BString before;
    if (FAILED(before.Assign(impedanceAttributeName_.View()))) {
        return E_OUTOFMEMORY;
    }
    ComPtr<ISolveContext> built;
    HRESULT hr = TQSolver::BuildContext(Schema(), version, network, contextName, nullptr, hierarchyFlag,
                                        nullptr, built.GetAddressOf());
    // Moves the lines class alone out of memory, and only when asked; the polygons keep the
    // storage the base gave them.
    if (SUCCEEDED(hr) && diskBackedLines) {
        hr = SetOutputClassStorage(built.Get(), kLinesClass, false);
    }
    if (SUCCEEDED(hr)) {
        // The last argument keeps breaks that are already set, so building another context does
        // not undo the caller's list.
        hr = FollowImpedanceChange(network, before, true);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *context = built.Detach();
    return S_OK;
}

HRESULT TQServiceAreaSolver::BuildContext(INetworkDataset* network,
                                          BSTR contextName,
                                          LONG version,
                                          VARIANT_BOOL hierarchyFlag,
                                          ISolveContext** context) noexcept {
    // Contexts built through this overload get disk-backed lines.
    return BuildContextAt(network, contextName, version, hierarchyFlag, true, context);
}

// Builds at the current schema version, with the caller's workspace and existing context passed
// through and the hierarchy flag off. Unlike the version overload, it does not change the storage
// of the lines.
HRESULT TQServiceAreaSolver::BuildContext(INetworkDataset* network,
                                          BSTR contextName,
                                          IWorkspace* workspace,
                                          ISolveContext* existing,
                                          ISolveContext** context) noexcept {
    if (!network || !context) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolverImpl);
    }
    *context = nullptr;
    if (platform::com::BstrView(contextName).empty()) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolverImpl);
    }
    HxCore::BString before;
    if (FAILED(before.Assign(impedanceAttributeName_.View()))) {
        return E_OUTOFMEMORY;
    }
    ComPtr<ISolveContext> built;
    HRESULT hr = TQSolver::BuildContext(Schema(), kCurrentSchemaVersion, network, contextName, workspace,
                                        VARIANT_FALSE, existing, built.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = FollowImpedanceChange(network, before, true);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *context = built.Detach();
    return S_OK;
}

HRESULT TQServiceAreaSolver::GetTraversalResultClasses(ISolveContext* context,
                                                       IUnknown** junctions,
                                                       IUnknown** edges,
                                                       IUnknown** turns) noexcept {
    // The base checks the arguments and answers nulls.
    const HRESULT checked = TQSolver::GetTraversalResultClasses(context, junctions, edges, turns);
    if (FAILED(checked)) {
        return checked;
    }
    // The hierarchy's simplified polygons come from the TIN, which keeps no traversal result.
    if (useHierarchy_ != VARIANT_FALSE && outputPolygons_ == zantTQOutputPolygonSimplified) {
        // The out-pointers are already null from the base call, so the caller gets success with no
        // classes and has to check for null.
        return S_OK;
    }
    return GuardComCall(&IID_ITQSolverImpl, [&] {
        // The service-area writer names the fields; it writes no rows here.
        TQServiceAreaOutput writer;
        ComPtr<IFields> own;
        // Bind is enough to describe the classes. BeginTraversal would also need the context's
        // Facilities class and would create a traversal result.
        HRESULT hr = writer.Bind(context, forwardStar_.Get(), 0, 0);
        if (SUCCEEDED(hr)) {
            // A solve adds its facility id through the same function, so the classes described
            // here and those it writes get the same field.
            hr = TQServiceAreaOutput::CreateFacilityIdFields(own.GetAddressOf());
        }
        ComPtr<IFields> classes[3];
        if (SUCCEEDED(hr)) {
            hr = writer.GetTraversalResultClasses(own.Get(), classes[0].GetAddressOf(),
                                                  classes[1].GetAddressOf(), classes[2].GetAddressOf());
        }
        // The three pointers are handed over together, after the last step that can fail, so the
        // caller never receives just some of the classes.
        if (SUCCEEDED(hr)) {
            *junctions = classes[0].Detach();
            *edges = classes[1].Detach();
            *turns = classes[2].Detach();
        }
        return hr;
    });
}

// ---- ITQSolverTravelModeDefinition

HRESULT TQServiceAreaSolver::ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept {
    // Lets the base apply the travel mode and then settles the hierarchy. One argument may be
    // null: without a travel mode hierarchy is switched off, and without a context no network is
    // known, which has the same effect.
    if (!context && !travelMode) {
        return E_INVALIDARG;
    }
    // Saved first because the base call may change useHierarchy_, and the decision below needs the
    // earlier value too.
    const VARIANT_BOOL before = useHierarchy_;
    HRESULT hr = TQSolver::ApplyTravelMode(context, travelMode);
    if (FAILED(hr)) {
        return hr;
    }
    ITQSolverDefinition* definition = this;
    if (!travelMode) {
        return definition->put_UseHierarchy(VARIANT_FALSE);
    }
    ComPtr<INetworkDataset> network;
    if (context) {
        hr = context->get_NetworkDataset(network.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
    }
    bool hierarchy = false;
    hr = NetworkHasHierarchy(network.Get(), &hierarchy);
    if (FAILED(hr)) {
        return hr;
    }
    // A travel mode can keep hierarchy on but cannot turn it on. It stays on when the network has
    // a hierarchy attribute, it was on before and the mode left it on. The comparison is with
    // VARIANT_TRUE itself, so another nonzero value counts as off.
    const bool use = hierarchy && before == VARIANT_TRUE && useHierarchy_ == VARIANT_TRUE;
    hr = definition->put_UseHierarchy(use ? VARIANT_TRUE : VARIANT_FALSE);
    // Polygons made with hierarchy are simplified ones, so a detailed setting is changed to
    // simplified. Polygons that are switched off stay off.
    if (SUCCEEDED(hr) && use && outputPolygons_ != zantTQOutputPolygonNone) {
        hr = put_OutputPolygons(zantTQOutputPolygonSimplified);
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- ITQServiceAreaSolver2

HRESULT TQServiceAreaSolver::get_TravelDirection(LONG* direction) noexcept {
    return Answer(direction, travelDirection_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_TravelDirection(LONG direction) noexcept {
    // The cast turns a negative value into a very large one, so one comparison covers both ends of
    // the range: -1 becomes 4294967295 and is refused.
    if (static_cast<ULONG>(direction) > zantTQTravelDirectionToFacility) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    return Store(&travelDirection_, direction);
}

// Fills a new array on each call, so a caller who edits the result does not change the solver's
// breaks. The loop stops at the first failure, and the out-parameter is assigned only after full
// success.
HRESULT TQServiceAreaSolver::MakeDefaultBreaksArray(ComPtr<IDoubleArray>* breaks) const noexcept {
    ComPtr<IDoubleArray> array;
    HRESULT hr = CreateRunningInstance(CLSID_DoubleArray, &array);
    for (int32_t i = 0; SUCCEEDED(hr) && i < defaultBreaks_.count(); ++i) {
        hr = array->Add(defaultBreaks_[i]);
    }
    if (SUCCEEDED(hr)) {
        *breaks = std::move(array);
    }
    return hr;
}

HRESULT TQServiceAreaSolver::get_DefaultBreaks(IDoubleArray** breaks) noexcept {
    if (!breaks) {
        return RaiseInvalidPointer(IID_ITQServiceAreaSolver2);
    }
    ComPtr<IDoubleArray> array;
    const HRESULT hr = MakeDefaultBreaksArray(&array);
    if (SUCCEEDED(hr)) {
        *breaks = array.Detach();
    }
    return hr;
}

// Adds to whatever the list already holds, so put_DefaultBreaks empties it first. Values are kept
// in the order given, without sorting or removing duplicates.
HRESULT TQServiceAreaSolver::AppendDefaultBreaks(IDoubleArray* breaks) noexcept {
    LONG count = 0;
    HRESULT hr = breaks->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        double value = 0.0;
        hr = breaks->get_Element(i, &value);
        // A break that is not a finite number cannot be ordered against the others.
        if (SUCCEEDED(hr) && !std::isfinite(value)) {
            hr = E_INVALIDARG;
        }
        if (SUCCEEDED(hr) && !defaultBreaks_.append(value)) {
            hr = E_OUTOFMEMORY;
        }
    }
    return hr;
}

HRESULT TQServiceAreaSolver::put_DefaultBreaks(IDoubleArray* breaks) noexcept {
    if (!breaks) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    // The old list goes before the new one is read. Reading back through get_DefaultBreaks and
    // setting the result works, because that array is a copy and is not emptied here.
    defaultBreaks_.release();
    return GuardComCall(&IID_ITQServiceAreaSolver2, [&] {
        const HRESULT hr = AppendDefaultBreaks(breaks);
        // A list holding a break that cannot be ordered is refused whole.
        if (hr == E_INVALIDARG) {
            // For 5, 10 and a NaN, the first two are already stored when the third is refused, so
            // they are removed again. The earlier list is not restored, and the solver is left
            // without breaks.
            defaultBreaks_.release();
            return RaiseSettingError(hr, kMsgInvalidArgument);
        }
        if (SUCCEEDED(hr)) {
            MarkSettingsChanged();
        }
        return hr;
    });
}

HRESULT TQServiceAreaSolver::get_SplitPolygonsAtBreaks(VARIANT_BOOL* split) noexcept {
    return Answer(split, splitPolygonsAtBreaks_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_SplitPolygonsAtBreaks(VARIANT_BOOL split) noexcept {
    return Store(&splitPolygonsAtBreaks_, split);
}

HRESULT TQServiceAreaSolver::get_OverlapLines(VARIANT_BOOL* overlap) noexcept {
    return Answer(overlap, overlapLines_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_OverlapLines(VARIANT_BOOL overlap) noexcept {
    return Store(&overlapLines_, overlap);
}

// Works like MakeDefaultBreaksArray, but each name needs a temporary BSTR, and a failed allocation
// is caught before the name reaches the array.
HRESULT TQServiceAreaSolver::MakeExcludedSourcesArray(ComPtr<IStringArray>* names) const noexcept {
    ComPtr<IStringArray> array;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &array);
    for (size_t i = 0; SUCCEEDED(hr) && i < excludeSourcesFromPolygons_.size(); ++i) {
        const HxCore::BString name(excludeSourcesFromPolygons_[i]);
        hr = name.IsNull() ? E_OUTOFMEMORY : array->Add(name);
    }
    if (SUCCEEDED(hr)) {
        *names = std::move(array);
    }
    return hr;
}

HRESULT TQServiceAreaSolver::get_ExcludeSourcesFromPolygons(IStringArray** names) noexcept {
    if (!names) {
        return RaiseInvalidPointer(IID_ITQServiceAreaSolver2);
    }
    ComPtr<IStringArray> array;
    const HRESULT hr = MakeExcludedSourcesArray(&array);
    if (SUCCEEDED(hr)) {
        *names = array.Detach();
    }
    return hr;
}

// Stores the names as they come. They are not compared with the network's sources, and repeated
// names are kept.
HRESULT TQServiceAreaSolver::AppendExcludedSources(IStringArray* names) noexcept {
    LONG count = 0;
    HRESULT hr = names->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        hr = names->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            excludeSourcesFromPolygons_.emplace_back(name.View());
        }
    }
    return hr;
}

HRESULT TQServiceAreaSolver::put_ExcludeSourcesFromPolygons(IStringArray* names) noexcept {
    if (!names) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    // The new list replaces the old one, so passing an empty array means that no source is
    // excluded.
    excludeSourcesFromPolygons_.clear();
    return GuardComCall(&IID_ITQServiceAreaSolver2, [&] {
        const HRESULT hr = AppendExcludedSources(names);
        if (SUCCEEDED(hr)) {
            MarkSettingsChanged();
        }
        return hr;
    });
}

HRESULT TQServiceAreaSolver::get_MergeSimilarPolygonRanges(VARIANT_BOOL* merge) noexcept {
    return Answer(merge, mergeSimilarPolygonRanges_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_MergeSimilarPolygonRanges(VARIANT_BOOL merge) noexcept {
    return Store(&mergeSimilarPolygonRanges_, merge);
}

HRESULT TQServiceAreaSolver::get_SplitLinesAtBreaks(VARIANT_BOOL* split) noexcept {
    return Answer(split, splitLinesAtBreaks_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_SplitLinesAtBreaks(VARIANT_BOOL split) noexcept {
    return Store(&splitLinesAtBreaks_, split);
}

HRESULT TQServiceAreaSolver::get_OutputPolygons(LONG* polygons) noexcept {
    return Answer(polygons, outputPolygons_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_OutputPolygons(LONG polygons) noexcept {
    // As for the travel direction, the unsigned comparison also refuses negative values, and a
    // refused value leaves the earlier setting in place.
    if (static_cast<ULONG>(polygons) > zantTQOutputPolygonDetailed) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    return Store(&outputPolygons_, polygons);
}

HRESULT TQServiceAreaSolver::get_OutputLines(LONG* lines) noexcept {
    return Answer(lines, outputLines_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_OutputLines(LONG lines) noexcept {
    // Lines follow the network: no straight lines.
    if (lines != zantTQOutputLineNone && lines != zantTQOutputLineTrueShape &&
        lines != zantTQOutputLineTrueShapeWithMeasure) {
        // Returns its own error code, so a caller can tell an unsupported line shape from an
        // ordinary invalid argument.
        return RaiseSettingError(kUnsupportedLineShape, kMsgServiceAreaLineShapeNotSupported);
    }
    return Store(&outputLines_, lines);
}

HRESULT TQServiceAreaSolver::put_OverlapPolygons(VARIANT_BOOL overlap) noexcept {
    return Store(&overlapPolygons_, overlap);
}

HRESULT TQServiceAreaSolver::get_OverlapPolygons(VARIANT_BOOL* overlap) noexcept {
    return Answer(overlap, overlapPolygons_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_IncludeSourceInformationOnLines(VARIANT_BOOL include) noexcept {
    return Store(&includeSourceInformationOnLines_, include);
}

HRESULT TQServiceAreaSolver::get_IncludeSourceInformationOnLines(VARIANT_BOOL* include) noexcept {
    return Answer(include, includeSourceInformationOnLines_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_TrimOuterPolygon(VARIANT_BOOL trim) noexcept {
    return Store(&trimOuterPolygon_, trim);
}

HRESULT TQServiceAreaSolver::get_TrimOuterPolygon(VARIANT_BOOL* trim) noexcept {
    return Answer(trim, trimOuterPolygon_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_TrimPolygonDistance(double distance) noexcept {
    // The check looks at the bare number, without regard to the unit, which is a separate setting.
    if (!IsValidTrimPolygonDistance(distance)) {
        return RaiseSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    return Store(&trimPolygonDistance_, distance);
}

HRESULT TQServiceAreaSolver::get_TrimPolygonDistance(double* distance) noexcept {
    return Answer(distance, trimPolygonDistance_, IID_ITQServiceAreaSolver2);
}

// Changes the unit without converting the distance: a stored 100 stays 100 and is then read in the
// new unit. Callers switching units should set both.
HRESULT TQServiceAreaSolver::put_TrimPolygonDistanceUnits(LONG units) noexcept {
    return Store(&trimPolygonDistanceUnits_, units);
}

HRESULT TQServiceAreaSolver::get_TrimPolygonDistanceUnits(LONG* units) noexcept {
    return Answer(units, trimPolygonDistanceUnits_, IID_ITQServiceAreaSolver2);
}

HRESULT TQServiceAreaSolver::put_CreateTraversalResult(VARIANT_BOOL create) noexcept {
    return Store(&createTraversalResult_, create);
}

HRESULT TQServiceAreaSolver::get_CreateTraversalResult(VARIANT_BOOL* create) noexcept {
    return Answer(create, createTraversalResult_, IID_ITQServiceAreaSolver2);
}

// ---- ITQTimeAwareSolverSettings2

HRESULT TQServiceAreaSolver::get_TimeOfDay(DATE* value) noexcept {
    return Answer(value, timeOfDay_, IID_ITQTimeAwareSolverSettings2);
}

HRESULT TQServiceAreaSolver::put_TimeOfDay(DATE value) noexcept {
    // The check raises its own error for this interface, so its result is returned as it is and
    // the stored time stays unchanged.
    if (const HRESULT hr = CheckTimeOfDayValue(value, &IID_ITQTimeAwareSolverSettings2); FAILED(hr)) {
        return hr;
    }
    timeOfDay_ = value;
    MarkSettingsChanged();
    return S_OK;
}

HRESULT TQServiceAreaSolver::get_TimeOfDayUsage(ULONG* usage) noexcept {
    return Answer(usage, timeOfDayUsage_, IID_ITQTimeAwareSolverSettings2);
}

HRESULT TQServiceAreaSolver::put_TimeOfDayUsage(ULONG usage) noexcept {
    // The parameter is unsigned, so an upper bound is enough to refuse a value outside the
    // enumeration.
    if (usage > zantTQTimeOfDayUseAsEndTime) {
        return RaiseTimeSettingError(E_INVALIDARG, kMsgInvalidArgument);
    }
    return Store(&timeOfDayUsage_, usage);
}

HRESULT TQServiceAreaSolver::get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept {
    return Answer(isUTC, timeOfDayIsUTC_, IID_ITQTimeAwareSolverSettings2);
}

HRESULT TQServiceAreaSolver::put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept {
    return Store(&timeOfDayIsUTC_, isUTC);
}

// ---- ITQDateTimeSynchronizeSolverDefinition

HRESULT TQServiceAreaSolver::get_DateTimeSynchronizeUsage(ULONG* usage) noexcept {
    return Answer(usage, dateTimeSynchronizeUsage_, IID_ITQDateTimeSynchronizeSolverDefinition);
}

HRESULT TQServiceAreaSolver::put_DateTimeSynchronizeUsage(ULONG usage) noexcept {
    // Checked before the synchronization below, so a refused value changes neither the usage nor
    // the time of day.
    if (usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument,
                                    &IID_ITQDateTimeSynchronizeSolverDefinition);
    }
    // Works on a signed copy because SynchronizeTimeOfDay takes a pointer to int32_t, while the
    // member is a ULONG. The call receives the usage and the time by address and may change both,
    // so a caller who wants a particular time of day should set it after this property.
    int32_t timeOfDayUsage = static_cast<int32_t>(timeOfDayUsage_);
    SynchronizeTimeOfDay(static_cast<int32_t>(usage), &timeOfDayUsage, &timeOfDay_);
    timeOfDayUsage_ = static_cast<ULONG>(timeOfDayUsage);
    return Store(&dateTimeSynchronizeUsage_, usage);
}

// ---- ITQServiceAreaSolverImpl

HRESULT TQServiceAreaSolver::HasNetworkDataset(VARIANT_BOOL* has) noexcept {
    // Answers from the stored pointer alone, without calling into the network. A null argument
    // gives a plain E_POINTER, with no error message raised.
    if (!has) {
        return E_POINTER;
    }
    *has = networkDataset_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace meridane
