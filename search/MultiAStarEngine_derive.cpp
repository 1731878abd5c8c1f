/*
 * Turns the results kept on the destination entries into paths and value rows for single origins
 * and destinations. BuildPathLists has to run before paths are asked for: it hangs a linked list
 * of pieces, destination end first, on each reached entry. DeriveDestinationSolution reads those
 * entries to fill a block of rows for one origin, shifting a result along the edge where a
 * destination has no entry of its own. DeriveSolution takes such blocks for up to two virtual
 * origins and moves their start to the real origin. Value 0 decides between candidates, DBL_MAX
 * marks an unreached row, and edges_[3] and junctionValues_ are shared scratch.
 */
#include <algorithm>

#include "search/MultiAStarEngine.h"

namespace meridane {

// The piece belongs to pathRecordPool_, so callers hand out plain pointers and free nothing. On
// failure *record is null. The fields are not set here: each caller assigns the whole struct.
HRESULT MultiAStarEngine::NewPathRecord(PathRecord** record) noexcept {
    *record = static_cast<PathRecord*>(pathRecordPool_->allocate());
    return *record ? S_OK : OutOfMemory();
}

// A path that stays on one edge: a single piece with no end junction (-1), no turn (0) and no
// successor. The caller passes from as the smaller position, whichever way the travel runs.
HRESULT MultiAStarEngine::DirectPathRecord(
    int64_t edgeEID, int32_t direction, double from, double to, PathRecord** record) noexcept {
    const HRESULT hr = NewPathRecord(record);
    if (SUCCEEDED(hr)) {
        **record = {edgeEID, -1, 0, nullptr, direction, from, to};
    }
    return hr;
}

// Works because the list's head is the piece at the destination: only that one is copied and given
// the new end, while the copy's Next still points at the original tail. The tail is therefore
// shared between paths and must not be changed through the result. A null path stays null and is
// no error.
HRESULT MultiAStarEngine::ExtendPathEnd(PathRecord* path, double position, PathRecord** extended) noexcept {
    *extended = path;
    if (!path) {
        return S_OK;
    }
    PathRecord* head = nullptr;
    const HRESULT hr = NewPathRecord(&head);
    if (FAILED(hr)) {
        return hr;
    }
    *head = *path;
    (Forward() ? head->ToPosition : head->FromPosition) = position;
    *extended = head;
    return S_OK;
}

// The counterpart of ExtendPathEnd for the other end of the list. The origin's piece is the last
// one, so the whole chain has to be copied to change it; on failure *moved still holds the path
// passed in.
HRESULT MultiAStarEngine::MovePathStart(PathRecord* path, double position, PathRecord** moved) noexcept {
    *moved = path;
    if (!path) {
        return S_OK;
    }
    // The pieces are copied: the virtual origin's path stays as it was for the other members.
    PathRecord* head = nullptr;
    // link points at the pointer to fill next, first head and then each copy's Next, so the copy
    // keeps the order without a special case for the first piece.
    PathRecord** link = &head;
    for (const PathRecord* piece = path; piece; piece = piece->Next) {
        PathRecord* copy = nullptr;
        const HRESULT hr = NewPathRecord(&copy);
        if (FAILED(hr)) {
            return hr;
        }
        *copy = *piece;
        copy->Next = nullptr;
        // The piece without a successor is the one at the origin. For a path of a single piece it
        // is also the destination's, and then only its origin side changes.
        if (!piece->Next) {
            (Forward() ? copy->FromPosition : copy->ToPosition) = position;
        }
        *link = copy;
        link = &copy->Next;
    }
    *moved = head;
    return S_OK;
}

// Follows each entry's BestRecord through Prev, from the destination back to the origin, appending
// at the tail. That gives the order the other path methods count on: head at the destination, last
// piece at the origin. Entries without a BestRecord are passed over.
HRESULT MultiAStarEngine::BuildPathLists() {
    const auto ni = static_cast<int32_t>(N());
    (void)ni;
    for (DestinationEntry& d : DestinationEntries) {
        if (!d.BestRecord) {
            continue;
        }
        // An edge entry matched at its end junction ends its path there, as a junction entry does; one
        // matched on a record its search filed on the way continues through that search's records.
        const bool edgeDestination =
            d.Location.ElementType == solver::SearchLocation::kEdge && !d.AtJunction && !d.BestDestRecord;
        PathRecord* head = nullptr;
        PathRecord** link = &head;
        bool first = true;
        for (const SearchRecord* r = d.BestRecord; r; r = r->Prev) {
            PathRecord* piece = nullptr;
            HRESULT hr = NewPathRecord(&piece);
            if (FAILED(hr)) {
                return hr;
            }
            // A record covers its edge from Position to the far end in search direction. When
            // Forward() is false the travel runs the other way, so the same stretch is written as
            // 0 to Position.
            double from = Forward() ? r->Position : 0.0;
            double to = Forward() ? 1.0 : r->Position;
            int64_t endJunction = r->ToJuncEID;
            if (first && edgeDestination) {
                // Positions are measured along the record's direction, so against the edge they
                // are mirrored: a location at 0.3 is 0.7 for direction 2. If the path has one
                // record starting at 0.2, the piece becomes 0.2 to 0.7.
                const double end = r->Direction == 1 ? d.Location.Position : 1.0 - d.Location.Position;
                (Forward() ? to : from) = end;
                endJunction = -1;
            } else if (!r->Prev) {
                // The origin's own piece reaches the edge's end only when it has an end junction; it is the
                // only record that may start inside the edge.
                (Forward() ? from : to) = r->Position;
            }
            int64_t turn = r->TurnEID;
            // A turn without an element of its own (TurnEID 0) is reported as -1 when asked for.
            // The origin's own record has no predecessor and keeps 0, since no turn leads onto it.
            if (reportImplicitTurns_ && !r->HasDistinctLastExtEdge() && r->TurnEID == 0 && r->Prev &&
                r->Prev->EdgeEID > 0) {
                turn = -1;
            }
            *piece = {r->EdgeEID, endJunction, turn, nullptr, r->Direction, from, to};
            *link = piece;
            link = &piece->Next;
            first = false;
        }
        // Done once the origin side is complete, because these pieces go in front of the current
        // head and the result must again start at the destination.
        if (d.BestDestRecord) {
            HRESULT hr = PrependDestinationSide(d, &head);
            if (FAILED(hr)) {
                return hr;
            }
        }
        d.PathList = head;
    }
    return S_OK;
}

// The destination search's records from the one the origin search matched back to the destination: the edges
// after the matched one, each put in front of the path. Each piece ends at the junction its successor starts
// from, and the last at the destination.
HRESULT MultiAStarEngine::PrependDestinationSide(const DestinationEntry& d, PathRecord** head) noexcept {
    const solver::SearchLocation& at = d.Location;
    const bool edgeDestination = at.ElementType == solver::SearchLocation::kEdge;
    // child is the record the origin search matched. Its edge is already in the list as the origin
    // side's first piece, so the walk starts at its Prev. The destination search's records must
    // still be alive: SearchFromDestinations keeps them only with InputInvariant and FullMatrix.
    const SearchRecord* child = d.BestDestRecord;
    for (const SearchRecord* r = child->Prev; r && r->EdgeEID >= 0; child = r, r = r->Prev) {
        PathRecord* piece = nullptr;
        HRESULT hr = NewPathRecord(&piece);
        if (FAILED(hr)) {
            return hr;
        }
        // Made against the origin searches' direction: the record's position is where its piece ends.
        const double from = Forward() ? 0.0 : r->Position;
        const double to = Forward() ? r->Position : 1.0;
        // The destination search ran against the travel, so the junction where r began for that
        // search, its Prev's ToJuncEID, is where the traveller leaves r. The last record has no
        // Prev and ends at the destination element itself.
        int64_t endJunction = r->Prev ? r->Prev->ToJuncEID : at.ElementEID;
        if (!r->Prev && edgeDestination) {
            // Tells a record that starts at the destination's point inside its edge from one that
            // starts at the junction at the edge's end. The former has no end junction; the latter
            // ends at EndJunctionEID.
            const bool seed = r->EdgeEID == at.ElementEID &&
                              r->Position == (r->Direction == 1 ? at.Position : 1.0 - at.Position);
            endJunction = seed ? -1 : d.EndJunctionEID;
        }
        // The turn between two edges is held by the record the destination search made later,
        // which is child. In travel order that same turn leads onto r, so r's piece takes it.
        int64_t turn = child->TurnEID;
        if (reportImplicitTurns_ && !child->HasDistinctLastExtEdge() && child->TurnEID == 0) {
            turn = -1;
        }
        *piece = {r->EdgeEID, endJunction, turn, *head, r->Direction, from, to};
        *head = piece;
    }
    return S_OK;
}

// Finds the traversable stretch of the edge side that contains q. Values may be moved between two
// points only when both lie in the same stretch. It loads edges_[3], so a caller that needs that
// object afterwards must query its own edge again.
HRESULT MultiAStarEngine::PieceAt(
    int64_t edgeEID, int32_t side, double q, double* low, double* high) noexcept {
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(edgeEID), side, edge);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    return ForwardStar->QueryTraversableRange(edge, q, low, high, &lowEnd, &highEnd);
}

