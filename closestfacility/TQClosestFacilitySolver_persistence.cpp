// The closest facility solver's persistence: the stream form (its version, the base part with the solver's
// property set, then the time settings), the XML element and the JSON object. Every reader applies the
// setters' rules to the default cutoff, and every writer refuses enumeration values the readers would
// refuse, so that what the solver writes always loads back.

#include <cstdint>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/xml/xmlns.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/date_time.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// The document versions the solver is saved into: 0 .. 6 take the older table, later ones the current one;
// 65535 means the document cannot hold the solver.
constexpr LONG kCurrentSaveVersions[] = {5, 5, 5, 5, 5};
// By document version, 1 is written as stream version 0, 2 and 3 as version 2, 4 as version 3, and
// 5 and 6 as version 4. No entry gives version 1, yet Load still accepts it.
constexpr LONG kOlderSaveVersions[] = {65535, 0, 2, 2, 3, 4, 4};
// Documents of this version have no "TRUE_LINES_WITH_MEASURES"; measured lines are written as true lines.
constexpr LONG kDocumentVersionWithoutMeasuredLines = 1;
// The first stream versions with the time settings and with the synchronisation usage.
constexpr uint16_t kTimeSettingsVersion = 4;
// A version 4 stream holds the time of day and its usage but no synchronisation usage, so
// LoadTimeSettings works that one out from the other two.
constexpr uint16_t kSynchronizeVersion = 5;
// Matches the older save table, where document version 0 is the one entry that cannot hold the
// solver.
constexpr LONG kFirstSupportedDocumentVersion = 1;
constexpr ULONG kSizeMax = 2;

// The XML writer, the JSON writer and the JSON reader all pass this one name, so changing it
// affects documents that are already stored.
constexpr ConstantBstr kTypeName(u"TQClosestFacilitySolver");

// Property-set keys.
constexpr ConstantBstr kPropertyTargetCount(u"DefaultTargetFacilityCount");
constexpr ConstantBstr kPropertyCutoff(u"DefaultCutoff");
constexpr ConstantBstr kPropertyTravelDirection(u"TravelDirection");
// The stream's key for outputLines_. XML and JSON store the same setting under "OutputLines" and
// "outputLines", with names from another table.
constexpr ConstantBstr kPropertyRoutesShape(u"CFRoutesShape");
constexpr ConstantBstr kPropertyCreateTraversal(u"CreateTraversalResult");
// The one property ApplyPropertySet can do without: when it cannot be read, the time of day counts
// as local. A failed read of any other key fails the load.
constexpr ConstantBstr kPropertyTimeOfDayIsUtc(u"TimeOfDayIsUTC");

// XML elements and JSON keys.
constexpr ConstantBstr kXmlTargetCount(u"DefaultTargetFacilityCount");
constexpr ConstantBstr kJsonTargetCount(u"defaultTargetFacilityCount");
constexpr ConstantBstr kXmlCutoff(u"DefaultCutoff");
constexpr ConstantBstr kJsonCutoff(u"defaultCutoff");
constexpr ConstantBstr kXmlTravelDirection(u"TravelDirection");
constexpr ConstantBstr kJsonTravelDirection(u"travelDirection");
constexpr ConstantBstr kXmlCreateTraversal(u"CreateTraversalResult");
constexpr ConstantBstr kJsonCreateTraversal(u"createTraversalResult");
constexpr ConstantBstr kXmlOutputLines(u"OutputLines");
constexpr ConstantBstr kJsonOutputLines(u"outputLines");
// The time of day, its usage and the synchronisation usage have names only in XML and JSON. The
// stream form writes them as bare values after the base part, where their order and width identify
// them.
constexpr ConstantBstr kXmlTimeOfDay(u"TimeOfDay");
constexpr ConstantBstr kJsonTimeOfDay(u"timeOfDay");
constexpr ConstantBstr kXmlTimeOfDayUsage(u"TimeOfDayUsage");
constexpr ConstantBstr kJsonTimeOfDayUsage(u"timeOfDayUsage");
constexpr ConstantBstr kXmlTimeOfDayIsUtc(u"TimeOfDayIsUTC");
constexpr ConstantBstr kJsonTimeOfDayIsUtc(u"timeOfDayIsUTC");
constexpr ConstantBstr kXmlSynchronize(u"DateTimeSynchronizeUsage");
constexpr ConstantBstr kJsonSynchronize(u"dateTimeSynchronizeUsage");

