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

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/model/NetworkModel.h"
#include "host/model/text_file.h"

namespace host {

struct DimacsOptions {
    std::string networkName = "Dimacs";
    std::string edgeSourceName = "Edges";
    std::string costAttribute = "Weight";
    Units costUnits = Units::Unknown;
    std::string restrictionAttribute = "Oneway";
    // Map units between neighbouring nodes of the layout used without coordinates.
    double gridSpacing = 100.0;
    // Called with the bytes of both files read so far.
    ReadProgress progress;
};

NetworkResult ParseDimacs(std::string_view graph,
                          std::optional<std::string_view> coordinates = std::nullopt,
                          const DimacsOptions& options = {});

// Reads the files whole; an empty coordinates path means none.
NetworkResult LoadDimacsFiles(const std::filesystem::path& graphPath,
                              const std::filesystem::path& coordinatesPath = {},
                              const DimacsOptions& options = {});

}  // namespace host
