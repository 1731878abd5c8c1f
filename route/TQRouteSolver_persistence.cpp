// The route solver's part of its persistence: the route property set inside the base's stream part and the
// start-time rows after it, the route elements of the XML form and the route members of the JSON form.

#include <array>
#include <cstdint>
#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/xml/xmlns.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/date_time.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// Save versions by document version: documents 0 .. 6 take the older table (65535: the document cannot
// hold the solver), later ones the current one.
constexpr LONG kCurrentSaveVersions[] = {4, 4, 4, 4, 4};
// The index is the document version, so a version 1 document gets save version 0, versions 2 and 3
// get 2, and versions 4 to 6 get 3. No row here reaches 4, so these documents hold no date-time
// synchronize row.
constexpr LONG kOlderSaveVersions[] = {65535, 0, 2, 2, 3, 3, 3};
// Documents of this version write the measured shape under the name of the plain true shape.
constexpr LONG kDocumentVersionWithoutMeasuredShape = 1;
// The stream rows that came with each version.
constexpr int16_t kStartTimeRowsVersion = 1;
// Save and LoadStartTimeRows test the same two version constants, so a row added to one must be
// added to the other under the same condition.
constexpr int16_t kSynchronizeRowVersion = 4;

// The XML and the JSON forms both pass this name to the base, so changing it changes both formats.
constexpr ConstantBstr kClassNameText(u"TQRouteSolver");

// The property set's keys.
constexpr ConstantBstr kFindBestSequenceProperty(u"FindBestSequence");
constexpr ConstantBstr kPreserveFirstStopProperty(u"PreserveFirstStop");
constexpr ConstantBstr kPreserveLastStopProperty(u"PreserveLastStop");
constexpr ConstantBstr kUseTimeWindowsProperty(u"UseTimeWindows");
constexpr ConstantBstr kCreateTraversalResultProperty(u"CreateTraversalResult");
constexpr ConstantBstr kRoutesShapeProperty(u"RoutesShape");
constexpr ConstantBstr kTimeOfDayIsUtcProperty(u"TimeOfDayIsUTC");
constexpr ConstantBstr kInputDateTimeFieldsAreUtcProperty(u"InputDateTimeFieldsAreUTC");

// RoutesShape's texts, by OutputLines value.
constexpr std::array<std::u16string_view, 4> kRoutesShapes = {u"NO_LINES", u"STRAIGHT_LINES", u"TRUE_LINES",
                                                              u"TRUE_LINES_WITH_MEASURES"};

// The XML elements and JSON keys of the route settings.
constexpr ConstantBstr kXmlOutputLines(u"OutputLines");
constexpr ConstantBstr kJsonOutputLines(u"outputLines");
constexpr ConstantBstr kXmlUseStartTime(u"UseStartTime");
constexpr ConstantBstr kJsonUseStartTime(u"useStartTime");
constexpr ConstantBstr kXmlStartTime(u"StartTime");
constexpr ConstantBstr kJsonStartTime(u"startTime");

// The first and last OLE dates.
constexpr double kFirstOleDate = -657434.0;
// The fraction keeps the times of the last day in range, while 2958466.0 is already out.
constexpr double kLastOleDate = 2958465.99999;

// A start time a document may hold: a number within the range of OLE dates. Kept: stored documents may hold a
// date before 1970, which the solve refuses with its own message when the start time is used; what is no
// date at all (not a number, infinite, out of range) is refused when it is read.
bool IsStoredStartTime(double value) noexcept {
    // Both ends are included. A comparison with NaN is false, so NaN fails here without a test of
    // its own.
    return value >= kFirstOleDate && value <= kLastOleDate;
}

