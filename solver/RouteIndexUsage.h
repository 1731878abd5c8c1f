#pragma once

// Whether a prebuilt route index of the network dataset can serve a solve. The index lives in the
// dataset's route-index folder: the workspace path, "/", the dataset's name and ".rix" for a folder-like
// workspace, else the workspace path cut at its last "." followed by ".rix". A network without that folder,
// or one that is not built, has no usable index; explanatory notes go to the message list only when the
// setting LogIndexUsage is above 0. This build has no route-index files reader, so a network with the
// folder also ends the check with no candidate.

#include <cstdint>
#include <string>
#include <vector>

#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

#include "solver/SolverSettingsLookup.h"

namespace meridane {

using RouteIndexIdList = std::vector<uint32_t, platform::mem::Allocator<uint32_t>>;

// The note added when the network has no route-index folder.
inline constexpr const char16_t* kNoRouteIndexFilesNote =
    u"This network does not have any route index files.";
inline constexpr const char16_t* kUnbuiltNetworkNote =
    u"The network is unbuilt, requiring a rebuild and re-index.";

// The route-index folder of the network dataset; E_INVALIDARG for a null dataset or one without a
// workspace, E_OUTOFMEMORY when the path cannot be built.
[[nodiscard]] HRESULT GetRouteIndexFolderPath(INetworkDataset* network, std::u16string* path) noexcept;

// Empties both lists, then checks the dataset's route-index folder and build state. Every reason not to use
// an index ends the check with S_OK and empty lists (or the failure of adding its note); a non-empty first
// list means an index serves the solve. settings gives LogIndexUsage; messages may be null.
[[nodiscard]] HRESULT CheckRouteIndexUsage(const SolverSettingsLookup& settings,
                                           INetworkDataset* network,
                                           IGPMessages* messages,
                                           RouteIndexIdList* first,
                                           RouteIndexIdList* second) noexcept;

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
