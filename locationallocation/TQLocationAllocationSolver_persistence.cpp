// The location-allocation solver's persistence: the stream form (version, the base part with TimeOfDayIsUTC
// in its property set, then the fields of the version), XML (PascalCase keys) and JSON (camelCase keys and
// "type"). Enumerations are stored as read; a solve refuses one outside its setter's range.

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/date_time.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// Locale that LoadVersion hands to VariantChangeTypeEx when it turns the stored UTC property into
// a boolean; nothing else in these conversions uses it.
constexpr LCID kConversionLocale = 1024;

// Save versions by document version: the current documents, then the older ones.
constexpr std::array<LONG, 5> kCurrentSaveVersions = {5, 5, 5, 5, 5};
// An entry of -1 makes Save return S_OK without writing a byte. An entry of 2 drops the time,
// capacity and synchronize fields, and an entry of 4 drops only the synchronize field.
constexpr std::array<LONG, 7> kOlderSaveVersions = {-1, -1, -1, -1, 2, 4, 4};

// The base part's level of each stream version.
constexpr std::array<LONG, TQLocationAllocationSolver::kStreamVersion + 1> kBaseLevels = {2, 2, 3, 3, 3, 4};

// The widths of the fields after the base part, by the version that adds them.
constexpr uint64_t kSettingsFieldsSize = 5 * sizeof(int32_t) + 3 * sizeof(double);
// Version 3 adds the time of day and its usage: 8 + 4 = 12 bytes. These widths must change
// together with the reads in ReadStreamFields and the writes in Save, because LoadVersion adds
// them up to decide whether a stream is long enough.
constexpr uint64_t kTimeFieldsSize = sizeof(double) + sizeof(int32_t);
constexpr uint64_t kCapacityFieldSize = sizeof(double);
constexpr uint64_t kSynchronizeFieldSize = sizeof(int32_t);

// Save stores the flag under this name in the base part's property set and LoadVersion asks for it
// by the same name, so both sides have to share the constant.
constexpr ConstantBstr kIsUtcProperty(u"TimeOfDayIsUTC");
// Handed to the XML and JSON helpers alike, so both text forms carry the same type name.
constexpr ConstantBstr kTypeName(u"TQLocationAllocationSolver");

// The keys of the XML form, then those of the JSON form.
constexpr ConstantBstr kXmlCutoffKey(u"DefaultCutoff");
// Each key serves both the writer and the reader. Renaming one changes what is written, and
// elements already stored under the old name are no longer found, so their settings keep the value
// the object had before.
constexpr ConstantBstr kXmlOutputLinesKey(u"OutputLines");
constexpr ConstantBstr kXmlTravelDirectionKey(u"TravelDirection");
constexpr ConstantBstr kXmlTransformationKey(u"ImpedanceTransformation");
constexpr ConstantBstr kXmlFacilityCountKey(u"NumberFacilitiesToLocate");
constexpr ConstantBstr kXmlProblemTypeKey(u"ProblemType");
constexpr ConstantBstr kXmlMarketShareKey(u"TargetMarketSharePercentage");
constexpr ConstantBstr kXmlParameterKey(u"TransformationParameter");
constexpr ConstantBstr kXmlTimeOfDayKey(u"TimeOfDay");
constexpr ConstantBstr kXmlTimeUsageKey(u"TimeOfDayUsage");
constexpr ConstantBstr kXmlIsUtcKey(u"TimeOfDayIsUTC");
constexpr ConstantBstr kXmlSynchronizeKey(u"DateTimeSynchronizeUsage");
constexpr ConstantBstr kXmlCapacityKey(u"DefaultCapacity");
// These differ from the XML keys in the case of the first letter only, yet they are separate
// constants: a setting added to one form needs its key, its write and its read in the other form
// too.
constexpr ConstantBstr kJsonCutoffKey(u"defaultCutoff");
constexpr ConstantBstr kJsonOutputLinesKey(u"outputLines");
constexpr ConstantBstr kJsonTravelDirectionKey(u"travelDirection");
constexpr ConstantBstr kJsonTransformationKey(u"impedanceTransformation");
constexpr ConstantBstr kJsonFacilityCountKey(u"numberFacilitiesToLocate");
constexpr ConstantBstr kJsonProblemTypeKey(u"problemType");
constexpr ConstantBstr kJsonMarketShareKey(u"targetMarketSharePercentage");
constexpr ConstantBstr kJsonParameterKey(u"transformationParameter");
constexpr ConstantBstr kJsonTimeOfDayKey(u"timeOfDay");
constexpr ConstantBstr kJsonTimeUsageKey(u"timeOfDayUsage");
constexpr ConstantBstr kJsonIsUtcKey(u"timeOfDayIsUTC");
constexpr ConstantBstr kJsonSynchronizeKey(u"dateTimeSynchronizeUsage");
constexpr ConstantBstr kJsonCapacityKey(u"defaultCapacity");

