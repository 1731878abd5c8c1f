/*
 * Sorts the traversed pieces by source object, so that those of one feature lie side by side, and
 * handles each such run on its own. A lone piece goes straight to the output; a longer run is
 * copied into a working group, resolved there, and its surviving pieces appended. Resolution sorts
 * by facility, marks dominated pieces, then compares the rest pair by pair, trying an equal-cost
 * split for opposite directions before trimming. The steps share only the group: its Removed
 * marks, ends, costs and appended pieces. The later steps rely on FromCost belonging to
 * FromPosition, so the ends are exchanged around them when needed.
 */
#include "servicearea/tin/MinimumImpedanceSelection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <utility>

namespace meridane {

namespace {

constexpr double kPositionTolerance = 1e-6;
constexpr double kCostTolerance = 2.2737367544323206e-13;  // 2^-42
constexpr double kShortestSpan = 1e-7;
constexpr int32_t kFirstGroupSize = 267;

bool SamePosition(double a, double b) noexcept {
    return std::fabs(a - b) < kPositionTolerance;
}

// The tolerance is absolute. From 1024 upwards neighbouring doubles are at least 2^-42 apart, so
// there the strict comparison accepts only identical costs.
bool SameCost(double a, double b) noexcept {
    return std::fabs(a - b) < kCostTolerance;
}

bool RunsForward(const TraversedPiece& piece) noexcept {
    return piece.ToPosition > piece.FromPosition;
}

// a <= b and a >= b within DBL_EPSILON.
bool AtMost(double a, double b) noexcept {
    return a < b || std::fabs(a - b) < DBL_EPSILON;
}

bool AtLeast(double a, double b) noexcept {
    return a > b || std::fabs(a - b) < DBL_EPSILON;
}

// Leaves both costs in place: a piece from 0 to 1 costing 3 and 8 becomes one from 1 to 0 that
// costs 3 at 1 and 8 at 0. A second call restores the old ends.
void ExchangeEnds(HeapArray<TraversedPiece>& group) noexcept {
    for (TraversedPiece& piece : group) {
        std::swap(piece.FromPosition, piece.ToPosition);
        std::swap(piece.X1, piece.X2);
        std::swap(piece.Y1, piece.Y2);
    }
}

// Cuts the piece back to the positions (s, e), with the costs its old ends give there.
void TrimPiece(TraversedPiece* piece, double s, double e) noexcept {
    // Both costs are read while the piece still has its old ends, which the interpolation needs.
    // MovePieceEnds also measures from the old positions, so those are overwritten last.
    const double fromCost = PieceCostAtPosition(*piece, s);
    const double toCost = PieceCostAtPosition(*piece, e);
    MovePieceEnds(piece, s, e);
    piece->FromCost = fromCost;
    piece->ToCost = toCost;
    piece->FromPosition = s;
    piece->ToPosition = e;
}

// Marks every piece that another reaches over its whole stretch at no greater cost; equal pieces keep the
// first, which has the lowest FacilityID.
void RemoveDominatedPieces(HeapArray<TraversedPiece>& group) noexcept {
    const int32_t n = group.count();
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n && !group[i].Removed; ++j) {
            if (j == i || group[j].Removed) {
                continue;
            }
            TraversedPiece& pj = group[j];
            const TraversedPiece& pi = group[i];
            // A piece without length goes whatever it costs. It is never compared with itself, so
            // it stays if no other piece is left to meet it.
            if (SamePosition(pj.FromPosition, pj.ToPosition)) {
                pj.Removed = 1;
                continue;
            }
            const double ai = std::min(pi.FromPosition, pi.ToPosition);
            const double bi = std::max(pi.FromPosition, pi.ToPosition);
            const double aj = std::min(pj.FromPosition, pj.ToPosition);
            const double bj = std::max(pj.FromPosition, pj.ToPosition);
            const bool equal = ai == aj && bi == bj;
            // Ends may stick out by less than the tolerance: 0.2 to 0.6 counts as inside 0.2000005
            // to 0.6.
            const bool inside = (aj > ai || SamePosition(aj, ai)) && (bi > bj || SamePosition(bi, bj));
            if (!equal && !inside) {
                continue;
            }
            // Costs are linear along a piece, so the two ends of pj settle the whole stretch
            // between them. If pi costs 0 to 10 over 0 to 1, a pj from 0.2 to 0.6 costing 5 to 9
            // is held against 2 and 6 and removed.
            const double c1 = PieceCostAtPosition(pi, pj.FromPosition);
            const double c2 = PieceCostAtPosition(pi, pj.ToPosition);
            if ((pj.FromCost > c1 || SameCost(c1, pj.FromCost)) &&
                (pj.ToCost > c2 || SameCost(c2, pj.ToCost))) {
                pj.Removed = 1;
            }
        }
    }
}