constexpr ConstantBstr kXmlTimeOfDayIsUtc(u"TimeOfDayIsUTC");
constexpr ConstantBstr kJsonTimeOfDayIsUtc(u"timeOfDayIsUTC");
constexpr ConstantBstr kXmlInputDateTimeFieldsAreUtc(u"InputDateTimeFieldsAreUTC");
constexpr ConstantBstr kJsonInputDateTimeFieldsAreUtc(u"inputDateTimeFieldsAreUTC");
constexpr ConstantBstr kXmlDateTimeSynchronizeUsage(u"DateTimeSynchronizeUsage");
constexpr ConstantBstr kJsonDateTimeSynchronizeUsage(u"dateTimeSynchronizeUsage");
constexpr ConstantBstr kJsonFindBestSequence(u"findBestSequence");
constexpr ConstantBstr kJsonPreserveFirstStop(u"preserveFirstStop");
constexpr ConstantBstr kJsonPreserveLastStop(u"preserveLastStop");
constexpr ConstantBstr kJsonUseTimeWindows(u"useTimeWindows");
constexpr ConstantBstr kJsonCreateTraversalResult(u"createTraversalResult");

// Clears the error left by an earlier call before raising the new one, and reports it under
// IPersistStream. The HRESULT it returns is meant to be passed straight on by the caller.
HRESULT RaiseLoadError(HRESULT hr, uint16_t id) noexcept {
    ClearSolverError();
    return RaiseSolverErrorById(hr, id, &IPersistStream::kIid);
}

}  // namespace

// The five flags that every form writes first, in its order; the XML element names are the property keys.
struct TQRouteSolver::FlagSetting {
    BSTR property;
    BSTR jsonKey;
    // A pointer to member lets one table serve both reading and writing, applied to the current
    // solver as this->*member.
    VARIANT_BOOL TQRouteSolver::*member;
};

// The position of a row matters: the writers and the XML and JSON readers walk the table from top
// to bottom, but ApplyRoutePropertySet addresses rows by number. A new or moved row needs its
// index list adjusted too.
const TQRouteSolver::FlagSetting TQRouteSolver::kFlagSettings[kFlagSettingCount] = {
    {kFindBestSequenceProperty, kJsonFindBestSequence, &TQRouteSolver::findBestSequence_},
    {kPreserveFirstStopProperty, kJsonPreserveFirstStop, &TQRouteSolver::preserveFirstStop_},
    {kPreserveLastStopProperty, kJsonPreserveLastStop, &TQRouteSolver::preserveLastStop_},
    {kUseTimeWindowsProperty, kJsonUseTimeWindows, &TQRouteSolver::useTimeWindows_},
    {kCreateTraversalResultProperty, kJsonCreateTraversalResult, &TQRouteSolver::createTraversalResult_},
};

// outputLines_ serves as an index into kRoutesShapes, so 0 to 3 can be saved and 4 or more is
// refused with E_INVALIDARG. Save calls this before its first write, and the XML and JSON writers
// hand it to the base as their check.
HRESULT TQRouteSolver::CheckSavable() const noexcept {
    if (outputLines_ < kRoutesShapes.size()) {
        return S_OK;
    }
    ClearSolverError();
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQRouteSolver2);
}

// Zero stands for a usage that was not given; any other value is kept. The derived value depends
// on useStartTime_ and startTime_, so this must run after both have been read.
void TQRouteSolver::DeriveMissingDateTimeSynchronizeUsage() noexcept {
    if (dateTimeSynchronizeUsage_ == 0) {
        dateTimeSynchronizeUsage_ = static_cast<ULONG>(
            DeriveDateTimeSynchronizeUsage(useStartTime_ == VARIANT_TRUE ? 1 : 0, startTime_));
    }
}

// ---- Stream

HRESULT TQRouteSolver::GetSizeMax(ULARGE_INTEGER* /*size*/) noexcept {
    // No upper bound for the size is offered, so a caller cannot reserve space from this method.
    return E_NOTIMPL;
}

