/*
 * Decides whether a route index stored beside a network can serve a solve, and which of its layers
 * to use. CheckRouteIndexUsage is the gate: it finds the folder, requires a built network, opens
 * the index through the registry, then compares build time and travel mode, stopping at the first
 * step that does not hold. A solve without a usable index is a normal outcome, reported as S_OK
 * with an entry of -1, so callers must test the entry as well as the HRESULT.
 * MatchRouteIndexLayers picks layers from paired id lists, and AddRouteIndexDecisionNote tells the
 * user what was decided.
 */
#include "solver/RouteIndexUsage.h"

#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/travel_mode_comparison.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

constexpr std::u16string_view kFolderExtension = u".rix";

// Adds the note when logging is on.
HRESULT NoteWhenLogging(bool logging, const char16_t* text, IGPMessages* messages) noexcept {
    // With logging off the message list is not touched, so callers can return this result directly
    // as their own.
    if (!logging) {
        return S_OK;
    }
    HxCore::BString note;
    const HRESULT hr = note.Assign(text);
    return FAILED(hr) ? hr : AddMessageTo(note, messages);
}

bool IsDirectory(std::u16string_view path) noexcept {
    try {
        std::error_code error;
        // The error_code overload does not throw for a missing or unreadable path; it returns
        // false, and the caller then treats the network as one without an index.
        return std::filesystem::is_directory(platform::text::ToUtf8(path), error);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// Derives the folder from where the network is stored. In a folder-like workspace "/data/roads"
// the network "Streets" gives "/data/roads/Streets.rix"; a workspace that is the file
// "/data/roads.db" gives "/data/roads.rix", without the network's name. *path is written only on
// success.
HRESULT GetRouteIndexFolderPath(INetworkDataset* network, std::u16string* path) noexcept {
    ComPtr<IDatasetView> view;
    if (!network || !path || FAILED(network->QueryInterface(IID_PPV_ARGS(view.GetAddressOf())))) {
        return E_INVALIDARG;
    }
    ComPtr<IWorkspace> workspace;
    HRESULT hr = view->get_Workspace(workspace.GetAddressOf());
    // A workspace that cannot be had is answered with E_INVALIDARG whatever the call returned,
    // whereas the property reads below pass on their own failure.
    if (FAILED(hr) || !workspace) {
        return E_INVALIDARG;
    }
    HxCore::BString folder;
    HxCore::BString name;
    VARIANT_BOOL folderLike = VARIANT_FALSE;
    hr = workspace->get_PathName(&folder);
    if (SUCCEEDED(hr)) {
        hr = workspace->get_IsFolderLike(&folderLike);
    }
    if (SUCCEEDED(hr)) {
        hr = network->get_Name(&name);
    }
    if (FAILED(hr)) {
        return hr;
    }
    try {
        std::u16string built(folder.View());
        if (folderLike == VARIANT_TRUE) {
            built.append(u"/").append(name.View());
        } else if (const size_t dot = built.find_last_of(u'.'); dot != std::u16string::npos) {
            built.resize(dot);
        }
        built.append(kFolderExtension);
        *path = std::move(built);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Returns S_FALSE for a null network and S_OK otherwise, even when no index could be opened; only
// *entry tells the two apart. Out of memory and a path that cannot be derived are returned as
// failures.
HRESULT OpenRouteIndexForNetwork(const SolverSettingsLookup& settings,
                                 INetworkDataset* network,
                                 IGPMessages* messages,
                                 int32_t* entry) noexcept {
    *entry = -1;
    if (!network) {
        return S_FALSE;
    }
    std::u16string folder;
    HxCore::BString name;
    HRESULT hr = GetRouteIndexFolderPath(network, &folder);
    if (SUCCEEDED(hr)) {
        hr = network->get_Name(&name);
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<std::u16string> reasons;
    try {
        // The process keeps each index it opens under its path: a relative path would name another
        // folder once the working folder changes.
        std::error_code error;
        const std::filesystem::path absolute =
            std::filesystem::absolute(std::filesystem::path(platform::text::ToUtf8(folder)), error);
        if (!error) {
            // Normalising works on the text alone: "/data/./roads.rix" and "/data/x/../roads.rix"
            // both become "/data/roads.rix" and so share one path in the registry. If no absolute
            // path can be formed, the folder is used as it was derived.
            folder = platform::text::FromUtf8(absolute.lexically_normal().string());
        }
        *entry = OpenRouteIndex(BuildRouteIndexBasePath(folder, name.View()), reasons);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        // The registry reports what it can in reasons; anything else leaves the index closed.
        *entry = -1;
    }
    // Reached whether or not the index opened, so the reasons for a refusal get to the user when
    // the setting is at least 1.
    if (messages && settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) >= 1) {
        for (const std::u16string& reason : reasons) {
            if (FAILED(hr = NoteWhenLogging(true, reason.c_str(), messages))) {
                return hr;
            }
        }
    }
    return S_OK;
}

namespace {

// The notes of a solve whose travel mode no indexed one matches: the header, then per mismatching mode a
// line naming it, its reasons and a rule.
HRESULT NoteMismatches(const TravelModeExplanations& explanations, IGPMessages* messages) noexcept {
    HRESULT hr = NoteWhenLogging(true, kNoMatchingTravelModeNote, messages);
    try {
        // Each loop condition tests hr first, so the first note that cannot be added ends the
        // whole listing and its failure is returned. Modes are numbered from 0, as in: Indexed
        // travel mode 0: "Driving".
        for (size_t k = 0; SUCCEEDED(hr) && k < explanations.size(); ++k) {
            const std::u16string header = u"  Indexed travel mode " +
                                          platform::text::FromUtf8(std::to_string(k)) + u": \"" +
                                          explanations[k].first + u"\"";
            hr = NoteWhenLogging(true, header.c_str(), messages);
            for (size_t i = 0; SUCCEEDED(hr) && i < explanations[k].second.size(); ++i) {
                hr = NoteWhenLogging(true, explanations[k].second[i].c_str(), messages);
            }
            if (SUCCEEDED(hr)) {
                hr = NoteWhenLogging(true, std::u16string(72, u'-').c_str(), messages);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return hr;
}

}  // namespace

// The order of the checks matters: the cheap ones come before the index is opened, and the entry
// can be read only once it is open.
HRESULT CheckRouteIndexUsage(const SolverSettingsLookup& settings,
                             INetworkDataset* network,
                             IUnknown* solver,
                             IGPMessages* messages,
                             int32_t* entry,
                             RouteIndexIdList* first,
                             RouteIndexIdList* second) noexcept {
    // The outputs are reset before anything can fail, so each early return below leaves the state
    // that means no index.
    first->clear();
    second->clear();
    *entry = -1;
    const bool logging = settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) >= 1;
    std::u16string folder;
    HRESULT hr = GetRouteIndexFolderPath(network, &folder);
    // Only out of memory is passed on. Other failures, a null network among them, count as having
    // no index files and end at the next check, so the code after it can use the network directly.
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr) || !IsDirectory(folder)) {
        return NoteWhenLogging(logging, kNoRouteIndexFilesNote, messages);
    }
    // The variable starts as unbuilt, and a state that cannot be read is handled like an unbuilt
    // network.
    LONG state = host::BuildState::kUnbuilt;
    if (FAILED(network->get_BuildState(&state)) || state != host::BuildState::kBuilt) {
        return NoteWhenLogging(logging, kUnbuiltNetworkNote, messages);
    }
    int32_t slot = -1;
    // No note is added here, since OpenRouteIndexForNetwork has already given its reasons.
    if (FAILED(hr = OpenRouteIndexForNetwork(settings, network, messages, &slot)) || hr == S_FALSE ||
        slot < 0) {
        return hr;
    }
    ULONG buildTime = 0;
    if (FAILED(network->get_BuildTime(&buildTime))) {
        return E_UNEXPECTED;
    }
    const RouteIndexEntry& index = RouteIndexRegistry::Instance().Entry(slot);
    // An index made for another build of the network is not used. Both times are cut to unsigned
    // 32 bits first, so a difference in width or sign between the two types does not count as a
    // mismatch.
    if (static_cast<uint32_t>(index.travel_modes.build_time) != static_cast<uint32_t>(buildTime)) {
        return NoteWhenLogging(logging, kBuildTimeMismatchNote, messages);
    }
    std::vector<uint64_t> firstWeights;
    std::vector<uint64_t> secondWeights;
    TravelModeExplanations explanations;
    bool matched = false;
    try {
        matched = CompareWithIndexedTravelModes(index.travel_modes, solver, firstWeights, secondWeights,
                                                explanations);
        if (matched) {
            for (const uint64_t id : firstWeights) {
                first->push_back(static_cast<uint32_t>(id));
            }
            for (const uint64_t id : secondWeights) {
                second->push_back(static_cast<uint32_t>(id));
            }
        }
    } catch (const std::bad_alloc&) {
        // The lists may be partly filled when memory runs out, so they are emptied to agree with
        // the entry of -1.
        first->clear();
        second->clear();
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        // A travel mode the comparison cannot read matches nothing.
        first->clear();
        second->clear();
        matched = false;
    }
    // The only place where the entry is set; an entry of 0 or above therefore comes with the id
    // lists of the match.
    if (matched) {
        *entry = slot;
        return S_OK;
    }
    return logging ? NoteMismatches(explanations, messages) : S_OK;
}

// Entry k of one id list belongs to entry k of the other. With weights {10, 11, 12} and attributes
// {3, 5, 8}, solving on {8, 3} gives layers {12, 10}, in the order of the solve attributes. It is
// all or nothing: one attribute without a partner empties the result.
bool MatchRouteIndexLayers(const RouteIndexIdList& weightIds,
                           const RouteIndexIdList& attributeIds,
                           std::span<const int32_t> solveAttributes,
                           std::vector<uint32_t>* layers) noexcept {
    layers->clear();
    if (solveAttributes.empty() || solveAttributes.size() > kMaxRouteIndexLayers) {
        return false;
    }
    try {
        for (const int32_t attribute : solveAttributes) {
            size_t k = 0;
            // The search stops at the shorter list and takes the first match. Comparing in 64 bits
            // keeps a negative attribute from equalling a large unsigned id, such as -1 and
            // 4294967295.
            while (k < attributeIds.size() && k < weightIds.size() &&
                   static_cast<int64_t>(attributeIds[k]) != attribute) {
                ++k;
            }
            if (k >= attributeIds.size() || k >= weightIds.size() || attribute < 0) {
                layers->clear();
                return false;
            }
            layers->push_back(weightIds[k]);
        }
    } catch (const std::bad_alloc&) {
        layers->clear();
        return false;
    }
    return true;
}

// With logging on, one of three notes is added; with logging off, only an available index that the
// analysis disables is mentioned. *inUse is input and output: on entry whether an index is
// available, on return whether the solve may use it.
HRESULT AddRouteIndexDecisionNote(IGPMessages* notes, bool logging, bool ignore, bool* inUse) noexcept {
    const char16_t* note = nullptr;
    if (logging) {
        note = !*inUse ? u"The route index was not used."
                       : (ignore ? u"Route Index was available but is disabled for this analysis."
                                 : u"The route index was used.");
    } else if (ignore && *inUse) {
        note = u"Route Index was available but is disabled for this analysis.";
    }
    if (note) {
        HxCore::BString text;
        HRESULT hr = text.Assign(note);
        if (SUCCEEDED(hr)) {
            hr = AddMessageTo(text, notes);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Cleared only after the note is chosen, because the text depends on whether an index had been
    // available. If adding the note fails, *inUse keeps its old value.
    if (ignore) {
        *inUse = false;
    }
    return S_OK;
}

}  // namespace meridane