// Values of travelling straight from one point to another on the same edge, origin start cost
// included. A closed stretch is not an error: the method returns S_OK with *found false, and
// values must then be ignored.
HRESULT MultiAStarEngine::DirectCandidate(const solver::SearchLocation& origin,
                                          int64_t edgeEID,
                                          int32_t side,
                                          double from,
                                          double to,
                                          double* values,
                                          bool* found) noexcept {
    *found = false;
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(edgeEID), side, edge);
    if (FAILED(hr)) {
        return hr;
    }
    // The evaluation starts from what has been accumulated so far, which for a direct piece is
    // nothing but the origin's start cost. The scratch array is cleared first because it keeps the
    // numbers of its last use.
    std::fill(accumulator2_.begin(), accumulator2_.end(), 0.0);
    accumulator2_[0] = origin.StartCost;
    bool closed = false;
    double scaled = 0.0;
    // The range is passed in ascending order, since with travel towards the origins from is the
    // larger position.
    if (FAILED(hr = EvaluateEdge(edge, std::min(from, to), std::max(from, to), accumulator2_.data(), values,
                                 &closed, &scaled))) {
        return hr;
    }
    if (!closed) {
        // The evaluation returns what the stretch adds, not a total, so the start cost has to be
        // added here.
        values[0] += origin.StartCost;
        *found = true;
    }
    return S_OK;
}