// Fills a new property set with the five flags, the shape's text and the two UTC settings. The
// first failure skips the remaining steps. The caller gets a reference it must release on success
// and null on failure, never a half-filled set.
HRESULT TQRouteSolver::BuildRoutePropertySet(LONG documentVersion, IPropertySet** settings) const noexcept {
    if (!settings) {
        return RaiseInvalidPointer();
    }
    *settings = nullptr;
    ComPtr<IPropertySet> built;
    HRESULT hr = CreateRunningInstance(CLSID_PropertySet, &built);
    for (const FlagSetting& flag : kFlagSettings) {
        if (SUCCEEDED(hr)) {
            // Each flag is stored as a 16-bit integer; the reader accepts VT_I2 as well as VT_BOOL
            // for it.
            hr = built->SetProperty(flag.property, HxCore::Variant(static_cast<int16_t>(this->*flag.member)));
        }
    }
    // A local copy is adjusted, so saving to an old document does not change the solver itself. In
    // a version 1 document the measured shape is written as TRUE_LINES; that document has save
    // version 0, for which ApplyRoutePropertySet turns TRUE_LINES back into the measured shape.
    ULONG shape = outputLines_;
    if (documentVersion == kDocumentVersionWithoutMeasuredShape &&
        shape == zantTQOutputLineTrueShapeWithMeasure) {
        shape = zantTQOutputLineTrueShape;
    }
    if (SUCCEEDED(hr)) {
        // The bound is tested again because this method does not call CheckSavable itself and the
        // value indexes an array.
        const HxCore::Variant text(shape < kRoutesShapes.size() ? kRoutesShapes[shape]
                                                                : std::u16string_view());
        // A variant built from text that does not end up as VT_BSTR is treated as a failed string
        // allocation.
        hr = text.vt == VT_BSTR ? built->SetProperty(kRoutesShapeProperty, text) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        // The comparison makes a plain bool of the member, so the two UTC settings are stored as
        // booleans, unlike the five flags above.
        hr = built->SetProperty(kTimeOfDayIsUtcProperty, HxCore::Variant(timeOfDayIsUTC_ == VARIANT_TRUE));
    }
    if (SUCCEEDED(hr)) {
        hr = built->SetProperty(kInputDateTimeFieldsAreUtcProperty,
                                HxCore::Variant(inputDateTimeFieldsAreUTC_ == VARIANT_TRUE));
    }
    if (SUCCEEDED(hr)) {
        *settings = built.Detach();
    }
    return hr;
}

