// The service area solver's persistence: the stream form (its version, the base part with the solver's
// property set, then the raw fields of that version), the XML element and the JSON object. Every reader
// applies the setters' rules (enumeration names it does not know, a trim distance or a break that is not a
// finite number, a time of day out of range are refused with E_FAIL), and every writer refuses values the
// readers would refuse, so that what the solver writes always loads back.

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/olm.h"
#include "platform/xml/xmlns.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/date_time.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// The save version by document version: the current table, then the older one (-1: the document cannot
// hold the solver).
constexpr LONG kCurrentSaveVersions[] = {5, 5, 5, 5, 5};
// An entry of -1 makes Save write nothing and still succeed. No entry in either table is 1, so
// Save does not produce that version, while Load still accepts it.
constexpr LONG kOlderSaveVersions[] = {-1, 0, 2, 2, 3, 4, 4};
// Stream versions 0 .. 5 read and write the base part at these levels.
constexpr LONG kSettingsLevels[] = {0, 1, 2, 3, 3, 4};
// The first stream versions with the trim settings, the traversal-result switch, the time settings and the
// synchronisation usage.
constexpr int16_t kTrimVersion = 1;
// Versions 2 and 3 carry the same raw fields; they differ only in the level of the base part,
// which is 2 for the one and 3 for the other.
constexpr int16_t kTraversalResultVersion = 2;
// Versions 3 and 4 share base level 3, so here the raw fields make the difference: version 4 adds
// the time of day and its usage.
constexpr int16_t kTimeSettingsVersion = 4;
// A version 4 stream has a time of day but no synchronisation usage, and LoadRawFields derives
// that value from the two time settings it has just read.
constexpr int16_t kSynchronizeVersion = 5;
constexpr ULONG kSizeMax = 2;

// Passed with the XML element when writing and with the JSON object both when writing and when
// reading, so a changed spelling affects documents already saved.
constexpr ConstantBstr kTypeName(u"TQServiceAreaSolver");
// The type names of the two array objects. The readers pass them when they ask for the breaks and
// the excluded sources, then query the result for the matching array interface.
constexpr ConstantBstr kDoubleArrayType(u"ArrayOfDouble");
constexpr ConstantBstr kStringArrayType(u"ArrayOfString");
constexpr ConstantBstr kXmlNamespace(u"urn:zant:schemas:v11");
// The XML reader passes kXmlNamespace when it fetches nested objects. The assertion stops the
// build if this literal and the platform's own constant ever drift apart.
static_assert(std::u16string_view(c_xml_ns_zant) == u"urn:zant:schemas:v11");

// Property-set keys.
constexpr ConstantBstr kPropertyTravelDirection(u"TravelDirection");
// These keys are stored in saved streams and are separate from the XML and JSON spellings below,
// even where they coincide. Merging, for instance, is MergeSimilarRanges here and
// MergeSimilarPolygonRanges in XML.
constexpr ConstantBstr kPropertyDefaultBreaks(u"DefaultBreaks");
constexpr ConstantBstr kPropertyLines(u"ServiceAreaLines");
// Holds overlapLines_ as one of two texts, not as a flag.
constexpr ConstantBstr kPropertyLinesType(u"ServiceAreaLinesType");
constexpr ConstantBstr kPropertySplitLines(u"SplitLinesAtBreaks");
constexpr ConstantBstr kPropertyPolygons(u"ServiceAreaPolygons");
// Holds splitPolygonsAtBreaks_ as a text: RINGS when the polygons are split, DISKS when they are
// not.
constexpr ConstantBstr kPropertyPolygonType(u"ServiceAreaPolygonType");
constexpr ConstantBstr kPropertyMerge(u"MergeSimilarRanges");
constexpr ConstantBstr kPropertyExclusions(u"ExclusionSources");
// The one time setting kept in the property set. The time of day, its usage and the
// synchronisation usage are raw fields from versions 4 and 5 on.
constexpr ConstantBstr kPropertyTimeOfDayIsUtc(u"TimeOfDayIsUTC");

// XML elements and JSON keys, in the order they are written.
struct Key {
    // Both members are plain pointers to the text of the constants declared beside each key. Key
    // has no destructor and frees nothing, so those constants must live as long as it does.
    BSTR xml;
    BSTR json;
};

