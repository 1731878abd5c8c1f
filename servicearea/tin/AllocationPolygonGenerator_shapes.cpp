// The detailed cost surface: every traversed piece goes into the TIN along its feature's own shape, with
// costs by length, and what the traversal left of the features inside the extent goes in above the largest
// cost, so that the contours follow the streets rather than straight chords.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/os/memory.h"

#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"

namespace meridane {

namespace {

// AddConstantCurve turns this failure from AddLineZ into success, so a constant line that adds
// nothing does not end the stage.
constexpr HRESULT kTinNothingAdded = static_cast<HRESULT>(0x80040833u);
// Raised both when the traversal result yields no network dataset and when a source yields no
// feature class.
constexpr HRESULT kSourceNotFeatureClass = static_cast<HRESULT>(0x80045016u);
// Segments of a rebuilt shape are fetched this many at a time.
constexpr LONG kSegmentBatch = 100;

using Coordinates = std::vector<double, platform::mem::Allocator<double>>;

// The part of a curve from distance a to distance b along it; null when the curve cannot give one.
HRESULT Subcurve(IPolyline* curve, double a, double b, VARIANT_BOOL asRatio, ComPtr<IPolyline>* piece) {
    // With asRatio set, a and b are fractions of the length, so 0.25 and 0.75 take the middle
    // half; otherwise they are distances along the curve.
    piece->Reset();
    return curve->GetSubcurve(a, b, asRatio, piece->GetAddressOf());
}

double LengthOf(IPolyline* curve) noexcept {
    double length = 0.0;
    // A null curve, a failed call, a negative length and a NaN all come back as 0.0. The negated
    // comparison is what catches the NaN, which would pass a plain test for less than zero.
    if (!curve || FAILED(curve->get_Length(&length)) || !(length >= 0.0)) {
        return 0.0;
    }
    return length;
}

// The (x, y) vertices of a curve into xy (two values per vertex).
HRESULT ReadVertices(IPolyline* curve, Coordinates& xy) {
    ComPtr<IPointCollection> points;
    if (const HRESULT hr = curve->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    if (const HRESULT hr = points->get_PointCount(&count); FAILED(hr)) {
        return hr;
    }
    // A count of zero leaves xy empty and still succeeds, so the callers check for at least two
    // vertices before they build a line.
    xy.assign(2 * static_cast<size_t>(std::max<LONG>(count, 0)), 0.0);
    return count > 0 ? points->QueryPoints(0, count, xy.data()) : S_OK;
}

}  // namespace

// Walks the edge sources one after another and hands each feature from the cursor to
// AddSourceFeature, which matches it against the pieces. The line, featurePieces and intervals are
// made once and passed down as scratch space, so their contents mean something only within one
// feature. A failure ends the walk, and nothing here takes back what already went into the TIN.
HRESULT AllocationPolygonGenerator::AddSourceFeatures(PagedArray<TraversedPiece>& pieces) {
    ComPtr<ITraversalResultQuery> query;
    ComPtr<INetworkDataset> dataset;
    // A result without this interface is not reported here: dataset stays null and the check below
    // raises the error.
    if (SUCCEEDED(traversalResult_->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())))) {
        if (const HRESULT hr = query->get_NetworkDataset(dataset.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
    }
    if (!dataset) {
        // Without the network there are no feature shapes to follow.
        return RaiseGeneratorError(kSourceNotFeatureClass, kMsgSourceNotFeatureClass);
    }
    ComPtr<IPolyline> line;
    if (const HRESULT hr = CreateZAwareLine(&line); FAILED(hr)) {
        return hr;
    }
    HeapArray<TraversedPiece> featurePieces;
    HeapArray<CostInterval> intervals;
    LONG sourceCount = 0;
    if (const HRESULT hr = dataset->get_SourceCount(&sourceCount); FAILED(hr)) {
        return hr;
    }
    for (LONG s = 0; s < sourceCount; ++s) {
        ComPtr<INetworkSource> source;
        if (const HRESULT hr = dataset->get_Source(s, source.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        LONG type = 0;
        LONG id = 0;
        // A source whose type or ID cannot be read is skipped without an error, just like an
        // excluded one or one that holds no edge features.
        if (FAILED(source->get_SourceType(&type)) || type != host::SourceTypeCode::kEdgeFeatures ||
            FAILED(source->get_ID(&id)) || IsExcludedSource(static_cast<uint32_t>(id))) {
            continue;
        }
        ComPtr<ICursor> cursor;
        if (const HRESULT hr = OpenSourceFeatureCursor(source.Get(), cursor.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        for (;;) {
            ComPtr<IRow> row;
            const HRESULT next = cursor->NextRow(row.GetAddressOf());
            if (FAILED(next)) {
                return next;
            }
            // The end of the rows arrives as a success code other than S_OK or as a null row.
            // Failures are sorted out first, since a read error taken for the end would leave the
            // surface incomplete.
            if (next != S_OK || !row) {
                break;
            }
            if (const HRESULT hr = PollCancel(); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = AddSourceFeature(static_cast<uint32_t>(id), row.Get(), pieces,
                                                    featurePieces, intervals, line.Get());
                FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT AllocationPolygonGenerator::OpenSourceFeatureCursor(INetworkSource* source, ICursor** cursor) {
    if (!source || !cursor) {
        return E_POINTER;
    }
    *cursor = nullptr;
    ComPtr<IFeatureClass> featureClass;
    // Other failures than running out of memory are left to the null check below, which reports
    // them as a source that is not a feature class.
    if (const HRESULT hr = source->get_FeatureClass(featureClass.GetAddressOf()); hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (!featureClass) {
        return RaiseGeneratorError(kSourceNotFeatureClass, kMsgSourceNotFeatureClass);
    }
    ComPtr<ISpatialFilter> filter;
    if (const HRESULT hr = CreateRunningInstance(CLSID_SpatialFilter, &filter); FAILED(hr)) {
        return hr;
    }
    HxCore::BString oidName;
    HxCore::BString shapeName;
    // Each step runs only after the one before succeeded, so hr keeps the first failure and one
    // test at the end covers the chain. AddSourceFeature needs both added fields: the object ID to
    // find the pieces, and the shape to lay them along.
    HRESULT hr = filter->putref_Geometry(extent_.Get());
    if (SUCCEEDED(hr)) {
        hr = filter->put_SpatialRel(host::SpatialRelation::kEnvelopeIntersects);
    }
    if (SUCCEEDED(hr)) {
        hr = filter->put_SubFields(HxCore::BString(u""));
    }
    if (SUCCEEDED(hr)) {
        hr = featureClass->get_OIDFieldName(&oidName);
    }
    if (SUCCEEDED(hr)) {
        hr = filter->AddField(oidName);
    }
    if (SUCCEEDED(hr)) {
        hr = featureClass->get_ShapeFieldName(&shapeName);
    }
    if (SUCCEEDED(hr)) {
        hr = filter->AddField(shapeName);
    }
    if (FAILED(hr)) {
        return hr;
    }
    return featureClass->Search(filter.Get(), VARIANT_TRUE, cursor);
}

// Copies the pieces that traversed this feature into featurePieces and, for detailed polygons,
// works out which stretches of the feature they leave uncovered. Without detailed polygons
// intervals is not touched, so AddSourceFeature then loops over the empty array it was given.
HRESULT AllocationPolygonGenerator::CollectFeaturePieces(uint32_t sourceId,
                                                         uint32_t oid,
                                                         PagedArray<TraversedPiece>& pieces,
                                                         HeapArray<TraversedPiece>& featurePieces,
                                                         HeapArray<CostInterval>& intervals) {
    // The array still holds the previous feature's pieces, which would otherwise be laid along
    // this feature's shape.
    featurePieces.remove(featurePieces.count(), 0);
    TraversedPiece key = TraversedPiece::Empty();
    key.SourceID = sourceId;
    key.SourceOID = oid;
    PagedArray<TraversedPiece> found(TraversedPiece::Empty());
    bool ok = pieces.find_all(
        [&key](const TraversedPiece& record) { return piece_order::BySourceObject(key, record); }, found);
    for (int32_t i = 0; ok && i < found.count(); ++i) {
        ok = featurePieces.append(*found.at(i));
    }
    if (!ok) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    if (detailedPolygons_ != VARIANT_FALSE) {
        // The callers work with HRESULTs, so an allocation that throws in here is turned into the
        // same error as a failed append.
        try {
            ComputeUncoveredIntervals(featurePieces, intervals);
        } catch (const std::bad_alloc&) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    return S_OK;
}

// S_OK comes with a shape, while S_FALSE means that the feature has no usable one and
// AddSourceFeature passes over it. Running out of memory is the only failure returned. The shape
// is taken as a copy because the steps below may generalise it in place.
HRESULT AllocationPolygonGenerator::FeatureShape(IRow* row, ComPtr<IPolyline>* shape) {
    shape->Reset();
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> geometry;
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
        FAILED(feature->get_ShapeCopy(geometry.GetAddressOf())) || !geometry) {
        return S_FALSE;
    }
    VARIANT_BOOL empty = VARIANT_TRUE;
    ComPtr<IPolyline> curve;
    if (FAILED(geometry->get_IsEmpty(&empty)) || empty != VARIANT_FALSE ||
        FAILED(geometry->QueryInterface(IID_PPV_ARGS(curve.GetAddressOf())))) {
        return S_FALSE;
    }
    VARIANT_BOOL nonLinear = VARIANT_FALSE;
    if (SUCCEEDED(curve->get_HasNonLinearSegments(&nonLinear)) && nonLinear != VARIANT_FALSE) {
        if (const HRESULT hr = RebuildFromSegments(&curve); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? hr : S_FALSE;
        }
    }
    if (curveGeneralizeDistance_ != 0.0) {
        // A shape that cannot be generalised is left out, unless memory ran out: then the surface would
        // silently miss it.
        if (const HRESULT hr = curve->Generalize(curveGeneralizeDistance_); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? hr : S_FALSE;
        }
    }
    *shape = std::move(curve);
    return S_OK;
}

// Replaces the curve by a polyline through its segment ends, so an arc becomes its chord.
// AddPieceAlongShape measures straight steps between vertices, and with arcs left in, those steps
// would add up to less than the curve's length. The caller's curve is exchanged only after every
// step has succeeded.
HRESULT AllocationPolygonGenerator::RebuildFromSegments(ComPtr<IPolyline>* curve) {
    LONG segments = 0;
    if (const HRESULT hr = (*curve)->get_SegmentCount(&segments); FAILED(hr)) {
        return hr;
    }
    Coordinates xyz;
    double batch[4 * kSegmentBatch];
    // For 250 segments the calls start at 0, 100 and 200 and bring 100, 100 and 50. The index
    // advances by what was returned, so a short batch skips nothing, and an empty batch ends a
    // loop that could no longer advance.
    for (LONG index = 0; index < segments;) {
        LONG returned = 0;
        if (const HRESULT hr = (*curve)->QuerySegments(index, kSegmentBatch, batch, &returned); FAILED(hr)) {
            return hr;
        }
        if (returned <= 0) {
            break;
        }
        for (LONG k = 0; k < returned; ++k) {
            const double* segment = batch + 4 * k;
            // The first segment gives both of its ends and later ones only their far end, as
            // consecutive segments are taken to share a vertex. Three segments make 4 vertices, or
            // 12 doubles. The z is a filler, because costs are assigned later from x and y alone.
            if (xyz.empty()) {
                xyz.insert(xyz.end(), {segment[0], segment[1], 0.0});
            }
            xyz.insert(xyz.end(), {segment[2], segment[3], 0.0});
        }
        index += returned;
    }
    ComPtr<IPolyline> rebuilt;
    if (const HRESULT hr = CreateRunningInstance(CLSID_Polyline, &rebuilt); FAILED(hr)) {
        return hr;
    }
    rebuilt->putref_SpatialReference(spatialReference_.Get());
    ComPtr<IPointCollection> points;
    if (const HRESULT hr = rebuilt->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()); FAILED(hr)) {
        return hr;
    }
    *curve = std::move(rebuilt);
    return S_OK;
}

// Puts one feature into the TIN. Traversed pieces go in with their own costs, and an untraversed
// feature or an uncovered stretch goes in at one constant height above maxCost_.
HRESULT AllocationPolygonGenerator::AddSourceFeature(uint32_t sourceId,
                                                     IRow* row,
                                                     PagedArray<TraversedPiece>& pieces,
                                                     HeapArray<TraversedPiece>& featurePieces,
                                                     HeapArray<CostInterval>& intervals,
                                                     IPolyline* line) {
    LONG oid = 0;
    if (const HRESULT hr = row->get_OID(&oid); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr =
            CollectFeaturePieces(sourceId, static_cast<uint32_t>(oid), pieces, featurePieces, intervals);
        FAILED(hr)) {
        return hr;
    }
    const bool exclusive = exclusivePolygons_ != VARIANT_FALSE;
    uint32_t count = 1;
    bool reached = false;
    if (exclusive) {
        // A feature of a source without counts is taken as reached by some facility.
        reached = true;
        for (const SourceFacilityCounts& entry : facilityCounts_) {
            if (entry.sourceId == sourceId) {
                // After a miss count is put back to 1, so that the test on it further down does
                // not depend on what the lookup left there.
                reached = entry.table->find(static_cast<uint32_t>(oid), &count);
                if (!reached) {
                    count = 1;
                }
                break;
            }
        }
    }
    ComPtr<IPolyline> shape;
    if (const HRESULT hr = FeatureShape(row, &shape); hr != S_OK) {
        return FAILED(hr) ? hr : S_OK;
    }
    const double length = LengthOf(shape.Get());
    // With a maxCost_ of 0 the factors below would yield 0 as well, and untraversed ground would
    // lie level with reached ground.
    const double unreachedLevel = maxCost_ == 0.0 ? 1.0 : maxCost_;
    if (featurePieces.count() == 0) {
        // A feature inside the extent that no piece of this facility traversed.
        const double margin = 5.0 * featureTolerance_;
        // Five tolerances come off each end, so a feature of 11 keeps a middle part of 1. Anything
        // shorter is left out.
        if (length < 11.0 * featureTolerance_) {
            return S_OK;
        }
        // With a maxCost_ of 10 this gives 12, or 11 for a feature that counts as reached under
        // exclusive polygons. IsBeyondLargestBreak recognises the higher level by the same factor
        // of 1.2, so the two must change together.
        const double z = (!exclusive || !reached ? 1.2 : 1.1) * unreachedLevel;
        return AddConstantCurve(shape.Get(), margin, length - margin, VARIANT_FALSE, z, line);
    }
    for (const TraversedPiece& piece : featurePieces) {
        if (const HRESULT hr = AddPieceAlongShape(shape.Get(), piece, line); FAILED(hr)) {
            return hr;
        }
    }
    // On a partly traversed feature the higher level is used only for exclusive polygons with a
    // count of at most 1: for a maxCost_ of 10 that gives 12, and 11 otherwise.
    const double z = (!exclusive || count > 1 ? 1.1 : 1.2) * unreachedLevel;
    for (const CostInterval& interval : intervals) {
        ComPtr<IPolyline> stretch;
        // The interval bounds are fractions of the feature's shape while the margins are
        // distances, so the stretch is cut out first and then trimmed by its own length.
        if (const HRESULT hr = Subcurve(shape.Get(), interval.lo, interval.hi, VARIANT_TRUE, &stretch);
            FAILED(hr)) {
            return hr;
        }
        const double stretchLength = LengthOf(stretch.Get());
        if (stretchLength < 7.0 * featureTolerance_) {
            continue;
        }
        const double margin = 3.0 * featureTolerance_;
        if (const HRESULT hr =
                AddConstantCurve(stretch.Get(), margin, stretchLength - margin, VARIANT_FALSE, z, line);
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Cuts the piece out of the feature's shape, orders it by travel, trims its ends and gives each
// vertex a cost by its share of the length. The first reversal has to come before the trimming,
// because exclusive polygons trim the start only.
HRESULT AllocationPolygonGenerator::AddPieceAlongShape(IPolyline* shape,
                                                       const TraversedPiece& piece,
                                                       IPolyline* line) {
    ComPtr<IPolyline> along;
    if (const HRESULT hr = Subcurve(shape, piece.FromPosition, piece.ToPosition, VARIANT_TRUE, &along);
        FAILED(hr)) {
        return hr;
    }
    const double length = LengthOf(along.Get());
    const bool reachesMax = piece.ToCost == maxCost_;
    // Trimming can take one tolerance from both ends, so a piece of 3 keeps at least 1. A piece
    // ending exactly at maxCost_ stays however short it is, since it marks where the reach stops.
    if (length < 3.0 * tolerance_ && !reachesMax) {
        return S_OK;
    }
    // The sub-curve runs the shape's way; against it the piece starts at its larger position.
    if (piece.FromPosition > piece.ToPosition) {
        if (const HRESULT hr = along->ReverseOrientation(); FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IPolyline> kept;
    HRESULT hr = S_OK;
    // For a length of 10 and a tolerance of 1, exclusive polygons keep 1 to 10. Otherwise a piece
    // that stops short of maxCost_ keeps 1 to 9, and one that ends there is kept whole, so its
    // last vertex stays where the limit was met.
    if (exclusivePolygons_ != VARIANT_FALSE) {
        hr = Subcurve(along.Get(), tolerance_, length, VARIANT_FALSE, &kept);
    } else if (!reachesMax) {
        hr = Subcurve(along.Get(), tolerance_, length - tolerance_, VARIANT_FALSE, &kept);
    } else {
        kept = along;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Toward the facilities the costs run from the piece's far end.
    if (!travelFromFacility_) {
        if (hr = kept->ReverseOrientation(); FAILED(hr)) {
            return hr;
        }
    }
    Coordinates xy;
    if (hr = ReadVertices(kept.Get(), xy); FAILED(hr)) {
        return hr;
    }
    const size_t n = xy.size() / 2;
    if (n < 2) {
        return S_OK;
    }
    const double keptLength = LengthOf(kept.Get());
    const double rise = std::fabs(piece.FromCost - piece.ToCost);
    Coordinates xyz(3 * n, 0.0);
    double along2d = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            along2d += std::hypot(xy[2 * i] - xy[2 * i - 2], xy[2 * i + 1] - xy[2 * i - 1]);
        }
        xyz[3 * i] = xy[2 * i];
        xyz[3 * i + 1] = xy[2 * i + 1];
        // In a piece from cost 4 to cost 6, a vertex 25 along a kept length of 100 gets 4 + 0.25 *
        // 2 = 4.5. The trimmed curve still spans the full rise. The test on keptLength avoids a
        // division by zero.
        xyz[3 * i + 2] = keptLength > 0.0 ? piece.FromCost + along2d / keptLength * rise : piece.FromCost;
    }
    // The end costs are set outright because the summed steps can miss the reported length by
    // rounding, and a piece ending at maxCost_ has to meet that height exactly.
    xyz[2] = piece.FromCost;
    xyz[3 * n - 1] = piece.ToCost;
    return AddLineZ(line, xyz.data(), static_cast<LONG>(n), host::TinAddition::kSoftLine, 0);
}

HRESULT AllocationPolygonGenerator::AddConstantCurve(
    IPolyline* curve, double from, double to, VARIANT_BOOL asRatio, double z, IPolyline* line) {
    ComPtr<IPolyline> kept;
    if (const HRESULT hr = Subcurve(curve, from, to, asRatio, &kept); FAILED(hr)) {
        return hr;
    }
    Coordinates xy;
    if (const HRESULT hr = ReadVertices(kept.Get(), xy); FAILED(hr)) {
        return hr;
    }
    const size_t n = xy.size() / 2;
    if (n < 2) {
        return S_OK;
    }
    // Every slot starts as z, so the loop has to write only x and y.
    Coordinates xyz(3 * n, z);
    for (size_t i = 0; i < n; ++i) {
        xyz[3 * i] = xy[2 * i];
        xyz[3 * i + 1] = xy[2 * i + 1];
    }
    const HRESULT hr = AddLineZ(line, xyz.data(), static_cast<LONG>(n), host::TinAddition::kSoftLine, 0);
    return hr == kTinNothingAdded ? S_OK : hr;
}

}  // namespace meridane
