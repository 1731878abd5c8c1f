#pragma once

// The service-area sub-command: what each facility reaches over the network within its breaks, as polygons
// and lines.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/CommandOptions.h"
#include "tools/ServiceAreaSession.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct ServiceAreaOptions {
    CommandOptions common;
    SolverSettings settings;
    ServiceAreaSettings serviceArea;
    std::filesystem::path facilities;
    std::string defaultBreaks;
    std::string outputPolygons = "simplified";
    bool disks = false;
    bool mergePolygons = false;
    bool noOverlapPolygons = false;
    std::vector<std::string> excludeSources;
    std::string trimDistance;
    bool noTrim = false;
    bool serviceAreaIndex = false;
    bool noOverlapLines = false;
    bool noSourceInformation = false;
};

// Adds the sub-command; it runs RunServiceArea with options when chosen.
CLI::App* AddServiceAreaCommand(CLI::App& app, ServiceAreaOptions& options);

// "5,10,15" (commas or blanks between the numbers) as break values; ToolError with exit code 2 for a text
// without numbers, a token that is no finite number, or no value above 0.
std::vector<double> ParseDefaultBreaks(const std::string& text);

// "D" or "D:UNITS" (a linear unit name such as Meters or Feet; Meters when left out) as a trim distance
// above 0 and its unit code; ToolError with exit code 2 otherwise.
std::pair<double, int> ParseTrimDistance(const std::string& text);

// As RunOD, with the service area solver; with --service-area-index the network's index tables are made and
// written first.
void RunServiceArea(const ServiceAreaOptions& options);

}  // namespace meridane::tools
