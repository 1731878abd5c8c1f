// The OD cost matrix solver's persistence: the stream form (version, the base part with this solver's
// property set, then the fields of the version), XML (PascalCase keys) and JSON (camelCase keys and "type").

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/xml/xmlns.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"
#include "solver/date_time.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// Used here only for a UTC flag that the property set holds as something other than a Boolean.
constexpr LCID kConversionLocale = 1024;

// Save versions by document version: the current documents, then the older ones.
constexpr std::array<LONG, 5> kCurrentSaveVersions = {6, 6, 6, 6, 6};
// The entries of both tables are stream versions, not document versions. An entry of -1 makes Save
// write nothing and still succeed.
constexpr std::array<LONG, 7> kOlderSaveVersions = {-1, 0, 2, 3, 4, 5, 5};

// The base part's level of each stream version.
constexpr std::array<LONG, TQODCostMatrixSolver::kStreamVersion + 1> kBaseLevels = {0, 1, 2, 2, 3, 3, 4};

// The widths of the fields after the base part, by the version that adds them.
constexpr uint64_t kMatrixFieldsSize = sizeof(int32_t) + sizeof(int16_t);
// A double and an int32_t make 12 bytes. With the 6 bytes of version 3 and the 4 of version 6, the
// fields after the base part take 22 bytes in a version 6 stream. These sums must match the types
// Save writes, because LoadVersion compares them with what is left in the stream.
constexpr uint64_t kTimeFieldsSize = sizeof(double) + sizeof(int32_t);
constexpr uint64_t kSynchronizeFieldSize = sizeof(int32_t);

// BuildSettingsPropertySet and ApplySettingsPropertySet share these names and texts. They are part
// of the stored form, so changing one makes existing streams unreadable or loses the setting.
constexpr ConstantBstr kTargetCountProperty(u"DefaultTargetDestinationCount");
constexpr ConstantBstr kCutoffProperty(u"DefaultCutoff");
constexpr ConstantBstr kLineShapeProperty(u"ODLinesShape");
constexpr ConstantBstr kIsUtcProperty(u"TimeOfDayIsUTC");
// The line shape is stored as text, and reading compares it exactly, including case. A text other
// than these two fails the load.
constexpr ConstantBstr kNoLines(u"NO_LINES");
constexpr ConstantBstr kStraightLines(u"STRAIGHT_LINES");

constexpr ConstantBstr kTypeName(u"TQODCostMatrixSolver");

// The keys of the XML form, then those of the JSON form.
constexpr ConstantBstr kXmlCutoffKey(u"DefaultCutoff");
constexpr ConstantBstr kXmlTargetCountKey(u"DefaultTargetDestinationCount");
constexpr ConstantBstr kXmlOutputLinesKey(u"OutputLines");
constexpr ConstantBstr kXmlMatrixTypeKey(u"MatrixResultType");
constexpr ConstantBstr kXmlPopulateKey(u"PopulateODLines");
constexpr ConstantBstr kXmlTimeOfDayKey(u"TimeOfDay");
constexpr ConstantBstr kXmlTimeUsageKey(u"TimeOfDayUsage");
constexpr ConstantBstr kXmlIsUtcKey(u"TimeOfDayIsUTC");
constexpr ConstantBstr kXmlSynchronizeKey(u"DateTimeSynchronizeUsage");
constexpr ConstantBstr kJsonCutoffKey(u"defaultCutoff");
constexpr ConstantBstr kJsonTargetCountKey(u"defaultTargetDestinationCount");
constexpr ConstantBstr kJsonOutputLinesKey(u"outputLines");
constexpr ConstantBstr kJsonMatrixTypeKey(u"matrixResultType");
constexpr ConstantBstr kJsonPopulateKey(u"populateODLines");
constexpr ConstantBstr kJsonTimeOfDayKey(u"timeOfDay");
constexpr ConstantBstr kJsonTimeUsageKey(u"timeOfDayUsage");
constexpr ConstantBstr kJsonIsUtcKey(u"timeOfDayIsUTC");
constexpr ConstantBstr kJsonSynchronizeKey(u"dateTimeSynchronizeUsage");

HxCore::BString NameOf(std::span<const EnumerationName> table, LONG value) {
    return HxCore::BString(EnumerationValueName(table, value));
}