// Carries values known at anchor over to point on the same edge side. Both points must lie in one
// traversable piece, which the caller checks with PieceAt. values must not be the same array as
// anchorValues, as the sum at the end reads both.
HRESULT MultiAStarEngine::ShiftAlongEdge(int64_t edgeEID,
                                         int32_t side,
                                         double anchor,
                                         double point,
                                         const double* anchorValues,
                                         double* values,
                                         bool* found) noexcept {
    *found = false;
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(edgeEID), side, edge);
    if (FAILED(hr)) {
        return hr;
    }
    bool closed = false;
    double scaled = 0.0;
    if (FAILED(hr = EvaluateEdge(edge, std::min(anchor, point), std::max(anchor, point), anchorValues, values,
                                 &closed, &scaled))) {
        return hr;
    }
    if (closed) {
        return S_OK;
    }
    // An evaluation of zero length gives what is charged at the anchor itself, which anchorValues
    // already contains. Without taking it off, that part would be counted twice.
    if (FAILED(hr = EvaluateEdge(edge, anchor, anchor, anchorValues, junctionValues_.data(), &closed,
                                 &scaled))) {
        return hr;
    }
    if (closed) {
        return S_OK;
    }
    // With 10 at the anchor, 4 for the stretch and 1 for the zero-length evaluation, the result is
    // 4 + 10 - 1 = 13.
    for (size_t j = 0; j < N(); ++j) {
        values[j] += anchorValues[j] - junctionValues_[j];
    }
    *found = true;
    return S_OK;
}

