// libFuzzer target: route-index file sets with one file replaced by the input. The first byte picks the
// file, the rest is its content. A set that loads is then read through every accessor at every id its
// counts allow (up to a bound): any read outside a mapped view faults under the sanitizers.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "platform/text/utf.h"

#include "routeindex/RouteIndexRegistry.h"
#include "tests/routeindex/SmallRouteIndex.h"

namespace {

// Writes one small file set per process, and for each input overwrites one file of it, loads the
// set, reads it if it loaded, and puts the old bytes back. The set is shared by all inputs, so
// without the restore a later input would meet files damaged by earlier ones. BasePath gives the
// common path, to which one of these extensions is added.
constexpr const char* kExtensions[] = {".tix",   ".iix", ".eix", ".wix",        ".aix.0",
                                       ".aix.1", ".lix", ".pix", ".graph.iperm"};
// Bounds the ids tried for each kind, so that a huge count in a replaced file cannot stall the
// run.
constexpr uint32_t kMostIds = 4096;

// The folder of the file set, written once per process.
const std::string& BasePath() {
    static const std::string base = [] {
        (void)host::RegisterClasses();
        // The process id keeps fuzzers running side by side from overwriting each other's files.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("meridane-ri-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return platform::text::ToUtf8(
            meridane::testing::WriteIndex(folder, meridane::testing::SmallRouteIndex()));
    }();
    return base;
}

void ReadEverything(const meridane::RouteIndexEntry& entry) {
    const meridane::Memory_mapped_graph& graph = entry.graph;
    std::vector<uint64_t> entries;
    std::vector<uint32_t> turns;
    // An exception is an accepted answer to a bad id. Each read is wrapped on its own, so one
    // throw does not skip the reads after it.
    const auto guarded = [](auto read) {
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    for (uint32_t kind = 0; kind < 5; ++kind) {
        // Goes one id past the count: a count of 10 tries ids 0 to 10.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(graph.count(kind) + 1, kMostIds));
        for (uint32_t id = 0; id < count; ++id) {
            const meridane::RouteIndexElement element{kind, id};
            for (uint32_t w = 0; w < 4; ++w) {
                guarded([&] { (void)graph.get_element_weight(element, w); });
                guarded([&] { (void)graph.get_element_label(element, w); });
            }
            guarded([&] { (void)graph.get_adjacencies(element, 0, entries); });
            guarded([&] { (void)graph.get_adjacencies(element, 1, entries); });
            // From here the reads ignore the kind, so the node, edge and turn look-ups also get
            // ids that come from another kind's count.
            guarded([&] { (void)graph.get_node_data(id); });
            guarded([&] { (void)graph.get_edge_data(id); });
            guarded([&] { (void)graph.get_turn_data(id); });
            guarded([&] { (void)graph.get_edge_turns(id, turns); });
            // The id is spread over the arguments: id 7 gives 1, 3 and 7.
            guarded([&] { (void)graph.get_path_weight_for_label(id & 1, id % 4, id); });
            guarded([&] { (void)entry.id_map.get_index_edge_id(id, (id & 1) != 0); });
            guarded([&] { (void)entry.id_map.get_index_junction_id(id); });
            guarded([&] { (void)entry.id_map.get_index_turn_id(id); });
            guarded([&] { (void)entry.id_map.get_network_edge_id(id); });
            guarded([&] { (void)entry.id_map.get_network_junction_id(id); });
            guarded([&] { (void)entry.id_map.get_network_turn_id(id); });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& base = BasePath();
    // With nine extensions, a first byte of 13 picks index 4, ".aix.0".
    const std::string file = base + kExtensions[data[0] % std::size(kExtensions)];
    const std::string original = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the load. An input of one byte leaves the file empty.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    {
        // This scope destroys the entry, and with it the mapped views, before the file beneath
        // them is truncated and rewritten.
        auto entry = std::make_unique<meridane::RouteIndexEntry>();
        std::vector<std::u16string> messages;
        if (meridane::LoadRouteIndexFiles(*entry, platform::text::FromUtf8(base), messages)) {
            ReadEverything(*entry);
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(original.data(), static_cast<std::streamsize>(original.size()));
    return 0;
}
