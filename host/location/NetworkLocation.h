#pragma once

// A location on a network source feature: source id, feature OID, the position along the feature (a fraction
// in the digitised direction) and the side of the edge. Stored values only; IsLocated answers SourceID >= 1,
// SourceOID >= 1 and 0 <= PosAlong <= 1 and checks no element exists (the library reports missing ones). The
// locator and the location rows hand out new ones; callers copy them through IClone. One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/traversal.h"
#include "platform/com/interfaces.h"

namespace host {

// The four values of a network location. The defaults are an unlocated location.
struct NetworkLocationValues {
    LONG sourceId = -1;
    LONG sourceOid = -1;
    double posAlong = -1.0;
    LONG side = SideOfEdge::kRight;

    bool IsLocated() const noexcept {
        return sourceId >= 1 && sourceOid >= 1 && posAlong >= 0.0 && posAlong <= 1.0;
    }

    bool operator==(const NetworkLocationValues&) const noexcept = default;
};

// The values of any network location; failures of its getters are returned as they failed.
HRESULT ReadNetworkLocation(INetworkLocation* location, NetworkLocationValues* values) noexcept;

// A new network location holding values into *location; E_OUTOFMEMORY (raised) when it cannot be made.
HRESULT MakeNetworkLocation(const NetworkLocationValues& values, INetworkLocation** location) noexcept;

class NetworkLocation final : public HostObject<NetworkLocation, INetworkLocation, IClone> {
public:
    NetworkLocation() noexcept = default;
    ~NetworkLocation() = default;

    const NetworkLocationValues& Values() const noexcept { return values_; }

    void SetValues(const NetworkLocationValues& values) noexcept { values_ = values; }

    // INetworkLocation
    HRESULT get_SideOfEdge(LONG* side) noexcept override;
    HRESULT get_IsLocated(VARIANT_BOOL* located) noexcept override;
    HRESULT put_SourceID(LONG id) noexcept override;
    HRESULT get_SourceID(LONG* id) noexcept override;
    HRESULT put_SourceOID(LONG oid) noexcept override;
    HRESULT get_SourceOID(LONG* oid) noexcept override;
    HRESULT put_PosAlong(double position) noexcept override;
    HRESULT get_PosAlong(double* position) noexcept override;
    HRESULT put_SideOfEdge(LONG side) noexcept override;

    // IClone: Assign and IsEqual take any network location.
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    NetworkLocationValues values_;
};

}  // namespace host
