#pragma once

// The host's spatial reference: projected (a linear unit), geographic (decimal degrees) or unknown, with its
// XY and M domains, resolutions and tolerances. The kind is fixed at creation and shows through
// QueryInterface. A domain and its false origin and units describe one grid: setting either recomputes the
// other over the grid's integer range (2^53 - 2 steps in high precision, 2^31 - 2 otherwise). One thread at
// a time.

#include "host/core/HostObject.h"
#include "host/interfaces/geometry.h"
#include "platform/com/interfaces.h"

namespace host {

enum class CoordinateSystemKind {
    Unknown,
    Projected,
    Geographic,
};

class SpatialReference final : public HostObject<SpatialReference,
                                                 ISpatialReference,
                                                 ISpatialReferenceTolerance,
                                                 IProjectedCoordinateSystem,
                                                 IGeographicCoordinateSystem,
                                                 IClone> {
public:
    // Every value of a reference, as read through its interfaces.
    struct State {
        CoordinateSystemKind kind = CoordinateSystemKind::Unknown;
        LONG unitCode = LinearUnit::kUnknown;
        double falseX = 0.0;
        double falseY = 0.0;
        double xyUnits = 0.0;
        double falseM = 0.0;
        double mUnits = 0.0;
        bool highPrecision = true;
        double xyTolerance = 0.0;
        double zTolerance = 0.0;
        double mTolerance = 0.0;

        bool operator==(const State&) const noexcept = default;
    };

    explicit SpatialReference(CoordinateSystemKind kind = CoordinateSystemKind::Unknown) noexcept;
    ~SpatialReference() = default;

    // Creation functions of the three classes.
    static HRESULT CreateProjected(IUnknown* outer, REFIID iid, void** object) noexcept;
    static HRESULT CreateGeographic(IUnknown* outer, REFIID iid, void** object) noexcept;
    static HRESULT CreateUnknown(IUnknown* outer, REFIID iid, void** object) noexcept;

    // The state of any spatial reference through its interfaces.
    [[nodiscard]] static HRESULT ReadState(IUnknown* reference, State* state) noexcept;

    // Whether two references describe the same coordinate system and grid (true for the same object).
    [[nodiscard]] static HRESULT AreEqual(IUnknown* a, IUnknown* b, bool* equal) noexcept;

    bool OffersInterface(REFIID iid) const noexcept;

    // ISpatialReference
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_LinearUnitCode(LONG* code) noexcept override;
    HRESULT SetDomain(double xMin, double xMax, double yMin, double yMax) noexcept override;
    HRESULT GetDomain(double* xMin, double* xMax, double* yMin, double* yMax) noexcept override;
    HRESULT SetFalseOriginAndUnits(double falseX, double falseY, double xyUnits) noexcept override;
    HRESULT GetFalseOriginAndUnits(double* falseX, double* falseY, double* xyUnits) noexcept override;
    HRESULT SetMFalseOriginAndUnits(double falseM, double mUnits) noexcept override;
    HRESULT GetMFalseOriginAndUnits(double* falseM, double* mUnits) noexcept override;
    HRESULT SetMDomain(double mMin, double mMax) noexcept override;
    HRESULT GetMDomain(double* mMin, double* mMax) noexcept override;
    HRESULT put_IsHighPrecision(VARIANT_BOOL highPrecision) noexcept override;
    HRESULT get_IsHighPrecision(VARIANT_BOOL* highPrecision) noexcept override;

    // ISpatialReferenceTolerance
    HRESULT put_XYTolerance(double tolerance) noexcept override;
    HRESULT get_XYTolerance(double* tolerance) noexcept override;
    HRESULT put_ZTolerance(double tolerance) noexcept override;
    HRESULT get_ZTolerance(double* tolerance) noexcept override;
    HRESULT put_MTolerance(double tolerance) noexcept override;
    HRESULT get_MTolerance(double* tolerance) noexcept override;
    HRESULT SetDefaultTolerances() noexcept override;

    // IProjectedCoordinateSystem
    HRESULT get_MetersPerUnit(double* meters) noexcept override;
    HRESULT put_LinearUnitCode(LONG code) noexcept override;

    // IGeographicCoordinateSystem
    HRESULT get_RadiansPerUnit(double* radians) noexcept override;

    // IClone
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

    // The integer steps of a grid axis at the precision.
    static double GridRange(bool highPrecision) noexcept;

private:
    State state_;
};

}  // namespace host