constexpr ConstantBstr kTravelDirectionXml(u"TravelDirection");
constexpr ConstantBstr kTravelDirectionJson(u"travelDirection");
const Key kTravelDirection{kTravelDirectionXml, kTravelDirectionJson};
constexpr ConstantBstr kDefaultBreaksXml(u"DefaultBreaks");
constexpr ConstantBstr kDefaultBreaksJson(u"defaultBreaks");
const Key kDefaultBreaks{kDefaultBreaksXml, kDefaultBreaksJson};
constexpr ConstantBstr kSplitPolygonsXml(u"SplitPolygonsAtBreaks");
constexpr ConstantBstr kSplitPolygonsJson(u"splitPolygonsAtBreaks");
const Key kSplitPolygons{kSplitPolygonsXml, kSplitPolygonsJson};
constexpr ConstantBstr kMergeXml(u"MergeSimilarPolygonRanges");
constexpr ConstantBstr kMergeJson(u"mergeSimilarPolygonRanges");
const Key kMerge{kMergeXml, kMergeJson};
constexpr ConstantBstr kExclusionsXml(u"ExcludeSourcesFromPolygons");
constexpr ConstantBstr kExclusionsJson(u"excludeSourcesFromPolygons");
const Key kExclusions{kExclusionsXml, kExclusionsJson};
constexpr ConstantBstr kSplitLinesXml(u"SplitLinesAtBreaks");
constexpr ConstantBstr kSplitLinesJson(u"splitLinesAtBreaks");
const Key kSplitLines{kSplitLinesXml, kSplitLinesJson};
constexpr ConstantBstr kOverlapLinesXml(u"OverlapLines");
constexpr ConstantBstr kOverlapLinesJson(u"overlapLines");
const Key kOverlapLines{kOverlapLinesXml, kOverlapLinesJson};
constexpr ConstantBstr kOutputPolygonsXml(u"OutputPolygons");
constexpr ConstantBstr kOutputPolygonsJson(u"outputPolygons");
const Key kOutputPolygons{kOutputPolygonsXml, kOutputPolygonsJson};
constexpr ConstantBstr kOutputLinesXml(u"OutputLines");
constexpr ConstantBstr kOutputLinesJson(u"outputLines");
const Key kOutputLines{kOutputLinesXml, kOutputLinesJson};
constexpr ConstantBstr kIncludeSourceXml(u"IncludeSourceInformationOnLines");
constexpr ConstantBstr kIncludeSourceJson(u"includeSourceInformationOnLines");
const Key kIncludeSource{kIncludeSourceXml, kIncludeSourceJson};
constexpr ConstantBstr kOverlapPolygonsXml(u"OverlapPolygons");
constexpr ConstantBstr kOverlapPolygonsJson(u"overlapPolygons");
const Key kOverlapPolygons{kOverlapPolygonsXml, kOverlapPolygonsJson};
constexpr ConstantBstr kTrimOuterXml(u"TrimOuterPolygon");
constexpr ConstantBstr kTrimOuterJson(u"trimOuterPolygon");
const Key kTrimOuter{kTrimOuterXml, kTrimOuterJson};
constexpr ConstantBstr kTrimDistanceXml(u"TrimPolygonDistance");
constexpr ConstantBstr kTrimDistanceJson(u"trimPolygonDistance");
const Key kTrimDistance{kTrimDistanceXml, kTrimDistanceJson};
constexpr ConstantBstr kTrimUnitsXml(u"TrimPolygonDistanceUnits");
constexpr ConstantBstr kTrimUnitsJson(u"trimPolygonDistanceUnits");
const Key kTrimUnits{kTrimUnitsXml, kTrimUnitsJson};
constexpr ConstantBstr kCreateTraversalXml(u"CreateTraversalResult");
constexpr ConstantBstr kCreateTraversalJson(u"createTraversalResult");
const Key kCreateTraversal{kCreateTraversalXml, kCreateTraversalJson};
constexpr ConstantBstr kTimeOfDayXml(u"TimeOfDay");
constexpr ConstantBstr kTimeOfDayJson(u"timeOfDay");
const Key kTimeOfDay{kTimeOfDayXml, kTimeOfDayJson};
constexpr ConstantBstr kTimeOfDayUsageXml(u"TimeOfDayUsage");
constexpr ConstantBstr kTimeOfDayUsageJson(u"timeOfDayUsage");
const Key kTimeOfDayUsage{kTimeOfDayUsageXml, kTimeOfDayUsageJson};
constexpr ConstantBstr kTimeOfDayIsUtcXml(u"TimeOfDayIsUTC");
constexpr ConstantBstr kTimeOfDayIsUtcJson(u"timeOfDayIsUTC");
const Key kTimeOfDayIsUtc{kTimeOfDayIsUtcXml, kTimeOfDayIsUtcJson};
constexpr ConstantBstr kSynchronizeXml(u"DateTimeSynchronizeUsage");
constexpr ConstantBstr kSynchronizeJson(u"dateTimeSynchronizeUsage");
const Key kSynchronize{kSynchronizeXml, kSynchronizeJson};

// The texts of the property set, case-sensitive. Writing takes the first entry of a value.
constexpr EnumerationName kTravelDirectionTexts[] = {
    {zantTQTravelDirectionFromFacility, u"TRAVEL_FROM"},
    {zantTQTravelDirectionToFacility, u"TRAVEL_TO"},
};
// Besides the property set, CheckLoadedSettings uses this table as the list of line outputs it
// accepts. An added line output needs an entry here or XML and JSON documents that use it are
// refused.
constexpr EnumerationName kLinesTexts[] = {
    {zantTQOutputLineNone, u"NO_LINES"},
    {zantTQOutputLineTrueShape, u"TRUE_LINES"},
    {zantTQOutputLineTrueShapeWithMeasure, u"TRUE_LINES_WITH_MEASURES"},
};
constexpr EnumerationName kPolygonsTexts[] = {
    {zantTQOutputPolygonNone, u"NO_POLYS"},
    {zantTQOutputPolygonSimplified, u"SIMPLE_POLYS"},
    {zantTQOutputPolygonDetailed, u"DETAILED_POLYS"},
};
// Tables for two-way settings: the value is 0 for false and 1 for true. Callers must therefore
// reduce a VARIANT_BOOL to 0 or 1 first, because VARIANT_TRUE is -1 and would find no entry.
constexpr EnumerationName kLinesTypeTexts[] = {{0, u"NonOverlapping"}, {1, u"Overlapping"}};
constexpr EnumerationName kPolygonTypeTexts[] = {{0, u"DISKS"}, {1, u"RINGS"}};

// A document that names an enumeration value the solver does not know fails to load.
constexpr bool kRefuseUnknownNames = true;

// The interface named as the source in the error information raised from this code.
const IID* const kPersistIid = &IID_ITQSolver;

// The refusal for content that can be read but breaks a rule, such as a number that is not finite
// or an enumeration code without a name.
HRESULT RaiseGeneralFailure() noexcept {
    return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, kPersistIid);
}

// Used when a property is missing or has the wrong form, as distinct from a value of the right
// form that is out of range.
HRESULT RaiseUnexpected() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, kPersistIid);
}

// A reader's refusal of an unknown name (E_FAIL without error information) raised with 1474.
HRESULT RaiseRefusedName(HRESULT hr) noexcept {
    // Success and other failures, such as a lack of memory, pass through unchanged.
    return hr == E_FAIL ? RaiseGeneralFailure() : hr;
}

// Gives the canonical -1 or 0, so a 1 from a text table does not end up in a VARIANT_BOOL member.
VARIANT_BOOL ToBool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT SetTextProperty(IPropertySet* settings, BSTR key, std::u16string_view text) noexcept {
    // A variant built from text reports a failed allocation by holding VT_ERROR. Without the test
    // below, that error value would be stored as if it were the setting.
    const HxCore::Variant value(text);
    return value.vt == VT_ERROR ? E_OUTOFMEMORY : settings->SetProperty(key, value);
}

