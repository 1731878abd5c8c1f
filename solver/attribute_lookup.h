#pragma once

// Reading a network's attributes by name, usage, units and default switch: the helpers with which the
// solvers choose their impedance, restriction and hierarchy settings when a context is built or rebound,
// and resolve the names they hold to attribute objects. Attributes are taken in the network's order. A
// raised error carries the solver's error source; look-ups that find nothing answer S_FALSE or a null
// attribute, never an error.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "solver/interfaces/solver.h"

namespace meridane {

// The order of units in which the default impedance is looked for when no cost attribute is used by
// default: time first (minutes, seconds, hours, days), then lengths, unknown units last.
inline constexpr LONG kImpedanceUnitOrder[] = {21, 20, 22, 23, 9, 10, 5, 3, 4, 11, 8, 7, 12, 1, 6, 0};
static_assert(std::size(kImpedanceUnitOrder) == 16);

// Whether units are time units (seconds to days).
constexpr bool IsTimeUnits(LONG units) noexcept {
    return units >= 20 && units <= 23;
}

// The network's data element, through its dataset component. E_POINTER for a null dataset.
[[nodiscard]] HRESULT GetDataElement(INetworkDataset* dataset, IDataElement** element) noexcept;

// A new string array with the name of every cost attribute, in attribute order. Null arguments: E_POINTER
// (1473); an attribute that cannot be read: E_INVALIDARG (1052).
[[nodiscard]] HRESULT CollectCostAttributeNames(IDataElement* element, IStringArray** names) noexcept;

// found = 1 when an attribute is named exactly name (case-sensitive). Null arguments: E_POINTER (1473); an
// empty name: E_INVALIDARG (1052); an attribute that cannot be read: E_FAIL (1474).
[[nodiscard]] HRESULT IsNetworkAttributeName(IDataElement* element, BSTR name, uint8_t* found) noexcept;

// The first attribute of the usage that is used by default, scanning from index start + 1 (from 0 when
// start is below -1): its name and index, S_OK. The name is emptied and index -1 first; S_FALSE when none.
[[nodiscard]] HRESULT FindDefaultAttribute(
    IDataElement* element, LONG usage, HxCore::BString& name, LONG start, LONG* index) noexcept;

// The name of the first cost attribute of exactly these units; S_FALSE (name unchanged) when none.
[[nodiscard]] HRESULT FindCostAttributeByUnits(IDataElement* element,
                                               LONG units,
                                               HxCore::BString& name) noexcept;

// The default impedance of a network: the first cost attribute used by default, else the first cost
// attribute found in the order kImpedanceUnitOrder. name is emptied first and stays empty without any cost
// attribute; units receives the chosen attribute's units (0 when none). A null element: E_INVALIDARG (1052).
[[nodiscard]] HRESULT ChooseDefaultImpedance(IDataElement* element,
                                             HxCore::BString& name,
                                             LONG* units) noexcept;

// Empties names and appends, in attribute order, every restriction attribute used by default. Null
// arguments: E_INVALIDARG (1052).
[[nodiscard]] HRESULT CollectDefaultRestrictions(IDataElement* element, IStringArray* names) noexcept;

// Whether an attribute is named name, ignoring case; false for a null element or an empty name.
bool NetworkHasAttribute(const OLECHAR* name, IDataElement* element) noexcept;
bool NetworkHasAttribute(const OLECHAR* name, INetworkDataset* dataset) noexcept;

// The first attribute of hierarchy usage; S_OK with null when there is none.
[[nodiscard]] HRESULT FindHierarchyAttribute(IDataElement* element, INetworkAttribute** attribute) noexcept;
[[nodiscard]] HRESULT FindHierarchyAttribute(INetworkDataset* dataset,
                                             INetworkAttribute** attribute) noexcept;

// The first attribute whose name equals name ignoring case; S_OK with null when there is none.
[[nodiscard]] HRESULT FindNetworkAttributeByName(INetworkDataset* dataset,
                                                 const OLECHAR* name,
                                                 INetworkAttribute** attribute) noexcept;

// Gives a solver the network's hierarchy levels through its definition setters: the level count, then the
// largest value of each level 1 .. count - 1.
[[nodiscard]] HRESULT CopyNetworkHierarchyLevels(IDataElement* element,
                                                 ITQSolverDefinition* definition) noexcept;

// Replaces every element equal to name ignoring case by name. A null array: E_INVALIDARG (1052).
[[nodiscard]] HRESULT NormalizeNameCase(IStringArray* names, BSTR name) noexcept;

// Whether the array holds text exactly (case-sensitive); false for a null array.
bool StringArrayHoldsExactly(IStringArray* names, std::u16string_view text) noexcept;

}  // namespace meridane