// Cuts back overlapping pieces so that the cheaper one keeps each shared stretch.
void TrimOverlappingPieces(HeapArray<TraversedPiece>& group) {
    // The count is read on every pass because a split can append a piece, which must then be
    // compared with the others as well.
    for (int32_t i = 0; i < group.count(); ++i) {
        if (group[i].Removed) {
            continue;
        }
        for (int32_t j = 0; j < group.count(); ++j) {
            if (j == i || group[j].Removed) {
                continue;
            }
            double s = 0.0;
            double e = 0.0;
            double lo = -1.0;
            double hi = -1.0;
            const bool overlap = FindPieceOverlap(group[i], group[j], &s, &e, &lo, &hi);
            {
                const TraversedPiece& pi = group[i];
                const TraversedPiece& pj = group[j];
                const double di = pi.ToPosition - pi.FromPosition;
                const double dj = pj.ToPosition - pj.FromPosition;
                // A piece without length has no direction and counts as opposite, but the split
                // refuses it, so such an overlapping pair goes on to the trimming below.
                const bool opposite = !((di > 0 && dj > 0) || (di < 0 && dj < 0));
                const bool apart =
                    pj.ToCost <= pi.FromCost && !SameCost(pj.ToCost, pi.ToCost) && pi.ToCost <= pj.FromCost;
                // After a successful split the two pieces end at the same cut, so there is nothing
                // left to trim between them.
                if (overlap && opposite && !apart && SplitPiecesAtEqualCost(i, j, group)) {
                    continue;
                }
            }
            if (!overlap) {
                continue;
            }
            // Taken afresh for each pair, since a split may have grown the group. The costs are
            // compared at the far end of pj, with the line of pi extended that far. With pi from 0
            // to 0.6 costing 0 to 6 and pj from 0.4 to 1 costing 5 to 11, c is 10, so pj loses and
            // is cut to 0.6 to 1, costing 7 to 11.
            TraversedPiece& pi = group[i];
            TraversedPiece& pj = group[j];
            const double span = std::fabs(pi.FromPosition - pi.ToPosition);
            const double slope = span < DBL_EPSILON ? 0.0 : std::fabs(pi.ToCost - pi.FromCost) / span;
            const double c = pi.FromCost + slope * std::fabs(pj.ToPosition - pi.FromPosition);
            // The tie compares FacilityID itself rather than the index, because appended pieces
            // stand outside the facility order.
            if (pj.ToCost > c || (pi.FacilityID < pj.FacilityID && SameCost(pj.ToCost, c))) {
                // Equal s and e mean that nothing of pj lies outside pi.
                if (SamePosition(s, e)) {
                    pj.Removed = 1;
                } else {
                    TrimPiece(&pj, s, e);
                }
                continue;
            }
            double s2 = 0.0;
            double e2 = 0.0;
            // Here pi has lost, so the roles are swapped and s2, e2 bound what pi keeps outside
            // pj. If that is nothing, pi is out and needs no further comparison.
            FindPieceOverlap(pj, pi, &s2, &e2, &lo, &hi);
            if (SamePosition(s2, e2)) {
                pi.Removed = 1;
                break;
            }
            TrimPiece(&pi, s2, e2);
        }
    }
}

}  // namespace

