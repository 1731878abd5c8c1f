// The rows of a finished line traversal: every reached edge at most once per direction, an edge reached
// from both ends split where both arrive at equal cost, frontier edges cut where the cost reaches the
// cutoff, and the facility's own edge shared between its start labels and the labels that come back onto
// it. Rows are written parent first, so every row continues the values of the row it was reached from.
//
// Positions of a label are fractions along its edge in its direction. Away from the facility a stretch runs
// from its start up to its end position, toward the facility from its end position up to its start; the
// splits below work in "reach" coordinates, the distance from the label's start end, which are the same
// for both.

#include <algorithm>

#include "servicearea/ServiceAreaLineTraversal.h"
#include "servicearea/TQServiceAreaOutput.h"

namespace meridane {

// Relies on the map's key order, in which edge id comes first, so the labels of one edge are
// neighbours and a single pass can group them. From each run it keeps the label with the lowest
// end cost per direction, slot 0 for direction 1 and slot 1 for the other; on equal cost the first
// in key order stays.
template <typename Visit>
HRESULT ServiceAreaLineTraversal::ForEachEdgeGroup(Visit&& visit, EdgeGroup* facilityGroup) noexcept {
    *facilityGroup = EdgeGroup{};
    LabelMap::Node* const end = map_.header();
    LabelMap::Node* node = map_.first();
    while (node != end) {
        EdgeGroup group;
        const int64_t edgeId = node->key->edgeId;
        // The inner loop is what moves the cursor, so when it ends the node already belongs to the
        // next edge and the outer loop must not advance again.
        for (; node != end && node->key->edgeId == edgeId; node = map_.next()) {
            ServiceAreaLineLabel* label = node->key;
            ServiceAreaLineLabel*& best = group.best[label->direction == 1 ? 0 : 1];
            if (!best || label->endCost < best->endCost) {
                best = label;
            }
        }
        if (edgeId == facilityEdge_) {
            *facilityGroup = group;
            continue;
        }
        if (!group.best[0] && !group.best[1]) {
            return E_UNEXPECTED;
        }
        // The visit may write rows, which does not touch the map, so the cursor stays where it is.
        if (const HRESULT hr = visit(group); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Writes the ancestors of the label that have no row yet, but not the label itself. slot serves
// the search as heap index and here as row number, so a negative value has to mean "no row" by the
// time rows are written.
HRESULT ServiceAreaLineTraversal::WritePathTo(ServiceAreaLineLabel* label) noexcept {
    // Emptied, keeping its block; a failed shrink leaves the old block, which is just as good.
    if (ancestors_.count() > 0) {
        (void)ancestors_.remove(ancestors_.count(), 0);
    }
    // Stops at the first ancestor with a row, because that one was written after its own
    // ancestors. In a chain A, B, C, label where A has a row, C and then B are gathered.
    for (ServiceAreaLineLabel* a = label->parent; a && a->slot < 0; a = a->parent) {
        // An ancestor left out would make its children start over from the facility.
        if (!ancestors_.append(a)) {
            return E_OUTOFMEMORY;
        }
    }
    // Backwards through the list, so the ancestor nearest the facility goes first and its slot is
    // filled before its child asks ParentRow for it. In the chain above B is written under A's
    // row, then C under B's.
    for (int32_t i = ancestors_.count() - 1; i >= 0; --i) {
        ServiceAreaLineLabel* a = ancestors_[i];
        if (const HRESULT hr = writer_->AppendEdgeRow(*a, ParentRow(a), &a->slot); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// First of the two passes over the labels: it gives rows to the edges that lead on to a label with
// something to add, and leaves those last labels to WriteEdgeRows. A label that another one makes
// superfluous gets no path, so no rows appear that lead nowhere.
HRESULT ServiceAreaLineTraversal::WriteReachedPaths() noexcept {
    // A label is full when it reaches the edge's far end.
    const auto full = [this](const ServiceAreaLineLabel* l) {
        return Forward() ? l->endPosition == 1.0 : l->endPosition == 0.0;
    };
    EdgeGroup facilityGroup;
    HRESULT hr = ForEachEdgeGroup(
        [&](const EdgeGroup& group) noexcept {
            ServiceAreaLineLabel* b1 = group.best[0];
            ServiceAreaLineLabel* b2 = group.best[1];
            if (!b1 || !b2) {
                return WritePathTo(b1 ? b1 : b2);
            }
            // b2 enters where b1 arrives. If b1 gets there at cost 5 and b2 starts there at 6, b1
            // is cheaper over the whole edge and the path to b2 is not needed.
            if (full(b1) && b2->startCost >= b1->endCost) {
                return WritePathTo(b1);
            }
            if (full(b2) && b1->startCost >= b2->endCost) {
                return WritePathTo(b2);
            }
            // Neither label covers the edge alone, so both will have a share and both need their
            // ancestors.
            const HRESULT first = WritePathTo(b1);
            return FAILED(first) ? first : WritePathTo(b2);
        },
        &facilityGroup);
    if (FAILED(hr)) {
        return hr;
    }
    ServiceAreaLineLabel* s1 = startLabels_[0];
    ServiceAreaLineLabel* s2 = startLabels_[1];
    ServiceAreaLineLabel* r1 = facilityGroup.best[0];
    ServiceAreaLineLabel* r2 = facilityGroup.best[1];
    const double p = facility_.Position;
    if (!s1 && !s2) {
        return S_OK;
    }
    if (!s2 || !s1) {
        // One start label: the opposite label is split against it, the same-direction one written up to it.
        ServiceAreaLineLabel* s = s1 ? s1 : s2;
        // The index is the direction: a start label in direction 1 is opposed by the best label of
        // direction 2, and the other way round.
        ServiceAreaLineLabel* opposite = s1 ? r2 : r1;
        ServiceAreaLineLabel* same = s1 ? r1 : r2;
        if (!opposite) {
            return same ? WritePathTo(same) : S_OK;
        }
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        // Only a label left with a share of the edge gets its path. The position is turned into
        // the start label's direction first, so 0.3 becomes 0.7 for direction 2.
        if (FAILED(hr = SplitFacilityEdge(s, opposite, same, s1 ? p : 1.0 - p, &a, &b, &c)) ||
            (b > 0.0 && FAILED(hr = WritePathTo(opposite))) ||
            (c > 0.0 && same && FAILED(hr = WritePathTo(same)))) {
            return hr;
        }
        return S_OK;
    }
    const auto short_of_end = [this](const ServiceAreaLineLabel* s) {
        return Forward() ? s->endPosition < 1.0 : s->endPosition > 0.0;
    };
    // r1 enters the edge at the end that s2 travels to. It adds something only if s2 stops before
    // that end or arrives there at a higher cost than r1 starts with; the next test is the mirror
    // for r2 and s1.
    if (r1 && (short_of_end(s2) || s2->endCost > r1->startCost) && FAILED(hr = WritePathTo(r1))) {
        return hr;
    }
    if (r2 && (short_of_end(s1) || s1->endCost > r2->startCost) && FAILED(hr = WritePathTo(r2))) {
        return hr;
    }
    return S_OK;
}

// Second pass, to be run after WriteReachedPaths: a label that leads on already has its whole row
// by then, and the slot tests skip it. What remains are the last labels of each path, written
// whole, split or cut at the cutoff.
HRESULT ServiceAreaLineTraversal::WriteEdgeRows() noexcept {
    EdgeGroup facilityGroup;
    HRESULT hr = ForEachEdgeGroup(
        [&](const EdgeGroup& group) noexcept {
            ServiceAreaLineLabel* b1 = group.best[0];
            ServiceAreaLineLabel* b2 = group.best[1];
            if (!b1 || !b2) {
                ServiceAreaLineLabel* only = b1 ? b1 : b2;
                const double fraction = Forward() ? only->endPosition : 1.0 - only->endPosition;
                return only->slot < 0 ? WriteLabelRow(only, fraction) : S_OK;
            }
            double f1 = 0.0;
            double f2 = 0.0;
            // The base is the start end of b1 in either travel direction, so b1 is measured over
            // the whole edge.
            HRESULT step = SplitSharedEdge(b1, b2, Forward() ? 0.0 : 1.0, &f1, &f2);
            if (SUCCEEDED(step) && b1->slot < 0) {
                step = WriteLabelRow(b1, f1);
            }
            if (SUCCEEDED(step) && b2->slot < 0) {
                step = WriteLabelRow(b2, f2);
            }
            // The row writers answer S_FALSE when nothing is left to write; that is no failure and
            // must not end the walk over the groups.
            return FAILED(step) ? step : S_OK;
        },
        &facilityGroup);
    if (FAILED(hr)) {
        return hr;
    }
    ServiceAreaLineLabel* s1 = startLabels_[0];
    ServiceAreaLineLabel* s2 = startLabels_[1];
    ServiceAreaLineLabel* r1 = facilityGroup.best[0];
    ServiceAreaLineLabel* r2 = facilityGroup.best[1];
    if (!s1 && !s2) {
        return S_OK;
    }
    // With one start label and no label from the opposite side there is nothing to split. All
    // other combinations go to WriteFacilityEdgeBothSides, including a single start label that
    // meets an opposite one.
    if (s1 && !s2 && !r2) {
        return WriteFacilityEdgeOneSide(s1, r1, 1);
    }
    if (s2 && !s1 && !r1) {
        return WriteFacilityEdgeOneSide(s2, r2, 2);
    }
    return WriteFacilityEdgeBothSides(s1, r1, s2, r2);
}

// Loads the label's edge, in its direction, into the shared scratch element edge_. The next call
// replaces it, so the edge has to be queried again whenever the label changes.
HRESULT ServiceAreaLineTraversal::QueryLabelEdge(const ServiceAreaLineLabel* label) noexcept {
    return forwardStar_->QueryEdge(static_cast<LONG>(label->edgeId), static_cast<LONG>(label->direction),
                                   edge_.Get());
}

// Evaluates at the label's start cost even if the stretch begins further along the edge, so with a
// start time given the time of day is that of entering the edge.
HRESULT ServiceAreaLineTraversal::StretchCost(const ServiceAreaLineLabel* label,
                                              double from,
                                              double to,
                                              double* cost) noexcept {
    HRESULT hr = QueryLabelEdge(label);
    bool notTraversable = false;
    if (FAILED(hr) ||
        FAILED(hr = EvaluateEdge(edge_.Get(), from, to, label->startCost, cost, &notTraversable))) {
        return hr;
    }
    return S_OK;
}

// For a label whose end cost lies beyond the cutoff. The cutoff position is searched from the
// stretch's start, and the row gets the shorter of that length and the share a split left to the
// label. S_FALSE means that nothing remained.
HRESULT ServiceAreaLineTraversal::WriteFrontierStretch(ServiceAreaLineLabel* label,
                                                       double fraction,
                                                       double from,
                                                       int32_t parentRow) noexcept {
    // from: where the stretch starts (0 or the facility's position away from the facility, 1 or the
    // facility's position toward it).
    HRESULT hr = QueryLabelEdge(label);
    double x = 0.0;
    double cost = 0.0;
    bool notTraversable = false;
    double reach = 0.0;
    if (Forward()) {
        if (FAILED(hr) || FAILED(hr = FindCutoffPositionForward(edge_.Get(), from, label->startCost, &x)) ||
            FAILED(hr = EvaluateEdge(edge_.Get(), from, x, label->startCost, &cost, &notTraversable))) {
            return hr;
        }
        // With a cut at 0.6 from a start of 0.2 the cutoff allows 0.4; a share of 0.25 from a
        // split is smaller and wins.
        reach = std::min(x - from, fraction);
    } else {
        if (FAILED(hr) || FAILED(hr = FindCutoffPositionBackward(edge_.Get(), from, label->startCost, &x)) ||
            FAILED(hr = EvaluateEdge(edge_.Get(), x, from, label->startCost, &cost, &notTraversable))) {
            return hr;
        }
        reach = std::min(from - x, fraction);
    }
    if (reach <= 0.0) {
        return S_FALSE;
    }
    // The bisection can end on a position a rounding step past the cutoff, so the cost up to it is
    // compared once more instead of being taken as within.
    const uint8_t complete = label->startCost + cost <= cutoff_ ? 1 : 0;
    return writer_->AppendPartialEdgeRow(*label, reach, parentRow, complete);
}

// For labels whose end cost is within the cutoff; both callers send the others to
// WriteFrontierStretch. Only the whole-edge row is handed the label's slot to fill.
HRESULT ServiceAreaLineTraversal::WriteWholeOrPart(ServiceAreaLineLabel* label,
                                                   double fraction,
                                                   bool whole,
                                                   int32_t parentRow) noexcept {
    HRESULT hr = S_OK;
    if (whole && label->endJunctionId > 0) {
        double cost = 0.0;
        bool notTraversable = true;
        if (FAILED(
                hr = forwardStar_->QueryJunction(static_cast<LONG>(label->endJunctionId), junction_.Get())) ||
            FAILED(hr = EvaluateJunction(junction_.Get(), label->endCost, &cost, &notTraversable))) {
            return hr;
        }
        // Reaching the far end is not enough for a whole row: the junction there must be passable
        // and affordable too. With a cutoff of 10, an end cost of 9.5 and a junction cost of 1,
        // the total is 10.5 and the edge goes out as a partial row of its full fraction.
        if (!notTraversable && label->endCost + cost <= cutoff_) {
            return writer_->AppendEdgeRow(*label, parentRow, &label->slot);
        }
    }
    if (fraction <= 0.0) {
        return S_FALSE;
    }
    return writer_->AppendPartialEdgeRow(*label, fraction, parentRow, 1);
}

// fraction is the share of the edge the label keeps, measured from its start end. It caps a
// frontier stretch as well, and only exactly 1.0 makes the row a candidate for a whole edge.
HRESULT ServiceAreaLineTraversal::WriteLabelRow(ServiceAreaLineLabel* label, double fraction) noexcept {
    // The parent's row first, so that this row continues its values and never restarts from the facility.
    if (label->parent && label->parent->slot < 0) {
        if (const HRESULT hr = WritePathTo(label); FAILED(hr)) {
            return hr;
        }
    }
    if (label->endCost > cutoff_) {
        return WriteFrontierStretch(label, fraction, Forward() ? 0.0 : 1.0, ParentRow(label));
    }
    return WriteWholeOrPart(label, fraction, fraction == 1.0, ParentRow(label));
}

// As WriteLabelRow, but for a stretch that begins at the facility: it has no parent row, fraction
// counts from the facility's position, and maximum is the distance from there to the edge's far
// end, which takes the place of 1.0.
HRESULT ServiceAreaLineTraversal::WriteStartLabelRow(ServiceAreaLineLabel* label,
                                                     double fraction,
                                                     double maximum) noexcept {
    const double p = label->direction == 1 ? facility_.Position : 1.0 - facility_.Position;
    if (label->endCost > cutoff_) {
        return WriteFrontierStretch(label, fraction, p, -1);
    }
    // The facility sits at the very end this label travels to, so there is no stretch to write.
    if (maximum <= 0.0) {
        return S_FALSE;
    }
    return WriteWholeOrPart(label, fraction, fraction == maximum, -1);
}

// Bisects between from and the end of the edge, asking the evaluator for the cost of [from, mid]
// each time, since the cost need not grow evenly along the edge. With a budget of 6 on an edge of
// even cost 8, 0.5 costs 4 and moves lo up, then 0.75 costs exactly 6 and is the answer.
HRESULT ServiceAreaLineTraversal::FindCutoffPositionForward(INetworkEdge* edge,
                                                            double from,
                                                            double startCost,
                                                            double* position) noexcept {
    const double budget = cutoff_ - startCost;
    *position = 1.0;
    if (from >= 1.0) {
        return S_OK;
    }
    // Nothing of the budget left: no stretch fits. Bisecting would end on a denormal position instead.
    if (budget <= 0.0) {
        *position = from;
        return S_OK;
    }
    double lo = from;
    double hi = 1.0;
    HRESULT hr = S_OK;
    do {
        const double mid = (lo + hi) / 2.0;
        *position = mid;
        bool restricted = false;
        if (FAILED(hr = EdgeRestrictedAt(edge, from, mid, startCost, &restricted))) {
            return hr;
        }
        if (restricted) {
            // Counted as within the budget; a midpoint that no longer moves ends the search, which would
            // otherwise repeat the same step for ever.
            if (!(mid > lo)) {
                break;
            }
            lo = mid;
            continue;
        }
        double cost = 0.0;
        // The impedance is read without restrictions, which were dealt with above; EvaluateEdge
        // would report -1 for a restricted stretch and mislead the comparison.
        if (FAILED(hr = ReadImpedance(edge, edge, from, mid, startCost, edgeTimeAware_, &cost))) {
            return hr;
        }
        // lo moves only while the midpoint still differs from it. If the rest of the edge fits, lo
        // climbs until the midpoint rounds to 1.0, which ends the loop with that position.
        if (cost < budget && mid > lo) {
            lo = mid;
        } else if (cost <= budget) {
            break;
        } else if (hi > mid) {
            hi = mid;
        } else {
            break;
        }
    } while (hi > lo);
    return S_OK;
}

// Mirror of the forward search: the stretch is [mid, to], so a cost within the budget pulls hi
// down and one above it pushes lo up. If all of it fits, hi halves down until the midpoint rounds
// to 0.0.
HRESULT ServiceAreaLineTraversal::FindCutoffPositionBackward(INetworkEdge* edge,
                                                             double to,
                                                             double startCost,
                                                             double* position) noexcept {
    const double budget = cutoff_ - startCost;
    *position = 0.0;
    if (to <= 0.0) {
        return S_OK;
    }
    if (budget <= 0.0) {
        *position = to;
        return S_OK;
    }
    double lo = 0.0;
    double hi = to;
    HRESULT hr = S_OK;
    do {
        const double mid = (lo + hi) / 2.0;
        *position = mid;
        bool restricted = false;
        if (FAILED(hr = EdgeRestrictedAt(edge, mid, to, startCost, &restricted))) {
            return hr;
        }
        if (restricted) {
            if (!(mid < hi)) {
                break;
            }
            hi = mid;
            continue;
        }
        double cost = 0.0;
        if (FAILED(hr = ReadImpedance(edge, edge, mid, to, startCost, edgeTimeAware_, &cost))) {
            return hr;
        }
        if (cost < budget && mid < hi) {
            hi = mid;
        } else if (cost <= budget) {
            break;
        } else if (lo < mid) {
            lo = mid;
        } else {
            break;
        }
    } while (hi > lo);
    return S_OK;
}

// Divides an edge between two labels that enter it from opposite ends. l1 starts at base, given in
// its own direction, and l2 at the other end; f1 is returned as a length from base and f2 as a
// length from l2's start. In l1's coordinates l1 covers [b, e1] and l2 covers [1 - e2, 1].
HRESULT ServiceAreaLineTraversal::SplitSharedEdge(
    ServiceAreaLineLabel* l1, ServiceAreaLineLabel* l2, double base, double* f1, double* f2) noexcept {
    // Reach coordinates: r = position away from the facility, 1 - position toward it.
    const auto reach = [this](double position) {
        return Forward() ? position : 1.0 - position;
    };
    // The cost of a label over the reach interval [a, b].
    const auto cost = [&](const ServiceAreaLineLabel* l, double a, double b, double* value) {
        // Toward the facility the interval is turned round: reach 0 to 0.3 is the stretch from
        // position 0.7 to 1.0.
        return Forward() ? StretchCost(l, a, b, value) : StretchCost(l, 1.0 - b, 1.0 - a, value);
    };
    const double b = reach(base);
    const double e1 = reach(l1->endPosition);
    double e2 = reach(l2->endPosition);
    double end2 = l2->endCost;
    HRESULT hr = S_OK;
    // l2 may run past the point where l1 starts, which happens when l1 is a start label in
    // mid-edge. It is clipped there, and its end cost is worked out anew because endCost belongs
    // to the longer stretch.
    if (e2 > 1.0 - b) {
        e2 = 1.0 - b;
        double c = 0.0;
        if (FAILED(hr = cost(l2, 0.0, 1.0 - b, &c))) {
            return hr;
        }
        end2 = l2->startCost + c;
    }
    // The two do not overlap, so each keeps all it has. With e1 at 0.3 and e2 at 0.5, l2 gets down
    // to 0.5 and the gap between stays unwritten.
    if (1.0 - e2 >= e1) {
        *f1 = e1 - b;
        *f2 = e2;
        return S_OK;
    }
    double c1 = 0.0;
    double c2 = 0.0;
    // Costs at the two ends of the overlap: l1 where l2 stops, and l2 where l1 stops. The max
    // keeps rounding in 1 - e2 from giving an interval that ends before b.
    if (FAILED(hr = cost(l1, b, std::max(b, 1.0 - e2), &c1)) || FAILED(hr = cost(l2, 0.0, 1.0 - e1, &c2))) {
        return hr;
    }
    const double arrival1 = l1->startCost + c1;
    const double arrival2 = l2->startCost + c2;
    // Even at its last point l1 is no dearer than l2, so l1 keeps its whole stretch and l2 is cut
    // back to meet it. The test after this one is the same for l2.
    if (arrival2 >= l1->endCost) {
        *f1 = e1 - b;
        *f2 = 1.0 - e1;
        return S_OK;
    }
    if (arrival1 >= end2) {
        *f2 = e2;
        *f1 = (1.0 - e2) - b;
        return S_OK;
    }
    // Where both arrive at equal cost.
    double lo = 1.0 - e2;
    double hi = e1;
    double m = (lo + hi) / 2.0;
    // l1 is cheaper at lo and l2 at hi, so the meeting point lies between. If each way costs 10
    // and l2 starts 4 later than l1, 0.5 gives 5 against 9 and 0.75 gives 7.5 against 6.5; the
    // search closes in on 0.7, where both are at 7.
    for (;;) {
        if (FAILED(hr = cost(l1, b, m, &c1)) || FAILED(hr = cost(l2, 0.0, 1.0 - m, &c2))) {
            return hr;
        }
        const double d = (l1->startCost + c1) - (l2->startCost + c2);
        if (d == 0.0) {
            break;
        }
        if (d > 0.0) {
            hi = m;
        } else {
            lo = m;
        }
        const double next = (lo + hi) / 2.0;
        // The midpoint has met one of its bounds, so doubles can get no closer. m keeps the last
        // position whose costs were evaluated.
        if (next == lo || next == hi) {
            break;
        }
        m = next;
    }
    *f1 = m - b;
    *f2 = 1.0 - m;
    return S_OK;
}

// Shares the facility's edge when it has a single start label s. t comes from the opposite side,
// u, which may be null, runs in the direction of s, and p is the facility's position in that
// direction. a is the share of s from the facility, never reduced here; b and c are the shares of
// t and u from their own start ends.
HRESULT ServiceAreaLineTraversal::SplitFacilityEdge(ServiceAreaLineLabel* s,
                                                    ServiceAreaLineLabel* t,
                                                    ServiceAreaLineLabel* u,
                                                    double p,
                                                    double* a,
                                                    double* b,
                                                    double* c) noexcept {
    *a = Forward() ? s->endPosition - p : p - s->endPosition;
    *b = 0.0;
    *c = 0.0;
    const double facilityReach = Forward() ? p : 1.0 - p;
    if (u) {
        double fu = 0.0;
        double ft = 0.0;
        if (const HRESULT hr = SplitSharedEdge(u, t, Forward() ? 0.0 : 1.0, &fu, &ft); FAILED(hr)) {
            return hr;
        }
        // If the share of u ends before the facility, t keeps what the split gave it. Otherwise u
        // is stopped at the facility, beyond which s takes over, and b stays 0.
        if (facilityReach > fu) {
            *b = ft;
            *c = fu;
        } else {
            *c = facilityReach;
        }
        return S_OK;
    }
    // The opposite label counts only when it passes the facility.
    const double reachT = Forward() ? t->endPosition : 1.0 - t->endPosition;
    // With the facility at 0.4 away from it, t has 0.6 to go before it passes: a reach of 0.5
    // leaves b at 0, one of 0.7 is kept in full.
    if (reachT > 1.0 - facilityReach) {
        *b = reachT;
    }
    return S_OK;
}

// One start label and at most a label r that comes back in the same direction, so the two
// stretches lie on either side of the facility and need no split.
HRESULT ServiceAreaLineTraversal::WriteFacilityEdgeOneSide(ServiceAreaLineLabel* s,
                                                           ServiceAreaLineLabel* r,
                                                           uint32_t direction) noexcept {
    const double p = direction == 1 ? facility_.Position : 1.0 - facility_.Position;
    if (s->slot < 0) {
        // A label that came back descends from the only start label, and WriteReachedPaths writes
        // that one's row on the way to it. A returning label beside a start label without a row
        // contradicts this.
        if (r) {
            return E_UNEXPECTED;
        }
        return Forward() ? WriteStartLabelRow(s, s->endPosition - p, 1.0 - p)
                         : WriteStartLabelRow(s, p - s->endPosition, p);
    }
    // r is stopped at the facility, since the rest of the edge belongs to the start label: an end
    // position of 0.9 with the facility at 0.4 gives a fraction of 0.4.
    if (r && r->slot < 0) {
        return Forward() ? WriteLabelRow(r, std::min(r->endPosition, p))
                         : WriteLabelRow(r, 1.0 - std::max(r->endPosition, p));
    }
    return S_OK;
}

// Handles the facility's edge wherever opposite labels can meet on it. Slots are tested just
// before each write, because writing one label can give rows to its ancestors, and those may be
// among the others.
HRESULT ServiceAreaLineTraversal::WriteFacilityEdgeBothSides(ServiceAreaLineLabel* s1,
                                                             ServiceAreaLineLabel* r1,
                                                             ServiceAreaLineLabel* s2,
                                                             ServiceAreaLineLabel* r2) noexcept {
    const double p = facility_.Position;
    // Distance from the facility to the end each start label travels to. With p at 0.3, away from
    // the facility, s1 has 0.7 and s2 has 0.3; toward it the two change places.
    const double q1 = Forward() ? 1.0 - p : p;
    const double q2 = Forward() ? p : 1.0 - p;
    HRESULT hr = S_OK;
    const auto writeSplit = [&](ServiceAreaLineLabel* s, ServiceAreaLineLabel* t, ServiceAreaLineLabel* u,
                                double position, double maximum) noexcept {
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        HRESULT step = SplitFacilityEdge(s, t, u, position, &a, &b, &c);
        if (SUCCEEDED(step) && s->slot < 0) {
            step = WriteStartLabelRow(s, a, maximum);
        }
        if (SUCCEEDED(step) && t->slot < 0) {
            step = WriteLabelRow(t, b);
        }
        if (SUCCEEDED(step) && u && u->slot < 0) {
            step = WriteLabelRow(u, c);
        }
        return FAILED(step) ? step : S_OK;
    };
    // A missing start label leaves its side of the edge to the labels that come back, so the
    // three-way split applies. s1 is set here, as WriteEdgeRows returns earlier when both are
    // missing.
    if (r2 && !s2) {
        return writeSplit(s1, r2, r1, p, q1);
    }
    if (r1 && !s1) {
        return writeSplit(s2, r1, r2, 1.0 - p, q2);
    }
    // A start label's covered fraction from the facility's position.
    const auto covered = [this](const ServiceAreaLineLabel* s, double start) {
        return Forward() ? s->endPosition - start : start - s->endPosition;
    };
    // From here on both start labels exist, the single ones having been dealt with above or in
    // WriteFacilityEdgeOneSide. Each side of the facility is then settled by itself, between the
    // start label leaving on it and the label coming in from its end.
    if (s1) {
        if (r2) {
            double fs = 0.0;
            double fr = 0.0;
            // The base is the facility's position, so r2 is clipped there and cannot take any of
            // the side that belongs to s2.
            if (FAILED(hr = SplitSharedEdge(s1, r2, p, &fs, &fr)) ||
                (s1->slot < 0 && FAILED(hr = WriteStartLabelRow(s1, fs, q1))) ||
                (r2->slot < 0 && FAILED(hr = WriteLabelRow(r2, fr)))) {
                return hr;
            }
        } else if (s1->slot < 0 && FAILED(hr = WriteStartLabelRow(s1, covered(s1, p), q1))) {
            return hr;
        }
    }
    if (s2) {
        if (r1) {
            double fs = 0.0;
            double fr = 0.0;
            // The same for the other side, with the position turned into direction 2.
            if (FAILED(hr = SplitSharedEdge(s2, r1, 1.0 - p, &fs, &fr)) ||
                (r1->slot < 0 && FAILED(hr = WriteLabelRow(r1, fr))) ||
                (s2->slot < 0 && FAILED(hr = WriteStartLabelRow(s2, fs, q2)))) {
                return hr;
            }
        } else if (s2->slot < 0 && FAILED(hr = WriteStartLabelRow(s2, covered(s2, 1.0 - p), q2))) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace meridane
