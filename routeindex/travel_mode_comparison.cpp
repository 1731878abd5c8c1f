/*
 * Decides whether travel settings equal those of an indexed travel mode and writes a text line for
 * each difference found. The two table walks run one comparison per record; each comparison checks
 * the single settings first and then hands restrictions and parameters to shared helpers. The line
 * list doubles as the result: a comparison matches when it added no line and both sides have
 * parameter values, so a helper must append only for a real difference. Restriction and parameter
 * names are lower-cased before they are sorted and paired. Failed COM calls become exceptions
 * through Check, except where a failed read means that parameter values are absent.
 */
#include "routeindex/travel_mode_comparison.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "host/interfaces/collections.h"
#include "platform/com/oledate.h"
#include "platform/hxcore/string.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/numparse.h"

#include "solver/interfaces/framework.h"
#include "solver/interfaces/solver.h"

namespace meridane {

namespace {

constexpr std::u16string_view kIndent = u"    ";
constexpr std::u16string_view kNameIndent = u"      ";
constexpr char16_t kQuote = u'"';
// Written in lower case because PairTexts compares it exactly with parameter names that were
// lower-cased when collected.
constexpr std::u16string_view kRestrictionUsage = u"restriction usage";

struct RestrictionUsageName {
    double value;
    std::u16string_view upperName;
    std::u16string_view displayName;
};

// The values lie about 0.3 or more apart, so the 0.001 tolerance in RestrictionUsageText fits one
// row at most and the order of the rows does not matter.
constexpr RestrictionUsageName kRestrictionUsageNames[] = {
    {-1.0, u"PROHIBITED", u"Prohibited"},    {5.0, u"AVOID_HIGH", u"Avoid_High"},
    {2.0, u"AVOID_MEDIUM", u"Avoid_Medium"}, {1.3, u"AVOID_LOW", u"Avoid_Low"},
    {0.8, u"PREFER_LOW", u"Prefer_Low"},     {0.5, u"PREFER_MEDIUM", u"Prefer_Medium"},
    {0.2, u"PREFER_HIGH", u"Prefer_High"},
};
static_assert(std::size(kRestrictionUsageNames) == 7);

// Turns a failed HRESULT into an exception. Success codes other than S_OK, such as S_FALSE, pass
// through silently. Running out of memory becomes std::bad_alloc, so callers can tell it from a
// failure of the object being read.
void Check(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    if (FAILED(hr)) {
        throw std::system_error(hr, std::system_category(), "travel mode comparison");
    }
}

// Runs a getter that fills a BSTR and returns an HRESULT. The BString owns what the getter hands
// over, so the text is released even when Check throws.
template <typename Getter>
std::u16string ReadText(Getter getter) {
    HxCore::BString text;
    Check(getter(&text));
    return std::u16string(text.View());
}

// Equality of two names as the comparison sees them: lower-cased copies compared in the user's locale.
bool SameName(std::u16string_view a, std::u16string_view b) {
    HxCore::BString left;
    HxCore::BString right;
    Check(left.Assign(platform::text::ToLower(a)));
    Check(right.Assign(platform::text::ToLower(b)));
    // VARCMP_LT is 0 and VARCMP_EQ is 1, so the answer must be compared with the constant and
    // never tested as true or false.
    return VarBstrCmp(left.Get(), right.Get(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Ordering for the sorts. Unlike SameName it does not lower-case its arguments; the callers pass
// names that are lower-cased already.
bool LessName(const std::u16string& a, const std::u16string& b) {
    HxCore::BString left;
    HxCore::BString right;
    Check(left.Assign(a));
    Check(right.Assign(b));
    return VarBstrCmp(left.Get(), right.Get(), LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}

// The names of a string array; nullopt for no array.
std::optional<std::vector<std::u16string>> Names(IStringArray* array) {
    // A missing array stays distinct from an empty one: CompareRestrictions skips the check for a
    // missing list, but against an empty list it reports each name the other side has.
    if (!array) {
        return std::nullopt;
    }
    LONG count = 0;
    Check(array->get_Count(&count));
    std::vector<std::u16string> names;
    for (LONG i = 0; i < count; ++i) {
        names.push_back(ReadText([&](BSTR* text) { return array->get_Element(i, text); }));
    }
    return names;
}

// Reads the parameter values of a travel mode with both names lower-cased, as the pairing in
// CompareAttributeParameters compares them exactly.
std::optional<std::vector<AttributeParameterRecord>> ModeParameters(ITravelMode* mode) {
    LONG count = 0;
    // Only a failure to get the count means that the mode has no parameter values. Once a count is
    // known, a failing element throws, so a partly read list is never compared.
    if (FAILED(mode->get_AttributeParameterValueCount(&count))) {
        return std::nullopt;
    }
    std::vector<AttributeParameterRecord> records;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString attribute;
        HxCore::BString parameter;
        AttributeParameterRecord record;
        Check(mode->GetAttributeParameterValue(i, &attribute, &parameter, &record.value));
        record.attribute = platform::text::ToLower(attribute.View());
        record.parameter = platform::text::ToLower(parameter.View());
        records.push_back(std::move(record));
    }
    return records;
}

// The solver's counterpart of ModeParameters, giving the same kind of records so that one
// comparison serves both.
std::optional<std::vector<AttributeParameterRecord>> SolverParameters(IUnknown* solver) {
    ComPtr<ITQSolverDefinitionImpl> definition;
    // A solver without this interface, or without a value array, yields nullopt rather than an
    // exception. The comparison then ends as no match.
    if (FAILED(solver->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf())))) {
        return std::nullopt;
    }
    ComPtr<ITQAttributeParameterValueArray> values;
    if (FAILED(definition->get_AttributeParameterValues(values.GetAddressOf())) || !values) {
        return std::nullopt;
    }
    LONG count = 0;
    Check(values->get_Count(&count));
    std::vector<AttributeParameterRecord> records;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<ITQAttributeParameterValue> value;
        Check(values->get_Element(i, value.GetAddressOf()));
        // An empty slot in the array is passed over, so there can be fewer records than the count
        // says.
        if (!value) {
            continue;
        }
        AttributeParameterRecord record;
        record.attribute =
            platform::text::ToLower(ReadText([&](BSTR* t) { return value->get_AttributeName(t); }));
        record.parameter =
            platform::text::ToLower(ReadText([&](BSTR* t) { return value->get_ParameterName(t); }));
        Check(value->get_Value(&record.value));
        records.push_back(std::move(record));
    }
    return records;
}

std::u16string Quoted(std::u16string_view text) {
    std::u16string quoted(1, kQuote);
    quoted.append(text).push_back(kQuote);
    return quoted;
}

// Brings a usage value to a double whatever type it is stored as, so that an integer 5, a double
// 5.0 and the text "5" compare alike.
double RestrictionUsageValue(const VARIANT& value) {
    switch (value.vt) {
        case VT_I4:
            return value.lVal;
        case VT_R4:
            return value.fltVal;
        case VT_R8:
            return value.dblVal;
        case VT_BSTR: {
            size_t consumed = 0;
            const double number =
                platform::text::ParseDoublePrefix(platform::com::BstrView(value.bstrVal), &consumed);
            // Nothing consumed means the text does not start with a number. Characters after a
            // leading number are not checked.
            if (consumed == 0) {
                throw std::invalid_argument("stod");
            }
            return number;
        }
        default: {
            // Other types are read through the number conversion; one that has no number is refused.
            HxCore::Variant number(value);
            if (FAILED(number.ChangeType(VT_R8))) {
                throw std::invalid_argument("stod");
            }
            return number.dblVal;
        }
    }
}

// Names a usage value, or prints it when no row fits. A single-precision 1.3 widens to about
// 1.29999995, which is within the tolerance and still gives Avoid_Low.
std::u16string RestrictionUsageText(const VARIANT& value) {
    const double number = RestrictionUsageValue(value);
    for (const RestrictionUsageName& row : kRestrictionUsageNames) {
        if (std::abs(number - row.value) <= 0.001) {
            return std::u16string(row.displayName);
        }
    }
    // Six decimals, so 1.7 becomes 1.700000. Unnamed values that agree to six decimals give equal
    // texts and count as equal.
    return platform::text::Format(std::u16string_view(u"%f"), number);
}

std::u16string DisplayText(const VARIANT& value) {
    HxCore::BString text;
    Check(VariantToDisplayText(&text, &value));
    return std::u16string(text.View());
}

bool IsString(const VARIANT& value) {
    return value.vt == VT_BSTR;
}

// The display texts of a pair of values of one parameter.
std::pair<std::u16string, std::u16string> PairTexts(const std::u16string& parameter,
                                                    const VARIANT& yours,
                                                    const VARIANT& indexed) {
    // This test comes before the others because usage values are compared by number: a text "5"
    // and an integer 5 both give Avoid_High here, whereas below the quotes would make them differ.
    if (parameter == kRestrictionUsage) {
        return {RestrictionUsageText(yours), RestrictionUsageText(indexed)};
    }
    const bool yoursBool = yours.vt == VT_BOOL;
    const bool indexedBool = indexed.vt == VT_BOOL;
    // When just one side is a boolean, the other side's text stays empty, so the pair is reported
    // as different whatever the other value is.
    if (yoursBool || indexedBool) {
        const auto text = [](const VARIANT& v, bool isBool) -> std::u16string {
            return !isBool ? u"" : v.boolVal == VARIANT_TRUE ? u"True" : u"False";
        };
        return {text(yours, yoursBool), text(indexed, indexedBool)};
    }
    const auto text = [](const VARIANT& v) {
        // The quotes keep a string apart from a number with the same digits: "5" in quotes does
        // not equal a plain 5.
        return IsString(v) ? Quoted(DisplayText(v)) : DisplayText(v);
    };
    return {text(yours), text(indexed)};
}

// Orders by attribute, then parameter, then value. Each name is tested in both directions because
// LessName alone cannot tell equal from greater; only names that tie move on to the next key.
bool RecordLess(const AttributeParameterRecord& a, const AttributeParameterRecord& b) {
    if (LessName(a.attribute, b.attribute)) {
        return true;
    }
    if (LessName(b.attribute, a.attribute)) {
        return false;
    }
    if (LessName(a.parameter, b.parameter)) {
        return true;
    }
    if (LessName(b.parameter, a.parameter)) {
        return false;
    }
    // An error code from the comparison is not VARCMP_LT, so values that cannot be compared count
    // as not less.
    return CompareVariantValues(a.value.vt, a.value, b.value) == VARCMP_LT;
}

// The checks both comparisons share after the impedance: restrictions, then parameters. False when either
// side has no parameter values.
bool CompareRestrictionsAndParameters(std::optional<std::vector<std::u16string>> yourRestrictions,
                                      ITravelMode* indexed,
                                      std::optional<std::vector<AttributeParameterRecord>> yourParameters,
                                      ExplanationLines& lines) {
    ComPtr<IStringArray> indexedNames;
    Check(indexed->get_RestrictionAttributeNames(indexedNames.GetAddressOf()));
    const std::optional<std::vector<std::u16string>> indexedRestrictions = Names(indexedNames.Get());
    // A missing list is passed as a null pointer, which adds no line and so does not by itself
    // prevent a match.
    CompareRestrictions(yourRestrictions ? &*yourRestrictions : nullptr,
                        indexedRestrictions ? &*indexedRestrictions : nullptr, lines);
    std::optional<std::vector<AttributeParameterRecord>> indexedParameters = ModeParameters(indexed);
    // By now the restriction lines are already in the list, so a mode rejected here can still be
    // explained by them. The missing parameters themselves add no line.
    if (!yourParameters || !indexedParameters) {
        return false;
    }
    CompareAttributeParameters(std::move(*yourParameters), std::move(*indexedParameters), lines);
    return true;
}

// The texts are built only when the values differ. Two equal policies outside 0 to 3 therefore
// pass, while an unequal pair containing one makes UTurnPolicyText throw.
void CompareUTurnPolicies(LONG yours, LONG indexed, ExplanationLines& lines) {
    if (yours != indexed) {
        AppendSettingMismatch(lines, u"U-Turn policy", UTurnPolicyText(yours), UTurnPolicyText(indexed));
    }
}

// Letter case is ignored when comparing, but the line shows both names as they were read.
void CompareSetting(std::u16string_view setting,
                    const std::u16string& yours,
                    const std::u16string& indexed,
                    ExplanationLines& lines) {
    if (!SameName(yours, indexed)) {
        AppendSettingMismatch(lines, setting, yours, indexed);
    }
}

std::u16string ModeName(ITravelMode* mode) {
    return ReadText([&](BSTR* t) { return mode->get_Name(t); });
}

}  // namespace

bool CompareWithIndexedTravelModes(const IndexedTravelModeTable& table,
                                   IUnknown* solver,
                                   std::vector<uint64_t>& firstWeights,
                                   std::vector<uint64_t>& secondWeights,
                                   TravelModeExplanations& explanations) {
    // The outputs are emptied first, so without a match both weight lists are empty and no lines
    // from an earlier call remain.
    firstWeights.clear();
    secondWeights.clear();
    explanations.clear();
    for (const IndexedTravelMode& mode : table.modes) {
        // A record whose object could not be created has nothing to compare and never matches.
        if (!mode.travel_mode) {
            continue;
        }
        ExplanationLines lines;
        // The first match ends the walk, so the table order decides which weights are used when
        // several modes would match. Explanations gathered for the modes before it are kept.
        if (CompareSolverWithTravelMode(solver, mode.travel_mode.Get(), lines)) {
            firstWeights = mode.first_weights;
            secondWeights = mode.second_weights;
            return true;
        }
        // A mode can fail without any line, when the only obstacle is missing parameter values. It
        // is then left out of the explanations.
        if (!lines.empty()) {
            explanations.emplace_back(ModeName(mode.travel_mode.Get()), std::move(lines));
        }
    }
    return false;
}

void FindMatchingIndexedTravelModes(const IndexedTravelModeTable& table,
                                    ITravelMode* mode,
                                    std::vector<std::u16string>& names) {
    for (const IndexedTravelMode& indexed : table.modes) {
        if (!indexed.travel_mode) {
            continue;
        }
        // The lines serve only to decide the match and are dropped. The names found go after
        // whatever the caller's list already holds.
        ExplanationLines lines;
        if (CompareTravelModes(mode, indexed.travel_mode.Get(), lines)) {
            std::u16string name = ModeName(indexed.travel_mode.Get());
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }
}

bool CompareSolverWithTravelMode(IUnknown* solver, ITravelMode* indexed, ExplanationLines& lines) {
    ComPtr<ITQSolverDefinition> definition;
    Check(solver->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf())));
    // The caller's list may already hold lines, so the match is judged by growth from this size
    // and not by emptiness.
    const size_t before = lines.size();
    LONG yourPolicy = 0;
    LONG indexedPolicy = 0;
    Check(definition->get_RestrictUTurns(&yourPolicy));
    Check(indexed->get_UTurnPolicy(&indexedPolicy));
    CompareUTurnPolicies(yourPolicy, indexedPolicy, lines);

