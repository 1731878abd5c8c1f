#pragma once

// An independent spanning-forest oracle: Boost.Graph's Kruskal over an undirected edge list, for checks of
// hand-written forests. A maximum-weight forest is the minimum one of the negated weights; edge sets may
// differ from another Kruskal's on equal weights, the tree count and the total weight may not.

#include <cstdint>
#include <vector>

namespace testsupport {

struct WeightedEdge {
    int32_t a;
    int32_t b;
    double weight;
};

struct ForestSummary {
    int32_t components = 0;
    int32_t edges = 0;
    double weight = 0.0;
};

// Vertices 0 .. vertexCount - 1; every edge's ends must be among them.
ForestSummary MaximumSpanningForest(int32_t vertexCount, const std::vector<WeightedEdge>& edges);

}  // namespace testsupport
