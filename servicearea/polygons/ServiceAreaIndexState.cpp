/*
 * Loads the index of one dataset into a record per edge source, then points those records at one
 * sampling level. Loading clears the state, compares the counts of sources and tables, and either
 * reads the stored tables with their metadata or fills in fixed levels for sampling on the fly.
 * Both ways set the indexed area and give the records parallel lists of level sizes. Selecting a
 * level turns these into the shared cell size and grid and, for stored tables, a row reader, so it
 * has to follow a load.
 */
#include "servicearea/polygons/ServiceAreaIndexState.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

namespace meridane {

namespace {

// The byte buffer for one stored path is reserved to this size at load.
constexpr size_t kPathBufferBytes = 32768;

// The property's value as a double; false when it is absent, null or not a number.
bool ReadNumber(IPropertySet* properties, std::u16string_view name, double* value) noexcept {
    // *value is written only on success, so a default set by the caller survives; LoadStored
    // relies on this for the bounds of the area. Text that reads as a number is converted too:
    // "12" gives 12.0.
    HxCore::BString key(name);
    HxCore::Variant read;
    if (key.IsNull() || FAILED(properties->GetProperty(key, &read)) || read.IsEmptyOrNull()) {
        return false;
    }
    HxCore::Variant converted;
    if (FAILED(VariantChangeType(&converted, &read, 0, VT_R8))) {
        return false;
    }
    *value = converted.dblVal;
    return true;
}

// Whether the property exists with a value that is not null.
bool HasValue(IPropertySet* properties, std::u16string_view name) noexcept {
    HxCore::BString key(name);
    HxCore::Variant read;
    return !key.IsNull() && SUCCEEDED(properties->GetProperty(key, &read)) && !read.IsEmptyOrNull();
}

HRESULT ElementAs(IObjectArray* list, LONG index, ComPtr<ITable>* table) noexcept {
    ComPtr<IUnknown> element;
    if (const HRESULT hr = list->get_Element(index, element.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    *table = QueryOrNull<ITable>(element.Get());
    return *table ? S_OK : E_UNEXPECTED;
}

// trunc(floor(extent) / size) + 1 cells, the largest count when it does not fit.
uint32_t GridCount(double extent, double size) noexcept {
    // An extent of 103.7 with cells of 5 gives 103 / 5 = 20.6, cut to 20, and so 21 cells.
    const double cells = std::trunc(std::floor(extent) / size) + 1.0;
    // Written as a negation so that NaN, as from 0 / 0, ends here too, along with negative counts.
    if (!(cells >= 0.0)) {
        return 0;
    }
    // The limit is tested before the cast because converting a double beyond the range of uint32_t
    // is undefined.
    return cells >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(cells);
}

}  // namespace

// The extent given to SetQueryExtent is not among these and outlasts a load.
void ServiceAreaIndexState::Reset() noexcept {
    dataset_.Reset();
    area_ = ZANT::Vertexa::Envelope(0.0, 0.0, 0.0, 0.0);
    cellSize_ = 0.0;
    levelMeters_ = 0.0;
    gridColumns_ = 0;
    gridRows_ = 0;
    window_ = CellWindow{};
    cells_.clear();
    records_.clear();
    barrierCells_.clear();
    polygonBarriers_.clear();
    usesInsertCursor_ = false;
    enlargedQuery_ = false;
    noUpdates_ = false;
    networkChanged_ = false;
}

HRESULT ServiceAreaIndexState::Load(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) noexcept {
    // The arguments are checked before anything is cleared, so a refused call leaves the loaded
    // index as it was.
    if (!dataset) {
        return E_INVALIDARG;
    }
    if (!tablesFound) {
        return E_POINTER;
    }
    // The lists grow by allocations that can throw, and an exception leaving this noexcept method
    // would end the process; it becomes an HRESULT here.
    try {
        return LoadRecords(dataset, tablesFound);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ServiceAreaIndexState::LoadRecords(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) {
    // A load replaces whatever an earlier one read: records of another dataset must not answer queries.
    Reset();
    dataset_ = dataset;
    if (bytes_.capacity() < kPathBufferBytes) {
        bytes_.reserve(kPathBufferBytes);
    }
    *tablesFound = VARIANT_FALSE;
    bool changed = false;
    bool supported = false;
    QueryNetworkChanged(dataset, &changed, &supported);
    networkChanged_ = changed;
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset);
    if (!definition) {
        return E_UNEXPECTED;
    }
    usesInsertCursor_ = IsWorkspaceKindA(dataset);
    enlargedQuery_ = IsWorkspaceKindB(dataset);
    VARIANT_BOOL noUpdates = VARIANT_FALSE;
    noUpdates_ = SUCCEEDED(definition->get_NoUpdates(&noUpdates)) && noUpdates == VARIANT_TRUE;

    IndexSources lists;
    if (const HRESULT hr = OpenIndexSources(dataset, &lists); FAILED(hr)) {
        return hr;
    }
    if (!lists.classes || !lists.sources || !lists.ids || !lists.tables) {
        return E_UNEXPECTED;
    }
    // The lists are parallel: element i of classes, ids and sources describes one edge source, and
    // the loaders read classes and ids at the same i. Unequal counts or no source at all end the
    // load.
    LONG classes = 0;
    LONG ids = 0;
    LONG sources = 0;
    LONG tables = 0;
    if (FAILED(lists.classes->get_Count(&classes)) || FAILED(lists.ids->get_Count(&ids)) ||
        FAILED(lists.sources->get_Count(&sources)) || FAILED(lists.tables->get_Count(&tables)) ||
        classes != ids || ids != sources || ids < 1) {
        return E_UNEXPECTED;
    }
    // One missing table is enough to give up the stored index: with three sources and two tables
    // all three are sampled on the fly, and *tablesFound stays VARIANT_FALSE.
    if (tables != ids) {
        return LoadOnTheFly(definition.Get(), dataset, lists);
    }
    if (const HRESULT hr = LoadStored(definition.Get(), lists); FAILED(hr)) {
        return hr;
    }
    *tablesFound = VARIANT_TRUE;
    return S_OK;
}

HRESULT ServiceAreaIndexState::LoadOnTheFly(INetworkDefinition* definition,
                                            INetworkDataset* dataset,
                                            const IndexSources& lists) {
    double native[std::size(kIndexLevelMeters)];
    for (size_t j = 0; j < std::size(kIndexLevelMeters); ++j) {
        native[j] = ConvertMetersToNative(definition, kIndexLevelMeters[j]);
        // An unknown spatial reference gives -1.0, which must never become a cell size.
        if (!(native[j] > 0.0)) {
            return E_UNEXPECTED;
        }
    }
    ComputeIndexedArea(definition, dataset, nullptr, &area_, kIndexLevelMeters[1], native[1]);
    LONG count = 0;
    (void)lists.ids->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        // This record gets level sizes but neither an index table nor BLOB fields, so
        // SelectSamplingLevel takes the grid from it and leaves selectedBlobField at -1.
        ServiceAreaIndexRecord record;
        LONG id = 0;
        if (const HRESULT hr = lists.ids->get_Element(i, &id); FAILED(hr)) {
            return hr;
        }
        record.sourceId = static_cast<uint32_t>(id);
        if (FAILED(ElementAs(lists.classes.Get(), i, &record.sourceClass))) {
            return E_UNEXPECTED;
        }
        record.levelMeters.assign(std::begin(kIndexLevelMeters), std::end(kIndexLevelMeters));
        record.levelNative.assign(std::begin(native), std::end(native));
        records_.push_back(std::move(record));
    }
    return S_OK;
}

HRESULT ServiceAreaIndexState::LoadStored(INetworkDefinition* definition, const IndexSources& lists) {
    ComPtr<IPropertySet> metadata;
    if (FAILED(definition->get_MetadataProperties(metadata.GetAddressOf())) || !metadata) {
        return E_FAIL;
    }
    LONG count = 0;
    (void)lists.ids->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ServiceAreaIndexRecord record;
        LONG id = 0;
        if (const HRESULT hr = lists.ids->get_Element(i, &id); FAILED(hr)) {
            return hr;
        }
        record.sourceId = static_cast<uint32_t>(id);
        if (FAILED(ElementAs(lists.tables.Get(), i, &record.indexTable)) ||
            FAILED(ElementAs(lists.classes.Get(), i, &record.sourceClass))) {
            return E_UNEXPECTED;
        }
        LONG position = -1;
        HxCore::BString sourceOid(kSourceOidFieldName);
        if (sourceOid.IsNull()) {
            return E_OUTOFMEMORY;
        }
        if (SUCCEEDED(record.indexTable->FindField(sourceOid, &position))) {
            record.sourceOidField = position;
        }
        // The order has to match kIndexedAreaKeys. A missing number leaves its bound as it was,
        // and the same keys are read again for each source, before its levels can replace the area
        // below.
        double* bounds[] = {&area_.xmin, &area_.ymin, &area_.xmax, &area_.ymax};
        for (size_t k = 0; k < std::size(bounds); ++k) {
            (void)ReadNumber(metadata.Get(), kIndexedAreaKeys[k], bounds[k]);
        }
        HxCore::BString key(kBlobFieldsKey);
        HxCore::Variant names;
        if (key.IsNull()) {
            return E_OUTOFMEMORY;
        }
        // A view into the text owned by names, which therefore has to outlive the loop. Without a
        // text value the record ends up with no levels.
        std::u16string_view list;
        if (SUCCEEDED(metadata->GetProperty(key, &names)) && names.vt == VT_BSTR) {
            list = platform::com::BstrView(names.bstrVal);
        }
        while (!list.empty()) {
            // For "A,B" the first pass finds the comma at 1, takes A and keeps B; the second finds
            // none, takes all of B and empties the list, which ends the loop.
            const size_t comma = list.find(u',');
            const std::u16string_view name = list.substr(0, comma);
            list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
            HxCore::String meters;
            HxCore::String nativeKey;
            HxCore::BString field(name);
            if (!meters.Format(u"%s meters", name) || !nativeKey.Format(u"%s native", name) ||
                field.IsNull()) {
                return E_OUTOFMEMORY;
            }
            LONG fieldPosition = -1;
            if (name.empty() || FAILED(record.indexTable->FindField(field, &fieldPosition)) ||
                fieldPosition < 0) {
                continue;
            }
            // A level without its size in metres is skipped whole, so that the positions, names and sizes
            // of the levels stay aligned.
            double levelMeters = 0.0;
            if (!ReadNumber(metadata.Get(), meters.View(), &levelMeters)) {
                continue;
            }
            // Once the size in metres is there, a missing native size fails the load instead of
            // skipping the level.
            double stored = 0.0;
            if (!HasValue(metadata.Get(), nativeKey.View()) ||
                !ReadNumber(metadata.Get(), nativeKey.View(), &stored)) {
                return E_UNEXPECTED;
            }
            const double computed = ConvertMetersToNative(definition, levelMeters);
            if (!(computed > 0.0)) {
                return E_UNEXPECTED;
            }
            // A copy, because name only points into names. The four lists below grow together, so
            // that one index j means the same level in each of them.
            HxCore::String kept;
            if (!kept.Assign(name)) {
                return E_OUTOFMEMORY;
            }
            record.blobFieldNames.push_back(std::move(kept));
            record.blobFieldPositions.push_back(static_cast<uint32_t>(fieldPosition));
            record.levelMeters.push_back(levelMeters);
            // The tolerance is absolute, about 2.2e-16. For sizes of 1 and more this amounts to
            // equality: 5 stored against 5.0000001 computed takes the computed size.
            if (std::fabs(stored - computed) < DBL_EPSILON) {
                record.levelNative.push_back(stored);
            } else {
                record.levelNative.push_back(computed);
                // The finer level sizes the grid: its area follows the size actually used.
                if (record.levelNative.size() == 2) {
                    // The test counts the levels kept, not those named: if A of A,B,C was skipped,
                    // C is the second. The new area replaces the one read from the metadata.
                    ComputeIndexedArea(definition, dataset_.Get(), nullptr, &area_, levelMeters, computed);
                }
            }
        }
        records_.push_back(std::move(record));
    }
    return S_OK;
}

void ServiceAreaIndexState::GetSamplingLevels(IndexVector<double>& meters,
                                              IndexVector<double>& native) const {
    if (records_.empty()) {
        return;
    }
    // SelectSamplingLevel compares sizes in metres exactly, so a level is chosen by passing back
    // one of these values unrounded.
    meters = records_.front().levelMeters;
    native = records_.front().levelNative;
}

void ServiceAreaIndexState::SelectSamplingLevel(double meters) noexcept {
    for (ServiceAreaIndexRecord& record : records_) {
        // Cleared first, so a record without the requested level does not keep the field of an
        // earlier selection.
        record.selectedBlobField = -1;
        for (size_t j = 0; j < record.levelMeters.size() && j < record.levelNative.size(); ++j) {
            if (record.levelMeters[j] != meters) {
                continue;
            }
            // Cell size and grid are shared by all records, so the last match decides. They are
            // set before the BLOB field is looked at because records without a table need them
            // too. An area 1000 wide with cells of 5 gives 201 columns.
            cellSize_ = record.levelNative[j];
            levelMeters_ = record.levelMeters[j];
            gridRows_ = GridCount(area_.ymax - area_.ymin, cellSize_);
            gridColumns_ = GridCount(area_.xmax - area_.xmin, cellSize_);
            if (j >= record.blobFieldPositions.size()) {
                continue;
            }
            record.selectedBlobField = static_cast<int32_t>(record.blobFieldPositions[j]);
            if (!record.indexTable) {
                continue;
            }
            // Dropped first, so that a reader for the earlier level cannot stay behind when none
            // can be made for this one.
            record.rowReader.Reset();
            HxCore::String list;
            ComPtr<IRowReaderFactory> factory = QueryOrNull<IRowReaderFactory>(record.indexTable.Get());
            // The field order puts the path first, then OID, then SourceOID. Without a factory the
            // level stays selected and the reader null.
            if (factory && list.Format(u"%s,OID,SourceOID", record.blobFieldNames[j].View())) {
                HxCore::BString fields(list.View());
                if (!fields.IsNull()) {
                    (void)factory->CreateRowReader(fields, record.rowReader.GetAddressOf());
                }
            }
        }
    }
}

void ServiceAreaIndexState::GetSourceIds(IndexVector<uint32_t>& ids) const {
    ids.clear();
    for (const ServiceAreaIndexRecord& record : records_) {
        ids.push_back(record.sourceId);
    }
}

void ServiceAreaIndexState::ClearCaches() noexcept {
    // An emptied cache no longer speaks for an area: a missing source OID is read again.
    for (ServiceAreaIndexRecord& record : records_) {
        record.blobCache.clear();
        record.cacheFilledByArea = false;
    }
}

// The pointer leads into records_ and is void after the next load, which clears that list. An id
// without a record gives null.
ServiceAreaIndexRecord* ServiceAreaIndexState::FindRecord(uint32_t sourceId) noexcept {
    for (ServiceAreaIndexRecord& record : records_) {
        if (record.sourceId == sourceId) {
            return &record;
        }
    }
    return nullptr;
}

}  // namespace meridane
