/*
 * Supplies the solve steps with helpers for location rows: names for messages, rows keyed by
 * object id, status copied back to input rows, and distances in metres. A status copied back
 * passes through three stages: CopyLocationStatus gathers statuses from the internal class, writes
 * them to the selected input rows, and hands each row with a reportable status to
 * AddStatusMessage, which gets its name from GetLocationDisplayName. DistanceInMeters settles the
 * spatial reference and units, and leaves the spherical case to GreatCircleMeters. No state is
 * kept between calls. Failures are mostly returned as HRESULTs, but the map loaders throw
 * std::bad_alloc and the distance functions answer 0.0.
 */
#include "solver/LocationUtilities.h"

#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"
#include "solver/LocationLoader.h"

namespace meridane {

namespace {

// The standard parameters of 64-bit FNV. Another value in either one changes the bucket order, and
// so the iteration order, of each map that uses ObjectIdHash.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Used both for the arc length and, times pi, for the antipodal constant below; the two must
// change together.
constexpr double kEarthRadiusMeters = 6378137.0;
// Half the great circle of that sphere: the distance of antipodes.
constexpr double kAntipodalMeters = 20037508.342789244;

constexpr std::u16string_view kNetworkLocationFields[] = {
    u"SourceID", u"SourceOID", u"PosAlong", u"SideOfEdge", u"CurbApproach",
    u"Status",   u"SnapX",     u"SnapY",    u"SnapZ",      u"DistanceToNetworkInMeters",
};

// The value as text: texts as they are, other values converted; empty for what does not convert.
HRESULT ValueText(const VARIANT& value, HxCore::String* text) noexcept {
    // Conversion works on a copy, so the caller's variant keeps its type.
    HxCore::Variant converted(value);
    // An error variant carrying E_OUTOFMEMORY is reported as a failure; otherwise it would pass
    // for a value without text.
    if (converted.vt == VT_ERROR && converted.scode == E_OUTOFMEMORY) {
        return E_OUTOFMEMORY;
    }
    // A failed conversion still returns S_OK with empty text, which GetLocationDisplayName takes
    // as the sign to fall back to the object id.
    if (converted.vt != VT_BSTR && FAILED(converted.ChangeType(VT_BSTR))) {
        return text->Assign(u"") ? S_OK : E_OUTOFMEMORY;
    }
    return text->Assign(platform::com::BstrView(converted.bstrVal)) ? S_OK : E_OUTOFMEMORY;
}

// A status value as a 32-bit integer; 0 when it is empty or does not convert.
int32_t StatusOf(const VARIANT& value) noexcept {
    HxCore::Variant converted(value);
    // Empty and null are caught before the conversion, and a text such as "abc" fails in it; both
    // end as 0, for which StatusMessage has no message.
    if (converted.IsEmptyOrNull() || FAILED(converted.ChangeType(VT_I4))) {
        return 0;
    }
    return converted.lVal;
}

// The message of a copied status, or 0 for a status that has none.
uint16_t StatusMessage(int32_t status) noexcept {
    // Statuses outside the listed ones, 0 and 4 among them, are copied to the row without a
    // message.
    switch (status) {
        case 1:
            return kMsgLocationUnlocated;
        case 2:
            return kMsgLocationWithoutElement;
        case 3:
            return kMsgLocationNotTraversable;
        case 5:
            return kMsgLocationNotReached;
        default:
            return 0;
    }
}

// Formats the message with the row's display name as first insert and the class name as second.
// What the message list answers is returned as it is, so a refused message ends the copying in
// CopyLocationStatus.
HRESULT AddStatusMessage(
    IRow* row, LONG nameField, std::u16string_view className, uint16_t id, IGPMessages* messages) noexcept {
    HxCore::String name;
    LONG oid = 0;
    HRESULT hr = GetLocationDisplayName(row, nameField, &name, &oid);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), name.View(), className)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    HxCore::BString description;
    if (FAILED(description.Assign(text.View()))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return messages->AddText(description);
}

}  // namespace

HRESULT FindFieldIndex(ITable* table, std::u16string_view name, LONG* index) noexcept {
    *index = -1;
    HxCore::BString text;
    HRESULT hr = text.Assign(name);
    // When the name cannot be made the table is not asked, and *index stays at the -1 set above;
    // callers must look at the HRESULT before reading -1 as a missing field.
    if (SUCCEEDED(hr)) {
        hr = table->FindField(text, index);
    }
    return hr;
}

