#pragma once

// The allocation-polygons sub-command: the area each facility reaches over the network within its breaks,
// as polygons drawn over the lines solve's traversal result.

#include <filesystem>
#include <string>

#include "tools/AllocationPolygonsSession.h"
#include "tools/CommandOptions.h"
#include "tools/ServiceAreaSession.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct AllocationPolygonsOptions {
    CommandOptions common;
    SolverSettings settings;
    ServiceAreaSettings serviceArea;
    std::filesystem::path facilities;
    std::string defaultBreaks;
    bool noOverlapPolygons = false;
    bool mergePolygons = false;
    bool disks = false;
    std::string outputPolygons = "simplified";
    std::string trimDistance;
    double generalization = 0.0;
};

// Adds the sub-command; it runs RunAllocationPolygons with options when chosen.
CLI::App* AddAllocationPolygonsCommand(CLI::App& app, AllocationPolygonsOptions& options);

void RunAllocationPolygons(const AllocationPolygonsOptions& options);

}  // namespace meridane::tools
