#include "route/PiecewiseLinearScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "containers/BlockPool.h"
#include "resources/messages.h"
#include "route/types/TimeWindowPair.h"

namespace meridane {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int32_t kStateEither = 0;
constexpr int32_t kStateRight = 1;
constexpr int32_t kStateLeft = 2;

// The decision reached through a piece of a cost function: this stop's state and the successor's label.
struct Label {
    int32_t state;
    const Label* successor;
};

template <typename T>
using Vector = std::vector<T, platform::mem::Allocator<T>>;

// Labels live in a pool until the whole solve ends, so the trace can follow them from the first stop.
class LabelStore {
public:
    LabelStore() noexcept : pool_(sizeof(Label)) {}

    const Label* Make(int32_t state, const Label* successor) {
        void* slot = pool_.allocate();
        if (!slot) {
            throw std::bad_alloc();
        }
        return new (slot) Label{state, successor};
    }

private:
    BlockPool pool_;
};

// Rounds a leg cost up to a multiple of 2^-20, so that costs that differ below that grain compare equal.
double RoundCost(double cost) noexcept {
    return std::ldexp(std::ceil(std::ldexp(cost, 20)), -20);
}

bool IsUsableCost(double cost) noexcept {
    return cost >= 0.0 && cost < kOpenTime;
}

// One linear piece of a cost function: it covers arrival times up to end (infinite for an open end) from
// the previous piece's end, with the value value + (t - x) x slope, and carries the label of its decision.
struct Piece {
    double end;
    double slope;
    double x;
    double value;
    const Label* label;

    double ValueAt(double t) const noexcept { return value + (t - x) * slope; }

    bool SameAs(const Piece& other) const noexcept {
        return slope == other.slope && label == other.label && ValueAt(other.x) == other.value;
    }
};

// A piecewise-linear function of the arrival time: the cost from arriving at a stop in one state to the end
// of the sequence. Its pieces are ordered by their ends; the first extends without limit to the left, and
// the last one's end is the latest feasible arrival (infinite when there is none). Between pieces the
// function may jump upwards where a cheaper alternative stops being feasible, never downwards. Empty: no
// feasible arrival.
class CostFunction {
public:
    bool Empty() const noexcept { return pieces.empty(); }

    double DomainEnd() const noexcept { return pieces.back().end; }

    // The piece that covers t, which must lie in the domain.
    const Piece& PieceAt(double t) const noexcept {
        const auto it = std::lower_bound(pieces.begin(), pieces.end(), t,
                                         [](const Piece& piece, double value) { return piece.end < value; });
        return *it;
    }

    double ValueAt(double t) const noexcept { return PieceAt(t).ValueAt(t); }

    void Clear() noexcept { pieces.clear(); }

    // Appends a piece, joining it to the last one when both are the same line with the same label.
    void Append(const Piece& piece) {
        if (!pieces.empty() && pieces.back().SameAs(piece)) {
            pieces.back().end = piece.end;
            return;
        }
        pieces.push_back(piece);
    }

