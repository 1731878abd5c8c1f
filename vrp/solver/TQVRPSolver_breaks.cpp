// The loader of Breaks. The first pass checks each row by itself and notes it in its route's record by
// Precedence; the second, only for a class without faults, checks each route's breaks against each other
// in Precedence order and gives the engine routes their breaks.

#include <cfloat>
#include <cmath>

#include "host/interfaces/data.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// Stands for a window with no end. It is far above any real date value, so ordinary comparisons
// sort it last, and CreateRouteBreaks tests for it before adding to an end.
constexpr double kOpenEnd = FLT_MAX;
// Tied to the size of the record's per-break arrays: Precedence p is kept at index p - 1, so a
// larger value would write past them.
constexpr int32_t kMaxPrecedence = VRPRouteRecord::kMaxBreaks;

// The values start at 1 because kind - 1 indexes the label and seen arrays in ProcessBreaks. They
// are also handed unchanged to the engine's add_break, so renumbering them affects both uses.
enum BreakKind : int32_t {
    kTimeWindowBreak = 1,
    kMaxTravelTimeBreak = 2,
    kMaxWorkTimeBreak = 3,
};

}  // namespace

// Data faults are reported through messages and flags->breaksInvalid, while a failed HRESULT is
// kept for reads, memory and the like. S_OK therefore does not mean the breaks are valid; the
// caller has to look at the flag as well.
HRESULT TQVRPSolver::ProcessBreaks(InputFlags* flags) noexcept {
    flags->breaksInvalid = false;
    flags->breaksDated = flags->breaksUndated = -1;
    RowReader rows(*this, VRPClass::kBreaks);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    // The label of the class's first break of each kind, for the one-kind rule.
    HxCore::String kindLabels[3];
    bool kindSeen[3] = {false, false, false};
    // Keeps the label of only the first row of a kind; later rows of that kind return true at
    // once. A false result means the label could not be copied, which the caller turns into an
    // out-of-memory error.
    const auto noteKind = [&](int32_t kind) {
        bool& seen = kindSeen[kind - 1];
        if (seen) {
            return true;
        }
        seen = true;
        return kindLabels[kind - 1].Assign(rows.Label().View());
    };

    while ((hr = rows.Next()) == S_OK) {
        const LONG oid = rows.ObjectId();
        HxCore::Variant routeName;
        HxCore::Variant precedenceValue;
        if (FAILED(hr = rows.Read(kBreaksRouteName, &routeName)) ||
            FAILED(hr = rows.Read(kBreaksPrecedence, &precedenceValue))) {
            return hr;
        }
        HxCore::String upper;
        BSTR text = nullptr;
        if (!ReadUpperCaseName(routeName, &upper, &text)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // A null Precedence converts to none and counts as 0.
        const int32_t precedence = VariantAsInteger(precedenceValue, 0);
        // The label names the row in later messages, for example RouteName = "R1", Precedence = 2.
        // A row without a route name is labelled from its object ID instead. It has to be built
        // before the first fault is raised and before ValidateBreakRow takes a view of it.
        const bool labelled =
            text ? rows.Label().Format(u"%s = \"%s\", %s = %ld", u"RouteName", platform::com::BstrView(text),
                                       u"Precedence", static_cast<long>(precedence))
                 : FormatRowLabel(u"", HxCore::Variant(), oid, &rows.Label());
        if (!labelled) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }

        // May still be null after a successful call, so each later use tests it. The row's
        // remaining checks run either way.
        VRPRouteRecord* route = nullptr;
        if (FAILED(hr = FindRowRoute(rows, text, upper, "ProcessBreaks: route hash table lookup failure",
                                     &route))) {
            return hr;
        }

        // Kept for the Sequence step below, which indexes the record by Precedence and must not do
        // so with a value outside 1 to kMaxPrecedence.
        const bool validPrecedence = precedence >= 1 && precedence <= kMaxPrecedence;
        if (precedence < 1) {
            hr = rows.Fault(kMsgBreakPrecedenceNotPositive);
        } else if (precedence > kMaxPrecedence) {
            rows.SetInvalid(true);
            hr = AddRowMessage(kMsgBreakPrecedenceTooLarge, rows.ClassName(), rows.Label().View(),
                               kMaxPrecedence);
        } else if (route) {
            // A negative entry is a free slot. The first row to claim a Precedence keeps it; a
            // second row with the same one is refused, and the message gives both object IDs.
            int32_t& slot = route->breakObjectIds[precedence - 1];
            if (slot >= 0) {
                rows.SetInvalid(true);
                hr =
                    AddRowMessage(kMsgBreakSamePrecedence, rows.ClassName(), static_cast<int32_t>(oid), slot);
            } else {
                slot = oid;
            }
        }
        if (FAILED(hr)) {
            return hr;
        }

        HxCore::Variant sequence;
        if (FAILED(hr = rows.Read(kBreaksSequence, &sequence))) {
            return hr;
        }
        // Only an integer value is looked at. With a null Sequence the record keeps the value it
        // had, which CreateRouteBreaks reads as "no sequence" when it is below 1.
        if (sequence.vt == VT_I4) {
            if (sequence.lVal < 1) {
                if (FAILED(hr = rows.Fault(kMsgBreakSequenceNotPositive))) {
                    return hr;
                }
            } else if (route && validPrecedence) {
                route->breakSequences[precedence - 1] = sequence.lVal;
            }
        }

        // The row's own fields; their faults alone decide whether the row names a kind.
        if (rows.Invalid()) {
            flags->breaksInvalid = true;
        }
        // Cleared so that ValidateBreakRow starts afresh. A row with a bad Precedence but good
        // fields of its own still counts towards the kind and date rules, while the class already
        // stays marked invalid.
        rows.SetInvalid(false);
        bool dated = false;
        bool undated = false;
        bool maxTravel = false;
        bool maxWork = false;
        if (FAILED(hr = ValidateBreakRow(rows, &dated, &undated, &maxTravel, &maxWork))) {
            return hr;
        }
        if (rows.Invalid()) {
            flags->breaksInvalid = true;
            continue;
        }
        // A row that gets here has passed the one-kind test in ValidateBreakRow, so exactly one of
        // the three branches below runs. A later row may overwrite the route's breakKind with
        // another kind, but the clash check then stops the class before breakKind is used.
        bool noted = true;
        if (dated || undated) {
            if (route) {
                route->breakKind = kTimeWindowBreak;
            }
            noted = noteKind(kTimeWindowBreak);
        }
        if (maxTravel) {
            if (route) {
                route->breakKind = kMaxTravelTimeBreak;
            }
            noted = noted && noteKind(kMaxTravelTimeBreak);
        }
        if (maxWork) {
            if (route) {
                route->breakKind = kMaxWorkTimeBreak;
            }
            noted = noted && noteKind(kMaxWorkTimeBreak);
        }
        if (!noted) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (FAILED(hr = rows.NoteDates(dated, undated, &flags->breaksDated, &flags->breaksUndated))) {
            return hr;
        }
    }
    // The loop ends on any result other than S_OK, so a failed read has to be told apart here from
    // the plain end of the rows.
    if (FAILED(hr)) {
        return hr;
    }

    // One kind of break for the whole class: the first clash of two kinds is named.
    const std::u16string_view className = VRPClassName(VRPClass::kBreaks);

    const struct {
        int32_t first;
        int32_t second;
        uint16_t message;
    } clashes[] = {
        {kTimeWindowBreak, kMaxTravelTimeBreak, kMsgBreaksWindowAndTravelKinds},
        {kTimeWindowBreak, kMaxWorkTimeBreak, kMsgBreaksWindowAndWorkKinds},
        {kMaxTravelTimeBreak, kMaxWorkTimeBreak, kMsgBreaksTravelAndWorkKinds},
    };

    // Stops at the first match, so one message at most is added. With kinds 1 and 3 seen the
    // second entry matches; with all three seen only the window and travel clash is named.
    for (const auto& clash : clashes) {
        if (kindSeen[clash.first - 1] && kindSeen[clash.second - 1]) {
            flags->breaksInvalid = true;
            if (FAILED(hr = AddRowMessage(clash.message, className, kindLabels[clash.first - 1].View(),
                                          kindLabels[clash.second - 1].View()))) {
                return hr;
            }
            break;
        }
    }
    if (FAILED(hr = rows.CheckMixedDates(flags->breaksDated, flags->breaksUndated, &flags->breaksInvalid))) {
        return hr;
    }
    // The second pass relies on slots, sequences and kinds that are free of faults, so it is
    // skipped entirely and no engine break is created.
    if (flags->breaksInvalid) {
        return S_OK;
    }
    // A fault found in one route sets the flag but does not end the loop, so the other routes get
    // their messages too. Only a failed HRESULT stops it.
    for (const auto& [routeOid, record] : routeRecords_) {
        if (FAILED(hr = CreateRouteBreaks(record, &flags->breaksInvalid))) {
            return hr;
        }
    }
    return S_OK;
}