    const std::u16string impedance =
        ReadText([&](BSTR* t) { return definition->get_ImpedanceAttributeName(t); });
    // The impedance name must stay first: it is compared by itself below, while all three are
    // allowed as accumulated attributes.
    const std::u16string indexedNames[3] = {
        ReadText([&](BSTR* t) { return indexed->get_ImpedanceAttributeName(t); }),
        ReadText([&](BSTR* t) { return indexed->get_TimeAttributeName(t); }),
        ReadText([&](BSTR* t) { return indexed->get_DistanceAttributeName(t); })};
    CompareSetting(u"Impedance Attribute", impedance, indexedNames[0], lines);

    ComPtr<IStringArray> accumulated;
    Check(definition->get_AccumulateAttributeNames(accumulated.GetAddressOf()));
    // A missing accumulation list is treated as empty and adds nothing. With indexed names Time,
    // Time and Length, accumulating length passes, while accumulating Toll gives a line.
    for (const std::u16string& name : Names(accumulated.Get()).value_or(std::vector<std::u16string>{})) {
        if (std::none_of(std::begin(indexedNames), std::end(indexedNames),
                         [&](const std::u16string& known) { return SameName(name, known); })) {
            lines.push_back(MakeAccumulationMismatch(name));
        }
    }

    ComPtr<IStringArray> restrictions;
    Check(definition->get_RestrictionAttributeNames(restrictions.GetAddressOf()));
    const bool compared =
        CompareRestrictionsAndParameters(Names(restrictions.Get()), indexed, SolverParameters(solver), lines);
    // Two conditions are needed, because missing parameter values make compared false without
    // adding a line.
    return compared && lines.size() == before;
}

