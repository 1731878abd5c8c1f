// Building and updating the index tables: the rebuild writes every row again from the source features; the
// update compares the rows within a region with the features there and rewrites, deletes or adds only the
// rows that differ.

#include <algorithm>
#include <cmath>
#include <new>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/geometry/shapebuffer.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/utilities.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"

namespace meridane {

namespace {

// Rows are selected and deleted by object id in where clauses of at most this many ids, so that no clause
// grows with the region.
constexpr size_t kOidsPerClause = 500;

using OidList = IndexVector<uint32_t>;
using Envelope = ZANT::Vertexa::Envelope;

// Gives the margin by which an index row's Shape is grown, the smallest level size: levels of 100,
// 25 and 400 give 25. Without levels it is 0.0, so the Shape stays ungrown; min_element on an
// empty span would return its end, which must not be dereferenced.
double FinestSize(std::span<const double> levels) noexcept {
    return levels.empty() ? 0.0 : *std::min_element(levels.begin(), levels.end());
}

// Fills out only on success. A call that succeeds but hands back no envelope is turned into
// E_INVALIDARG, so callers need to test the HRESULT alone.
HRESULT EnvelopeOf(IGeometry* geometry, Envelope* out) noexcept {
    ComPtr<IEnvelope> envelope;
    const HRESULT hr = geometry ? geometry->get_Envelope(envelope.GetAddressOf()) : E_INVALIDARG;
    if (FAILED(hr)) {
        return hr;
    }
    if (!envelope) {
        return E_INVALIDARG;
    }
    return envelope->QueryCoords(&out->xmin, &out->ymin, &out->xmax, &out->ymax);
}

HRESULT MakeEnvelope(const Envelope& e, ComPtr<IEnvelope>* envelope) noexcept {
    HRESULT hr = CreateRunningInstance(CLSID_Envelope, envelope);
    if (SUCCEEDED(hr)) {
        hr = (*envelope)->PutCoords(e.xmin, e.ymin, e.xmax, e.ymax);
    }
    return hr;
}

// A failed query leaves the reference null instead of reporting an error; ApplyRegionChanges turns
// that null into E_UNEXPECTED.
ComPtr<ISpatialReference> DatasetReference(INetworkDataset* dataset) noexcept {
    ComPtr<ISpatialReference> reference;
    if (ComPtr<IGeoDataset> geo = QueryOrNull<IGeoDataset>(dataset)) {
        (void)geo->get_SpatialReference(reference.GetAddressOf());
    }
    return reference;
}

// The envelope of every part of the region (every ring of a polygon, every path of a polyline); a geometry
// without parts of its own, such as an envelope, is one part.
HRESULT RegionParts(IGeometry* region, IndexVector<Envelope>& parts) {
    parts.clear();
    ComPtr<IShapeBuffer> shape = QueryOrNull<IShapeBuffer>(region);
    // Without IShapeBuffer there is nothing to split, so the whole geometry's envelope stands in
    // as the single part.
    if (!shape) {
        Envelope e;
        if (const HRESULT hr = EnvelopeOf(region, &e); FAILED(hr)) {
            return hr;
        }
        parts.push_back(e);
        return S_OK;
    }
    LONG size = 0;
    HRESULT hr = shape->get_ExportSize(host::ShapeExport::kPlain, &size);
    // A geometry that exports to nothing leaves parts empty and still returns the success code.
    // UpdateSources then collects no rows and no features, so the comparison finds nothing to
    // change.
    if (FAILED(hr) || size <= 0) {
        return hr;
    }
    platform::geom::ShapeBuffer buffer(static_cast<size_t>(size));
    if (hr = shape->Export(host::ShapeExport::kPlain, size, buffer.data()); FAILED(hr)) {
        return hr;
    }
    platform::geom::Geometry geometry;
    if (hr = platform::geom::ImportShapeBuffer(buffer, &geometry); FAILED(hr)) {
        return hr;
    }
    // Separate envelopes keep the searches narrow: two small rings at opposite ends of a network
    // give two small boxes, not one box spanning everything in between.
    for (const platform::geom::Path& part : geometry.parts) {
        platform::geom::Envelope e;
        e.DefineFromPoints(part);
        // A part without points has no extent to search by and is dropped.
        if (!e.IsEmpty()) {
            parts.emplace_back(e.xmin, e.ymin, e.xmax, e.ymax);
        }
    }
    return S_OK;
}

// A new memory-blob stream holding the bytes, rewound to its start, as a BLOB value.
HRESULT MakeBlobValue(const CellBytes& bytes, HxCore::Variant* value) noexcept {
    ComPtr<IStream> stream;
    HRESULT hr = CreateRunningInstance(CLSID_MemoryBlobStream, &stream);
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER size{};
        size.QuadPart = bytes.size();
        hr = stream->SetSize(size);
    }
    // An empty path still gets a stream, of size zero, so a level without cells is written as an
    // empty BLOB value and replaces whatever the reused row buffer held before.
    if (SUCCEEDED(hr) && !bytes.empty()) {
        ULONG written = 0;
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        // A stream may accept fewer bytes than offered and still report success; a path cut short
        // would be stored as if it were whole, so this counts as a failure.
        if (SUCCEEDED(hr) && written != bytes.size()) {
            hr = E_FAIL;
        }
    }
    if (SUCCEEDED(hr)) {
        // Writing leaves the position at the end, where a reader starting from the current
        // position would find no bytes.
        hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *value = HxCore::Variant(static_cast<IUnknown*>(stream.Get()));
    return value->vt == VT_UNKNOWN ? S_OK : E_OUTOFMEMORY;
}

// Serves both ways of writing a row: InsertRows and WriteSourceFeature pass a feature buffer,
// RewriteRows passes a row from an update cursor, which may offer only IFeature.
HRESULT PutShape(IRowBuffer* target, IPolygon* shape) noexcept {
    if (ComPtr<IFeatureBuffer> buffer = QueryOrNull<IFeatureBuffer>(target)) {
        return buffer->putref_Shape(shape);
    }
    if (ComPtr<IFeature> feature = QueryOrNull<IFeature>(target)) {
        return feature->putref_Shape(shape);
    }
    return E_NOINTERFACE;
}

// The values of one index row: the Shape (the envelope grown by margin), SourceOID and the path of each
// level into its BLOB field.
HRESULT PutRowValues(IRowBuffer* target,
                     ISpatialReference* reference,
                     const Envelope& envelope,
                     double margin,
                     LONG sourceOidField,
                     LONG sourceOid,
                     std::span<const uint32_t> blobFields,
                     std::span<const CellBytes> paths) noexcept {
    ComPtr<IPolygon> shape;
    // Callers choose the margin by what their envelope already contains: WriteSourceFeature passes
    // the bare feature envelope with the finest level size, while the region update passes an
    // envelope grown beforehand with 0.0. Growing in both places would make updated rows larger
    // than rebuilt ones.
    HRESULT hr = MakeRowShape(reference, envelope, margin, &shape);
    if (SUCCEEDED(hr)) {
        hr = PutShape(target, shape.Get());
    }
    // A negative position means the table has no SourceOID field; the row is then written without
    // it.
    if (SUCCEEDED(hr) && sourceOidField >= 0) {
        hr = target->put_Value(sourceOidField, HxCore::Variant(static_cast<int32_t>(sourceOid)));
    }
    // Path k belongs to BLOB field k, so the two spans must be in the same level order. The
    // shorter one ends the loop, and the first failure stops it with the earlier values already in
    // the target.
    for (size_t k = 0; k < blobFields.size() && k < paths.size() && SUCCEEDED(hr); ++k) {
        HxCore::Variant blob;
        hr = MakeBlobValue(paths[k], &blob);
        if (SUCCEEDED(hr)) {
            hr = target->put_Value(static_cast<LONG>(blobFields[k]), blob);
        }
    }
    return hr;
}

// Only levels that have both a size and a BLOB field can be stored: three sizes and two field
// positions give 2. Callers cut their spans to this count so that sizes, fields and paths stay
// aligned by index.
size_t LevelCount(const ServiceAreaIndexRecord& record) noexcept {
    return std::min(record.levelNative.size(), record.blobFieldPositions.size());
}

// Switches the table into bulk loading for as long as the scope lasts.
class BulkLoadScope {
public:
    explicit BulkLoadScope(ITable* table) noexcept : options_(QueryOrNull<ITableOptions>(table)) {}

