#pragma once

// Whether a prebuilt route index of the network dataset can serve a solve. The index lives in the
// dataset's route-index folder: the workspace path, "/", the dataset's name and ".rix" for a folder-like
// workspace, else the workspace path cut at its last "." followed by ".rix"; its files extend the folder,
// "/" and the dataset's name. An index serves a solve when the folder exists, the network is built, the
// index opens, it was built for this build of the network and one of its travel modes matches the solver's.
// Explanatory notes go to the message list only when the setting LogIndexUsage is above 0.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

#include "solver/SolverSettingsLookup.h"

namespace meridane {

// The cost layers an index search computes at most.
inline constexpr size_t kMaxRouteIndexLayers = 3;

using RouteIndexIdList = std::vector<uint32_t, platform::mem::Allocator<uint32_t>>;

inline constexpr const char16_t* kNoRouteIndexFilesNote =
    u"This network does not have any route index files.";
inline constexpr const char16_t* kUnbuiltNetworkNote =
    u"The network is unbuilt, requiring a rebuild and re-index.";
inline constexpr const char16_t* kBuildTimeMismatchNote =
    u"The build time for current network does not match the build time for route index.";
inline constexpr const char16_t* kNoMatchingTravelModeNote =
    u"There is no indexed travel mode matching the current travel mode, mismatches include the following: ";

// The route-index folder of the network dataset; E_INVALIDARG for a null dataset or one without a
// workspace, E_OUTOFMEMORY when the path cannot be built.
[[nodiscard]] HRESULT GetRouteIndexFolderPath(INetworkDataset* network, std::u16string* path) noexcept;

// Opens the dataset's index in the process's registry (or finds it open): *entry gets its slot, or -1 when
// it cannot be opened; with LogIndexUsage the reasons go to messages, in order. S_FALSE for a null dataset.
[[nodiscard]] HRESULT OpenRouteIndexForNetwork(const SolverSettingsLookup& settings,
                                               INetworkDataset* network,
                                               IGPMessages* messages,
                                               int32_t* entry) noexcept;

// Empties both lists, then decides whether the dataset's index serves the solve of solver (an object with
// the solver's travel settings). Every reason not to use an index ends the check with S_OK and empty lists
// (or the failure of adding its note); on a match *entry is the index's slot, first gets the travel mode's
// weight ids (the impedance's first) and second the network attribute ids they were built from, in the same
// order. settings gives LogIndexUsage; messages may be null.
[[nodiscard]] HRESULT CheckRouteIndexUsage(const SolverSettingsLookup& settings,
                                           INetworkDataset* network,
                                           IUnknown* solver,
                                           IGPMessages* messages,
                                           int32_t* entry,
                                           RouteIndexIdList* first,
                                           RouteIndexIdList* second) noexcept;

// The index weight of each of the solve's attributes (impedance first, then the accumulated ones, each
// once), matched by network attribute id: the layers of an index search, in the order the solve writes its
// results. False, with layers empty, when some attribute has no weight or there are more attributes than an
// index search computes (three): such a solve cannot use the index.
[[nodiscard]] bool MatchRouteIndexLayers(const RouteIndexIdList& weightIds,
                                         const RouteIndexIdList& attributeIds,
                                         std::span<const int32_t> solveAttributes,
                                         std::vector<uint32_t>* layers) noexcept;

// The note of a solve's decision on the route index, after its checks: with logging, "The route index was
// not used." for an index not in use, else "Route Index was available but is disabled for this analysis."
// when ignore (IgnoreRouteIndex) is set, else "The route index was used."; without logging, the disabled
// note only for an index in use that ignore switches off. Then ignore takes the index out of use. A
// failure to add the note is returned before that.
[[nodiscard]] HRESULT AddRouteIndexDecisionNote(IGPMessages* notes,
                                                bool logging,
                                                bool ignore,
                                                bool* inUse) noexcept;

}  // namespace meridane
