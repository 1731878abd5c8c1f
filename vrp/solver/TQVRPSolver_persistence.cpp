// The VRP solver's persistence: its stream rows after the base part (with InputDateTimeFieldsAreUTC in the
// base part's property set), its XML elements and its JSON members. The external cost matrix is never
// persisted; the street-directions agent is, as an embedded object.

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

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
#include "solver/DocumentVersionSupport.h"
#include "solver/enumeration_names.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// Save versions by document version: documents 0 .. 6 take the older table (-1: the document cannot hold
// the solver), later ones the current one.
constexpr LONG kCurrentSaveVersions[] = {3, 3, 3, 3, 3};
// The document version is the index: documents 0 to 2 give -1, document 3 gives 1, and documents 4
// to 6 give 2.
constexpr LONG kOlderSaveVersions[] = {-1, -1, -1, 1, 2, 2, 2};
// This equals the index of the first entry in kOlderSaveVersions that is not -1. Change the two
// together: IsSupportedAtVersion answers from this number while Save goes by the table.
constexpr LONG kMinDocumentVersion = 3;
// The base part's row level by stream version 0 .. 3.
constexpr LONG kBaseLevels[] = {2, 2, 3, 4};
// Version 1 wrote the route context flag as set whenever an internal matrix was asked for.
constexpr int16_t kRouteContextFlagVersion = 1;
// The street-directions agent follows the settings from this version on.
constexpr int16_t kAgentVersion = 1;
// The locale a property of another type is converted under.
constexpr LCID kConversionLocale = 1024;

// The XML and JSON writers both use this name, and the JSON reader is given it as well, so a new
// spelling changes the saved documents.
constexpr ConstantBstr kClassNameText(u"TQVRPSolver");
constexpr ConstantBstr kAgentTypeName(u"TQStreetDirectionsAgent");
constexpr ConstantBstr kDocumentNamespace(u"urn:zant:schemas:v11");
// The literal repeats the platform's namespace constant, and the build stops if the two drift
// apart. DeserializeVRPElements passes it when it asks for the agent object.
static_assert(kDocumentNamespace.View() == std::u16string_view(c_xml_ns_zant));
// Save sets the property under this name and ApplyStreamPropertySet looks it up by the same one.
// If the sides differed, the flag would load as false without any error.
constexpr ConstantBstr kInputDateTimeFieldsAreUtcProperty(u"InputDateTimeFieldsAreUTC");

// The XML elements and JSON keys, in write order.
constexpr ConstantBstr kXmlOutputLines(u"OutputLines");
constexpr ConstantBstr kXmlDefaultDate(u"DefaultDate");
constexpr ConstantBstr kXmlDistanceFieldUnits(u"DistanceFieldUnits");
constexpr ConstantBstr kXmlExcessTransitTimePenaltyFactor(u"ExcessTransitTimePenaltyFactor");
constexpr ConstantBstr kXmlTimeWindowViolationPenaltyFactor(u"TimeWindowViolationPenaltyFactor");
constexpr ConstantBstr kXmlRouteZonesDistancePenaltyFactor(u"RouteZonesDistancePenaltyFactor");
constexpr ConstantBstr kXmlRouteSeedPointsDistancePenaltyFactor(u"RouteSeedPointsDistancePenaltyFactor");
constexpr ConstantBstr kXmlCapacityCount(u"CapacityCount");
constexpr ConstantBstr kXmlGenerateInternalRouteContext(u"GenerateInternalRouteContext");
constexpr ConstantBstr kXmlInternalODCostMatrixType(u"InternalODCostMatrixType");
constexpr ConstantBstr kXmlTimeFieldUnits(u"TimeFieldUnits");
constexpr ConstantBstr kXmlAgent(u"InternalRouteTQStreetDirectionsAgent");
constexpr ConstantBstr kXmlInputDateTimeFieldsAreUtc(u"InputDateTimeFieldsAreUTC");