// The texts of the property set, case-sensitive.
constexpr EnumerationName kTravelDirectionTexts[] = {
    {zantTQTravelDirectionToFacility, u"TRAVEL_TO"},
    {zantTQTravelDirectionFromFacility, u"TRAVEL_FROM"},
};
// Used for the stream's property set only. The XML and JSON forms, and the check before saving, go
// by kOutputLineNames, so a new output line value needs an entry in both tables.
constexpr EnumerationName kRoutesShapeTexts[] = {
    {zantTQOutputLineTrueShapeWithMeasure, u"TRUE_LINES_WITH_MEASURES"},
    {zantTQOutputLineStraight, u"STRAIGHT_LINES"},
    {zantTQOutputLineNone, u"NO_LINES"},
    {zantTQOutputLineTrueShape, u"TRUE_LINES"},
};

// A document that names an enumeration value the solver does not know fails to load with E_FAIL.
constexpr bool kRefuseUnknownNames = true;

// Stream versions 0 .. 5 read and write the base part at these levels.
constexpr LONG kSettingsLevels[] = {0, 1, 2, 3, 3, 4};

// Relies on EnumerationValueName giving an empty text for a value that has no entry.
bool IsKnown(std::span<const EnumerationName> table, int32_t value) noexcept {
    return !EnumerationValueName(table, value).empty();
}

// Gives the load errors one source interface, ITQSolver, and returns the result so that callers
// can raise and leave in one statement.
HRESULT RaiseLoadError(HRESULT hr, uint16_t id) noexcept {
    return RaiseSolverErrorById(hr, id, &IID_ITQSolver);
}

// The property's text looked up in table; E_FAIL for another value or type.
HRESULT ReadPropertyText(IPropertySet* settings,
                         BSTR key,
                         std::span<const EnumerationName> table,
                         int32_t* value) noexcept {
    HxCore::Variant read;
    HRESULT hr = settings->GetProperty(key, &read);
    if (FAILED(hr)) {
        return hr;
    }
    // Nothing is converted here, unlike in ReadPropertyInteger: a number stored under a text key
    // fails the load and is not turned into text first.
    if (read.vt != VT_BSTR) {
        return E_FAIL;
    }
    const int32_t found = LookUpEnumerationName(table, platform::com::BstrView(read.bstrVal));
    // A negative result means that no text matched, so the values in these tables must not be
    // negative.
    if (found < 0) {
        return E_FAIL;
    }
    *value = found;
    // The output is written only on this path, so after a failure the caller's variable still has
    // its earlier value.
    return S_OK;
}

// The property as the given integer type: an empty value fails; another type is converted.
HRESULT ReadPropertyInteger(IPropertySet* settings, BSTR key, VARTYPE type, HxCore::Variant* value) noexcept {
    HRESULT hr = settings->GetProperty(key, value);
    if (FAILED(hr)) {
        return hr;
    }
    // VariantChangeType would turn VT_EMPTY into 0 without an error, and a count that was never
    // stored would then load as 0 facilities.
    if (value->vt == VT_EMPTY) {
        return E_FAIL;
    }
    // VariantChangeType may convert in place, so source and target are the same variant. A value
    // too large for the type fails: 70000 asked for as VT_I2 gives DISP_E_OVERFLOW.
    return value->vt == type ? S_OK : VariantChangeType(value, value, 0, type);
}

HRESULT SetTextProperty(IPropertySet* settings, BSTR key, std::u16string_view text) noexcept {
    const HxCore::Variant value(text);
    // The constructor cannot return an error, so a failed allocation of the text shows as
    // VT_ERROR. Without this test the error variant itself would be stored as the property.
    return value.vt == VT_ERROR ? E_OUTOFMEMORY : settings->SetProperty(key, value);
}

// The name of value in table, as a BSTR.
HRESULT EnumerationNameOf(std::span<const EnumerationName> table,
                          int32_t value,
                          HxCore::BString& name) noexcept {
    // A value without an entry would give an empty name here and not an error, which is why
    // CheckSavedEnumerations is handed to the writers along with their keys.
    return name.Assign(EnumerationValueName(table, value));
}

}  // namespace