    BulkLoadScope(const BulkLoadScope&) = delete;
    BulkLoadScope& operator=(const BulkLoadScope&) = delete;

    ~BulkLoadScope() {
        // Runs even when Begin was not called or failed halfway, so the table does not stay in
        // bulk loading on an early return.
        if (options_) {
            (void)options_->put_BulkLoad(VARIANT_FALSE);
        }
    }

    HRESULT Begin() noexcept {
        // A table without ITableOptions is loaded the ordinary way, which is no error.
        if (!options_) {
            return S_OK;
        }
        HRESULT hr = options_->put_BulkLoad(VARIANT_TRUE);
        if (SUCCEEDED(hr)) {
            hr = options_->put_SecondOption(0);
        }
        return hr;
    }

private:
    ComPtr<ITableOptions> options_;
};

// A query filter selecting the rows of those object ids.
HRESULT OidFilter(ITable* table, std::span<const uint32_t> oids, ComPtr<IQueryFilter>* filter) noexcept {
    HxCore::BString oidField;
    HRESULT hr = table->get_OIDFieldName(&oidField);
    HxCore::String clause;
    // The clause is built as text: for ids 7, 9 and 12 it reads as the OID field's name followed
    // by IN (7,9,12). The ids must not be empty, or the list between the parentheses would be; the
    // loops in RewriteRows and DeleteRows do not run for an empty list.
    if (SUCCEEDED(hr) && (!clause.Assign(platform::com::BstrView(oidField)) || !clause.Append(u" IN ("))) {
        hr = E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < oids.size() && SUCCEEDED(hr); ++i) {
        HxCore::String number;
        // The first number goes in without a comma and the later ones bring their own, so there is
        // no trailing comma to remove.
        if (!number.Format(i == 0 ? u"%u" : u",%u", oids[i]) || !clause.Append(number.View())) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr) && !clause.Append(u")")) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_QueryFilter, filter);
    }
    if (SUCCEEDED(hr)) {
        HxCore::BString text(clause.View());
        hr = text.IsNull() ? E_OUTOFMEMORY : (*filter)->put_WhereClause(text);
    }
    return hr;
}