// The JSON keys are the XML element names with a lower-case first letter, so a setting added to
// one list needs its counterpart here.
constexpr ConstantBstr kJsonOutputLines(u"outputLines");
constexpr ConstantBstr kJsonDefaultDate(u"defaultDate");
constexpr ConstantBstr kJsonDistanceFieldUnits(u"distanceFieldUnits");
constexpr ConstantBstr kJsonExcessTransitTimePenaltyFactor(u"excessTransitTimePenaltyFactor");
constexpr ConstantBstr kJsonTimeWindowViolationPenaltyFactor(u"timeWindowViolationPenaltyFactor");
constexpr ConstantBstr kJsonRouteZonesDistancePenaltyFactor(u"routeZonesDistancePenaltyFactor");
constexpr ConstantBstr kJsonRouteSeedPointsDistancePenaltyFactor(u"routeSeedPointsDistancePenaltyFactor");
constexpr ConstantBstr kJsonCapacityCount(u"capacityCount");
constexpr ConstantBstr kJsonGenerateInternalRouteContext(u"generateInternalRouteContext");
constexpr ConstantBstr kJsonInternalODCostMatrixType(u"internalODCostMatrixType");
constexpr ConstantBstr kJsonTimeFieldUnits(u"timeFieldUnits");
constexpr ConstantBstr kJsonAgent(u"internalRouteTQStreetDirectionsAgent");
constexpr ConstantBstr kJsonInputDateTimeFieldsAreUtc(u"inputDateTimeFieldsAreUTC");

// Reports a stream value that LoadSettingsRows refuses. The earlier error is cleared first, and
// the new one is raised under the IPersistStream interface.
HRESULT RaiseLoadError(HRESULT hr, uint16_t id) noexcept {
    ClearSolverError();
    return RaiseSolverErrorById(hr, id, &IPersistStream::kIid);
}

// A name as the documents write it: empty for a value the table does not hold.
HRESULT EnumerationNameText(std::span<const EnumerationName> table,
                            LONG value,
                            HxCore::BString& name) noexcept {
    // A value without a name is not an error here, because the result tells only whether the
    // string could be assigned. The callers therefore still write the element, with empty text.
    return name.Assign(EnumerationValueName(table, value));
}

// The type behind the pointer decides what is read, so each caller passes a variable of the same
// width that SaveSettingsRows wrote for that row.
template <typename T>
HRESULT ReadValue(IStream* stream, T* value) noexcept {
    return HxStreamRead(stream, value);
}

}  // namespace

// ---- IDocumentVersionSupport

HRESULT TQVRPSolver::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    if (!supported) {
        return RaiseInvalidPointer();
    }
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

// The requested version plays no part in the answer.
HRESULT TQVRPSolver::ConvertToSupportedObject(LONG, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

// ---- Stream

HRESULT TQVRPSolver::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (!size) {
        return RaiseInvalidPointer();
    }
    size->QuadPart = 2;
    return S_OK;
}

// Writes three parts in a fixed order: the stream version, the base part, then the solver's own
// rows. Load reads them back in that order, and the version has to come first because it decides
// the layout of the other two.
HRESULT TQVRPSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    // The document's version picks the stream version. Document 3 is written as version 1,
    // document 5 as version 2, and documents after 6 as version 3.
    const LONG version = HxStreamGetVornSaveVersion(
        HxStreamGetDocumentVersion(stream), static_cast<LONG>(std::size(kCurrentSaveVersions)),
        kCurrentSaveVersions, static_cast<LONG>(std::size(kOlderSaveVersions)), kOlderSaveVersions);
    // A document that cannot hold the solver gets nothing written and the save still succeeds.
    // This return has to stay ahead of kBaseLevels[version], which an index of -1 would read out
    // of bounds.
    if (platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    // Without the property set the base part is written without it.
    ComPtr<IPropertySet> settings;
    // The property is set only on a set that was created, since the second test is skipped when
    // the first fails. Neither failure ends the save.
    if (SUCCEEDED(CreateRunningInstance(CLSID_PropertySet, &settings)) &&
        FAILED(settings->SetProperty(kInputDateTimeFieldsAreUtcProperty,
                                     HxCore::Variant(inputDateTimeFieldsAreUTC_ != VARIANT_FALSE)))) {
        // A set that did not take the flag is dropped, and the base part then receives null in its
        // place.
        settings.Reset();
    }
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    if (SUCCEEDED(hr)) {
        // The base part has a level numbering of its own: stream version 1 maps to level 2 and
        // version 3 to level 4. Load uses the same table with the version it read, so existing
        // entries must not change.
        hr = SaveSolverSettings(kBaseLevels[version], stream, clearDirty, settings.Get());
    }
    return FAILED(hr) ? hr : SaveSettingsRows(static_cast<int16_t>(version), stream, clearDirty);
}

