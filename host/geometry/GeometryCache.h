#pragma once

// The host's geometry cache: the shapes of chosen features of one feature class, of the geometry type its
// definition gives, loaded at once and handed out by object id. Initialize binds the definition (and empties
// the cache); each Load replaces what an earlier one loaded. The attached cancel tracker is polled once per
// feature while loading, and a cancelled load leaves the cache as it was. Shapes are copied when loaded and
// again when handed out. One thread at a time.

#include "host/core/HostObject.h"
#include "host/geometry/GeometryLoader.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/unknown.h"

namespace host {

class GeometryCache final : public HostObject<GeometryCache, IGeometryCache> {
public:
    // The only reserved value Initialize takes.
    static constexpr LONG kReserved = -1;

    GeometryCache() noexcept = default;
    ~GeometryCache() = default;

    // IGeometryCache
    // E_INVALIDARG for a reserved value other than kReserved.
    HRESULT Initialize(IGeometryDef* definition, LONG reserved) noexcept override;
    // null detaches the tracker.
    HRESULT putref_TrackCancel(ITrackCancel* tracker) noexcept override;
    // E_FAIL before Initialize; E_INVALIDARG for a class whose shape type is not the definition's; E_ABORT
    // when the tracker stops the load.
    HRESULT Load(IFeatureClass* featureClass, IOidSet* oids) noexcept override;
    // A copy; S_FALSE with null for an id that was not loaded.
    HRESULT GetGeometry(LONG oid, IGeometry** geometry) noexcept override;

private:
    ComPtr<IGeometryDef> definition_;
    LONG geometryType_ = ShapeType::kNull;
    ComPtr<ITrackCancel> tracker_;
    ShapesByOid shapes_;
};

}  // namespace host
