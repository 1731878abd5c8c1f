// The steps every solver's Solve body is built from: binding the solve to the context's network, resetting
// the context's classes before and after a solve, loading locations, the statistics log and the small
// services the solvers share during their search.

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/oledate.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/sxs.h"
#include "platform/hxcore/units.h"
#include "platform/hxcore/variant.h"
#include "platform/os/clock.h"
#include "platform/text/utf.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationLoader.h"
#include "solver/LocationUtilities.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolver.h"
#include "solver/solver_messages.h"

namespace meridane {

using solver::SearchLocation;

namespace {

// Sets up the state a solver needs for a solve and tidies the context's tables around it.
// BeginSolve keeps the network, its query interface, the messages, reusable elements and the time
// zone attribute in members; location loading and time conversion read them later, so it has to
// succeed first. The class resets follow each class's definition to decide whether output fields
// return to their defaults or the class is cleared. The other helpers work on one table, location,
// attribute or distance at a time. Most report through HRESULTs, while the distance conversions
// signal failure with -1.0.
constexpr HRESULT kNotBoundToNetwork = static_cast<HRESULT>(0x80045021);
constexpr HRESULT kNoLineFeatureClasses = static_cast<HRESULT>(0x80045042);
constexpr HRESULT kNoEdgeElements = static_cast<HRESULT>(0x80045017);
constexpr HRESULT kTimeZoneConversionFailed = static_cast<HRESULT>(0x8004510A);
// This code and the next one accompany warnings added to the solve's messages. They are not
// returned as HRESULTs, which is why they are plain unsigned numbers.
constexpr uint32_t kTooFewValidLocationsCode = 0x8004501Du;
constexpr uint32_t kTraversedSoftRestrictionsCode = 0x8004510Cu;

constexpr LONG kEdgeElementKind = 2;
constexpr LONG kJunctionElementKind = 1;
// The data element's mode value that switches the data-element mode on.
constexpr LONG kDataElementModeOn = 2;
// Field usage flags of a class definition.
constexpr LONG kUsageInput = 1;
constexpr LONG kUsageOutput = 2;
// The Status values a reset keeps: OK, not located and the seventh (kept by the solvers that write it).
constexpr uint32_t kKeptStatuses[] = {0, 1, 7};

// Degrees per metre along the equator of the sphere the solvers measure on.
constexpr double kDegreesPerMeter = 8.98311174991017e-06;

constexpr const OLECHAR* kSolverKey = u"Software\\ZANT\\Meridane";
constexpr const OLECHAR* kStatisticsFileName = u"stats.txt";
constexpr const OLECHAR* kSubFieldSeparator = u", ";

HRESULT InvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// An empty value, or one that can't be read as an integer, counts as kept, so a reset leaves it
// alone. Status 7 is kept, while 3 or -1 is not.
bool IsKeptStatus(const VARIANT& value) noexcept {
    HxCore::Variant converted(value);
    if (converted.IsEmptyOrNull() || FAILED(converted.ChangeType(VT_I4))) {
        return true;
    }
    const auto status = static_cast<uint32_t>(converted.lVal);
    for (const uint32_t kept : kKeptStatuses) {
        if (status == kept) {
            return true;
        }
    }
    return false;
}

bool SameValue(const VARIANT& a, const VARIANT& b) noexcept {
    const bool aEmpty = a.vt == VT_EMPTY || a.vt == VT_NULL;
    const bool bEmpty = b.vt == VT_EMPTY || b.vt == VT_NULL;
    // VarCmp reports a null operand with its own result and not as equal, so empty values are
    // settled first. Empty and null count as the same value here.
    if (aEmpty || bEmpty) {
        return aEmpty == bEmpty;
    }
    return VarCmp(&a, &b, 0x400, 0) == VARCMP_EQ;
}

// Writes value as VT_I4 into the named field of the row and stores the row.
HRESULT StoreIntegerField(IRow* row, const OLECHAR* name, int32_t value) noexcept {
    if (!row) {
        return E_POINTER;
    }
    ComPtr<ITable> table;
    HRESULT hr = row->get_Table(table.GetAddressOf());
    LONG index = -1;
    if (SUCCEEDED(hr)) {
        hr = table->FindField(HxCore::BString(name), &index);
    }
    // A lookup can succeed and still give a negative index when the field doesn't exist. That has
    // to become a failure, or the index would be passed on to put_Value.
    if (SUCCEEDED(hr) && index < 0) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        hr = row->put_Value(index, HxCore::Variant(value));
    }
    return SUCCEEDED(hr) ? row->Store() : hr;
}

}  // namespace