// DBL_MAX goes into every value of the block, but the callers test just value 0 to see whether a
// destination was reached. records may be null when no paths are wanted.
void MultiAStarEngine::ClearRow(uint64_t* records, double* values) const noexcept {
    std::fill(values, values + Destinations.size() * N(), DBL_MAX);
    if (records) {
        std::fill(records, records + Destinations.size(), 0);
    }
}

// Fills one row per destination for the given origin. A destination with its own entry takes that
// entry's values and path; another one tries both sides of its edge and keeps the cheaper. Paths
// come back as PathRecord pointers stored in records, 0 where there is none.
HRESULT MultiAStarEngine::DeriveDestinationSolution(const solver::SearchLocation& origin,
                                                    uint64_t* records,
                                                    double* values) {
    DeriveDestinationSolutionTimer.Start();
    const size_t n = N();
    const bool travelFromOrigins = TravelFromOrigins != 0;
    ClearRow(records, values);
    EngineVector<double> candidate(n);
    HRESULT hr = S_OK;
    for (size_t i = 0; i < Destinations.size(); ++i) {
        const DestinationLocation& destination = Destinations[i];
        const solver::SearchLocation& location = destination.Location;
        double* row = values + i * n;
        if (destination.EntryIndex >= 0) {
            const DestinationEntry& c = DestinationEntries[static_cast<size_t>(destination.EntryIndex)];
            std::copy(c.BestValues, c.BestValues + n, row);
            if (records) {
                records[i] = reinterpret_cast<uint64_t>(c.PathList);
            }
        } else {
            for (int32_t side = 1; side <= 2; ++side) {
                const int32_t entryIndex =
                    side == 1 ? destination.AlongEntryIndex : destination.AgainstEntryIndex;
                if ((side == 1 ? location.SideAlong : location.SideAgainst) == 0 || entryIndex < 0) {
                    continue;
                }
                const DestinationEntry& c = DestinationEntries[static_cast<size_t>(entryIndex)];
                // The position as seen in the side's own direction: 0.25 along the edge is 0.75
                // against it. The origin's p and the entry's qc are mirrored the same way, so the
                // comparisons below hold for both sides.
                const double q = side == 1 ? location.Position : 1.0 - location.Position;
                double low = 0.0;
                double high = 0.0;
                if (FAILED(hr = PieceAt(location.ElementEID, side, q, &low, &high))) {
                    return hr;
                }
                bool found = false;
                PathRecord* path = nullptr;
                bool sameEdge = origin.ElementType == solver::SearchLocation::kEdge &&
                                origin.ElementEID == location.ElementEID &&
                                (side == 1 ? origin.SideAlong : origin.SideAgainst) != 0;
                const double p = side == 1 ? origin.Position : 1.0 - origin.Position;
                bool direct = false;
                if (sameEdge) {
                    // Three cases on a shared edge. Behind the origin, the side's entry is used.
                    // Ahead and in the same piece, the direct stretch is used. Ahead but in
                    // another piece, sameEdge stays true and direct false, so this side gives no
                    // candidate: for example p 0.2, q 0.6 and low 0.4 with travel from the
                    // origins.
                    if (travelFromOrigins ? p > q : p < q) {
                        sameEdge = false;  // behind the origin: reached through the side's entry
                    } else if (travelFromOrigins ? low <= p : p <= high) {
                        direct = true;
                    }
                }
                if (direct) {
                    if (FAILED(hr = DirectCandidate(origin, location.ElementEID, side, p, q, candidate.data(),
                                                    &found))) {
                        return hr;
                    }
                    if (found && records &&
                        FAILED(hr = DirectPathRecord(location.ElementEID, side, std::min(p, q),
                                                     std::max(p, q), &path))) {
                        return hr;
                    }
                } else if (!sameEdge && c.BestValues[0] < DBL_MAX) {
                    const double qc = side == 1 ? c.Location.Position : 1.0 - c.Location.Position;
                    // The entry's result may be shifted only if the entry stands in the same
                    // traversable piece as the destination; otherwise something between them
                    // blocks the edge.
                    if (low <= qc && qc <= high) {
                        if (FAILED(hr = ShiftAlongEdge(location.ElementEID, side, qc, q, c.BestValues,
                                                       candidate.data(), &found))) {
                            return hr;
                        }
                        if (found && records && FAILED(hr = ExtendPathEnd(c.PathList, q, &path))) {
                            return hr;
                        }
                    }
                }
                // The strict comparison keeps the along side when both cost the same, so equal
                // input gives the same path each time.
                if (found && candidate[0] < row[0]) {
                    std::copy(candidate.begin(), candidate.end(), row);
                    if (records) {
                        records[i] = reinterpret_cast<uint64_t>(path);
                    }
                }
            }
        }
        // Added once per destination, after the choice between the sides. An unreached row must
        // keep exactly DBL_MAX, because DeriveSolution tests for it.
        if (row[0] < DBL_MAX) {
            row[0] += location.StartCost;
        }
    }
    DeriveDestinationSolutionTimer.Stop();
    return S_OK;
}

