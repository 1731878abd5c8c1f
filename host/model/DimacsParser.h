#pragma once

// Reads the shortest-path files of the 9th DIMACS challenge: a graph (".gr": "c" comments, one "p sp n m"
// line, then m lines "a u v w") and optional coordinates (".co": "c" comments, one "p aux sp co n" line, then
// "v id x y" for every node, x and y in millionths of a degree).
//
// Every node is a junction with the node's id as EID: at its coordinates (a geographic network) or, without
// a coordinate file, on a square grid by id (projected, gridSpacing apart). Each unordered pair of different
// nodes with arcs is one edge from the smaller to the larger id, in order of (smaller, larger) id, its own
// feature of the one edge source. The cost attribute's along value is the weight of the arc smaller ->
// larger, its against value that of larger -> smaller; a direction without an arc costs -1 and has the
// restriction attribute TRUE. Of repeated arcs the smallest weight counts; self-loops are dropped. Weights
// are numbers >= 0 (integers in the challenge files, decimals accepted).
//
// Refused, with the line (and column) named and no network returned: a node outside 1 .. n (a missing
// node), a negative or non-numeric weight, a repeated coordinate id, a truncated line, more or fewer arcs
// than the "p" line declares, node counts the files cannot hold (without coordinates: more than the nodes the
// arcs name and 65536 more), a longitude outside -180 .. 180 or a latitude outside -90 .. 90 degrees, and a
// coordinate file that misses a node or disagrees on n. The files are read in one pass each, with the storage
// reserved from the declared counts once they are checked against the file sizes.
//
// Hierarchy levels, for the hierarchical searches, come from the edges' class when DimacsHierarchy names
// class bounds: the network then has the hierarchy attribute with one level more than there are bounds. An
// arc's class value is classFactor x its weight divided by its weight in a class graph (a second ".gr" of the
// same arcs in the same order: lengths over travel times give speeds), or classFactor x its weight alone
// without one. An arc whose class value is at least bounds[0] is level 1 (the most important), at least
// bounds[1] level 2, and so on; the others are the last level. An edge takes the most important level of
// its arcs in both directions. A class weight of 0 counts as the fastest class. Refused besides: bounds that
// are not finite and strictly falling, more than 15 of them, a class graph without bounds, and a class graph
// whose arc count or any arc's tail and head differ from the graph's (the line named).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/NetworkModel.h"
#include "host/model/text_file.h"

namespace host {

struct DimacsHierarchy {
    std::string attribute = "RoadClass";
    // Most important first; empty: no hierarchy.
    std::vector<double> classBounds;
    double classFactor = 1.0;
};

struct DimacsOptions {
    std::string networkName = "Dimacs";
    std::string edgeSourceName = "Edges";
    std::string costAttribute = "Weight";
    Units costUnits = Units::Unknown;
    std::string restrictionAttribute = "Oneway";
    // Map units between neighbouring nodes of the layout used without coordinates.
    double gridSpacing = 100.0;
    DimacsHierarchy hierarchy;
    // Called with the bytes of both files read so far.
    ReadProgress progress;
};

NetworkResult ParseDimacs(std::string_view graph,
                          std::optional<std::string_view> coordinates = std::nullopt,
                          const DimacsOptions& options = {},
                          std::optional<std::string_view> classGraph = std::nullopt);

// Reads the files whole; an empty coordinates or class graph path means none.
NetworkResult LoadDimacsFiles(const std::filesystem::path& graphPath,
                              const std::filesystem::path& coordinatesPath = {},
                              const DimacsOptions& options = {},
                              const std::filesystem::path& classGraphPath = {});

}  // namespace host