// Looks up the travel direction and the output lines in the tables that the XML and JSON forms
// use. Save calls it before its first write, so a refused save leaves the stream untouched.
HRESULT TQClosestFacilitySolver::CheckSavedEnumerations() const noexcept {
    if (!IsKnown(kTravelDirectionNames, travelDirection_) || !IsKnown(kOutputLineNames, outputLines_)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    return S_OK;
}

// "None" stands both for a usage the document left out and for one it gave as none, so both are
// replaced by the derived value. Any other usage is kept. The time of day and its usage must
// already be in place, as the result is computed from them.
void TQClosestFacilitySolver::DeriveMissingSynchronizeUsage() noexcept {
    if (dateTimeSynchronizeUsage_ == zantTQDateTimeSynchronizeToNone) {
        dateTimeSynchronizeUsage_ = static_cast<ULONG>(
            DeriveDateTimeSynchronizeUsage(static_cast<int32_t>(timeOfDayUsage_), timeOfDay_));
    }
}

// Changing the type tag is enough, because VT_EMPTY owns no data that would need freeing. Both
// name-based writers call this first and then have to test for VT_NULL only. Save does not call it
// and stores either form as it stands.
void TQClosestFacilitySolver::NormalizeEmptyCutoff() noexcept {
    if (defaultCutoff_.vt == VT_EMPTY) {
        defaultCutoff_.vt = VT_NULL;
    }
}

// ---- IDocumentVersionSupport

HRESULT TQClosestFacilitySolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    if (!supported) {
        return RaiseInvalidPointer();
    }
    return IsSupportedFromVersion(kFirstSupportedDocumentVersion, version, supported);
}

// The version is ignored: the answer is the same for every document version.
HRESULT TQClosestFacilitySolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    if (!object) {
        return RaiseInvalidPointer();
    }
    return NoSupportedStandIn(object);
}

// ---- IPersistStream

HRESULT TQClosestFacilitySolver::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return RaiseInvalidPointer();
    }
    size->QuadPart = kSizeMax;
    return S_OK;
}

// Fills a local property set step by step, where the first failure skips the remaining steps. The
// caller's pointer is set only when all six properties are in, so a half-filled set never reaches
// SaveSolverSettings.
HRESULT TQClosestFacilitySolver::BuildPropertySet(LONG documentVersion,
                                                  ComPtr<IPropertySet>* settings) const noexcept {
    ComPtr<IPropertySet> built;
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &built);
    if (SUCCEEDED(hr)) {
        hr = built->SetProperty(kPropertyTargetCount, HxCore::Variant(defaultTargetFacilityCount_));
    }
    if (SUCCEEDED(hr)) {
        // Goes in unchanged, even when empty or null, since NormalizeDefaultCutoff takes both back
        // as "no cutoff" on loading.
        hr = built->SetProperty(kPropertyCutoff, defaultCutoff_);
    }
    if (SUCCEEDED(hr)) {
        hr = SetTextProperty(built.Get(), kPropertyTravelDirection,
                             EnumerationValueName(kTravelDirectionTexts, travelDirection_));
    }
    if (SUCCEEDED(hr)) {
        // The document version decides here, not the stream version. Document version 1 is saved
        // as stream version 0, so measured lines go out as "TRUE_LINES", and ApplyPropertySet
        // turns that text back into measured lines for version 0. Plain true lines saved there
        // also come back measured. From document version 2 on, each value keeps its own text.
        const LONG shape = documentVersion == kDocumentVersionWithoutMeasuredLines &&
                                   outputLines_ == zantTQOutputLineTrueShapeWithMeasure
                               ? zantTQOutputLineTrueShape
                               : outputLines_;
        hr = SetTextProperty(built.Get(), kPropertyRoutesShape,
                             EnumerationValueName(kRoutesShapeTexts, shape));
    }
    if (SUCCEEDED(hr)) {
        // Stored as a 16-bit integer because ApplyPropertySet asks for VT_I2; VARIANT_TRUE is
        // therefore stored as -1.
        hr = built->SetProperty(kPropertyCreateTraversal,
                                HxCore::Variant(static_cast<int16_t>(createTraversalResult_)));
    }
    if (SUCCEEDED(hr)) {
        hr = built->SetProperty(kPropertyTimeOfDayIsUtc, HxCore::Variant(timeOfDayIsUTC_ != VARIANT_FALSE));
    }
    if (SUCCEEDED(hr)) {
        *settings = std::move(built);
    }
    return hr;
}