// The key under which a row of the index table is compared: its SourceOID, or its own OID without that
// field. False when the row has no usable key.
bool RowKey(IRow* row, LONG sourceOidField, uint32_t* key) noexcept {
    if (sourceOidField < 0) {
        LONG oid = 0;
        if (FAILED(row->get_OID(&oid))) {
            return false;
        }
        *key = static_cast<uint32_t>(oid);
        return true;
    }
    HxCore::Variant value;
    // A value of another type, a null among them, gives no key, and the callers then pass over the
    // row instead of treating it as belonging to source feature 0.
    if (FAILED(row->get_Value(sourceOidField, &value)) || value.vt != VT_I4) {
        return false;
    }
    *key = static_cast<uint32_t>(value.lVal);
    return true;
}

// Paths must match byte for byte, while envelopes may differ by the tolerance, because a stored
// Shape has been through the table's coordinate storage. Both envelopes must be grown ones, as
// CollectIndexRows and CollectCurrentFeatures deliver them. A NaN coordinate fails the comparison,
// so such a row counts as different.
bool SameRow(const IndexRowEntry& stored, const IndexRowEntry& current, double tolerance) noexcept {
    if (stored.paths.size() != current.paths.size()) {
        return false;
    }
    for (size_t k = 0; k < stored.paths.size(); ++k) {
        if (stored.paths[k] != current.paths[k]) {
            return false;
        }
    }
    const Envelope& a = stored.envelope;
    const Envelope& b = current.envelope;
    return std::fabs(a.xmin - b.xmin) <= tolerance && std::fabs(a.ymin - b.ymin) <= tolerance &&
           std::fabs(a.xmax - b.xmax) <= tolerance && std::fabs(a.ymax - b.ymax) <= tolerance;
}

