/*
 * Keeps the costs between origins and destinations in one sparse store per cost attribute, next to
 * two location lists and a rank order worked out on demand. Callers name locations by position;
 * the stores are addressed by location key, so the methods translate position to key on the way
 * in, and key back to position when ranking. The rank order is built from the impedance store at
 * the first ranked query and dropped by edits to locations or costs, so a new edit must drop it
 * too. Attributes have to be set up before costs are stored, and locations added before costs
 * between them. Saving writes header, origins, destinations and rows in that order; loading fills
 * a separate matrix and swaps it in once it is complete.
 */
#include "odmatrix/TQODCostMatrixResult.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "host/interfaces/host_guids.h"
#include "platform/com/boundary.h"
#include "platform/com/classregistry.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "odmatrix/StreamSizes.h"
#include "resources/messages.h"
#include "solver/DocumentVersionSupport.h"

namespace meridane {

namespace {

// This is the first document version with a non-negative entry in kSaveVersions, so the constant
// and the table have to change together.
constexpr LONG kMinDocumentVersion = 3;
// Stream version by document version: none below 3, 0 at 3, 1 (SideOfEdge) from 4.
constexpr LONG kSaveVersions[] = {-1, -1, -1, 0, 1};
// Read refuses anything above this. A higher entry in kSaveVersions needs this raised as well, or
// Save would write streams that Load turns down.
constexpr int16_t kLatestStreamVersion = 1;
// Version 0 streams hold no SideOfEdge; their locations read as on the right side.
constexpr uint32_t kVersionZeroSideOfEdge = 1;

// One (cost, destination index) pair of the rank order.
struct RankedPair {
    double cost;
    // A position in the destination list, not a location key.
    int32_t index;
};

// By cost ascending, ties by index; NaN costs after every number, so the order stays strict.
bool RanksBefore(const RankedPair& a, const RankedPair& b) noexcept {
    const bool aNan = std::isnan(a.cost);
    const bool bNan = std::isnan(b.cost);
    // With exactly one NaN, the number ranks first. Plain < would make NaN equivalent to every
    // cost, which breaks the ordering std::sort requires. For example (NaN, 0), (5.0, 2), (5.0, 1)
    // sorts to (5.0, 1), (5.0, 2), (NaN, 0).
    if (aNan != bNan) {
        return bNan;
    }
    if (!aNan && a.cost != b.cost) {
        return a.cost < b.cost;
    }
    return a.index < b.index;
}

// The reset reserves room for count values up front, which is why the result of each append below
// can be ignored. On failure the array may hold the values read so far, so callers discard it.
HRESULT ReadDoubles(IDoubleArray* array, LONG count, HeapArray<double>* values) {
    if (!values->reset(count)) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < count; ++i) {
        double value = 0.0;
        const HRESULT hr = array->get_Element(i, &value);
        if (FAILED(hr)) {
            return hr;
        }
        (void)values->append(value);
    }
    return S_OK;
}

// E_INVALIDARG unless the array holds exactly expected values.
HRESULT RequireCount(IDoubleArray* array, LONG expected) noexcept {
    LONG count = 0;
    const HRESULT hr = array->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    return count == expected ? S_OK : E_INVALIDARG;
}

// The array holds plain pointers that it owns by convention; letting the array go without this
// call would leak the stores.
void DeleteStores(HeapArray<SparseODCostStore*>* stores) noexcept {
    for (SparseODCostStore* store : *stores) {
        SparseODCostStore::Delete(store);
    }
    stores->release();
}

// Stores made with the given defaults, their tables for the given numbers of rows and destinations.
HRESULT MakeStores(const HeapArray<double>& defaults,
                   HeapArray<SparseODCostStore*>* stores,
                   int32_t rowHint = SparseODCostStore::kTableSizeHint,
                   int32_t destinationHint = SparseODCostStore::kTableSizeHint) {
    // The caller ends with one store per default cost, in attribute order, or with an empty array:
    // a failure deletes the stores already made.
    for (double defaultCost : defaults) {
        SparseODCostStore* store = nullptr;
        HRESULT hr = SparseODCostStore::Create(defaultCost, &store, rowHint, destinationHint);
        if (SUCCEEDED(hr) && !stores->append(store)) {
            // A store that could not be appended is out of reach of DeleteStores, so it is deleted
            // here.
            SparseODCostStore::Delete(store);
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            DeleteStores(stores);
            return hr;
        }
    }
    return S_OK;
}

HRESULT NewStringArray(ComPtr<IStringArray>* array) noexcept {
    return HxCreateInstance(CLSID_StringArray, nullptr, CLSCTX_ALL,
                            IID_PPV_ARGS(array->ReleaseAndGetAddressOf()));
}

// A failure part-way leaves a shorter array in copy; the callers use the copy only when the call
// succeeds.
HRESULT CopyNames(IStringArray* names, ComPtr<IStringArray>* copy) noexcept {
    HRESULT hr = NewStringArray(copy);
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = names->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        hr = names->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            hr = (*copy)->Add(name);
        }
    }
    return hr;
}

// What Load answers for a failed read: a short or malformed stream is E_FAIL, running out of memory stays
// E_OUTOFMEMORY.
HRESULT AsLoadFailure(HRESULT hr) noexcept {
    return hr == E_OUTOFMEMORY ? hr : E_FAIL;
}

// The value through an out-pointer: E_POINTER for a null one.
template <typename T, typename V>
HRESULT Answer(T* out, V value) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

uint64_t RemainingBytes(IStream* stream) noexcept {
    // A stream that cannot tell its remaining length counts as having none left. ReadCount then
    // refuses a non-zero count of sized records, and SaveRows asks the stream to grow.
    uint64_t remaining = 0;
    return SUCCEEDED(platform::stream::Remaining(stream, &remaining)) ? remaining : 0;
}

}  // namespace

// The stream form, read field by field into a new matrix. Every count is checked against the bytes left
// before anything is sized by it, and every key against the lists, so nothing read can size an allocation
// beyond the stream's length or leave a key the look-ups cannot find.
class TQODCostMatrixResult::StreamReader {
public:
    // Throws std::bad_alloc.
    StreamReader(IStream* stream, Matrix* matrix) : stream_(stream), matrix_(matrix) {}