// Writes, in this order, the version, the base part with the property set, the time settings and
// the synchronisation usage. Load reads in the same order, and nothing in the bare values marks
// what they are, so a change here needs the same change there and a new stream version.
HRESULT TQClosestFacilitySolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    HRESULT hr = CheckSavedEnumerations();
    if (FAILED(hr)) {
        return hr;
    }
    const LONG documentVersion = HxStreamGetDocumentVersion(stream);
    // Turns the document's version into the solver's own stream version. For example, document
    // version 4 gives stream version 3, and document version 7 gives 5.
    const LONG version =
        HxStreamGetVornSaveVersion(documentVersion, std::size(kCurrentSaveVersions), kCurrentSaveVersions,
                                   std::size(kOlderSaveVersions), kOlderSaveVersions);
    // Nothing is written, not even the version number, and the save still counts as a success.
    // Document version 0 ends here.
    if (platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    ComPtr<IPropertySet> settings;
    // Cast to 16 bits because Load reads a uint16_t; a wider value would shift everything that
    // follows it.
    hr = HxStreamWrite(stream, static_cast<uint16_t>(version));
    if (SUCCEEDED(hr)) {
        hr = BuildPropertySet(documentVersion, &settings);
    }
    if (SUCCEEDED(hr)) {
        // The version indexes kSettingsLevels directly, so each version in the save tables other
        // than 65535 needs an entry there. Versions 3 and 4 share level 3, as they differ only in
        // the time settings that follow the base part.
        hr = SaveSolverSettings(kSettingsLevels[version], stream, clearDirty, settings.Get());
    }
    // Document versions up to 4 map to stream versions below 4 and lose the time of day and its
    // usage; versions 5 and 6 keep both.
    if (SUCCEEDED(hr) && version >= kTimeSettingsVersion) {
        hr = HxStreamWrite(stream, timeOfDay_);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(timeOfDayUsage_));
        }
    }
    if (SUCCEEDED(hr) && version >= kSynchronizeVersion) {
        // Written only for stream version 5. Leaving it out at version 4 loses an explicit choice,
        // because the reader then derives the usage again.
        hr = HxStreamWrite(stream, static_cast<uint32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

// Reads the version first, since it decides the level of the base part and which time settings
// follow. A version above kStreamVersion is refused before it is used as an index into
// kSettingsLevels, which has exactly one entry for each of 0 to 5.
HRESULT TQClosestFacilitySolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    uint16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // Compared unsigned: a version with its top bit set is no older version.
    if (version > kStreamVersion) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    ComPtr<IPropertySet> settings;
    hr = LoadSolverSettings(kSettingsLevels[version], stream, settings.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // Version 0 is passed on because its "TRUE_LINES" has a different meaning from the same
        // text in later versions.
        hr = ApplyPropertySet(settings.Get(), version == 0);
    }
    // Versions 0 to 3 end after the base part, and reading on would take bytes that belong to
    // whatever the document stores next.
    if (SUCCEEDED(hr) && version >= kTimeSettingsVersion) {
        hr = LoadTimeSettings(stream, version);
    }
    return hr;
}

// Takes the settings from the property set in groups and stores each group once it has been
// checked. A failure in a later group therefore leaves the earlier ones already changed: a bad
// travel direction is found after the count and the cutoff have been stored.
HRESULT TQClosestFacilitySolver::ApplyPropertySet(IPropertySet* settings, bool versionZero) noexcept {
    if (!settings) {
        return RaiseLoadError(E_INVALIDARG, kMsgInvalidArgument);
    }
    HxCore::Variant count;
    HRESULT hr = ReadPropertyInteger(settings, kPropertyTargetCount, VT_I4, &count);
    // Lack of memory says nothing about the document, so it is passed on as it is, while other
    // failures are raised as a load error. The same split is made for the cutoff and for the group
    // after it.
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    // The count takes the setter's rule: a negative one is no count of facilities.
    if (FAILED(hr) || count.lVal < 0) {
        return RaiseLoadError(E_UNEXPECTED, kMsgUnexpectedError);
    }
    defaultTargetFacilityCount_ = count.lVal;

    // The cutoff takes the setter's rules, so that a text or a negative value is never read as a distance.
    HxCore::Variant cutoff;
    hr = settings->GetProperty(kPropertyCutoff, &cutoff);
    if (SUCCEEDED(hr)) {
        // On failure defaultCutoff_ keeps its earlier value. A stored -1 gives E_INVALIDARG here,
        // which is then raised as E_FAIL.
        hr = NormalizeDefaultCutoff(cutoff, &defaultCutoff_);
    }
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr)) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }

    // The direction, the shape and the traversal flag are all read into locals before any of them
    // is stored, so one bad value leaves all three members as they were.
    int32_t direction = 0;
    int32_t shape = 0;
    HxCore::Variant create;
    hr = ReadPropertyText(settings, kPropertyTravelDirection, kTravelDirectionTexts, &direction);
    if (SUCCEEDED(hr)) {
        hr = ReadPropertyText(settings, kPropertyRoutesShape, kRoutesShapeTexts, &shape);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadPropertyInteger(settings, kPropertyCreateTraversal, VT_I2, &create);
    }
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr)) {
        return RaiseLoadError(E_UNEXPECTED, kMsgUnexpectedError);
    }
    travelDirection_ = direction;
    // Version 0 knew no measured lines: its true lines carried measures.
    outputLines_ =
        versionZero && shape == zantTQOutputLineTrueShape ? zantTQOutputLineTrueShapeWithMeasure : shape;
    // iVal is the valid member, because ReadPropertyInteger succeeds only with a variant of type
    // VT_I2.
    createTraversalResult_ = create.iVal;

    HxCore::Variant isUtc;
    // A failed read is not an error here: the property is optional and its absence means local
    // time.
    if (FAILED(settings->GetProperty(kPropertyTimeOfDayIsUtc, &isUtc))) {
        timeOfDayIsUTC_ = VARIANT_FALSE;
        return S_OK;
    }
    // Accepts a flag stored as another type, such as an integer, where 0 becomes false and any
    // other number true.
    if (isUtc.vt != VT_BOOL) {
        hr = VariantChangeType(&isUtc, &isUtc, 0, VT_BOOL);
        if (FAILED(hr)) {
            return hr;
        }
    }
    timeOfDayIsUTC_ = isUtc.boolVal;
    return S_OK;
}

