#pragma once

// TinModel: the plain model behind the host's TIN object. Additions go into a live triangulation; a
// rebuild (FinishEdits, or the first query after an addition) forces the hull of the real nodes in and
// publishes an immutable copy, which every query and every triangle, edge and node view reads, so indexes
// stay stable until the next addition and a view handed out earlier keeps reading the state it was made
// from. Heights inside the data area are read from the live triangulation itself, so that additions
// alternating with height queries cost no copy each.
//
// Points beyond the triangulated rectangle are accepted: they wait for the rebuild, which grows the
// rectangle to cover them and triangulates everything again. One thread at a time.

#include <cstdint>
#include <memory>
#include <span>

#include "host/core/storage.h"
#include "host/tin/Cdt.h"
#include "platform/geometry/model.h"

namespace host {

class TinModel {
public:
    TinModel() = default;

    // An empty TIN over the extent (not empty, finite; a zero width or height is widened a little).
    // Points within resolution of each other merge.
    void InitNew(const platform::geom::Envelope& extent, double resolution);

    bool IsInitialized() const noexcept { return published_ != nullptr; }

    // count (x, y, z) triples; false, with nothing added, when a coordinate is not finite.
    [[nodiscard]] bool AddPoints(std::span<const double> xyz);

    // The vertices as nodes, consecutive vertices of one part joined by constraint edges of the type (1 or
    // 2); a nonzero breakBefore[i] marks vertex i as the first of a new part. False, with nothing added, when
    // a coordinate is not finite.
    [[nodiscard]] bool AddLine(std::span<const platform::geom::Vertex> vertices,
                               std::span<const uint8_t> breakBefore,
                               uint8_t type);

    // Applies waiting additions, forces the hull in and publishes the result.
    void Rebuild();

    // The state of the last rebuild (InitNew publishes the empty TIN); null before InitNew.
    std::shared_ptr<const Cdt> Published() const noexcept { return published_; }

    // The published state after every addition so far: rebuilds first when something was added since.
    std::shared_ptr<const Cdt> Current();

    // The height at (x, y) with every addition so far; NaN outside the data area or before InitNew.
    double Height(double x, double y);

private:
    struct Waiting {
        Vector<platform::geom::Vertex> vertices;
        Vector<uint8_t> breakBefore;  // nonzero: the vertex starts a part
        uint8_t type = 0;             // 0: points only
    };

    void Apply(const Waiting& addition);
    bool Covered(std::span<const platform::geom::Vertex> vertices) const noexcept;
    void Publish();

    Cdt live_;
    bool hullFixed_ = false;  // the live hull edges are fixed until the next addition
    bool changed_ = false;    // something was added since the last rebuild
    Vector<Waiting> waiting_;
    std::shared_ptr<const Cdt> published_;
};

}  // namespace host