double PieceCostAtPosition(const TraversedPiece& piece, double position) noexcept {
    const double p = std::clamp(position, 0.0, 1.0);
    // At an end the stored cost is returned unrounded, which keeps ties between pieces sharing
    // that end exact.
    if (std::fabs(p - piece.FromPosition) < DBL_EPSILON) {
        return piece.FromCost;
    }
    if (std::fabs(p - piece.ToPosition) < DBL_EPSILON) {
        return piece.ToCost;
    }
    const double span = std::fabs(piece.ToPosition - piece.FromPosition);
    if (span < DBL_EPSILON) {
        return piece.FromCost;
    }
    return piece.FromCost + (piece.ToCost - piece.FromCost) * std::fabs(p - piece.FromPosition) / span;
}

// The ratios are unsigned distances from FromPosition, so both new positions must lie on the
// ToPosition side of it. On a piece from 1 to 0, position 0.7 is 0.3 of the way from the first
// point to the second.
void MovePieceEnds(TraversedPiece* piece, double from, double to) noexcept {
    if (!piece) {
        return;
    }
    const double length = std::fabs(piece->FromPosition - piece->ToPosition);
    if (length < DBL_EPSILON) {
        return;
    }
    const double rf = std::fabs(from - piece->FromPosition) / length;
    const double rt = std::fabs(to - piece->FromPosition) / length;
    const double dx = piece->X2 - piece->X1;
    const double dy = piece->Y2 - piece->Y1;
    // Both new points are measured from the old first point, which is therefore saved before it is
    // overwritten.
    const double x1 = piece->X1;
    const double y1 = piece->Y1;
    piece->X2 = x1 + rt * dx;
    piece->Y2 = y1 + rt * dy;
    piece->X1 = x1 + rf * dx;
    piece->Y1 = y1 + rf * dy;
}

// Works on the sorted bounds of both pieces and uses the direction of b only to order s and e.
// Ends that agree within the tolerance are handled first, so the strict comparisons after them
// deal with clearly different ends.
bool FindPieceOverlap(
    const TraversedPiece& a, const TraversedPiece& b, double* s, double* e, double* lo, double* hi) noexcept {
    *s = 0.0;
    *e = 0.0;
    *lo = -1.0;
    *hi = -1.0;
    // Pieces that only meet head-on at a shared end do not overlap.
    const bool headOn = (b.FromPosition > a.ToPosition && b.ToPosition > a.FromPosition) ||
                        (a.FromPosition > b.ToPosition && a.ToPosition > b.FromPosition);
    // Without this test, pieces whose shared end differs by less than the tolerance, such as 0 to
    // 0.4000001 and 1 to 0.4, would be reported as overlapping by that sliver.
    if ((SamePosition(a.ToPosition, b.ToPosition) || SamePosition(a.FromPosition, b.FromPosition)) &&
        headOn) {
        return false;
    }
    const double la = std::min(a.FromPosition, a.ToPosition);
    const double ha = std::max(a.FromPosition, a.ToPosition);
    const double lb = std::min(b.FromPosition, b.ToPosition);
    const double hb = std::max(b.FromPosition, b.ToPosition);
    const bool forward = b.ToPosition > b.FromPosition;
    const auto result = [&](double l, double h, double from, double to) {
        *lo = l;
        *hi = h;
        *s = from;
        *e = to;
        return true;
    };
    if (SamePosition(la, lb)) {
        if (SamePosition(ha, hb)) {
            return result(la, ha, 0.0, 0.0);
        }
        if (ha > hb) {
            return result(la, hb, 0.0, 0.0);
        }
        return forward ? result(la, ha, ha, hb) : result(la, ha, hb, ha);
    }
    if (SamePosition(ha, hb)) {
        if (lb > la) {
            return result(lb, hb, 0.0, 0.0);
        }
        return forward ? result(la, ha, lb, la) : result(la, ha, la, lb);
    }
    if (lb > la && ha > hb) {
        return forward ? result(lb, hb, lb, hb) : result(lb, hb, hb, lb);
    }
    // Here b sticks out of a on both sides; s and e give the part at the start of b.
    if (la > lb && hb > ha) {
        return forward ? result(la, ha, lb, la) : result(la, ha, hb, ha);
    }
    if (hb > la && la > lb) {
        return forward ? result(la, hb, lb, la) : result(la, hb, la, lb);
    }
    if (ha > lb && hb > ha) {
        return forward ? result(lb, ha, ha, hb) : result(lb, ha, hb, ha);
    }
    return false;
}