HRESULT FindClassByName(IClassContainer* classes, std::u16string_view name, IUnknown** found) noexcept {
    *found = nullptr;
    HxCore::BString text;
    HRESULT hr = text.Assign(name);
    if (SUCCEEDED(hr)) {
        hr = classes->get_ClassByName(text, found);
    }
    return hr;
}

size_t ObjectIdHash::operator()(int32_t oid) const noexcept {
    // Going through an unsigned type makes the shifts bring in zeros for negative ids too.
    const auto bits = static_cast<uint32_t>(oid);
    uint64_t hash = kFnvOffsetBasis;
    // One byte per round, XOR before multiply, which is what makes it FNV-1a. Id 258 (0x0102)
    // feeds the bytes 2, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) {
        hash ^= (bits >> shift) & 0xFFu;
        hash *= kFnvPrime;
    }
    return static_cast<size_t>(hash);
}

HRESULT GetClassTableName(IObjectClass* locationClass, HxCore::String* name) noexcept {
    if (!locationClass) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    HxCore::BString tableName;
    const HRESULT hr = locationClass->get_Name(&tableName);
    if (FAILED(hr)) {
        return hr;
    }
    if (!name->Assign(tableName.View())) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return S_OK;
}

// Each step runs only if those before it succeeded, and a single check afterwards returns the
// first failure. A missing row or a missing "Name" field is no failure: the value stays empty and
// the unnamed text is used.
HRESULT GetLocationName(ITable* locationClass, LONG objectId, HxCore::String* name) noexcept {
    if (!locationClass || !name || objectId < 1) {
        return E_INVALIDARG;
    }
    ComPtr<IRow> row;
    HRESULT hr = locationClass->GetRow(objectId, row.GetAddressOf());
    LONG field = -1;
    if (SUCCEEDED(hr) && row) {
        hr = locationClass->FindField(HxCore::BString(u"Name"), &field);
    }
    HxCore::Variant value;
    if (SUCCEEDED(hr) && row && field >= 0) {
        hr = row->get_Value(field, &value);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Only a non-empty text counts. A number in the field is not converted here, unlike in
    // GetLocationDisplayName.
    if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0) {
        return name->Assign(platform::com::BstrView(value.bstrVal)) ? S_OK : E_OUTOFMEMORY;
    }
    return name->Format(LoadMessageText(kMsgUnnamedLocation), static_cast<int32_t>(objectId)) ? S_OK
                                                                                              : E_OUTOFMEMORY;
}

