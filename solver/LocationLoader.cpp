/*
 * Turns the rows of a location table into SearchLocation records that name a network element and a
 * position on it. Load reads the rows, chains the records by source feature, then asks the network
 * for the elements of those features and assigns them. CheckOnForwardStar is a later pass over
 * such records that tests elements against restrictions, barriers and impedance, and may narrow
 * the usable directions. A bad location does not fail either pass: it is reported by message and
 * in the invalid list, as a record index or as -1 for a row without a record.
 */
#include "solver/LocationLoader.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"

#include "com/FractionAlongByBisection.h"
#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

using solver::SearchLocation;

namespace {

constexpr LCID kValueLocale = 0x400;
// The network kind whose edge positions are bisected rather than taken as linear.
constexpr ULONG kBisectedNetworkKind = 3;
// The first prime of the element-id table's primes above 1498, at the table's load factor.
constexpr int32_t kFeatureBuckets = 1531;
constexpr double kFeatureLoadFactor = 0.667;

// A value that cannot be read as a number gives the first code; text that holds no number at all,
// such as blanks, gives the second.
constexpr HRESULT kConversionFailed = MakeHResult(0x8004502Eu);
constexpr HRESULT kNoBreakValues = MakeHResult(0x8004502Fu);

constexpr uint32_t kCodeUnlocated = 0x80045006u;
constexpr uint32_t kCodeUnlocatableSource = 0x800450E9u;
constexpr uint32_t kCodeInvalidFieldValue = 0x80045022u;
// Has the same value as kCodeUnlocated, so a reader of the messages can tell the two cases apart
// by the text but not by the code.
constexpr uint32_t kCodeWithoutElement = 0x80045006u;
constexpr uint32_t kCodeNotTraversable = 0x80045007u;

// The interface T of object into *out; a null object answers E_NOINTERFACE.
template <typename T>
HRESULT As(IUnknown* object, ComPtr<T>* out) noexcept {
    out->Reset();
    if (!object) {
        return E_NOINTERFACE;
    }
    const HRESULT hr = object->QueryInterface(IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
    // A call that succeeds but hands back null also becomes E_NOINTERFACE, so after a successful
    // As the pointer can be used without a null test.
    return SUCCEEDED(hr) && !*out ? E_NOINTERFACE : hr;
}

// Returns the bare code, while Unexpected goes through RaiseSolverErrorById with a message.
HRESULT OutOfMemory() noexcept {
    return E_OUTOFMEMORY;
}

HRESULT Unexpected() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
}

bool IsBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Narrows the view without copying, so the result points into the caller's text and must not
// outlive it. Text made of blanks alone comes back empty.
std::u16string_view Trim(std::u16string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The characters of the list separator of the user's locale; "," when it reports none.
std::u16string ListSeparatorCharacters() {
    std::array<char16_t, 8> text{};
    // The returned length counts the closing null: 0 means failure and 1 an empty separator, so
    // both fall back to the comma. For ";" it is 2, and one character is kept.
    const int written = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, text.data(), text.size());
    if (written < 2) {
        return u",";
    }
    return std::u16string(text.data(), static_cast<size_t>(written - 1));
}

// Reads one number or a list and gives the largest. For [5, 10, 15] the brackets come off, the
// commas become blanks, and the tokens 5, 10 and 15 give 15. The result is written only after
// every token has converted, so a failure leaves *number as it was.
HRESULT ParseNumberText(std::u16string_view text, double* number) {
    text = Trim(text);
    std::u16string list(text);
    // The brackets come off only when something lies between them: [] stays whole and fails as a
    // token that is not a number, while [ ] turns into a blank and ends as a list without values.
    if (list.size() > 2 && list.front() == u'[' && list.back() == u']') {
        list = list.substr(1, list.size() - 2);
        std::replace(list.begin(), list.end(), u',', u' ');
    }
    // Commas inside brackets are gone by now. Where the user's separator is a comma, 5,10 is
    // therefore refused while [5,10] gives 10.
    if (list.find_first_of(ListSeparatorCharacters()) != std::u16string::npos) {
        return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput, &IID_ITQSolver);
    }
    // Starting from 0 means that a list of negative numbers gives 0, which the cutoff test in
    // ReadLocation then refuses.
    double largest = 0.0;
    bool any = false;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && IsBlank(list[at])) {
            ++at;
        }
        size_t end = at;
        while (end < list.size() && !IsBlank(list[end])) {
            ++end;
        }
        if (end == at) {
            break;
        }
        HxCore::Variant token(std::u16string_view(list).substr(at, end - at));
        // The constructor was given text, so any other type here means that the string could not
        // be allocated.
        if (token.vt != VT_BSTR) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(token.ChangeType(VT_R8, kValueLocale))) {
            return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput, &IID_ITQSolver);
        }
        largest = std::max(largest, token.dblVal);
        any = true;
        at = end;
    }
    if (!any) {
        return RaiseSolverErrorById(kNoBreakValues, kMsgInvalidBreakValues, &IID_ITQSolver);
    }
    *number = largest;
    return S_OK;
}