// Checks the fields that need no other row. Faults go to the row's invalid flag and the messages,
// and the four outputs tell which kinds the row names. A maximum sets its output only when it is
// in range. The caller must have built the row's label and cleared its invalid flag first.
HRESULT TQVRPSolver::ValidateBreakRow(
    RowReader& rows, bool* hasDated, bool* hasUndated, bool* hasMaxTravel, bool* hasMaxWork) noexcept {
    *hasDated = *hasUndated = *hasMaxTravel = *hasMaxWork = false;
    const std::u16string_view className = rows.ClassName();
    const std::u16string_view label = rows.Label().View();
    HxCore::Variant value;
    HRESULT hr = rows.Read(kBreaksServiceTime, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // NaN, and a value that converts to no number, fail the test for a positive time.
    const double service = VariantAsDouble(value);
    if (!(service > 0.0)) {
        hr = rows.Fault(kMsgBreakServiceTimeNotPositive);
    } else if (service > oneYearInTimeUnits_) {
        hr = rows.Fault(kMsgBreakServiceTimeOverOneYear);
    }
    if (FAILED(hr)) {
        return hr;
    }

    HxCore::Variant start;
    HxCore::Variant end;
    HxCore::Variant violation;
    if (FAILED(hr = rows.Read(kBreaksTimeWindowStart, &start)) ||
        FAILED(hr = rows.Read(kBreaksTimeWindowEnd, &end)) ||
        FAILED(hr = rows.Read(kBreaksMaxViolationTime, &violation))) {
        return hr;
    }
    TimeWindowValues window;
    bool windowInvalid = false;
    std::u16string_view datedField;
    std::u16string_view undatedField;
    // Hands back the name of a dated and of an undated field, each left empty if there is none.
    // The names serve both as the two flags below and as text for the mixed-window message.
    if (FAILED(hr = ValidateTimeWindowFields(className, label, start, end, violation, u"TimeWindowStart",
                                             u"TimeWindowEnd", u"MaxViolationTime", &window, &windowInvalid,
                                             &datedField, &undatedField))) {
        return hr;
    }
    *hasDated = !datedField.empty();
    *hasUndated = !undatedField.empty();
    if (windowInvalid) {
        rows.SetInvalid(true);
    }
    // Mixing is tested first so that such a window gets this message and not the half-open one as
    // well. A window with neither start nor end passes both tests, since the row may be of another
    // kind.
    if (*hasDated && *hasUndated) {
        rows.SetInvalid(true);
        hr = AddRowMessage(kMsgDatedAndUndatedWindow, className, label, datedField, undatedField);
    } else if (!windowInvalid && window.hasStart != window.hasEnd) {
        // A break's window is closed: a half-open one is refused.
        rows.SetInvalid(true);
        hr = AddRowMessage(window.hasEnd ? kMsgBreakEndWithoutStart : kMsgBreakStartWithoutEnd, className,
                           label, className);
    }
    if (FAILED(hr)) {
        return hr;
    }

    // The maximum times, each only when given as a number.
    const struct {
        VRPField field;
        uint16_t notPositive;
        uint16_t overOneYear;
        bool* has;
    } maxima[] = {
        {kBreaksMaxTravelTimeBetweenBreaks, kMsgBreakTravelTimeNotPositive, kMsgBreakTravelTimeOverOneYear,
         hasMaxTravel},
        {kBreaksMaxCumulWorkTime, kMsgBreakWorkTimeNotPositive, kMsgBreakWorkTimeOverOneYear, hasMaxWork},
    };

    for (const auto& maximum : maxima) {
        if (FAILED(hr = rows.Read(maximum.field, &value))) {
            return hr;
        }
        // A null or non-numeric maximum is not a fault; the row simply does not name that kind.
        if (value.vt != VT_R8) {
            continue;
        }
        // Written as a negation so that NaN is refused too, as with the service time.
        if (!(value.dblVal > 0.0)) {
            hr = rows.Fault(maximum.notPositive);
        } else if (value.dblVal > oneYearInTimeUnits_) {
            hr = rows.Fault(maximum.overOneYear);
        } else {
            *maximum.has = true;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // A break is of exactly one kind.
    uint16_t combination = 0;
    // Without a window, exactly one maximum must be present: neither and both each have their own
    // message, and 0 means nothing to report.
    if (!*hasDated && !*hasUndated) {
        combination = !*hasMaxTravel && !*hasMaxWork ? kMsgBreakWithoutKind
                      : *hasMaxTravel && *hasMaxWork ? kMsgBreakTravelAndWorkTime
                                                     : 0;
    } else {
        // With a window, no maximum may be present. If both are, only the travel time is named.
        combination = *hasMaxTravel ? kMsgBreakWindowAndTravelTime
                      : *hasMaxWork ? kMsgBreakWindowAndWorkTime
                                    : 0;
    }
    return combination != 0 ? rows.Fault(combination) : S_OK;
}

// Walks one route's slots in Precedence order, comparing each break with the nearest earlier one
// that exists, and adds it to the engine route if there is one. It needs a class that passed the
// first pass, as it takes a single kind for the whole route.
HRESULT TQVRPSolver::CreateRouteBreaks(const VRPRouteRecord& record, bool* invalid) noexcept {
    // The highest slot in use. Empty slots below it are gaps in the Precedence numbering: with
    // slots 0 and 2 filled, last is 2 and the walk reports Precedence 2 as missing. A route
    // without breaks leaves at once.
    int32_t last = -1;
    for (int32_t i = 0; i < VRPRouteRecord::kMaxBreaks; ++i) {
        if (record.breakObjectIds[i] >= 0) {
            last = i;
        }
    }
    if (last < 0) {
        return S_OK;
    }
    ITable* const breaks = VRPClassTable(VRPClass::kBreaks);
    const std::u16string_view className = VRPClassName(VRPClass::kBreaks);
    HxCore::String routeName;
    HRESULT hr = ReadStoredText(VRPClass::kRoutes, record.objectId, kRoutesName, &routeName);
    if (FAILED(hr)) {
        return hr;
    }
    const int32_t kind = record.breakKind;
    // Slots count from 0 and Precedence from 1, hence the + 1. The order of the two slots matters
    // to the message, and some callers below swap them on purpose.
    const auto pairMessage = [&](uint16_t id, int32_t first, int32_t second) {
        *invalid = true;
        return AddRowMessage(id, className, routeName.View(), first + 1, routeName.View(), second + 1);
    };

    // What the walk keeps of the previous break that exists.
    struct Previous {
        // A slot of -1 means no break has been met yet, so the first one is compared with nothing.
        // A gap leaves this record alone, so break 3 is compared with break 1 when 2 is missing.
        int32_t slot = -1;
        double start = 0.0;
        double end = 0.0;
        double service = 0.0;
        double maxWork = 0.0;
        int32_t sequence = -1;
    } prev;

    // A date value counts days, so one below 1.0 is a time of day alone and is moved onto the
    // default date: 0.5, noon, with a default date of 45000 gives 45000.5. This puts all windows
    // on one scale before they are compared.
    const auto dateOf = [&](const VARIANT& value, double fallback) {
        if (value.vt != VT_DATE) {
            return fallback;
        }
        return value.date < 1.0 ? value.date + resolvedDefaultDate_ : value.date;
    };
    for (int32_t i = 0; i <= last; ++i) {
        if (record.breakObjectIds[i] < 0) {
            *invalid = true;
            if (FAILED(hr = AddRowMessage(kMsgBreakPrecedenceMissing, className, routeName.View(), i + 1))) {
                return hr;
            }
            continue;
        }
        ComPtr<IRow> row;
        HxCore::Variant value;
        if (FAILED(hr = breaks->GetRow(record.breakObjectIds[i], row.GetAddressOf())) ||
            FAILED(hr = row->get_Value(FieldIndex(kBreaksServiceTime), &value))) {
            return hr;
        }
        const double service = VariantAsDouble(value);
        double start = 0.0;
        double end = kOpenEnd;
        double maxWork = 0.0;
        if (kind == kTimeWindowBreak) {
            HxCore::Variant startValue;
            HxCore::Variant endValue;
            if (FAILED(hr = row->get_Value(FieldIndex(kBreaksTimeWindowStart), &startValue)) ||
                FAILED(hr = row->get_Value(FieldIndex(kBreaksTimeWindowEnd), &endValue))) {
                return hr;
            }
            start = dateOf(startValue, 0.0);
            end = dateOf(endValue, kOpenEnd);
            if (prev.slot >= 0) {
                // Service time is in the user's time units and the window in days, so it is
                // converted before adding. In minutes, an end at 12:00 plus 30 gives 12:30, and a
                // next window starting at 12:15 is refused although the windows themselves do not
                // overlap.
                const double prevEndPlusService =
                    prev.end >= kOpenEnd ? kOpenEnd : prev.end + prev.service * daysPerTimeUnit_;
                uint16_t problem = 0;
                // The tests go from the gravest to the mildest, so each pair gets one message.
                // Equality counts as a clash: a window ending at 10:00 overlaps one that starts at
                // 10:00.
                if (prev.start > start) {
                    problem = kMsgBreakLaterWindow;
                } else if (prev.end >= start) {
                    problem = kMsgBreakWindowsOverlap;
                } else if (prevEndPlusService >= start) {
                    problem = kMsgBreakServiceOverlapsWindow;
                }
                if (problem != 0 && FAILED(hr = pairMessage(problem, prev.slot, i))) {
                    return hr;
                }
            }
        } else if (kind == kMaxWorkTimeBreak) {
            HxCore::Variant work;
            if (FAILED(hr = row->get_Value(FieldIndex(kBreaksMaxCumulWorkTime), &work))) {
                return hr;
            }
            maxWork = VariantAsDouble(work);
            if (prev.slot >= 0) {
                uint16_t problem = 0;
                // Both values are in the same time units, so no conversion is needed. After a
                // maximum of 240 with a service of 30, the next maximum must exceed 270: 200 fails
                // the first test, 260 and 270 the second, and 271 passes. Travel-time breaks have
                // no such rule between them.
                if (prev.maxWork >= maxWork) {
                    problem = kMsgBreakLargerWorkTime;
                } else if (prev.maxWork + prev.service >= maxWork) {
                    problem = kMsgBreakWorkTimePlusService;
                }
                if (problem != 0 && FAILED(hr = pairMessage(problem, prev.slot, i))) {
                    return hr;
                }
            }
        }

        // Sequences: ascending, and either all or none for time-window breaks; a maximum break with one
        // needs one on every break before it.
        const int32_t sequence = record.breakSequences[i];
        if (prev.slot >= 0) {
            const int32_t q = prev.sequence;
            HRESULT sequenceHr = S_OK;
            // A value below 1 means no sequence. Equal sequences are refused as well, so 3 after 3
            // is a fault.
            if (q >= 1 && sequence >= 1 && sequence <= q) {
                sequenceHr = pairMessage(kMsgBreakLargerSequence, prev.slot, i);
            } else if (kind != kTimeWindowBreak) {
                // Comparing neighbours is enough: with none, none, 4 the third break is reported
                // against the second. The reverse, 4 followed by none, is allowed for maximum
                // breaks.
                if (q < 1 && sequence >= 1) {
                    sequenceHr = pairMessage(kMsgBreakMaxSequenceMissing, i, prev.slot);
                }
            } else if (q < 1 && sequence >= 1) {
                sequenceHr = pairMessage(kMsgBreakWindowSequenceMissing, i, prev.slot);
            } else if (q >= 1 && sequence < 1) {
                // In the missing-sequence messages the break that has a sequence comes first and
                // the one lacking it second, which is why the arguments are the other way round
                // here.
                sequenceHr = pairMessage(kMsgBreakWindowSequenceMissing, prev.slot, i);
            }
            if (FAILED(sequenceHr)) {
                return sequenceHr;
            }
        }

        // A record without an engine route still gets all the checks above; only the engine break
        // is left out.
        if (record.route && FAILED(hr = AddEngineBreak(*record.route, row.Get(), record.breakObjectIds[i],
                                                       kind, service, i == last))) {
            return hr;
        }
        prev = Previous{i, start, end, service, maxWork, sequence};
    }
    return S_OK;
}

// Copies one checked row into the engine route. The kind decides whether a maximum time is set;
// the service time and paid flag are set for every kind.
HRESULT TQVRPSolver::AddEngineBreak(
    VRP::Route& route, IRow* row, int32_t oid, int32_t kind, double service, bool lastSlot) noexcept {
    // The checks before leave the engine nothing to refuse: only memory can fail it here.
    VRP::Break* const engineBreak = route.add_break(static_cast<uint32_t>(oid), kind);
    if (!engineBreak) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (engineBreak->set_break_time(ToEngineDurationCeil(service)) != VRP::kOk) {
        return FormatVRPEngineError(VRP::kBadArgument, "ProcessBreaks: pBreak->set_break_time", __LINE__);
    }
    HRESULT hr = S_OK;
    if (kind != kTimeWindowBreak) {
        HxCore::Variant value;
        if (FAILED(
                hr = row->get_Value(FieldIndex(kind == kMaxTravelTimeBreak ? kBreaksMaxTravelTimeBetweenBreaks
                                                                           : kBreaksMaxCumulWorkTime),
                                    &value))) {
            return hr;
        }
        if (value.vt == VT_R8) {
            // Tested again after conversion because rounding down can turn a very small positive
            // maximum into 0.
            const double maximum = ToEngineDurationFloor(value.dblVal);
            if (!(maximum > 0.0) || engineBreak->SetMaxTimeBetweenBreaks(maximum) != VRP::kOk) {
                return FormatVRPEngineError(VRP::kBadArgument,
                                            "ProcessBreaks: pBreak->SetMaxTimeBetweenBreaks", __LINE__);
            }
            // No break follows the one in the highest slot, so its maximum also limits the time
            // from it to the end depot.
            if (lastSlot) {
                engineBreak->set_max_time_to_end_depot(maximum);
            }
        }
    }
    // Any nonzero value counts as paid and is stored as 1, so the engine sees only 0 or 1.
    HxCore::Variant paid;
    if (FAILED(hr = row->get_Value(FieldIndex(kBreaksIsPaid), &paid))) {
        return hr;
    }
    // A null IsPaid converts to none: an unpaid break.
    engineBreak->paid = VariantAsInteger(paid, 0) != 0 ? 1 : 0;
    return S_OK;
}

}  // namespace meridane