bool CompareTravelModes(ITravelMode* mode, ITravelMode* indexed, ExplanationLines& lines) {
    const size_t before = lines.size();
    LONG yourPolicy = 0;
    LONG indexedPolicy = 0;
    Check(mode->get_UTurnPolicy(&yourPolicy));
    Check(indexed->get_UTurnPolicy(&indexedPolicy));
    CompareUTurnPolicies(yourPolicy, indexedPolicy, lines);
    // Two modes are compared on time and distance attributes as well. A solver definition is
    // checked against those names only through its accumulated attributes.
    CompareSetting(u"Impedance Attribute",
                   ReadText([&](BSTR* t) { return mode->get_ImpedanceAttributeName(t); }),
                   ReadText([&](BSTR* t) { return indexed->get_ImpedanceAttributeName(t); }), lines);
    CompareSetting(u"Time Attribute", ReadText([&](BSTR* t) { return mode->get_TimeAttributeName(t); }),
                   ReadText([&](BSTR* t) { return indexed->get_TimeAttributeName(t); }), lines);
    CompareSetting(u"Distance Attribute",
                   ReadText([&](BSTR* t) { return mode->get_DistanceAttributeName(t); }),
                   ReadText([&](BSTR* t) { return indexed->get_DistanceAttributeName(t); }), lines);
    ComPtr<IStringArray> restrictions;
    Check(mode->get_RestrictionAttributeNames(restrictions.GetAddressOf()));
    // As for a solver, a mode without parameter values matches nothing.
    const bool compared =
        CompareRestrictionsAndParameters(Names(restrictions.Get()), indexed, ModeParameters(mode), lines);
    return compared && lines.size() == before;
}