// Reads everything into locals, checks the values together and only then stores them, so a refused
// stream changes none of the three members.
HRESULT TQClosestFacilitySolver::LoadTimeSettings(IStream* stream, uint16_t version) noexcept {
    double timeOfDay = 0.0;
    int32_t usage = 0;
    HRESULT hr = HxStreamRead(stream, &timeOfDay);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &usage);
    }
    // Stays 0 for a version 4 stream. That passes the range check below and is then not used,
    // since the usage is derived for that version.
    uint32_t synchronize = 0;
    if (SUCCEEDED(hr) && version >= kSynchronizeVersion) {
        hr = HxStreamRead(stream, &synchronize);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The usages take the setters' ranges, so that the names the documents are written with exist, and the
    // time of day the setter's, so that no solve starts at a time that is no date.
    if (usage < 0 || static_cast<ULONG>(usage) > zantTQTimeOfDayUseAsEndTime ||
        synchronize > zantTQDateTimeSynchronizeToDayOfWeek || !IsStorableDateTimeValue(timeOfDay)) {
        return RaiseLoadError(E_UNEXPECTED, kMsgUnexpectedError);
    }
    // Both members must be set before the synchronisation usage, because the derivation for
    // version 4 reads them. A version 5 stream keeps its stored usage even when that is "none",
    // unlike the XML and JSON readers, which derive one in that case.
    timeOfDay_ = timeOfDay;
    timeOfDayUsage_ = usage;
    dateTimeSynchronizeUsage_ = version >= kSynchronizeVersion
                                    ? synchronize
                                    : static_cast<ULONG>(DeriveDateTimeSynchronizeUsage(
                                          static_cast<int32_t>(timeOfDayUsage_), timeOfDay_));
    return S_OK;
}

