/*
 * Maps base paths to integer slots and keeps the loaded indexes behind them. An open looks the
 * path up first and, on a miss, fills a fresh entry from disk, which joins the vector only after
 * every required step of the load succeeded. The slot is the entry's position in that vector, so
 * the vector and the path map must grow together. One mutex covers both.
 */
#include "routeindex/RouteIndexRegistry.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/text/utf.h"

#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

std::u16string FilePath(std::u16string_view basePath, std::u16string_view extension) {
    std::u16string path(basePath);
    path.append(extension);
    return path;
}

// A failed query, such as one on an unreadable folder, comes back as false through the error code,
// so callers report it like a missing file.
bool FileExists(const std::u16string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::text::ToUtf8(path), error);
}

}  // namespace

RouteIndexRegistry::RouteIndexRegistry() {
    // OpenRouteIndex stops at this capacity, so its push_back never has to reallocate.
    entries_.reserve(kCapacity);
}

RouteIndexRegistry& RouteIndexRegistry::Instance() noexcept {
    // Never destroyed: its travel-mode objects belong to the host, whose library may be gone by the time
    // static objects are destroyed at exit; the system unmaps the views when the process ends.
    static RouteIndexRegistry* const registry = new RouteIndexRegistry;
    return *registry;
}

int32_t RouteIndexRegistry::OpenRouteIndex(std::u16string_view basePath,
                                           std::vector<std::u16string>& messages) {
    // Held during the load too: a second thread opening the same path waits, then finds the
    // finished slot instead of loading again.
    const std::lock_guard lock(mutex_);
    const std::u16string key(basePath);
    if (const auto found = slots_.find(key); found != slots_.end()) {
        return found->second;
    }
    // Checked after the lookup, so a full registry still returns the slots of indexes already
    // open.
    if (entries_.size() >= kCapacity) {
        return -1;
    }
    auto entry = std::make_unique<RouteIndexEntry>();
    if (!LoadRouteIndexFiles(*entry, key, messages)) {
        return -1;
    }
    const auto slot = static_cast<int32_t>(entries_.size());
    entries_.push_back(std::move(entry));
    try {
        slots_.emplace(key, slot);
    } catch (...) {
        // Without this the entry would keep a slot that no path leads to, and a retry would load
        // the index twice.
        entries_.pop_back();
        throw;
    }
    return slot;
}

const RouteIndexEntry& RouteIndexRegistry::Entry(int32_t slot) const {
    const std::lock_guard lock(mutex_);
    if (slot < 0 || static_cast<size_t>(slot) >= entries_.size()) {
        throw std::out_of_range("invalid route index slot");
    }
    return *entries_[static_cast<size_t>(slot)];
}

size_t RouteIndexRegistry::Size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

int32_t OpenRouteIndex(std::u16string_view basePath, std::vector<std::u16string>& messages) {
    return RouteIndexRegistry::Instance().OpenRouteIndex(basePath, messages);
}

bool LoadRouteIndexFiles(RouteIndexEntry& entry,
                         std::u16string_view basePath,
                         std::vector<std::u16string>& messages) {
    const std::u16string failure = platform::text::FromUtf8(RouteIndexRegistry::kFailureMessage);
    const std::u16string travelModes = FilePath(basePath, kTravelModesExtension);
    if (!FileExists(travelModes)) {
        messages.push_back(failure);
        return false;
    }
    try {
        (void)ReadIndexedTravelModes(entry.travel_modes, travelModes);
    } catch (const std::exception& error) {
        messages.push_back(platform::text::FromUtf8(error.what()));
        return false;
    }
    const std::u16string idMap = FilePath(basePath, kIdMapExtension);
    if (!FileExists(idMap)) {
        messages.push_back(failure);
        return false;
    }
    try {
        // A throw here can leave the entry partly filled; OpenRouteIndex then discards it whole.
        entry.id_map.load(idMap);
        LoadRouteIndexGraph(entry.graph, basePath);
    } catch (...) {
        messages.push_back(failure);
        return false;
    }
    return true;
}

void LoadRouteIndexGraph(Memory_mapped_graph& graph, std::u16string_view basePath) {
    graph.load(basePath);
    // Whether the order was mapped does not decide the load.
    (void)graph.load_order(FilePath(basePath, kOrderExtension));
}

std::u16string BuildRouteIndexBasePath(std::u16string_view folder, std::u16string_view datasetName) {
    std::u16string path(folder);
    // Testing for empty first keeps back() off an empty string; an empty folder with "net" gives
    // "/net".
    if (path.empty() || path.back() != u'/') {
        path.push_back(u'/');
    }
    path.append(datasetName);
    return path;
}

}  // namespace meridane