// A null BSTR is a valid empty string, so it gives an empty view. The view does not own the
// characters and is good only while the BSTR lives.
std::u16string_view BstrText(BSTR text) noexcept {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Both ends are included: with kMatrixUpdate as last, 2 passes while 3 and -1 do not.
bool InRange(int32_t value, int32_t last) noexcept {
    return value >= 0 && value <= last;
}

// A stored setting that its setter would refuse fails the load as a whole.
HRESULT RaiseRefusedSetting(HRESULT hr) noexcept {
    // Running out of memory is no statement about the stored data, so it keeps its own code. Other
    // refusals, such as a failed conversion or a negative limit, become E_FAIL.
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQODCostMatrixSolver2);
}

}  // namespace

HRESULT TQODCostMatrixSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(1, version, supported);
}

HRESULT TQODCostMatrixSolver::ConvertToSupportedObject(LONG /*version*/, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

HRESULT TQODCostMatrixSolver::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return RaiseInvalidPointer();
    }
    size->QuadPart = 2;
    return S_OK;
}

// ---- The property set of the stream's base part.

HRESULT TQODCostMatrixSolver::BuildSettingsPropertySet(IPropertySet** settings) const noexcept {
    ComPtr<IPropertySet> set;
    // Each step runs only if the one before it succeeded. After a failure the caller's pointer is
    // left untouched and the ComPtr releases the half-filled set.
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &set);
    if (SUCCEEDED(hr)) {
        hr = set->SetProperty(kTargetCountProperty, defaultTargetDestinationCount_);
    }
    if (SUCCEEDED(hr)) {
        hr = set->SetProperty(kCutoffProperty, defaultCutoff_);
    }
    if (SUCCEEDED(hr)) {
        HxCore::Variant shape(outputLines_ == zantTQOutputLineNone ? kNoLines.View() : kStraightLines.View());
        hr = set->SetProperty(kLineShapeProperty, shape);
    }
    if (SUCCEEDED(hr)) {
        hr = set->SetProperty(kIsUtcProperty, HxCore::Variant(timeOfDayIsUTC_ != VARIANT_FALSE));
    }
    // Detach passes the reference to the caller, who must release it.
    if (SUCCEEDED(hr)) {
        *settings = set.Detach();
    }
    return hr;
}

// All four properties are read and checked in locals before any member changes, so a failure at
// any point leaves these settings as they were. A null set is refused with E_INVALIDARG.
HRESULT TQODCostMatrixSolver::ApplySettingsPropertySet(IPropertySet* settings) noexcept {
    if (!settings) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQODCostMatrixSolver2);
    }
    HxCore::Variant count;
    HxCore::Variant cutoff;
    HxCore::Variant shape;
    HxCore::Variant isUtc;
    HRESULT hr = settings->GetProperty(kTargetCountProperty, &count);
    if (SUCCEEDED(hr)) {
        hr = settings->GetProperty(kCutoffProperty, &cutoff);
    }
    if (SUCCEEDED(hr)) {
        hr = settings->GetProperty(kLineShapeProperty, &shape);
    }
    if (SUCCEEDED(hr)) {
        hr = settings->GetProperty(kIsUtcProperty, &isUtc);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The defaults take the setters' rules, so that a text or a negative value is never read as a limit.
    HxCore::Variant storedCount;
    HxCore::Variant storedCutoff;
    hr = NormalizeDefaultTargetCount(count, &storedCount);
    if (SUCCEEDED(hr)) {
        hr = NormalizeDefaultCutoff(cutoff, &storedCutoff);
    }
    // The normalizing calls raise no error information, so it is added here, under the load's
    // general failure.
    if (FAILED(hr)) {
        return RaiseRefusedSetting(hr);
    }
    // -1 marks a shape that was not recognized. A property that is not text, or holds an unknown
    // text, leaves it in place and is refused below instead of falling back to a default shape.
    LONG lines = -1;
    if (shape.vt == VT_BSTR) {
        if (BstrText(shape.bstrVal) == kNoLines.View()) {
            lines = zantTQOutputLineNone;
        } else if (BstrText(shape.bstrVal) == kStraightLines.View()) {
            lines = zantTQOutputLineStraight;
        }
    }
    if (lines < 0) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQODCostMatrixSolver2);
    }
    // An empty property means local time, that is VARIANT_FALSE. A Boolean is taken as it is, and
    // anything else must convert or the whole set is refused.
    VARIANT_BOOL utc = VARIANT_FALSE;
    if (isUtc.vt == VT_BOOL) {
        utc = isUtc.boolVal;
    } else if (isUtc.vt != VT_EMPTY) {
        HxCore::Variant converted;
        hr = VariantChangeTypeEx(&converted, &isUtc, kConversionLocale, 0, VT_BOOL);
        if (FAILED(hr)) {
            return hr;
        }
        utc = converted.boolVal;
    }
    // Nothing from here on can fail, so the four settings change together.
    defaultTargetDestinationCount_ = std::move(storedCount);
    defaultCutoff_ = std::move(storedCutoff);
    outputLines_ = lines;
    timeOfDayIsUTC_ = utc;
    return S_OK;
}

