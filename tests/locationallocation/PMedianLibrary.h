#pragma once

// OR-Library p-median instances as in-memory networks: n vertices, undirected edges with a cost (a repeated
// edge takes its last cost), and p. The vertices sit on a circle, so that no straight edge passes through a
// vertex it does not end at and a point at a vertex locates on that vertex.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "host/model/NetworkBuilder.h"

namespace meridane::testing {

struct PMedianInstance {
    int32_t vertices = 0;
    int32_t p = 0;
    // (lower vertex, higher vertex), 1-based, to the last listed cost.
    std::map<std::pair<int32_t, int32_t>, double> edges;
};

// Empty when the file cannot be read or is malformed.
inline std::optional<PMedianInstance> ReadPMedianInstance(const std::filesystem::path& path) {
    std::ifstream in(path);
    PMedianInstance instance;
    int64_t edges = 0;
    if (!(in >> instance.vertices >> edges >> instance.p) || instance.vertices < 1 || instance.p < 1 ||
        instance.p > instance.vertices || edges < 0) {
        return std::nullopt;
    }
    for (int64_t k = 0; k < edges; ++k) {
        int32_t i = 0;
        int32_t j = 0;
        double cost = 0.0;
        if (!(in >> i >> j >> cost) || i < 1 || j < 1 || i > instance.vertices || j > instance.vertices ||
            cost < 0.0) {
            return std::nullopt;
        }
        instance.edges[{std::min(i, j), std::max(i, j)}] = cost;
    }
    return instance;
}

// The optimum listed for the instance's name ("pmed1") in pmedopt.txt.
inline std::optional<double> ReadPMedianOptimum(const std::filesystem::path& table, const std::string& name) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double value = 0.0;
        if (fields >> key >> value && key == name) {
            return value;
        }
    }
    return std::nullopt;
}

inline constexpr double kPMedianRadius = 100000.0;

inline std::pair<double, double> PMedianVertexPoint(int32_t vertex, int32_t vertices) {
    const double angle = 2.0 * 3.14159265358979323846 * (vertex - 1) / vertices;
    return {kPMedianRadius * std::cos(angle), kPMedianRadius * std::sin(angle)};
}

// One junction per vertex (junction k is vertex k) and one edge per distinct edge, its cost in Minutes
// both ways.
inline host::NetworkResult BuildPMedianNetwork(const PMedianInstance& instance) {
    host::NetworkBuilder b("PMedian");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    for (int32_t v = 1; v <= instance.vertices; ++v) {
        const auto [x, y] = PMedianVertexPoint(v, instance.vertices);
        b.AddJunction(x, y);
    }
    for (const auto& [ends, cost] : instance.edges) {
        if (ends.first == ends.second) {
            continue;
        }
        host::EdgeSpec edge;
        edge.fromJunction = ends.first;
        edge.toJunction = ends.second;
        edge.sourceId = streets;
        edge.values = {{minutes, cost, cost}};
        b.AddEdge(std::move(edge));
    }
    return b.Build();
}

}  // namespace meridane::testing