void CompareRestrictions(const std::vector<std::u16string>* yours,
                         const std::vector<std::u16string>* indexed,
                         ExplanationLines& lines) {
    // A side without a list cannot be compared, so nothing is reported; an empty list does take
    // part.
    if (!yours || !indexed) {
        return;
    }
    const auto lowered = [](const std::vector<std::u16string>& names) {
        std::vector<std::u16string> copy;
        for (const std::u16string& name : names) {
            copy.push_back(platform::text::ToLower(name));
        }
        // Sorting fixes the order in which the names are listed, independent of their order in the
        // source arrays.
        std::stable_sort(copy.begin(), copy.end(), LessName);
        return copy;
    };
    const std::vector<std::u16string> mine = lowered(*yours);
    const std::vector<std::u16string> theirs = lowered(*indexed);
    // Each indexed name can be taken once, so repeats count. If yours has "a" twice and the
    // indexed mode has it once, the second "a" is listed as only yours.
    std::vector<bool> used(theirs.size(), false);
    std::vector<std::u16string> onlyYours;
    for (const std::u16string& name : mine) {
        bool found = false;
        for (size_t i = 0; i < theirs.size() && !found; ++i) {
            if (!used[i] && SameName(name, theirs[i])) {
                used[i] = true;
                found = true;
            }
        }
        if (!found) {
            onlyYours.push_back(name);
        }
    }
    std::vector<std::u16string> onlyIndexed;
    for (size_t i = 0; i < theirs.size(); ++i) {
        if (!used[i]) {
            onlyIndexed.push_back(theirs[i]);
        }
    }
    const auto list = [&](std::u16string_view header, const std::vector<std::u16string>& names) {
        // The header must not be written for an empty list, since any added line turns a match
        // into a mismatch.
        if (names.empty()) {
            return;
        }
        lines.push_back(std::u16string(kIndent).append(header));
        for (const std::u16string& name : names) {
            lines.push_back(std::u16string(kNameIndent).append(name));
        }
    };
    // Names missing from your mode come first, then the extra ones, each group under its own
    // header.
    list(u"The indexed travel mode includes restrictions not in your travel mode: ", onlyIndexed);
    list(u"Your travel mode includes restrictions not in the indexed travel mode: ", onlyYours);
}