// ---- IXMLSerialize

HRESULT TQClosestFacilitySolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The check and the solver's own keys are handed over as two callbacks, so SerializeDerived
    // places them around the base part. The check belongs to the write because a value without a
    // name would otherwise go out as an empty text.
    return SerializeDerived(
        data, kTypeName, [&] { return CheckSavedEnumerations(); }, [&] { return SerializeOwnKeys(data); });
}

// Writes each setting under its own name, with enumerations as names and not as numbers.
// DeserializeOwnKeys finds the elements by name, so new ones can be added without disturbing the
// others.
HRESULT TQClosestFacilitySolver::SerializeOwnKeys(IXMLSerializeData* data) noexcept {
    HRESULT hr = data->AddInteger(kXmlTargetCount, defaultTargetFacilityCount_);
    NormalizeEmptyCutoff();
    // No cutoff is expressed by leaving the element out, and the reader then does not touch its
    // cutoff at all.
    if (SUCCEEDED(hr) && defaultCutoff_.vt != VT_NULL) {
        hr = data->AddVariant(kXmlCutoff, defaultCutoff_);
    }
    // One string serves all four enumerations; each Assign replaces the name before it, so a name
    // must be written out before the next one is fetched.
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kTravelDirectionNames, travelDirection_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlTravelDirection, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlCreateTraversal, createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kOutputLineNames, outputLines_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlOutputLines, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlTimeOfDay, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kTimeOfDayUsageNames, timeOfDayUsage_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlTimeOfDayUsage, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlTimeOfDayIsUtc, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kDateTimeSynchronizeNames, dateTimeSynchronizeUsage_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlSynchronize, name);
    }
    return hr;
}

HRESULT TQClosestFacilitySolver::Deserialize(IXMLSerializeData* data) noexcept {
    return DeserializeDerived(data, [&] { return DeserializeOwnKeys(data); });
}

// An element that is missing is skipped and leaves its setting alone. The count, the cutoff and
// the time of day go through the public setters, so their checks hold for documents too, while the
// enumerations and flags are read straight into the members.
HRESULT TQClosestFacilitySolver::DeserializeOwnKeys(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    LONG index = -1;
    // A negative index means the element is absent. The variable is assigned inside each
    // condition, so the value used in a block is the one just found.
    if ((index = FindXmlElement(data, kXmlTargetCount)) >= 0) {
        LONG count = 0;
        hr = data->GetInteger(index, &count);
        if (SUCCEEDED(hr)) {
            hr = put_DefaultTargetFacilityCount(count);
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlCutoff)) >= 0) {
        HxCore::Variant cutoff;
        hr = data->GetVariant(index, &cutoff);
        if (SUCCEEDED(hr)) {
            // The cutoff is made a double before the setter sees it, so a value that does not
            // convert fails here.
            hr = CoerceVariantType(&cutoff, VT_R8);
        }
        if (SUCCEEDED(hr)) {
            hr = put_DefaultCutoff(cutoff);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTravelDirection, TravelDirectionFromName, &travelDirection_,
                                kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlCreateTraversal)) >= 0) {
        hr = data->GetBoolean(index, &createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        hr =
            ReadXmlEnumeration(data, kXmlOutputLines, OutputLineFromName, &outputLines_, kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlTimeOfDay)) >= 0) {
        double timeOfDay = 0.0;
        hr = data->GetDouble(index, &timeOfDay);
        if (SUCCEEDED(hr)) {
            hr = put_TimeOfDay(timeOfDay);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTimeOfDayUsage, TimeOfDayUsageFromName, &timeOfDayUsage_,
                                kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlTimeOfDayIsUtc)) >= 0) {
        hr = data->GetBoolean(index, &timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlSynchronize, DateTimeSynchronizeFromName,
                                &dateTimeSynchronizeUsage_, kRefuseUnknownNames);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Runs after all the reads, as it needs the final time of day and usage. An early return on
    // failure skips it.
    DeriveMissingSynchronizeUsage();
    return S_OK;
}