    Vector<Piece> pieces;
};

// Sorts the points and drops repeats.
void SortUnique(Vector<double>& points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

// The constant function c over every arrival time.
void MakeConstant(double c, CostFunction& out) {
    out.Clear();
    out.pieces.push_back({kInfinity, 0.0, 0.0, c, nullptr});
}

// out(t) = c + f(t + c): arriving at t, leaving after the leg cost c (service included) and going on as f.
void Shift(const CostFunction& f, double c, CostFunction& out) {
    out.Clear();
    out.pieces.reserve(f.pieces.size());
    for (const Piece& piece : f.pieces) {
        const Piece shifted{piece.end - c, piece.slope, piece.x - c, piece.value + c, piece.label};
        // Two ends closer than the shift's rounding may meet, leaving an empty piece.
        if (!out.pieces.empty() && shifted.end <= out.pieces.back().end) {
            continue;
        }
        out.pieces.push_back(shifted);
    }
}

// The cost of arriving at t and being served in the window [start, end] with lateness up to latest, going
// on as h from the service start: waiting until start (when start > 0) costs one per unit, lateness after
// end costs penalty per unit, arrivals after latest or beyond h's domain are infeasible. When even a service
// at start cannot go on, the window is out of reach and out stays empty.
void ServeInWindow(
    const CostFunction& h, double penalty, double start, double end, double latest, CostFunction& out) {
    out.Clear();
    if (h.Empty() || start > h.DomainEnd()) {
        return;
    }
    const double domainEnd = std::min(latest >= kOpenTime ? kInfinity : latest, h.DomainEnd());
    const bool waits = start > 0.0;
    if (waits && start > domainEnd) {
        return;
    }
    const double from = waits ? start : -kInfinity;
    const bool lateness = end < kOpenTime;

    Vector<double> cuts;
    cuts.reserve(h.pieces.size() + 2);
    for (const Piece& piece : h.pieces) {
        if (piece.end > from && piece.end < domainEnd) {
            cuts.push_back(piece.end);
        }
    }
    if (lateness && end > from && end < domainEnd) {
        cuts.push_back(end);
    }
    cuts.push_back(domainEnd);
    SortUnique(cuts);

    out.pieces.reserve(cuts.size() + 1);
    if (waits) {
        const Piece& served = h.PieceAt(start);
        out.Append({start, -1.0, start, served.ValueAt(start), served.label});
    }
    double previous = from;
    for (double cut : cuts) {
        // Every end of h and the window's end are cuts, so (previous, cut] lies in one piece of h and on one
        // side of end.
        const Piece& piece = h.PieceAt(cut);
        const bool late = lateness && previous >= end;
        const double anchor = cut < kInfinity ? cut : previous;
        const double value = piece.ValueAt(anchor) + (late ? penalty * (anchor - end) : 0.0);
        out.Append({cut, piece.slope + (late ? penalty : 0.0), anchor, value, piece.label});
        previous = cut;
    }
}

// out = the pointwise minimum of a and b over the union of their domains. b's pieces replace a's only where
// b is strictly lower, so on ties every label comes from a.
void Minimum(const CostFunction& a, const CostFunction& b, CostFunction& out) {
    out.Clear();
    if (a.Empty() || b.Empty()) {
        out = a.Empty() ? b : a;
        return;
    }
    const double endA = a.DomainEnd();
    const double endB = b.DomainEnd();
    Vector<double> cuts;
    cuts.reserve(a.pieces.size() + b.pieces.size());
    for (const Piece& piece : a.pieces) {
        cuts.push_back(piece.end);
    }
    for (const Piece& piece : b.pieces) {
        cuts.push_back(piece.end);
    }
    SortUnique(cuts);

    out.pieces.reserve(2 * cuts.size());
    // A point inside (p, q] for the comparison of the two lines there.
    const auto inside = [](double p, double q) {
        if (p == -kInfinity) {
            return q == kInfinity ? 0.0 : q - 1.0;
        }
        return q == kInfinity ? p + 1.0 : 0.5 * (p + q);
    };
    // Appends (p, q] from the lower of the two lines, b only where it is strictly lower.
    const auto appendLower = [&](double p, double q, const Piece* pa, const Piece* pb) {
        const double t = inside(p, q);
        const Piece* lower = !pa ? pb : (!pb ? pa : (pb->ValueAt(t) < pa->ValueAt(t) ? pb : pa));
        Piece piece = *lower;
        piece.end = q;
        out.Append(piece);
    };
    double previous = -kInfinity;
    for (double cut : cuts) {
        // Both are linear on (previous, cut]; either may have ended before it.
        const Piece* pa = cut <= endA ? &a.PieceAt(cut) : nullptr;
        const Piece* pb = cut <= endB ? &b.PieceAt(cut) : nullptr;
        if (pa && pb && pa->slope != pb->slope) {
            const double reference = cut < kInfinity ? cut : previous;
            const double x =
                reference - (pa->ValueAt(reference) - pb->ValueAt(reference)) / (pa->slope - pb->slope);
            if (x > previous && x < cut) {
                appendLower(previous, x, pa, pb);
                previous = x;
            }
        }
        appendLower(previous, cut, pa, pb);
        previous = cut;
    }
}

// The windows of one record.
struct Windows {
    int32_t count;
    const double* starts;
    const double* ends;
    const double* latest;
};

// out = the cheapest service of h over the record's windows (window 1 on ties); without windows h itself.
void ServeInWindows(const CostFunction& h,
                    double penalty,
                    const Windows& windows,
                    CostFunction& out,
                    CostFunction& scratch1,
                    CostFunction& scratch2) {
    if (windows.count == 0) {
        out = h;
        return;
    }
    ServeInWindow(h, penalty, windows.starts[0], windows.ends[0], windows.latest[0], scratch1);
    if (windows.count == 1) {
        out = scratch1;
        return;
    }
    ServeInWindow(h, penalty, windows.starts[1], windows.ends[1], windows.latest[1], scratch2);
    Minimum(scratch1, scratch2, out);
}

// Gives every piece of f a new label of this stop's state whose successor is the piece's label so far;
// consecutive pieces with the same successor share one.
void Relabel(CostFunction& f, int32_t state, LabelStore& labels) {
    const Label* previousSuccessor = nullptr;
    const Label* previous = nullptr;
    for (Piece& piece : f.pieces) {
        if (!previous || piece.label != previousSuccessor) {
            previousSuccessor = piece.label;
            previous = labels.Make(state, piece.label);
        }
        piece.label = previous;
    }
}

// The least value of f over [earliest, latest] (over every arrival when earliest < 0) and its label; false
// when f has no arrival there. Since f only jumps upwards, the least value lies at the end of a piece or of
// the range. Among equal values the leftmost piece wins and then the latest point.
bool MinimumOver(
    const CostFunction& f, double earliest, double latest, double& minimum, const Label*& label) {
    if (f.Empty()) {
        return false;
    }
    if (earliest < 0.0) {
        // The leftmost piece first, then the others from the latest backwards; only a strictly lower value
        // replaces the candidate. An open last piece, which never falls below its left neighbour's end,
        // counts only as the whole function.
        const auto endValue = [](const Piece& piece) {
            return piece.ValueAt(piece.end < kInfinity ? piece.end : piece.x);
        };
        minimum = endValue(f.pieces.front());
        label = f.pieces.front().label;
        for (size_t j = f.pieces.size(); j-- > 1;) {
            if (f.pieces[j].end < kInfinity && endValue(f.pieces[j]) < minimum) {
                minimum = endValue(f.pieces[j]);
                label = f.pieces[j].label;
            }
        }
        return true;
    }
    const double end = f.DomainEnd();
    if (earliest > end) {
        return false;
    }
    const double last = std::max(earliest, std::min(latest, end));
    const Piece& lastPiece = f.PieceAt(last);
    minimum = lastPiece.ValueAt(last);
    label = lastPiece.label;
    for (size_t j = static_cast<size_t>(&lastPiece - f.pieces.data()); j-- > 0;) {
        const Piece& piece = f.pieces[j];
        if (piece.end < earliest) {
            break;
        }
        if (piece.ValueAt(piece.end) < minimum) {
            minimum = piece.ValueAt(piece.end);
            label = piece.label;
        }
    }
    const Piece& firstPiece = f.PieceAt(earliest);
    if (firstPiece.ValueAt(earliest) < minimum) {
        minimum = firstPiece.ValueAt(earliest);
        label = firstPiece.label;
    }
    return true;
}

// An option and a window count in range and finite window times (kOpenTime is finite); a leg cost may be
// anything, a cost that is not a usable number being a leg that cannot be travelled.
bool IsValidRecord(const SchedulerStop& r) noexcept {
    if (r.option < 0 || r.option > 3 || r.windowCount < 0 || r.windowCount > 2) {
        return false;
    }
    for (int32_t k = 0; k < r.windowCount; ++k) {
        if (!std::isfinite(r.windowStarts[k]) || !std::isfinite(r.windowEnds[k]) ||
            !std::isfinite(r.windowLatest[k])) {
            return false;
        }
    }
    return true;
}

bool HasFirstState(int32_t option) noexcept {
    return option != 1;
}

bool HasRightState(int32_t option) noexcept {
    return option == 1 || option == 3;
}

int32_t FirstState(int32_t option) noexcept {
    return option == 0 ? kStateEither : kStateLeft;
}

// The cost functions of one stop, first and right state, and the scratch of their construction.
struct StopFunctions {
    CostFunction first;
    CostFunction right;

    void Clear() noexcept {
        first.Clear();
        right.Clear();
    }
};

class Scheduler {
public:
    explicit Scheduler(double penalty) noexcept : penalty_(penalty) {}

    // The backward pass and the trace; false when no schedule is feasible.
    bool Run(double earliest, double latest, int32_t count, SchedulerStop* records, double& cost) {
        StopFunctions* next = &a_;
        StopFunctions* current = &b_;
        const SchedulerStop& last = records[count - 1];
        InitLastStop(last, *next);
        if (next->first.Empty() && next->right.Empty()) {
            return false;
        }
        for (int32_t i = count - 2; i >= 0; --i) {
            current->Clear();
            const SchedulerStop& r = records[i];
            const Windows windows{r.windowCount, r.windowStarts, r.windowEnds, r.windowLatest};
            if (HasFirstState(r.option)) {
                Propagate(FirstState(r.option), windows, RoundCost(r.costFirstToFirst),
                          RoundCost(r.costFirstToRight), *next, current->first);
            }
            if (HasRightState(r.option)) {
                Propagate(kStateRight, windows, RoundCost(r.costRightToFirst), RoundCost(r.costRightToRight),
                          *next, current->right);
            }
            if (current->first.Empty() && current->right.Empty()) {
                return false;
            }
            std::swap(current, next);
        }

        double firstCost = kInfinity;
        double rightCost = kInfinity;
        const Label* firstLabel = nullptr;
        const Label* rightLabel = nullptr;
        const bool hasFirst = MinimumOver(next->first, earliest, latest, firstCost, firstLabel);
        const bool hasRight = MinimumOver(next->right, earliest, latest, rightCost, rightLabel);
        const Label* chosen = nullptr;
        if (hasFirst && (!hasRight || firstCost <= rightCost)) {
            chosen = firstLabel;
            cost = firstCost;
        } else if (hasRight) {
            chosen = rightLabel;
            cost = rightCost;
        }
        if (!chosen) {
            return false;
        }
        return Trace(chosen, count, records);
    }

    bool TraceFailed() const noexcept { return traceFailed_; }

private:
    void InitLastStop(const SchedulerStop& r, StopFunctions& out) {
        const Windows windows{r.windowCount, r.windowStarts, r.windowEnds, r.windowLatest};
        if (HasFirstState(r.option)) {
            EndIn(FirstState(r.option), windows, RoundCost(r.costFirstToFirst), out.first);
        }
        if (HasRightState(r.option)) {
            EndIn(kStateRight, windows, RoundCost(r.costRightToFirst), out.right);
        }
    }

    // The last stop in one state: the windows' waiting and lateness plus the constant c. A negative constant
    // is a leg that cannot be travelled: the state is infeasible.
    void EndIn(int32_t state, const Windows& windows, double c, CostFunction& out) {
        out.Clear();
        if (!IsUsableCost(c)) {
            return;
        }
        MakeConstant(c, shiftedA_);
        ServeInWindows(shiftedA_, penalty_, windows, out, served1_, served2_);
        Relabel(out, state, labels_);
    }

    // This stop's function in one state from the successor's two functions and the costs to reach them.
    void Propagate(int32_t state,
                   const Windows& windows,
                   double toFirst,
                   double toRight,
                   const StopFunctions& next,
                   CostFunction& out) {
        out.Clear();
        const bool firstUsable = IsUsableCost(toFirst) && !next.first.Empty();
        const bool rightUsable = IsUsableCost(toRight) && !next.right.Empty();
        if (!firstUsable && !rightUsable) {
            return;
        }
        const CostFunction* h = nullptr;
        if (firstUsable && rightUsable) {
            Shift(next.first, toFirst, shiftedA_);
            Shift(next.right, toRight, shiftedB_);
            Minimum(shiftedA_, shiftedB_, merged_);
            h = &merged_;
        } else if (firstUsable) {
            Shift(next.first, toFirst, shiftedA_);
            h = &shiftedA_;
        } else {
            Shift(next.right, toRight, shiftedB_);
            h = &shiftedB_;
        }
        ServeInWindows(*h, penalty_, windows, out, served1_, served2_);
        if (!out.Empty()) {
            Relabel(out, state, labels_);
        }
    }

    bool Trace(const Label* label, int32_t count, SchedulerStop* records) noexcept {
        const Label* l = label;
        for (int32_t i = 0; i < count; ++i, l = l->successor) {
            if (!l) {
                traceFailed_ = true;
                return false;
            }
        }
        if (l) {
            traceFailed_ = true;
            return false;
        }
        for (int32_t i = 0; i < count; ++i, label = label->successor) {
            if (records[i].option == 3) {
                records[i].chosenSide = label->state;
            }
        }
        return true;
    }

    double penalty_;
    LabelStore labels_;
    StopFunctions a_;
    StopFunctions b_;
    CostFunction shiftedA_;
    CostFunction shiftedB_;
    CostFunction merged_;
    CostFunction served1_;
    CostFunction served2_;
    bool traceFailed_ = false;
};

}  // namespace

HRESULT PiecewiseLinearScheduler::Solve(double penalty,
                                        double earliest,
                                        double latest,
                                        int32_t count,
                                        SchedulerStop* records,
                                        bool* solved,
                                        double* minimumCost) noexcept {
    if (!solved) {
        return E_POINTER;
    }
    *solved = false;
    if (count <= 0) {
        return S_OK;
    }
    if (!records) {
        return E_POINTER;
    }
    if (!std::isfinite(penalty) || !std::isfinite(earliest) || !std::isfinite(latest)) {
        return E_INVALIDARG;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!IsValidRecord(records[i])) {
            return E_INVALIDARG;
        }
    }
    try {
        Scheduler scheduler(penalty);
        double cost = 0.0;
        // The trace writes the sides only once the whole label chain is known to be complete.
        const bool found = scheduler.Run(earliest, latest, count, records, cost);
        if (scheduler.TraceFailed()) {
            return E_UNEXPECTED;
        }
        if (found) {
            *solved = true;
            if (minimumCost) {
                *minimumCost = cost;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
}

}  // namespace meridane