// ---- IPersistStream

HRESULT TQODCostMatrixSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    // The stream's document version selects the layout, so a document saved for an older version
    // gets a layout that version lists. For the current documents it is 6.
    const LONG version = HxStreamGetVornSaveVersion(
        HxStreamGetDocumentVersion(stream), static_cast<LONG>(kCurrentSaveVersions.size()),
        kCurrentSaveVersions.data(), static_cast<LONG>(kOlderSaveVersions.size()), kOlderSaveVersions.data());
    if (version < 0 || version > kStreamVersion) {
        return S_OK;
    }
    ComPtr<IPropertySet> settings;
    // The number goes first and as 16 bits, because Load reads it in that width before it can know
    // what follows.
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    if (SUCCEEDED(hr)) {
        hr = BuildSettingsPropertySet(settings.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // Stream version 6 stores the base part at level 4, version 3 at level 2; LoadVersion has
        // to index the same table. When kStreamVersion is raised, kBaseLevels needs a new entry:
        // the array grows with the constant, and an entry left out would silently be level 0.
        hr = SaveSolverSettings(kBaseLevels[version], stream, clearDirty, settings.Get());
    }
    // The version conditions, the order and the widths from here on must mirror those in
    // LoadVersion. Version 4, for example, ends after these two fields, while version 5 goes on
    // with the time of day.
    if (SUCCEEDED(hr) && version >= 3) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(matrixResultType_));
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int16_t>(populateODLines_));
        }
    }
    if (SUCCEEDED(hr) && version >= 5) {
        hr = HxStreamWrite(stream, timeOfDay_);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(timeOfDayUsage_));
        }
    }
    // Older layouts drop this value; on loading them it is derived again from the time usage and
    // the time of day.
    if (SUCCEEDED(hr) && version >= 6) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

// Reads the version, then runs LoadVersion under a helper that is given Save as the way to take a
// snapshot. The snapshot is written with clearDirty FALSE, so taking it does not mark the solver
// as saved.
HRESULT TQODCostMatrixSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    int16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // This check must come before LoadVersion, which uses the version as an index into
    // kBaseLevels. Versions 0 to 6 are accepted.
    if (version < 0 || version > kStreamVersion) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQODCostMatrixSolver2);
    }
    // The base part is read first and changes the base settings as it goes: a failed load restores them.
    return LoadRestoringOnFailure(
        version, kStreamVersion, stream, [&](IStream* snapshot) { return Save(snapshot, FALSE); },
        [&](int16_t v, IStream* from) { return LoadVersion(v, from); });
}

