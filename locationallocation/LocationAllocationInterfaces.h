#pragma once

// The settings interfaces of the location-allocation solver: ITQLocationAllocationSolver and its second
// generation, which adds the default capacity. Slots 0 to 2 of each are IUnknown. Problem types, travel
// directions and impedance transformations are the 32-bit enumerations of solver/interfaces/enumerations.h.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ITQLocationAllocationSolver : IUnknown {
    MERIDANE_INTERFACE(ITQLocationAllocationSolver, "{6A2C4E0B-5F1D-4B8A-9C37-2E8D41B07F53}");
    virtual HRESULT put_TravelDirection(LONG direction) noexcept = 0;                  // slot 3
    virtual HRESULT get_TravelDirection(LONG* direction) noexcept = 0;                 // slot 4
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;                          // slot 5
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;                         // slot 6
    virtual HRESULT put_ProblemType(LONG type) noexcept = 0;                           // slot 7
    virtual HRESULT get_ProblemType(LONG* type) noexcept = 0;                          // slot 8
    virtual HRESULT get_NumberFacilitiesToLocate(LONG* count) noexcept = 0;            // slot 9
    virtual HRESULT put_NumberFacilitiesToLocate(LONG count) noexcept = 0;             // slot 10
    virtual HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept = 0;                   // slot 11
    virtual HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept = 0;                    // slot 12
    virtual HRESULT get_ImpedanceTransformation(LONG* transformation) noexcept = 0;    // slot 13
    virtual HRESULT put_ImpedanceTransformation(LONG transformation) noexcept = 0;     // slot 14
    virtual HRESULT get_TransformationParameter(double* parameter) noexcept = 0;       // slot 15
    virtual HRESULT put_TransformationParameter(double parameter) noexcept = 0;        // slot 16
    virtual HRESULT get_TargetMarketSharePercentage(double* percentage) noexcept = 0;  // slot 17
    virtual HRESULT put_TargetMarketSharePercentage(double percentage) noexcept = 0;   // slot 18
};

struct ITQLocationAllocationSolver2 : ITQLocationAllocationSolver {
    MERIDANE_INTERFACE(ITQLocationAllocationSolver2, "{C91F3D76-08B2-4E6A-A5D4-7B30E9F2C184}");
    virtual HRESULT get_DefaultCapacity(double* capacity) noexcept = 0;  // slot 19
    virtual HRESULT put_DefaultCapacity(double capacity) noexcept = 0;   // slot 20
};

inline constexpr const IID& IID_ITQLocationAllocationSolver = ITQLocationAllocationSolver::kIid;
inline constexpr const IID& IID_ITQLocationAllocationSolver2 = ITQLocationAllocationSolver2::kIid;