// Derives a real origin's block from those of the virtual origins on its edge, laid out as in
// DeriveDestinationSolution. Each destination takes the cheapest of the direct stretch on a shared
// edge and each usable virtual origin's row with its start moved. A virtual origin may be null,
// and its records may be null as well.
HRESULT MultiAStarEngine::DeriveSolution(const solver::SearchLocation* alongOrigin,
                                         const uint64_t* alongRecords,
                                         const double* alongValues,
                                         const solver::SearchLocation* againstOrigin,
                                         const uint64_t* againstRecords,
                                         const double* againstValues,
                                         const solver::SearchLocation& origin,
                                         uint64_t* records,
                                         double* values) {
    DeriveOriginSolutionTimer.Start();
    const size_t n = N();
    const bool travelFromOrigins = TravelFromOrigins != 0;
    ClearRow(records, values);
    EngineVector<double> candidate(n);
    HRESULT hr = S_OK;

    // The correction from each virtual origin to this origin: valid only within one traversable piece.
    struct Virtual {
        const solver::SearchLocation* location;
        const uint64_t* records;
        const double* values;
        int32_t side;
        bool usable;
        double from;
        double to;
    };

    // The last three fields are filled by the loop below. A side that is skipped there stays
    // unusable, so its possibly null pointers are not read later.
    Virtual virtuals[2] = {{alongOrigin, alongRecords, alongValues, 1, false, 0.0, 0.0},
                           {againstOrigin, againstRecords, againstValues, 2, false, 0.0, 0.0}};
    for (Virtual& v : virtuals) {
        if (!v.location || (v.side == 1 ? origin.SideAlong : origin.SideAgainst) == 0) {
            continue;
        }
        const double pv = v.side == 1 ? v.location->Position : 1.0 - v.location->Position;
        const double po = v.side == 1 ? origin.Position : 1.0 - origin.Position;
        double low = 0.0;
        double high = 0.0;
        if (FAILED(hr = PieceAt(origin.ElementEID, v.side, po, &low, &high))) {
            return hr;
        }
        // Tested against the piece around the real origin. The correction does not depend on the
        // destination, so this and the stretch between the two points are worked out once, before
        // the destinations are visited.
        v.usable = low <= pv && pv <= high;
        v.from = std::min(pv, po);
        v.to = std::max(pv, po);
    }

    for (size_t i = 0; i < Destinations.size(); ++i) {
        const solver::SearchLocation& location = Destinations[i].Location;
        double* row = values + i * n;
        uint64_t record = 0;
        // The direct piece when the destination lies ahead of the origin on its edge.
        if (location.ElementType == solver::SearchLocation::kEdge &&
            location.ElementEID == origin.ElementEID) {
            for (int32_t side = 1; side <= 2; ++side) {
                if ((side == 1 ? origin.SideAlong : origin.SideAgainst) == 0 ||
                    (side == 1 ? location.SideAlong : location.SideAgainst) == 0) {
                    continue;
                }
                const double p = side == 1 ? origin.Position : 1.0 - origin.Position;
                const double q = side == 1 ? location.Position : 1.0 - location.Position;
                double low = 0.0;
                double high = 0.0;
                if (FAILED(hr = PieceAt(origin.ElementEID, side, p, &low, &high))) {
                    return hr;
                }
                // Equal positions count as ahead, giving a direct stretch of zero length. A
                // destination behind the origin or beyond the end of the piece is left to the
                // virtual origins' rows.
                const bool ahead = travelFromOrigins ? p <= q && q <= high : low <= q && q <= p;
                if (!ahead) {
                    continue;
                }
                bool found = false;
                if (FAILED(hr = DirectCandidate(origin, origin.ElementEID, side, p, q, candidate.data(),
                                                &found))) {
                    return hr;
                }
                // The virtual origins' rows already hold the destination's start cost; the direct piece
                // takes it here, so that the candidates compare alike.
                if (found) {
                    candidate[0] += location.StartCost;
                }
                // The path is built only for a candidate that wins, and before row is overwritten.
                if (found && candidate[0] < row[0]) {
                    PathRecord* path = nullptr;
                    if (records && FAILED(hr = DirectPathRecord(origin.ElementEID, side, std::min(p, q),
                                                                std::max(p, q), &path))) {
                        return hr;
                    }
                    std::copy(candidate.begin(), candidate.end(), row);
                    record = reinterpret_cast<uint64_t>(path);
                }
            }
        }
        for (const Virtual& v : virtuals) {
            // usable has to be tested first: without it v.values may be null.
            if (!v.usable || !(v.values[i * n] < DBL_MAX)) {
                continue;
            }
            // edges_[3] may hold the other side by now, from DirectCandidate or the previous
            // virtual origin, so it is loaded again before each evaluation.
            INetworkEdge* edge = edges_[3].Get();
            if (FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(origin.ElementEID), v.side, edge))) {
                return hr;
            }
            const double pv = v.side == 1 ? v.location->Position : 1.0 - v.location->Position;
            bool closed = false;
            double scaled = 0.0;
            if (FAILED(hr = EvaluateEdge(edge, v.from, v.to, v.values + i * n, candidate.data(), &closed,
                                         &scaled))) {
                return hr;
            }
            if (closed) {
                continue;
            }
            if (FAILED(hr = EvaluateEdge(edge, pv, pv, v.values + i * n, junctionValues_.data(), &closed,
                                         &scaled))) {
                return hr;
            }
            if (closed) {
                continue;
            }
            for (size_t j = 0; j < n; ++j) {
                // The same correction as in ShiftAlongEdge, with the stretch between the virtual
                // and the real origin. A row value of 20, a stretch of 3 and a zero-length part of
                // 0.5 give 22.5; an origin start cost of 2 then makes value 0 equal 24.5.
                candidate[j] = v.values[i * n + j] + candidate[j] - junctionValues_[j];
            }
            candidate[0] += origin.StartCost;
            if (candidate[0] < row[0]) {
                std::copy(candidate.begin(), candidate.end(), row);
                // Drops the path of a candidate that has just been beaten. Otherwise, without
                // records from the virtual origin, the row would be paired with a path that does
                // not belong to it.
                record = 0;
                if (records && v.records) {
                    PathRecord* moved = nullptr;
                    const double po = v.side == 1 ? origin.Position : 1.0 - origin.Position;
                    if (FAILED(hr = MovePathStart(reinterpret_cast<PathRecord*>(v.records[i]), po, &moved))) {
                        return hr;
                    }
                    record = reinterpret_cast<uint64_t>(moved);
                }
            }
        }
        if (records) {
            records[i] = record;
        }
    }
    DeriveOriginSolutionTimer.Stop();
    return S_OK;
}

}  // namespace meridane
