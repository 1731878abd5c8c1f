// The row rules that the VRP input loaders share: the reader of a class's rows, the checks of time windows
// and the check of the point barriers on the internal-matrix path.

#include <cfloat>
#include <cmath>

#include "host/interfaces/data.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

constexpr double kOpenEnd = FLT_MAX;
// Written to a barrier row that has no location object or whose location says it is not located.
constexpr int32_t kNotLocatedStatus = 1;
constexpr int32_t kInvalidValueStatus = 4;
// Highest CurbApproach accepted, so 0, 1 and 2 pass in ValidateBarrierRows.
constexpr uint32_t kLastCurbApproach = 2;

// The pair check passes these names down for its messages and also tells by them which fields held
// a dated or a time-only value. Names of the duration fields come from the caller, because they
// may be null.
constexpr std::u16string_view kTimeWindowStart1 = u"TimeWindowStart1";
constexpr std::u16string_view kTimeWindowEnd1 = u"TimeWindowEnd1";
constexpr std::u16string_view kTimeWindowStart2 = u"TimeWindowStart2";
constexpr std::u16string_view kTimeWindowEnd2 = u"TimeWindowEnd2";

// Just VT_DATE counts. A null value or one of another type makes the window part absent, which is
// not a fault by itself.
bool IsDate(const VARIANT& value) noexcept {
    return value.vt == VT_DATE;
}

}  // namespace