void CompareAttributeParameters(std::vector<AttributeParameterRecord> yours,
                                std::vector<AttributeParameterRecord> indexed,
                                ExplanationLines& lines) {
    // Records with the same attribute and parameter end up in value order on both sides. Values 2,
    // 1 on one side and 1, 2 on the other are then paired 1 with 1 and 2 with 2, and give no line.
    std::stable_sort(yours.begin(), yours.end(), RecordLess);
    std::stable_sort(indexed.begin(), indexed.end(), RecordLess);
    std::vector<bool> used(indexed.size(), false);
    // These pointers refer into yours, which must not be sorted, grown or moved again before the
    // last loop has used them.
    std::vector<const AttributeParameterRecord*> onlyYours;
    for (const AttributeParameterRecord& mine : yours) {
        const AttributeParameterRecord* partner = nullptr;
        for (size_t i = 0; i < indexed.size() && !partner; ++i) {
            // Names are compared exactly here, unlike restriction names, which go through the
            // locale comparison. This relies on both sides having been lower-cased.
            if (!used[i] && indexed[i].attribute == mine.attribute &&
                indexed[i].parameter == mine.parameter) {
                used[i] = true;
                partner = &indexed[i];
            }
        }
        if (!partner) {
            onlyYours.push_back(&mine);
            continue;
        }
        const HxCore::Variant mineCopy(mine.value);
        const HxCore::Variant theirCopy(partner->value);
        // A copy of type VT_ERROR is taken as a failed copy and ends in std::bad_alloc through
        // Check.
        if (mineCopy.vt == VT_ERROR || theirCopy.vt == VT_ERROR) {
            Check(E_OUTOFMEMORY);
        }
        const auto [myText, theirText] = PairTexts(mine.parameter, mineCopy, theirCopy);
        // Equality is decided on the display texts, so values of different types are equal when
        // they read the same, such as an integer 5 and a double 5.0.
        if (myText != theirText) {
            std::u16string line(kIndent);
            line.append(u"For the attribute ").append(Quoted(mine.attribute));
            line.append(u" on the parameter ").append(Quoted(mine.parameter));
            line.append(u", your travel mode value is ").append(myText);
            line.append(u", while the indexed travel mode value is ").append(theirText).append(u".");
            lines.push_back(std::move(line));
        }
    }
    // What is still unused has no partner in your mode. These lines come after the differing
    // values and before the parameters only your mode has.
    for (size_t i = 0; i < indexed.size(); ++i) {
        if (!used[i]) {
            std::u16string line(kIndent);
            line.append(u"The indexed travel mode includes parameter ").append(Quoted(indexed[i].parameter));
            line.append(u" on attribute ").append(Quoted(indexed[i].attribute));
            line.append(u", which is not in your travel mode.");
            lines.push_back(std::move(line));
        }
    }
    for (const AttributeParameterRecord* mine : onlyYours) {
        std::u16string line(kIndent);
        line.append(u"Your travel mode includes parameter ").append(Quoted(mine->parameter));
        line.append(u" on attribute ").append(Quoted(mine->attribute));
        line.append(u", which is not in the indexed travel mode.");
        lines.push_back(std::move(line));
    }
}