// ---- IJSONObjectSerialize

HRESULT TQClosestFacilitySolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    return SerializeDerivedJSON(
        context, writer, kTypeName, [&] { return CheckSavedEnumerations(); },
        [&] { return SerializeOwnKeys(writer); });
}

// Mirrors the XML writer setting by setting, with the JSON keys. A setting added to one of the two
// has to be added to the other as well, and to both readers.
HRESULT TQClosestFacilitySolver::SerializeOwnKeys(IJSONObjectWriter* writer) noexcept {
    HRESULT hr = writer->WriteInteger(kJsonTargetCount, defaultTargetFacilityCount_);
    NormalizeEmptyCutoff();
    // As in the XML form, a missing key is how the document says that there is no cutoff.
    if (SUCCEEDED(hr) && defaultCutoff_.vt != VT_NULL) {
        hr = writer->WriteVariant(kJsonCutoff, defaultCutoff_);
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kTravelDirectionNames, travelDirection_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonTravelDirection, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonCreateTraversal, createTraversalResult_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kOutputLineNames, outputLines_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonOutputLines, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kJsonTimeOfDay, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kTimeOfDayUsageNames, timeOfDayUsage_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonTimeOfDayUsage, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonTimeOfDayIsUtc, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameOf(kDateTimeSynchronizeNames, dateTimeSynchronizeUsage_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonSynchronize, name);
    }
    return hr;
}

HRESULT TQClosestFacilitySolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    return DeserializeDerivedJSON(context, reader, kTypeName, [&] { return DeserializeOwnKeys(reader); });
}

// Reads the same settings as the XML reader but applies the rules itself and stores directly,
// without the setters, raising E_FAIL for a count, cutoff or time of day it refuses. The found
// flag is shared, so each block must test it right after its own read.
HRESULT TQClosestFacilitySolver::DeserializeOwnKeys(IJSONObjectReader* reader) noexcept {
    VARIANT_BOOL found = VARIANT_FALSE;
    LONG count = 0;
    // The count and the time of day take the setters' rules, as the cutoff does.
    HRESULT hr = reader->ReadInteger(kJsonTargetCount, &count, &found);
    if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
        // A count of 0 passes; -1 ends the load at once, before any setting has been changed here.
        if (count < 0) {
            return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
        }
        defaultTargetFacilityCount_ = count;
    }
    if (SUCCEEDED(hr)) {
        HxCore::Variant cutoff;
        hr = reader->ReadVariant(kJsonCutoff, &cutoff, &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            // A null or empty value under this key is kept and means no cutoff. A refused value
            // leaves the member as it was.
            hr = NormalizeDefaultCutoff(cutoff, &defaultCutoff_);
            // The helper raises nothing itself, so the message is raised here, except for lack of
            // memory, which goes back unchanged.
            if (FAILED(hr) && hr != E_OUTOFMEMORY) {
                hr = RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTravelDirection, TravelDirectionFromName, &travelDirection_,
                                 kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr)) {
        // The null argument drops the found flag: nothing here depends on whether the key was
        // present.
        hr = reader->ReadBoolean(kJsonCreateTraversal, &createTraversalResult_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonOutputLines, OutputLineFromName, &outputLines_,
                                 kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr)) {
        double timeOfDay = 0.0;
        hr = reader->ReadDouble(kJsonTimeOfDay, &timeOfDay, &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            // Checked before storing, so that a number outside the range of dates never becomes
            // the solver's start time.
            if (!IsStorableDateTimeValue(timeOfDay)) {
                return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
            }
            timeOfDay_ = timeOfDay;
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTimeOfDayUsage, TimeOfDayUsageFromName, &timeOfDayUsage_,
                                 kRefuseUnknownNames);
    }
    if (SUCCEEDED(hr)) {
        hr = reader->ReadBoolean(kJsonTimeOfDayIsUtc, &timeOfDayIsUTC_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonSynchronize, DateTimeSynchronizeFromName,
                                 &dateTimeSynchronizeUsage_, kRefuseUnknownNames);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Has to stay last, for the same reason as in the XML reader: the derived usage depends on the
    // time of day and the usage read above.
    DeriveMissingSynchronizeUsage();
    return S_OK;
}

}  // namespace meridane
