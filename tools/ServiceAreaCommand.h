#pragma once

// The service-area sub-command: what each facility reaches over the network within its breaks, as lines.

#include <filesystem>
#include <string>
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
    std::string outputPolygons = "none";
    bool noOverlapLines = false;
    bool noSourceInformation = false;
};

// Adds the sub-command; it runs RunServiceArea with options when chosen.
CLI::App* AddServiceAreaCommand(CLI::App& app, ServiceAreaOptions& options);

// "5,10,15" (commas or blanks between the numbers) as break values; ToolError with exit code 2 for a text
// without numbers, a token that is no finite number, or no value above 0.
std::vector<double> ParseDefaultBreaks(const std::string& text);

// As RunOD, with the service area solver.
void RunServiceArea(const ServiceAreaOptions& options);

}  // namespace meridane::tools