// The rows carry no names or lengths, so their order and widths are the format itself.
// LoadSettingsRows must mirror any change made here, under a new stream version. After the first
// failed write the remaining rows are skipped and that error is returned.
HRESULT TQVRPSolver::SaveSettingsRows(int16_t version, IStream* stream, BOOL clearDirty) noexcept {
    VARIANT_BOOL routeContext = generateInternalRouteContext_;
    // Works on a local copy, so saving to an old document does not alter the setting. In version
    // 1, a solver with a matrix type other than kMatrixNone and a false flag writes true; versions
    // 2 and 3 write the flag as it stands.
    if (version == kRouteContextFlagVersion && internalODCostMatrixType_ != kMatrixNone) {
        routeContext = VARIANT_TRUE;
    }
    // The cast fixes the row at 32 bits whatever the member's own type is, to match the int32_t
    // that the loader reads.
    HRESULT hr = HxStreamWrite(stream, static_cast<int32_t>(internalODCostMatrixType_));
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(routeContext));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(timeFieldUnits_));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(distanceFieldUnits_));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, defaultDate_);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(capacityCount_));
    }
    // The time window factor comes first here, while XML and JSON put excess transit time first.
    // Those forms find values by name, but in the stream a swap would load each factor into the
    // other's member.
    for (const double factor : {timeWindowViolationPenaltyFactor_, excessTransitTimePenaltyFactor_,
                                routeZonesDistancePenaltyFactor_, routeSeedPointsDistancePenaltyFactor_}) {
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, factor);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(outputLines_));
    }
    // The save tables offer versions 1 to 3, so this holds for each version they can choose. The
    // call is made even when there is no agent, because the loader reads an object at this point
    // without any flag to say whether one follows.
    if (SUCCEEDED(hr) && version >= kAgentVersion) {
        hr = ExtraSafeWriteObject(streetDirectionsAgent_.Get(), stream, clearDirty);
    }
    return hr;
}

// Reads what Save wrote, in the same order: the version, the base part with its property set, and
// then the solver's rows.
HRESULT TQVRPSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    int16_t version = 0;
    HRESULT hr = HxStreamRead(stream, &version);
    if (FAILED(hr)) {
        return hr;
    }
    // The version is used as an index into kBaseLevels below, which has entries for 0 to 3. The
    // type is signed, so the lower bound is needed too, and raising kStreamVersion calls for
    // another entry in that table.
    if (version < 0 || version > kStreamVersion) {
        return FormatVRPError(E_FAIL, "Load: invalid version", __LINE__);
    }
    ComPtr<IPropertySet> settings;
    hr = LoadSolverSettings(kBaseLevels[version], stream, settings.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // The flag comes from the base part's property set and not from a row, so it is settled
        // before the solver's own rows are read.
        hr = ApplyStreamPropertySet(settings.Get());
    }
    return FAILED(hr) ? hr : LoadSettingsRows(version, stream);
}

// Takes the UTC flag out of the base part's property set. It is set to false first, so a stream
// without the set or without the property gives false and not whatever the solver held before the
// load.
HRESULT TQVRPSolver::ApplyStreamPropertySet(IPropertySet* settings) noexcept {
    inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;
    if (!settings) {
        return S_OK;
    }
    HxCore::Variant value;
    // A failed lookup and an empty value both count as an absent property, and the load goes on
    // with false.
    if (FAILED(settings->GetProperty(kInputDateTimeFieldsAreUtcProperty, &value)) || value.vt == VT_EMPTY) {
        return S_OK;
    }
    if (value.vt != VT_BOOL) {
        // Converts in place, with the variant as both source and target. An integer 1, for
        // example, becomes VARIANT_TRUE. A value that cannot be converted fails the load, unlike
        // an absent one.
        const HRESULT hr = VariantChangeTypeEx(&value, &value, kConversionLocale, 0, VT_BOOL);
        if (FAILED(hr)) {
            return hr;
        }
    }
    inputDateTimeFieldsAreUTC_ = value.boolVal;
    return S_OK;
}