// The order is base part, remaining fields, range checks, property set, members. The property set
// arrives with the base part but is applied only after the fields have passed, since applying it
// already changes members.
HRESULT TQODCostMatrixSolver::LoadVersion(int16_t version, IStream* stream) noexcept {
    ComPtr<IPropertySet> settings;
    HRESULT hr = LoadSolverSettings(kBaseLevels[version], stream, settings.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The fields after the base part are read whole and checked before any of them is stored, so a short or
    // out-of-range tail leaves this solver's settings as they were.
    uint64_t needed = 0;
    // The sizes add up by version: 0 bytes below version 3, 6 for versions 3 and 4, 18 for version
    // 5 and 22 for version 6.
    needed += version >= 3 ? kMatrixFieldsSize : 0;
    needed += version >= 5 ? kTimeFieldsSize : 0;
    needed += version >= 6 ? kSynchronizeFieldSize : 0;
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    if (remaining < needed) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQODCostMatrixSolver2);
    }
    // The locals start from the current settings, so a field that the stream's version does not
    // have keeps its present value when the members are assigned at the end.
    int32_t matrixType = matrixResultType_;
    int16_t populate = populateODLines_;
    double timeOfDay = timeOfDay_;
    int32_t timeUsage = timeOfDayUsage_;
    if (version >= 3) {
        hr = HxStreamRead(stream, &matrixType);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &populate);
        }
    }
    if (SUCCEEDED(hr) && version >= 5) {
        hr = HxStreamRead(stream, &timeOfDay);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &timeUsage);
        }
    }
    // Derived after the usage and the time have been read, because it depends on both. A version 6
    // stream then overwrites it with the stored value; for older versions the derived one stands.
    int32_t synchronize = DeriveDateTimeSynchronizeUsage(timeUsage, timeOfDay);
    if (SUCCEEDED(hr) && version >= 6) {
        hr = HxStreamRead(stream, &synchronize);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The values come straight from the stream, so they are checked as the setters would check
    // them, with one difference: the end-time usage is accepted here, although put_TimeOfDayUsage
    // refuses it. CheckRouteIndexUse therefore has to allow for that usage.
    if (!InRange(matrixType, kMatrixUpdate) || !InRange(timeUsage, zantTQTimeOfDayUseAsEndTime) ||
        !InRange(synchronize, zantTQDateTimeSynchronizeToDayOfWeek) || !IsStorableDateTimeValue(timeOfDay)) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, &IID_ITQODCostMatrixSolver2);
    }
    // This is the last step that can fail. It changes its members only when it succeeds, so the
    // assignments below complete one consistent set.
    hr = ApplySettingsPropertySet(settings.Get());
    if (FAILED(hr)) {
        return hr;
    }
    matrixResultType_ = matrixType;
    populateODLines_ = static_cast<VARIANT_BOOL>(populate);
    timeOfDay_ = timeOfDay;
    timeOfDayUsage_ = timeUsage;
    dateTimeSynchronizeUsage_ = synchronize;
    return S_OK;
}

// ---- IXMLSerialize

void TQODCostMatrixSolver::NormalizeEmptyDefaults() noexcept {
    for (HxCore::Variant* value : {&defaultCutoff_, &defaultTargetDestinationCount_}) {
        // Neither type owns any data, so changing the type alone is enough. The member itself
        // changes, so after a save to XML or JSON the getter returns VT_NULL where it returned
        // VT_EMPTY before.
        if (value->vt == VT_EMPTY) {
            value->vt = VT_NULL;
        }
    }
}

HRESULT TQODCostMatrixSolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return RaiseInvalidPointer();
    }
    return SerializeDerived(
        data, kTypeName, [] { return S_OK; }, [&] { return SerializeODElements(data); });
}