// A value outside its table is written as the empty name.
HxCore::BString NameOf(std::span<const EnumerationName> table, LONG value) {
    // The text forms therefore lose the number of an out-of-range value, whereas the stream form
    // writes the number itself and brings it back unchanged.
    return HxCore::BString(EnumerationValueName(table, value));
}

// Shared by the two checks on the stream's content: a version outside 0 to kStreamVersion, and
// fewer bytes left than the version's fields need.
HRESULT RaiseLoadFailure() noexcept {
    return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQLocationAllocationSolver);
}

// The settings a stream carries after the base part, read whole before any of them is stored.
struct StreamFields {
    // Enumerations and counts are int32_t here because the stream holds them as 4 bytes, whatever
    // type the members have.
    int32_t problemType = 0;
    int32_t travelDirection = 0;
    int32_t transformation = 0;
    int32_t outputLines = 0;
    double marketShare = 0.0;
    double cutoff = 0.0;
    double parameter = 0.0;
    int32_t facilityCount = 0;
    double timeOfDay = 0.0;
    int32_t timeUsage = 0;
    double capacity = 0.0;
    // Meaningful for version 5 only. For older versions it stays 0, and LoadVersion does not copy
    // it.
    int32_t synchronize = 0;
};

// Reads the fields in exactly the order Save writes them. The stream has no tags between fields,
// so a swapped or missing read would shift every value after it. Fields the version lacks are left
// as the caller set them.
HRESULT ReadStreamFields(IStream* stream, int16_t version, StreamFields* fields) noexcept {
    HRESULT hr = S_OK;
    // The type of the pointer selects how many bytes are read. After the first failure the
    // remaining calls do nothing, so hr keeps that first error and the calls below need no checks
    // of their own.
    const auto read = [&](auto* value) {
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, value);
        }
    };
    read(&fields->problemType);
    read(&fields->travelDirection);
    read(&fields->transformation);
    read(&fields->outputLines);
    read(&fields->marketShare);
    read(&fields->cutoff);
    read(&fields->parameter);
    // The count follows the three doubles instead of standing with the other integers;
    // kSettingsFieldsSize gives only the total, not this order.
    read(&fields->facilityCount);
    // The version tests build on one another: version 3 reads the time fields, version 4 those and
    // the capacity, version 5 all of them. Save uses the same thresholds.
    if (version >= 3) {
        read(&fields->timeOfDay);
        read(&fields->timeUsage);
    }
    if (version >= 4) {
        read(&fields->capacity);
    }
    if (version >= 5) {
        read(&fields->synchronize);
    }
    return hr;
}

}  // namespace

HRESULT TQLocationAllocationSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    if (!supported) {
        return RaiseInvalidPointer();
    }
    // The 4 is compared with the version the caller asks about, not with the stream version that
    // Save picks from its tables.
    return IsSupportedFromVersion(4, version, supported);
}

// The version is ignored, so the answer does not depend on it.
HRESULT TQLocationAllocationSolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

HRESULT TQLocationAllocationSolver::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return RaiseInvalidPointer();
    }
    size->QuadPart = 2;
    return S_OK;
}

// ---- IPersistStream