bool SplitPiecesAtEqualCost(int32_t i, int32_t j, HeapArray<TraversedPiece>& group) {
    TraversedPiece& pi = group[i];
    TraversedPiece& pj = group[j];
    const double spanI = std::fabs(pi.FromPosition - pi.ToPosition);
    const double spanJ = std::fabs(pj.FromPosition - pj.ToPosition);
    if (spanI < kShortestSpan || spanJ < kShortestSpan) {
        return false;
    }
    // Rises are taken without sign: cost is treated as growing from FromPosition to ToPosition on
    // both pieces.
    const double riseI = std::fabs(pi.ToCost - pi.FromCost);
    const double riseJ = std::fabs(pj.ToCost - pj.FromCost);
    const double ki = riseI / spanI;
    const double kj = riseJ / spanJ;
    const double lowI = std::min(pi.FromPosition, pi.ToPosition);
    const double highI = std::max(pi.FromPosition, pi.ToPosition);
    const double lowJ = std::min(pj.FromPosition, pj.ToPosition);
    const double highJ = std::max(pj.FromPosition, pj.ToPosition);
    const bool forwardI = RunsForward(pi);

    // Where the two costs, each falling back from its piece's far end, are equal.
    double p;
    // Two flat costs have no single crossing and would divide by zero, so the middle of the
    // combined stretch is used: 0 to 0.6 and 0.4 to 1 are cut at 0.5.
    if (ki + kj < DBL_EPSILON) {
        const double low = std::min(lowI, lowJ);
        p = low + std::fabs(std::max(highI, highJ) - low) * 0.5;
    } else if (forwardI) {
        // With i from 0 to 1 costing 0 to 10 and j from 1 to 0 costing 4 to 14, both slopes are 10
        // and p = (14 - 10 + 10) / 20 = 0.7, where each costs 7.
        p = (pj.ToCost - pi.ToCost + ki * pi.ToPosition + kj * pj.ToPosition) / (ki + kj);
    } else {
        p = (pi.ToCost - pj.ToCost + kj * pj.ToPosition + ki * pi.ToPosition) / (ki + kj);
    }
    // The bounds of j are tried only when p lies strictly inside i.
    if (AtMost(p, lowI)) {
        p = lowI;
    } else if (AtLeast(p, highI)) {
        p = highI;
    } else if (AtMost(p, lowJ)) {
        p = lowJ;
    } else if (AtLeast(p, highJ)) {
        p = highJ;
    }

    // A stretch one piece runs on past the other's start stays that piece's.
    const bool forwardJ = RunsForward(pj);
    // If i runs from 0 to 0.8 costing 0 to 8 and j starts back from 0.6, i alone covers 0.6 to
    // 0.8, which becomes a piece costing 6 to 8.
    const bool iOverhangs = (forwardI ? pi.ToPosition > pj.FromPosition : pj.FromPosition > pi.ToPosition) &&
                            std::fabs(pi.ToPosition - pj.FromPosition) > DBL_EPSILON;
    const bool jOverhangs = (forwardJ ? pj.ToPosition > pi.FromPosition : pi.FromPosition > pj.ToPosition) &&
                            std::fabs(pj.ToPosition - pi.FromPosition) > DBL_EPSILON;
    bool hasOverhang = false;
    TraversedPiece overhang{};
    // The copy must be made before the cuts below, while the pieces still have their full length
    // and costs.
    if (jOverhangs) {
        overhang = pj;
        MovePieceEnds(&overhang, pi.FromPosition, pj.ToPosition);
        overhang.FromCost = PieceCostAtPosition(pj, pi.FromPosition);
        overhang.FromPosition = pi.FromPosition;
        hasOverhang = true;
    } else if (iOverhangs) {
        overhang = pi;
        MovePieceEnds(&overhang, pj.FromPosition, pi.ToPosition);
        overhang.FromCost = PieceCostAtPosition(pi, pj.FromPosition);
        overhang.FromPosition = pj.FromPosition;
        hasOverhang = true;
    }

    // The points are moved while ToPosition is still the old one, because MovePieceEnds takes the
    // length from it.
    MovePieceEnds(&pi, pi.FromPosition, p);
    MovePieceEnds(&pj, pj.FromPosition, p);
    pj.ToCost = std::fabs(p - pj.FromPosition) / spanJ * riseJ + pj.FromCost;
    pi.ToCost = std::fabs(p - pi.FromPosition) / spanI * riseI + pi.FromCost;
    pi.ToPosition = p;
    pj.ToPosition = p;
    // Appending comes last, as a growing group may move its elements and leave pi and pj dangling.
    if (hasOverhang && !group.append(overhang)) {
        throw std::bad_alloc();
    }
    return true;
}

