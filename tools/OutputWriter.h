#pragma once

// Writes the output classes of a solve context: every class whose class definition is an output class, in
// the context's class order, as "<ClassName>.csv" (a header row of the field names; a point shape as X and
// Y) or "<ClassName>.geojson" (a FeatureCollection with the geometry), in the texts the host's folder
// workspace writes.

#include <string>
#include <string_view>
#include <vector>

#include "host/interfaces/context.h"

#include "tools/OutputFolder.h"

namespace meridane::tools {

enum class OutputFormat {
    Csv,
    GeoJson
};

struct WrittenClass {
    std::string name;
    std::string fileName;
    long rows = 0;
};

// Writes the table as <name>.csv or <name>.geojson.
WrittenClass WriteTable(ITable* table, std::u16string_view name, OutputFormat format, OutputFolder& folder);

std::vector<WrittenClass> WriteOutputClasses(ISolveContext* context,
                                             OutputFormat format,
                                             OutputFolder& folder);

// Writes the junction, edge and turn classes of the context's traversal result that hold rows, under their
// class names (TraversalJunctions, TraversalEdges, TraversalTurns); nothing without a traversal result.
std::vector<WrittenClass> WriteTraversalClasses(ISolveContext* context,
                                                OutputFormat format,
                                                OutputFolder& folder);

}  // namespace meridane::tools