HRESULT TQLocationAllocationSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    // The stream's document version is mapped to a stream version through the two tables; an older
    // document gets a form with fewer fields.
    const LONG version = HxStreamGetVornSaveVersion(
        HxStreamGetDocumentVersion(stream), static_cast<LONG>(kCurrentSaveVersions.size()),
        kCurrentSaveVersions.data(), static_cast<LONG>(kOlderSaveVersions.size()), kOlderSaveVersions.data());
    // A negative version means the document has no form for this solver: the call succeeds and not
    // even the version number is written. The upper bound also keeps the index into kBaseLevels
    // valid.
    if (version < 0 || version > kStreamVersion) {
        return S_OK;
    }
    ComPtr<IPropertySet> settings;
    // Written as 16 bits because Load reads an int16_t before anything else.
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_PropertySet, &settings);
    }
    if (SUCCEEDED(hr)) {
        // The flag has no field of its own among those written below; it travels in the property
        // set, which must therefore be filled before the base part is saved. The comparison turns
        // any nonzero value into true.
        hr = settings->SetProperty(kIsUtcProperty, HxCore::Variant(timeOfDayIsUTC_ != VARIANT_FALSE));
    }
    if (SUCCEEDED(hr)) {
        hr =
            SaveSolverSettings(kBaseLevels[static_cast<size_t>(version)], stream, clearDirty, settings.Get());
    }
    // Continues from the hr of the steps above: if the base part failed, none of the fields is
    // written. The casts at the calls fix the width at 4 bytes, which the size constants and
    // ReadStreamFields rely on.
    const auto write = [&](auto value) {
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, value);
        }
    };
    // Version 2 documents know no capacitated coverage.
    const bool asMinimizeImpedance = version < 4 && problemType_ == zantTQLAPTMaximizeCapacitatedCoverage;
    // Only the written value is replaced; the member keeps its problem type. With version 2,
    // zantTQLAPTMaximizeCapacitatedCoverage goes out as zantTQLAPTMinimizeWeightedImpedance, and
    // the default capacity is left out as well. With version 4 or 5 the type is written as it is.
    write(static_cast<int32_t>(asMinimizeImpedance ? zantTQLAPTMinimizeWeightedImpedance : problemType_));
    write(static_cast<int32_t>(travelDirection_));
    write(static_cast<int32_t>(impedanceTransformation_));
    write(static_cast<int32_t>(outputLines_));
    write(targetMarketSharePercentage_);
    write(defaultCutoff_);
    write(transformationParameter_);
    write(static_cast<int32_t>(numberFacilitiesToLocate_));
    // Below version 3 the time of day and its usage are not written, so a reader of that stream
    // keeps its own values for them.
    if (version >= 3) {
        write(timeOfDay_);
        write(static_cast<int32_t>(timeOfDayUsage_));
    }
    if (version >= 4) {
        write(defaultCapacity_);
    }
    // A version 4 stream ends before this field; on loading, the value is derived from the time
    // usage and time of day instead.
    if (version >= 5) {
        write(static_cast<int32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

HRESULT TQLocationAllocationSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    int16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // Checked before the version is used as an index into kBaseLevels. A stream from a later
    // version is refused here, before any setting has changed.
    if (version < 0 || version > kStreamVersion) {
        return RaiseLoadFailure();
    }
    // The base part is read first and changes the base settings as it goes: a failed load restores them.
    return LoadRestoringOnFailure(
        version, kStreamVersion, stream, [&](IStream* snapshot) { return Save(snapshot, FALSE); },
        [&](int16_t v, IStream* from) { return LoadVersion(v, from); });
}

// Expects a version already checked by Load. The base part changes the object at once, but this
// class's own members are assigned only after every read has succeeded, so an error return leaves
// them as they were and Load has the base settings to restore.
HRESULT TQLocationAllocationSolver::LoadVersion(int16_t version, IStream* stream) noexcept {
    ComPtr<IPropertySet> settings;
    // kBaseLevels is sized from kStreamVersion, so raising that constant without adding an entry
    // compiles and yields level 0 for the new version.
    HRESULT hr =
        LoadSolverSettings(kBaseLevels[static_cast<size_t>(version)], stream, settings.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT_BOOL isUtc = VARIANT_FALSE;
    // With no property set, or with an empty property, the flag is false and not the object's
    // current value.
    if (settings) {
        HxCore::Variant value;
        hr = settings->GetProperty(kIsUtcProperty, &value);
        if (SUCCEEDED(hr) && value.vt != VT_EMPTY) {
            HxCore::Variant converted;
            // The property may hold another type than a boolean, so it is converted. A value that
            // cannot be converted fails the load instead of counting as false.
            hr = VariantChangeTypeEx(&converted, &value, kConversionLocale, 0, VT_BOOL);
            isUtc = SUCCEEDED(hr) ? converted.boolVal : VARIANT_FALSE;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Adds up to 44 bytes for versions 0 to 2, 44 + 12 = 56 for version 3, 64 for version 4 and 68
    // for version 5.
    uint64_t needed = kSettingsFieldsSize;
    needed += version >= 3 ? kTimeFieldsSize : 0;
    needed += version >= 4 ? kCapacityFieldSize : 0;
    needed += version >= 5 ? kSynchronizeFieldSize : 0;
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    // More bytes than needed are accepted, since other data may follow the solver in the stream.
    if (remaining < needed) {
        return RaiseLoadFailure();
    }
    StreamFields fields;
    // Seeds the fields that older versions lack with the current settings, so the unconditional
    // assignments below leave them unchanged. A version 2 stream keeps all three, a version 3
    // stream only the capacity.
    fields.timeOfDay = timeOfDay_;
    fields.timeUsage = timeOfDayUsage_;
    fields.capacity = defaultCapacity_;
    hr = ReadStreamFields(stream, version, &fields);
    if (FAILED(hr)) {
        return hr;
    }
    // Nothing from here on can fail, so the settings change together.
    timeOfDayIsUTC_ = isUtc;
    problemType_ = fields.problemType;
    travelDirection_ = fields.travelDirection;
    impedanceTransformation_ = fields.transformation;
    outputLines_ = fields.outputLines;
    targetMarketSharePercentage_ = fields.marketShare;
    defaultCutoff_ = fields.cutoff;
    transformationParameter_ = fields.parameter;
    // Kept in step with the parameter, because the member is assigned directly here and not
    // through its setter: a stored -2.0 gives 2.0.
    absoluteTransformationParameter_ = std::fabs(fields.parameter);
    numberFacilitiesToLocate_ = fields.facilityCount;
    timeOfDay_ = fields.timeOfDay;
    timeOfDayUsage_ = fields.timeUsage;
    defaultCapacity_ = fields.capacity;
    // Version 5 stores the usage. Versions 3 and 4 derive it from the time usage and time of day,
    // which is why those members are assigned first. Earlier versions carry no time and leave the
    // current usage alone.
    if (version >= 5) {
        dateTimeSynchronizeUsage_ = fields.synchronize;
    } else if (version >= 3) {
        dateTimeSynchronizeUsage_ = DeriveDateTimeSynchronizeUsage(timeOfDayUsage_, timeOfDay_);
    }
    return S_OK;
}

// ---- IXMLSerialize

HRESULT TQLocationAllocationSolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The helper drives the writing and calls back for this class's elements; the first callback
    // adds nothing.
    return SerializeDerived(
        data, kTypeName, [] { return S_OK; }, [&] { return SerializeOwnElements(data); });
}

HRESULT TQLocationAllocationSolver::SerializeOwnElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    // An unset cutoff is left out instead of being written as the kNoCutoff value, so a reader
    // sees a missing element as no cutoff given.
    if (defaultCutoff_ != kNoCutoff) {
        hr = data->AddVariant(kXmlCutoffKey, HxCore::Variant(defaultCutoff_));
    }
    if (SUCCEEDED(hr)) {
        // Each step runs only if the one before succeeded, so the first error ends the element and
        // is returned.
        hr = data->AddEnumName(kXmlOutputLinesKey, NameOf(kOutputLineNames, outputLines_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlTravelDirectionKey, NameOf(kTravelDirectionNames, travelDirection_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlTransformationKey,
                               NameOf(kImpedanceTransformationNames, impedanceTransformation_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddInteger(kXmlFacilityCountKey, numberFacilitiesToLocate_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlProblemTypeKey, NameOf(kLocationAllocationProblemTypeNames, problemType_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlMarketShareKey, targetMarketSharePercentage_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlParameterKey, transformationParameter_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDate(kXmlTimeOfDayKey, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlTimeUsageKey, NameOf(kTimeOfDayUsageNames, timeOfDayUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlIsUtcKey, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlSynchronizeKey,
                               NameOf(kDateTimeSynchronizeNames, dateTimeSynchronizeUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlCapacityKey, defaultCapacity_);
    }
    return hr;
}

HRESULT TQLocationAllocationSolver::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    return DeserializeDerived(data, [&] { return DeserializeOwnElements(data); });
}

// Looks up each element by key. An absent one leaves its member as it was, so documents that lack
// newer settings still load.
HRESULT TQLocationAllocationSolver::DeserializeOwnElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    if (const LONG index = FindXmlElement(data, kXmlCutoffKey); index >= 0) {
        HxCore::Variant value;
        hr = data->GetVariant(index, &value);
        if (SUCCEEDED(hr)) {
            // The cutoff is stored as a variant, so it is coerced to a double before the setter
            // sees it. A failed conversion or a refusal by the setter ends the load here, whereas
            // the JSON reader ignores both.
            hr = CoerceVariantType(&value, VT_R8);
        }
        if (SUCCEEDED(hr)) {
            hr = put_DefaultCutoff(value);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = ReadXmlEnumeration(data, kXmlOutputLinesKey, OutputLineFromName, &outputLines_);
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTravelDirectionKey, TravelDirectionFromName, &travelDirection_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTransformationKey, ImpedanceTransformationFromName,
                                &impedanceTransformation_);
    }
    // After an earlier failure the index becomes -1, which skips the read and preserves the error
    // in hr. The same pattern guards the plain elements below.
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlFacilityCountKey) : -1; index >= 0) {
        hr = data->GetInteger(index, &numberFacilitiesToLocate_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlProblemTypeKey, LocationAllocationProblemTypeFromName,
                                &problemType_);
    }
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlMarketShareKey) : -1; index >= 0) {
        hr = data->GetDouble(index, &targetMarketSharePercentage_);
    }
    // Unlike the market share, the parameter goes through its setter. The setter's result is
    // dropped, so a refused value does not fail the load.
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlParameterKey) : -1; index >= 0) {
        double parameter = 0.0;
        hr = data->GetDouble(index, &parameter);
        // A zero parameter keeps the default.
        if (SUCCEEDED(hr)) {
            (void)put_TransformationParameter(parameter);
        }
    }
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlTimeOfDayKey) : -1; index >= 0) {
        hr = data->GetDate(index, &timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTimeUsageKey, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlIsUtcKey) : -1; index >= 0) {
        hr = data->GetBoolean(index, &timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlSynchronizeKey, DateTimeSynchronizeFromName,
                                &dateTimeSynchronizeUsage_);
    }
    if (const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, kXmlCapacityKey) : -1; index >= 0) {
        hr = data->GetDouble(index, &defaultCapacity_);
    }
    // Runs last because it needs the time of day and usage read above. It covers a document
    // without the element when the member is still None, and also one that stores None explicitly:
    // in both cases the derived value replaces it.
    if (SUCCEEDED(hr) && dateTimeSynchronizeUsage_ == zantTQDateTimeSynchronizeToNone) {
        dateTimeSynchronizeUsage_ = DeriveDateTimeSynchronizeUsage(timeOfDayUsage_, timeOfDay_);
    }
    return hr;
}