// Builds lines such as: Your U-Turn policy is "Allowed" instead of "Not Allowed". The caller has
// already found the difference; nothing is compared here.
void AppendSettingMismatch(ExplanationLines& lines,
                           std::u16string_view setting,
                           std::u16string_view yours,
                           std::u16string_view indexed) {
    std::u16string line(kIndent);
    line.append(u"Your ").append(setting).append(u" is ").append(Quoted(yours));
    line.append(u" instead of ").append(Quoted(indexed)).append(u".");
    lines.push_back(std::move(line));
}

// Returns the line instead of appending it, so the caller decides whether it is added.
std::u16string MakeAccumulationMismatch(std::u16string_view name) {
    std::u16string line(kIndent);
    line.append(u"Your travel mode is accumulating ").append(Quoted(name));
    line.append(u", which is neither the impedance, time nor distance attribute of the indexed travel mode.");
    return line;
}

std::u16string UTurnPolicyText(LONG policy) {
    switch (policy) {
        case 0:
            return u"Not Allowed";
        case 1:
            return u"Allowed";
        case 2:
            return u"Allowed only at dead-ends";
        case 3:
            return u"Allowed only at dead-ends and intersections";
        default:
            throw std::invalid_argument("enum zantNetworkForwardStarBacktrack does not have other values!");
    }
}