    // The order is the one Save writes in, and it matters for checking as well: rows name origins
    // and destinations by key, so both lists must be complete before ReadRows can look the keys
    // up.
    HRESULT Read() {
        int16_t version = 0;
        if (FAILED(HxStreamRead(stream_, &version)) || version < 0 || version > kLatestStreamVersion) {
            return E_FAIL;
        }
        HRESULT hr = ReadHeader();
        if (SUCCEEDED(hr)) {
            hr = ReadLocations(version, matrix_->origins);
        }
        if (SUCCEEDED(hr)) {
            hr = ReadLocations(version, matrix_->destinations);
        }
        if (SUCCEEDED(hr)) {
            hr = ReadRows();
        }
        return hr;
    }

private:
    // Reads an i32 count that must lie in [0, limit] and leave recordBytes bytes per item in the stream.
    HRESULT ReadCount(uint64_t recordBytes, int64_t limit, int32_t* count) noexcept {
        if (FAILED(HxStreamRead(stream_, count)) || *count < 0 || *count > limit) {
            return E_FAIL;
        }
        uint64_t bytes = 0;
        // The product is taken with an overflow check, since a wrapped value could look small
        // enough. For example 1000 items of 20 bytes need 20000 bytes, so the count fails with
        // 19999 left. A count of 0 passes even at the end of the stream.
        if (__builtin_mul_overflow(static_cast<uint64_t>(*count), recordBytes, &bytes) ||
            bytes > RemainingBytes(stream_)) {
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT ReadHeader() {
        int16_t valid = 0;
        int16_t saveMatrix = 0;
        HRESULT hr = ReadString(stream_, &matrix_->name);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream_, &valid);
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream_, &saveMatrix);
        }
        if (FAILED(hr)) {
            return AsLoadFailure(hr);
        }
        // The stream holds 16-bit flags; any non-zero value becomes VARIANT_TRUE, so later code
        // sees just the two standard values.
        matrix_->valid = valid ? VARIANT_TRUE : VARIANT_FALSE;
        matrix_->saveMatrix = saveMatrix ? VARIANT_TRUE : VARIANT_FALSE;
        ComPtr<IDatasetName> datasetName;
        hr = LoadObject(datasetName.GetAddressOf(), stream_);
        if (FAILED(hr)) {
            return AsLoadFailure(hr);
        }
        // A dataset the catalog no longer holds leaves the matrix without one, as a context loads unbound.
        if (datasetName && FAILED(datasetName->Open(matrix_->dataset.GetAddressOf()))) {
            matrix_->dataset.Reset();
        }
        ComPtr<IPersistStream> names;
        // The names load into a new array created here, and their count then decides how many
        // default costs follow, because the stream holds no separate attribute count.
        hr = NewStringArray(&matrix_->names);
        if (SUCCEEDED(hr)) {
            hr = matrix_->names->QueryInterface(IID_PPV_ARGS(names.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = names->Load(stream_);
        }
        LONG attributes = 0;
        if (SUCCEEDED(hr)) {
            hr = matrix_->names->get_Count(&attributes);
        }
        int32_t impedance = 0;
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream_, &impedance);
        }
        if (FAILED(hr)) {
            return AsLoadFailure(hr);
        }
        // With 3 attributes the index must be 0 to 2. With none, 0 is still accepted, so that a
        // result saved without attributes can be loaded. The second test makes sure 8 bytes per
        // default cost are left before the array is sized.
        if (impedance < 0 || impedance >= std::max<LONG>(attributes, 1) ||
            static_cast<uint64_t>(attributes) * 8 > RemainingBytes(stream_)) {
            return E_FAIL;
        }
        matrix_->impedanceIndex = impedance;
        if (!defaults_.reset(attributes)) {
            return E_OUTOFMEMORY;
        }
        for (LONG a = 0; a < attributes; ++a) {
            double value = 0.0;
            if (FAILED(HxStreamRead(stream_, &value))) {
                return E_FAIL;
            }
            (void)defaults_.append(value);
        }
        // Set once every default has been read, so it equals the number of values in defaults_
        // and, after MakeLoadedStores, the number of stores.
        attributes_ = attributes;
        return S_OK;
    }

    // The stores, made once the counts are known: a few bytes of stream must not buy the tables of a store
    // sized for thousands of rows.
    HRESULT MakeLoadedStores(int32_t rows) {
        // Needs the destination list to be read already. The hints are capped at kTableSizeHint,
        // so a large count from the stream cannot ask for bigger starting tables than a store made
        // by InitMatrix gets.
        const int32_t destinations = matrix_->destinations->count();
        return MakeStores(defaults_, &matrix_->stores, std::min(rows, SparseODCostStore::kTableSizeHint),
                          std::min(destinations, SparseODCostStore::kTableSizeHint));
    }

    // Reads the field order of SaveLocations; the two must change together. Read failures and bad
    // keys give E_FAIL, while a failed Append passes its own code on.
    HRESULT ReadLocations(int16_t version, OdLocationList* list) noexcept {
        int32_t count = 0;
        if (FAILED(ReadCount(LocationRecordBytes(version), std::numeric_limits<int32_t>::max(), &count))) {
            return E_FAIL;
        }
        for (int32_t i = 0; i < count; ++i) {
            OdLocation record;
            int32_t sourceId = 0;
            int32_t sourceOid = 0;
            int32_t curbApproach = 0;
            int32_t key = 0;
            // Keeps this value when the stream is version 0, because the read of side below is
            // skipped then.
            int32_t side = static_cast<int32_t>(kVersionZeroSideOfEdge);
            if (FAILED(HxStreamRead(stream_, &sourceId)) || FAILED(HxStreamRead(stream_, &sourceOid)) ||
                FAILED(HxStreamRead(stream_, &record.PosAlong)) ||
                FAILED(HxStreamRead(stream_, &curbApproach)) || FAILED(HxStreamRead(stream_, &key)) ||
                (version >= 1 && FAILED(HxStreamRead(stream_, &side)))) {
                return E_FAIL;
            }
            // Keys grow along a list: the next key, the key look-ups and the rank order rely on it.
            if (key < 0 || (i > 0 && static_cast<uint32_t>(key) <= list->at(i - 1)->key)) {
                return E_FAIL;
            }
            record.SourceID = static_cast<uint32_t>(sourceId);
            record.SourceOID = static_cast<uint32_t>(sourceOid);
            record.curbApproach = static_cast<uint32_t>(curbApproach);
            record.key = static_cast<uint32_t>(key);
            record.SideOfEdge = static_cast<uint32_t>(side);
            const HRESULT hr = list->Append(record);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT ReadRows() {
        const OdLocationList& origins = *matrix_->origins;
        const OdLocationList& destinations = *matrix_->destinations;
        uint64_t rowHeader = 0;
        // The size of a row without entries, used as the least each row can take, so the row count
        // is checked before any row is read. The count is also limited to the number of origins,
        // since an origin may have one row at most.
        RowRecordBytes(1, 0, 0, &rowHeader);
        int32_t rows = 0;
        if (FAILED(ReadCount(rowHeader, origins.count(), &rows))) {
            return E_FAIL;
        }
        // Made even when there are no rows, so a loaded matrix still has a store and a default
        // cost for each attribute.
        if (const HRESULT hr = MakeLoadedStores(rows); FAILED(hr)) {
            return hr;
        }
        // Which origins have had their row, and in which row each destination was last named.
        HeapArray<uint8_t> rowSeen;
        // Holding the row number instead of a flag saves clearing the array for each row. If row 0
        // names destination 2, slot 2 holds 0; row 1 may name it again because 0 differs from 1,
        // but a second time within row 1 is refused. The start value -1 matches no row.
        HeapArray<int32_t> namedInRow;
        if (!rowSeen.reset(origins.count()) || !namedInRow.reset(destinations.count())) {
            return E_OUTOFMEMORY;
        }
        for (int32_t i = 0; i < origins.count(); ++i) {
            (void)rowSeen.append(0);
        }
        for (int32_t i = 0; i < destinations.count(); ++i) {
            (void)namedInRow.append(-1);
        }
        uint64_t entryBytes = 0;
        if (!RowRecordBytes(0, 1, static_cast<uint64_t>(attributes_), &entryBytes)) {
            return E_FAIL;
        }
        HeapArray<uint32_t> keys;
        HeapArray<double> costs;
        for (int32_t r = 0; r < rows; ++r) {
            int32_t originKey = 0;
            if (FAILED(HxStreamRead(stream_, &originKey))) {
                return E_FAIL;
            }
            // A negative key is turned into "not found" before the cast, which would otherwise
            // make it a large unsigned key.
            const int32_t origin = originKey < 0 ? -1 : origins.IndexOfKey(static_cast<uint32_t>(originKey));
            if (origin < 0 || rowSeen[origin]) {
                return E_FAIL;
            }
            // Marks the origin so that a second row for it fails the load instead of replacing the
            // first.
            rowSeen[origin] = 1;
            int32_t entries = 0;
            // A row may hold no more entries than there are destinations. Each entry is a 4-byte
            // key followed by an 8-byte cost per attribute, so 20 bytes with 2 attributes.
            if (FAILED(ReadCount(entryBytes, destinations.count(), &entries))) {
                return E_FAIL;
            }
            // Costs of attribute a sit at a x entries + k.
            if (!keys.reset(entries) || !costs.reset(static_cast<int32_t>(entries * attributes_))) {
                return E_OUTOFMEMORY;
            }
            // The costs are written by index below, not appended, so the array must first have its
            // full count.
            for (int32_t k = 0; k < entries * attributes_; ++k) {
                (void)costs.append(0.0);
            }
            for (int32_t k = 0; k < entries; ++k) {
                int32_t destinationKey = 0;
                if (FAILED(HxStreamRead(stream_, &destinationKey))) {
                    return E_FAIL;
                }
                const int32_t destination =
                    destinationKey < 0 ? -1 : destinations.IndexOfKey(static_cast<uint32_t>(destinationKey));
                if (destination < 0 || namedInRow[destination] == r) {
                    return E_FAIL;
                }
                namedInRow[destination] = r;
                (void)keys.append(static_cast<uint32_t>(destinationKey));
                // The stream groups costs by destination, whereas SetRow takes one attribute's
                // costs as a run, so they are rearranged here. With 3 entries and 2 attributes,
                // entry k = 1 fills slots 1 and 4, and attribute 1 is later passed from slot 3 on.
                for (int32_t a = 0; a < attributes_; ++a) {
                    if (FAILED(HxStreamRead(stream_, &costs[a * entries + k]))) {
                        return E_FAIL;
                    }
                }
            }
            // Runs after the whole row has been read and checked, so a row with a bad entry
            // reaches none of the stores.
            for (int32_t a = 0; a < attributes_; ++a) {
                const HRESULT hr =
                    matrix_->stores[a]->SetRow(originKey, entries, keys.data(), costs.data() + a * entries);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        return S_OK;
    }

    IStream* stream_;
    // Borrowed, like the stream. Load owns the matrix and deletes it when Read fails, so the
    // reader can stop at any point without tidying up.
    Matrix* matrix_;
    int32_t attributes_ = 0;
    // Kept from the header until the stores are made, which has to wait for the row and
    // destination counts.
    HeapArray<double> defaults_;
};

// Both lists take their records from one pool, so the pool can only be reset when both are empty,
// as Clear does.
TQODCostMatrixResult::Matrix::Matrix() : pool(sizeof(OdLocation), nullptr), first(pool), second(pool) {}

// The stores are plain pointers and need deleting by hand. The lists are emptied here, while the
// pool they were built on still exists.
TQODCostMatrixResult::Matrix::~Matrix() {
    DeleteStores(&stores);
    first.Clear();
    second.Clear();
}

// The matrix is allocated with the object and replaced only by another one in TakeMatrix, which is
// why the methods use matrix_ without a null test. The allocation can throw, so objects are made
// inside a boundary call.
TQODCostMatrixResult::TQODCostMatrixResult(IUnknown* outer)
    : Unknown(outer),
      matrix_(platform::mem::NewOrThrow<Matrix>()) {}

TQODCostMatrixResult::~TQODCostMatrixResult() {
    platform::mem::Delete(matrix_);
}

HRESULT TQODCostMatrixResult::Create(ITQODCostMatrixResult2Impl** result) noexcept {
    if (!result) {
        return E_POINTER;
    }
    *result = nullptr;
    TQODCostMatrixResult* created = nullptr;
    // The constructor can throw, and this function is noexcept: an exception that got past the
    // boundary call would end the process.
    const HRESULT hr = platform::com::CallAtBoundary([&] {
        created = new TQODCostMatrixResult(nullptr);
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    *result = created;
    return S_OK;
}

// Takes ownership of the new matrix and deletes the old one, so references into the old lists,
// stores or rank order are dead after this call.
void TQODCostMatrixResult::TakeMatrix(Matrix* matrix) noexcept {
    platform::mem::Delete(std::exchange(matrix_, matrix));
}

HRESULT TQODCostMatrixResult::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQODCostMatrixResult;
    return S_OK;
}

// Each cast picks the base whose vtable belongs to the interface asked for; with several COM
// bases, an uncast this would give the caller the wrong one. An interface and the older one it
// extends share a branch where one pointer serves both.
HRESULT TQODCostMatrixResult::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_ITQODCostMatrix) {
        return ReturnInterface(static_cast<ITQODCostMatrix*>(this), object);
    }
    if (iid == IID_ITQODCostMatrixResult) {
        return ReturnInterface(static_cast<ITQODCostMatrixResult*>(this), object);
    }
    if (iid == IID_ITQODCostMatrixResult2Impl || iid == IID_ITQODCostMatrixResultImpl) {
        return ReturnInterface(static_cast<ITQODCostMatrixResult2Impl*>(this), object);
    }
    if (iid == ITQResult2::kIid || iid == ITQResult::kIid) {
        return ReturnInterface(static_cast<ITQResult2*>(this), object);
    }
    if (iid == IPersistStream::kIid || iid == IPersist::kIid) {
        return ReturnInterface(static_cast<IPersistStream*>(this), object);
    }
    if (iid == IDocumentVersionSupport::kIid) {
        return ReturnInterface(static_cast<IDocumentVersionSupport*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// ITQODCostMatrix

HRESULT TQODCostMatrixResult::get_NetworkDataset(INetworkDataset** dataset) noexcept {
    // The temporary ComPtr adds a reference and Detach hands it to the caller, who must release
    // it. A matrix without a dataset answers null with S_OK.
    if (!dataset) {
        return E_POINTER;
    }
    *dataset = ComPtr<INetworkDataset>(matrix_->dataset).Detach();
    return S_OK;
}

HRESULT TQODCostMatrixResult::get_AttributeNames(IStringArray** names) noexcept {
    if (!names) {
        return E_POINTER;
    }
    *names = nullptr;
    // A result that was neither initialised nor loaded has no name array, and answers E_POINTER
    // even though the caller's pointer is valid.
    if (!matrix_->names) {
        return E_POINTER;
    }
    // The caller gets a copy, so changing the returned array cannot put the names out of step with
    // the stores.
    ComPtr<IStringArray> copy;
    const HRESULT hr = CopyNames(matrix_->names.Get(), &copy);
    if (SUCCEEDED(hr)) {
        *names = copy.Detach();
    }
    return hr;
}

HRESULT TQODCostMatrixResult::get_OriginCount(LONG* count) noexcept {
    return Answer(count, matrix_->origins->count());
}

HRESULT TQODCostMatrixResult::get_DestinationCount(LONG* count) noexcept {
    return Answer(count, matrix_->destinations->count());
}

HRESULT TQODCostMatrixResult::get_OriginsEqualDestinations(VARIANT_BOOL* equal) noexcept {
    if (!equal) {
        return E_POINTER;
    }
    const OdLocationList& origins = *matrix_->origins;
    const OdLocationList& destinations = *matrix_->destinations;
    // Compares position by position, so the same locations in another order are not equal. Two
    // empty lists are equal.
    bool same = origins.count() == destinations.count();
    for (int32_t i = 0; same && i < origins.count(); ++i) {
        same = CompareLocationIdentity(*origins.at(i), *destinations.at(i)) == 0;
    }
    *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TQODCostMatrixResult::get_IsDense(VARIANT_BOOL* dense) noexcept {
    return Answer(dense, VARIANT_FALSE);
}

HRESULT TQODCostMatrixResult::FindLocation(OdLocationList* list,
                                           INetworkLocation* location,
                                           LONG curbApproach,
                                           LONG* index) noexcept {
    if (!location || !index) {
        return E_POINTER;
    }
    // With look-ups switched off, AddLocation may have stored equal locations more than once, so a
    // search by identity is refused.
    if (noLookup_) {
        return E_FAIL;
    }
    OdLocation identity;
    const HRESULT hr = ReadNetworkLocation(location, curbApproach, &identity);
    if (FAILED(hr)) {
        return hr;
    }
    *index = list->Find(identity);
    // A location that is not in the list gives S_FALSE with a negative index. SUCCEEDED is true
    // for S_FALSE, so callers have to test the index or compare with S_OK.
    return *index >= 0 ? S_OK : S_FALSE;
}

HRESULT TQODCostMatrixResult::GetOriginIndex(INetworkLocation* location,
                                             LONG curbApproach,
                                             LONG* index) noexcept {
    return FindLocation(matrix_->origins, location, curbApproach, index);
}

HRESULT TQODCostMatrixResult::GetDestinationIndex(INetworkLocation* location,
                                                  LONG curbApproach,
                                                  LONG* index) noexcept {
    return FindLocation(matrix_->destinations, location, curbApproach, index);
}

HRESULT TQODCostMatrixResult::GetDefaultCost(LONG attribute, double* cost) noexcept {
    if (!cost) {
        return E_POINTER;
    }
    if (!IsAttribute(attribute)) {
        return E_INVALIDARG;
    }
    *cost = matrix_->stores[attribute]->default_cost();
    return S_OK;
}

// The store is lent, not handed over: it goes away when the matrix is replaced, initialised again
// or transposed. Fails when the matrix has no attributes yet.
HRESULT TQODCostMatrixResult::ImpedanceStore(SparseODCostStore** store) const noexcept {
    if (!IsAttribute(matrix_->impedanceIndex)) {
        return E_UNEXPECTED;
    }
    *store = matrix_->stores[matrix_->impedanceIndex];
    return S_OK;
}

// Ranks all origins in one go and keeps the result in three arrays: list holds the ranked
// destinations of every origin end to end, and starts and counts mark each origin's part. If
// origins 0, 1 and 2 reach 3, 0 and 2 destinations, counts is 3, 0, 2, starts is 0, 3, 3 and list
// has 5 slots. The matrix is a parameter so that Load can rank one that is not yet in place.
HRESULT TQODCostMatrixResult::EnsureRankCache(Matrix* matrix) noexcept {
    RankCache& rank = matrix->rank;
    if (rank.built) {
        return S_OK;
    }
    if (matrix->impedanceIndex < 0 || matrix->impedanceIndex >= matrix->stores.count()) {
        return E_UNEXPECTED;
    }
    const SparseODCostStore& store = *matrix->stores[matrix->impedanceIndex];
    const OdLocationList& origins = *matrix->origins;
    const OdLocationList& destinations = *matrix->destinations;
    // One list slot per stored impedance cost: as many as origins x destinations for a full matrix, so the
    // count is taken in 64 bits and refused when an array cannot hold it.
    const int64_t entries = store.CountEntries();
    if (entries > std::numeric_limits<int32_t>::max()) {
        return RaiseErrorById(*this, E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQODCostMatrix);
    }
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        // Resetting first also clears what an earlier failed attempt may have left, so a retry
        // starts from empty arrays.
        if (!rank.counts.reset(origins.count()) || !rank.starts.reset(origins.count()) ||
            !rank.list.reset(static_cast<int32_t>(entries))) {
            return E_OUTOFMEMORY;
        }
        HeapArray<uint32_t> indices;
        HeapArray<double> costs;
        HeapArray<RankedPair> pairs;
        for (int32_t o = 0; o < origins.count(); ++o) {
            const uint32_t key = origins.at(o)->key;
            if (key > kMaxLocationKey) {
                return E_INVALIDARG;
            }
            const HRESULT hr = store.GetRowCosts(key, indices, costs, 0);
            if (FAILED(hr)) {
                return hr;
            }
            if (!pairs.reset(indices.count())) {
                return E_OUTOFMEMORY;
            }
            for (int32_t k = 0; k < indices.count(); ++k) {
                // The stores give destination keys, but the list keeps positions. That is why
                // adding, removing or swapping locations makes the cache stale even when no cost
                // changes.
                const int32_t destination = destinations.IndexOfKey(indices[k]);
                if (destination < 0) {
                    return E_UNEXPECTED;
                }
                (void)pairs.append(RankedPair{costs[k], destination});
            }
            std::sort(pairs.begin(), pairs.end(), RanksBefore);
            (void)rank.starts.append(rank.list.count());
            (void)rank.counts.append(pairs.count());
            for (const RankedPair& pair : pairs) {
                if (!rank.list.append(pair.index)) {
                    return E_OUTOFMEMORY;
                }
            }
        }
        // Set last, so a build that fails part-way is not taken for a finished one and the next
        // query tries again.
        rank.built = true;
        return S_OK;
    });
}

HRESULT TQODCostMatrixResult::GetReachableCount(LONG origin, LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    if (!IsOrigin(origin)) {
        return E_INVALIDARG;
    }
    // The first ranked query after an edit pays for ranking every origin; later ones just read the
    // arrays.
    const HRESULT hr = EnsureRankCache(matrix_);
    if (FAILED(hr)) {
        return hr;
    }
    *count = matrix_->rank.counts[origin];
    return S_OK;
}

// Fills the caller's array from rank 1 upwards after emptying it. When the cache cannot be built,
// the array is left untouched, and the loop condition tests hr first so that the unfinished cache
// is not read.
HRESULT TQODCostMatrixResult::FillRanked(LONG origin, ILongArray* destinations) noexcept {
    if (!destinations) {
        return E_POINTER;
    }
    if (!IsOrigin(origin)) {
        return E_INVALIDARG;
    }
    HRESULT hr = EnsureRankCache(matrix_);
    if (SUCCEEDED(hr)) {
        hr = destinations->RemoveAll();
    }
    const RankCache& rank = matrix_->rank;
    for (int32_t r = 0; SUCCEEDED(hr) && r < rank.counts[origin]; ++r) {
        hr = destinations->Add(rank.list[rank.starts[origin] + r]);
    }
    return hr;
}

// Gives the same list as GetRankedDestinations; both interface methods go through FillRanked.
HRESULT TQODCostMatrixResult::GetRankedDestinationList(LONG origin, ILongArray* destinations) noexcept {
    return FillRanked(origin, destinations);
}

HRESULT TQODCostMatrixResult::GetRankedDestinations(LONG origin, ILongArray* destinations) noexcept {
    return FillRanked(origin, destinations);
}

HRESULT TQODCostMatrixResult::GetRankedDestination(LONG origin, LONG rank, LONG* destination) noexcept {
    if (!destination) {
        return E_POINTER;
    }
    if (!IsOrigin(origin)) {
        return E_INVALIDARG;
    }
    const HRESULT hr = EnsureRankCache(matrix_);
    if (FAILED(hr)) {
        return hr;
    }
    const RankCache& cache = matrix_->rank;
    // Ranks count from 1, hence the - 1 below. With the origin's part starting at 3, rank 2 reads
    // slot 4. A rank past the reachable count is an argument error, not an empty answer.
    if (rank < 1 || rank > cache.counts[origin]) {
        return E_INVALIDARG;
    }
    *destination = cache.list[cache.starts[origin] + rank - 1];
    return S_OK;
}

HRESULT TQODCostMatrixResult::HasCost(LONG origin, LONG destination, VARIANT_BOOL* has) noexcept {
    if (!has) {
        return E_POINTER;
    }
    SparseODCostStore* store = nullptr;
    // A matrix without an impedance store also answers E_INVALIDARG here, in place of the
    // E_UNEXPECTED that ImpedanceStore gives.
    if (!IsOrigin(origin) || !IsDestination(destination) || FAILED(ImpedanceStore(&store))) {
        return E_INVALIDARG;
    }
    // Starts as "default", so a look-up that leaves the flag alone reads as no cost. Only the
    // impedance store is asked, which matches what the rank order counts as reachable.
    uint8_t isDefault = 1;
    store->GetCost(matrix_->origins->at(origin)->key,
                   static_cast<int32_t>(matrix_->destinations->at(destination)->key), nullptr, &isDefault);
    *has = isDefault ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT TQODCostMatrixResult::get_IsSparse(VARIANT_BOOL* sparse) noexcept {
    return Answer(sparse, VARIANT_TRUE);
}

HRESULT TQODCostMatrixResult::get_ImpedanceIndex(LONG* index) noexcept {
    return Answer(index, matrix_->impedanceIndex);
}

HRESULT TQODCostMatrixResult::GetCost(LONG origin, LONG destination, LONG attribute, double* cost) noexcept {
    if (!cost) {
        return E_POINTER;
    }
    // Checked before the look-ups, because the positions index the lists and the store array
    // directly. The stores know keys, not positions, so both positions are translated in the call
    // below.
    if (!IsOrigin(origin) || !IsDestination(destination) || !IsAttribute(attribute)) {
        return E_INVALIDARG;
    }
    return matrix_->stores[attribute]->GetCost(
        matrix_->origins->at(origin)->key, static_cast<int32_t>(matrix_->destinations->at(destination)->key),
        cost, nullptr);
}

HRESULT TQODCostMatrixResult::GetCosts(LONG origin, LONG destination, IDoubleArray* costs) noexcept {
    if (!costs) {
        return E_POINTER;
    }
    if (!IsOrigin(origin) || !IsDestination(destination)) {
        return E_INVALIDARG;
    }
    // The array is emptied first and then gets one cost per attribute in store order. A failed Add
    // leaves it with the costs added so far.
    HRESULT hr = costs->RemoveAll();
    for (LONG a = 0; SUCCEEDED(hr) && a < matrix_->stores.count(); ++a) {
        double cost = 0.0;
        GetCost(origin, destination, a, &cost);
        hr = costs->Add(cost);
    }
    return hr;
}

// ITQODCostMatrixResult

HRESULT TQODCostMatrixResult::get_SaveMatrix(VARIANT_BOOL* save) noexcept {
    return Answer(save, matrix_->saveMatrix);
}

HRESULT TQODCostMatrixResult::put_SaveMatrix(VARIANT_BOOL save) noexcept {
    // Any non-zero value counts as true and is kept as VARIANT_TRUE, the form in which Save writes
    // it.
    matrix_->saveMatrix = save ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ITQODCostMatrixResultImpl

HRESULT TQODCostMatrixResult::DatasetOfHolder(IContextReference* holder,
                                              ComPtr<INetworkDataset>* dataset) noexcept {
    dataset->Reset();
    ComPtr<ISolveContext> context;
    HRESULT hr = holder->get_Context(context.GetAddressOf());
    if (FAILED(hr) || !context) {
        return FAILED(hr) ? hr : S_OK;
    }
    hr = context->get_NetworkDataset(dataset->GetAddressOf());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQODCostMatrixResult::InitMatrix(BSTR contextName,
                                         IContextReference* holder,
                                         IStringArray* names,
                                         LONG impedanceIndex,
                                         IDoubleArray* defaultCosts) noexcept {
    if (!holder || !names || !defaultCosts) {
        return E_INVALIDARG;
    }
    LONG nameCount = 0;
    LONG defaultCount = 0;
    HRESULT hr = names->get_Count(&nameCount);
    if (SUCCEEDED(hr)) {
        hr = defaultCosts->get_Count(&defaultCount);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // There must be one default cost per name, since Save writes the defaults without a count and
    // the reader takes it from the names. Empty arrays are refused as well, because no impedance
    // index is below 0 names.
    if (nameCount != defaultCount || impedanceIndex < 0 || impedanceIndex >= nameCount) {
        return E_INVALIDARG;
    }
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HxCore::BString name(platform::com::BstrView(contextName));
        // A null string is right only when no name was passed; otherwise the copy ran out of
        // memory.
        if (contextName && name.IsNull()) {
            return E_OUTOFMEMORY;
        }
        ComPtr<IStringArray> copy;
        ComPtr<INetworkDataset> dataset;
        HeapArray<double> defaults;
        HeapArray<SparseODCostStore*> stores;
        // Everything that can fail is built in locals first, so an error returns with the current
        // matrix unchanged.
        HRESULT built = CopyNames(names, &copy);
        if (SUCCEEDED(built)) {
            built = DatasetOfHolder(holder, &dataset);
        }
        if (SUCCEEDED(built)) {
            built = ReadDoubles(defaultCosts, defaultCount, &defaults);
        }
        if (SUCCEEDED(built)) {
            built = MakeStores(defaults, &stores);
        }
        if (FAILED(built)) {
            return built;
        }
        Matrix& matrix = *matrix_;
        // From here on the new parts are only moved into place. The location lists are not
        // touched: locations already added stay, but their costs go with the old stores.
        DeleteStores(&matrix.stores);
        matrix.stores = std::move(stores);
        matrix.name = std::move(name);
        matrix.names = std::move(copy);
        matrix.dataset = std::move(dataset);
        matrix.impedanceIndex = impedanceIndex;
        holder_ = holder;
        DropRankCache();
        return S_OK;
    });
}

// With look-ups on, adding a location equal to a stored one returns the position of that one and
// adds nothing, so several calls can give the same index. With look-ups off, the location is
// appended without a search and equal ones can occur.
HRESULT TQODCostMatrixResult::AddLocation(OdLocationList* list,
                                          INetworkLocation* location,
                                          LONG curbApproach,
                                          LONG* index) noexcept {
    if (!location || !index) {
        return E_INVALIDARG;
    }
    OdLocation record;
    HRESULT hr = ReadNetworkLocation(location, curbApproach, &record);
    if (FAILED(hr)) {
        return hr;
    }
    if (!noLookup_) {
        const int32_t equal = list->Find(record);
        if (equal >= 0) {
            *index = equal;
            return S_OK;
        }
    }
    if (FAILED(list->NextKey(&record.key))) {
        // The keys of the list are used up: a store key would wrap to a negative row id.
        return RaiseErrorById(*this, E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQODCostMatrixResultImpl);
    }
    hr = list->Append(record);
    if (FAILED(hr)) {
        return hr;
    }
    *index = list->count() - 1;
    // A new origin needs its own slot in the rank arrays even before it has costs; without the
    // drop, a query for it would read past their end.
    DropRankCache();
    return S_OK;
}

HRESULT TQODCostMatrixResult::AddOrigin(INetworkLocation* location, LONG curbApproach, LONG* index) noexcept {
    return AddLocation(matrix_->origins, location, curbApproach, index);
}

HRESULT TQODCostMatrixResult::AddDestination(INetworkLocation* location,
                                             LONG curbApproach,
                                             LONG* index) noexcept {
    return AddLocation(matrix_->destinations, location, curbApproach, index);
}

HRESULT TQODCostMatrixResult::RemoveOrigin(LONG index) noexcept {
    if (!IsOrigin(index)) {
        return E_INVALIDARG;
    }
    // The key is taken and the rows are reset before the record goes, since the record is where
    // the position is tied to the key the stores use.
    const auto key = static_cast<int32_t>(matrix_->origins->at(index)->key);
    for (SparseODCostStore* store : matrix_->stores) {
        const HRESULT hr = store->ResetRow(key);
        if (FAILED(hr)) {
            return hr;
        }
    }
    matrix_->origins->Remove(index);
    DropRankCache();
    return S_OK;
}

HRESULT TQODCostMatrixResult::RemoveDestination(LONG index) noexcept {
    if (!IsDestination(index)) {
        return E_INVALIDARG;
    }
    const auto key = static_cast<int32_t>(matrix_->destinations->at(index)->key);
    // Every store makes what the removal needs first, so a failure leaves every column in place.
    for (SparseODCostStore* store : matrix_->stores) {
        const HRESULT hr = store->ConvertRowsHolding(key);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The column is taken out of every store before the record is removed; a stored key without a
    // record would make the ranking fail, as it must find a position for each key.
    for (SparseODCostStore* store : matrix_->stores) {
        const HRESULT hr = store->RemoveDestination(key);
        if (FAILED(hr)) {
            return hr;
        }
    }
    matrix_->destinations->Remove(index);
    DropRankCache();
    return S_OK;
}

// Sets the costs of one pair for all attributes, one value per store in store order. Either every
// store takes its value or the stores already written get their earlier costs back.
HRESULT TQODCostMatrixResult::SetPair(LONG origin, LONG destination, IDoubleArray* costs) noexcept {
    if (!costs || !IsOrigin(origin) || !IsDestination(destination)) {
        return E_INVALIDARG;
    }
    const int32_t attributes = matrix_->stores.count();
    const LONG count = attributes;
    if (const HRESULT hr = RequireCount(costs, count); FAILED(hr)) {
        return hr;
    }
    const uint32_t originKey = matrix_->origins->at(origin)->key;
    const auto destinationKey = static_cast<int32_t>(matrix_->destinations->at(destination)->key);
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HeapArray<double> values;
        HeapArray<double> previous;
        HRESULT read = ReadDoubles(costs, count, &values);
        if (FAILED(read)) {
            return read;
        }
        if (!previous.reset(attributes)) {
            return E_OUTOFMEMORY;
        }
        // All earlier costs are read before the first write, into room already reserved, so the
        // undo below has what it needs without allocating.
        for (int32_t a = 0; a < attributes; ++a) {
            double cost = 0.0;
            matrix_->stores[a]->GetCost(originKey, destinationKey, &cost, nullptr);
            (void)previous.append(cost);
        }
        for (int32_t a = 0; a < attributes; ++a) {
            const HRESULT set = matrix_->stores[a]->SetCost(originKey, destinationKey, values[a]);
            if (FAILED(set)) {
                // Putting the earlier costs back overwrites or removes entries of rows already in hash
                // form, which allocates nothing.
                for (int32_t undo = 0; undo < a; ++undo) {
                    // If the third of three stores fails (a = 2), stores 0 and 1 are put back. The
                    // rank cache is kept on this path, as the costs it was built from are
                    // restored.
                    matrix_->stores[undo]->SetCost(originKey, destinationKey, previous[undo]);
                }
                return set;
            }
        }
        DropRankCache();
        return S_OK;
    });
}

HRESULT TQODCostMatrixResult::ClearPair(LONG origin, LONG destination) noexcept {
    if (!IsOrigin(origin) || !IsDestination(destination)) {
        return E_INVALIDARG;
    }
    const auto originKey = static_cast<int32_t>(matrix_->origins->at(origin)->key);
    const auto destinationKey = static_cast<int32_t>(matrix_->destinations->at(destination)->key);
    // The conversions are done for all stores before any entry is removed, so a failed conversion
    // returns with the pair still present in every store.
    for (SparseODCostStore* store : matrix_->stores) {
        const HRESULT hr = store->ConvertRowToSparse(static_cast<uint32_t>(originKey));
        if (FAILED(hr)) {
            return hr;
        }
    }
    for (SparseODCostStore* store : matrix_->stores) {
        const HRESULT hr = store->RemovePair(originKey, destinationKey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    DropRankCache();
    return S_OK;
}

// Replaces one attribute's costs for an origin. The array must have one value per destination, in
// list order; the other attributes keep their costs.
HRESULT TQODCostMatrixResult::SetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept {
    if (!costs || !IsOrigin(origin) || !IsAttribute(attribute)) {
        return E_INVALIDARG;
    }
    const OdLocationList& destinations = *matrix_->destinations;
    const LONG count = destinations.count();
    if (const HRESULT hr = RequireCount(costs, count); FAILED(hr)) {
        return hr;
    }
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HeapArray<double> values;
        HeapArray<uint32_t> keys;
        HRESULT read = ReadDoubles(costs, count, &values);
        if (FAILED(read)) {
            return read;
        }
        if (!keys.reset(count)) {
            return E_OUTOFMEMORY;
        }
        // Builds the keys in the same order as the values, so that values[d] belongs to keys[d].
        for (int32_t d = 0; d < count; ++d) {
            (void)keys.append(destinations.at(d)->key);
        }
        const HRESULT replaced = matrix_->stores[attribute]->ReplaceRow(
            static_cast<int32_t>(matrix_->origins->at(origin)->key), count, keys.data(), values.data());
        if (SUCCEEDED(replaced)) {
            // Dropped for any attribute, although the ranking reads only the impedance store; at
            // worst this costs one rebuild.
            DropRankCache();
        }
        return replaced;
    });
}

// Reuses the caller's array instead of emptying it: existing slots are overwritten, missing ones
// added and surplus ones removed. With 2 slots and 4 destinations, slots 0 and 1 are overwritten
// and two values are added.
HRESULT TQODCostMatrixResult::GetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept {
    if (!costs || !IsOrigin(origin) || !IsAttribute(attribute)) {
        return E_INVALIDARG;
    }
    const OdLocationList& destinations = *matrix_->destinations;
    const SparseODCostStore& store = *matrix_->stores[attribute];
    const uint32_t originKey = matrix_->origins->at(origin)->key;
    LONG existing = 0;
    HRESULT hr = costs->get_Count(&existing);
    for (int32_t d = 0; SUCCEEDED(hr) && d < destinations.count(); ++d) {
        double cost = 0.0;
        store.GetCost(originKey, static_cast<int32_t>(destinations.at(d)->key), &cost, nullptr);
        hr = d < existing ? costs->put_Element(d, cost) : costs->Add(cost);
    }
    // Goes from the end so that the positions still to be removed do not shift. With 5 slots and 3
    // destinations it removes 4, then 3.
    for (LONG surplus = existing - 1; SUCCEEDED(hr) && surplus >= destinations.count(); --surplus) {
        hr = costs->Remove(surplus);
    }
    return hr;
}

HRESULT TQODCostMatrixResult::put_NoLookup(VARIANT_BOOL noLookup) noexcept {
    // Only VARIANT_TRUE switches look-ups off; another non-zero value such as 1 leaves them on,
    // unlike the other flags here.
    noLookup_ = noLookup == VARIANT_TRUE ? 1 : 0;
    return S_OK;
}

// Builds new stores with the two keys of each stored cost exchanged, then swaps the lists. A cost
// at origin key 2 and destination key 5 ends up at origin key 5 and destination key 2. The default
// costs carry over, and the old stores stay until all new ones are complete, so a failure changes
// nothing.
HRESULT TQODCostMatrixResult::Transpose() noexcept {
    Matrix& matrix = *matrix_;
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HeapArray<SparseODCostStore*> transposed;
        HeapArray<uint32_t> indices;
        HeapArray<double> costs;
        for (SparseODCostStore* store : matrix.stores) {
            SparseODCostStore* fresh = nullptr;
            HRESULT hr = SparseODCostStore::Create(store->default_cost(), &fresh);
            if (SUCCEEDED(hr) && !transposed.append(fresh)) {
                SparseODCostStore::Delete(fresh);
                hr = E_OUTOFMEMORY;
            }
            for (int32_t o = 0; SUCCEEDED(hr) && o < matrix.origins->count(); ++o) {
                const uint32_t originKey = matrix.origins->at(o)->key;
                hr = store->GetRowCosts(originKey, indices, costs, 0);
                for (int32_t k = 0; SUCCEEDED(hr) && k < indices.count(); ++k) {
                    hr = fresh->SetCost(indices[k], static_cast<int32_t>(originKey), costs[k]);
                }
            }
            if (FAILED(hr)) {
                DeleteStores(&transposed);
                return hr;
            }
        }
        DeleteStores(&matrix.stores);
        matrix.stores = std::move(transposed);
        // Swaps pointers, so no record is copied and each location keeps its key. The new stores
        // were filled with those keys and rely on this.
        std::swap(matrix.origins, matrix.destinations);
        DropRankCache();
        return S_OK;
    });
}

// ITQResult

HRESULT TQODCostMatrixResult::Initialize(IUnknown*) noexcept {
    return RaiseErrorById(*this, E_NOTIMPL, kMsgResultInitializeDeprecated, &ITQResult::kIid);
}

// Returns a new empty property set, not a matrix; the matrix of this object is not involved.
HRESULT TQODCostMatrixResult::CreateEmptyObject(IPropertySet** properties) noexcept {
    if (!properties) {
        return E_INVALIDARG;
    }
    *properties = nullptr;
    return HxCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL, IID_PPV_ARGS(properties));
}

HRESULT TQODCostMatrixResult::get_IsValid(VARIANT_BOOL* valid) noexcept {
    return Answer(valid, matrix_->valid);
}

HRESULT TQODCostMatrixResult::put_IsValid(VARIANT_BOOL valid) noexcept {
    matrix_->valid = valid ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Removes locations and costs but keeps the stores, names, dataset and impedance index, so the
// matrix can be filled again without another InitMatrix. The valid flag is not changed either.
HRESULT TQODCostMatrixResult::Clear() noexcept {
    Matrix& matrix = *matrix_;
    matrix.origins->Clear();
    matrix.destinations->Clear();
    // Must come after both lists are cleared, because their records live in this pool.
    matrix.pool.reset();
    for (SparseODCostStore* store : matrix.stores) {
        store->Clear();
    }
    DropRankCache();
    return S_OK;
}

HRESULT TQODCostMatrixResult::get_ContextName(BSTR* name) noexcept {
    if (!name) {
        return E_POINTER;
    }
    return matrix_->name.CopyTo(name);
}

HRESULT TQODCostMatrixResult::get_Context(ISolveContext** context) noexcept {
    if (!context) {
        return E_POINTER;
    }
    *context = nullptr;
    // A result without a holder, such as one that has just been loaded into a new object, answers
    // a null context with S_OK, so callers must test the pointer.
    if (!holder_) {
        return S_OK;
    }
    const HRESULT hr = holder_->get_Context(context);
    return FAILED(hr) ? hr : S_OK;
}

// ITQResult2

HRESULT TQODCostMatrixResult::Create(BSTR, IContextReference*) noexcept {
    // Instances come from the static Create; this interface method does not set up a matrix.
    return E_NOTIMPL;
}

HRESULT TQODCostMatrixResult::SetContextHolder(IContextReference* holder) noexcept {
    if (!holder) {
        return E_INVALIDARG;
    }
    ComPtr<INetworkDataset> dataset;
    // The dataset is fetched before anything is assigned, so holder and dataset change together or
    // not at all. Locations and costs are left as they are.
    const HRESULT hr = DatasetOfHolder(holder, &dataset);
    if (FAILED(hr)) {
        return hr;
    }
    holder_ = holder;
    matrix_->dataset = std::move(dataset);
    return S_OK;
}

HRESULT TQODCostMatrixResult::SetContext(ISolveContext* context) noexcept {
    // Without a holder there is nowhere to put the context: it is ignored, and the call still
    // marks the result valid. With one, a holder that refuses the context leaves the valid flag
    // alone.
    if (holder_) {
        ComPtr<IContextReferenceEdit> edit;
        HRESULT hr = holder_->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = edit->putref_Context(context);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    matrix_->valid = VARIANT_TRUE;
    return S_OK;
}

// IDocumentVersionSupport

HRESULT TQODCostMatrixResult::IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept {
    return IsSupportedFromVersion(kMinDocumentVersion, version, supported);
}

HRESULT TQODCostMatrixResult::ConvertToSupportedObject(LONG, IUnknown** object) noexcept {
    return NoSupportedStandIn(object);
}

// IPersistStream

HRESULT TQODCostMatrixResult::IsDirty() noexcept {
    // In IPersistStream, S_OK means "changed since the last save", so a container that asks will
    // save the result each time.
    return S_OK;
}

HRESULT TQODCostMatrixResult::GetSizeMax(ULARGE_INTEGER*) noexcept {
    // Callers get no size estimate; SaveRows grows the stream itself once it knows how much the
    // rows take.
    return E_NOTIMPL;
}

HRESULT TQODCostMatrixResult::SaveLocations(IStream* stream,
                                            const OdLocationList& list,
                                            int16_t version) const noexcept {
    // When the matrix is not to be saved, a count of 0 is still written, so the stream keeps its
    // shape and loads with empty lists.
    const int32_t count = matrix_->saveMatrix ? list.count() : 0;
    HRESULT hr = HxStreamWrite(stream, count);
    for (int32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const OdLocation& location = *list.at(i);
        hr = HxStreamWrite(stream, static_cast<int32_t>(location.SourceID));
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(location.SourceOID));
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, location.PosAlong);
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(location.curbApproach));
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(location.key));
        }
        // Version 0 streams end each record at the key. Writing the side there would shift every
        // field that follows for the reader.
        if (SUCCEEDED(hr) && version >= 1) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(location.SideOfEdge));
        }
    }
    return hr;
}