// ---- IJSONObjectSerialize

HRESULT TQLocationAllocationSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    // The own members are written from the callback, and an error there is handed back to the
    // helper.
    return SerializeDerivedJSON(
        context, writer, kTypeName, [] { return S_OK; }, [&] { return SerializeOwnMembers(writer); });
}

HRESULT TQLocationAllocationSolver::SerializeOwnMembers(IJSONObjectWriter* writer) noexcept {
    // The first write that fails ends the object: a document missing a setting would load as its default.
    HRESULT hr = S_OK;
    // Leaves the key out when no cutoff is set; the reader then gets found as false and does not
    // call the setter.
    if (defaultCutoff_ != kNoCutoff) {
        hr = writer->WriteVariant(kJsonCutoffKey, HxCore::Variant(defaultCutoff_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonOutputLinesKey, NameOf(kOutputLineNames, outputLines_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonTravelDirectionKey, NameOf(kTravelDirectionNames, travelDirection_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonTransformationKey,
                                 NameOf(kImpedanceTransformationNames, impedanceTransformation_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteInteger(kJsonFacilityCountKey, numberFacilitiesToLocate_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonProblemTypeKey,
                                 NameOf(kLocationAllocationProblemTypeNames, problemType_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kJsonMarketShareKey, targetMarketSharePercentage_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kJsonParameterKey, transformationParameter_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDate(kJsonTimeOfDayKey, timeOfDay_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonTimeUsageKey, NameOf(kTimeOfDayUsageNames, timeOfDayUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonIsUtcKey, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonSynchronizeKey,
                                 NameOf(kDateTimeSynchronizeNames, dateTimeSynchronizeUsage_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kJsonCapacityKey, defaultCapacity_);
    }
    return hr;
}

HRESULT TQLocationAllocationSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    // The type name is given on reading as well as on writing, so the two calls must use the same
    // constant.
    return DeserializeDerivedJSON(context, reader, kTypeName, [&] { return DeserializeOwnMembers(reader); });
}

HRESULT TQLocationAllocationSolver::DeserializeOwnMembers(IJSONObjectReader* reader) noexcept {
    // Shared by the direct reads below. It is tested only after a successful read, so a result
    // left over from the previous key never decides the next one.
    VARIANT_BOOL found = VARIANT_FALSE;
    HxCore::Variant cutoff;
    HRESULT hr = reader->ReadVariant(kJsonCutoffKey, &cutoff, &found);
    // A cutoff that cannot be converted to a double is passed over and loading goes on; only a
    // failure of the read itself is kept in hr.
    if (SUCCEEDED(hr) && found == VARIANT_TRUE && SUCCEEDED(CoerceVariantType(&cutoff, VT_R8))) {
        // A cutoff the setter refuses leaves none set.
        (void)put_DefaultCutoff(cutoff);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonOutputLinesKey, OutputLineFromName, &outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTravelDirectionKey, TravelDirectionFromName, &travelDirection_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTransformationKey, ImpedanceTransformationFromName,
                                 &impedanceTransformation_);
    }
    // Read into a local so that an absent key cannot overwrite the member.
    LONG count = 0;
    // The assignment inside the condition records the read's error in hr, and the first test keeps
    // an earlier error from being overwritten. The reads below have the same shape.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadInteger(kJsonFacilityCountKey, &count, &found)) &&
        found == VARIANT_TRUE) {
        numberFacilitiesToLocate_ = count;
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonProblemTypeKey, LocationAllocationProblemTypeFromName,
                                 &problemType_);
    }
    // Reused for the market share, parameter, time of day and capacity. It may still hold the
    // previous key's number when a key is absent, so it must not be used unless found is
    // VARIANT_TRUE.
    double value = 0.0;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadDouble(kJsonMarketShareKey, &value, &found)) &&
        found == VARIANT_TRUE) {
        targetMarketSharePercentage_ = value;
    }
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadDouble(kJsonParameterKey, &value, &found)) &&
        found == VARIANT_TRUE) {
        (void)put_TransformationParameter(value);
    }
    // The date arrives as a double, the same representation the stream form stores for the time of
    // day.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadDate(kJsonTimeOfDayKey, &value, &found)) &&
        found == VARIANT_TRUE) {
        timeOfDay_ = value;
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTimeUsageKey, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadBoolean(kJsonIsUtcKey, &flag, &found)) &&
        found == VARIANT_TRUE) {
        timeOfDayIsUTC_ = flag;
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonSynchronizeKey, DateTimeSynchronizeFromName,
                                 &dateTimeSynchronizeUsage_);
    }
    if (SUCCEEDED(hr) && SUCCEEDED(hr = reader->ReadDouble(kJsonCapacityKey, &value, &found)) &&
        found == VARIANT_TRUE) {
        defaultCapacity_ = value;
    }
    // Returns before the derivation, which would otherwise work from a time and usage that may not
    // have been read.
    if (FAILED(hr)) {
        return hr;
    }
    // Same rule as in the XML form: None, whether stored or left from before, is replaced by the
    // value derived from the usage and time just read.
    if (dateTimeSynchronizeUsage_ == zantTQDateTimeSynchronizeToNone) {
        dateTimeSynchronizeUsage_ = DeriveDateTimeSynchronizeUsage(timeOfDayUsage_, timeOfDay_);
    }
    return S_OK;
}

}  // namespace meridane