// Sorting comes first because the removal of dominated pieces settles ties by index.
void ResolveOverlappingPieces(HeapArray<TraversedPiece>& group, bool travelFromFacility) {
    StableSortByFacility(group, group.count());
    if (!travelFromFacility) {
        ExchangeEnds(group);
    }
    RemoveDominatedPieces(group);
    TrimOverlappingPieces(group);
    if (!travelFromFacility) {
        ExchangeEnds(group);
    }
}

bool SelectMinimumImpedancePieces(PagedArray<TraversedPiece>& pieces,
                                  int32_t facilityId,
                                  bool exclusive,
                                  bool travelFromFacility,
                                  PagedArray<TraversedPiece>& out) {
    if (!out.clear()) {
        return false;
    }
    const int32_t n = pieces.count();
    pieces.sort(0, n - 1, piece_order::BySourceObject);
    // Applied only after the resolution, so other facilities still compete: a stretch that one of
    // them wins is left out, not handed to the requested facility.
    const auto qualifies = [&](const TraversedPiece& piece) {
        return !exclusive || facilityId == -1 || piece.FacilityID == facilityId;
    };
    HeapArray<TraversedPiece> group(kFirstGroupSize);
    for (int32_t start = 0; start < n;) {
        int32_t end = start + 1;
        while (end < n && piece_order::BySourceObject(*pieces.at(start), *pieces.at(end)) == 0) {
            ++end;
        }
        // A piece without a rival needs no resolution and is not copied into the group.
        if (end - start == 1) {
            if (qualifies(*pieces.at(start)) && !out.append(*pieces.at(start))) {
                return false;
            }
        } else {
            // One array serves every feature, so pieces of the previous feature must go before
            // this one is filled in.
            group.remove(group.count(), 0);
            for (int32_t k = start; k < end; ++k) {
                if (!group.append(*pieces.at(k))) {
                    throw std::bad_alloc();
                }
            }
            ResolveOverlappingPieces(group, travelFromFacility);
            for (const TraversedPiece& piece : group) {
                if (!piece.Removed && qualifies(piece) && !out.append(piece)) {
                    return false;
                }
            }
        }
        start = end;
    }
    out.sort(0, out.count() - 1, piece_order::BySourceObject);
    return true;
}

}  // namespace meridane
