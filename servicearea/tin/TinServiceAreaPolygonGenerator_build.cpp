// The TIN of a service area: the search records as mass points or as lines with the accumulated impedance as
// height, closed by a ring of points above the largest cost reached so that every contour closes.

#include <cmath>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/utilities.h"
#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

namespace meridane {

namespace {

// Builds the cost surface in stages: an empty TIN sized to the facility's statistics, an optional
// load of true edge shapes, the search records, then the closing ring. The shape load has to
// precede the records, because it flags each record that should be drawn along its real edge, and
// the ring has to come last, because it is placed around the area the records cover. The mode
// decides whether records enter as points with lines on top or as lines alone. Member buffers, the
// scratch curve and the line object are reused from call to call, so two builds cannot run on one
// generator at once. S_FALSE means that a step had nothing to add, and the callers here carry on
// after it.
double PlanarLength(const ServiceAreaSearchRecord& record) noexcept {
    return std::hypot(record.FromX - record.ToX, record.FromY - record.ToY);
}

// Stores a point as three consecutive doubles, so a count divided by 3 is the number of points.
// When an append fails partway the list can end in an incomplete triple, and the caller must give
// up on that list, as AddRecordsAsPoints does.
bool AppendPoint(HeapArray<double>* points, double x, double y, double z) noexcept {
    return points->append(x) && points->append(y) && points->append(z);
}

// Counts an addition that the TIN chose to ignore as a success, so one ignored point or line does
// not abort the build. Use it on the results of TIN additions; other calls are checked with plain
// FAILED.
bool Succeeded(HRESULT hr) noexcept {
    return SUCCEEDED(hr) || hr == TinServiceAreaPolygonGenerator::kTinAdditionIgnored;
}

}  // namespace

// The TIN is built in a local pointer and moved to the caller as the last step, so every failure
// leaves the output null and releases the half-made object. The extent has to reach its final size
// before InitNew, which takes it as the area of the new TIN.
HRESULT TinServiceAreaPolygonGenerator::CreateServiceAreaTin(const FacilityPolygonStatistics& statistics,
                                                             ComPtr<ITin>* tin) noexcept {
    tin->Reset();
    ComPtr<ITin> made;
    if (FAILED(CreateRunningInstance(CLSID_Tin, &made)) || !made) {
        return E_OUTOFMEMORY;
    }
    ComPtr<ITinEdit> edit;
    if (const HRESULT hr = made->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    // Editing is switched on around InitNew and off again once the TIN has its extent.
    edit->put_IsEditing(VARIANT_TRUE);
    ComPtr<IEnvelope> extent;
    if (FAILED(CreateRunningInstance(CLSID_Envelope, &extent)) || !extent) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = extent->putref_SpatialReference(spatialReference_.Get());
    if (SUCCEEDED(hr)) {
        hr = extent->PutCoords(statistics.XMin, statistics.YMin, statistics.XMax, statistics.YMax);
    }
    if (SUCCEEDED(hr)) {
        hr = extent->Expand(1.5, 1.5, VARIANT_TRUE);
    }
    if (SUCCEEDED(hr)) {
        // A ratio cannot widen an extent whose width or height is zero, such as that of a facility
        // with all its records on one vertical line. Growing it by an absolute length gives such
        // an extent some room as well.
        hr = extent->Expand(statistics.AvgPlanarLength, statistics.AvgPlanarLength, VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = edit->InitNew(extent.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    edit->put_IsEditing(VARIANT_FALSE);
    *tin = std::move(made);
    return S_OK;
}

// Works in three passes: one geometry cache and one id set per edge source, then each record's
// object id into the set of its source, then one bulk load per cache. Position i means the same
// source in edgeSourceClasses_, edgeSourceIds_, geometryCaches_ and oidSets, so these four must
// stay parallel. The caches outlive the call for AddExactRecordLine; the id sets do not.
HRESULT TinServiceAreaPolygonGenerator::LoadEdgeGeometries(bool, ServiceAreaRecordList* results) noexcept {
    ReleaseGeometryCaches();
    HeapArray<IOidSet*> oidSets(HeapArray<IOidSet*>::NoBuffer{});

    struct Release {
        HeapArray<IOidSet*>& sets;

        // The sets are held as raw pointers, so this destructor releases them on each return path.
        // It is declared after the list and therefore runs before the list itself is destroyed.
        ~Release() { sets.release_all(); }
    } release{oidSets};

    LONG sourceCount = 0;
    if (const HRESULT hr = edgeSourceClasses_->get_Count(&sourceCount); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < sourceCount; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IFeatureClass> featureClass;
        if (FAILED(edgeSourceClasses_->get_Element(i, element.GetAddressOf())) || !element ||
            FAILED(element->QueryInterface(IID_PPV_ARGS(featureClass.GetAddressOf()))) || !featureClass) {
            return E_UNEXPECTED;
        }
        HxCore::BString shapeName;
        ComPtr<IFields> fields;
        LONG shapeField = -1;
        ComPtr<IField> field;
        ComPtr<IGeometryDef> definition;
        if (FAILED(featureClass->get_ShapeFieldName(&shapeName)) ||
            FAILED(featureClass->get_Fields(fields.GetAddressOf())) || !fields ||
            FAILED(fields->FindField(shapeName, &shapeField)) || shapeField < 0 ||
            FAILED(fields->get_Field(shapeField, field.GetAddressOf())) || !field ||
            FAILED(field->get_GeometryDef(definition.GetAddressOf())) || !definition) {
            return E_UNEXPECTED;
        }
        ComPtr<IGeometryCache> cache;
        if (FAILED(CreateRunningInstance(CLSID_GeometryCache, &cache)) || !cache) {
            return E_OUTOFMEMORY;
        }
        if (const HRESULT hr = cache->Initialize(definition.Get(), -1); FAILED(hr)) {
            return hr;
        }
        cache->putref_TrackCancel(trackCancel_.Get());
        // The append comes before the Detach below: if it fails, the smart pointer still owns the
        // cache and releases it. After a success the Detach hands that reference to the list. The
        // id set further down follows the same order.
        if (!geometryCaches_.append(cache.Get())) {
            return E_OUTOFMEMORY;
        }
        static_cast<void>(cache.Detach());
        ComPtr<IOidSet> oids;
        if (FAILED(CreateRunningInstance(CLSID_OidSet, &oids)) || !oids || !oidSets.append(oids.Get())) {
            return E_OUTOFMEMORY;
        }
        static_cast<void>(oids.Detach());
    }
    // With no records, or more than the limit, the caches stay unloaded and the records keep their
    // flags as they were. S_FALSE is a success code, so a FAILED check lets the build go on.
    if (results->count() == 0 || results->count() > kExactGeometryRecords) {
        return S_FALSE;
    }
    for (uint32_t r = 0; r < results->count(); ++r) {
        ServiceAreaSearchRecord& record = (*results)[r];
        // Only the low byte is the flag, and the upper bits are preserved: 0x1200 becomes 0x1201.
        // The readers mask with 0xFF for the same reason.
        record.ExactGeometry = (record.ExactGeometry & ~0xFFu) | 1u;
        for (int32_t i = 0; i < oidSets.count(); ++i) {
            LONG id = -1;
            if (SUCCEEDED(edgeSourceIds_->get_Element(i, &id)) && id == record.SourceID) {
                if (const HRESULT hr = oidSets[i]->Add(record.SourceOID); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    for (int32_t i = 0; i < geometryCaches_.count(); ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IFeatureClass> featureClass;
        if (FAILED(edgeSourceClasses_->get_Element(i, element.GetAddressOf())) || !element ||
            FAILED(element->QueryInterface(IID_PPV_ARGS(featureClass.GetAddressOf()))) || !featureClass) {
            return E_UNEXPECTED;
        }
        if (const HRESULT hr = geometryCaches_[i]->Load(featureClass.Get(), oidSets[i]); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Overlapping mode is the one that uses the break values and mass points. It also drops the
// facility key, so all of its records are treated as belonging to the facility being built.
HRESULT TinServiceAreaPolygonGenerator::AddRecordsToTin(ITin* tin,
                                                        const ServiceAreaRecordList& results,
                                                        const FacilityPolygonStatistics& statistics,
                                                        const HeapArray<double>& breaks,
                                                        int32_t facilityKey) noexcept {
    if (mode_ == kOverlapping) {
        return AddRecordsAsPoints(tin, results, statistics, breaks);
    }
    return AddRecordsAsLines(tin, results, statistics, breaks, facilityKey);
}

// Hands the collected points to the TIN in one call. Both buffers are emptied only after the
// addition succeeded, and an empty batch returns at once, so the method can be called at the end
// of each pass without a check.
HRESULT TinServiceAreaPolygonGenerator::FlushMassPoints(ITinEdit* edit) noexcept {
    if (massPoints_.count() == 0) {
        return S_OK;
    }
    // Records that meet at a junction each append that junction, so the same point can occur
    // several times in a batch. Duplicates are removed within this batch only, not against points
    // flushed earlier.
    if (const HRESULT hr = SortAndDeduplicatePoints(massPoints_, &uniqueMassPoints_); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = edit->AddPointsZ(uniqueMassPoints_.count() / 3, uniqueMassPoints_.data());
    if (!Succeeded(hr)) {
        return hr;
    }
    massPoints_.remove(massPoints_.count(), 0);
    uniqueMassPoints_.remove(uniqueMassPoints_.count(), 0);
    return S_OK;
}

// Adds the records in two passes of points followed by a pass of lines. The lines come last
// because in this mode AddStraightRecordLine compares each line with the surface height, which
// needs the points to be in the TIN already.
HRESULT TinServiceAreaPolygonGenerator::AddRecordsAsPoints(ITin* tin,
                                                           const ServiceAreaRecordList& results,
                                                           const FacilityPolygonStatistics& statistics,
                                                           const HeapArray<double>& breaks) noexcept {
    if (!tin) {
        return E_UNEXPECTED;
    }
    if (Cancelled()) {
        return E_ABORT;
    }
    ComPtr<ITinEdit> edit;
    ComPtr<ITinSurface> surface;
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    // Points left behind by an earlier build that stopped on an error would otherwise end up in
    // this TIN.
    massPoints_.remove(massPoints_.count(), 0);
    // Records no longer than a twentieth of the average edge length are left out of all three
    // passes: with an average of 200, anything up to 10.
    const double shortPiece = 0.05 * statistics.AvgEdgeLength;
    const double lastBreak = breaks.count() > 0 ? breaks[breaks.count() - 1] : 0.0;

    // The batch size is tested after both ends are in, so a flush always sees whole records. A
    // batch can exceed the limit by one point, since points arrive in pairs.
    auto addEnds = [&](const ServiceAreaSearchRecord& record) -> HRESULT {
        if (!AppendPoint(&massPoints_, record.FromX, record.FromY, record.FromCost) ||
            !AppendPoint(&massPoints_, record.ToX, record.ToY, record.ToCost)) {
            return E_OUTOFMEMORY;
        }
        return massPoints_.count() / 3 >= kMassPointBatch ? FlushMassPoints(edit.Get()) : S_OK;
    };
    // A piece starting near the last break with a break strictly inside: its ends would pull the contour.
    auto crossesBreakNearEnd = [&](const ServiceAreaSearchRecord& record) {
        if (!((record.FromCost - lastBreak) < 0.1 * (1.25 * lastBreak - record.FromCost))) {
            return false;
        }
        for (const double b : breaks) {
            if (record.FromCost < b && b < record.ToCost) {
                return true;
            }
        }
        return false;
    };

    // The first pass takes the records that KeepEdgeRecordForTin accepts, provided they span a
    // real stretch of their edge. The second takes the rejected ones, except those that would pull
    // a contour. Each pass is flushed and finished on its own, so the accepted points are in the
    // TIN before the others.
    for (int pass = 1; pass <= 2; ++pass) {
        for (uint32_t i = 0; i < results.count(); ++i) {
            const ServiceAreaSearchRecord& record = results[i];
            if (IsExcludedSource(record.SourceID)) {
                continue;
            }
            const bool kept = KeepEdgeRecordForTin(statistics, results, i, breaks);
            if (pass == 1) {
                if (!kept || !(record.Length > shortPiece) ||
                    !(std::fabs(record.FromPosition - record.ToPosition) >= 1e-6)) {
                    continue;
                }
            } else if (kept || crossesBreakNearEnd(record) || !(record.Length > shortPiece)) {
                continue;
            }
            if (const HRESULT hr = addEnds(record); FAILED(hr)) {
                return hr;
            }
        }
        if (const HRESULT hr = FlushMassPoints(edit.Get()); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = edit->FinishEdits(0, -1); FAILED(hr)) {
            return hr;
        }
    }
    // The accepted records go in once more as hard lines, so that the surface follows them between
    // their end points. The acceptance test is repeated because its results were not stored. The
    // key -1 makes each record count as the facility's own.
    for (uint32_t i = 0; i < results.count(); ++i) {
        const ServiceAreaSearchRecord& record = results[i];
        if (IsExcludedSource(record.SourceID) || !KeepEdgeRecordForTin(statistics, results, i, breaks) ||
            !(record.Length > shortPiece)) {
            continue;
        }
        const HRESULT hr = (record.ExactGeometry & 0xFFu) != 0
                               ? AddExactRecordLine(edit.Get(), record, statistics, -1)
                               : AddStraightRecordLine(edit.Get(), surface.Get(), record, statistics, -1);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return edit->Prepare();
}

// Draws the facility's own records as lines at their costs, then the nearby records of other
// facilities as raised lines. With facilityKey -1 all records belong to one surface and the second
// loop is skipped. Any other key has to equal statistics.FacilityKey, because this method selects
// by the latter while AddStraightRecordLine selects by the former.
HRESULT TinServiceAreaPolygonGenerator::AddRecordsAsLines(ITin* tin,
                                                          const ServiceAreaRecordList& results,
                                                          const FacilityPolygonStatistics& statistics,
                                                          const HeapArray<double>&,
                                                          int32_t facilityKey) noexcept {
    if (!tin) {
        return E_UNEXPECTED;
    }
    if (Cancelled()) {
        return E_ABORT;
    }
    ComPtr<ITinEdit> edit;
    ComPtr<ITinSurface> surface;
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    // AddStraightRecordLine rejects a null surface in every mode, although it samples the height
    // in overlapping mode only.
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = edit->Prepare(); FAILED(hr)) {
        return hr;
    }
    ComPtr<IEnvelope> extent;
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    // The extent is read before any line of this call is added, so the neighbour test below uses
    // the bounds the TIN had on entry.
    if (const HRESULT hr = tin->get_Extent(extent.GetAddressOf()); FAILED(hr) || !extent) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    if (const HRESULT hr = extent->QueryCoords(&xMin, &yMin, &xMax, &yMax); FAILED(hr)) {
        return hr;
    }

    // Mode 2 steps the progressor for a third of a step per facility over the records.
    uint32_t stride = 0;
    if (mode_ == kMerged && stepProgressor_ && results.count() > 0) {
        const double share = 0.333 * facilityStatistics_.count();
        // With 1000 records and 10 facilities the share is 3.33 steps and the stride 300, so the
        // bar moves at records 300, 600 and 900. With fewer records than steps the stride comes
        // out as 0; it is then set to 1 and each step is made larger instead.
        stride = static_cast<uint32_t>(results.count() / share);
        if (stride == 0) {
            stride = 1;
            stepProgressor_->put_StepValue(static_cast<LONG>(share / results.count()));
        } else {
            stepProgressor_->put_StepValue(1);
        }
    }
    for (uint32_t i = 0; i < results.count(); ++i) {
        if (stride != 0 && i > 0 && i % stride == 0) {
            stepProgressor_->Step();
        }
        const ServiceAreaSearchRecord& record = results[i];
        if ((facilityKey != -1 && record.FacilityObjectID != statistics.FacilityKey) ||
            IsExcludedSource(record.SourceID)) {
            continue;
        }
        const HRESULT hr =
            (record.ExactGeometry & 0xFFu) != 0
                ? AddExactRecordLine(edit.Get(), record, statistics, facilityKey)
                : AddStraightRecordLine(edit.Get(), surface.Get(), record, statistics, facilityKey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (facilityKey != -1) {
        // The other facilities' records inside this TIN keep its contours off their ground.
        auto inside = [&](double x, double y) {
            return xMin <= x && x <= xMax && yMin <= y && y <= yMax;
        };
        for (uint32_t i = 0; i < results.count(); ++i) {
            const ServiceAreaSearchRecord& record = results[i];
            if (record.FacilityObjectID == statistics.FacilityKey || IsExcludedSource(record.SourceID) ||
                !(inside(record.FromX, record.FromY) || inside(record.ToX, record.ToY))) {
                continue;
            }
            if (const HRESULT hr =
                    AddStraightRecordLine(edit.Get(), surface.Get(), record, statistics, facilityKey);
                FAILED(hr)) {
                return hr;
            }
        }
    }
    return edit->Prepare();
}

// Adds one record as a straight line between its ends. Negative costs and pieces no longer than
// the snap tolerance are skipped with S_FALSE, and the negated comparison also catches a length
// that is not a number.
HRESULT TinServiceAreaPolygonGenerator::AddStraightRecordLine(ITinEdit* tin,
                                                              ITinSurface* surface,
                                                              const ServiceAreaSearchRecord& record,
                                                              const FacilityPolygonStatistics& statistics,
                                                              int32_t facilityKey) noexcept {
    if (!tin || !surface) {
        return E_INVALIDARG;
    }
    const double planar = PlanarLength(record);
    if (record.FromCost < 0.0 || record.ToCost < 0.0 || !(planar > snapTolerance_)) {
        return S_FALSE;
    }
    // The two flags differ for key -1: each record then counts as the facility's own and keeps its
    // costs, but none is densified. With a real key, own records are densified up to the hierarchy
    // level in densifyLevel_.
    const bool ownFacility =
        facilityKey == -1 || record.FacilityObjectID == static_cast<uint32_t>(facilityKey);
    const bool own = facilityKey != -1 && record.FacilityObjectID == static_cast<uint32_t>(facilityKey) &&
                     record.HierarchyValue <= densifyLevel_;
    double line[6] = {record.FromX, record.FromY, record.FromCost, record.ToX, record.ToY, record.ToCost};
    if (!ownFacility) {
        // Another facility's piece, shortened at both ends and raised above this facility's reach.
        FacilityPolygonStatistics other;
        if (!facilityStatistics_.find(record.FacilityObjectID, &other)) {
            return S_FALSE;
        }
        const double trim = other.AvgPlanarLength / 3.0;
        // The trim is a third of the other facility's average length. With an average of 30 it is
        // 10, so a piece has to be longer than 25; one of 40 from x = 0 to x = 40 shrinks to 10
        // through 30. The limit keeps t below 0.4, so the two trimmed ends cannot cross.
        if (planar <= 2.5 * trim) {
            return S_FALSE;
        }
        const double t = trim / planar;
        const double dx = record.ToX - record.FromX;
        const double dy = record.ToY - record.FromY;
        // This height lies above every cost of this facility and below the closing ring at 1.2
        // times the maximum. For a largest cost of 10 the line is at 10.25 and the ring at 12.
        const double z = statistics.MaxToCost * 1.025;
        line[0] = record.FromX + t * dx;
        line[1] = record.FromY + t * dy;
        line[2] = z;
        line[3] = record.FromX + (1.0 - t) * dx;
        line[4] = record.FromY + (1.0 - t) * dy;
        line[5] = z;
    }
    if (mode_ == kOverlapping) {
        // Where the surface is already lower, the line adds nothing.
        double height = 0.0;
        // The surface is sampled at the middle of the line and compared with the mean of the end
        // heights. Over a surface height of 10 a line at 10.3 is skipped and one at 10.1 is added.
        // Where no height is available the line is added too.
        if (SUCCEEDED(surface->GetHeight((line[0] + line[3]) / 2.0, (line[1] + line[4]) / 2.0, &height)) &&
            !std::isnan(height) && (line[2] + line[5]) / 2.0 > 1.02 * height) {
            return S_FALSE;
        }
    }
    // The coordinates are set through linePoints_ while linePolyline_ is what gets densified and
    // added, so the code relies on both being interfaces of the same object. Each record
    // overwrites the line before it.
    if (const HRESULT hr = linePoints_->SetPointsZ(2, line); FAILED(hr)) {
        return hr;
    }
    const double densify = statistics.AvgPlanarLength / 10.0;
    if (own && densify > 0.0) {
        if (const HRESULT hr = linePolyline_->Densify(densify, densify); FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = tin->AddShapeZ(linePolyline_.Get(), host::TinAddition::kHardLine, 1);
    return Succeeded(hr) ? S_OK : hr;
}

// Adds one record along the true shape of its edge, with the cost rising by distance walked. A
// source without a cache, a missing or empty shape, or a piece without length gives S_FALSE, and
// the record then adds nothing to the TIN. The unnamed facility key plays no part.
HRESULT TinServiceAreaPolygonGenerator::AddExactRecordLine(ITinEdit* tin,
                                                           const ServiceAreaSearchRecord& record,
                                                           const FacilityPolygonStatistics& statistics,
                                                           int32_t) noexcept {
    if (!tin) {
        return E_INVALIDARG;
    }
    IGeometryCache* cache = nullptr;
    // The first source with the record's id wins, and the position found in edgeSourceIds_ is used
    // directly as the cache index. The cache stays owned by geometryCaches_, so the raw pointer is
    // not released here.
    for (int32_t i = 0; i < geometryCaches_.count() && !cache; ++i) {
        LONG id = -1;
        if (SUCCEEDED(edgeSourceIds_->get_Element(i, &id)) && id == record.SourceID) {
            cache = geometryCaches_[i];
        }
    }
    if (!cache) {
        return S_FALSE;
    }
    ComPtr<IGeometry> geometry;
    if (const HRESULT hr = cache->GetGeometry(record.SourceOID, geometry.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPolyline> edge;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!geometry || FAILED(geometry->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))) || !edge ||
        FAILED(edge->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
        return S_FALSE;
    }
    if (const HRESULT hr = edge->GetSubcurve(record.FromPosition, record.ToPosition, VARIANT_TRUE,
                                             scratchCurve_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (!scratchCurve_) {
        return S_FALSE;
    }
    // The piece runs from its from-position: a backward piece comes out of the edge reversed.
    if (record.FromPosition > record.ToPosition) {
        if (const HRESULT hr = scratchCurve_->ReverseOrientation(); FAILED(hr)) {
            return hr;
        }
    }
    const double densify = statistics.AvgPlanarLength / 10.0;
    if (densify > 0.0) {
        // The extra vertices matter for the heights: each one gets its own interpolated cost
        // below, so a long straight stretch does not have to rely on its two ends.
        if (const HRESULT hr = scratchCurve_->Densify(densify, 0.0); FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IPointCollection> points;
    LONG n = 0;
    double length = 0.0;
    if (FAILED(scratchCurve_->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()))) || !points ||
        FAILED(points->get_PointCount(&n)) || FAILED(scratchCurve_->get_Length(&length))) {
        return E_UNEXPECTED;
    }
    if (n < 2 || !(length > 0.0)) {
        return S_FALSE;
    }
    // (x, y) pairs read into the front of the buffer, then spread into (x, y, z) triples from the back.
    if (!vertexBuffer_.reset(3 * n)) {
        return E_OUTOFMEMORY;
    }
    // The appends give the buffer its count of 3n, so that QueryPoints can write through the raw
    // pointer into existing elements.
    for (LONG k = 0; k < 3 * n; ++k) {
        static_cast<void>(vertexBuffer_.append(0.0));  // within the block just reserved
    }
    double* xyz = vertexBuffer_.data();
    if (const HRESULT hr = points->QueryPoints(0, n, xyz); FAILED(hr)) {
        return hr;
    }
    // Going backwards keeps unread pairs intact: starting at the front, vertex 1 would write slots
    // 3 and 4 while slot 4 still holds the x of vertex 2. Within a vertex y moves first for the
    // same reason, as vertex 1 reads its y from slot 3, which then receives its x.
    for (LONG j = n - 1; j >= 0; --j) {
        xyz[3 * j + 1] = xyz[2 * j + 1];
        xyz[3 * j] = xyz[2 * j];
    }
    const double span = std::fabs(record.FromCost - record.ToCost);
    double walked = 0.0;
    xyz[2] = record.FromCost;
    for (LONG j = 1; j < n - 1; ++j) {
        walked += std::hypot(xyz[3 * j] - xyz[3 * (j - 1)], xyz[3 * j + 1] - xyz[3 * (j - 1) + 1]);
        // The cost is shared out by distance along the curve. From cost 2 to cost 6 on a piece of
        // length 100, a vertex 25 along gets 2 + 0.25 * 4 = 3. The two end vertices take the
        // record's own costs, free of rounding.
        xyz[3 * j + 2] = record.FromCost + walked / length * span;
    }
    xyz[3 * (n - 1) + 2] = record.ToCost;
    if (const HRESULT hr = linePoints_->SetPointsZ(n, xyz); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = tin->AddShapeZ(linePolyline_.Get(), host::TinAddition::kHardLine, record.SourceOID);
    return Succeeded(hr) ? S_OK : hr;
}

// Adds a ring of mass points outside the data at one height above the largest cost. It needs the
// records in the TIN first, since the ring is placed from the data area or, failing that, from the
// extent.
HRESULT TinServiceAreaPolygonGenerator::CloseTinBoundary(
    ITin* tin, const FacilityPolygonStatistics& statistics) noexcept {
    if (!tin) {
        return E_UNEXPECTED;
    }
    ComPtr<ITinEdit> edit;
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    ComPtr<IEnvelope> extent;
    ComPtr<IPolygon> dataArea;
    if (const HRESULT hr = tin->get_Extent(extent.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = tin->get_DataArea(dataArea.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    double z = statistics.MaxToCost * 1.2;
    // When the facility reached nothing beyond cost 0, a ring at 0 would leave the surface flat.
    // The small height still lies above kEmptyReachValue, the value at which
    // ExtractFacilityPolygons cuts such a surface.
    if (z == 0.0) {
        z = 0.0001;
    }
    const HxCore::Variant height(z);
    const double distance = 4.0 * statistics.AvgPlanarLength;

    auto addPoint = [&](double x, double y, bool start) -> HRESULT {
        ComPtr<IPoint> point;
        if (FAILED(CreateRunningInstance(CLSID_Point, &point)) || !point) {
            return E_OUTOFMEMORY;
        }
        point->PutCoords(x, y);
        // startPoint_ is left on the first point of whichever ring is used.
        if (start) {
            startPoint_->PutCoords(x, y);
        }
        const HRESULT hr = edit->AddPointZ(point.Get(), host::TinAddition::kMassPoint, 0, height);
        return Succeeded(hr) ? S_OK : hr;
    };

    bool ringAdded = false;
    ComPtr<ITopologicalOperator> topology;
    // The buffered outline follows the shape of the data. If the buffer or its points cannot be
    // had, the code falls through to the rectangle below; non-overlapping mode goes to the
    // rectangle directly.
    if (dataArea && mode_ != kNonOverlapping && statistics.AvgPlanarLength > 0.0 &&
        SUCCEEDED(dataArea->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()))) && topology) {
        ComPtr<IGeometry> buffered;
        ComPtr<IPointCollection> ring;
        LONG count = 0;
        if (SUCCEEDED(topology->Buffer(distance, buffered.GetAddressOf())) && buffered &&
            SUCCEEDED(buffered->QueryInterface(IID_PPV_ARGS(ring.GetAddressOf()))) && ring &&
            SUCCEEDED(ring->get_PointCount(&count)) && count > 0) {
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IPoint> vertex;
                double x = 0.0;
                double y = 0.0;
                if (FAILED(ring->get_Point(i, vertex.GetAddressOf())) || !vertex) {
                    return E_OUTOFMEMORY;
                }
                vertex->QueryCoords(&x, &y);
                if (const HRESULT hr = addPoint(x, y, i == 0); FAILED(hr)) {
                    return hr;
                }
            }
            ringAdded = true;
        }
    }
    if (!ringAdded) {
        double xMin = 0.0;
        double yMin = 0.0;
        double xMax = 0.0;
        double yMax = 0.0;
        if (!extent || FAILED(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax))) {
            return E_UNEXPECTED;
        }
        // The rectangle is the extent pushed out by four average lengths, 200 for an average of
        // 50. Its corners and side midpoints make eight points, listed in order around it.
        xMin -= distance;
        yMin -= distance;
        xMax += distance;
        yMax += distance;
        const double xMid = (xMin + xMax) / 2.0;
        const double yMid = (yMin + yMax) / 2.0;
        const double corners[8][2] = {{xMin, yMin}, {xMin, yMid}, {xMin, yMax}, {xMid, yMax},
                                      {xMax, yMax}, {xMax, yMid}, {xMax, yMin}, {xMid, yMin}};
        for (int i = 0; i < 8; ++i) {
            if (const HRESULT hr = addPoint(corners[i][0], corners[i][1], i == 0); FAILED(hr)) {
                return hr;
            }
        }
    }
    if (mode_ != kMerged) {
        SaveDebugTin(tin, statistics);
    }
    return S_OK;
}

}  // namespace meridane