// Reads the rows in the order SaveSettingsRows writes them. Members are set as their rows arrive,
// so an error part-way returns with the earlier rows already applied.
HRESULT TQVRPSolver::LoadSettingsRows(int16_t version, IStream* stream) noexcept {
    int32_t matrixType = 0;
    HRESULT hr = ReadValue(stream, &matrixType);
    if (FAILED(hr)) {
        return hr;
    }
    // A value no setter accepts would be written back as an empty name: the stream is refused instead.
    if (static_cast<uint32_t>(matrixType) > kMatrixUpdate) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    internalODCostMatrixType_ = matrixType;
    int16_t routeContext = 0;
    hr = ReadValue(stream, &routeContext);
    if (FAILED(hr)) {
        return hr;
    }
    // Read for the layout only: the setting is deprecated and loads as false.
    generateInternalRouteContext_ = VARIANT_FALSE;
    // The external matrix has no row in the stream, so one held from before the load is released
    // and does not stay beside the newly loaded settings.
    externalODCostMatrix_.Reset();

    int32_t units = 0;
    hr = ReadValue(stream, &units);
    if (FAILED(hr)) {
        return hr;
    }
    // Time units come before distance units in the stream, the reverse of XML and JSON. The same
    // local serves both rows, so each value has to be taken before the next read overwrites it.
    hr = TakeTimeFieldUnits(units);
    if (SUCCEEDED(hr)) {
        hr = ReadValue(stream, &units);
    }
    if (SUCCEEDED(hr)) {
        hr = TakeDistanceFieldUnits(units);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadValue(stream, &defaultDate_);
    }
    int32_t count = 0;
    if (SUCCEEDED(hr)) {
        hr = ReadValue(stream, &count);
    }
    // Catches a failure from any step since the time units were read: the steps between are
    // skipped once hr holds an error.
    if (FAILED(hr)) {
        return hr;
    }
    capacityCount_ = count;
    // This list has to keep the order of the factors in SaveSettingsRows, since nothing in the
    // stream tells one double from another.
    for (double* factor : {&timeWindowViolationPenaltyFactor_, &excessTransitTimePenaltyFactor_,
                           &routeZonesDistancePenaltyFactor_, &routeSeedPointsDistancePenaltyFactor_}) {
        hr = ReadValue(stream, factor);
        if (FAILED(hr)) {
            return hr;
        }
    }
    int32_t lines = 0;
    hr = ReadValue(stream, &lines);
    if (FAILED(hr)) {
        return hr;
    }
    // The unsigned cast lets one comparison refuse both ends of the range: -1 turns into
    // 4294967295 and is above the limit. The check comes before the member is set, so a refused
    // value is not stored.
    if (static_cast<uint32_t>(lines) > zantTQOutputLineTrueShapeWithMeasure) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    outputLines_ = lines;
    // A version 0 stream has no agent row. Reading on would consume bytes that belong to whatever
    // follows the solver.
    if (version < kAgentVersion) {
        return S_OK;
    }
    // The agent is read into a local first, so a failed read leaves the current member alone. A
    // successful read that yields no object clears the member.
    ComPtr<IStreetDirectionsAgent> agent;
    hr = ExtraSafeReadObject(agent.GetAddressOf(), stream);
    if (FAILED(hr)) {
        return hr;
    }
    streetDirectionsAgent_ = std::move(agent);
    return S_OK;
}

// ---- Units read by every form: checked before they are stored, so the factors always are the stored
// units' own.

HRESULT TQVRPSolver::TakeTimeFieldUnits(LONG units) noexcept {
    const HRESULT hr = ValidateTimeFieldUnits(units);
    if (SUCCEEDED(hr)) {
        // Stored only once the check has passed, so a refused unit leaves the former one in place.
        // The stream, XML and JSON loaders all go through here.
        timeFieldUnits_ = units;
    }
    return hr;
}

// Follows the same rule as the time units: check first, store on success, and return the check's
// error otherwise.
HRESULT TQVRPSolver::TakeDistanceFieldUnits(LONG units) noexcept {
    const HRESULT hr = ValidateDistanceFieldUnits(units);
    if (SUCCEEDED(hr)) {
        distanceFieldUnits_ = units;
    }
    return hr;
}