// Reads the property set into the members one at a time, so a failure part way leaves the members
// already read with their new values. The five flags and the shape must be present; the two UTC
// settings may be missing.
HRESULT TQRouteSolver::ApplyRoutePropertySet(bool versionZero, IPropertySet* settings) noexcept {
    if (!settings) {
        return RaiseLoadError(E_INVALIDARG, kMsgInvalidArgument);
    }
    // The flags in the reader's order.
    for (const size_t i : {0, 1, 2, 4, 3}) {
        // The index list puts CreateTraversalResult (4) before UseTimeWindows (3). The order
        // decides which error comes back when several properties are missing or of the wrong type.
        const FlagSetting& flag = kFlagSettings[i];
        HxCore::Variant value;
        const HRESULT hr = settings->GetProperty(flag.property, &value);
        if (FAILED(hr)) {
            return hr;
        }
        if (value.vt != VT_I2 && value.vt != VT_BOOL) {
            return RaiseLoadError(E_UNEXPECTED, kMsgUnexpectedError);
        }
        // The variant's type selects the union member to read, and the check above has limited it
        // to these two.
        this->*flag.member = value.vt == VT_I2 ? value.iVal : value.boolVal;
    }
    HxCore::Variant shape;
    HRESULT hr = settings->GetProperty(kRoutesShapeProperty, &shape);
    if (FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = shape.vt == VT_BSTR ? platform::com::BstrView(shape.bstrVal) : u"";
    // The position of the matching text is the OutputLines value: TRUE_LINES stops the loop at 2.
    // The match is exact, including case. Running through to 4 means that no name matched, and the
    // load is refused.
    ULONG lines = 0;
    while (lines < kRoutesShapes.size() && kRoutesShapes[lines] != text) {
        ++lines;
    }
    if (lines == kRoutesShapes.size()) {
        return RaiseLoadError(E_UNEXPECTED, kMsgUnexpectedError);
    }
    // Version 0 had no plain true shape: its true lines carry measures.
    outputLines_ = versionZero && lines == zantTQOutputLineTrueShape
                       ? ULONG{zantTQOutputLineTrueShapeWithMeasure}
                       : lines;

    // The UTC settings are read leniently. A property that cannot be got becomes an empty variant,
    // which VariantChangeTypeEx converts to VARIANT_FALSE, so a set without them loads as false. A
    // value of another type is converted, and only a failed conversion ends the load.
    for (const auto& [key, member] :
         {std::pair{static_cast<BSTR>(kTimeOfDayIsUtcProperty), &timeOfDayIsUTC_},
          std::pair{static_cast<BSTR>(kInputDateTimeFieldsAreUtcProperty), &inputDateTimeFieldsAreUTC_}}) {
        HxCore::Variant value;
        if (FAILED(settings->GetProperty(key, &value))) {
            value.Clear();
        }
        if (value.vt != VT_BOOL) {
            hr = VariantChangeTypeEx(&value, &value, LOCALE_USER_DEFAULT, 0, VT_BOOL);
            if (FAILED(hr)) {
                return hr;
            }
        }
        *member = value.boolVal;
    }
    return S_OK;
}

// Reads the rows in the order Save writes them: the start time as a double, its use flag as 16
// bits and, from version 4, the synchronize usage as 32 bits. Version 0 has none of them and
// leaves the three members as they were.
HRESULT TQRouteSolver::LoadStartTimeRows(int16_t version, IStream* stream) noexcept {
    if (version < kStartTimeRowsVersion) {
        return S_OK;
    }
    double startTime = 0.0;
    HRESULT hr = HxStreamRead(stream, &startTime);
    if (FAILED(hr)) {
        return hr;
    }
    // The value is tested before it is assigned, so a refused number never reaches startTime_.
    if (!IsStoredStartTime(startTime)) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    startTime_ = startTime;
    int16_t useStartTime = 0;
    hr = HxStreamRead(stream, &useStartTime);
    if (FAILED(hr)) {
        return hr;
    }
    useStartTime_ = useStartTime;
    // The reset makes the next call derive the usage from the two rows just read; without it, a
    // usage the solver already had would be kept. Versions 1 to 3 end with this derived value, and
    // version 4 replaces it with the stored one.
    dateTimeSynchronizeUsage_ = 0;
    DeriveMissingDateTimeSynchronizeUsage();
    if (version < kSynchronizeRowVersion) {
        return S_OK;
    }
    uint32_t usage = 0;
    hr = HxStreamRead(stream, &usage);
    if (FAILED(hr)) {
        return hr;
    }
    // The value is unsigned, so one upper bound is enough to check the range.
    if (usage > zantTQDateTimeSynchronizeToDayOfWeek) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    dateTimeSynchronizeUsage_ = usage;
    return S_OK;
}

// Reads in the order of Save: the version word, the base's part with the property set inside it,
// then the start-time rows. The stream is sequential, so a changed order or row size would shift
// everything read after it.
HRESULT TQRouteSolver::Load(IStream* stream) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    uint16_t stored = 0;
    HRESULT hr = HxStreamRead(stream, &stored);
    if (FAILED(hr)) {
        return hr;
    }
    const int16_t version = static_cast<int16_t>(stored);
    // A version newer than this code knows is refused before the rest is read, since its layout is
    // unknown here.
    if (version > static_cast<int16_t>(kStreamVersion)) {
        return RaiseLoadError(E_FAIL, kMsgGeneralFunctionFailure);
    }
    ComPtr<IPropertySet> settings;
    hr = LoadSolverSettings(version, stream, settings.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // Only version 0 needs the shape translated; later versions store the two true shapes
        // under names of their own.
        hr = ApplyRoutePropertySet(version == 0, settings.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = LoadStartTimeRows(version, stream);
    }
    return hr;
}

// Everything that can be refused is checked or built before the first write, so an invalid shape
// or a failed property set leaves the stream untouched.
HRESULT TQRouteSolver::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    const LONG documentVersion = HxStreamGetDocumentVersion(stream);
    // Two numbers are in play from here on: the document version, which chooses the shape's name,
    // and the save version taken from the tables, which chooses the rows. A version 5 document
    // gives save version 3.
    const LONG version = HxStreamGetVornSaveVersion(
        documentVersion, static_cast<LONG>(std::size(kCurrentSaveVersions)), kCurrentSaveVersions,
        static_cast<LONG>(std::size(kOlderSaveVersions)), kOlderSaveVersions);
    // A document that cannot hold the solver counts as a success with nothing written, not even
    // the version word.
    if (platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    HRESULT hr = CheckSavable();
    ComPtr<IPropertySet> settings;
    if (SUCCEEDED(hr)) {
        hr = BuildRoutePropertySet(documentVersion, settings.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<uint16_t>(version));
    }
    if (SUCCEEDED(hr)) {
        hr = SaveSolverSettings(version, stream, clearDirty, settings.Get());
    }
    // Save version 3 writes the start time and its flag and stops there; version 4 goes on to the
    // synchronize usage below.
    if (SUCCEEDED(hr) && version >= kStartTimeRowsVersion) {
        hr = HxStreamWrite(stream, startTime_);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int16_t>(useStartTime_));
        }
    }
    if (SUCCEEDED(hr) && version >= kSynchronizeRowVersion) {
        hr = HxStreamWrite(stream, static_cast<uint32_t>(dateTimeSynchronizeUsage_));
    }
    return hr;
}