// The property's text looked up in table into *value: a value that is not a text or a text the table does
// not hold raises E_UNEXPECTED with 1054; emptyOnly refuses only an empty value's type.
HRESULT ReadPropertyText(IPropertySet* settings,
                         BSTR key,
                         std::span<const EnumerationName> table,
                         int32_t* value) noexcept {
    HxCore::Variant read;
    const HRESULT hr = settings->GetProperty(key, &read);
    // A lack of memory is passed on as it is, so it is not mistaken for a damaged property set.
    // The two readers below do the same.
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr) || read.vt != VT_BSTR) {
        return RaiseUnexpected();
    }
    // A negative result means not found, so a table used here cannot hold negative values. The
    // output is written only after a match, and the caller's value survives a failure.
    const int32_t found = LookUpEnumerationName(table, platform::com::BstrView(read.bstrVal));
    if (found < 0) {
        return RaiseUnexpected();
    }
    *value = found;
    return S_OK;
}

// The property's 16-bit payload: an empty value raises 1054, another type is converted to VT_I2.
HRESULT ReadPropertyFlag(IPropertySet* settings, BSTR key, VARIANT_BOOL* value) noexcept {
    HxCore::Variant read;
    HRESULT hr = settings->GetProperty(key, &read);
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr) || read.vt == VT_EMPTY) {
        return RaiseUnexpected();
    }
    // VT_I2 and VT_BOOL keep their payload in the same 16 bits of the variant, so both can be read
    // through iVal without conversion. Anything else is converted in place, and a number beyond 16
    // bits, such as 70000, fails there.
    if (read.vt != VT_I2 && read.vt != VT_BOOL) {
        hr = VariantChangeType(&read, &read, 0, VT_I2);
        if (FAILED(hr)) {
            return RaiseUnexpected();
        }
    }
    *value = read.iVal;
    // The payload is not normalised: a 32-bit 1 arrives as 1, not as VARIANT_TRUE. Code that uses
    // these flags should compare with VARIANT_FALSE, as SaveSettingsToPropertySet does.
    return S_OK;
}

// The property's text: a value that is not one raises 1054.
HRESULT ReadPropertyString(IPropertySet* settings, BSTR key, HxCore::Variant* read) noexcept {
    const HRESULT hr = settings->GetProperty(key, read);
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    // The type test also catches a property that is present but empty, so callers can use bstrVal
    // without looking at the type again.
    if (FAILED(hr) || read->vt != VT_BSTR) {
        return RaiseUnexpected();
    }
    return S_OK;
}

// The breaks as the property set keeps them: each value in the user's locale, separated by single spaces.
HRESULT FormatBreaks(const HeapArray<double>& breaks, std::u16string* text) {
    // With breaks 5 and 7.5 the text is "5 7.5", or "5 7,5" where the user's locale has a decimal
    // comma. That is why a comma could not serve as the separator. No breaks give an empty text.
    for (int32_t i = 0; i < breaks.count(); ++i) {
        HxCore::Variant number(breaks[i]);
        HxCore::Variant converted;
        // LoadSettingsFromPropertySet converts back with the same locale constant and the same
        // flags. The two calls have to change together.
        const HRESULT hr = VariantChangeTypeEx(&converted, &number, LOCALE_USER_DEFAULT, 0, VT_BSTR);
        if (FAILED(hr)) {
            return hr;
        }
        if (i > 0) {
            text->push_back(u' ');
        }
        text->append(platform::com::BstrView(converted.bstrVal));
    }
    return S_OK;
}

// The tokens of text between the delimiter, empty ones skipped.
template <typename Visit>
HRESULT ForEachToken(std::u16string_view text, char16_t delimiter, Visit&& visit) {
    // For "5  10" with two spaces, the first pass visits "5" and moves to 2, the second finds an
    // empty token there and moves to 3, and the third visits "10" and moves to 6, past the size of
    // 5, which ends the loop.
    size_t at = 0;
    while (at < text.size()) {
        // When no delimiter is left, find returns npos, and the minimum turns that into the end of
        // the text so that the last token is visited too.
        const size_t end = std::min(text.find(delimiter, at), text.size());
        const std::u16string_view token = text.substr(at, end - at);
        at = end + 1;
        if (!token.empty()) {
            const HRESULT hr = visit(token);
            // The first failure of the visitor ends the walk and becomes the result; later tokens
            // are not visited.
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

}  // namespace

// Run by the XML and JSON readers once all keys are read, because those readers store numbers and
// dates straight into the members. The stream reader makes its own checks in LoadRawFields. The
// distance units are not tested here.
HRESULT TQServiceAreaSolver::CheckLoadedSettings() noexcept {
    const bool known =
        !EnumerationValueName(kTravelDirectionNames, travelDirection_).empty() &&
        !EnumerationValueName(kOutputPolygonNames, outputPolygons_).empty() &&
        !EnumerationValueName(kLinesTexts, outputLines_).empty() &&
        !EnumerationValueName(kTimeOfDayUsageNames, static_cast<int32_t>(timeOfDayUsage_)).empty() &&
        !EnumerationValueName(kDateTimeSynchronizeNames, static_cast<int32_t>(dateTimeSynchronizeUsage_))
             .empty();
    // An enumeration value counts as known when its table has a name for it, so the tables define
    // the accepted range as well as the spelling.
    if (!known || !IsValidTrimPolygonDistance(trimPolygonDistance_) || !IsStorableDateTimeValue(timeOfDay_)) {
        return RaiseGeneralFailure();
    }
    // One break that is infinite or not a number refuses the whole document. An empty list passes.
    for (const double value : defaultBreaks_) {
        if (!std::isfinite(value)) {
            return RaiseGeneralFailure();
        }
    }
    return S_OK;
}

// A usage of none is taken as not given, and a value is worked out from the time of day and its
// usage. Both must already be loaded and checked, so this comes after CheckLoadedSettings.
void TQServiceAreaSolver::DeriveMissingSynchronizeUsage() noexcept {
    if (dateTimeSynchronizeUsage_ == zantTQDateTimeSynchronizeToNone) {
        dateTimeSynchronizeUsage_ = static_cast<ULONG>(
            DeriveDateTimeSynchronizeUsage(static_cast<int32_t>(timeOfDayUsage_), timeOfDay_));
    }
}

// ---- IDocumentVersionSupport

HRESULT TQServiceAreaSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    if (!supported) {
        return RaiseInvalidPointer();
    }
    return IsSupportedFromVersion(1, version, supported);
}

// The requested version plays no part in the answer: a valid output pointer goes straight to
// NoSupportedStandIn.
HRESULT TQServiceAreaSolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    if (!object) {
        return RaiseInvalidPointer();
    }
    return NoSupportedStandIn(object);
}