// ---- XML

HRESULT TQVRPSolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The first callback has nothing to add and just reports success; the solver's own elements
    // come from the second.
    return SerializeDerived(
        data, kClassNameText, [] { return S_OK; }, [&] { return SerializeVRPElements(data); });
}

// Writes enumerations by name and the other settings by value, stopping at the first error. One
// string is reused for all the names, so each name must be fetched directly before the element
// that uses it.
HRESULT TQVRPSolver::SerializeVRPElements(IXMLSerializeData* data) noexcept {
    HxCore::BString name;
    HRESULT hr = EnumerationNameText(kOutputLineNames, outputLines_, name);
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlOutputLines, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDate(kXmlDefaultDate, defaultDate_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameText(kTQUnitsNames, distanceFieldUnits_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlDistanceFieldUnits, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlExcessTransitTimePenaltyFactor, excessTransitTimePenaltyFactor_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlTimeWindowViolationPenaltyFactor, timeWindowViolationPenaltyFactor_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlRouteZonesDistancePenaltyFactor, routeZonesDistancePenaltyFactor_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlRouteSeedPointsDistancePenaltyFactor, routeSeedPointsDistancePenaltyFactor_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddInteger(kXmlCapacityCount, capacityCount_);
    }
    if (SUCCEEDED(hr)) {
        // Writes the flag as it stands, without the adjustment that SaveSettingsRows makes for
        // stream version 1.
        hr = data->AddBoolean(kXmlGenerateInternalRouteContext, generateInternalRouteContext_);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameText(kODCostMatrixTypeNames, internalODCostMatrixType_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlInternalODCostMatrixType, name);
    }
    if (SUCCEEDED(hr)) {
        hr = EnumerationNameText(kTQUnitsNames, timeFieldUnits_, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlTimeFieldUnits, name);
    }
    // Without an agent the element is left out altogether, and DeserializeVRPElements then skips
    // its agent step.
    if (SUCCEEDED(hr) && streetDirectionsAgent_) {
        hr = data->AddObject(kXmlAgent, streetDirectionsAgent_.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlInputDateTimeFieldsAreUtc, inputDateTimeFieldsAreUTC_);
    }
    return hr;
}

HRESULT TQVRPSolver::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // The reset has to come before the elements are read. An element that is absent leaves its
    // member untouched, so without it a reused solver would keep settings from its earlier state.
    ResetSettings();
    return DeserializeDerived(data, [&] { return DeserializeVRPElements(data); });
}

