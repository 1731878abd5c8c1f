#pragma once

// Whether a solver's travel settings, or a network dataset's travel mode, match the travel modes a route
// index was built for, with the lines that explain each mismatch. Lines are fixed English texts, each
// complete with its indentation. The comparisons throw std::exception for values they cannot show (a
// U-turn policy outside 0 to 3, a restriction usage text that is no number) and HRESULT failures of the
// objects they read as std::system_error; callers run them inside their own error handling.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

#include "routeindex/IndexedTravelModeTable.h"

namespace meridane {

using ExplanationLines = std::vector<std::u16string>;
// Per indexed travel mode that did not match and gave lines: its name and its lines.
using TravelModeExplanations = std::vector<std::pair<std::u16string, ExplanationLines>>;

// A solver's settings (its ITQSolverDefinition and ITQSolverDefinitionImpl) against the table, in table
// order: true at the first match, whose weight lists are then copied out; the modes compared before it that
// gave lines are explained. Records without a travel-mode object are skipped.
[[nodiscard]] bool CompareWithIndexedTravelModes(const IndexedTravelModeTable& table,
                                                 IUnknown* solver,
                                                 std::vector<uint64_t>& firstWeights,
                                                 std::vector<uint64_t>& secondWeights,
                                                 TravelModeExplanations& explanations);

// Appends the non-empty names of the indexed travel modes that match the travel mode.
void FindMatchingIndexedTravelModes(const IndexedTravelModeTable& table,
                                    ITravelMode* mode,
                                    std::vector<std::u16string>& names);

// True when the solver and the indexed mode agree and both have attribute parameter values.
[[nodiscard]] bool CompareSolverWithTravelMode(IUnknown* solver,
                                               ITravelMode* indexed,
                                               ExplanationLines& lines);

// True when no line was appended and both modes have attribute parameter values.
[[nodiscard]] bool CompareTravelModes(ITravelMode* mode, ITravelMode* indexed, ExplanationLines& lines);

// The restriction names only one side has, lower-cased; nothing when either list is missing.
void CompareRestrictions(const std::vector<std::u16string>* yours,
                         const std::vector<std::u16string>* indexed,
                         ExplanationLines& lines);

struct AttributeParameterRecord {
    // Lower-cased.
    std::u16string attribute;
    std::u16string parameter;
    HxCore::Variant value;
};

void CompareAttributeParameters(std::vector<AttributeParameterRecord> yours,
                                std::vector<AttributeParameterRecord> indexed,
                                ExplanationLines& lines);

void AppendSettingMismatch(ExplanationLines& lines,
                           std::u16string_view setting,
                           std::u16string_view yours,
                           std::u16string_view indexed);

std::u16string MakeAccumulationMismatch(std::u16string_view name);

// The text of a forward-star backtrack value 0 to 3; throws std::invalid_argument for any other.
std::u16string UTurnPolicyText(LONG policy);

// The display text of a value; dates in the user's short date and, unless midnight, time.
[[nodiscard]] HRESULT VariantToDisplayText(BSTR* text, const VARIANT* value) noexcept;

// VARCMP_LT, VARCMP_EQ or VARCMP_GT; VarCmp's answer for types other than VT_I1, VT_UI2, VT_UI4 and VT_UI8.
HRESULT CompareVariantValues(VARTYPE type, const VARIANT& a, const VARIANT& b) noexcept;

}  // namespace meridane