HRESULT TQODCostMatrixSolver::SerializeODElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    NormalizeEmptyDefaults();
    // A default that is not set has no element at all, and DeserializeODElements passes over
    // elements it does not find.
    if (SUCCEEDED(hr) && defaultCutoff_.vt != VT_NULL) {
        hr = data->AddVariant(kXmlCutoffKey, defaultCutoff_);
    }
    if (SUCCEEDED(hr) && defaultTargetDestinationCount_.vt != VT_NULL) {
        hr = data->AddVariant(kXmlTargetCountKey, defaultTargetDestinationCount_);
    }
    if (SUCCEEDED(hr)) {
        // Enumerations are written by name, so the reader must know the same names; the numbers
        // behind them do not appear in the document.
        hr = data->AddEnumName(kXmlOutputLinesKey, NameOf(kOutputLineNames, outputLines_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddEnumName(kXmlMatrixTypeKey, NameOf(kODCostMatrixTypeNames, matrixResultType_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlPopulateKey, populateODLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlTimeOfDayKey, timeOfDay_);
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
    return hr;
}

HRESULT TQODCostMatrixSolver::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return RaiseInvalidPointer();
    }
    return DeserializeDerived(data, [&] { return DeserializeODElements(data); });
}

// The two defaults and the time of day go through their setters, so what a setter refuses fails
// the load. The enumerations and flags are written directly into the members. Values stored before
// a failure are not undone in this method.
HRESULT TQODCostMatrixSolver::DeserializeODElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;

    // Pairs each element with the type its value is coerced to and the setter that stores it, so
    // both defaults share one loop.
    struct DefaultKey {
        BSTR key;
        VARTYPE type;
        HRESULT (TQODCostMatrixSolver::*put)(VARIANT) noexcept;
    };

    const DefaultKey defaults[] = {
        {kXmlCutoffKey, VT_R8, &TQODCostMatrixSolver::put_DefaultCutoff},
        {kXmlTargetCountKey, VT_I4, &TQODCostMatrixSolver::put_DefaultTargetDestinationCount},
    };
    for (const DefaultKey& entry : defaults) {
        const LONG index = FindXmlElement(data, entry.key);
        // An absent element is no error and leaves the member as it is.
        if (index < 0) {
            continue;
        }
        HxCore::Variant value;
        hr = data->GetVariant(index, &value);
        if (SUCCEEDED(hr)) {
            hr = CoerceVariantType(&value, entry.type);
        }
        if (SUCCEEDED(hr)) {
            hr = (this->*entry.put)(value);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = ReadXmlEnumeration(data, kXmlOutputLinesKey, OutputLineFromName, &outputLines_);
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlMatrixTypeKey, ODCostMatrixTypeFromName, &matrixResultType_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTimeUsageKey, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    if (SUCCEEDED(hr)) {
        // Written to the member directly, not through put_DateTimeSynchronizeUsage, because that
        // setter hands the time usage and the time of day to SynchronizeTimeOfDay and could change
        // what the document says about them.
        hr = ReadXmlEnumeration(data, kXmlSynchronizeKey, DateTimeSynchronizeFromName,
                                &dateTimeSynchronizeUsage_);
    }
    const std::pair<BSTR, VARIANT_BOOL*> xmlFlags[] = {{kXmlPopulateKey, &populateODLines_},
                                                       {kXmlIsUtcKey, &timeOfDayIsUTC_}};
    for (const auto& [key, flag] : xmlFlags) {
        // After an earlier failure the index is forced to -1, so the loop does nothing more and
        // the first error code survives.
        const LONG index = SUCCEEDED(hr) ? FindXmlElement(data, key) : -1;
        if (index >= 0) {
            hr = data->GetBoolean(index, flag);
        }
    }
    if (SUCCEEDED(hr)) {
        const LONG index = FindXmlElement(data, kXmlTimeOfDayKey);
        double timeOfDay = 0.0;
        // The assignment inside the condition keeps a failed read in hr, which is then returned;
        // the setter runs only on a value that was really read.
        if (index >= 0 && SUCCEEDED(hr = data->GetDouble(index, &timeOfDay))) {
            hr = put_TimeOfDay(timeOfDay);
        }
    }
    // A document without this element, or with the zero value, gets a usage derived from the two
    // time settings. This has to come last, when both of them have their final values.
    if (SUCCEEDED(hr) && dateTimeSynchronizeUsage_ == 0) {
        dateTimeSynchronizeUsage_ = DeriveDateTimeSynchronizeUsage(timeOfDayUsage_, timeOfDay_);
    }
    return hr;
}

// ---- IJSONObjectSerialize

HRESULT TQODCostMatrixSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    return SerializeDerivedJSON(
        context, writer, kTypeName, [] { return S_OK; }, [&] { return SerializeODMembers(writer); });
}

HRESULT TQODCostMatrixSolver::SerializeODMembers(IJSONObjectWriter* writer) noexcept {
    // The first write that fails is returned: an object that lost a key must not pass for a whole one,
    // since loading it would put the key's default in place of the saved value.
    NormalizeEmptyDefaults();
    HRESULT hr = S_OK;
    // Runs a step only while no earlier one has failed. The first error stays in hr and turns the
    // remaining writes into no-ops, so the calls below need no checks of their own.
    const auto write = [&](auto&& step) {
        if (SUCCEEDED(hr)) {
            hr = step();
        }
    };
    // Building the name is a step of its own, so a failed allocation is reported and the key is
    // not written with an empty name. Both steps run at once, while the local name is still alive.
    const auto writeName = [&](const auto& key, std::span<const EnumerationName> table, LONG value) {
        HxCore::BString name;
        write([&] { return name.Assign(EnumerationValueName(table, value)); });
        write([&] { return writer->WriteString(key, name); });
    };
    // This test needs the normalization above: an empty default has become VT_NULL by now and is
    // left out like one that was never set.
    if (defaultCutoff_.vt != VT_NULL) {
        write([&] { return writer->WriteVariant(kJsonCutoffKey, defaultCutoff_); });
    }
    if (defaultTargetDestinationCount_.vt != VT_NULL) {
        write([&] { return writer->WriteVariant(kJsonTargetCountKey, defaultTargetDestinationCount_); });
    }
    writeName(kJsonOutputLinesKey, kOutputLineNames, outputLines_);
    writeName(kJsonMatrixTypeKey, kODCostMatrixTypeNames, matrixResultType_);
    write([&] { return writer->WriteBoolean(kJsonPopulateKey, populateODLines_); });
    write([&] { return writer->WriteDouble(kJsonTimeOfDayKey, timeOfDay_); });
    writeName(kJsonTimeUsageKey, kTimeOfDayUsageNames, timeOfDayUsage_);
    write([&] { return writer->WriteBoolean(kJsonIsUtcKey, timeOfDayIsUTC_); });
    writeName(kJsonSynchronizeKey, kDateTimeSynchronizeNames, dateTimeSynchronizeUsage_);
    return hr;
}

HRESULT TQODCostMatrixSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    return DeserializeDerivedJSON(context, reader, kTypeName, [&] { return DeserializeODMembers(reader); });
}