// ---- IPersistStream

HRESULT TQServiceAreaSolver::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return RaiseInvalidPointer();
    }
    size->QuadPart = kSizeMax;
    return S_OK;
}

// Fills a new property set with the settings that are not raw fields. Each step runs only if the
// one before succeeded, and the caller's pointer is set at the very end, so a failure never hands
// out a half-filled set.
HRESULT TQServiceAreaSolver::SaveSettingsToPropertySet(ComPtr<IPropertySet>* settings) const noexcept {
    ComPtr<IPropertySet> built;
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &built);
    if (SUCCEEDED(hr)) {
        hr = SetTextProperty(built.Get(), kPropertyTravelDirection,
                             EnumerationValueName(kTravelDirectionTexts, travelDirection_));
    }
    if (SUCCEEDED(hr)) {
        // The number conversion can fail on its own, so its result is checked before the text is
        // stored.
        std::u16string breaks;
        hr = FormatBreaks(defaultBreaks_, &breaks);
        if (SUCCEEDED(hr)) {
            hr = SetTextProperty(built.Get(), kPropertyDefaultBreaks, breaks);
        }
    }
    if (SUCCEEDED(hr)) {
        // Any value other than none and true shape is written as true shape with measures, so the
        // lookup below always finds a text.
        const int32_t lines =
            outputLines_ == zantTQOutputLineNone || outputLines_ == zantTQOutputLineTrueShape
                ? outputLines_
                : int32_t{zantTQOutputLineTrueShapeWithMeasure};
        hr = SetTextProperty(built.Get(), kPropertyLines, EnumerationValueName(kLinesTexts, lines));
    }
    if (SUCCEEDED(hr)) {
        // The comparison reduces the flag to 0 or 1, the only values the table holds. Any nonzero
        // payload counts as overlapping.
        hr = SetTextProperty(built.Get(), kPropertyLinesType,
                             EnumerationValueName(kLinesTypeTexts, overlapLines_ != VARIANT_FALSE ? 1 : 0));
    }
    if (SUCCEEDED(hr)) {
        // Stored with its 16-bit payload as it stands. ReadPropertyFlag takes that payload back
        // without conversion.
        hr = built->SetProperty(kPropertySplitLines,
                                HxCore::Variant(static_cast<int16_t>(splitLinesAtBreaks_)));
    }
    if (SUCCEEDED(hr)) {
        // The same folding as for the lines: whatever is neither none nor simplified is written as
        // detailed.
        const int32_t polygons =
            outputPolygons_ == zantTQOutputPolygonNone || outputPolygons_ == zantTQOutputPolygonSimplified
                ? outputPolygons_
                : int32_t{zantTQOutputPolygonDetailed};
        hr = SetTextProperty(built.Get(), kPropertyPolygons, EnumerationValueName(kPolygonsTexts, polygons));
    }
    if (SUCCEEDED(hr)) {
        // The comparison yields a bool, which converts to exactly the 0 or 1 of the table.
        hr =
            SetTextProperty(built.Get(), kPropertyPolygonType,
                            EnumerationValueName(kPolygonTypeTexts, splitPolygonsAtBreaks_ != VARIANT_FALSE));
    }
    if (SUCCEEDED(hr)) {
        hr = built->SetProperty(kPropertyMerge,
                                HxCore::Variant(static_cast<int16_t>(mergeSimilarPolygonRanges_)));
    }
    if (SUCCEEDED(hr)) {
        // The names are joined in list order with semicolons between them, for example
        // "Streets;Ferries". An empty list gives an empty text, which the reader turns back into
        // an empty list.
        std::u16string names;
        for (size_t i = 0; i < excludeSourcesFromPolygons_.size(); ++i) {
            if (i > 0) {
                names.push_back(u';');
            }
            names.append(excludeSourcesFromPolygons_[i]);
        }
        hr = SetTextProperty(built.Get(), kPropertyExclusions, names);
    }
    if (SUCCEEDED(hr)) {
        // Passed as a bool, unlike the two flags above, and the reader accordingly looks for
        // VT_BOOL first.
        hr = built->SetProperty(kPropertyTimeOfDayIsUtc, HxCore::Variant(timeOfDayIsUTC_ != VARIANT_FALSE));
    }
    if (SUCCEEDED(hr)) {
        *settings = std::move(built);
    }
    return hr;
}

