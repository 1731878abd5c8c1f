#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "routeindex/IndexedTravelModeTable.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"

namespace meridane {

// One loaded route index. Never changed after its load, so any number of searches may read it at once.
struct RouteIndexEntry {
    Memory_mapped_graph graph;
    Memory_mapped_id_map id_map;
    IndexedTravelModeTable travel_modes;
};

// The route indexes of the process, by base path (compared code unit by code unit, so case matters), up to
// kCapacity of them. An index is loaded at most once and stays mapped until the registry is destroyed; a
// failed load leaves nothing behind and is tried again on the next open. Entries never move, so references
// to them stay valid. A mutex guards the table, so solves on several threads may open indexes at once.
class RouteIndexRegistry {
public:
    static constexpr size_t kCapacity = 128;
    static constexpr const char* kFailureMessage =
        "Unable to access one or more route index files. This could be due several potential problems, "
        "including insufficient memory, insufficient privileges, file corruption, or a missing file.";

    RouteIndexRegistry();
    RouteIndexRegistry(const RouteIndexRegistry&) = delete;
    RouteIndexRegistry& operator=(const RouteIndexRegistry&) = delete;

    // The registry of the process.
    static RouteIndexRegistry& Instance() noexcept;

    // The slot of the index, loading it on first use; -1 when it cannot be opened, with the reasons appended
    // to messages (none when the registry is full).
    int32_t OpenRouteIndex(std::u16string_view basePath, std::vector<std::u16string>& messages);

    // The entry of a slot handed out by OpenRouteIndex.
    const RouteIndexEntry& Entry(int32_t slot) const;

    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::u16string, int32_t> slots_;
    std::vector<std::unique_ptr<RouteIndexEntry>> entries_;
};

// OpenRouteIndex of the process's registry.
int32_t OpenRouteIndex(std::u16string_view basePath, std::vector<std::u16string>& messages);

// Loads one file set into an empty entry; false with the reason appended to messages.
[[nodiscard]] bool LoadRouteIndexFiles(RouteIndexEntry& entry,
                                       std::u16string_view basePath,
                                       std::vector<std::u16string>& messages);

// Loads the graph files into an empty graph, in file order; throws at the first failure.
void LoadRouteIndexGraph(Memory_mapped_graph& graph, std::u16string_view basePath);

// The folder of the indexes, a "/" unless it ends with one, and the network dataset's name: the path that
// every file name of the index extends.
std::u16string BuildRouteIndexBasePath(std::u16string_view folder, std::u16string_view datasetName);

}  // namespace meridane