HRESULT GetLocationDisplayName(IRow* row, LONG nameField, HxCore::String* name, LONG* oid) noexcept {
    if (!row || !name || !oid) {
        return E_POINTER;
    }
    // The id is read first because the caller gets it in either case and the fallback name is
    // built from it.
    HRESULT hr = row->get_OID(oid);
    if (FAILED(hr)) {
        return hr;
    }
    if (nameField >= 0) {
        HxCore::Variant value;
        // A field that cannot be read is not an error here; the row is then named by its id. Only
        // a failure of ValueText, which means memory ran out, is returned.
        if (SUCCEEDED(row->get_Value(nameField, &value))) {
            HxCore::String text;
            if (FAILED(hr = ValueText(value, &text))) {
                return hr;
            }
            if (!text.IsEmpty()) {
                *name = std::move(text);
                return S_OK;
            }
        }
    }
    HxCore::String number;
    // The id is turned into text first and then inserted as text: 17 becomes "17", then "OID 17".
    if (!number.Format(u"%d", *oid) ||
        !name->FormatMessage(LoadMessageText(kMsgOidDisplayName), number.View())) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool IsNetworkLocationField(std::u16string_view name) noexcept {
    for (const std::u16string_view field : kNetworkLocationFields) {
        if (platform::text::EqualsNoCase(name, field)) {
            return true;
        }
    }
    return false;
}

LocationsByObjectId LoadLocationsByObjectId(ITable* locationClass, const LocationRowReader& read) {
    LocationsByObjectId locations;
    if (!locationClass) {
        return locations;
    }
    // Memory that runs out is not a class without locations: every row would be taken for unlocated.
    const auto fail = [](HRESULT hr) {
        // Tells the two kinds of failure apart: out of memory leaves as an exception, any other
        // failure comes back as true for the caller to handle.
        if (hr == E_OUTOFMEMORY) {
            throw std::bad_alloc();
        }
        return FAILED(hr);
    };
    LONG oidField = -1;
    HxCore::BString oidName;
    // Neither look-up ends the load for a reason other than memory. Without the name of the id
    // field, the reader is called with -1 as the field index.
    if (!fail(locationClass->get_OIDFieldName(&oidName))) {
        (void)fail(locationClass->FindField(oidName, &oidField));
    }
    std::vector<solver::SearchLocation> records;
    // Records gathered before a failed read are dropped, so a caller never sees a partly filled
    // map.
    if (fail(read(locationClass, oidField, &records))) {
        return locations;
    }
    for (const solver::SearchLocation& record : records) {
        // Records with TargetCount 7, 9 and 7 give two entries, that of 7 coming from the third
        // record.
        locations.insert_or_assign(record.TargetCount, record);
    }
    return locations;
}

LocationsByObjectId LoadLocationsByObjectId(ITable* locationClass, INetworkQuery* query) {
    // The lambda holds the query as a plain pointer and is used only during this call, so it takes
    // no reference.
    return LoadLocationsByObjectId(locationClass, [query](ITable* table, LONG targetCountField,
                                                          std::vector<solver::SearchLocation>* records) {
        return LoadLocationRecords(query, table, targetCountField, records);
    });
}

// Works in two passes joined by a table keyed by input object id. If internal row 5 has status 3
// and maps to the selected input row 12, the first pass keeps 12 -> 3; the second writes 3 into
// row 12 and adds the message for a location that cannot be traversed.
HRESULT CopyLocationStatus(ITable* inputClass,
                           ITable* internalClass,
                           std::u16string_view className,
                           LONG nameField,
                           IGPMessages* messages,
                           const ElementIdHashTable<int32_t>& internalToInput,
                           const ElementIdHashTable<bool>& selection) noexcept {
    LONG inputStatus = -1;
    LONG internalStatus = -1;
    if (!inputClass || !internalClass) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    // A look-up that failed (out of memory) is returned as it is, not taken for a missing field.
    if (HRESULT hr = FindFieldIndex(inputClass, u"Status", &inputStatus);
        FAILED(hr) || FAILED(hr = FindFieldIndex(internalClass, u"Status", &internalStatus))) {
        return hr;
    }
    if (inputStatus < 0 || internalStatus < 0) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    const auto selected = [&](int32_t inputOid) {
        // An id that is absent from the selection and one stored with false are both left out.
        bool takesPart = false;
        return selection.find(static_cast<uint32_t>(inputOid), &takesPart) && takesPart;
    };

    // The status of each selected input row, from its internal row.
    using StatusTable = ElementIdHashTable<int32_t>;
    // The table comes from NewOrThrow and has to be released through its own Delete, hence the
    // custom deleter.
    std::unique_ptr<StatusTable, decltype(&StatusTable::Delete)> kept(nullptr, &StatusTable::Delete);
    try {
        kept.reset(platform::mem::NewOrThrow<StatusTable>());
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = internalClass->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
    ComPtr<IRow> row;
    // The loop runs while NextRow answers S_OK. S_FALSE marks the end and is not a failure, so it
    // passes the FAILED check after the loop.
    while (SUCCEEDED(hr) && (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK) {
        LONG internalOid = 0;
        if (FAILED(hr = row->get_OID(&internalOid))) {
            break;
        }
        int32_t inputOid = 0;
        // Internal rows that stand for no input row, or for one outside the selection, are passed
        // over before their status is read.
        if (!internalToInput.find(static_cast<uint32_t>(internalOid), &inputOid) || !selected(inputOid)) {
            continue;
        }
        HxCore::Variant status;
        if (FAILED(hr = row->get_Value(internalStatus, &status))) {
            break;
        }
        kept->set(static_cast<uint32_t>(inputOid), StatusOf(status), &hr);
        if (FAILED(hr)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }

    // Every selected input row takes its kept status (0 without one).
    cursor.Reset();
    // Begins only after the first pass has read the whole internal class, so a failure there
    // leaves the input rows unwritten. The search cursor is released before this one is opened.
    hr = inputClass->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    while (SUCCEEDED(hr) && (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK) {
        LONG inputOid = 0;
        if (FAILED(hr = row->get_OID(&inputOid))) {
            break;
        }
        if (!selected(inputOid)) {
            continue;
        }
        // Stays 0 when the first pass kept nothing for this row, which overwrites a status left
        // from an earlier solve.
        int32_t status = 0;
        (void)kept->find(static_cast<uint32_t>(inputOid), &status);
        // put_Value changes the row object and UpdateRow stores it through the cursor. Both come
        // before the message, so a failing message list leaves this row already written.
        if (FAILED(hr = row->put_Value(inputStatus, HxCore::Variant(status))) ||
            FAILED(hr = cursor->UpdateRow(row.Get()))) {
            break;
        }
        const uint16_t message = StatusMessage(status);
        // A name field of -1 turns the messages off altogether, although GetLocationDisplayName
        // could name the row by its id.
        if (message != 0 && nameField != -1 && messages &&
            FAILED(hr = AddStatusMessage(row.Get(), nameField, className, message, messages))) {
            break;
        }
    }
    // S_FALSE from the end of the cursor is the normal outcome and becomes S_OK.
    return hr == S_FALSE ? S_OK : hr;
}

// Every failure gives 0.0, so a caller cannot tell it from two points that coincide.
double DistanceInMeters(IPoint* from, IPoint* to) noexcept {
    if (!from || !to) {
        return 0.0;
    }
    ComPtr<ISpatialReference> reference;
    if (FAILED(from->get_SpatialReference(reference.GetAddressOf())) || !reference) {
        return 0.0;
    }
    ComPtr<IClone> copy;
    ComPtr<IClone> source;
    ComPtr<IPoint> projected;
    // Project changes the point it is called on, so a clone is projected and the caller's point
    // keeps its coordinates and reference.
    if (FAILED(to->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) || !source ||
        FAILED(source->Clone(copy.GetAddressOf())) || !copy ||
        FAILED(copy->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()))) || !projected ||
        FAILED(projected->Project(reference.Get()))) {
        return 0.0;
    }
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    if (FAILED(from->QueryCoords(&x1, &y1)) || FAILED(projected->QueryCoords(&x2, &y2))) {
        return 0.0;
    }
    ComPtr<IProjectedCoordinateSystem> projectedSystem;
    if (SUCCEEDED(reference->QueryInterface(IID_PPV_ARGS(projectedSystem.GetAddressOf()))) &&
        projectedSystem) {
        double metersPerUnit = 0.0;
        if (FAILED(projectedSystem->get_MetersPerUnit(&metersPerUnit)) || metersPerUnit < 0.0) {
            return 0.0;
        }
        // With offsets of 3 and 4 feet and 0.3048 metres per unit this gives 5 * 0.3048 = 1.524.
        return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)) * metersPerUnit;
    }
    ComPtr<IGeographicCoordinateSystem> geographic;
    if (FAILED(reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()))) || !geographic) {
        return 0.0;
    }
    double radiansPerUnit = 0.0;
    if (FAILED(geographic->get_RadiansPerUnit(&radiansPerUnit))) {
        return 0.0;
    }
    // On a geographic reference x is the longitude and y the latitude, in the reference's angular
    // unit; the factor turns them into radians.
    return GreatCircleMeters(radiansPerUnit * x1, radiansPerUnit * y1, radiansPerUnit * x2,
                             radiansPerUnit * y2);
}

// The bracketed sum is the cosine of the longitude difference, written out. From (0, 0) to (pi/2,
// 0) the cosine is about 0, the angle pi/2 and the result about 10018754 m.
double GreatCircleMeters(double lambda1, double phi1, double lambda2, double phi2) noexcept {
    // The cosine of the central angle, in the documented order of operations.
    const double c = (std::cos(lambda2) * std::cos(lambda1) + std::sin(lambda2) * std::sin(lambda1)) *
                         std::cos(phi2) * std::cos(phi1) +
                     std::sin(phi2) * std::sin(phi1);
    // Rounding can lift the cosine of two equal points just above 1, where acos would return NaN;
    // the check for -1 below does the same for antipodes.
    if (c >= 1.0) {
        return 0.0;
    }
    if (c <= -1.0) {
        return kAntipodalMeters;
    }
    return std::acos(c) * kEarthRadiusMeters;
}

}  // namespace meridane
