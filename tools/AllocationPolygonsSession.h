#pragma once

// The session of `meridane allocation-polygons`: the service area lines solve for its traversal result, then
// the library's allocation polygon generator over that result, with one range set per facility (its own
// breaks, else the default breaks; one set for all when merged). Only the polygons are written, as the class
// AllocationPolygons with FacilityID and Break, an empty polygon as a null geometry.

#include <memory>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "tools/ServiceAreaSession.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSession.h"

namespace meridane::tools {

struct AllocationPolygonsSettings {
    // Breaks of the facilities without their own (never empty).
    std::vector<double> defaultBreaks;
    bool overlap = true;
    bool merge = false;
    bool split = true;
    bool detailed = false;
    double trimMeters = 0.0;
    double generalization = 0.0;
};

class AllocationPolygonsSession final : public SolverSession {
public:
    // Null when the object is not a service area solver or the library has no generator.
    static std::unique_ptr<AllocationPolygonsSession> Create(IUnknown* solver,
                                                             const ServiceAreaSettings& serviceArea,
                                                             const AllocationPolygonsSettings& settings);

    HRESULT CreateContext(INetworkDataset* dataset, ISolveContext** context) override;
    HRESULT ApplySettings(const ResolvedSettings& settings) override;
    // The lines solve, then the generator; a failure of either is the solve's.
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancel,
                  VARIANT_BOOL* partial) override;

    bool WritesContextOutput() const override { return false; }

    std::vector<WrittenClass> WriteOwnOutput(ISolveContext* context,
                                             OutputFormat format,
                                             OutputFolder& folder) override;

private:
    explicit AllocationPolygonsSession(const AllocationPolygonsSettings& settings) : settings_(settings) {}

    HRESULT Generate(ISolveContext* context,
                     IGPMessages* messages,
                     ITrackCancel* cancel,
                     VARIANT_BOOL* partial);

    AllocationPolygonsSettings settings_;
    std::u16string impedance_;
    // The library outlives every object it made.
    SolverLibrary library_;
    std::unique_ptr<SolverSession> lines_;
    ComPtr<IAllocationPolygonGenerator> generator_;
    ComPtr<IEnumAllocationPolygon> polygons_;
};

}  // namespace meridane::tools
