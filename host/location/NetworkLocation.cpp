/*
 * Implements a network location as four stored values served through INetworkLocation and IClone.
 * Setters write the held values and getters answer from them, while whether the location is
 * located is worked out on each call. Assign and IsEqual take the other object's values through
 * ReadNetworkLocation, so they depend on its interface and not on its class. MakeNetworkLocation
 * wraps a finished set of values in a new object for callers inside the host.
 */
#include "host/location/NetworkLocation.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_NetworkLocation, &CreateInstance<NetworkLocation>});

}  // namespace

// Reads through the getters, so another implementation of the interface works too. The values
// gather in a local and are copied out only after all four getters succeed; on failure the
// caller's struct is unchanged.
HRESULT ReadNetworkLocation(INetworkLocation* location, NetworkLocationValues* values) noexcept {
    NetworkLocationValues read;
    if (const HRESULT hr = location->get_SourceID(&read.sourceId); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = location->get_SourceOID(&read.sourceOid); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = location->get_PosAlong(&read.posAlong); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = location->get_SideOfEdge(&read.side); FAILED(hr)) {
        return hr;
    }
    *values = read;
    return S_OK;
}

HRESULT MakeNetworkLocation(const NetworkLocationValues& values, INetworkLocation** location) noexcept {
    *location = nullptr;
    ComPtr<NetworkLocation> made = NetworkLocation::Make();
    if (!made) {
        return RaiseOutOfMemory(INetworkLocation::kIid);
    }
    // SetValues takes the values as they are, without the side check of put_SideOfEdge. Detach
    // then hands the object's reference to the caller, who must release it.
    made->SetValues(values);
    *location = static_cast<INetworkLocation*>(made.Detach());
    return S_OK;
}

HRESULT NetworkLocation::get_SideOfEdge(LONG* side) noexcept {
    return AnswerValue<"INetworkLocation.get_SideOfEdge", INetworkLocation>(side, values_.side);
}

// The side plays no part. Source 1, OID 5 and position 0.25 give TRUE; changing the position to
// 1.5, or either id to 0, gives FALSE.
HRESULT NetworkLocation::get_IsLocated(VARIANT_BOOL* located) noexcept {
    return AnswerValue<"INetworkLocation.get_IsLocated", INetworkLocation>(
        located, values_.IsLocated() ? VARIANT_TRUE : VARIANT_FALSE);
}

// Zero and negative ids are stored too; they only make the location unlocated.
HRESULT NetworkLocation::put_SourceID(LONG id) noexcept {
    return AssignValue<"INetworkLocation.put_SourceID">(&values_.sourceId, id);
}

HRESULT NetworkLocation::get_SourceID(LONG* id) noexcept {
    return AnswerValue<"INetworkLocation.get_SourceID", INetworkLocation>(id, values_.sourceId);
}

HRESULT NetworkLocation::put_SourceOID(LONG oid) noexcept {
    return AssignValue<"INetworkLocation.put_SourceOID">(&values_.sourceOid, oid);
}

HRESULT NetworkLocation::get_SourceOID(LONG* oid) noexcept {
    return AnswerValue<"INetworkLocation.get_SourceOID", INetworkLocation>(oid, values_.sourceOid);
}

HRESULT NetworkLocation::put_PosAlong(double position) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkLocation.put_PosAlong">(); FAILED(hr)) {
        return hr;
    }
    // Any value is kept: one outside [0, 1] (or NaN) makes the location unlocated.
    values_.posAlong = position;
    return S_OK;
}

HRESULT NetworkLocation::get_PosAlong(double* position) noexcept {
    return AnswerValue<"INetworkLocation.get_PosAlong", INetworkLocation>(position, values_.posAlong);
}

HRESULT NetworkLocation::put_SideOfEdge(LONG side) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkLocation.put_SideOfEdge">(); FAILED(hr)) {
        return hr;
    }
    // Unlike the ids and the position, a bad side is refused, and the old one stays.
    if (side != SideOfEdge::kRight && side != SideOfEdge::kLeft) {
        return Fail(E_INVALIDARG, u"The side of edge must be 1 (right) or 2 (left).");
    }
    values_.side = side;
    return S_OK;
}

HRESULT NetworkLocation::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<NetworkLocation> copy = Make();
    if (!copy) {
        return RaiseOutOfMemory(IClone::kIid);
    }
    copy->values_ = values_;
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

HRESULT NetworkLocation::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    // Asks for the interface instead of casting, because the source may be an object of another
    // class.
    ComPtr<INetworkLocation> other;
    if (FAILED(source->QueryInterface(IID_PPV_ARGS(other.GetAddressOf())))) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a network location.");
    }
    NetworkLocationValues values;
    if (const HRESULT hr = ReadNetworkLocation(other.Get(), &values); FAILED(hr)) {
        return hr;
    }
    // Reached only after a complete read, so a failing source leaves this location as it was.
    values_ = values;
    return S_OK;
}

HRESULT NetworkLocation::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    ComPtr<INetworkLocation> location;
    // An object of another kind is simply not equal: the answer is FALSE with S_OK, where Assign
    // reports E_INVALIDARG.
    if (FAILED(other->QueryInterface(IID_PPV_ARGS(location.GetAddressOf())))) {
        return S_OK;
    }
    NetworkLocationValues values;
    if (const HRESULT hr = ReadNetworkLocation(location.Get(), &values); FAILED(hr)) {
        return hr;
    }
    *equal = values == values_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Works from the object's identity and not its values, so it does not read the other location as
// IsEqual does.
HRESULT NetworkLocation::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

}  // namespace host
