// What goes into a service-area TIN besides the records themselves: pieces cut at the breaks, mass points
// sorted with one per location, the choice of records for large facilities, and points on the long edges of
// the finished TIN so that its contours follow the breaks.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/os/paths.h"
#include "platform/text/utf.h"

#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

namespace meridane {

namespace {

constexpr const OLECHAR* kProductKey = u"Software\\ZANT\\Meridane";
constexpr const OLECHAR* kServiceAreaKey = u"Software\\ZANT\\Meridane\\ServiceArea";
constexpr std::u16string_view kMergedTinName = u"Merged_SA_Layer";
// Heights at one location that differ by no more than this are not ordered by the point sort.
constexpr double kValueTolerance = 2.2737367544323206e-13;
// The remainder of a piece cut at a break starts this fraction of the piece past the cut.
constexpr double kSplitOffset = 0.01;

// Groups the flat x, y, z values so that sorting moves whole points.
struct PointXYZ {
    double x;
    double y;
    double z;
};

}  // namespace

// Cuts each record at the first break above its start cost and appends the rest as a new record.
// The breaks must be in ascending order. With breaks 5 and 10, a record costing 0 to 12 becomes 0
// to 5 plus 5 to 12, and the second is later cut into 5 to 10 and 10 to 12.
HRESULT TinServiceAreaPolygonGenerator::SplitEdgeRecordsAtBreaks(ServiceAreaRecordList* results,
                                                                 const HeapArray<double>& breaks) noexcept {
    // The count grows as remainders are appended, so each remainder is cut again at the later breaks.
    for (uint32_t i = 0; i < results->count(); ++i) {
        ServiceAreaSearchRecord& record = (*results)[i];
        // upper_bound finds a break strictly above the start, so a remainder starting at cost 5 is
        // not cut at 5 again. Together with the test below, it also keeps the divisor of t above
        // zero.
        const double* found = std::upper_bound(breaks.begin(), breaks.end(), record.FromCost);
        if (found == breaks.end() || !(record.ToCost > *found)) {
            continue;
        }
        const double b = *found;
        const double t = (b - record.FromCost) / (record.ToCost - record.FromCost);
        // The interpolation follows the piece's own direction, so the remainder starts past the cut whichever
        // way the piece runs along its edge.
        const double rest = t + kSplitOffset;
        // When no more than the offset is left past the cut, there is no remainder. For costs 0 to
        // 10.05 and a break at 10, t is about 0.995 and rest about 1.005, so the record is only
        // shortened.
        if (0.0 < rest && rest < 1.0) {
            // The copy is taken before the record is cut, because it needs the original end
            // position, coordinates and cost.
            ServiceAreaSearchRecord remainder = record;
            remainder.FromPosition = record.FromPosition + rest * (record.ToPosition - record.FromPosition);
            remainder.FromX = record.FromX + rest * (record.ToX - record.FromX);
            remainder.FromY = record.FromY + rest * (record.ToY - record.FromY);
            // The cost starts exactly at the break although the position lies slightly past it.
            // For a record of length 100, costs 0 to 10 and a break at 4, the cut piece has length
            // 40 and the remainder 59, with a gap of 1 between them.
            remainder.FromCost = b;
            remainder.Length = (1.0 - rest) * record.Length;
            if (!AppendServiceAreaSearchRecord(results, remainder)) {
                return E_OUTOFMEMORY;
            }
        }
        // The append may have added a page, never moved one: the reference stays valid.
        ServiceAreaSearchRecord& cut = (*results)[i];
        // t was computed from the old ToCost, so overwriting it here is harmless. Each line below
        // reads its own old end value before replacing it.
        cut.ToCost = b;
        cut.ToPosition = cut.FromPosition + t * (cut.ToPosition - cut.FromPosition);
        cut.ToX = cut.FromX + t * (cut.ToX - cut.FromX);
        cut.ToY = cut.FromY + t * (cut.ToY - cut.FromY);
        cut.Length = t * cut.Length;
    }
    return S_OK;
}

// Turns flat x, y, z triples into triples sorted by x, then y, with one point per location. Points
// (1,2,7), (1,3,5) and (1,2,4) come out as (1,2,4) and (1,3,5). Returns S_FALSE with an empty
// output when the input holds no complete point.
HRESULT TinServiceAreaPolygonGenerator::SortAndDeduplicatePoints(const HeapArray<double>& input,
                                                                 HeapArray<double>* output) noexcept {
    // The output is emptied before the input is read, so the two must be different arrays.
    output->remove(output->count(), 0);
    const int32_t n = input.count() / 3;
    if (n == 0) {
        return S_FALSE;
    }
    HeapArray<PointXYZ> points(HeapArray<PointXYZ>::NoBuffer{});
    if (!points.reset(n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        static_cast<void>(points.append(PointXYZ{input[3 * i], input[3 * i + 1], input[3 * i + 2]}));
    }
    // At one location the lower z sorts first, which decides the point that survives below. The
    // sort is stable, so heights within the tolerance keep their input order.
    std::stable_sort(points.begin(), points.end(), [](const PointXYZ& a, const PointXYZ& b) {
        if (a.x != b.x) {
            return a.x < b.x;
        }
        if (a.y != b.y) {
            return a.y < b.y;
        }
        return b.z - a.z > kValueTolerance;
    });
    for (int32_t i = 0; i < n; ++i) {
        const PointXYZ& p = points[i];
        // Equal locations are neighbours after the sort, so comparing with the previous point is
        // enough, even if that one was itself dropped. The comparison is exact: points that are
        // merely close both stay.
        if (i > 0 && p.x == points[i - 1].x && p.y == points[i - 1].y) {
            continue;
        }
        if (!output->append(p.x) || !output->append(p.y) || !output->append(p.z)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Thins the records of large facilities. Up to 2048 records all are kept, and beyond that the
// first 64 are kept whatever their cost. The rest must start below the last break and either have
// a low enough hierarchy value or matter to a break.
bool TinServiceAreaPolygonGenerator::KeepEdgeRecordForTin(const FacilityPolygonStatistics& statistics,
                                                          const ServiceAreaRecordList& results,
                                                          uint32_t index,
                                                          const HeapArray<double>& breaks) const noexcept {
    if (statistics.RecordCount <= 2048 || index < 64) {
        return true;
    }
    const ServiceAreaSearchRecord& record = results[index];
    // Also drops the record when there are no breaks at all, and guards the index of the last one.
    if (breaks.count() == 0 || record.FromCost >= breaks[breaks.count() - 1]) {
        return false;
    }
    if (record.HierarchyValue <= densifyLevel_) {
        return true;
    }
    for (int32_t k = 0; k < breaks.count(); ++k) {
        const double b = breaks[k];
        if (b < record.FromCost) {
            continue;
        }
        const double previous = k > 0 ? breaks[k - 1] : 0.0;
        // Keeps a record that crosses the break, or that starts at least 60 percent of the way
        // from the previous break to this one. Between breaks 5 and 10, a start at 8 is kept
        // because 3 >= 1.5 * 2, while a start at 7 fails because 2 < 1.5 * 3. A start exactly on a
        // break passes too.
        if ((b > record.FromCost && record.ToCost > b) ||
            (record.FromCost - previous >= 1.5 * (b - record.FromCost))) {
            return true;
        }
    }
    return false;
}

// Walks the TIN from triangle to triangle, beginning at the start point, collects three points on
// each long edge it meets, and adds them to the TIN after the walk. S_FALSE means that the start
// point lies in no usable triangle, and the TIN is left unchanged.
HRESULT TinServiceAreaPolygonGenerator::DensifyTin(ITin* tin,
                                                   const FacilityPolygonStatistics& statistics,
                                                   double shortEdgeFactor,
                                                   double largestBreak) noexcept {
    // Written as a negation so that NaN is rejected as well.
    if (!(shortEdgeFactor > 0.0)) {
        return E_UNEXPECTED;
    }
    if (!tin) {
        return E_UNEXPECTED;
    }
    densifyPoints_.remove(densifyPoints_.count(), 0);
    ComPtr<ITinSurface> surface;
    ComPtr<ITinEdit> edit;
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    ComPtr<ITinTriangle> start;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(surface->FindTriangle(startPoint_.Get(), start.GetAddressOf())) || !start ||
        FAILED(start->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
        return S_FALSE;
    }
    // Without a length scale every edge would count as long and the midpoint lift would divide by zero.
    if (statistics.AvgPlanarLength > 0.0 && statistics.SumPlanarLength > 0.0) {
        LONG triangles = 0;
        LONG edges = 0;
        if (const HRESULT hr = tin->get_TriangleCount(&triangles); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = tin->get_EdgeCount(&edges); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = triangleHeap_.reset(256); FAILED(hr)) {
            return hr;
        }
        std::vector<bool> visited;
        try {
            visited.assign(static_cast<size_t>(edges) + 3, false);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Returns true only the first time an index is seen. An index out of range counts as
        // already seen, so its edge is skipped.
        auto mark = [&](LONG index) {
            if (index < 0 || static_cast<size_t>(index) >= visited.size()) {
                return false;
            }
            const bool was = visited[static_cast<size_t>(index)];
            visited[static_cast<size_t>(index)] = true;
            return !was;
        };
        LONG startIndex = 0;
        start->get_Index(&startIndex);
        // Keys rise by one with each push, so they record the order in which triangles were found.
        double nextKey = 1.0;
        if (const HRESULT hr = triangleHeap_.push(nextKey++, static_cast<uint64_t>(startIndex)); FAILED(hr)) {
            return hr;
        }
        // An edge counts as long from 20 times the average length. The lift is the average cost
        // per unit of length over the facility's records.
        const double longEdge = 20.0 * statistics.AvgPlanarLength;
        const double lift = statistics.SumCostSpan / statistics.SumPlanarLength;
        int64_t pops = 0;
        while (!triangleHeap_.empty()) {
            const LONG index = static_cast<LONG>(triangleHeap_.top()->value);
            triangleHeap_.pop();
            // Edges are marked, not triangles, so a triangle can be pushed more than once. This
            // limit bounds the walk, and points collected so far are still used.
            if (++pops >= 2 * static_cast<int64_t>(triangles)) {
                break;
            }
            ComPtr<ITinTriangle> triangle;
            if (FAILED(tin->GetTriangle(index, triangle.GetAddressOf())) || !triangle) {
                continue;
            }
            for (LONG side = 0; side < 3; ++side) {
                ComPtr<ITinEdge> edge;
                LONG edgeIndex = -1;
                LONG type = -1;
                // The order of the tests matters: the index must be read before it is marked, and
                // an edge is marked even if its type then rules it out.
                if (FAILED(triangle->GetEdge(side, edge.GetAddressOf())) || !edge ||
                    FAILED(edge->get_Index(&edgeIndex)) || !mark(edgeIndex) ||
                    FAILED(edge->get_Type(&type)) || type != host::TinEdgeType::kPlain) {
                    continue;
                }
                ComPtr<ITinNode> from;
                ComPtr<ITinNode> to;
                double x1 = 0.0, y1 = 0.0, z1 = 0.0, x2 = 0.0, y2 = 0.0, z2 = 0.0, length = 0.0;
                if (FAILED(edge->get_FromNode(from.GetAddressOf())) || !from ||
                    FAILED(edge->get_ToNode(to.GetAddressOf())) || !to ||
                    FAILED(from->QueryCoords(&x1, &y1, &z1)) || FAILED(to->QueryCoords(&x2, &y2, &z2)) ||
                    FAILED(edge->get_Length(&length))) {
                    continue;
                }
                const bool isShort = shortEdgeFactor * statistics.AvgPlanarLength > length;
                // A short edge wholly below the reach is inside the area: no need to walk across it.
                if (isShort && largestBreak > z1 && largestBreak > z2) {
                    continue;
                }
                // In overlapping mode the same test is repeated with the reach scaled by
                // breakFactor_.
                if (mode_ == kOverlapping && isShort && largestBreak * breakFactor_ > z1 &&
                    largestBreak * breakFactor_ > z2) {
                    continue;
                }
                // Marking the twin keeps the same edge from being handled again from the other
                // side, which would add its points twice. An edge without a twin is not crossed
                // but can still receive points.
                ComPtr<ITinEdge> twin;
                if (SUCCEEDED(edge->get_Twin(twin.GetAddressOf())) && twin) {
                    LONG twinIndex = -1;
                    twin->get_Index(&twinIndex);
                    mark(twinIndex);
                    ComPtr<ITinTriangle> across;
                    LONG acrossIndex = -1;
                    if (SUCCEEDED(twin->get_Triangle(across.GetAddressOf())) && across &&
                        SUCCEEDED(across->get_Index(&acrossIndex))) {
                        if (const HRESULT hr =
                                triangleHeap_.push(nextKey++, static_cast<uint64_t>(acrossIndex));
                            FAILED(hr)) {
                            return hr;
                        }
                    }
                }
                // This test comes after the crossing, so edges with unknown heights or moderate
                // length still lead the walk onward and only get no points.
                if (std::isnan(z1) || std::isnan(z2) || length < longEdge) {
                    continue;
                }
                // Two points lie one average length from each end, on the straight line between
                // the nodes. The midpoint is raised by the cost of travelling half the edge. With
                // an average of 10, a length of 400, heights 20 and 40 and a lift of 0.5, s is
                // 0.025, the outer points lie 10 from the ends, and the midpoint gets 30 + 100 =
                // 130.
                const double s = statistics.AvgPlanarLength / length;
                const bool added =
                    densifyPoints_.append(x1 + s * (x2 - x1)) && densifyPoints_.append(y1 + s * (y2 - y1)) &&
                    densifyPoints_.append(z1 + s * (z2 - z1)) &&
                    densifyPoints_.append(x1 + (1 - s) * (x2 - x1)) &&
                    densifyPoints_.append(y1 + (1 - s) * (y2 - y1)) &&
                    densifyPoints_.append(z1 + (1 - s) * (z2 - z1)) &&
                    densifyPoints_.append((x1 + x2) / 2.0) && densifyPoints_.append((y1 + y2) / 2.0) &&
                    densifyPoints_.append((z1 + z2) / 2.0 + lift * length / 2.0);
                if (!added) {
                    return E_OUTOFMEMORY;
                }
            }
        }
        const int32_t count = densifyPoints_.count() / 3;
        // Each long edge gives three points, so ten edges (30 points) leave the TIN unchanged and
        // eleven (33 points) are added.
        if (count > 32) {
            for (int32_t first = 0; first < count; first += kMassPointBatch) {
                const int32_t batch = std::min(kMassPointBatch, count - first);
                // Each point takes three doubles, hence the factor on the offset.
                // kTinAdditionIgnored is not treated as a failure, so the remaining batches still
                // go in.
                const HRESULT hr = edit->AddPointsZ(batch, densifyPoints_.data() + 3 * first);
                if (FAILED(hr) && hr != kTinAdditionIgnored) {
                    return hr;
                }
            }
            if (const HRESULT hr = edit->FinishEdits(0, -1); FAILED(hr)) {
                return hr;
            }
        }
    }
    // Reached even if no point was added, and it has no effect on the result.
    SaveDebugTin(tin, statistics);
    return S_OK;
}

std::u16string TinServiceAreaPolygonGenerator::DebugTinPath(
    const FacilityPolygonStatistics& statistics) const {
    bool named = false;
    const std::u16string_view facilityName = FacilityName(statistics.FacilityKey, &named);
    std::u16string folder =
        GetRegString(kProductKey, u"LogFolder", platform::text::FromUtf8(platform::os::TempFolder()).c_str());
    // The default passed above does not cover a LogFolder value that exists but is empty. The
    // check on the last character below needs a folder that is not empty.
    if (folder.empty()) {
        folder = platform::text::FromUtf8(platform::os::TempFolder());
    }
    // Either kind of separator is accepted at the end, so none is doubled.
    if (folder.back() != u'\\' && folder.back() != u'/') {
        folder += u'/';
    }
    // The facility's name comes from outside: it becomes one file name, never a path of its own.
    return folder +
           platform::text::FromUtf8(platform::os::SafeFileName(named ? facilityName : kMergedTinName));
}

void TinServiceAreaPolygonGenerator::SaveDebugTin(ITin* tin,
                                                  const FacilityPolygonStatistics& statistics) noexcept {
    // The setting is read on every call and is off by default, so the path is built only when a
    // dump is wanted.
    if (GetRegInt(kServiceAreaKey, u"OutputDebugTIN", 0) == 0) {
        return;
    }
    // Building the path allocates strings, and this method is noexcept, so the exception must be
    // caught here. The result of SaveAs is ignored for the same reason as in the handler.
    try {
        const HxCore::BString path(DebugTinPath(statistics));
        VARIANT none{};
        tin->SaveAs(path, none);
    } catch (const std::bad_alloc&) {
        // The dump is for looking at by hand; it never fails the generation.
    }
}

}  // namespace meridane