// Reads the properties in the order they were written and stores each setting as soon as it is
// read. A refusal part way through therefore leaves the earlier settings already replaced.
HRESULT TQServiceAreaSolver::LoadSettingsFromPropertySet(IPropertySet* settings) noexcept {
    if (!settings) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kPersistIid);
    }
    int32_t value = 0;
    HRESULT hr = ReadPropertyText(settings, kPropertyTravelDirection, kTravelDirectionTexts, &value);
    if (FAILED(hr)) {
        return hr;
    }
    travelDirection_ = value;

    HxCore::Variant text;
    hr = ReadPropertyString(settings, kPropertyDefaultBreaks, &text);
    if (FAILED(hr)) {
        return hr;
    }
    // The visitor below appends, so the present breaks have to go first or the loaded ones would
    // be added behind them.
    defaultBreaks_.release();
    // With "5 10" the visitor runs twice and appends 5, then 10. With "5 x" it appends 5, fails to
    // convert "x", and the load ends with the general failure.
    hr = ForEachToken(platform::com::BstrView(text.bstrVal), u' ', [&](std::u16string_view token) -> HRESULT {
        const HxCore::Variant token_text(token);
        HxCore::Variant number;
        // The order of the tests matters: dblVal holds a number only after the conversion has
        // succeeded, so it is looked at last.
        if (token_text.vt != VT_BSTR ||
            FAILED(VariantChangeTypeEx(&number, &token_text, LOCALE_USER_DEFAULT, 0, VT_R8)) ||
            !std::isfinite(number.dblVal)) {
            return RaiseGeneralFailure();
        }
        // append reports a lack of memory by returning false, which is translated here into the
        // matching error code.
        return defaultBreaks_.append(number.dblVal) ? S_OK : E_OUTOFMEMORY;
    });
    if (FAILED(hr)) {
        return hr;
    }

    hr = ReadPropertyText(settings, kPropertyLines, kLinesTexts, &value);
    if (FAILED(hr)) {
        return hr;
    }
    outputLines_ = value;
    hr = ReadPropertyText(settings, kPropertyLinesType, kLinesTypeTexts, &value);
    if (FAILED(hr)) {
        return hr;
    }
    // The table yields 0 or 1; ToBool turns this into the form a VARIANT_BOOL member should have.
    overlapLines_ = ToBool(value != 0);
    // The flag goes directly into the member, which ReadPropertyFlag leaves alone when it fails.
    hr = ReadPropertyFlag(settings, kPropertySplitLines, &splitLinesAtBreaks_);
    if (SUCCEEDED(hr)) {
        hr = ReadPropertyText(settings, kPropertyPolygons, kPolygonsTexts, &value);
    }
    if (FAILED(hr)) {
        return hr;
    }
    outputPolygons_ = value;
    hr = ReadPropertyText(settings, kPropertyPolygonType, kPolygonTypeTexts, &value);
    if (FAILED(hr)) {
        return hr;
    }
    splitPolygonsAtBreaks_ = ToBool(value != 0);
    hr = ReadPropertyFlag(settings, kPropertyMerge, &mergeSimilarPolygonRanges_);
    if (SUCCEEDED(hr)) {
        hr = ReadPropertyString(settings, kPropertyExclusions, &text);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Cleared only after the text has been read successfully, for the same reason as the breaks:
    // the names are added one by one.
    excludeSourcesFromPolygons_.clear();
    // Empty names are skipped, so "A;;B" gives two sources, A and B.
    hr = ForEachToken(platform::com::BstrView(text.bstrVal), u';', [&](std::u16string_view name) -> HRESULT {
        excludeSourcesFromPolygons_.emplace_back(name);
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }

    // The one property that may be missing. A set without it loads, and the time of day is then
    // taken as not being in UTC. Every other property read here is required.
    HxCore::Variant isUtc;
    if (FAILED(settings->GetProperty(kPropertyTimeOfDayIsUtc, &isUtc)) || isUtc.vt == VT_EMPTY) {
        timeOfDayIsUTC_ = VARIANT_FALSE;
        return S_OK;
    }
    // A value of another type is converted in place. One that cannot be converted is refused, in
    // contrast to an absent one, which gets the default.
    if (isUtc.vt != VT_BOOL && FAILED(VariantChangeTypeEx(&isUtc, &isUtc, LOCALE_USER_DEFAULT, 0, VT_BOOL))) {
        return E_INVALIDARG;
    }
    timeOfDayIsUTC_ = isUtc.boolVal;
    return S_OK;
}

// Writes nothing for version 0 and more fields with each threshold passed. No field carries a tag
// or a length, so LoadRawFields must read the same fields in the same order and with the same
// widths. The values amount to 18 bytes in version 1, 20 in versions 2 and 3, 32 in version 4 and
// 36 in version 5.
HRESULT TQServiceAreaSolver::SaveRawFields(IStream* stream, int16_t version) const noexcept {
    HRESULT hr = S_OK;
    if (version >= kTrimVersion) {
        // The casts on the fields fix the width that goes into the stream, independent of how the
        // members are declared. The reader uses variables of exactly these types.
        hr = HxStreamWrite(stream, static_cast<int16_t>(overlapPolygons_));
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int16_t>(includeSourceInformationOnLines_));
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int16_t>(trimOuterPolygon_));
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, trimPolygonDistance_);
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(trimPolygonDistanceUnits_));
        }
    }
    // The earlier result is tested together with the version, so a failed write is not followed by
    // later fields that would then sit at the wrong place.
    if (SUCCEEDED(hr) && version >= kTraversalResultVersion) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(createTraversalResult_));
    }
    if (SUCCEEDED(hr) && version >= kTimeSettingsVersion) {
        hr = HxStreamWrite(stream, timeOfDay_);
        if (SUCCEEDED(hr)) {
            // The member is unsigned, but the stream holds a signed 32-bit value; LoadRawFields
            // casts it back after checking it.
            hr = HxStreamWrite(stream, static_cast<int32_t>(timeOfDayUsage_));
        }
    }
    if (SUCCEEDED(hr) && version >= kSynchronizeVersion) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