HRESULT VariantToDisplayText(BSTR* text, const VARIANT* value) noexcept {
    if (!text || !value) {
        return E_INVALIDARG;
    }
    *text = nullptr;
    // The output is null from here until the final Detach, so a failure below leaves the caller
    // nothing to free.
    HxCore::BString result;
    // Dates outside what an OLE date can hold get a fixed marker instead of an error, so one bad
    // value does not stop a comparison. Times on the lowest valid day lie between -657435 and
    // -657434, hence the exclusive limit.
    if (value->vt == VT_DATE && (value->date <= -657435.0 || value->date >= 2958466.0)) {
        if (const HRESULT hr = result.Assign(u"<?>"); FAILED(hr)) {
            return hr;
        }
    } else if (value->vt == VT_DATE && value->date >= -109205.0) {
        // Day -109205, counted from the OLE day 0 of 30 December 1899, is 1 January 1601, where
        // the range of the Windows date formatting begins. Earlier dates take the general
        // conversion below.
        SYSTEMTIME time{};
        if (!VariantTimeToSystemTime(value->date, &time)) {
            return E_FAIL;
        }
        WCHAR buffer[128];
        if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, 128, nullptr) ==
            0) {
            return E_FAIL;
        }
        // The date is copied out before the time is formatted, because both calls write to the
        // same buffer.
        std::u16string shown(buffer);
        // Midnight is shown as a date alone: 36526.0 gives just 1 January 2000 in the user's
        // format, while 36526.5 adds the noon time.
        if (time.wHour != 0 || time.wMinute != 0 || time.wSecond != 0) {
            if (GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, buffer, 128) == 0) {
                return E_FAIL;
            }
            shown.append(u" ").append(buffer);
        }
        if (const HRESULT hr = result.Assign(shown); FAILED(hr)) {
            return hr;
        }
    } else {
        HxCore::Variant converted;
        // The user's locale shapes the text, for instance the decimal separator, so it can differ
        // between users. Both sides of a comparison are converted under the same setting.
        if (const HRESULT hr = VariantChangeTypeEx(&converted, value, LOCALE_USER_DEFAULT, 0, VT_BSTR);
            FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = result.Assign(platform::com::BstrView(converted.bstrVal)); FAILED(hr)) {
            return hr;
        }
    }
    *text = result.Detach();
    // Detach has passed ownership of the string to the caller, who must free it; DisplayText does
    // so through its BString.
    return S_OK;
}

// Supplies the value order for RecordLess. The answer is one of the VARCMP constants or an error
// code from VarCmp, and nothing is thrown.
HRESULT CompareVariantValues(VARTYPE type, const VARIANT& a, const VARIANT& b) noexcept {
    const auto order = [](auto x, auto y) {
        return x < y ? VARCMP_LT : y < x ? VARCMP_GT : VARCMP_EQ;
    };
    // The direct comparison reads one union member, so it is valid only when both values have
    // exactly that type. A mixed pair, such as VT_UI4 with VT_I4, goes to VarCmp.
    if (a.vt == type && b.vt == type) {
        switch (type) {
            case VT_I1:
                return order(a.cVal, b.cVal);
            case VT_UI2:
                return order(a.uiVal, b.uiVal);
            case VT_UI4:
                return order(a.ulVal, b.ulVal);
            case VT_UI8:
                return order(a.ullVal, b.ullVal);
            default:
                break;
        }
    }
    return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0);
}

}  // namespace meridane
