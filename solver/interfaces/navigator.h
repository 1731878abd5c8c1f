#pragma once

// The network navigator's interface, through which a host moves network locations along the network.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IForwardStar;
struct INetworkLocation;

struct ITQNavigator : IUnknown {
    MERIDANE_INTERFACE(ITQNavigator, "{DCB5E53F-5760-40C1-AC4E-6A2E07D8E346}");
    // Which ways a location can be left: mode 1 for a location on a junction source, 2 on an edge source.
    // along and against come in as the directions asked about and go out as those allowed; a location on a
    // closed part of its edge may be moved off it. S_OK; E_POINTER for a null flag.
    virtual HRESULT CheckTraversableDirections(INetworkLocation* location,
                                               LONG mode,
                                               VARIANT_BOOL* along,
                                               VARIANT_BOOL* against) noexcept = 0;  // slot 3
    // Moves the location by amount (impedance units) in direction (1 along the edge's digitisation, 2
    // against), following the road ahead; side 0 keeps the location's side. moved receives the amount
    // used. S_OK when the location moved, S_FALSE when it did not; E_POINTER for a null moved.
    virtual HRESULT MoveAlong(INetworkLocation* location,
                              LONG direction,
                              LONG side,
                              double amount,
                              double* moved) noexcept = 0;  // slot 4
    // Binds the navigator to a forward star and its impedance attribute; angleTolerance is the largest
    // deviation, in degrees, from straight on. E_INVALIDARG for a null forward star or a negative id,
    // E_UNEXPECTED when already initialized.
    virtual HRESULT Initialize(IForwardStar* forwardStar,
                               LONG attributeId,
                               double angleTolerance) noexcept = 0;  // 5
};

inline constexpr const IID& IID_ITQNavigator = ITQNavigator::kIid;