// The value as a double, as the start cost reads it; false when it does not convert.
bool AsDouble(const VARIANT& value, double* number) noexcept {
    // Works on a copy so that the caller's value keeps its type. On failure *number is not
    // touched, which lets ReadLocation pass a field that already holds its default.
    HxCore::Variant converted(value);
    if (FAILED(converted.ChangeType(VT_R8, kValueLocale))) {
        return false;
    }
    *number = converted.dblVal;
    return true;
}

bool AsInteger(const VARIANT& value, int32_t* number) noexcept {
    HxCore::Variant converted(value);
    if (FAILED(converted.ChangeType(VT_I4, kValueLocale))) {
        return false;
    }
    *number = converted.lVal;
    return true;
}

// Tested before a conversion, so that a missing value counts as absent and is not taken for a
// number.
bool IsEmptyValue(const VARIANT& value) noexcept {
    return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

}  // namespace

HRESULT ParseNumberList(const VARIANT& value, double* number) noexcept {
    if (!number) {
        return E_POINTER;
    }
    // Values that are not strings skip the list rules and convert as one number: an integer 10
    // gives 10.0.
    if (value.vt != VT_BSTR) {
        if (!AsDouble(value, number)) {
            return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput, &IID_ITQSolver);
        }
        return S_OK;
    }
    // Parsing copies strings and can throw, which must not leave this noexcept function, so it
    // runs inside the guard.
    return GuardComCall(&IID_ITQSolver, [&]() -> HRESULT {
        return ParseNumberText(platform::com::BstrView(value.bstrVal), number);
    });
}

LocationLoader::LocationLoader() : unlocatableSources_(16) {}

LocationLoader::~LocationLoader() {
    ReleaseSources();
}

// The tables are held by plain pointers and have to be deleted before the entries that lead to
// them are cleared. The chain nodes go as well, since the tables hold indexes into them.
void LocationLoader::ReleaseSources() noexcept {
    for (SourceFeatures& source : sources_) {
        ElementIdHashTable<int32_t>::Delete(source.chains);
        source.chains = nullptr;
    }
    sources_.clear();
    chainNodes_.clear();
}

bool LocationLoader::IsUnlocatable(LONG sourceId) const noexcept {
    return std::find(unlocatableSources_.begin(), unlocatableSources_.end(), sourceId) !=
           unlocatableSources_.end();
}