HRESULT TQVRPSolver::DeserializeVRPElements(IXMLSerializeData* data) noexcept {
    // An enumeration name the parser does not know leaves the default.
    HRESULT hr = ReadXmlEnumeration(data, kXmlOutputLines, OutputLineFromName, &outputLines_);
    // A negative index means that the element is absent. The tests below look an element up only
    // while hr is good, so an earlier error is neither hidden nor followed by more reads.
    LONG index = -1;
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlDefaultDate)) >= 0) {
        hr = data->GetDate(index, &defaultDate_);
    }
    // Starts from the present unit, so an absent element or unknown name passes that unit through
    // the check again. Distance and time share one table of names, so a time unit given here
    // parses without trouble and it is TakeDistanceFieldUnits that refuses it.
    LONG units = distanceFieldUnits_;
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlDistanceFieldUnits, TQUnitsFromName, &units);
    }
    if (SUCCEEDED(hr)) {
        hr = TakeDistanceFieldUnits(units);
    }
    const std::pair<BSTR, double*> factors[] = {
        {kXmlExcessTransitTimePenaltyFactor, &excessTransitTimePenaltyFactor_},
        {kXmlTimeWindowViolationPenaltyFactor, &timeWindowViolationPenaltyFactor_},
        {kXmlRouteZonesDistancePenaltyFactor, &routeZonesDistancePenaltyFactor_},
        {kXmlRouteSeedPointsDistancePenaltyFactor, &routeSeedPointsDistancePenaltyFactor_},
    };
    // Each factor is found by its element name, so the order of this table does not matter. An
    // absent element leaves the member as it is, while one that cannot be read as a double fails
    // the load.
    for (const auto& [key, member] : factors) {
        if (SUCCEEDED(hr) && (index = FindXmlElement(data, key)) >= 0) {
            hr = data->GetDouble(index, member);
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlCapacityCount)) >= 0) {
        hr = data->GetInteger(index, &capacityCount_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlGenerateInternalRouteContext)) >= 0) {
        // The flag is honoured here, whereas LoadSettingsRows reads its row and then sets false.
        hr = data->GetBoolean(index, &generateInternalRouteContext_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlInternalODCostMatrixType, ODCostMatrixTypeFromName,
                                &internalODCostMatrixType_);
    }
    // Handled like the distance units: a local takes the parsed value, and the member changes only
    // through the check.
    units = timeFieldUnits_;
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlTimeFieldUnits, TQUnitsFromName, &units);
    }
    if (SUCCEEDED(hr)) {
        hr = TakeTimeFieldUnits(units);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlAgent)) >= 0) {
        ComPtr<IUnknown> object;
        hr = data->GetObject(index, kDocumentNamespace, kAgentTypeName, object.GetAddressOf());
        ComPtr<IStreetDirectionsAgent> agent;
        // An element that yields no object is accepted and leaves agent null, which then clears
        // the member. An object that lacks the agent interface fails the load, while the JSON
        // reader lets that pass.
        if (SUCCEEDED(hr) && object) {
            hr = object->QueryInterface(IID_PPV_ARGS(agent.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            streetDirectionsAgent_ = std::move(agent);
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlInputDateTimeFieldsAreUtc)) >= 0) {
        hr = data->GetBoolean(index, &inputDateTimeFieldsAreUTC_);
    }
    return hr;
}

// ---- JSON

HRESULT TQVRPSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    // The first callback adds nothing. The context is captured for the second, which hands it on
    // to the agent's own serialization.
    return SerializeDerivedJSON(
        context, writer, kClassNameText, [] { return S_OK; },
        [&] { return SerializeVRPMembers(context, writer); });
}

HRESULT TQVRPSolver::SerializeVRPMembers(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    // The first write that fails is returned: an object that lost a key must not pass for a whole one,
    // since loading it would put the key's default in place of the saved value.
    HRESULT hr = S_OK;
    HxCore::BString name;
    // Runs a step only while no earlier one has failed, so hr keeps the first error and the
    // sequence below needs no checks of its own.
    const auto write = [&](auto&& step) {
        if (SUCCEEDED(hr)) {
            hr = step();
        }
    };
    // Looking up the name and writing it are two separate steps, so a failed lookup also skips the
    // write. Otherwise the text left in the shared string by the previous enumeration could go out
    // under this key.
    const auto writeName = [&](const auto& names, LONG value, const auto& key) {
        write([&] { return EnumerationNameText(names, value, name); });
        write([&] { return writer->WriteString(key, name); });
    };
    writeName(kOutputLineNames, outputLines_, kJsonOutputLines);
    write([&] { return writer->WriteDate(kJsonDefaultDate, defaultDate_); });
    writeName(kTQUnitsNames, distanceFieldUnits_, kJsonDistanceFieldUnits);
    write([&] {
        return writer->WriteDouble(kJsonExcessTransitTimePenaltyFactor, excessTransitTimePenaltyFactor_);
    });
    write([&] {
        return writer->WriteDouble(kJsonTimeWindowViolationPenaltyFactor, timeWindowViolationPenaltyFactor_);
    });
    write([&] {
        return writer->WriteDouble(kJsonRouteZonesDistancePenaltyFactor, routeZonesDistancePenaltyFactor_);
    });
    write([&] {
        return writer->WriteDouble(kJsonRouteSeedPointsDistancePenaltyFactor,
                                   routeSeedPointsDistancePenaltyFactor_);
    });
    write([&] { return writer->WriteInteger(kJsonCapacityCount, capacityCount_); });
    write([&] {
        return writer->WriteBoolean(kJsonGenerateInternalRouteContext, generateInternalRouteContext_);
    });
    writeName(kODCostMatrixTypeNames, internalODCostMatrixType_, kJsonInternalODCostMatrixType);
    writeName(kTQUnitsNames, timeFieldUnits_, kJsonTimeFieldUnits);
    // The key is left out when there is no agent; DeserializeVRPMembers reads an absent key as no
    // agent.
    if (streetDirectionsAgent_) {
        write([&] {
            return OLM::JSONSerializeAddObject(writer, kJsonAgent, streetDirectionsAgent_.Get(), context);
        });
    }
    write([&] { return writer->WriteBoolean(kJsonInputDateTimeFieldsAreUtc, inputDateTimeFieldsAreUTC_); });
    return hr;
}