// ---- XML

HRESULT TQRouteSolver::Serialize(IXMLSerializeData* data) noexcept {
    // The null test comes first because the element writer passed on below uses data directly.
    if (!data) {
        return E_POINTER;
    }
    return SerializeDerived(
        data, kClassNameText, [&] { return CheckSavable(); }, [&] { return SerializeRouteElements(data); });
}

// The two enumerations are written by name rather than by number, so the name tables are part of
// the format. The first failure stops the chain, and its HRESULT is returned.
HRESULT TQRouteSolver::SerializeRouteElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    for (const FlagSetting& flag : kFlagSettings) {
        if (SUCCEEDED(hr)) {
            hr = data->AddBoolean(flag.property, this->*flag.member);
        }
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = name.Assign(EnumerationValueName(kOutputLineNames, static_cast<int32_t>(outputLines_)));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlOutputLines, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlUseStartTime, useStartTime_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddDouble(kXmlStartTime, startTime_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlTimeOfDayIsUtc, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        // The string that held the shape's name is reused; its earlier content has already been
        // handed to AddString.
        hr = name.Assign(
            EnumerationValueName(kDateTimeSynchronizeNames, static_cast<int32_t>(dateTimeSynchronizeUsage_)));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlDateTimeSynchronizeUsage, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlInputDateTimeFieldsAreUtc, inputDateTimeFieldsAreUTC_);
    }
    return hr;
}

// A missing element, for which the index is negative, leaves its member untouched, so older or
// shorter XML still loads. An element that is found but cannot be read ends the reading with its
// error.
HRESULT TQRouteSolver::DeserializeRouteElements(IXMLSerializeData* data) noexcept {
    HRESULT hr = S_OK;
    LONG index = -1;
    for (const FlagSetting& flag : kFlagSettings) {
        // The search is done inside the condition, so it is skipped once an earlier element has
        // failed.
        if (SUCCEEDED(hr) && (index = FindXmlElement(data, flag.property)) >= 0) {
            hr = data->GetBoolean(index, &(this->*flag.member));
        }
    }
    // Kept: an unknown name leaves the default.
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlOutputLines, OutputLineFromName, &outputLines_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlUseStartTime)) >= 0) {
        hr = data->GetBoolean(index, &useStartTime_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlStartTime)) >= 0) {
        // A local takes the number first, so startTime_ changes only after the value has passed
        // its check.
        double startTime = 0.0;
        hr = data->GetDouble(index, &startTime);
        if (SUCCEEDED(hr) && !IsStoredStartTime(startTime)) {
            // The setter refuses it with the message of its range.
            hr = CheckTimeOfDayValue(startTime, &IID_ITQTimeAwareSolverSettings3);
        }
        if (SUCCEEDED(hr)) {
            startTime_ = startTime;
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlTimeOfDayIsUtc)) >= 0) {
        hr = data->GetBoolean(index, &timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlInputDateTimeFieldsAreUtc)) >= 0) {
        hr = data->GetBoolean(index, &inputDateTimeFieldsAreUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlDateTimeSynchronizeUsage, DateTimeSynchronizeFromName,
                                &dateTimeSynchronizeUsage_);
    }
    return hr;
}