// The first store decides which rows and entries are written, and the other attributes are looked
// up for the same pairs. This fits how SetPair and Load fill the stores, with the same pairs for
// every attribute.
HRESULT TQODCostMatrixResult::SaveRows(IStream* stream) const noexcept {
    const HeapArray<SparseODCostStore*>& stores = matrix_->stores;
    const int32_t rows = matrix_->saveMatrix && stores.count() > 0 ? stores[0]->row_count() : 0;
    HRESULT hr = HxStreamWrite(stream, rows);
    if (FAILED(hr) || rows == 0) {
        return hr;
    }
    const SparseODCostStore& first = *stores[0];
    return platform::com::CallAtBoundary([&]() -> HRESULT {
        HeapArray<uint32_t> origins;
        HeapArray<uint32_t> indices;
        HeapArray<double> costs;
        HRESULT written = first.ListOrigins(origins);
        if (FAILED(written)) {
            return written;
        }
        // The stream grows once, to what the rows take: their stored entries, not origins x destinations.
        uint64_t bytes = 0;
        if (!RowRecordBytes(static_cast<uint64_t>(rows), static_cast<uint64_t>(first.CountEntries()),
                            static_cast<uint64_t>(stores.count()), &bytes)) {
            return RaiseErrorById(*this, E_OUTOFMEMORY, kMsgOutOfMemory, &IPersistStream::kIid);
        }
        ULARGE_INTEGER position{};
        // A seek by zero from the current place moves nothing and reports the position, which the
        // new size is counted from.
        written = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
        if (SUCCEEDED(written) && RemainingBytes(stream) < bytes) {
            ULARGE_INTEGER size{};
            // The size is that of the whole stream, so what was written before the rows has to be
            // included: at position 200 with 100 bytes of rows it becomes 300. A stream that
            // already has the room is not resized, and so not cut short.
            size.QuadPart = position.QuadPart + bytes;
            written = stream->SetSize(size);
        }
        for (int32_t r = 0; SUCCEEDED(written) && r < origins.count(); ++r) {
            const uint32_t origin = origins[r];
            if (origin > kMaxLocationKey) {
                break;
            }
            written = first.GetRowCosts(origin, indices, costs, 0);
            if (SUCCEEDED(written)) {
                written = HxStreamWrite(stream, static_cast<int32_t>(origin));
            }
            if (SUCCEEDED(written)) {
                written = HxStreamWrite(stream, indices.count());
            }
            for (int32_t k = 0; SUCCEEDED(written) && k < indices.count(); ++k) {
                const auto destination = static_cast<int32_t>(indices[k]);
                written = HxStreamWrite(stream, destination);
                // One destination's costs for all attributes are written together after its key,
                // the layout ReadRows takes apart again.
                for (int32_t a = 0; SUCCEEDED(written) && a < stores.count(); ++a) {
                    double cost = 0.0;
                    stores[a]->GetCost(origin, destination, &cost, nullptr);
                    written = HxStreamWrite(stream, cost);
                }
            }
        }
        return written;
    });
}

