#pragma once

// The locating object of a solve context: ILocator and ILocatingSwitch over a NetworkLocator of the bound
// context's network.
//
// The object never holds its context strongly (nothing in the host keeps a context): Bind stores a raw
// pointer, and the context calls Bind(null) when it goes. Each locate call reads the bound context's dataset
// and model again; the locator index is built at the first call for a model and kept until the model
// changes. While unbound, calls use the model of the last binding, so rows can still be located between the
// library's unbind and rebind; a locating object that never saw a model answers E_FAIL.
//
// Tolerances follow the bound context's location settings, which hold metres: each locate call reads them
// again and converts them into map units through the network's spatial reference. While unbound, the
// settings of the last binding serve, as its model does; an object that never saw settings uses their
// defaults (5000 search, 0 junction snap, 0.01 ranges). A tolerance put on the locator itself is in map
// units and takes the place of the setting from then on. The curb approach does not change the choice. One
// thread at a time.

#include <memory>
#include <optional>

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/traversal.h"
#include "host/model/NetworkLocator.h"

namespace host {

class LocatingObject final : public HostObject<LocatingObject, ILocator, ILocatingSwitch> {
public:
    static constexpr double kDefaultSearchToleranceMeters = 5000.0;
    static constexpr double kDefaultJunctionSnapToleranceMeters = 0.0;
    static constexpr double kDefaultRangesToleranceMeters = 0.01;

    LocatingObject() noexcept = default;
    ~LocatingObject() = default;

    // ILocator
    HRESULT LocateRow(IRow* row, INetworkLocation** location) noexcept override;
    HRESULT LocateRanges(IRow* row, ILocationRanges** ranges) noexcept override;
    HRESULT Bind(ISolveContext* context) noexcept override;
    HRESULT LocatePoint(IPoint* point,
                        LONG curbApproach,
                        INetworkLocation** location,
                        IPoint** snapped,
                        VARIANT_BOOL* onClosest) noexcept override;
    HRESULT LocateFromLocation(IRow* row, INetworkLocation** location) noexcept override;
    HRESULT put_SearchTolerance(double tolerance) noexcept override;
    HRESULT get_SearchTolerance(double* tolerance) noexcept override;
    HRESULT put_JunctionSnapTolerance(double tolerance) noexcept override;
    HRESULT get_JunctionSnapTolerance(double* tolerance) noexcept override;
    HRESULT put_RangesTolerance(double tolerance) noexcept override;
    HRESULT get_RangesTolerance(double* tolerance) noexcept override;

    // ILocatingSwitch
    HRESULT put_CheckExisting(VARIANT_BOOL check) noexcept override;
    HRESULT get_CheckExisting(VARIANT_BOOL* check) noexcept override;

private:
    // The locator of the current model (built on first use); E_FAIL when no model is known.
    HRESULT CurrentLocator(std::shared_ptr<const NetworkLocator>* locator) noexcept;

    // The model of the bound context, else the last one seen; null when there is none. A failure of the
    // context is answered as it comes.
    HRESULT CurrentModel(std::shared_ptr<const NetworkModel>* model) noexcept;

    enum class ToleranceKind {
        kSearch,
        kJunctionSnap,
        kRanges
    };

    // The settings of the bound context, else those of the last binding; null when there are none. A
    // failure of the context or its settings is answered as it comes.
    HRESULT CurrentSettings(ComPtr<ILocationSettings>* settings) noexcept;

    // The tolerance put on the locator, else the current setting (or its default) in metres converted into
    // map units of the model (unconverted without one).
    HRESULT Tolerance(ToleranceKind kind, const NetworkModel* model, double* tolerance) noexcept;

    // The same for a getter: the current model, when there is one, converts.
    HRESULT AnswerTolerance(ToleranceKind kind, double* tolerance) noexcept;

    // The location of a point on the current network into a new location object; snapped and onClosest may
    // be null.
    HRESULT Locate(IPoint* point,
                   INetworkLocation** location,
                   IPoint** snapped,
                   VARIANT_BOOL* onClosest) noexcept;

    ISolveContext* context_ = nullptr;
    std::shared_ptr<const NetworkModel> lastModel_;
    ComPtr<ILocationSettings> lastSettings_;
    std::shared_ptr<const NetworkLocator> locator_;
    std::optional<double> searchTolerance_;
    std::optional<double> junctionSnapTolerance_;
    std::optional<double> rangesTolerance_;
    VARIANT_BOOL checkExisting_ = VARIANT_TRUE;
};

}  // namespace host
