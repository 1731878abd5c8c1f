#pragma once

// A solve context on a test network, built through COM as the library builds its own: the model published
// as a network dataset, a context made by CLSID and initialised on it, classes made from class definitions
// and added to the context's container, point and line rows inserted and located through the context's
// locating object, and forward stars made by the network. Every step answers an HRESULT, so that tests assert
// on it and benchmarks or the command-line host can use the same steps.
//
// The solver suites test against this real in-memory host, failures and cancellation included through its
// hooks (host::testing::FailAt, CancelTracker::StopAfter), and use fakes only for what the host cannot
// produce.

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/traversal.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkModel.h"
#include "platform/com/unknown.h"

namespace host::testing {

// A named point for a point-location class.
struct NamedPoint {
    std::u16string_view name;
    double x = 0.0;
    double y = 0.0;
};

// A named line for a line-and-polygon class: its vertices as x, y pairs.
struct NamedLine {
    std::u16string_view name;
    std::span<const double> xy;
};

// What locating one row found.
struct LocatedRow {
    LONG oid = 0;
    bool located = false;
    LONG sourceId = -1;
    LONG sourceOid = -1;
    double position = -1.0;
    LONG side = 0;
    double snapX = 0.0;
    double snapY = 0.0;
    // From the row's point to the snapped point in metres: on a geographic network the great circle, as the
    // DistanceToNetworkInMeters field holds it.
    double distance = 0.0;
};

class ContextFixture {
public:
    // Publishes the model as the dataset datasetName (in a memory workspace of its own) and makes a
    // context named contextName bound to it.
    static HRESULT Create(std::shared_ptr<const NetworkModel> model,
                          std::u16string_view contextName,
                          std::u16string_view datasetName,
                          std::unique_ptr<ContextFixture>* fixture) noexcept;

    // The same on a generated grid or on a DIMACS graph (with optional coordinates); E_INVALIDARG when the
    // network cannot be made.
    static HRESULT CreateOnGrid(const GridSpec& layout,
                                const GridOptions& options,
                                std::u16string_view contextName,
                                std::unique_ptr<ContextFixture>* fixture) noexcept;
    static HRESULT CreateOnDimacs(const std::filesystem::path& graph,
                                  const std::filesystem::path& coordinates,
                                  std::u16string_view contextName,
                                  std::unique_ptr<ContextFixture>* fixture) noexcept;

    const std::shared_ptr<const NetworkModel>& Model() const noexcept { return model_; }

    // Publishes a new build of the network into the dataset (host::RebuildNetworkDataset), which Model()
    // answers from then on; on failure nothing changes.
    HRESULT Rebuild(std::shared_ptr<const NetworkModel> rebuilt) noexcept;

    ISolveContext* Context() const noexcept { return context_.Get(); }

    INetworkDataset* Dataset() const noexcept { return dataset_.Get(); }

    // Class definitions. A point-location class ("Stops", "Facilities") has ObjectID, Shape (points),
    // Name, SourceID, SourceOID, PosAlong, SideOfEdge, SnapX, SnapY, SnapZ and DistanceToNetworkInMeters; a
    // line-and-polygon class ("PolylineBarriers") has ObjectID, Shape (polylines, or polygons), Name and
    // the "Locations" blob. Both are input classes.
    static HRESULT MakePointLocationDefinition(std::u16string_view name,
                                               IClassDefinition** definition) noexcept;
    static HRESULT MakeLineAndPolygonDefinition(std::u16string_view name,
                                                LONG geometryType,
                                                IClassDefinition** definition) noexcept;

    // Makes the class from the definition through the context and adds it to the container under the
    // definition's name.
    HRESULT AddClass(IClassDefinition* definition, ITable** table) noexcept;
    HRESULT AddPointLocationClass(std::u16string_view name, ITable** table) noexcept;
    HRESULT AddLineAndPolygonClass(std::u16string_view name, LONG geometryType, ITable** table) noexcept;

    // Inserts one row per point (Name and Shape) through a buffered insert cursor, flushed at the end;
    // oids (may be null) receives their object ids in order.
    static HRESULT InsertPoints(ITable* table,
                                std::span<const NamedPoint> points,
                                std::vector<LONG>* oids) noexcept;

    // Locates every row of a point-location class through the context's locating object, in object-id
    // order: writes its network location (unlocated when nothing is near) and, when found, its snap
    // fields (DistanceToNetworkInMeters in metres, whatever the network's units), and stores it. rows (may
    // be null) receives what was found.
    HRESULT LocateRows(ITable* table, std::vector<LocatedRow>* rows) noexcept;

    // Inserts one polyline row per line (Name and Shape) through a buffered insert cursor, flushed at the
    // end; oids (may be null) receives their object ids in order.
    static HRESULT InsertLines(ITable* table,
                               std::span<const NamedLine> lines,
                               std::vector<LONG>* oids) noexcept;

    // Locates every row of a line-and-polygon class through the context's locating object, in object-id
    // order, and writes the ranges found into its "Locations" blob. located (may be null) receives the
    // number of rows whose ranges are located.
    HRESULT LocateRangeRows(ITable* table, LONG* located) noexcept;

    // The attribute of that name (case-insensitive), through the dataset.
    HRESULT Attribute(std::u16string_view name, INetworkAttribute** attribute) const noexcept;

    // A new forward star made by the dataset's network interface.
    HRESULT CreateForwardStar(IForwardStar** forwardStar) const noexcept;

private:
    ContextFixture() noexcept = default;

    std::shared_ptr<const NetworkModel> model_;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<ISolveContext> context_;
};

}  // namespace host::testing