// The stream receives the version as a 16-bit number, then the base part with the property set,
// then the raw fields. Load depends on this order, because the version decides how the rest is
// read.
HRESULT TQServiceAreaSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    // The units are the one setting kept lenient; a code the readers do not know is not written.
    if (EnumerationValueName(kUnitsNames, trimPolygonDistanceUnits_).empty()) {
        // Refused before anything is written, so the stream is left untouched in this case.
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kPersistIid);
    }
    const LONG documentVersion = HxStreamGetDocumentVersion(stream);
    // The document's version, not the newest stream version, decides what is written. An older
    // document gets an older layout without the settings that layout has no room for.
    const LONG version =
        HxStreamGetVornSaveVersion(documentVersion, std::size(kCurrentSaveVersions), kCurrentSaveVersions,
                                   std::size(kOlderSaveVersions), kOlderSaveVersions);
    // This has to come before the version is used as an index into kSettingsLevels. A document
    // that cannot hold the solver is not an error: nothing is written and the save succeeds.
    if (version < 0 || platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    ComPtr<IPropertySet> settings;
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    // The texts of the property set are built in memory that may run out.
    if (SUCCEEDED(hr)) {
        hr = GuardComCall(kPersistIid, [&] { return SaveSettingsToPropertySet(&settings); });
    }
    if (SUCCEEDED(hr)) {
        // The level comes from the table and differs from the stream version: version 5, for
        // example, writes the base part at level 4.
        hr = SaveSolverSettings(kSettingsLevels[version], stream, clearDirty, settings.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = SaveRawFields(stream, static_cast<int16_t>(version));
    }
    return hr;
}

// Load calls this for version 1 and later only, which is why the first five fields are read
// without a version test. Each group is read into local variables first and reaches the members
// once it is complete and checked.
HRESULT TQServiceAreaSolver::LoadRawFields(IStream* stream, int16_t version) noexcept {
    int16_t overlap = 0;
    int16_t includeSource = 0;
    int16_t trim = 0;
    double distance = 0.0;
    int32_t units = 0;
    HRESULT hr = HxStreamRead(stream, &overlap);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &includeSource);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &trim);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &distance);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &units);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The trim distance takes its setter's rule.
    if (!IsValidTrimPolygonDistance(distance)) {
        // Nothing has been stored at this point, so a refused distance leaves all the raw settings
        // as they were.
        return RaiseGeneralFailure();
    }
    overlapPolygons_ = overlap;
    includeSourceInformationOnLines_ = includeSource;
    trimOuterPolygon_ = trim;
    trimPolygonDistance_ = distance;
    // The units are stored as read, without a lookup. Save and both writers test them and refuse a
    // code that has no name.
    trimPolygonDistanceUnits_ = units;
    // A version 1 stream does not have this field, and the member keeps the value it had before.
    if (version >= kTraversalResultVersion) {
        int16_t create = 0;
        hr = HxStreamRead(stream, &create);
        if (FAILED(hr)) {
            return hr;
        }
        createTraversalResult_ = create;
    }
    // Versions 1 to 3 end here and leave the three time members unchanged.
    if (version < kTimeSettingsVersion) {
        return S_OK;
    }
    double timeOfDay = 0.0;
    int32_t usage = 0;
    // Version 4 does not supply this value, so it stays 0 and goes through the name check below
    // like a value that was read. The table of names must therefore contain 0 for version 4
    // streams to load.
    int32_t synchronize = 0;
    hr = HxStreamRead(stream, &timeOfDay);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &usage);
    }
    if (SUCCEEDED(hr) && version >= kSynchronizeVersion) {
        hr = HxStreamRead(stream, &synchronize);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The time settings take their setters' ranges.
    if (!IsStorableDateTimeValue(timeOfDay) || EnumerationValueName(kTimeOfDayUsageNames, usage).empty() ||
        EnumerationValueName(kDateTimeSynchronizeNames, synchronize).empty()) {
        // All three values are judged together before any of them is stored, so the time members
        // never hold a mixture of old and new values.
        return RaiseGeneralFailure();
    }
    timeOfDay_ = timeOfDay;
    timeOfDayUsage_ = static_cast<ULONG>(usage);
    // Version 5 keeps what the stream says, even when it is none. For version 4 the usage is
    // derived, using the time of day stored just above.
    dateTimeSynchronizeUsage_ = version >= kSynchronizeVersion
                                    ? static_cast<ULONG>(synchronize)
                                    : static_cast<ULONG>(DeriveDateTimeSynchronizeUsage(usage, timeOfDay_));
    return S_OK;
}

// Reads back what Save wrote, in the same order. The raw fields come last because they start where
// the base part ends.
HRESULT TQServiceAreaSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    int16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // A negative version is no older one either.
    if (version < 0 || version > kStreamVersion) {
        // The check also guards the lookup in kSettingsLevels, which has entries for 0 to 5 only.
        // Raising kStreamVersion requires a new entry there.
        return RaiseGeneralFailure();
    }
    ComPtr<IPropertySet> settings;
    // The base part hands back the property set it found in the stream. The own settings are taken
    // from it before the raw fields are read.
    hr = LoadSolverSettings(kSettingsLevels[version], stream, settings.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // If the base part succeeds without supplying a set, the null test in
        // LoadSettingsFromPropertySet refuses the load.
        hr = GuardComCall(kPersistIid, [&] { return LoadSettingsFromPropertySet(settings.Get()); });
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (version == 0) {
        // A version 0 stream knows no trimming, so it is switched off explicitly and an earlier
        // value does not carry over. The other raw settings stay as they are.
        trimOuterPolygon_ = VARIANT_FALSE;
        return S_OK;
    }
    return LoadRawFields(stream, version);
}

// ---- IXMLSerialize

HRESULT TQServiceAreaSolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The base class gets two callables: one refuses distance units that have no name, the other
    // writes this solver's own elements.
    return SerializeDerived(
        data, kTypeName,
        [&] {
            return EnumerationValueName(kUnitsNames, trimPolygonDistanceUnits_).empty()
                       ? RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kPersistIid)
                       : S_OK;
        },
        [&] { return SerializeOwnKeys(data); });
}

