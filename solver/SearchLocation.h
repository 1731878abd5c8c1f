#pragma once

// A location on the network as the solvers hand it to the search engine: the location loader fills it from an
// input row, the solvers build arrays of them, the engine copies them with their inputs.

#include <cfloat>
#include <cstdint>

namespace solver {

struct SearchLocation {
    static constexpr std::int32_t kAllTargets = 0x7FFFFFFF;
    static constexpr std::uint32_t kJunction = 1;
    static constexpr std::uint32_t kEdge = 2;

    std::uint8_t HasPoint = 0;               // the input row's shape is a non-empty point
    std::uint8_t SideAlong = 0;              // the location may be left or reached along the edge
    std::uint8_t SideAgainst = 0;            // the same against the edge
    std::int32_t Index = 0;                  // the caller's index: the input row's object id
    std::int32_t TargetCount = kAllTargets;  // nearest counterparts wanted
    std::uint32_t ElementType = 0;           // kJunction or kEdge
    std::int32_t CurbApproach = 0;
    std::int32_t SideOfEdge = 0;
    std::int64_t ElementEID = 0;
    double X = 0.0;
    double Y = 0.0;
    double Position = 0.0;             // fraction along the edge from its from-junction
    double Cutoff = DBL_MAX;           // largest cost of interest; DBL_MAX = none
    double StartCost = 0.0;            // cost already spent at the location
    double SourcePosition = 0.0;       // position along the source feature
    std::uint8_t CallerData[16] = {};  // the caller's own; the engine only copies it
};

}  // namespace solver
