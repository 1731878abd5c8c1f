#pragma once

// The session over the service area solver: the shared solver settings, then its default breaks, travel
// direction, lines (shape, split at breaks, overlap, source fields), polygons (kind, rings or disks,
// merged, overlap, sources left out, trimming) and traversal result through ITQServiceAreaSolver2.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

#include "servicearea/ServiceAreaInterfaces.h"
#include "tools/TQSolverSession.h"

namespace meridane::tools {

struct ServiceAreaSettings {
    // The solver's DefaultBreaks; empty: the solver's (those of the impedance's units).
    std::vector<double> defaultBreaks;
    // TravelDirection: 0 from the facilities, 1 to them; unset: the solver's (from them).
    std::optional<int> travelDirection;
    // OutputLines: 0 none, 2 true shape, 3 true shape with measures.
    int outputLines = 2;
    bool splitLinesAtBreaks = false;
    bool overlapLines = true;
    bool sourceInformation = true;
    // OutputPolygons: 0 none, 1 simplified, 2 detailed.
    int outputPolygons = 1;
    bool splitPolygonsAtBreaks = true;
    bool mergePolygons = false;
    bool overlapPolygons = true;
    // ExcludeSourcesFromPolygons: network source names.
    std::vector<std::u16string> excludedSources;
    // TrimPolygonDistance and its linear unit code; unset: the solver's (100 metres).
    std::optional<double> trimDistance;
    int trimDistanceUnits = 9;
    bool trimOuterPolygon = true;
    bool traversal = false;
};

class ServiceAreaSession : public TQSolverSession {
public:
    explicit ServiceAreaSession(const ServiceAreaSettings& settings)
        : TQSolverSession(u"ServiceArea"),
          settings_(settings) {}

    // Null when the object is not a service area solver.
    static std::unique_ptr<ServiceAreaSession> Create(IUnknown* solver, const ServiceAreaSettings& settings);

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    ServiceAreaSettings settings_;
    ComPtr<ITQServiceAreaSolver2> serviceArea_;
};

}  // namespace meridane::tools