HRESULT TQRouteSolver::Deserialize(IXMLSerializeData* data) noexcept {
    return DeserializeDerived(data, [&] {
        // The route elements come first and the derivation second: XML without a synchronize usage
        // then gets one that fits the start time just read, and XML that names a nonzero one keeps
        // it.
        const HRESULT hr = DeserializeRouteElements(data);
        if (SUCCEEDED(hr)) {
            DeriveMissingDateTimeSynchronizeUsage();
        }
        return hr;
    });
}

// ---- JSON

HRESULT TQRouteSolver::SerializeRouteMembers(IJSONObjectWriter* writer) const noexcept {
    // Writes the same settings as the XML form, under the JSON keys, but with the input fields'
    // UTC setting before the synchronize usage rather than after it.
    HRESULT hr = S_OK;
    for (const FlagSetting& flag : kFlagSettings) {
        if (SUCCEEDED(hr)) {
            hr = writer->WriteBoolean(flag.jsonKey, this->*flag.member);
        }
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = name.Assign(EnumerationValueName(kOutputLineNames, static_cast<int32_t>(outputLines_)));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonOutputLines, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonUseStartTime, useStartTime_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteDouble(kJsonStartTime, startTime_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonTimeOfDayIsUtc, timeOfDayIsUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonInputDateTimeFieldsAreUtc, inputDateTimeFieldsAreUTC_);
    }
    if (SUCCEEDED(hr)) {
        hr = name.Assign(
            EnumerationValueName(kDateTimeSynchronizeNames, static_cast<int32_t>(dateTimeSynchronizeUsage_)));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonDateTimeSynchronizeUsage, name);
    }
    return hr;
}

HRESULT TQRouteSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    return SerializeDerivedJSON(
        context, writer, kClassNameText, [&] { return CheckSavable(); },
        [&] { return SerializeRouteMembers(writer); });
}

// Returns nothing because no member can make the reading fail: each result is dropped on purpose.
// The XML reader, in contrast, passes such errors on.
void TQRouteSolver::DeserializeRouteMembers(IJSONObjectReader* reader) noexcept {
    // A member that is missing or of another kind keeps its default.
    for (const FlagSetting& flag : kFlagSettings) {
        (void)reader->ReadBoolean(flag.jsonKey, &(this->*flag.member), nullptr);
    }
    (void)ReadJsonEnumeration(reader, kJsonOutputLines, OutputLineFromName, &outputLines_);
    (void)reader->ReadBoolean(kJsonUseStartTime, &useStartTime_, nullptr);
    // A start time that is no date is a member of another kind.
    double startTime = 0.0;
    // Zero is itself a valid OLE date, so the value alone cannot show whether the member was
    // there; this flag does.
    VARIANT_BOOL found = VARIANT_FALSE;
    if (SUCCEEDED(reader->ReadDouble(kJsonStartTime, &startTime, &found)) && found == VARIANT_TRUE &&
        IsStoredStartTime(startTime)) {
        startTime_ = startTime;
    }
    (void)reader->ReadBoolean(kJsonTimeOfDayIsUtc, &timeOfDayIsUTC_, nullptr);
    (void)reader->ReadBoolean(kJsonInputDateTimeFieldsAreUtc, &inputDateTimeFieldsAreUTC_, nullptr);
    (void)ReadJsonEnumeration(reader, kJsonDateTimeSynchronizeUsage, DateTimeSynchronizeFromName,
                              &dateTimeSynchronizeUsage_);
}

HRESULT TQRouteSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    return DeserializeDerivedJSON(context, reader, kClassNameText, [&] {
        // The callback reports success whatever the members held, so a failure of this method
        // comes from the base's part. The derivation must stay after the reading, since it uses
        // the start time and its flag.
        DeserializeRouteMembers(reader);
        DeriveMissingDateTimeSynchronizeUsage();
        return S_OK;
    });
}

}  // namespace meridane
