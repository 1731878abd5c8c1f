#pragma once

// The Dijkstra searches the parity suites run over what a forward star lists, junction to junction and
// directed edge to directed edge (each label remembering the edge before it, for turns of three edges). The
// suites differ only in how they read the open ways on from a junction, which they pass as steps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <tuple>
#include <utility>
#include <vector>

namespace host::testing {

// One open way on from a junction: its directed edge as a label (2 eid, plus 1 against; 0 is none), the far
// junction and the cost of going there.
struct ParityStep {
    int64_t edge;
    int32_t far;
    double cost;
};

// Junction to junction, without arrival edges (so without turns): the distance to each junction (ids from
// 1; infinity where unreached). steps(j) lists the open ways on from junction j.
template <typename Steps>
std::vector<double> NodeDistances(int32_t junctionCount, int32_t source, Steps steps) {
    std::vector<double> distance(static_cast<size_t>(junctionCount), std::numeric_limits<double>::infinity());
    using Item = std::pair<double, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    distance[static_cast<size_t>(source - 1)] = 0.0;
    queue.push({0.0, source});
    while (!queue.empty()) {
        const auto [d, j] = queue.top();
        queue.pop();
        if (d > distance[static_cast<size_t>(j - 1)]) {
            continue;
        }
        for (const ParityStep& step : steps(j)) {
            double& best = distance[static_cast<size_t>(step.far - 1)];
            if (d + step.cost < best) {
                best = d + step.cost;
                queue.push({best, step.far});
            }
        }
    }
    return distance;
}

// Directed edge to directed edge: the distance to each junction. steps(at, arrival, before) lists the open
// ways on from junction at, reached over the edge label arrival after the label before (both 0 at the
// source), their costs including the turn they make.
template <typename Steps>
std::vector<double> LineDistances(int32_t junctionCount, int32_t source, Steps steps) {
    std::vector<double> distance(static_cast<size_t>(junctionCount), std::numeric_limits<double>::infinity());
    distance[static_cast<size_t>(source - 1)] = 0.0;
    using Label = std::pair<int64_t, int64_t>;
    using Item = std::tuple<double, int64_t, int64_t, int32_t>;
    std::map<Label, double> labels;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    const auto reach = [&](Label label, double d, int32_t junction) {
        auto [it, added] = labels.emplace(label, d);
        if (!added && it->second <= d) {
            return;
        }
        it->second = d;
        queue.push({d, label.first, label.second, junction});
        double& best = distance[static_cast<size_t>(junction - 1)];
        best = std::min(best, d);
    };
    for (const ParityStep& step : steps(source, 0, 0)) {
        reach({step.edge, 0}, step.cost, step.far);
    }
    while (!queue.empty()) {
        const auto [d, arrival, before, at] = queue.top();
        queue.pop();
        if (d > labels[{arrival, before}]) {
            continue;
        }
        for (const ParityStep& step : steps(at, arrival, before)) {
            reach({step.edge, arrival}, d + step.cost, step.far);
        }
    }
    return distance;
}

}  // namespace host::testing