HRESULT TQODCostMatrixSolver::DeserializeODMembers(IJSONObjectReader* reader) noexcept {
    // The defaults and the time of day take the setters' rules: an integer cutoff is kept as the double
    // the solve reads, and what a setter refuses fails the load.
    VARIANT_BOOL found = VARIANT_FALSE;
    HxCore::Variant cutoff;
    // An integer 10 is stored as the double 10.0, while -1 is refused and fails the load with
    // E_FAIL. The member is passed directly because a refused value leaves it untouched.
    HRESULT hr = reader->ReadVariant(kJsonCutoffKey, &cutoff, &found);
    if (SUCCEEDED(hr) && found == VARIANT_TRUE &&
        FAILED(hr = NormalizeDefaultCutoff(cutoff, &defaultCutoff_))) {
        return RaiseRefusedSetting(hr);
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = reader->ReadInteger(kJsonTargetCountKey, &count, &found);
    }
    // One found flag serves all the reads, so it must be tested right after its own read and
    // together with hr. Otherwise a skipped or failed read could be judged by the previous key's
    // answer.
    if (SUCCEEDED(hr) && found == VARIANT_TRUE &&
        FAILED(hr = NormalizeDefaultTargetCount(HxCore::Variant(static_cast<int32_t>(count)),
                                                &defaultTargetDestinationCount_))) {
        return RaiseRefusedSetting(hr);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonOutputLinesKey, OutputLineFromName, &outputLines_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonMatrixTypeKey, ODCostMatrixTypeFromName, &matrixResultType_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonTimeUsageKey, TimeOfDayUsageFromName, &timeOfDayUsage_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonSynchronizeKey, DateTimeSynchronizeFromName,
                                 &dateTimeSynchronizeUsage_);
    }
    const std::pair<BSTR, VARIANT_BOOL*> jsonFlags[] = {{kJsonPopulateKey, &populateODLines_},
                                                        {kJsonIsUtcKey, &timeOfDayIsUTC_}};
    for (const auto& [key, flag] : jsonFlags) {
        if (SUCCEEDED(hr)) {
            // The value is read into a local and copied only when the key is present, so a missing
            // key keeps the current flag.
            VARIANT_BOOL value = VARIANT_FALSE;
            hr = reader->ReadBoolean(key, &value, &found);
            if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
                *flag = value;
            }
        }
    }
    if (SUCCEEDED(hr)) {
        double value = 0.0;
        hr = reader->ReadDouble(kJsonTimeOfDayKey, &value, &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            // The time is checked here and stored without the setter; a value that cannot be
            // stored fails the load with E_FAIL and leaves the earlier time in place.
            if (!IsStorableDateTimeValue(value)) {
                return RaiseRefusedSetting(E_INVALIDARG);
            }
            timeOfDay_ = value;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // As in the XML form, a missing or zero usage is derived from the time settings, so it must
    // wait until both have been read.
    if (dateTimeSynchronizeUsage_ == 0) {
        dateTimeSynchronizeUsage_ = DeriveDateTimeSynchronizeUsage(timeOfDayUsage_, timeOfDay_);
    }
    return S_OK;
}

}  // namespace meridane
