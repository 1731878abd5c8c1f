#pragma once

// Building the class definitions of a solve context from a solver's schema tables, and the pieces of a
// context that do not depend on a solver's settings: the shape field with its geometry definition, the grid
// size drawn from a network's extent, the classes' display names, the class definitions of a context's
// classes, its agents and whether it holds three-dimensional shapes. Every object is the host's, created by
// its class identifier; a failure releases what was made so far and leaves the out-pointer null.

#include <array>
#include <cstdint>
#include <string_view>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "platform/com/types.h"

#include "solver/SchemaFactory.h"
#include "solver/SchemaTables.h"

namespace meridane {

// The three grid sizes of a shape field; a zero size is no grid.
using GridSizes = std::array<double, 3>;

// The measure precision of route polylines (units per measure unit) used when the registry holds none or
// holds a text that is not a positive finite number.
inline constexpr double kDefaultRouteMDomainPrecision = 10000.0;

// The agent name of the library's dissolve-path agent, the one agent a context always takes.
inline constexpr const char16_t* kDissolvePathAgentName = u"DissolvePath";

// The first grid size from an extent: 0 for an empty extent or one without width or height; 1000 without a
// coordinate system (or one without units); else a 89th of the larger side, raised to at least 4000
// meters. The second and third sizes stay 0.
[[nodiscard]] HRESULT ComputeGridSize(IEnvelope* extent, GridSizes* sizes) noexcept;

// "RouteMDomainPrecision" of HKEY_CURRENT_USER "Software\ZANT\Meridane" as a positive finite number, else
// kDefaultRouteMDomainPrecision.
double ReadRouteMDomainPrecision() noexcept;

// The "Shape" field (nullable, editable) of a geometry type over a copy of the spatial reference, with one
// grid per non-zero size. A measure-aware polyline takes the route measure domain; a polygon whose
// reference is not of high precision gets its XY domain enlarged by a quarter about its centre.
[[nodiscard]] HRESULT CreateShapeField(LONG geometryType,
                                       bool zAware,
                                       bool measureAware,
                                       ISpatialReference* reference,
                                       const GridSizes& gridSizes,
                                       IField** field) noexcept;

// The class definition of one class record at a version: its identity and counts, "ObjectID", "Shape"
// (Z-aware on a three-dimensional network for points and polylines other than PolylineBarriers) and the
// selected rows with their domains, with their usage flags. With an existing class of that name, its extra
// fields, its default values and its per-field objects are carried over. E_UNEXPECTED (1054) for a version
// below the record's minimum or a class identifier that does not fit the geometry type.
[[nodiscard]] HRESULT CreateClassDefinition(const ClassDefinitionRecord& record,
                                            int32_t version,
                                            LONG networkDimensionality,
                                            const GridSizes& gridSizes,
                                            ISpatialReference* reference,
                                            const DomainList& domains,
                                            IUnknown* existingClass,
                                            IClassDefinition** definition) noexcept;

// The class definitions of every record the version selects, in descriptor order, in a new named set under
// the class names. With a network dataset its dimensionality, extent (else its "North America" extent)
// and "SourceID" domain are used; existing classes (may be null) give the classes to carry over.
[[nodiscard]] HRESULT CreateClassDefinitionSet(const SchemaDescriptor& descriptor,
                                               int32_t version,
                                               ISpatialReference* reference,
                                               INetworkDataset* network,
                                               IClassContainer* existingClasses,
                                               INamedSet** definitions) noexcept;

// Stores domains in a workspace that supports domains: each domain the workspace holds no equal of is renamed
// to a free name and added. With refreshOnce the workspace's domains are refreshed and searched again the
// first time a domain is missing. S_FALSE when the workspace holds no domains.
[[nodiscard]] HRESULT AddDomainsToWorkspace(const DomainList& domains,
                                            IWorkspaceDomains* workspace,
                                            bool refreshOnce) noexcept;

// What every solver's CreateContext hands out: the class definitions of the descriptor at the current
// schema version over a new unknown coordinate system, without a network. A null out-pointer is E_POINTER
// (1473).
[[nodiscard]] HRESULT CreateContextDefinitions(const SchemaDescriptor& descriptor,
                                               INamedSet** definitions) noexcept;

// The display-name message of a class of a solver: the barrier classes of any solver, then the solver's
// own classes; 0 when the class has none. Names compare exactly.
uint16_t ClassDisplayNameId(std::u16string_view solverName, std::u16string_view className) noexcept;

// Sets the class's display name (alias) from the table above. E_INVALIDARG without an error for an empty
// class name, S_FALSE for an empty solver name; a class without a text keeps its display name.
[[nodiscard]] HRESULT SetClassDisplayName(IUnknown* table,
                                          std::u16string_view className,
                                          std::u16string_view solverName) noexcept;

// A new named set with the definition of every class of the context, in container order, under the class
// names, as the store answers them.
[[nodiscard]] HRESULT GetContextClassDefinitions(ISolveContext* context,
                                                 IPerClassStore* store,
                                                 INamedSet** definitions) noexcept;

// Adds the solver agents to the context's agents collection under their names: every class registered in
// the solver-agent category that reports it applies to the solver (the dissolve-path agent always), each
// initialised with the solver (its controlling IUnknown).
[[nodiscard]] HRESULT AddContextAgents(IUnknown* solver, ISolveContext* context) noexcept;

// Whether a feature class of the context has a Z-aware shape field; the first one found ends the search.
// E_INVALIDARG (1052) for a null context, E_POINTER (1473) for a null flag.
[[nodiscard]] HRESULT IsThreeDimensionalContext(ISolveContext* context, bool* threeDimensional) noexcept;

}  // namespace meridane
