#pragma once

// The framework's own interfaces: the primary table of every library object and the class-identity tear-off.

#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace meridane {

// The primary, non-delegating table of every library object. Its IUnknown slots never forward to an outer
// object: an aggregating object holds this table to reach and release its inner object. Derived classes
// append their own slots after slot 6.
struct IZANTInternalUnknown : IUnknown {
    MERIDANE_INTERFACE(IZANTInternalUnknown, "{1AA1E3C4-7E8F-4BB6-A58F-58E3A9A8B740}");
    // The class's name as its class-object map entry spells it, for example "TQRouteSolver".
    virtual const OLECHAR* ClassName() const noexcept = 0;  // slot 3
    // Slot 4, the deleting destructor, is the C++ virtual destructor of Unknown.
    virtual HRESULT GetClassID(CLSID* clsid) noexcept = 0;  // slot 5
    // Runs once when the last reference goes, just before the object is destroyed.
    virtual void FinalRelease() noexcept = 0;  // slot 6
};

// The class identity of an object, answered by a tear-off that every library object hands out.
struct IClassID : IUnknown {
    MERIDANE_INTERFACE(IClassID, "{753D2DC4-2BA1-4667-A910-9817C2523346}");
    virtual HRESULT GetCLSID(CLSID* clsid) noexcept = 0;  // slot 3
    // The version-dependent ProgID the class is registered under; the caller frees it with SysFreeString.
    virtual HRESULT GetProgID(BSTR* progId) noexcept = 0;  // slot 4
};

inline constexpr const IID& IID_IClassID = IClassID::kIid;

// The solver interface's identifier, written once: the solver framework declares ITQSolver with
// MERIDANE_INTERFACE(ITQSolver, kITQSolverIidText), and the frame's helpers, which sit below it, raise their
// errors against IID_ITQSolver, made from the same text.
inline constexpr std::string_view kITQSolverIidText = "{C22E188A-E6E7-46AD-A18F-DC53895BC3D7}";
inline constexpr IID IID_ITQSolver = platform::com::MakeGuid(kITQSolverIidText);

}  // namespace meridane
