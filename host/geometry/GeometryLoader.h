#pragma once

// The host's geometry loader: the shapes of chosen features of a feature class, loaded at once and then
// handed out by object id. Each Load replaces what an earlier one loaded, so one loader can serve one class
// after another. Shapes are copied when loaded and again when handed out, so neither the class nor a caller
// can change what the loader holds. One thread at a time.
//
// LoadShapes, CopyGeometry and CopyLoadedShape do the work for the loader and the geometry cache.

#include <functional>
#include <map>
#include <utility>

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace host {

using ShapesByOid = std::map<LONG,
                             ComPtr<IGeometry>,
                             std::less<>,
                             platform::mem::Allocator<std::pair<const LONG, ComPtr<IGeometry>>>>;

// Copies of the shapes of the features of featureClass whose object ids are in oids, into *shapes (replaced
// only on success). Ids the class has no row for, and features without a shape, are left out. tracker (may be
// null) is polled once per feature read; when it says stop the load ends with E_ABORT. Failures are raised
// with iid.
[[nodiscard]] HRESULT LoadShapes(IFeatureClass* featureClass,
                                 IOidSet* oids,
                                 ITrackCancel* tracker,
                                 REFIID iid,
                                 ShapesByOid* shapes) noexcept;

// A new copy of geometry (through IClone) into *copy; failures are raised with iid.
[[nodiscard]] HRESULT CopyGeometry(IGeometry* geometry, REFIID iid, IGeometry** copy) noexcept;

// GetGeometry of the loader and the geometry cache: a new copy of the shape loaded for oid into *geometry;
// S_FALSE with null for an id that was not loaded. Failures are raised with iid.
[[nodiscard]] HRESULT CopyLoadedShape(const ShapesByOid& shapes,
                                      LONG oid,
                                      REFIID iid,
                                      IGeometry** geometry) noexcept;

class GeometryLoader final : public HostObject<GeometryLoader, IGeometryLoader> {
public:
    GeometryLoader() noexcept = default;
    ~GeometryLoader() = default;

    // IGeometryLoader
    HRESULT Load(IFeatureClass* featureClass, IOidSet* oids) noexcept override;
    // A copy; S_FALSE with null for an id that was not loaded.
    HRESULT GetGeometry(LONG oid, IGeometry** geometry) noexcept override;

private:
    ShapesByOid shapes_;
};

}  // namespace host