// The oids are those of the index rows, whereas current is keyed by source feature, so the key is
// read again from each fetched row to find its new values.
HRESULT RewriteRows(ITable* table,
                    ISpatialReference* reference,
                    const ServiceAreaIndexRecord& record,
                    std::span<const uint32_t> oids,
                    const IndexRowEntries& current) {
    const std::span<const uint32_t> blobFields(record.blobFieldPositions.data(), LevelCount(record));
    // Works in batches: 1200 ids make three clauses of 500, 500 and 200. Batches finished before a
    // failure stay rewritten.
    for (size_t first = 0; first < oids.size(); first += kOidsPerClause) {
        ComPtr<IQueryFilter> filter;
        ComPtr<ICursor> cursor;
        HRESULT hr =
            OidFilter(table, oids.subspan(first, std::min(kOidsPerClause, oids.size() - first)), &filter);
        if (SUCCEEDED(hr)) {
            hr = table->Update(filter.Get(), VARIANT_FALSE, cursor.GetAddressOf());
        }
        while (SUCCEEDED(hr)) {
            ComPtr<IRow> row;
            hr = cursor->NextRow(row.GetAddressOf());
            // The end of the cursor is a success code other than S_OK, so it leaves the loop
            // without being taken for a failure below.
            if (hr != S_OK || !row) {
                break;
            }
            uint32_t key = 0;
            const auto found =
                RowKey(row.Get(), record.sourceOidField, &key) ? current.find(key) : current.end();
            // A row without a usable key or a matching entry is left as it stands; there are no
            // values to write into it.
            if (found == current.end()) {
                continue;
            }
            // The entry's envelope is already the grown one, so the Shape is written as a rebuild writes it.
            hr = PutRowValues(row.Get(), reference, found->second.envelope, 0.0, record.sourceOidField,
                              static_cast<LONG>(key), blobFields, found->second.paths);
            if (SUCCEEDED(hr)) {
                hr = cursor->UpdateRow(row.Get());
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Takes OIDs of index rows, not source feature ids. Batches deleted before a failure stay deleted.
HRESULT DeleteRows(ITable* table, std::span<const uint32_t> oids) {
    for (size_t first = 0; first < oids.size(); first += kOidsPerClause) {
        ComPtr<IQueryFilter> filter;
        HRESULT hr =
            OidFilter(table, oids.subspan(first, std::min(kOidsPerClause, oids.size() - first)), &filter);
        if (SUCCEEDED(hr)) {
            hr = table->DeleteSearchedRows(filter.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// The keys are source feature ids and each must be present in current, which holds for the list
// ApplyRegionChanges makes from that same map. A missing key would make at() throw out_of_range,
// which UpdateRegion does not catch.
HRESULT InsertRows(ITable* table,
                   ISpatialReference* reference,
                   const ServiceAreaIndexRecord& record,
                   std::span<const uint32_t> keys,
                   const IndexRowEntries& current) {
    // Avoids opening an insert cursor when there is nothing to add.
    if (keys.empty()) {
        return S_OK;
    }
    const std::span<const uint32_t> blobFields(record.blobFieldPositions.data(), LevelCount(record));
    ComPtr<ICursor> cursor;
    ComPtr<IFeatureBuffer> buffer;
    HRESULT hr = table->Insert(VARIANT_TRUE, cursor.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // One buffer serves all the rows, so PutRowValues has to set the Shape, SourceOID and BLOB
        // fields anew for each key.
        hr = table->CreateFeatureBuffer(buffer.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    for (const uint32_t key : keys) {
        const IndexRowEntry& entry = current.at(key);
        hr = PutRowValues(buffer.Get(), reference, entry.envelope, 0.0, record.sourceOidField,
                          static_cast<LONG>(key), blobFields, entry.paths);
        HxCore::Variant oid;
        if (SUCCEEDED(hr)) {
            hr = cursor->InsertRow(buffer.Get(), &oid);
        }
        if (FAILED(hr)) {
            break;
        }
    }
    // Rows inserted before a failure are kept.
    const HRESULT flushed = cursor->Flush();
    // The insert error, being the earlier cause, wins over the result of the flush.
    return FAILED(hr) ? hr : flushed;
}

}  // namespace

// Reads what the index table holds within the area, keyed the way CollectCurrentFeatures keys the
// source features, so that the two maps can be compared key by key. Entries are added to those
// already present, which lets UpdateSources gather several parts into one map.
HRESULT CollectIndexRows(ITable* table,
                         const Envelope& area,
                         LONG sourceOidField,
                         std::span<const uint32_t> blobFields,
                         IndexRowEntries& entries) {
    if (!table) {
        return E_INVALIDARG;
    }
    ComPtr<IEnvelope> query;
    ComPtr<ICursor> cursor;
    HRESULT hr = MakeEnvelope(area, &query);
    if (SUCCEEDED(hr)) {
        hr = SearchFeatures(table, query.Get(), true, {}, &cursor);
    }
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            break;
        }
        uint32_t key = 0;
        LONG oid = 0;
        ComPtr<IFeature> feature = QueryOrNull<IFeature>(row.Get());
        ComPtr<IGeometry> shape;
        // A row that lacks a key, an OID or a readable shape is passed over without ending the
        // search. It then does not appear among the stored rows, so the comparison can neither
        // rewrite nor delete it.
        if (!RowKey(row.Get(), sourceOidField, &key) || FAILED(row->get_OID(&oid)) || !feature ||
            FAILED(feature->get_Shape(shape.GetAddressOf()))) {
            continue;
        }
        IndexRowEntry entry;
        // The row's own OID is kept beside the key because rewriting and deleting select by it,
        // while the key names the source feature.
        entry.oid = static_cast<uint32_t>(oid);
        if (hr = EnvelopeOf(shape.Get(), &entry.envelope); FAILED(hr)) {
            break;
        }
        // One slot for each BLOB field, in field order, so that SameRow compares level with level.
        entry.paths.resize(blobFields.size());
        for (size_t k = 0; k < blobFields.size() && SUCCEEDED(hr); ++k) {
            HxCore::Variant blob;
            hr = row->get_Value(static_cast<LONG>(blobFields[k]), &blob);
            if (SUCCEEDED(hr)) {
                hr = ReadBlobBytes(blob, entry.paths[k]);
            }
        }
        if (SUCCEEDED(hr)) {
            // A row that touches two parts of the region is read twice; the second reading
            // replaces the first under the same key.
            entries.insert_or_assign(key, std::move(entry));
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Works on the vertices in points_, so PolylineVertices must have filled them for the same feature
// just before. The lower left corner of area_ is passed as the origin for every level, and
// sampled_ is scratch space overwritten by each level. Rebuild and update both come through here,
// which is what makes their paths comparable byte for byte.
void ServiceAreaIndexState::SamplePaths(std::span<const double> levels, IndexVector<CellBytes>& paths) {
    paths.resize(levels.size());
    for (size_t k = 0; k < levels.size(); ++k) {
        if (SampleCellPath(points_, levels[k], area_.xmin, area_.ymin, sampled_)) {
            CompressCellPath(sampled_, paths[k]);
        } else {
            // The slot is emptied, not removed; dropping it would shift the later levels into the
            // wrong BLOB fields.
            paths[k].clear();
        }
    }
}

HRESULT ServiceAreaIndexState::WriteSourceFeature(
    uint32_t sourceId, LONG oid, IGeometry* shape, ICursor* writer, IRowBuffer* buffer) noexcept {
    if (!shape || !writer || !buffer) {
        return E_INVALIDARG;
    }
    try {
        HRESULT hr = PolylineVertices(shape, points_);
        // Passes S_FALSE on as well as failures, so a shape with too few vertices ends here before
        // the buffer is touched.
        if (hr != S_OK) {
            return hr;
        }
        const ServiceAreaIndexRecord* record = FindRecord(sourceId);
        if (!record) {
            return E_UNEXPECTED;
        }
        const size_t levels = LevelCount(*record);
        const std::span<const double> sizes(record->levelNative.data(), levels);
        ComPtr<ISpatialReference> reference;
        Envelope envelope;
        hr = shape->get_SpatialReference(reference.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = EnvelopeOf(shape, &envelope);
        }
        IndexVector<CellBytes> paths;
        if (SUCCEEDED(hr)) {
            SamplePaths(sizes, paths);
            hr = PutRowValues(buffer, reference.Get(), envelope, FinestSize(record->levelNative),
                              record->sourceOidField, oid,
                              std::span<const uint32_t>(record->blobFieldPositions.data(), levels), paths);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The two ways of writing take the same filled buffer: through the caller's insert cursor,
        // or through the index table's IRowWriter, in which case the cursor is required as an
        // argument but receives no row.
        if (usesInsertCursor_) {
            HxCore::Variant written;
            hr = writer->InsertRow(buffer, &written);
        } else {
            ComPtr<IRowWriter> rows = QueryOrNull<IRowWriter>(record->indexTable.Get());
            LONG written = 0;
            hr = rows ? rows->WriteRow(buffer, &written) : E_NOINTERFACE;
        }
        return FAILED(hr) ? hr : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ServiceAreaIndexState::WriteFeatures(const ServiceAreaIndexRecord& record,
                                             ITable* sourceClass,
                                             ICursor* writer) {
    ComPtr<IFeatureBuffer> buffer;
    // The buffer is created once and refilled for each feature, which spares an allocation per
    // row.
    HRESULT hr = record.indexTable->CreateFeatureBuffer(buffer.GetAddressOf());
    ComPtr<ICursor> features;
    if (SUCCEEDED(hr)) {
        // No search envelope is given, so the source features are read without a spatial limit.
        hr = SearchFeatures(sourceClass, nullptr, false, {}, &features);
    }
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = features->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            break;
        }
        LONG oid = 0;
        ComPtr<IFeature> feature = QueryOrNull<IFeature>(row.Get());
        ComPtr<IGeometry> shape;
        // A source row that is no feature ends the rebuild of this table with an error.
        hr = feature ? row->get_OID(&oid) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            hr = feature->get_Shape(shape.GetAddressOf());
        }
        // A feature of fewer than two vertices gets no row (S_FALSE), which is no failure.
        if (SUCCEEDED(hr)) {
            hr = WriteSourceFeature(record.sourceId, oid, shape.Get(), writer, buffer.Get());
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ServiceAreaIndexState::RebuildRecord(const ServiceAreaIndexRecord& record,
                                             IFeatureWorkspace* workspace) {
    ITable* table = record.indexTable.Get();
    // The old rows go first, so a failure in a later step leaves the table empty or partly filled,
    // not in its former state.
    HRESULT hr = table->Truncate();
    if (FAILED(hr)) {
        return hr;
    }
    // Declared before the insert cursor on purpose of lifetime: locals are destroyed in reverse
    // order, so the cursor is released before bulk loading is switched off.
    BulkLoadScope bulkLoad(table);
    if (hr = bulkLoad.Begin(); FAILED(hr)) {
        return hr;
    }
    ComPtr<ICursor> writer;
    if (hr = table->Insert(VARIANT_TRUE, writer.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    ComPtr<INetworkSource> source;
    HxCore::BString name;
    ComPtr<IFeatureClass> sourceClass;
    hr = dataset_->get_SourceByID(static_cast<LONG>(record.sourceId), source.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = source ? source->get_Name(&name) : E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        // The source is known by id in the record but opened by name, hence the detour through the
        // network source.
        hr = workspace->OpenFeatureClass(name, sourceClass.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = WriteFeatures(record, sourceClass.Get(), writer.Get());
    }
    // The rows buffered so far are written even after a failure, and a failed flush is a failure.
    const HRESULT flushed = writer->Flush();
    return FAILED(hr) ? hr : flushed;
}

HRESULT ServiceAreaIndexState::RebuildAll() noexcept {
    if (noUpdates_) {
        return S_FALSE;
    }
    if (!dataset_) {
        return E_UNEXPECTED;
    }
    try {
        ComPtr<IFeatureWorkspace> workspace;
        HRESULT hr = FeatureWorkspaceOf(dataset_.Get(), &workspace);
        for (size_t i = 0; i < records_.size() && SUCCEEDED(hr); ++i) {
            // Records without an index table are passed over; the first failing record stops the
            // loop, with the tables before it already rebuilt.
            if (records_[i].indexTable) {
                hr = RebuildRecord(records_[i], workspace.Get());
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Cleared only after the whole loop has succeeded; a failed rebuild leaves the flag as it
        // was.
        networkChanged_ = false;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ServiceAreaIndexState::CollectCurrentFeatures(ITable* sourceClass,
                                                      const Envelope& area,
                                                      std::span<const double> levels,
                                                      IndexRowEntries& entries) {
    if (!sourceClass) {
        return E_INVALIDARG;
    }
    // The search is widened because index Shapes are grown by this size. With an area from x 100
    // to 200 and a size of 10, a feature spanning 205 to 220 has a row spanning 195 to 230, which
    // the index search finds. Searching the bare area would miss the feature, and its row would be
    // deleted as orphaned.
    const double f = FinestSize(levels);
    Envelope grown = area;
    grown.inflate(f, f);
    ComPtr<IEnvelope> query;
    ComPtr<ICursor> cursor;
    HRESULT hr = MakeEnvelope(grown, &query);
    if (SUCCEEDED(hr)) {
        hr = SearchFeatures(sourceClass, query.Get(), false, {}, &cursor);
    }
    while (SUCCEEDED(hr)) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (hr != S_OK || !row) {
            break;
        }
        LONG oid = 0;
        ComPtr<IFeature> feature = QueryOrNull<IFeature>(row.Get());
        ComPtr<IGeometry> shape;
        hr = feature ? row->get_OID(&oid) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            hr = feature->get_Shape(shape.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = PolylineVertices(shape.Get(), points_);
        }
        // A feature that a rebuild gives no row gets none here either.
        if (hr != S_OK) {
            continue;
        }
        IndexRowEntry entry;
        entry.oid = static_cast<uint32_t>(oid);
        if (hr = EnvelopeOf(shape.Get(), &entry.envelope); FAILED(hr)) {
            break;
        }
        // Grown after reading, to match the Shape stored in the index; with the bare envelope,
        // rows would differ from their stored form by the margin and be rewritten needlessly.
        entry.envelope.inflate(f, f);
        SamplePaths(levels, entry.paths);
        entries.insert_or_assign(static_cast<uint32_t>(oid), std::move(entry));
    }
    return FAILED(hr) ? hr : S_OK;
}

// Sorts the keys into three lists. With stored keys 1, 2, 3 and current keys 2, 3, 4, where 3
// differs, row 1 is removed, row 3 rewritten and feature 4 added, while 2 is untouched. The
// changed and removed lists hold OIDs of index rows; the added list holds source feature ids.
HRESULT ServiceAreaIndexState::ApplyRegionChanges(const ServiceAreaIndexRecord& record,
                                                  ITable* table,
                                                  const IndexRowEntries& current,
                                                  const IndexRowEntries& stored) {
    if (!table) {
        return E_INVALIDARG;
    }
    if (noUpdates_) {
        return S_FALSE;
    }
    const ComPtr<ISpatialReference> reference = DatasetReference(dataset_.Get());
    double falseX = 0.0;
    double falseY = 0.0;
    double units = 0.0;
    HRESULT hr = reference ? reference->GetFalseOriginAndUnits(&falseX, &falseY, &units) : E_UNEXPECTED;
    if (FAILED(hr)) {
        return hr;
    }
    // Stored coordinates lie on a grid with a step of 1 / units, so this allows two steps of
    // rounding: with 10000 units the tolerance is 0.0002. An exact comparison would report rows as
    // changed that only went through storage.
    const double tolerance = 2.0 / units;
    OidList changed;
    OidList removed;
    OidList added;
    for (const auto& [key, row] : stored) {
        const auto found = current.find(key);
        // A stored row whose feature is not found in the region is deleted, even if the feature
        // still exists elsewhere. The region must therefore cover both the old and the new place
        // of a moved feature.
        if (found == current.end()) {
            removed.push_back(row.oid);
        } else if (!SameRow(row, found->second, tolerance)) {
            changed.push_back(row.oid);
        }
    }
    for (const auto& [key, entry] : current) {
        if (!stored.contains(key)) {
            added.push_back(key);
        }
    }
    // In id order, so that the rows come out the same whatever order the maps hold them in.
    std::sort(changed.begin(), changed.end());
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end());
    // The three steps run in turn and stop at the first failure; nothing here undoes the steps
    // already done.
    hr = RewriteRows(table, reference.Get(), record, changed, current);
    if (SUCCEEDED(hr)) {
        hr = DeleteRows(table, removed);
    }
    if (SUCCEEDED(hr)) {
        hr = InsertRows(table, reference.Get(), record, added, current);
    }
    return hr;
}

HRESULT ServiceAreaIndexState::UpdateSources(IGeometry* region) {
    IndexVector<Envelope> parts;
    HRESULT hr = RegionParts(region, parts);
    if (FAILED(hr)) {
        return hr;
    }
    IndexSources lists;
    if (hr = OpenIndexSources(dataset_.Get(), &lists); FAILED(hr)) {
        return hr;
    }
    LONG classes = 0;
    LONG ids = 0;
    LONG tables = 0;
    // The three lists are parallel: element i of each describes the same source. Unequal counts
    // would pair a source with the wrong table, so they are refused before anything is written.
    if (!lists.classes || !lists.ids || !lists.tables || FAILED(lists.classes->get_Count(&classes)) ||
        FAILED(lists.ids->get_Count(&ids)) || FAILED(lists.tables->get_Count(&tables)) || classes != ids ||
        tables != ids) {
        return E_UNEXPECTED;
    }
    IndexRowEntries current;
    IndexRowEntries stored;
    for (LONG i = 0; i < ids && SUCCEEDED(hr); ++i) {
        LONG id = 0;
        ComPtr<IUnknown> classElement;
        ComPtr<IUnknown> tableElement;
        hr = lists.ids->get_Element(i, &id);
        if (SUCCEEDED(hr)) {
            hr = lists.classes->get_Element(i, classElement.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = lists.tables->get_Element(i, tableElement.GetAddressOf());
        }
        const ServiceAreaIndexRecord* record = FindRecord(static_cast<uint32_t>(id));
        ComPtr<ITable> sourceClass = QueryOrNull<ITable>(classElement.Get());
        ComPtr<ITable> table = QueryOrNull<ITable>(tableElement.Get());
        // A source without a record, class or table stops the update; sources earlier in the list
        // have been updated by then.
        if (SUCCEEDED(hr) && (!record || !sourceClass || !table)) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            break;
        }
        // Object ids are unique only within one class, so entries left from the previous source
        // would be taken for rows of this one.
        current.clear();
        stored.clear();
        const std::span<const double> levels(record->levelNative.data(), LevelCount(*record));
        const std::span<const uint32_t> blobFields(record->blobFieldPositions.data(), LevelCount(*record));
        // Both maps are filled from all parts before they are compared. A feature that moved from
        // one part to another then appears in both under the same key and is rewritten once,
        // instead of being deleted for one part and added for the other.
        for (size_t p = 0; p < parts.size() && SUCCEEDED(hr); ++p) {
            hr = CollectCurrentFeatures(sourceClass.Get(), parts[p], levels, current);
            if (SUCCEEDED(hr)) {
                hr = CollectIndexRows(table.Get(), parts[p], record->sourceOidField, blobFields, stored);
            }
        }
        if (SUCCEEDED(hr)) {
            hr = ApplyRegionChanges(*record, table.Get(), current, stored);
        }
    }
    return hr;
}

HRESULT ServiceAreaIndexState::UpdateRegion(IGeometry* region) noexcept {
    // Checked before noUpdates_, so a null region is an error even when updates are turned off.
    if (!region) {
        return E_UNEXPECTED;
    }
    if (noUpdates_) {
        return S_FALSE;
    }
    if (!dataset_) {
        return E_UNEXPECTED;
    }
    // The helpers below allocate and may throw bad_alloc; it has to become an HRESULT here, since
    // an exception leaving a noexcept function ends the process.
    try {
        return UpdateSources(region);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace meridane