// Writes the elements one after another and stops at the first failure, whose code is returned.
// Enumerations are written by name, so the document does not depend on their numbers.
HRESULT TQServiceAreaSolver::SerializeOwnKeys(IXMLSerializeData* data) noexcept {
    // One string buffer serves all the names; each call of addName overwrites it. If the
    // assignment fails, nothing is added for that key.
    HxCore::BString name;
    const auto addName = [&](const Key& key, std::span<const EnumerationName> table, int32_t value) {
        HRESULT hr = name.Assign(EnumerationValueName(table, value));
        return SUCCEEDED(hr) ? data->AddString(key.xml, name) : hr;
    };
    HRESULT hr = addName(kTravelDirection, kTravelDirectionNames, travelDirection_);
    // An empty list gets no element at all, and the reader accepts the absence. The excluded
    // sources below are treated the same way.
    if (SUCCEEDED(hr) && defaultBreaks_.count() > 0) {
        ComPtr<IDoubleArray> breaks;
        hr = MakeDefaultBreaksArray(&breaks);
        if (SUCCEEDED(hr)) {
            hr = data->AddObject(kDefaultBreaks.xml, breaks.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kSplitPolygons.xml, splitPolygonsAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kMerge.xml, mergeSimilarPolygonRanges_);
    }
    if (SUCCEEDED(hr) && !excludeSourcesFromPolygons_.empty()) {
        ComPtr<IStringArray> names;
        hr = MakeExcludedSourcesArray(&names);
        if (SUCCEEDED(hr)) {
            hr = data->AddObject(kExclusions.xml, names.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kSplitLines.xml, splitLinesAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kOverlapLines.xml, overlapLines_);
    }
    if (SUCCEEDED(hr)) {
        // The names come from the shared table, not from the property set texts such as NO_POLYS.
        // The two spellings must not be exchanged, since each reader knows only its own.
        hr = addName(kOutputPolygons, kOutputPolygonNames, outputPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = addName(kOutputLines, kOutputLineNames, outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kIncludeSource.xml, includeSourceInformationOnLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kOverlapPolygons.xml, overlapPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kTrimOuter.xml, trimOuterPolygon_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kTrimDistance.xml, trimPolygonDistance_);
    }
    if (SUCCEEDED(hr)) {
        hr = addName(kTrimUnits, kUnitsNames, trimPolygonDistanceUnits_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kCreateTraversal.xml, createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        // The time of day is written even when its usage makes no use of it, so the value survives
        // saving and loading.
        hr = data->AddDate(kTimeOfDay.xml, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = addName(kTimeOfDayUsage, kTimeOfDayUsageNames, static_cast<int32_t>(timeOfDayUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kTimeOfDayIsUtc.xml, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr =
            addName(kSynchronize, kDateTimeSynchronizeNames, static_cast<int32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

// The base class drives the reading and calls back for this solver's own elements.
HRESULT TQServiceAreaSolver::Deserialize(IXMLSerializeData* data) noexcept {
    return DeserializeDerived(data, [&] {
        const HRESULT hr = GuardComCall(kPersistIid, [&] { return DeserializeOwnKeys(data); });
        // A refused document leaves the solver's own settings at their defaults.
        if (FAILED(hr)) {
            ResetOwnSettings();
        }
        return hr;
    });
}

// Elements are found by name, so their order in the document does not matter. One that is absent
// leaves its setting as it was. Numbers and dates go straight into the members and are judged
// together at the end.
HRESULT TQServiceAreaSolver::DeserializeOwnKeys(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    LONG index = -1;
    // The pointer type is left open because the members differ: the time of day usage and the
    // synchronisation usage are unsigned, the others signed. An unknown name is refused and raised
    // as the general failure.
    const auto readName = [&](const Key& key, int32_t (*parse)(HxCore::BString), auto* value) {
        return RaiseRefusedName(ReadXmlEnumeration(data, key.xml, parse, value, kRefuseUnknownNames));
    };
    const auto readBoolean = [&](const Key& key, VARIANT_BOOL* value) -> HRESULT {
        // A negative position means the element is not there, which is not an error.
        const LONG at = FindXmlElement(data, key.xml);
        return at >= 0 ? data->GetBoolean(at, value) : S_OK;
    };
    hr = readName(kTravelDirection, TravelDirectionFromName, &travelDirection_);
    // The search is made only while everything has succeeded so far, and the position found is
    // kept in index for the calls inside the block.
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kDefaultBreaks.xml)) >= 0) {
        ComPtr<IUnknown> read;
        ComPtr<IDoubleArray> breaks;
        hr = data->GetObject(index, kXmlNamespace, kDoubleArrayType, read.GetAddressOf());
        if (SUCCEEDED(hr)) {
            // An element that is present but yields no object is refused; without this test the
            // query would go through a null pointer.
            hr = read ? read->QueryInterface(IID_PPV_ARGS(breaks.GetAddressOf())) : E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            // The values are appended to the list, not put in its place. As in the property set
            // reader, the result depends on what the list held before.
            hr = AppendDefaultBreaks(breaks.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kSplitPolygons, &splitPolygonsAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kMerge, &mergeSimilarPolygonRanges_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kExclusions.xml)) >= 0) {
        ComPtr<IUnknown> read;
        ComPtr<IStringArray> names;
        hr = data->GetObject(index, kXmlNamespace, kStringArrayType, read.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = read ? read->QueryInterface(IID_PPV_ARGS(names.GetAddressOf())) : E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            hr = AppendExcludedSources(names.Get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kSplitLines, &splitLinesAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kOverlapLines, &overlapLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kOutputPolygons, OutputPolygonFromName, &outputPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kOutputLines, OutputLineFromName, &outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kIncludeSource, &includeSourceInformationOnLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kOverlapPolygons, &overlapPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kTrimOuter, &trimOuterPolygon_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kTrimDistance.xml)) >= 0) {
        // Stored unchecked for the moment; CheckLoadedSettings applies the rule for the distance
        // once every element has been read.
        hr = data->GetDouble(index, &trimPolygonDistance_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kTrimUnits, UnitsFromName, &trimPolygonDistanceUnits_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kCreateTraversal, &createTraversalResult_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kTimeOfDay.xml)) >= 0) {
        // The same delay applies to the date, whose range is tested at the end.
        hr = data->GetDate(index, &timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kTimeOfDayUsage, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kTimeOfDayIsUtc, &timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kSynchronize, DateTimeSynchronizeFromName, &dateTimeSynchronizeUsage_);
    }
    if (SUCCEEDED(hr)) {
        // Has to precede the derivation below, which works with the time of day and its usage and
        // should see only accepted values.
        hr = CheckLoadedSettings();
    }
    if (FAILED(hr)) {
        // An invalid-argument code from any step is reported as the general failure, so a document
        // with unacceptable content is refused in one way. Other codes are returned unchanged.
        return hr == E_INVALIDARG ? RaiseGeneralFailure() : hr;
    }
    DeriveMissingSynchronizeUsage();
    return S_OK;
}

// ---- IJSONObjectSerialize

HRESULT TQServiceAreaSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    // The JSON counterpart of the XML writer, with the same test of the distance units and the
    // same settings in the same order.
    return SerializeDerivedJSON(
        context, writer, kTypeName,
        [&] {
            return EnumerationValueName(kUnitsNames, trimPolygonDistanceUnits_).empty()
                       ? RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kPersistIid)
                       : S_OK;
        },
        [&] { return SerializeOwnKeys(context, writer); });
}

// A setting added here also needs a line in the XML writer and in both readers; the four lists are
// kept in step by hand.
HRESULT TQServiceAreaSolver::SerializeOwnKeys(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    HxCore::BString name;
    const auto writeName = [&](const Key& key, std::span<const EnumerationName> table, int32_t value) {
        HRESULT hr = name.Assign(EnumerationValueName(table, value));
        return SUCCEEDED(hr) ? writer->WriteString(key.json, name) : hr;
    };
    // Every write's result counts: the first failure is returned.
    HRESULT hr = writeName(kTravelDirection, kTravelDirectionNames, travelDirection_);
    // Left out when there are no breaks, so the object has no empty array for them.
    if (SUCCEEDED(hr) && defaultBreaks_.count() > 0) {
        ComPtr<IDoubleArray> breaks;
        hr = MakeDefaultBreaksArray(&breaks);
        if (SUCCEEDED(hr)) {
            // The context is passed on so that the nested array is written under the same
            // conditions as the solver itself.
            hr = OLM::JSONSerializeAddObject(writer, kDefaultBreaks.json, breaks.Get(), context);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kSplitPolygons.json, splitPolygonsAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kMerge.json, mergeSimilarPolygonRanges_);
    }
    if (SUCCEEDED(hr) && !excludeSourcesFromPolygons_.empty()) {
        ComPtr<IStringArray> names;
        hr = MakeExcludedSourcesArray(&names);
        if (SUCCEEDED(hr)) {
            hr = OLM::JSONSerializeAddObject(writer, kExclusions.json, names.Get(), context);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kSplitLines.json, splitLinesAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kOverlapLines.json, overlapLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = writeName(kOutputPolygons, kOutputPolygonNames, outputPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = writeName(kOutputLines, kOutputLineNames, outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kIncludeSource.json, includeSourceInformationOnLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kOverlapPolygons.json, overlapPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kTrimOuter.json, trimOuterPolygon_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kTrimDistance.json, trimPolygonDistance_);
    }
    if (SUCCEEDED(hr)) {
        hr = writeName(kTrimUnits, kUnitsNames, trimPolygonDistanceUnits_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kCreateTraversal.json, createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        // Goes through the writer's date call, and DeserializeOwnKeys uses the matching read call.
        // The raw double appears only in the stream form.
        hr = writer->WriteDate(kTimeOfDay.json, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = writeName(kTimeOfDayUsage, kTimeOfDayUsageNames, static_cast<int32_t>(timeOfDayUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kTimeOfDayIsUtc.json, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = writeName(kSynchronize, kDateTimeSynchronizeNames,
                       static_cast<int32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

HRESULT TQServiceAreaSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    // Unlike the XML reader, this one also passes the type name to the base class.
    return DeserializeDerivedJSON(context, reader, kTypeName, [&] {
        const HRESULT hr = GuardComCall(kPersistIid, [&] { return DeserializeOwnKeys(context, reader); });
        // A refused document leaves the solver's own settings at their defaults.
        if (FAILED(hr)) {
            ResetOwnSettings();
        }
        return hr;
    });
}

// Fills the same members as the XML reader and ends with the same check, refusal and derivation. A
// rule placed in CheckLoadedSettings thus covers both formats at once.
HRESULT TQServiceAreaSolver::DeserializeOwnKeys(IUnknown* context, IJSONObjectReader* reader) noexcept {
    const auto readName = [&](const Key& key, int32_t (*parse)(HxCore::BString), auto* value) {
        return RaiseRefusedName(ReadJsonEnumeration(reader, key.json, parse, value, kRefuseUnknownNames));
    };
    // The key goes straight to the reader; there is no separate search for a position as in XML.
    const auto readBoolean = [&](const Key& key, VARIANT_BOOL* value) {
        return reader->ReadBoolean(key.json, value, nullptr);
    };
    HRESULT hr = readName(kTravelDirection, TravelDirectionFromName, &travelDirection_);
    if (SUCCEEDED(hr)) {
        ComPtr<IUnknown> read;
        // Tells an absent key from one that is present. Absence leaves the breaks alone, while a
        // key that was found but gave no object is refused with E_FAIL.
        VARIANT_BOOL found = VARIANT_FALSE;
        hr = OLM::JSONSerializeGetObject(reader, kDefaultBreaks.json, kDoubleArrayType, context,
                                         read.GetAddressOf(), &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            ComPtr<IDoubleArray> breaks;
            hr = read ? read->QueryInterface(IID_PPV_ARGS(breaks.GetAddressOf())) : E_FAIL;
            if (SUCCEEDED(hr)) {
                hr = AppendDefaultBreaks(breaks.Get());
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kSplitPolygons, &splitPolygonsAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kMerge, &mergeSimilarPolygonRanges_);
    }
    if (SUCCEEDED(hr)) {
        ComPtr<IUnknown> read;
        VARIANT_BOOL found = VARIANT_FALSE;
        hr = OLM::JSONSerializeGetObject(reader, kExclusions.json, kStringArrayType, context,
                                         read.GetAddressOf(), &found);
        // The same three outcomes as for the breaks: absent, found and appended, or found without
        // an object and refused.
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            ComPtr<IStringArray> names;
            hr = read ? read->QueryInterface(IID_PPV_ARGS(names.GetAddressOf())) : E_FAIL;
            if (SUCCEEDED(hr)) {
                hr = AppendExcludedSources(names.Get());
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kSplitLines, &splitLinesAtBreaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kOverlapLines, &overlapLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kOutputPolygons, OutputPolygonFromName, &outputPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kOutputLines, OutputLineFromName, &outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kIncludeSource, &includeSourceInformationOnLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kOverlapPolygons, &overlapPolygons_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kTrimOuter, &trimOuterPolygon_);
    }
    if (SUCCEEDED(hr)) {
        // The reader can deliver a number the setter would refuse; it stays in the member until
        // the check at the end.
        hr = reader->ReadDouble(kTrimDistance.json, &trimPolygonDistance_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kTrimUnits, UnitsFromName, &trimPolygonDistanceUnits_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kCreateTraversal, &createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        hr = reader->ReadDate(kTimeOfDay.json, &timeOfDay_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kTimeOfDayUsage, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    if (SUCCEEDED(hr)) {
        hr = readBoolean(kTimeOfDayIsUtc, &timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = readName(kSynchronize, DateTimeSynchronizeFromName, &dateTimeSynchronizeUsage_);
    }
    if (SUCCEEDED(hr)) {
        // Reached only if every key was read. On a refusal the caller, Deserialize, resets the own
        // settings, so the values stored so far do not remain.
        hr = CheckLoadedSettings();
    }
    if (FAILED(hr)) {
        return hr == E_INVALIDARG ? RaiseGeneralFailure() : hr;
    }
    // Changes the usage only when it is none after reading. A document that names another usage
    // keeps it.
    DeriveMissingSynchronizeUsage();
    return S_OK;
}

}  // namespace meridane
