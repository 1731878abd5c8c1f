#pragma once

// The session over the route solver: the shared solver settings, then its sequence, time-window, output-line
// and traversal settings through ITQRouteSolver and whether the stops' time windows are UTC.

#include <memory>
#include <optional>

#include "platform/com/unknown.h"

#include "solver/interfaces/route_solver.h"
#include "tools/TQSolverSession.h"

namespace meridane::tools {

struct RouteSettings {
    bool findBestSequence = false;
    // Unset: the solver's (both kept).
    std::optional<bool> preserveFirstStop;
    std::optional<bool> preserveLastStop;
    bool useTimeWindows = false;
    // The stops' TimeWindowStart and TimeWindowEnd are UTC.
    bool timeWindowsUtc = false;
    bool traversal = false;
};

class RouteSession : public TQSolverSession {
public:
    explicit RouteSession(const RouteSettings& settings) : TQSolverSession(u"Route"), settings_(settings) {}

    // Null when the object is not a route solver.
    static std::unique_ptr<RouteSession> Create(IUnknown* solver, const RouteSettings& settings);

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    RouteSettings settings_;
    ComPtr<ITQRouteSolver> route_;
    ComPtr<ITQTimeAwareSolverSettings3> time_;
};

}  // namespace meridane::tools
