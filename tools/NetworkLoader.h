#pragma once

// Loads the network a command names, choosing the reader by the file's extension: ".hnet" (the host's text
// format), ".gr" (a DIMACS shortest-path graph, with node coordinates from a ".co" file; cost attribute
// "Weight", restriction "Oneway") and ".geojson" or ".json" (line features; cost, one-way and restriction
// fields named by options). Any refusal ends the command with exit code 2 and a message that names the
// file and, where the reader gives one, the line.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/NetworkModel.h"

#include "tools/StderrProgressor.h"

namespace meridane::tools {

struct NetworkOptions {
    std::filesystem::path network;
    // ".gr" only: the node coordinates.
    std::filesystem::path coordinates;
    // ".gr" only: the units of "Weight" (a unit name, see UnitsFromName); empty: unknown units.
    std::string weightUnits;
    // GeoJSON only: "name" or "name:units", one per cost attribute.
    std::vector<std::string> costFields;
    std::string onewayField;
    std::vector<std::string> restrictionFields;
};

// The unit of a name, ignoring case: Meters, Kilometers, Feet, Yards, Miles, NauticalMiles, Seconds, Minutes,
// Hours, Days, ... (the network model's unit names; "Unknown" too). nullopt for any other text.
std::optional<host::Units> UnitsFromName(std::string_view name);

// The names UnitsFromName knows, for help texts and messages.
std::string UnitNames();

// Reads the network; progress shows the phases.
std::shared_ptr<const host::NetworkModel> LoadNetwork(const NetworkOptions& options,
                                                      StderrProgressor* progress);

}  // namespace meridane::tools
