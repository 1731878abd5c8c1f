/*
 * Turns a set of object ids into a map of shape copies and answers later requests with further
 * copies. The ids are drained from the set into a vector and passed to the class as one array, and
 * the rows of the resulting cursor are turned into shapes one at a time. The shapes gather in a
 * local map that is swapped into the caller's map as the last step, so an error or a cancel on the
 * way leaves the earlier shapes in place.
 */
#include "host/geometry/GeometryLoader.h"

#include "host/collections/LongArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_GeometryLoader, &CreateInstance<GeometryLoader>});

// The ids of oids in ascending order into *ids (throws std::bad_alloc).
HRESULT ReadOids(IOidSet* oids, Vector<LONG>* ids) {
    // The set keeps its own reading position, so without the reset an earlier reader could leave
    // ids out. This call moves that position too.
    if (const HRESULT hr = oids->Reset(); FAILED(hr)) {
        return hr;
    }
    while (true) {
        LONG oid = -1;
        const HRESULT hr = oids->Next(&oid);
        if (FAILED(hr)) {
            return hr;
        }
        // S_FALSE marks the end. Another success code means that oid holds the next id.
        if (hr == S_FALSE) {
            return S_OK;
        }
        ids->push_back(oid);
    }
}

}  // namespace

HRESULT CopyGeometry(IGeometry* geometry, REFIID iid, IGeometry** copy) noexcept {
    *copy = nullptr;
    // The copy takes two interface queries: one to reach IClone on the source, and one to get from
    // the clone back to IGeometry.
    ComPtr<IClone> source;
    ComPtr<IClone> clone;
    if (FAILED(geometry->QueryInterface(IID_PPV_ARGS(source.GetAddressOf())))) {
        return RaiseError(E_FAIL, iid, u"The shape cannot be copied.");
    }
    if (const HRESULT hr = source->Clone(clone.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // A Clone that succeeds but gives no object is treated as a failure, so S_OK means that *copy
    // was filled by the query.
    if (!clone || FAILED(clone->QueryInterface(IID_PPV_ARGS(copy)))) {
        return RaiseError(E_FAIL, iid, u"The shape cannot be copied.");
    }
    return S_OK;
}

HRESULT CopyLoadedShape(const ShapesByOid& shapes, LONG oid, REFIID iid, IGeometry** geometry) noexcept {
    *geometry = nullptr;
    const auto it = shapes.find(oid);
    if (it == shapes.end()) {
        // S_FALSE is a success code, so a caller that tests only FAILED has to look at the pointer
        // as well.
        return S_FALSE;
    }
    return CopyGeometry(it->second.Get(), iid, geometry);
}

HRESULT LoadShapes(IFeatureClass* featureClass,
                   IOidSet* oids,
                   ITrackCancel* tracker,
                   REFIID iid,
                   ShapesByOid* shapes) noexcept {
    // The vector and the map can throw when memory runs out, and an exception that left this
    // noexcept function would end the process.
    return Guarded(iid, [&] {
        Vector<LONG> ids;
        if (const HRESULT hr = ReadOids(oids, &ids); FAILED(hr)) {
            return hr;
        }
        ShapesByOid loaded;
        // An empty set is a valid load that empties the caller's map. The class is not asked for
        // rows and the tracker is not polled.
        if (ids.empty()) {
            shapes->swap(loaded);
            return S_OK;
        }
        ComPtr<LongArray> list = LongArray::Make();
        if (!list) {
            return RaiseOutOfMemory(iid);
        }
        for (const LONG oid : ids) {
            if (const HRESULT hr = list->Add(oid); FAILED(hr)) {
                return hr;
            }
        }
        // The class skips ids it has no row for.
        ComPtr<ICursor> cursor;
        if (const HRESULT hr = featureClass->GetRows(list.Get(), VARIANT_FALSE, cursor.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
        if (!cursor) {
            return RaiseError(E_FAIL, iid, u"The class gave no cursor.");
        }
        while (true) {
            ComPtr<IRow> row;
            const HRESULT read = cursor->NextRow(row.GetAddressOf());
            if (FAILED(read)) {
                return read;
            }
            if (read == S_FALSE || !row) {
                break;
            }
            // The poll comes before the row's shape is copied. If the tracker stops at the third
            // row, the two shapes already in loaded are dropped with it.
            if (tracker) {
                VARIANT_BOOL keepGoing = VARIANT_TRUE;
                if (const HRESULT hr = tracker->Continue(&keepGoing); FAILED(hr)) {
                    return hr;
                }
                if (keepGoing == VARIANT_FALSE) {
                    return RaiseError(E_ABORT, iid, u"The load was cancelled.");
                }
            }
            // The id is taken from the row, not from its place in the list: with ids 4, 5 and 6
            // and no row for 5, the second row is 6.
            LONG oid = 0;
            if (const HRESULT hr = row->get_OID(&oid); FAILED(hr)) {
                return hr;
            }
            ComPtr<IFeature> feature;
            if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
                return RaiseError(E_INVALIDARG, iid, u"The class's rows are not features.");
            }
            ComPtr<IGeometry> shape;
            if (const HRESULT hr = feature->get_ShapeCopy(shape.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            if (shape) {
                // If two rows carry the same id, the later shape replaces the earlier one.
                loaded.insert_or_assign(oid, std::move(shape));
            }
        }
        // Nothing after the swap can fail. The old shapes are now in loaded and are released when
        // it goes out of scope.
        shapes->swap(loaded);
        return S_OK;
    });
}

HRESULT GeometryLoader::Load(IFeatureClass* featureClass, IOidSet* oids) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryLoader.Load">(); FAILED(hr)) {
        return hr;
    }
    if (!featureClass || !oids) {
        return NullPointer();
    }
    // No tracker is passed, so this load cannot be cancelled. The class's shape type is not
    // compared with anything, unlike in GeometryCache::Load.
    return LoadShapes(featureClass, oids, nullptr, IGeometryLoader::kIid, &shapes_);
}

HRESULT GeometryLoader::GetGeometry(LONG oid, IGeometry** geometry) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeometryLoader.GetGeometry", IGeometryLoader>(geometry);
        FAILED(hr)) {
        return hr;
    }
    return CopyLoadedShape(shapes_, oid, IGeometryLoader::kIid, geometry);
}

}  // namespace host
