#pragma once

// The location settings a solve context holds for placing locations on its network: the search tolerance,
// the junction snap tolerance and the ranges tolerance, in metres (defaults 5000, 0 and 0.01). The settings
// object does not know the network it serves: the context's locating object reads them at each locate call
// and converts them into map units through the network's spatial reference. Inner contexts take a clone
// (IClone). One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "platform/com/interfaces.h"

namespace host {

class LocationSettings final : public HostObject<LocationSettings, ILocationSettings, IClone> {
public:
    static constexpr double kDefaultSearchTolerance = 5000.0;
    static constexpr double kDefaultJunctionSnapTolerance = 0.0;
    static constexpr double kDefaultRangesTolerance = 0.01;

    LocationSettings() noexcept = default;
    ~LocationSettings() = default;

    // ILocationSettings: a negative or non-finite tolerance is E_INVALIDARG.
    HRESULT put_SearchTolerance(double tolerance) noexcept override;
    HRESULT get_SearchTolerance(double* tolerance) noexcept override;
    HRESULT put_JunctionSnapTolerance(double tolerance) noexcept override;
    HRESULT get_JunctionSnapTolerance(double* tolerance) noexcept override;
    HRESULT put_RangesTolerance(double tolerance) noexcept override;
    HRESULT get_RangesTolerance(double* tolerance) noexcept override;

    // IClone: Assign and IsEqual take any object answering ILocationSettings.
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    struct Values {
        double search = kDefaultSearchTolerance;
        double junctionSnap = kDefaultJunctionSnapTolerance;
        double ranges = kDefaultRangesTolerance;

        bool operator==(const Values&) const = default;
    };

    // The values of any object answering ILocationSettings; E_NOINTERFACE when it does not.
    static HRESULT ReadOther(IUnknown* other, Values* values) noexcept;

    HRESULT Put(double tolerance, double* target) noexcept;

    Values values_;
};

}  // namespace host