HRESULT TQODCostMatrixResult::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    const LONG version = HxStreamGetSaveVersion(HxStreamGetDocumentVersion(stream),
                                                static_cast<LONG>(std::size(kSaveVersions)), kSaveVersions);
    // Nothing is written for a document version that cannot hold this object, and S_OK lets the
    // rest of the document be saved.
    if (platform::stream::CannotHoldObject(version)) {
        return S_OK;
    }
    const Matrix& matrix = *matrix_;
    HRESULT hr = HxStreamWrite(stream, static_cast<int16_t>(version));
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, matrix.name.Get());
    }
    if (SUCCEEDED(hr)) {
        // Without its rows a loaded result would hold no costs, so it is marked not valid in the
        // stream whatever the flag says in memory.
        hr = HxStreamWrite(stream, static_cast<int16_t>(matrix.saveMatrix ? matrix.valid : VARIANT_FALSE));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(matrix.saveMatrix));
    }
    ComPtr<IDatasetName> datasetName;
    // Without a dataset the name stays null, and SaveObject is still called so that the reader
    // finds an object entry at this place.
    if (SUCCEEDED(hr) && matrix.dataset) {
        hr = matrix.dataset->get_FullName(datasetName.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = SaveObject(datasetName.Get(), stream, clearDirty);
    }
    // A result never initialised saves an empty name array.
    ComPtr<IStringArray> names = matrix.names;
    if (SUCCEEDED(hr) && !names) {
        hr = NewStringArray(&names);
    }
    ComPtr<IPersistStream> persistNames;
    if (SUCCEEDED(hr)) {
        hr = names->QueryInterface(IID_PPV_ARGS(persistNames.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = persistNames->Save(stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, matrix.impedanceIndex);
    }
    // Written without a count: the reader takes as many defaults as there are names, so names and
    // stores must agree in number, which InitMatrix enforces.
    for (int32_t a = 0; SUCCEEDED(hr) && a < matrix.stores.count(); ++a) {
        hr = HxStreamWrite(stream, matrix.stores[a]->default_cost());
    }
    if (SUCCEEDED(hr)) {
        hr = SaveLocations(stream, *matrix.origins, static_cast<int16_t>(version));
    }
    if (SUCCEEDED(hr)) {
        hr = SaveLocations(stream, *matrix.destinations, static_cast<int16_t>(version));
    }
    if (SUCCEEDED(hr)) {
        hr = SaveRows(stream);
    }
    return hr;
}

// Reads into a new matrix and replaces the current one at the very end, so a bad stream leaves
// this object as it was. The holder and the look-up switch are not part of the stream and keep
// their values.
HRESULT TQODCostMatrixResult::Load(IStream* stream) noexcept {
    if (!stream) {
        return E_POINTER;
    }
    // Declared outside the boundary call so that the failure path can still reach the partly read
    // matrix and delete it.
    Matrix* loaded = nullptr;
    HRESULT hr = platform::com::CallAtBoundary([&]() -> HRESULT {
        loaded = platform::mem::NewOrThrow<Matrix>();
        HRESULT read = StreamReader(stream, loaded).Read();
        // Ranking at once makes the load fail on a matrix that cannot be ranked, before it is put
        // in place. A matrix without attributes has no impedance store and would fail with
        // E_UNEXPECTED, so it is left out.
        if (SUCCEEDED(read) && loaded->stores.count() > 0) {
            read = EnsureRankCache(loaded);
        }
        return read;
    });
    if (FAILED(hr)) {
        platform::mem::Delete(loaded);
        return hr;
    }
    TakeMatrix(loaded);
    return S_OK;
}

}  // namespace meridane