HRESULT TQVRPSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    // The class name is passed to the base reader here, which the XML form does not do.
    return DeserializeDerivedJSON(context, reader, kClassNameText,
                                  [&] { return DeserializeVRPMembers(context, reader); });
}

HRESULT TQVRPSolver::DeserializeVRPMembers(IUnknown* context, IJSONObjectReader* reader) noexcept {
    // A member that is missing or cannot be read keeps its default; the units are the exception below.
    (void)ReadJsonEnumeration(reader, kJsonOutputLines, OutputLineFromName, &outputLines_);
    (void)reader->ReadDate(kJsonDefaultDate, &defaultDate_, nullptr);
    // A unit of the wrong kind fails as it does in XML: kept with the factors of another unit, every
    // distance and time of a solve would be converted wrongly.
    LONG units = distanceFieldUnits_;
    (void)ReadJsonEnumeration(reader, kJsonDistanceFieldUnits, TQUnitsFromName, &units);
    // The check runs even when the member was absent or unreadable, in which case it sees the unit
    // the solver already has. This step and the one for time units are the two that can make this
    // method fail.
    HRESULT hr = TakeDistanceFieldUnits(units);
    if (FAILED(hr)) {
        return hr;
    }
    (void)reader->ReadDouble(kJsonExcessTransitTimePenaltyFactor, &excessTransitTimePenaltyFactor_, nullptr);
    (void)reader->ReadDouble(kJsonTimeWindowViolationPenaltyFactor, &timeWindowViolationPenaltyFactor_,
                             nullptr);
    (void)reader->ReadDouble(kJsonRouteZonesDistancePenaltyFactor, &routeZonesDistancePenaltyFactor_,
                             nullptr);
    (void)reader->ReadDouble(kJsonRouteSeedPointsDistancePenaltyFactor,
                             &routeSeedPointsDistancePenaltyFactor_, nullptr);
    (void)reader->ReadInteger(kJsonCapacityCount, &capacityCount_, nullptr);
    (void)reader->ReadBoolean(kJsonGenerateInternalRouteContext, &generateInternalRouteContext_, nullptr);
    (void)ReadJsonEnumeration(reader, kJsonInternalODCostMatrixType, ODCostMatrixTypeFromName,
                              &internalODCostMatrixType_);
    // The local is loaded afresh with the time unit. Without this, an absent time member would
    // send the distance unit to the time check.
    units = timeFieldUnits_;
    (void)ReadJsonEnumeration(reader, kJsonTimeFieldUnits, TQUnitsFromName, &units);
    hr = TakeTimeFieldUnits(units);
    if (FAILED(hr)) {
        return hr;
    }
    // The agent is optional: a failed read, an empty object or one without the agent interface all
    // leave agent null, and the load continues.
    ComPtr<IUnknown> object;
    ComPtr<IStreetDirectionsAgent> agent;
    if (SUCCEEDED(OLM::JSONSerializeGetObject(reader, kJsonAgent, kAgentTypeName, context,
                                              object.GetAddressOf(), nullptr)) &&
        object) {
        (void)object->QueryInterface(IID_PPV_ARGS(agent.GetAddressOf()));
    }
    // Stored in every case, so a document without a usable agent clears the one held before. The
    // XML reader differs: with no agent element it does not touch the member.
    streetDirectionsAgent_ = std::move(agent);
    (void)reader->ReadBoolean(kJsonInputDateTimeFieldsAreUtc, &inputDateTimeFieldsAreUTC_, nullptr);
    // Results of the other reads were discarded on purpose, so reaching this point means that both
    // units passed their checks, not that each member was present.
    return S_OK;
}

}  // namespace meridane
