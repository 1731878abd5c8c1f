// The service area solver's breaks: the default breaks chosen by the impedance units, the parser of a break
// list text, the largest default break and the facility fields the location loader reads delays and breaks
// from.

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "host/interfaces/messages.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Turns break texts into numbers and tells the location loader which facility fields to read. The
// default text picked by unit code goes through the same parser that takes other break texts, and
// its values land in the caller's array. The largest value in defaultBreaks_ becomes the loader's
// default cutoff, so that array has to be filled before the facility fields are prepared. A parse
// that fails leaves the caller's outputs untouched.
constexpr HRESULT kInvalidBreakValues = static_cast<HRESULT>(0x8004502F);
constexpr uint32_t kFieldMissingCode = 0x8004500D;

// The default break texts by the network attribute unit codes.
std::u16string_view DefaultBreakText(LONG units) noexcept {
    // The texts for linear units restate 1, 2 and 5 miles or kilometers: 63360 inches is one mile
    // and 1000000 millimeters is one kilometer. Those for time units restate 5, 10 and 15 minutes,
    // so 900 seconds and 0.25 hours are the same break.
    switch (units) {
        case 1:
            return u"63360 126720 316800";  // inches
        case 3:
            return u"5280 10560 26400";  // feet
        case 4:
            return u"1760 3520 8800";  // yards
        case 7:
            return u"1000000 2000000 5000000";  // millimeters
        case 8:
            return u"100000 200000 500000";  // centimeters
        case 9:
            return u"1000 2000 5000";  // meters
        case 11:
            return u"0.01 0.02 0.05";  // decimal degrees
        case 12:
            return u"10000 20000 50000";  // decimeters
        case 20:
            return u"300 600 900";  // seconds
        case 21:
            return u"5 10 15";  // minutes
        case 22:
            return u"0.083333 0.166666 0.25";  // hours
        case 23:
            return u"0.003472222 0.006944444 0.0104167";  // days
        default:
            return u"1 2 5";  // miles, kilometers and the rest
    }
}

// One token as a number in the user's locale; false when it is none or not finite.
bool ConvertToken(std::u16string_view token, double* value) noexcept {
    const HxCore::Variant text(token);
    if (text.vt != VT_BSTR) {
        return false;
    }
    HxCore::Variant number;
    if (FAILED(VariantChangeTypeEx(&number, &text, LOCALE_USER_DEFAULT, 0, VT_R8))) {
        return false;
    }
    *value = number.dblVal;
    return std::isfinite(*value);
}

}  // namespace

HRESULT ParseBreakList(std::u16string_view text,
                       std::vector<double>* values,
                       double* largest,
                       const IID* iid) noexcept {
    if (!values || !largest) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, iid);
    }
    try {
        std::u16string list(platform::text::Trim(text));
        // Commas separate values only inside brackets: [5,10,15] becomes 5 10 15, while a bare
        // 5,10 stays one token for the locale conversion. The size test demands something between
        // the brackets.
        if (list.size() >= 3 && list.front() == u'[' && list.back() == u']') {
            list = list.substr(1, list.size() - 2);
            std::replace(list.begin(), list.end(), u',', u' ');
        }
        std::vector<double> kept;
        double running = 0.0;
        bool anyToken = false;
        size_t at = 0;
        while (at < list.size()) {
            // Without a further space, find returns npos and the minimum ends the token at the
            // list's end; the next start then lies past the end and stops the loop.
            const size_t end = std::min(list.find(u' ', at), list.size());
            const std::u16string_view token(list.data() + at, end - at);
            at = end + 1;
            if (token.empty()) {
                continue;
            }
            anyToken = true;
            double value = 0.0;
            if (!ConvertToken(token, &value)) {
                return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, iid);
            }
            // Duplicates are dropped by exact comparison, so 5 and 5.0 count as one break.
            if (std::find(kept.begin(), kept.end(), value) != kept.end()) {
                continue;
            }
            kept.push_back(value);
            running = std::max(running, value);
        }
        // The running maximum starts at zero, so a list of nothing but zeros and negative values
        // is refused like an empty one. Beside one positive value such entries are kept.
        if (!anyToken || running == 0.0) {
            return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, iid);
        }
        std::sort(kept.begin(), kept.end());
        *values = std::move(kept);
        *largest = running;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, iid);
    }
}

// Replaces the array's content and reports a failed allocation by throwing bad_alloc, so the
// caller must be ready to catch it. Unit code 21 leaves 5, 10 and 15.
void DefaultBreaksForUnits(LONG units, HeapArray<double>* breaks) {
    breaks->release();
    std::vector<double> values;
    double largest = 0.0;
    // The tables parse; a failure only leaves the single break below.
    (void)ParseBreakList(DefaultBreakText(units), &values, &largest, &IID_ITQServiceAreaSolver2);
    // The parser's result is ignored, so error information it may have raised is cleared with it.
    ClearSolverError();
    for (const double value : values) {
        if (!breaks->append(value)) {
            throw std::bad_alloc();
        }
    }
    if (breaks->count() == 0 && !breaks->append(1.0)) {
        throw std::bad_alloc();
    }
}

// An empty list is an error, but a list without a positive value succeeds with 0.0;
// PrepareFacilityBreakFields refuses that case itself.
HRESULT TQServiceAreaSolver::GetLargestDefaultBreak(double* largest) noexcept {
    *largest = 0.0;
    if (defaultBreaks_.count() < 1) {
        return RaiseSolverErrorById(kInvalidBreakValues, kMsgInvalidBreakValues, &IID_ITQSolver);
    }
    for (const double value : defaultBreaks_) {
        *largest = std::max(*largest, value);
    }
    return S_OK;
}

// A missing field gives a warning and S_OK, not a failure. The flag is written only in that case,
// so the caller has to set it to true beforehand.
HRESULT TQServiceAreaSolver::PrepareFacilityBreakFields(VARIANT_BOOL* ok) noexcept {
    double largest = 0.0;
    HRESULT hr = GetLargestDefaultBreak(&largest);
    if (FAILED(hr)) {
        return hr;
    }
    if (largest == 0.0) {
        return RaiseSolverErrorById(kInvalidBreakValues, kMsgInvalidBreakValues, &IID_ITQSolver);
    }
    breakFields_ = LocationValueFields{};
    breakDefaults_ = LocationDefaults{};
    breakDefaults_.cutoff = largest;
    breakDefaults_.targetCount = solver::SearchLocation::kAllTargets;
    constexpr std::u16string_view kPrefixes[] = {u"Attr_", u"Breaks_"};
    constexpr size_t kSlots[] = {LocationValueFields::kStartCost, LocationValueFields::kCutoff};
    for (size_t i = 0; i < 2; ++i) {
        HxCore::BString name;
        LONG index = -1;
        hr = FindAttributeOutputField(facilitiesClass_.Get(), kPrefixes[i], impedanceAttribute_.Get(), &name,
                                      &index);
        if (FAILED(hr)) {
            return hr;
        }
        breakFields_.fields[kSlots[i]].index = index;
        if (index < 0) {
            *ok = VARIANT_FALSE;
            hr = AddFormattedSolverWarning(messages_.Get(), kFieldMissingCode, kMsgFieldMissing, name.View(),
                                           std::u16string_view(u"Facilities"));
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Merged polygons use the default breaks for every facility.
    if (mergeSimilarPolygonRanges_ != VARIANT_FALSE) {
        // Cleared after the lookup, so a missing Breaks_ field has been reported all the same.
        breakFields_.fields[LocationValueFields::kCutoff].index = -1;
    }
    return S_OK;
}

}  // namespace meridane