// The order matters: the network must be bound before its sources, elements and attributes can be
// asked for. A failure partway returns at once and leaves the members assigned so far as they are.
HRESULT TQSolver::BeginSolve(ISolveContext* context,
                             IGPMessages* messages,
                             ITrackCancel* cancelTracker) noexcept {
    HRESULT hr = ValidateContextOwner(context);
    if (FAILED(hr)) {
        return hr;
    }
    // Floating-point exception flags are sticky, so flags raised by earlier work would otherwise
    // still be set when this solve looks at them.
    std::feclearexcept(FE_ALL_EXCEPT);
    // Dropped before the call so that a failure can't leave the previous solve's network in place.
    networkDataset_.Reset();
    if (FAILED(hr = context->get_NetworkDataset(networkDataset_.GetAddressOf()))) {
        return hr;
    }
    if (!networkDataset_) {
        return RaiseSolverErrorById(kNotBoundToNetwork, kMsgSolveContextMustBeBound, &IID_ITQSolver);
    }
    // The result is ignored here because a missing interface leaves the pointer null, and the
    // check below rejects that together with missing sources.
    networkQuery_.Reset();
    (void)networkDataset_->QueryInterface(IID_PPV_ARGS(networkQuery_.GetAddressOf()));
    messages_ = messages;
    cancelTracker_ = cancelTracker;
    perSolveSwitch_ = 0;

    ComPtr<IDatasetComponent> component;
    ComPtr<IDataElement> dataElement;
    ComPtr<IObjectArray> sources;
    if (FAILED(hr = networkDataset_->QueryInterface(IID_PPV_ARGS(component.GetAddressOf()))) ||
        FAILED(hr = component->get_DataElement(dataElement.GetAddressOf())) ||
        FAILED(hr = dataElement->get_Sources(sources.GetAddressOf()))) {
        return hr;
    }
    if (!sources || !networkQuery_) {
        return InvalidArgument();
    }
    LONG sourceCount = 0;
    if (FAILED(hr = sources->get_Count(&sourceCount))) {
        return hr;
    }
    bool hasEdgeSource = false;
    // The search stops at the first edge source, since one is enough for the network to pass.
    for (LONG i = 0; i < sourceCount && !hasEdgeSource; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<INetworkSource> source;
        LONG kind = 0;
        if (FAILED(hr = sources->get_Element(i, element.GetAddressOf())) || !element ||
            FAILED(hr = element->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) ||
            FAILED(hr = source->get_ElementType(&kind))) {
            // A call may succeed and still deliver no object. Returning hr unchanged would then
            // report success for a failed check, so E_UNEXPECTED takes its place.
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        hasEdgeSource = kind == kEdgeElementKind;
    }
    if (!hasEdgeSource) {
        return RaiseSolverErrorById(kNoLineFeatureClasses, kMsgNoLineFeatureClasses, &IID_ITQSolver);
    }
    // An edge source can be declared and still hold no elements, so the count is checked
    // separately from the sources.
    LONG edgeCount = 0;
    if (FAILED(hr = networkQuery_->get_ElementCount(kEdgeElementKind, &edgeCount))) {
        return hr;
    }
    if (edgeCount == 0) {
        return RaiseSolverErrorById(kNoEdgeElements, kMsgNoEdgeElements, &IID_ITQSolver);
    }

    // A value of -1 means that the network names no time zone attribute. It is set before the
    // lookup so that an id from an earlier solve can't survive, and the time conversions test for
    // a negative value.
    timeZoneAttributeId_ = -1;
    HxCore::BString timeZoneName;
    if (FAILED(hr = dataElement->get_TimeZoneAttributeName(&timeZoneName))) {
        return hr;
    }
    if (!timeZoneName.View().empty()) {
        ComPtr<INetworkAttribute> attribute;
        LONG id = -1;
        if (FAILED(hr = networkDataset_->get_AttributeByName(timeZoneName, attribute.GetAddressOf())) ||
            !attribute || FAILED(hr = attribute->get_ID(&id))) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        timeZoneAttributeId_ = id;
    }

    ComPtr<INetworkElement> junction;
    ComPtr<INetworkElement> edge;
    ComPtr<INetworkElement> secondEdge;
    // The elements are created in locals and handed to the members only once all three exist, so a
    // failure can't leave a mix of old and new. They are reused as buffers by later queries, and
    // the second edge lets two edges be held at once.
    if (FAILED(hr = networkQuery_->CreateNetworkElement(kJunctionElementKind, junction.GetAddressOf())) ||
        FAILED(hr = networkQuery_->CreateNetworkElement(kEdgeElementKind, edge.GetAddressOf())) ||
        FAILED(hr = networkQuery_->CreateNetworkElement(kEdgeElementKind, secondEdge.GetAddressOf()))) {
        return hr;
    }
    junctionElementQuery_ = junction;
    edgeElementQuery_ = edge;
    secondEdgeElementQuery_ = secondEdge;

    if (FAILED(hr = SyncAttributeParameterValues(dataElement.Get())) ||
        FAILED(hr = ApplyParameterValuesToNetwork())) {
        return hr;
    }
    LONG mode = 0;
    if (FAILED(hr = dataElement->get_ElevationModel(&mode))) {
        return hr;
    }
    dataElementMode_ = mode == kDataElementModeOn ? 1 : 0;

    SYSTEMTIME now{};
    GetLocalTime(&now);
    DATE today = 0.0;
    SystemTimeToVariantTime(&now, &today);
    // The whole part of a DATE counts days and the fraction is the time of day, so 45000.75
    // becomes 45000.0, midnight of the current local day.
    referenceDate_ = std::floor(today);
    return S_OK;
}

// Meant for the failure path, where the caller still has to report the original error.
// GetErrorInfo takes the thread's error object away, the cleanup calls may set others, and the
// saved object is put back last. The results of the cleanup calls are ignored so that they can't
// hide the original failure.
void TQSolver::ResetAfterFailedSolve(ISolveContext* context) noexcept {
    ComPtr<IErrorInfo> error;
    (void)GetErrorInfo(0, error.GetAddressOf());
    // With a context, its result is removed and its classes are reset without the special Status
    // handling. Without one, only the error object is restored.
    if (context) {
        ComPtr<ISolveContextEdit> edit;
        if (SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
            (void)edit->putref_Result(nullptr);
        }
        (void)ResetContextClasses(context, false);
    }
    (void)SetErrorInfo(0, error.Get());
}

// Goes through the context's classes and applies what each definition asks for. One failing class
// doesn't stop the others; the first failure is remembered and returned at the end. With
// withStatus set, Status values outside the kept list also go back to 0.
HRESULT TQSolver::ResetContextClasses(ISolveContext* context, bool withStatus) noexcept {
    if (!context) {
        return InvalidArgument();
    }
    ComPtr<IClassContainer> classes;
    ComPtr<IPerClassStore> store;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = context->get_ClassStore(store.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A context without classes or without a class store has nothing to reset, which counts as
    // success.
    if (!classes || !store) {
        return S_OK;
    }
    LONG count = 0;
    if (FAILED(hr = classes->get_Count(&count))) {
        return hr;
    }
    HRESULT first = S_OK;
    // Later failures don't replace the first one, and success codes are ignored, so it can be
    // called with any result.
    const auto remember = [&first](HRESULT result) {
        if (FAILED(result) && SUCCEEDED(first)) {
            first = result;
        }
    };
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<ITable> table;
        ComPtr<IClassDefinition> definition;
        hr = classes->get_Class(i, element.GetAddressOf());
        if (SUCCEEDED(hr) && element) {
            hr = element->QueryInterface(IID_PPV_ARGS(table.GetAddressOf()));
        }
        if (SUCCEEDED(hr) && table) {
            hr = store->get_ClassDefinition(table.Get(), definition.GetAddressOf());
        }
        // Also reached when the calls succeed but give no table or no definition. Such a class is
        // skipped without recording an error.
        if (FAILED(hr) || !definition) {
            remember(hr);
            continue;
        }
        VARIANT_BOOL reset = VARIANT_FALSE;
        VARIANT_BOOL clear = VARIANT_FALSE;
        if (FAILED(hr = definition->get_ResetOutputs(&reset))) {
            remember(hr);
            continue;
        }
        // Resetting outputs takes precedence: a class with both flags set keeps its rows and only
        // has its output fields restored.
        if (reset != VARIANT_FALSE) {
            remember(ResetClassOutputs(table.Get(), definition.Get(), nullptr, withStatus));
        } else if (SUCCEEDED(hr = definition->get_ClearOnSolve(&clear)) && clear != VARIANT_FALSE) {
            remember(store->ClearClass(table.Get()));
        } else {
            // Reached when the second flag is off or when reading it failed. Only the failure
            // leaves a trace.
            remember(hr);
        }
    }
    return first;
}

// Works in two phases: first it collects the fields to restore with their defaults, then it runs
// an update cursor over the rows that match the where clause. Rows updated before a failure are
// not undone here.
HRESULT TQSolver::ResetClassOutputs(ITable* table,
                                    IClassDefinition* definition,
                                    BSTR whereClause,
                                    bool withStatus) noexcept {
    if (!table || !definition) {
        return InvalidArgument();
    }
    LONG rows = 0;
    // The count covers the whole table, not just the rows the where clause selects. An empty table
    // ends the work before any field is examined.
    HRESULT hr = table->RowCount(nullptr, &rows);
    if (FAILED(hr) || rows == 0) {
        return hr;
    }
    ComPtr<IFields> fields;
    if (FAILED(hr = table->get_Fields(fields.GetAddressOf()))) {
        return hr;
    }
    LONG statusField = -1;
    if (withStatus && FAILED(hr = table->FindField(HxCore::BString(u"Status"), &statusField))) {
        return hr;
    }
    // A table without a Status field is no error. The handling is simply switched off, which also
    // keeps -1 from being used as a field index.
    const bool handleStatus = withStatus && statusField >= 0;
    // The strings and vectors below can throw, and an exception leaving a noexcept method would
    // end the process, so the work runs inside the guard.
    return GuardComCall(&IID_ITQSolver, [&]() -> HRESULT {
        ComPtr<IQueryFilter> filter;
        HRESULT result = CreateRunningInstance(CLSID_QueryFilter, &filter);
        HxCore::BString oidName;
        if (SUCCEEDED(result)) {
            result = filter->put_WhereClause(whereClause);
        }
        if (SUCCEEDED(result)) {
            result = table->get_OIDFieldName(&oidName);
        }
        if (FAILED(result)) {
            return result;
        }
        // The cursor is limited to the fields that are read or written. With an id field OBJECTID,
        // Status handling on and one output field Cost, the list reads "OBJECTID, Status, Cost".
        std::u16string subFields(oidName.View());
        if (handleStatus) {
            subFields.append(kSubFieldSeparator).append(u"Status");
        }
        std::vector<LONG> resetFields;
        std::vector<HxCore::Variant> defaults;
        LONG fieldCount = 0;
        if (FAILED(result = fields->get_FieldCount(&fieldCount))) {
            return result;
        }
        for (LONG i = 0; i < fieldCount; ++i) {
            ComPtr<IField> field;
            HxCore::BString name;
            LONG usage = 0;
            if (FAILED(result = fields->get_Field(i, field.GetAddressOf())) || !field ||
                FAILED(result = field->get_Name(&name)) ||
                FAILED(result = definition->get_FieldUsage(name, &usage))) {
                return FAILED(result) ? result : E_UNEXPECTED;
            }
            // Only fields used purely as output qualify. Usage 2 passes, while 3 is both input and
            // output and is skipped so that the user's input isn't overwritten.
            if ((usage & kUsageOutput) == 0 || (usage & kUsageInput) != 0) {
                continue;
            }
            HxCore::Variant value;
            VARIANT_BOOL nullable = VARIANT_TRUE;
            if (FAILED(result = field->get_DefaultValue(&value)) ||
                FAILED(result = field->get_IsNullable(&nullable))) {
                return result;
            }
            // Network location fields are left alone so that a reset doesn't discard where a row
            // was located. A field that has no default and doesn't accept null is skipped too, as
            // there is no value to write.
            if (IsNetworkLocationField(name.View()) || (value.IsEmptyOrNull() && nullable == VARIANT_FALSE)) {
                continue;
            }
            // resetFields and defaults grow together, so entry k of one belongs to entry k of the
            // other in the row loop.
            resetFields.push_back(i);
            defaults.push_back(value);
            // Copying a variant can't return an error, so a failed copy shows up as an error value
            // inside the variant and has to be looked for there.
            if (defaults.back().vt == VT_ERROR && defaults.back().scode == E_OUTOFMEMORY) {
                return OutOfMemory();
            }
            subFields.append(kSubFieldSeparator).append(name.View());
        }
        // Without fields to restore and without Status handling, no cursor is opened.
        if (resetFields.empty() && !handleStatus) {
            return S_OK;
        }
        HxCore::BString subFieldText;
        ComPtr<ICursor> cursor;
        if (FAILED(result = subFieldText.Assign(subFields)) ||
            FAILED(result = filter->put_SubFields(subFieldText)) ||
            FAILED(result = table->Update(filter.Get(), VARIANT_FALSE, cursor.GetAddressOf()))) {
            return result;
        }
        for (;;) {
            ComPtr<IRow> row;
            // The cursor signals its end with a success code other than S_OK, so that case and a
            // missing row finish the loop normally. Only a real failure is passed on.
            if ((result = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
                return FAILED(result) ? result : S_OK;
            }
            bool changed = false;
            if (handleStatus) {
                HxCore::Variant status;
                if (FAILED(result = row->get_Value(statusField, &status))) {
                    return result;
                }
                // Status values outside the kept list go back to 0, so a row with status 3 from an
                // earlier solve starts again as OK.
                if (!IsKeptStatus(status)) {
                    if (FAILED(result = row->put_Value(statusField, HxCore::Variant(int32_t{0})))) {
                        return result;
                    }
                    changed = true;
                }
            }
            for (size_t k = 0; k < resetFields.size(); ++k) {
                HxCore::Variant value;
                if (FAILED(result = row->get_Value(resetFields[k], &value))) {
                    return result;
                }
                // Comparing first means that a row already holding its defaults is never sent to
                // UpdateRow.
                if (!SameValue(value, defaults[k])) {
                    if (FAILED(result = row->put_Value(resetFields[k], defaults[k]))) {
                        return result;
                    }
                    changed = true;
                }
            }
            if (changed && FAILED(result = cursor->UpdateRow(row.Get()))) {
                return result;
            }
        }
    });
}

// Resets the outputs of one class, with an optional where clause and with Status handling always
// on. It needs classStore_, unlike ResetContextClasses, which asks the context for its store.
HRESULT TQSolver::ResetClassOutputsByClass(ITable* table, BSTR whereClause) noexcept {
    ComPtr<IClassDefinition> definition;
    HRESULT hr = ClassDefinitionOf(table, &definition);
    return SUCCEEDED(hr) ? ResetClassOutputs(table, definition.Get(), whereClause, true) : hr;
}

HRESULT TQSolver::RemoveLocationStore(ITable* table) noexcept {
    if (!table) {
        return InvalidArgument();
    }
    if (!classStore_) {
        // S_FALSE says that nothing was cleared. It still passes a SUCCEEDED test, so a caller
        // that cares has to compare the code itself.
        return S_FALSE;
    }
    return classStore_->ClearClass(table);
}

HRESULT TQSolver::ClassDefinitionOf(ITable* table, ComPtr<IClassDefinition>* definition) noexcept {
    if (!table) {
        return InvalidArgument();
    }
    if (!classStore_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const HRESULT hr = classStore_->get_ClassDefinition(table, definition->ReleaseAndGetAddressOf());
    // A success without a definition is turned into an error, so callers may use the pointer after
    // checking only the HRESULT.
    if (SUCCEEDED(hr) && !*definition) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    return hr;
}

// Clears the recorded settings, the statistics count and the timers of the previous solve, and
// notes the start time. This happens even when metrics are switched off; the flag is only stored
// here.
void TQSolver::BeginPerformanceMetrics() noexcept {
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // The setting defaults to 0 and must be above 0 to count, so a negative number also means off.
    returnPerformanceMetrics_ = lookup.GetSolverSettingInt(kSolverKey, u"ReturnPerformanceMetrics", 0) > 0;
    recordedSettings_.Clear();
    statisticsCount_ = 0;
    solveStartTime_ = static_cast<int64_t>(std::time(nullptr));
    for (Stopwatch& timer : timers_) {
        timer.Reset();
    }
}

// Closes the log of an earlier solve before deciding whether to open a new one. Problems with
// memory or the file are not reported, so writeStatistics_ can be true while no file is open.
void TQSolver::OpenStatsLog() noexcept {
    (void)logFolder_.Assign(u"");
    (void)statisticsFile_.Close();
    writeStatistics_ = GetRegInt(kSolverKey, u"WriteStats", 0) != 0;
    if (!writeStatistics_) {
        return;
    }
    try {
        // Without a configured folder, the log goes to the system's temporary folder.
        const std::u16string folder =
            GetRegString(kSolverKey, u"LogFolder", HxCore::ZantOSDir::GetTempPathW().c_str());
        if (FAILED(logFolder_.Assign(folder))) {
            return;
        }
        // The folder text is taken as it is: a folder without its trailing separator names a file beside it.
        const std::string name = platform::text::ToUtf8(folder + kStatisticsFileName);
        statisticsFile_ = platform::os::File::Open(name.c_str(), "w");
    } catch (const std::bad_alloc&) {
        (void)statisticsFile_.Close();
    }
}

// Looks up a class of the context by name. The table is set to null before the lookup, so the
// caller never sees a stale pointer after a failed one.
HRESULT TQSolver::GetContextClass(ISolveContext* context, std::u16string_view name, ITable** table) noexcept {
    if (!context) {
        return InvalidArgument();
    }
    if (!table) {
        return RaiseInvalidPointer();
    }
    *table = nullptr;
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> found;
    HxCore::BString text;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = text.Assign(name);
    }
    if (SUCCEEDED(hr)) {
        hr = classes->get_ClassByName(text, found.GetAddressOf());
    }
    // A name the lookup finds no class for gives S_FALSE and a null table, not an error. Callers
    // have to test the table as well as the HRESULT.
    if (FAILED(hr) || !found) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    return found->QueryInterface(IID_PPV_ARGS(table));
}

// Loads one class's locations through a LocationLoader and, when invalid ones are to be ignored,
// takes them out of the list. hadInvalid is only ever set to true, so the caller must initialise
// it and can pass the same flag for several classes.
HRESULT TQSolver::LoadLocations(ITable* locationClass,
                                HeapArray<SearchLocation>* locations,
                                LocationValueFields* fields,
                                const LocationDefaults& defaults,
                                VARIANT_BOOL* hadInvalid) noexcept {
    HxCore::String className;
    HRESULT hr = GetClassTableName(locationClass, &className);
    if (FAILED(hr)) {
        return hr;
    }
    // No return lies between starting and stopping the timer, and bad_alloc is caught inside that
    // stretch, so the timer also stops after a failure.
    timers_[kLocateTimer].Start();
    try {
        LocationLoader loader;
        HeapArray<int32_t> invalid;
        hr = loader.Load(networkQuery_.Get(), messages_.Get(), ignoreInvalidLocations_ != VARIANT_FALSE,
                         className.View(), locationClass, fields, defaults, locations, &invalid);
        if (SUCCEEDED(hr) && invalid.count() > 0) {
            if (hadInvalid) {
                *hadInvalid = VARIANT_TRUE;
            }
            // When invalid locations aren't ignored they stay in the list, and hadInvalid is how
            // the caller learns about them.
            if (ignoreInvalidLocations_ != VARIANT_FALSE) {
                hr = RemoveInvalidLocations(locations, invalid);
            }
        }
    } catch (const std::bad_alloc&) {
        hr = OutOfMemory();
    }
    timers_[kLocateTimer].Stop();
    // Success codes other than S_OK are flattened, so callers may compare with S_OK directly.
    return FAILED(hr) ? hr : S_OK;
}

// Checks the locations against the current forward star and impedance attribute, so both members
// have to be set for the solve before it is called. Invalid entries are handled as in
// LoadLocations, but this step isn't counted in the locate timer.
HRESULT TQSolver::LoadLocationsOnForwardStar(ITable* locationClass,
                                             HeapArray<SearchLocation>* locations,
                                             VARIANT_BOOL* hadInvalid) noexcept {
    HxCore::String className;
    HRESULT hr = GetClassTableName(locationClass, &className);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        LocationLoader loader;
        HeapArray<int32_t> invalid;
        hr = loader.CheckOnForwardStar(forwardStar_.Get(), impedanceAttributeId_, messages_.Get(),
                                       ignoreInvalidLocations_ != VARIANT_FALSE, className.View(),
                                       locationClass, locations, &invalid);
        if (SUCCEEDED(hr) && invalid.count() > 0) {
            if (hadInvalid) {
                *hadInvalid = VARIANT_TRUE;
            }
            if (ignoreInvalidLocations_ != VARIANT_FALSE) {
                hr = RemoveInvalidLocations(locations, invalid);
            }
        }
    } catch (const std::bad_alloc&) {
        hr = OutOfMemory();
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQSolver::RemoveInvalidLocations(HeapArray<SearchLocation>* locations,
                                         const HeapArray<int32_t>& invalid) noexcept {
    if (!locations) {
        return RaiseInvalidPointer();
    }
    try {
        // Marking first makes repeated indexes harmless and allows them in any order. Indexes
        // outside the list are ignored.
        std::vector<bool> marked(static_cast<size_t>(locations->count()), false);
        for (const int32_t index : invalid) {
            if (index >= 0 && index < locations->count()) {
                marked[static_cast<size_t>(index)] = true;
            }
        }
        // Removal runs from the back because each removal shifts the later entries. To drop 1 and
        // 3 from five locations, 3 goes first and index 1 still names the same entry.
        for (int32_t i = locations->count() - 1; i >= 0; --i) {
            if (marked[static_cast<size_t>(i)]) {
                (void)locations->remove(1, i);
            }
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

// Finding no valid location gives a warning and valid set to false, not a failed HRESULT, so the
// caller has to read the flag to know whether to go on.
HRESULT TQSolver::RequireOneValidLocation(std::u16string_view className,
                                          const HeapArray<SearchLocation>& locations,
                                          VARIANT_BOOL* valid) noexcept {
    if (!valid) {
        return RaiseInvalidPointer();
    }
    for (const SearchLocation& location : locations) {
        // Only an element id above 0 counts as located. One such location is enough, and an empty
        // list has none.
        if (location.ElementEID > 0) {
            *valid = VARIANT_TRUE;
            return S_OK;
        }
    }
    *valid = VARIANT_FALSE;
    HxCore::String text;
    HxCore::BString description;
    if (!text.FormatMessage(LoadMessageText(kMsgTooFewValidLocations), int32_t{0}, className, int32_t{1}) ||
        FAILED(description.Assign(text.View()))) {
        return OutOfMemory();
    }
    return AddSolverMessage(messages_.Get(), kTooFewValidLocationsCode, description,
                            static_cast<uint32_t>(host::MessageType::kWarning));
}

HRESULT TQSolver::StoreLocationStatus(IRow* row, int32_t status) noexcept {
    return StoreIntegerField(row, u"Status", status);
}

HRESULT TQSolver::StoreStopSequence(IRow* row, int32_t sequence) noexcept {
    return StoreIntegerField(row, u"Sequence", sequence);
}

// Fills one of the solver's shared query elements with the location's junction or edge and asks
// for its time zone. Whatever that element held before is overwritten, so callers must not rely on
// it across this call.
HRESULT TQSolver::GetLocationTimeZone(const SearchLocation& location, LONG* zone) noexcept {
    if (!zone) {
        return RaiseInvalidPointer();
    }
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    HRESULT hr = S_OK;
    INetworkElement* element = nullptr;
    const auto eid = static_cast<LONG>(location.ElementEID);
    if (location.ElementType == SearchLocation::kJunction) {
        ComPtr<INetworkJunction> junction;
        if (!junctionElementQuery_ ||
            FAILED(hr = junctionElementQuery_->QueryInterface(IID_PPV_ARGS(junction.GetAddressOf()))) ||
            FAILED(hr = networkQuery_->QueryJunction(eid, junction.Get()))) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        element = junction.Get();
        return networkQuery_->get_TimeZoneIndex(element, zone);
    }
    ComPtr<INetworkEdge> edge;
    // An edge is queried in one direction only. The against direction is used only when the along
    // side isn't set, so a location on both sides is queried along.
    const LONG direction =
        location.SideAlong == 0 ? host::EdgeDirection::kAgainst : host::EdgeDirection::kAlong;
    if (!edgeElementQuery_ ||
        FAILED(hr = edgeElementQuery_->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))) ||
        FAILED(hr = networkQuery_->QueryEdge(eid, direction, edge.Get()))) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    element = edge.Get();
    return networkQuery_->get_TimeZoneIndex(element, zone);
}

// Converts the time from the location's local time to UTC and overwrites it in place.
HRESULT TQSolver::ConvertTimeAtLocation(std::u16string_view locationName,
                                        const SearchLocation& location,
                                        DATE* time) noexcept {
    return ConvertTimeAt(locationName, location, time, false);
}

HRESULT TQSolver::ConvertTimeAtLocationInverse(std::u16string_view locationName,
                                               const SearchLocation& location,
                                               DATE* time) noexcept {
    // Without a time zone attribute the time stays as it is, and this returns before the pointer
    // is checked.
    if (timeZoneAttributeId_ < 0) {
        return S_OK;
    }
    return ConvertTimeAt(locationName, location, time, true);
}

HRESULT TQSolver::ConvertTimeAt(std::u16string_view locationName,
                                const SearchLocation& location,
                                DATE* time,
                                bool inverse) noexcept {
    if (!time) {
        return RaiseInvalidPointer();
    }
    // The zone stays 0 when the network has no time zone attribute, since the lookup is made only
    // for an attribute id of 0 or more.
    LONG zone = 0;
    HRESULT hr = S_OK;
    if (timeZoneAttributeId_ >= 0 && FAILED(hr = GetLocationTimeZone(location, &zone))) {
        return hr;
    }
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    hr = inverse ? networkQuery_->UTCToLocal(zone, time) : networkQuery_->LocalToUTC(zone, time);
    if (SUCCEEDED(hr)) {
        return hr;
    }
    // The failure code of the conversion is replaced by one time zone error whose text carries the
    // location's name and index, so the user can find the location.
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(kMsgTimeZoneConversionFailed), locationName, location.Index)) {
        return OutOfMemory();
    }
    return RaiseSolverError(kTimeZoneConversionFailed, text.View(), &IID_ITQSolver);
}

// Adds a warning that lists the soft restrictions the result travels through, taken from a
// property of the traversal result. Having no result or no properties object isn't an error, and
// the warning doesn't make the solve fail.
HRESULT TQSolver::ReportTraversedSoftRestrictions(ITraversalResult* traversalResult) noexcept {
    if (!traversalResult) {
        return S_OK;
    }
    ComPtr<IPropertySet> properties;
    HRESULT hr = traversalResult->get_Properties(properties.GetAddressOf());
    if (FAILED(hr) || !properties) {
        return hr;
    }
    HxCore::Variant names;
    if (FAILED(hr =
                   properties->GetProperty(HxCore::BString(u"TraversedSoftRestrictionAttributes"), &names))) {
        return hr;
    }
    // A property that isn't a string, or is an empty one, means there is nothing to report. The
    // type has to be tested before bstrVal is read.
    if (names.vt != VT_BSTR || platform::com::BstrView(names.bstrVal).empty()) {
        return S_OK;
    }
    HxCore::String text;
    HxCore::BString description;
    if (!text.FormatMessage(LoadMessageText(kMsgTraversedSoftRestrictions),
                            platform::com::BstrView(names.bstrVal)) ||
        FAILED(description.Assign(text.View()))) {
        return OutOfMemory();
    }
    return AddSolverMessage(messages_.Get(), kTraversedSoftRestrictionsCode, description,
                            static_cast<uint32_t>(host::MessageType::kWarning));
}

// Builds the field name from the prefix and the attribute's name and finds its index: prefix
// "Total_" and attribute "Minutes" give "Total_Minutes". On success the caller owns the returned
// string and has to free it.
HRESULT TQSolver::FindAttributeOutputField(ITable* table,
                                           std::u16string_view prefix,
                                           INetworkAttribute* attribute,
                                           BSTR* fieldName,
                                           LONG* index) noexcept {
    if (!table || !attribute || !fieldName || !index) {
        return RaiseInvalidPointer();
    }
    *index = -1;
    *fieldName = nullptr;
    HxCore::BString name;
    HRESULT hr = attribute->get_Name(&name);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::BString field;
    try {
        hr = field.Assign(std::u16string(prefix).append(name.View()));
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return OutOfMemory();
    }
    // The name is handed out only after the lookup succeeds, so on failure the output stays null
    // and there is nothing to free.
    if (FAILED(hr = FindFieldIndex(table, field.View(), index))) {
        return hr;
    }
    *fieldName = field.Detach();
    return S_OK;
}

HRESULT TQSolver::GetAccumulateAttributeIds(HeapArray<int32_t>* ids) noexcept {
    if (!ids) {
        return RaiseInvalidPointer();
    }
    for (INetworkAttribute* attribute : accumulateAttributes_) {
        LONG id = -1;
        if (!attribute) {
            continue;
        }
        const HRESULT hr = attribute->get_ID(&id);
        if (FAILED(hr)) {
            return hr;
        }
        // Ids are appended without clearing the list first, and one already present is left out. A
        // list holding 3, with attributes 3 and 5, ends as 3, 5.
        if (std::find(ids->begin(), ids->end(), id) == ids->end() && !ids->append(id)) {
            return OutOfMemory();
        }
    }
    return S_OK;
}

// Sets the network's hierarchy attribute on the forward star. With hierarchy switched off it
// succeeds without touching the pointer, so null is accepted in that case only.
HRESULT TQSolver::ApplyHierarchyToForwardStar(IForwardStar* forwardStar) noexcept {
    if (useHierarchy_ == VARIANT_FALSE) {
        return S_OK;
    }
    if (!forwardStar) {
        return RaiseInvalidPointer();
    }
    ComPtr<INetwork> network;
    ComPtr<INetworkDataset> dataset;
    HRESULT hr = forwardStar->get_Network(network.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = network ? network->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf())) : E_UNEXPECTED;
    }
    LONG count = 0;
    if (FAILED(hr) || FAILED(hr = dataset->get_AttributeCount(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG usage = -1;
        if (FAILED(hr = dataset->get_Attribute(i, attribute.GetAddressOf())) ||
            FAILED(hr = attribute->get_UsageType(&usage))) {
            return hr;
        }
        // The first hierarchy attribute is used and the search ends there. If the network has
        // none, the loop runs out and S_OK is returned with the forward star unchanged.
        if (usage == host::AttributeUsageCode::kHierarchy) {
            return forwardStar->putref_HierarchyAttribute(attribute.Get());
        }
    }
    return S_OK;
}

// The comparison is exact, including upper and lower case. A failed read counts as no match, and
// an empty text is never found, so false doesn't prove that the array was readable.
bool TQSolver::StringArrayContains(IStringArray* array, std::u16string_view text) noexcept {
    LONG count = 0;
    if (!array || text.empty() || FAILED(array->get_Count(&count))) {
        return false;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString element;
        if (SUCCEEDED(array->get_Element(i, &element)) && element.View() == text) {
            return true;
        }
    }
    return false;
}

// Converts the distance to metres first and then to the units of the dataset's spatial reference.
// Any failure gives -1.0, so callers have to test for a negative result before using it as a
// length.
double TQSolver::ConvertDistanceToSpatialReferenceUnits(INetworkDataset* dataset,
                                                        double distance,
                                                        LONG units) noexcept {
    ComPtr<IGeoDataset> geoDataset;
    ComPtr<ISpatialReference> reference;
    double meters = 0.0;
    if (!dataset || FAILED(dataset->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf()))) ||
        FAILED(geoDataset->get_SpatialReference(reference.GetAddressOf())) || !reference ||
        FAILED(ConvertUnits(distance, units, platform::units::kMeters, &meters))) {
        return -1.0;
    }
    ComPtr<IGeographicCoordinateSystem> geographic;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()))) && geographic) {
        // Geographic coordinates are in degrees, so 1000 metres become about 0.00898. The factor
        // is fixed and takes no account of latitude.
        return meters * kDegreesPerMeter;
    }
    ComPtr<IProjectedCoordinateSystem> projected;
    double metersPerUnit = 0.0;
    // Only a positive unit size is accepted, as it is the divisor. At 0.3048 metres per unit, 100
    // metres become about 328.08 units.
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()))) && projected &&
        SUCCEEDED(projected->get_MetersPerUnit(&metersPerUnit)) && metersPerUnit > 0.0) {
        return meters / metersPerUnit;
    }
    return -1.0;
}

// Goes the opposite way, from spatial reference units to metres. Zero and negative values give
// -1.0, the same result as a missing or unsupported reference, so a zero length has to be handled
// by the caller.
double TQSolver::ConvertSpatialReferenceUnitsToMeters(ISpatialReference* reference, double value) noexcept {
    if (!reference || value <= 0.0) {
        return -1.0;
    }
    ComPtr<IGeographicCoordinateSystem> geographic;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()))) && geographic) {
        // Dividing by the factor used in the other direction keeps the two conversions consistent:
        // about 0.00898 degrees gives 1000 metres again.
        return value / kDegreesPerMeter;
    }
    ComPtr<IProjectedCoordinateSystem> projected;
    double metersPerUnit = 0.0;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()))) && projected &&
        SUCCEEDED(projected->get_MetersPerUnit(&metersPerUnit))) {
        return value * metersPerUnit;
    }
    return -1.0;
}

}  // namespace meridane