// The order of the steps is fixed: ReadRows needs the field indexes and the unlocatable sources,
// AssignElements needs the chains that ReadRows builds, and ReportUnassigned needs the assigned
// elements. Entries are appended to invalid, which is not emptied here.
HRESULT LocationLoader::Load(INetworkQuery* query,
                             IGPMessages* messages,
                             bool ignoreInvalidLocations,
                             std::u16string_view className,
                             ITable* inputClass,
                             LocationValueFields* valueFields,
                             const LocationDefaults& defaults,
                             HeapArray<SearchLocation>* records,
                             HeapArray<int32_t>* invalid) noexcept {
    (void)ignoreInvalidLocations;  // the caller decides from the invalid list
    if (!query || !inputClass || !valueFields || !records || !invalid) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    query_ = query;
    messages_ = messages;
    inputClass_ = inputClass;
    if (!className_.Assign(className)) {
        return E_OUTOFMEMORY;
    }
    // Linear positions are the fallback: a query that is no dataset, or one that does not tell its
    // network kind, is not an error.
    bisectPositions_ = false;
    ComPtr<INetworkDataset> dataset;
    if (SUCCEEDED(As(query, &dataset))) {
        ULONG kind = 0;
        if (SUCCEEDED(dataset->get_NetworkKind(&kind))) {
            bisectPositions_ = kind == kBisectedNetworkKind;
        }
    }
    // Drops what an earlier load may have left, because chain nodes refer to records by index and
    // would be wrong for a new set of records.
    ReleaseSources();
    unlocatableSources_.remove(unlocatableSources_.count(), 0);

    HRESULT hr = FindFields(valueFields);
    if (FAILED(hr)) {
        return hr;
    }
    LONG rows = 0;
    if (FAILED(hr = inputClass->RowCount(nullptr, &rows))) {
        return hr;
    }
    // ReadRows numbers the records from 0 and the chains use these numbers, so the records have to
    // start out empty. A negative row count is taken as 0.
    if (!records->reset(std::max<LONG>(rows, 0))) {
        return OutOfMemory();
    }
    if (FAILED(hr = CollectUnlocatableSources())) {
        return hr;
    }
    if (FAILED(hr = ReadRows(*valueFields, defaults, records, invalid))) {
        ReleaseSources();
        return hr;
    }
    if (FAILED(hr = AssignElements(records))) {
        ReleaseSources();
        return hr;
    }
    hr = ReportUnassigned(records, invalid);
    // The chains serve only to assign elements, so they are released on success too.
    ReleaseSources();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT LocationLoader::FindFields(LocationValueFields* valueFields) noexcept {
    HRESULT hr = FindFieldIndex(inputClass_.Get(), u"Status", &statusField_);
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(inputClass_.Get(), u"CurbApproach", &curbApproachField_);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFields> fields;
    for (LocationValueField& value : valueFields->fields) {
        value.field.Reset();
        value.domain.Reset();
        // Field 0 (the object id) is a field like any other: a target count may be read from it.
        if (value.index < 0) {
            // A negative index means that the table has no such field; its field and domain stay
            // null and ReadLocation keeps the default.
            continue;
        }
        if (!fields && FAILED(hr = inputClass_->get_Fields(fields.GetAddressOf()))) {
            return hr;
        }
        if (FAILED(hr = fields->get_Field(value.index, value.field.GetAddressOf()))) {
            return hr;
        }
        if (!value.field) {
            return Unexpected();
        }
        // The domain may come back null. ReadLocation then applies its own sign tests in place of
        // the domain's verdict.
        if (FAILED(hr = value.field->get_Domain(value.domain.GetAddressOf()))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT LocationLoader::CollectUnlocatableSources() noexcept {
    ComPtr<INetworkDataset> dataset;
    // A query that is not also a dataset has no sources to ask, so none is excluded and the load
    // goes on.
    if (FAILED(As(query_.Get(), &dataset))) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = dataset->get_SourceCount(&count);
    const HxCore::BString key(u"Locatable");
    if (key.IsNull()) {
        return OutOfMemory();
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkSource> source;
        ComPtr<IPropertySet> properties;
        LONG id = 0;
        HxCore::Variant locatable;
        if (FAILED(hr = dataset->get_Source(i, source.GetAddressOf())) ||
            FAILED(hr = source->get_PropertySet(properties.GetAddressOf())) ||
            FAILED(hr = source->get_ID(&id))) {
            break;
        }
        if (!properties) {
            continue;
        }
        if (FAILED(hr = properties->GetProperty(key, &locatable))) {
            break;
        }
        // Only a boolean false excludes a source. One without properties, or with a value of
        // another type, stays usable.
        if (locatable.vt == VT_BOOL && locatable.boolVal == VARIANT_FALSE &&
            !unlocatableSources_.append(id)) {
            return OutOfMemory();
        }
    }
    return hr;
}

HRESULT LocationLoader::ReadRows(const LocationValueFields& valueFields,
                                 const LocationDefaults& defaults,
                                 HeapArray<SearchLocation>* records,
                                 HeapArray<int32_t>* invalid) noexcept {
    ComPtr<ICursor> cursor;
    HRESULT hr = inputClass_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    // The name field is looked up before the loop because the messages about bad rows read it.
    if (FAILED(hr) || FAILED(hr = FindFieldIndex(inputClass_.Get(), u"Name", &nameField_))) {
        return hr;
    }
    // Counts records, not rows. With three rows of which the second is unlocated, the first
    // becomes record 0, the second adds -1 to invalid, and the third becomes record 1.
    int32_t index = 0;
    for (;;) {
        ComPtr<IRow> row;
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        ComPtr<INetworkLocationRow> locationRow;
        ComPtr<INetworkLocation> location;
        if (FAILED(As(row.Get(), &locationRow))) {
            return Unexpected();
        }
        // Out of memory stays what it is; any other failure to read the location is unexpected.
        if (FAILED(hr = locationRow->get_NetworkLocation(location.GetAddressOf())) || !location) {
            return hr == E_OUTOFMEMORY ? hr : Unexpected();
        }
        VARIANT_BOOL located = VARIANT_FALSE;
        LONG sourceId = -1;
        LONG sourceOid = -1;
        LONG oid = 0;
        if (FAILED(hr = location->get_IsLocated(&located)) ||
            FAILED(hr = location->get_SourceID(&sourceId)) ||
            FAILED(hr = location->get_SourceOID(&sourceOid)) || FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        // There is no record to point at, hence the -1. The row's Status is left as it stands,
        // unlike in the next case.
        if (located == VARIANT_FALSE) {
            if (!invalid->append(-1)) {
                return OutOfMemory();
            }
            if (FAILED(hr = AddLocationMessage(kMsgLocationUnlocated, kCodeUnlocated, row.Get(), oid))) {
                return hr;
            }
            continue;
        }
        // Tested before the row joins a chain, so that no elements are requested for a feature on
        // such a source.
        if (IsUnlocatable(sourceId)) {
            if (FAILED(hr = SetStatus(row.Get(), LocationStatus::kElementNotLocated))) {
                return hr;
            }
            if (!invalid->append(-1)) {
                return OutOfMemory();
            }
            if (FAILED(hr = AddLocationMessage(kMsgLocationOnUnlocatableSource, kCodeUnlocatableSource,
                                               row.Get(), oid))) {
                return hr;
            }
            continue;
        }
        // The chain gets the index that the record will have once it is appended below. Nothing
        // between the two may skip the append without ending the load, or later records would
        // receive the elements of others.
        if (FAILED(hr = AddToChain(sourceId, sourceOid, index))) {
            return hr;
        }
        SearchLocation record;
        bool valid = true;
        if (FAILED(hr = ReadLocation(row.Get(), location.Get(), valueFields, defaults, &record, &valid))) {
            return hr;
        }
        // A row with bad values still gets a record, with the defaults in place of those values,
        // and its index goes to invalid as well.
        if ((!valid && !invalid->append(index)) || !records->append(record)) {
            return OutOfMemory();
        }
        ++index;
    }
}

// Puts the record at the head of the list for its feature, so that several locations on one
// feature share one lookup. If records 0 and 2 lie on feature 7 and record 1 on feature 9, the
// nodes are {0, -1}, {1, -1} and {2, 0}; feature 7 then leads to node 2, which leads on to node 0.
HRESULT LocationLoader::AddToChain(LONG sourceId, LONG sourceOid, int32_t record) noexcept {
    auto source = std::find_if(sources_.begin(), sources_.end(),
                               [sourceId](const SourceFeatures& s) { return s.sourceId == sourceId; });
    try {
        if (source == sources_.end()) {
            // Room first, so that the push below cannot fail while it holds the new table.
            sources_.reserve(sources_.size() + 1);
            SourceFeatures added;
            added.sourceId = sourceId;
            if (FAILED(CreateRunningInstance(CLSID_OidSet, &added.oids)) || !added.oids) {
                return OutOfMemory();
            }
            added.chains = platform::mem::New<ElementIdHashTable<int32_t>>(
                kFeatureBuckets * kFeatureLoadFactor, kFeatureLoadFactor);
            if (!added.chains) {
                return OutOfMemory();
            }
            sources_.push_back(std::move(added));
            source = sources_.end() - 1;
        }
        int32_t head = -1;
        // For a feature not seen before, head stays -1, which ends the chain.
        const bool known = source->chains->find(static_cast<uint32_t>(sourceOid), &head);
        chainNodes_.push_back(ChainNode{record, head});
        HRESULT hr = S_OK;
        source->chains->set(static_cast<uint32_t>(sourceOid), static_cast<int32_t>(chainNodes_.size() - 1),
                            &hr);
        // The table did not take the node's index, so the node is removed again and the two stay
        // in step.
        if (FAILED(hr)) {
            chainNodes_.pop_back();
            return OutOfMemory();
        }
        // The set receives a feature only with its first record. AssignElements hands this set to
        // the network as the list of features to look up.
        if (!known && FAILED(source->oids->Add(sourceOid))) {
            return OutOfMemory();
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

// Fills a record with defaults and then lays the row's own values over them. Bad field values do
// not fail the call: they clear *valid, are reported, and leave the default in place, while a
// failed read ends the load.
HRESULT LocationLoader::ReadLocation(IRow* row,
                                     INetworkLocation* location,
                                     const LocationValueFields& valueFields,
                                     const LocationDefaults& defaults,
                                     SearchLocation* record,
                                     bool* valid) noexcept {
    *record = SearchLocation{};
    record->SideAlong = 1;
    record->SideAgainst = 1;
    record->CurbApproach = 0;
    record->SideOfEdge = 1;
    record->ElementType = SearchLocation::kJunction;
    record->Cutoff = defaults.cutoff;
    record->TargetCount = defaults.targetCount;
    record->StartCost = defaults.startCost;
    // Marks the record as having no element yet; AssignElement and ReportUnassigned both test for
    // it.
    record->ElementEID = -1;
    *valid = true;

    // The shape is optional. A row without a point, or with an empty one, is no error; HasPoint is
    // set only after both coordinates have been read, so X and Y count only with it.
    ComPtr<IFeature> feature;
    if (SUCCEEDED(As(row, &feature))) {
        ComPtr<IGeometry> shape;
        ComPtr<IPoint> point;
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (SUCCEEDED(feature->get_Shape(shape.GetAddressOf())) && shape &&
            SUCCEEDED(As(shape.Get(), &point)) && SUCCEEDED(shape->get_IsEmpty(&empty)) &&
            empty == VARIANT_FALSE && SUCCEEDED(point->get_X(&record->X)) &&
            SUCCEEDED(point->get_Y(&record->Y))) {
            record->HasPoint = 1;
        }
    }
    LONG oid = 0;
    LONG side = 1;
    HRESULT hr = row->get_OID(&oid);
    if (SUCCEEDED(hr)) {
        hr = location->get_PosAlong(&record->SourcePosition);
    }
    if (SUCCEEDED(hr)) {
        hr = location->get_SideOfEdge(&side);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Index holds the row's object id, not its place among the records. The later passes fetch the
    // row with it to write the status and the message.
    record->Index = oid;
    record->SideOfEdge = side;

    if (curbApproachField_ >= 0) {
        HxCore::Variant curb;
        if (FAILED(hr = row->get_Value(curbApproachField_, &curb))) {
            return hr;
        }
        int32_t approach = 0;
        // A value that does not convert counts as 0. That, like any number other than 1 and 2,
        // leaves both directions open.
        record->CurbApproach = AsInteger(curb, &approach) ? approach : 0;
        // Right side only on the right of the edge leaves the along direction, and so on.
        if (record->CurbApproach == 1) {
            (side == 1 ? record->SideAgainst : record->SideAlong) = 0;
        } else if (record->CurbApproach == 2) {
            (side == 1 ? record->SideAlong : record->SideAgainst) = 0;
        }
    }

    // Entry i belongs to value field i, so this array must be at least as long as the list of
    // fields.
    std::array<bool, 3> bad{};
    for (size_t i = 0; i < valueFields.fields.size(); ++i) {
        const LocationValueField& field = valueFields.fields[i];
        if (field.index < 0) {
            continue;
        }
        HxCore::Variant value;
        if (FAILED(hr = row->get_Value(field.index, &value))) {
            return hr;
        }
        // The domain judges the value before the test for empty, so a null that the domain does
        // not admit is reported as invalid and not replaced by the default.
        if (field.domain) {
            VARIANT_BOOL member = VARIANT_TRUE;
            if (FAILED(hr = field.domain->MemberOf(value, &member))) {
                return hr;
            }
            if (member == VARIANT_FALSE) {
                bad[i] = true;
                continue;
            }
        }
        if (IsEmptyValue(value)) {
            continue;
        }
        switch (i) {
            case LocationValueFields::kStartCost:
                // The sign is tested only where no domain is set; with a domain, its verdict on
                // negative values stands.
                if (!field.domain && value.vt == VT_R8 && value.dblVal < 0.0) {
                    bad[i] = true;
                } else if (!AsDouble(value, &record->StartCost)) {
                    bad[i] = true;
                }
                break;
            case LocationValueFields::kCutoff: {
                // A value the domain admits still has to be a positive number (list).
                double cutoff = 0.0;
                // The negated comparison also refuses a value that is not a number. For text the
                // largest entry counts, so "5 10" sets a cutoff of 10.
                if (FAILED(ParseNumberList(value, &cutoff)) || !(cutoff > 0.0)) {
                    bad[i] = true;
                } else {
                    record->Cutoff = cutoff;
                }
                break;
            }
            default:
                if (!field.domain && value.vt == VT_I4 && value.lVal < 0) {
                    bad[i] = true;
                } else if (!AsInteger(value, &record->TargetCount)) {
                    bad[i] = true;
                }
                break;
        }
    }
    // Every bad field gets a message of its own, while the status is written once, after the loop.
    for (size_t i = 0; i < bad.size(); ++i) {
        if (bad[i]) {
            *valid = false;
            if (FAILED(hr = ReportInvalidValue(row, valueFields.fields[i].index, oid))) {
                return hr;
            }
        }
    }
    return *valid ? S_OK : SetStatus(row, LocationStatus::kInvalidFieldValues);
}

// Asks the network once per source for the elements of all its features, and does not query for
// each location. A feature can yield several elements, each of which is offered to all records in
// the feature's chain.
HRESULT LocationLoader::AssignElements(HeapArray<SearchLocation>* records) noexcept {
    for (const SourceFeatures& source : sources_) {
        ComPtr<IEnumNetworkElement> elements;
        HRESULT hr = query_->EnumerateElements(source.sourceId, source.oids.Get(), elements.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!elements) {
            return Unexpected();
        }
        for (;;) {
            ComPtr<INetworkElement> element;
            if (FAILED(hr = elements->Next(element.GetAddressOf()))) {
                return hr;
            }
            if (hr != S_OK || !element) {
                break;
            }
            // A skipped edge answers S_FALSE, which does not count as a failure here, so the
            // enumeration goes on.
            if (FAILED(hr = AssignElement(element.Get(), source, records))) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT LocationLoader::AssignElement(INetworkElement* element,
                                      const SourceFeatures& source,
                                      HeapArray<SearchLocation>* records) noexcept {
    LONG featureOid = 0;
    LONG eid = 0;
    LONG type = 0;
    HRESULT hr = element->get_SourceOID(&featureOid);
    if (SUCCEEDED(hr)) {
        hr = element->get_EID(&eid);
    }
    if (SUCCEEDED(hr)) {
        hr = element->get_ElementType(&type);
    }
    if (FAILED(hr)) {
        return hr;
    }
    int32_t node = -1;
    // Only features from this source's set were requested, so one without a chain means that the
    // answer does not fit the request. The id is cast as in AddToChain, or the lookup would miss.
    if (!source.chains->find(static_cast<uint32_t>(featureOid), &node)) {
        return Unexpected();
    }
    // A junction has no extent, so every record on the feature takes it, whatever its position. If
    // the feature yields more than one junction, the last one stays.
    if (type == static_cast<LONG>(SearchLocation::kJunction)) {
        for (; node >= 0; node = chainNodes_[static_cast<size_t>(node)].next) {
            SearchLocation& record = (*records)[chainNodes_[static_cast<size_t>(node)].record];
            record.ElementEID = eid;
            record.ElementType = SearchLocation::kJunction;
        }
        return S_OK;
    }
    ComPtr<INetworkEdge> edge;
    if (FAILED(As(element, &edge))) {
        return Unexpected();
    }
    VARIANT_BOOL skip = VARIANT_FALSE;
    double from = 0.0;
    double to = 0.0;
    if (FAILED(hr = edge->get_Skip(&skip))) {
        return hr;
    }
    // The records keep whatever element they have; if no other edge covers them, ReportUnassigned
    // picks them up.
    if (skip != VARIANT_FALSE) {
        return S_FALSE;
    }
    if (FAILED(hr = edge->get_FromPosition(&from)) || FAILED(hr = edge->get_ToPosition(&to))) {
        return hr;
    }
    // An edge may run against its source feature, with from above to, so the range is put in order
    // for the test. The fraction below is still computed from the original ends.
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    for (; node >= 0; node = chainNodes_[static_cast<size_t>(node)].next) {
        SearchLocation& record = (*records)[chainNodes_[static_cast<size_t>(node)].record];
        const double position = record.SourcePosition;
        // A position where two edges meet goes to the lower id, whatever order they arrive in.
        // With edge 12 over 0 to 0.5 and edge 9 over 0.5 to 1, position 0.5 ends on 9: it replaces
        // 12 if it comes later, and 12 is passed over if it comes second.
        if (position < low || position > high || (record.ElementEID > 0 && record.ElementEID < eid)) {
            continue;
        }
        double fraction = 0.0;
        if (FAILED(
                hr = FractionAlongByBisection(bisectPositions_, edge.Get(), from, to, position, &fraction))) {
            return hr;
        }
        record.ElementEID = eid;
        record.ElementType = SearchLocation::kEdge;
        record.Position = fraction;
    }
    return S_OK;
}

HRESULT LocationLoader::ReportUnassigned(HeapArray<SearchLocation>* records,
                                         HeapArray<int32_t>* invalid) noexcept {
    for (int32_t i = 0; i < records->count(); ++i) {
        const SearchLocation& record = (*records)[i];
        if (record.ElementEID >= 1) {
            continue;
        }
        ComPtr<IRow> row;
        HRESULT hr = inputClass_->GetRow(record.Index, row.GetAddressOf());
        if (FAILED(hr) || FAILED(hr = SetStatus(row.Get(), LocationStatus::kElementNotLocated))) {
            return hr;
        }
        // A record that already had bad field values is listed a second time here, and its status
        // is overwritten, so the length of invalid is not a count of distinct locations.
        if (!invalid->append(i)) {
            return OutOfMemory();
        }
        if (FAILED(hr = AddLocationMessage(kMsgLocationWithoutElement, kCodeWithoutElement, row.Get(),
                                           record.Index))) {
            return hr;
        }
    }
    return S_OK;
}

// Works on records that Load has given elements and on the same table, since it fetches rows by
// the object ids stored in them. It appends to invalid without emptying it, and can change the
// direction and curb fields of a record that passes.
HRESULT LocationLoader::CheckOnForwardStar(IForwardStar* forwardStar,
                                           LONG impedanceAttributeId,
                                           IGPMessages* messages,
                                           bool ignoreInvalidLocations,
                                           std::u16string_view className,
                                           ITable* inputClass,
                                           HeapArray<SearchLocation>* records,
                                           HeapArray<int32_t>* invalid) noexcept {
    (void)ignoreInvalidLocations;  // the caller decides from the invalid list
    if (!records || !invalid || !inputClass) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    messages_ = messages;
    forwardStar_ = forwardStar;
    inputClass_ = inputClass;
    impedanceAttributeId_ = impedanceAttributeId;
    if (!className_.Assign(className)) {
        return E_OUTOFMEMORY;
    }
    // A query from an earlier call must not be used with this forward star. If none can be had,
    // IsTraversable fails, but only once a record with an element turns up.
    query_.Reset();
    if (forwardStar) {
        ComPtr<INetwork> network;
        if (SUCCEEDED(forwardStar->get_Network(network.GetAddressOf())) && network) {
            (void)As(network.Get(), &query_);
        }
    }
    HRESULT hr = FindFieldIndex(inputClass, u"Status", &statusField_);
    if (FAILED(hr) || FAILED(hr = FindFieldIndex(inputClass, u"Name", &nameField_))) {
        return hr;
    }
    for (int32_t i = 0; i < records->count(); ++i) {
        SearchLocation& record = (*records)[i];
        // Records without an element were reported by Load and have nothing to test.
        if (record.ElementEID <= 0) {
            continue;
        }
        bool traversable = false;
        if (FAILED(hr = IsTraversable(&record, &traversable))) {
            return hr;
        }
        if (traversable) {
            continue;
        }
        ComPtr<IRow> row;
        if (FAILED(hr = inputClass->GetRow(record.Index, row.GetAddressOf())) ||
            FAILED(hr = AddLocationMessage(kMsgLocationNotTraversable, kCodeNotTraversable, row.Get(),
                                           record.Index)) ||
            FAILED(hr = SetStatus(row.Get(), LocationStatus::kElementNotTraversable))) {
            return hr;
        }
        if (!invalid->append(i)) {
            return OutOfMemory();
        }
    }
    return S_OK;
}

// A negative answer is S_OK with false; an error code means that a query failed. For an edge that
// passes in one direction only, the record is narrowed to that direction.
HRESULT LocationLoader::IsTraversable(SearchLocation* record, bool* traversable) noexcept {
    *traversable = false;
    if (!forwardStar_ || !query_) {
        return Unexpected();
    }
    HRESULT hr = S_OK;
    if (record->ElementType == SearchLocation::kJunction) {
        // The junction object is created on first use, then refilled by QueryJunction for each
        // record.
        if (!junction_) {
            ComPtr<INetworkElement> made;
            if (FAILED(hr = query_->CreateNetworkElement(static_cast<LONG>(SearchLocation::kJunction),
                                                         made.GetAddressOf())) ||
                FAILED(hr = As(made.Get(), &junction_))) {
                return hr;
            }
        }
        VARIANT_BOOL restricted = VARIANT_FALSE;
        HxCore::Variant value;
        if (FAILED(hr =
                       forwardStar_->QueryJunction(static_cast<LONG>(record->ElementEID), junction_.Get())) ||
            FAILED(hr = forwardStar_->IsRestricted(junction_.Get(), &restricted))) {
            return hr;
        }
        if (restricted != VARIANT_FALSE) {
            return S_OK;
        }
        if (FAILED(hr = junction_->AttributeValue(impedanceAttributeId_, &value))) {
            return hr;
        }
        double cost = 0.0;
        *traversable = !IsEmptyValue(value) && AsDouble(value, &cost) && cost >= 0.0;
        return S_OK;
    }
    if (record->ElementType != SearchLocation::kEdge) {
        return S_OK;
    }
    const LONG eid = static_cast<LONG>(record->ElementEID);
    bool along = false;
    bool against = false;
    // A direction that the curb approach has ruled out is not queried and stays unusable.
    // Positions are measured along the direction of travel, so a record at 0.25 is tested at 0.25
    // along the edge and at 0.75 against it.
    if (record->SideAlong && FAILED(hr = IsDirectionUsable(eid, 1, record->Position, &along))) {
        return hr;
    }
    if (record->SideAgainst && FAILED(hr = IsDirectionUsable(eid, 2, 1.0 - record->Position, &against))) {
        return hr;
    }
    if (!along && !against) {
        return S_OK;
    }
    *traversable = true;
    // With one direction left, the curb approach is rewritten to agree with it, by the same rule
    // as in ReadLocation: along on side 1 gives 1, along on the other side gives 2, and against
    // gives the reverse.
    if (along != against) {
        record->SideAlong = along ? 1 : 0;
        record->SideAgainst = against ? 1 : 0;
        const bool rightSide = record->SideOfEdge == 1;
        record->CurbApproach = along == rightSide ? 1 : 2;
    }
    return S_OK;
}

// Tests one direction in three stages: restriction, barriers around the position, then the
// impedance of the stretch between them. position must already be measured in this direction.
HRESULT LocationLoader::IsDirectionUsable(LONG eid, LONG direction, double position, bool* usable) noexcept {
    *usable = false;
    HRESULT hr = S_OK;
    if (!edge_) {
        ComPtr<INetworkElement> made;
        if (FAILED(hr = query_->CreateNetworkElement(static_cast<LONG>(SearchLocation::kEdge),
                                                     made.GetAddressOf())) ||
            FAILED(hr = As(made.Get(), &edge_))) {
            return hr;
        }
    }
    VARIANT_BOOL restricted = VARIANT_FALSE;
    if (FAILED(hr = forwardStar_->QueryEdge(eid, direction, edge_.Get())) ||
        FAILED(hr = forwardStar_->IsRestricted(edge_.Get(), &restricted))) {
        return hr;
    }
    if (restricted != VARIANT_FALSE) {
        return S_OK;
    }
    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    // Yields the stretch around the position that can be travelled, and whether each bound is an
    // end of the element. A range of 0.4 to 1 with lowEnd false has a barrier at 0.4, so position
    // 0.4 is refused while 0.5 goes on to the cost test.
    if (FAILED(hr = forwardStar_->QueryTraversableRange(edge_.Get(), position, &low, &high, &lowEnd,
                                                        &highEnd))) {
        return hr;
    }
    // A position on a bound that is not an open end of the element lies on a barrier.
    if ((position == low && lowEnd == VARIANT_FALSE) || (position == high && highEnd == VARIANT_FALSE)) {
        return S_OK;
    }
    HxCore::Variant value;
    // The cost is taken over the reachable stretch and not the whole edge, so that parts beyond a
    // barrier do not decide the result.
    if (FAILED(hr = edge_->AttributeValueOverPortion(impedanceAttributeId_, low, high, &value))) {
        return hr;
    }
    double cost = 0.0;
    *usable = !IsEmptyValue(value) && AsDouble(value, &cost) && cost >= 0.0;
    return S_OK;
}

// A table without a Status field is accepted and nothing is written. Otherwise the value has to be
// stored as well, because setting it changes only the row object.
HRESULT LocationLoader::SetStatus(IRow* row, int32_t status) noexcept {
    if (statusField_ < 0) {
        return S_OK;
    }
    HRESULT hr = row->put_Value(statusField_, HxCore::Variant(status));
    return SUCCEEDED(hr) ? row->Store() : hr;
}

// Names the field, the class and the object id, so unlike AddLocationMessage it does not read the
// location's name.
HRESULT LocationLoader::ReportInvalidValue(IRow* row, LONG fieldIndex, LONG oid) noexcept {
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    HxCore::BString fieldName;
    HRESULT hr = inputClass_->get_Fields(fields.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = fields->get_Field(fieldIndex, field.GetAddressOf());
    }
    if (SUCCEEDED(hr) && field) {
        hr = field->get_Name(&fieldName);
    }
    if (FAILED(hr)) {
        return hr;
    }
    (void)row;
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(kMsgInvalidFieldValue), fieldName.View(), className_.View(),
                            static_cast<int32_t>(oid))) {
        return E_OUTOFMEMORY;
    }
    return AddMessage(kCodeInvalidFieldValue, text.View());
}

// Falls back to a text made from the object id when there is no name field, or when its value is
// empty or not a string, so a message can still point to the row.
HRESULT LocationLoader::LocationName(IRow* row, LONG oid, HxCore::String* name) noexcept {
    if (nameField_ >= 0) {
        HxCore::Variant value;
        const HRESULT hr = row->get_Value(nameField_, &value);
        if (FAILED(hr)) {
            return hr;
        }
        if (value.vt == VT_BSTR && !platform::com::BstrView(value.bstrVal).empty()) {
            return name->Assign(platform::com::BstrView(value.bstrVal)) ? S_OK : E_OUTOFMEMORY;
        }
    }
    return name->Format(LoadMessageText(kMsgUnnamedLocation), static_cast<int>(oid)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT LocationLoader::AddLocationMessage(uint16_t id, uint32_t code, IRow* row, LONG oid) noexcept {
    // Tested before the name is read, so that a run without messages does not touch the row for
    // it.
    if (!messages_) {
        return S_OK;
    }
    HxCore::String name;
    HRESULT hr = LocationName(row, oid, &name);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), name.View(), className_.View())) {
        return E_OUTOFMEMORY;
    }
    return AddMessage(code, text.View());
}

// Both message paths end here, and everything is posted as a warning, since a bad location does
// not by itself stop the solve.
HRESULT LocationLoader::AddMessage(uint32_t code, std::u16string_view text) noexcept {
    if (!messages_) {
        return S_OK;
    }
    HxCore::BString description;
    const HRESULT hr = description.Assign(text);
    if (FAILED(hr)) {
        return hr;
    }
    return AddSolverMessage(messages_.Get(), code, description,
                            static_cast<uint32_t>(host::MessageType::kWarning));
}

// A one-off load for callers that need nothing but the records. No messages are posted and the
// invalid list is dropped, so records with bad values or without an element come back among the
// rest and the caller has to test ElementEID. The Status of such rows is still written.
HRESULT LoadLocationRecords(INetworkQuery* query,
                            ITable* table,
                            LONG targetCountField,
                            std::vector<SearchLocation>* records) noexcept {
    try {
        LocationLoader loader;
        LocationValueFields fields;
        fields.fields[LocationValueFields::kTargetCount].index = targetCountField;
        HeapArray<SearchLocation> loaded(128 / static_cast<int32_t>(sizeof(SearchLocation)));
        HeapArray<int32_t> invalid(64 / static_cast<int32_t>(sizeof(int32_t)));
        const HRESULT hr =
            loader.Load(query, nullptr, true, u"", table, &fields, LocationDefaults{}, &loaded, &invalid);
        if (FAILED(hr)) {
            return hr;
        }
        // The caller's vector is replaced only after the whole load has succeeded.
        records->assign(loaded.begin(), loaded.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace meridane