// Checks one window and fills *window. A bad value adds a row message and sets *invalid, yet the
// result stays S_OK as long as the message could be added, so callers must test both. *invalid and
// the two field names are set here but not cleared, which lets ValidateTimeWindowPair gather the
// findings of two calls in the same variables.
HRESULT TQVRPSolver::ValidateTimeWindowFields(std::u16string_view className,
                                              std::u16string_view rowLabel,
                                              const VARIANT& start,
                                              const VARIANT& end,
                                              const VARIANT& duration,
                                              std::u16string_view startField,
                                              std::u16string_view endField,
                                              const char16_t* durationField,
                                              TimeWindowValues* window,
                                              bool* invalid,
                                              std::u16string_view* datedField,
                                              std::u16string_view* undatedField) noexcept {
    *window = TimeWindowValues{};
    // Shared with the lambda below, whose bool says whether the date was accepted. A failure to
    // add the message travels through hr alone, so each call is followed by a test of it.
    HRESULT hr = S_OK;
    // One date field: its classified value, or its message and false.
    const auto readDate = [&](const VARIANT& field, std::u16string_view name, uint16_t before, uint16_t after,
                              double* value) -> bool {
        bool timeOnly = false;
        // A negative date skips the classifier and becomes -1, which takes the same path as a
        // value the classifier itself returns below zero.
        const double classified =
            field.date < 0.0 ? -1.0 : ClassifyInputDate(className, rowLabel, name, &timeOnly, field.date);
        // The accepted range is 0 up to but not including kOpenEnd. Below it the "before" message
        // is used, at or above it the "after" message.
        if (classified < 0.0 || classified >= kOpenEnd) {
            *invalid = true;
            hr = AddRowMessage(classified < 0.0 ? before : after, className, rowLabel, name);
            return false;
        }
        *value = classified;
        *(timeOnly ? undatedField : datedField) = name;
        return true;
    };
    // Without a start date nothing is read and the window keeps the reset value it was given on
    // entry.
    if (IsDate(start)) {
        window->hasStart =
            readDate(start, startField, kMsgStartBefore1970, kMsgStartAfter9999, &window->start);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (IsDate(end)) {
        window->hasEnd = readDate(end, endField, kMsgEndBefore1970, kMsgEndAfter9999, &window->end);
        if (FAILED(hr)) {
            return hr;
        }
        // A refused end leaves hasEnd false, so neither the hard end nor the comparison of start
        // and end below works with a value that was turned down.
        if (!window->hasEnd) {
            window->end = kOpenEnd;
        }
    }
    // The tests form one chain, so a duration gets at most one message: missing end first, then
    // negative or NaN, then more than a year. A duration that is not VT_R8 is passed over.
    if (duration.vt == VT_R8) {
        const double d = duration.dblVal;
        // A caller that passes no duration field name gets no complaint about a missing end. Its
        // duration still goes through the range tests that follow.
        if (durationField && !IsDate(end)) {
            *invalid = true;
            hr = AddRowMessage(kMsgDurationWithoutEnd, className, rowLabel, durationField, endField);
        } else if (std::isnan(d) || d < 0.0) {
            // NaN fails every comparison and would reach the engine as a window.
            *invalid = true;
            hr =
                AddRowMessage(kMsgNegativeDuration, className, rowLabel, durationField ? durationField : u"");
        } else if (d > oneYearInTimeUnits_) {
            *invalid = true;
            hr = AddRowMessage(kMsgDurationOverOneYear, className, rowLabel,
                               durationField ? durationField : u"");
        } else if (window->hasEnd) {
            // Dates count in days while the duration is in the solver's time units. With minutes
            // as the unit, 30 becomes 30 / 1440, about 0.0208 days, added to the end.
            const double hardEnd = window->end + d * daysPerTimeUnit_;
            window->hardEnd = hardEnd >= kOpenEnd ? kOpenEnd : hardEnd;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Needs both parts accepted. Equal start and end pass, so a window of zero length is allowed.
    if (window->hasStart && window->hasEnd && window->start > window->end) {
        *invalid = true;
        return AddRowMessage(kMsgWindowStartAfterEnd, className, rowLabel, startField, endField);
    }
    return S_OK;
}

// Runs the single-window check twice and then the rules that tie the two windows together. The
// row's verdict is in *invalid. *hasDated and *hasUndated tell the caller which kinds of date the
// row used, which RowReader::NoteDates needs to compare rows across the class.
HRESULT TQVRPSolver::ValidateTimeWindowPair(std::u16string_view className,
                                            std::u16string_view rowLabel,
                                            const VARIANT& start1,
                                            const VARIANT& end1,
                                            const VARIANT& duration1,
                                            const VARIANT& start2,
                                            const VARIANT& end2,
                                            const VARIANT& duration2,
                                            const char16_t* duration1Field,
                                            const char16_t* duration2Field,
                                            TimeWindowValues* window1,
                                            TimeWindowValues* window2,
                                            bool* invalid,
                                            bool* hasDated,
                                            bool* hasUndated) noexcept {
    *invalid = false;
    *hasDated = false;
    *hasUndated = false;
    // Both calls write to the same two names, so a mixture is found within one window or between
    // the two. A dated TimeWindowStart1 with a time-only TimeWindowEnd2 leaves one name in each.
    std::u16string_view dated;
    std::u16string_view undated;
    HRESULT hr =
        ValidateTimeWindowFields(className, rowLabel, start1, end1, duration1, kTimeWindowStart1,
                                 kTimeWindowEnd1, duration1Field, window1, invalid, &dated, &undated);
    // The second window is skipped only when the first call fails as an HRESULT. A mere row fault
    // in the first window still lets the second be checked, so the user sees the messages of both.
    if (FAILED(hr) || FAILED(hr = ValidateTimeWindowFields(className, rowLabel, start2, end2, duration2,
                                                           kTimeWindowStart2, kTimeWindowEnd2, duration2Field,
                                                           window2, invalid, &dated, &undated))) {
        return hr;
    }
    *hasDated = !dated.empty();
    *hasUndated = !undated.empty();
    // A date with a day and a bare time of day cannot be compared with each other, so the row is
    // refused before the overlap test would do so.
    if (*hasDated && *hasUndated) {
        *invalid = true;
        if (FAILED(hr = AddRowMessage(kMsgDatedAndUndatedWindow, className, rowLabel, dated, undated))) {
            return hr;
        }
    }
    // The message takes the field that is present first and the missing one second. The next check
    // uses the same order.
    if (IsDate(end2) && !IsDate(start2)) {
        *invalid = true;
        if (FAILED(hr = AddRowMessage(kMsgSecondWindowPartMissing, className, rowLabel, kTimeWindowEnd2,
                                      kTimeWindowStart2))) {
            return hr;
        }
    }
    // A second window needs the first one to end, otherwise there is nothing for it to follow.
    if (IsDate(start2) && !IsDate(end1)) {
        *invalid = true;
        if (FAILED(hr = AddRowMessage(kMsgSecondWindowPartMissing, className, rowLabel, kTimeWindowStart2,
                                      kTimeWindowEnd1))) {
            return hr;
        }
    }
    // Past this point window1->end and window2->start hold accepted values: start2 is a date, the
    // check above required end1, and a refused date would have set *invalid.
    if (*invalid || !IsDate(start2)) {
        return S_OK;
    }
    // Touching windows count as overlapping. An end of 0.5 refuses a second start of 0.5. With a
    // 60 minute duration the hard end is about 0.5417, so a second start of 0.52 is refused as
    // well. hardEnd is consulted only for a VT_R8 duration, the one case that computes it.
    if (window1->end >= window2->start || (duration1.vt == VT_R8 && window1->hardEnd >= window2->start)) {
        *invalid = true;
        return AddRowMessage(kMsgWindowsOverlap, className, rowLabel);
    }
    // *invalid stays false here, so the row is still accepted.
    if (duration1.vt == VT_NULL) {
        // A warning: the first window then has a hard end.
        return AddRowMessage(kMsgSecondWindowSoftFirst, className, rowLabel,
                             duration1Field ? duration1Field : u"");
    }
    return S_OK;
}

// Walks the barrier rows, writes a status into each bad one and adds its message. A bad row sets
// *invalid and the walk goes on, so one run reports the whole class. A failing call to the host
// ends it at once.
HRESULT TQVRPSolver::ValidateBarrierRows(bool* invalid) noexcept {
    *invalid = false;
    ITable* const barriers = VRPClassTable(VRPClass::kBarriers);
    if (!barriers) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const std::u16string_view className = VRPClassName(VRPClass::kBarriers);
    const LONG curbApproachField = FieldIndex(kBarriersCurbApproach);
    ComPtr<ICursor> cursor;
    HRESULT hr = barriers->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        // The end of the rows arrives as a success code other than S_OK or as a null row, and both
        // finish the check with S_OK.
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        LONG oid = 0;
        ComPtr<INetworkLocationRow> locationRow;
        ComPtr<INetworkLocation> location;
        VARIANT_BOOL located = VARIANT_FALSE;
        if (FAILED(hr = row->get_OID(&oid)) ||
            FAILED(hr = row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()))) ||
            FAILED(hr = locationRow->get_NetworkLocation(location.GetAddressOf()))) {
            return hr;
        }
        // A barrier without a location object keeps VARIANT_FALSE from above and is therefore
        // reported as not located.
        if (location && FAILED(hr = location->get_IsLocated(&located))) {
            return hr;
        }
        HxCore::String label;
        // No name field is given, so the object ID is what identifies the barrier in its messages.
        if (!FormatRowLabel(u"", HxCore::Variant(), oid, &label)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The row is not skipped after this fault. If its curb approach is bad too, it gets both
        // messages, and the status stored last is kInvalidValueStatus.
        if (located == VARIANT_FALSE) {
            *invalid = true;
            if (FAILED(hr = StoreLocationStatus(row.Get(), kNotLocatedStatus)) ||
                FAILED(hr = AddRowMessage(kMsgRowUnlocated, className, label.View()))) {
                return hr;
            }
        }
        HxCore::Variant curbApproach;
        // A value that is not VT_I4, such as null, passes the test below. A VT_I4 of 3 is refused,
        // and so is -1, which reads as 4294967295.
        if (FAILED(hr = row->get_Value(curbApproachField, &curbApproach))) {
            return hr;
        }
        // Read unsigned: a negative value is refused with the values above 2.
        if (curbApproach.vt == VT_I4 && static_cast<uint32_t>(curbApproach.lVal) > kLastCurbApproach) {
            *invalid = true;
            if (FAILED(hr = StoreLocationStatus(row.Get(), kInvalidValueStatus)) ||
                FAILED(hr = AddRowMessage(kMsgRowInvalidCurbApproach, className, label.View()))) {
                return hr;
            }
        }
    }
}

// Keeps a reference to the solver, which must outlive the reader. Open has to succeed before Next,
// and Next has to return S_OK before the current row is read.
TQVRPSolver::RowReader::RowReader(TQVRPSolver& solver, VRPClass vrpClass) noexcept
    : solver_(solver),
      class_(vrpClass) {}

// The folder is required along with the class's table. Calling it again releases the former cursor
// and starts from a new search.
HRESULT TQVRPSolver::RowReader::Open() noexcept {
    ITable* const table = solver_.VRPClassTable(class_);
    if (!table || !solver_.folder_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    return table->Search(nullptr, VARIANT_FALSE, cursor_.ReleaseAndGetAddressOf());
}

// Moves to the next row: S_OK with a row, S_FALSE at the end. What belongs to one row is reset
// first, while datedLabel_ and undatedLabel_ stay, since they describe the class.
HRESULT TQVRPSolver::RowReader::Next() noexcept {
    // GetAddressOf releases nothing by itself, so the previous row has to be let go before its
    // slot is filled again.
    row_.Reset();
    label_.Clear();
    invalid_ = false;
    const HRESULT hr = cursor_->NextRow(row_.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (hr != S_OK || !row_) {
        return S_FALSE;
    }
    return row_->get_OID(&oid_);
}

// TakeRowName receives label_ to fill. Next has cleared it, so a message added before this call or
// before Label() is filled would carry an empty label.
HRESULT TQVRPSolver::RowReader::TakeName(VRPField nameField,
                                         bool storeStatus,
                                         bool refuseWhiteSpace,
                                         StringKeyHashTable<int32_t>* names,
                                         bool* accepted) noexcept {
    return solver_.TakeRowName(row_.Get(), oid_, nameField, ClassName(), storeStatus, refuseWhiteSpace, names,
                               &label_, accepted);
}

HRESULT TQVRPSolver::RowReader::Read(VRPField field, HxCore::Variant* value) noexcept {
    // get_Value overwrites its output: what a reused value held is released first.
    (void)value->Clear();
    return row_->get_Value(solver_.FieldIndex(field), value);
}

// Adds a message without marking the row, which suits warnings. Fault is the variant that refuses
// the row.
HRESULT TQVRPSolver::RowReader::Message(uint16_t id) noexcept {
    return solver_.AddRowMessage(id, ClassName(), label_.View());
}

// The result tells whether the message could be added, not whether the row is good. The flag is
// set first, so it stands even if adding fails.
HRESULT TQVRPSolver::RowReader::Fault(uint16_t id) noexcept {
    invalid_ = true;
    return Message(id);
}

// Remembers the first row of either kind for CheckMixedDates. The caller's two IDs must start at
// -1. The label is copied because Next clears label_.
HRESULT TQVRPSolver::RowReader::NoteDates(bool dated,
                                          bool undated,
                                          int32_t* firstDated,
                                          int32_t* firstUndated) noexcept {
    // Returns true when there is nothing to record; false means that copying the label failed.
    const auto note = [&](bool seen, int32_t* first, HxCore::String* label) {
        if (!seen || *first != -1) {
            return true;
        }
        *first = oid_;
        return label->Assign(label_.View());
    };
    // With row 5 undated, row 9 dated and row 12 dated, firstUndated becomes 5 and firstDated 9,
    // and row 12 changes nothing.
    if (!note(dated, firstDated, &datedLabel_) || !note(undated, firstUndated, &undatedLabel_)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return S_OK;
}

HRESULT TQVRPSolver::RowReader::CheckMixedDates(int32_t firstDated,
                                                int32_t firstUndated,
                                                bool* classInvalid) noexcept {
    // Meant for after the last row. An ID still at -1 means that kind of date did not occur, so
    // the class is uniform and the labels are not needed.
    if (firstDated < 0 || firstUndated < 0) {
        return S_OK;
    }
    *classInvalid = true;
    return solver_.AddRowMessage(kMsgClassMixedDatedWindows, ClassName(), datedLabel_.View(),
                                 undatedLabel_.View());
}

// Reads one text field of a row looked up by object ID. A null or other non-string value gives an
// empty text and S_OK.
HRESULT TQVRPSolver::ReadStoredText(VRPClass vrpClass,
                                    int32_t objectId,
                                    VRPField field,
                                    HxCore::String* text) noexcept {
    text->Clear();
    ITable* const table = VRPClassTable(vrpClass);
    if (!table) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    ComPtr<IRow> row;
    HxCore::Variant value;
    HRESULT hr = table->GetRow(objectId, row.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = row->get_Value(FieldIndex(field), &value))) {
        return hr;
    }
    if (value.vt == VT_BSTR && !text->Assign(platform::com::BstrView(value.bstrVal))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return S_OK;
}

// Goes from the upper-case name to the route's object ID and from there to its record. A missing
// or unknown name is a fault of the row, and the result can then be S_OK with *record null, so
// callers must test the pointer too.
HRESULT TQVRPSolver::FindRowRoute(RowReader& rows,
                                  BSTR text,
                                  const HxCore::String& upper,
                                  const char* lookupFailure,
                                  VRPRouteRecord** record) noexcept {
    *record = nullptr;
    int32_t routeOid = -1;
    if (!text) {
        return rows.Fault(kMsgRowWithoutRouteName);
    }
    // The lookup uses the upper-case form, so the spelling in the row may differ in case from the
    // route's own.
    if (!routeNames_.find(upper.c_str(), &routeOid)) {
        return rows.Fault(kMsgOrderUnknownRoute);
    }
    const auto found = routeRecords_.find(routeOid);
    // A name that is known but has no record means the two tables disagree. That is an error of
    // the solve and not something the row's user can correct.
    if (found == routeRecords_.end()) {
        return FormatVRPError(E_UNEXPECTED, lookupFailure, __LINE__);
    }
    *record = &found->second;
    return S_OK;
}

HRESULT TQVRPSolver::ReadRowRoute(RowReader& rows,
                                  VRPField routeNameField,
                                  const char* lookupFailure,
                                  VRPRouteRecord** record) noexcept {
    *record = nullptr;
    HxCore::Variant routeName;
    const HRESULT hr = rows.Read(routeNameField, &routeName);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String upper;
    BSTR text = nullptr;
    // The label is filled before the lookup, so that a fault raised by FindRowRoute can name the
    // row.
    if (!ReadUpperCaseName(routeName, &upper, &text) ||
        !FormatRowLabel(u"RouteName", routeName, rows.ObjectId(), &rows.Label())) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return FindRowRoute(rows, text, upper, lookupFailure, record);
}

}  // namespace meridane
