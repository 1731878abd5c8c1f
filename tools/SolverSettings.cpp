/*
 * Declares the solver options on a command and later turns the parsed values into settings that
 * fit a given network. The Add functions bind each option to a field of SolverSettings, and
 * parsing fills those fields. Checks that need no network, such as number ranges and policy names,
 * happen during parsing. ResolveSettings runs once the network is loaded: it checks attribute
 * names, fills in defaults, rejects options that contradict each other and converts the time of
 * day.
 */
#include "tools/SolverSettings.h"

#include <algorithm>
#include <map>

#include "platform/locale/locale.h"
#include "platform/text/utf.h"

#include "tools/OptionChecks.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

namespace {

// The list goes into error messages, in the network's order, such as "Length, Minutes", or "none"
// when no attribute has that usage.
std::string NamesOf(const host::NetworkModel& network, host::AttributeUsage usage) {
    std::string names;
    for (const host::NetworkAttribute& attribute : network.Attributes()) {
        if (attribute.usage == usage) {
            names += names.empty() ? "" : ", ";
            names += attribute.name;
        }
    }
    return names.empty() ? "none" : names;
}

const char* UsageName(host::AttributeUsage usage) {
    switch (usage) {
        case host::AttributeUsage::Cost:
            return "cost";
        case host::AttributeUsage::Restriction:
            return "restriction";
        case host::AttributeUsage::Hierarchy:
            return "hierarchy";
        default:
            return "descriptor";
    }
}

// A name that exists with another usage is refused like an unknown one, so a restriction cannot
// serve as the impedance. The index is tested first because a negative one must not reach
// network.Attribute. The name returned is the network's own, not the text the user typed.
std::string Attribute(const host::NetworkModel& network,
                      const std::string& name,
                      host::AttributeUsage usage,
                      const char* option) {
    const int32_t index = network.FindAttribute(name);
    if (index < 0 || network.Attribute(index).usage != usage) {
        ThrowBadInput(std::string(option) + ": the network has no " + UsageName(usage) + " attribute '" +
                      name + "' (its " + UsageName(usage) + " attributes: " + NamesOf(network, usage) + ")");
    }
    return network.Attribute(index).name;
}

}  // namespace

// The invariant locale makes the text read the same whatever the user's regional settings are. The
// result counts days from 30 December 1899, with the time as a fraction: 1900-01-01 12:00 gives
// 2.5.
double OleDateOf(const std::string& text, std::string_view option) {
    DATE date = 0.0;
    if (FAILED(platform::locale::ParseDateText(platform::text::FromUtf8(text),
                                               platform::locale::InvariantLocale(), &date))) {
        ThrowBadInput(std::string(option) + ": '" + text + "' is not a date and time YYYY-MM-DD HH:MM[:SS]");
    }
    return date;
}

// The options keep references to the fields of settings, so that object must outlive the parsing
// of command. Attribute names are taken as plain text here, since the network that could confirm
// them is not at hand.
void AddSolverOptions(CLI::App& command, SolverSettings& settings) {
    command
        .add_option("--impedance", settings.impedance,
                    "The cost attribute the solver minimises (default: the network's first cost attribute)")
        ->type_name("ATTRIBUTE")
        ->group("Solver");
    // The delimiter makes "--accumulate Length,Minutes" equal to giving the option twice, once
    // with each name.
    command
        .add_option("--accumulate", settings.accumulate,
                    "Further cost attributes whose totals are reported along the best paths "
                    "(repeat it or separate names by commas)")
        ->type_name("ATTRIBUTE")
        ->delimiter(',')
        ->group("Solver");
    command
        .add_option("--restriction", settings.restrictions,
                    "A restriction attribute to obey, in place of the network's default ones "
                    "(repeat it or separate names by commas; default: every restriction the network uses by "
                    "default, such as one-way streets)")
        ->type_name("ATTRIBUTE")
        ->delimiter(',')
        ->group("Solver");
    command
        .add_flag("--no-restrictions", settings.noRestrictions,
                  "Obey no restriction at all (one-way streets are then travelled both ways)")
        ->group("Solver");
    // The part after "!" is the negated form and stores false. With neither flag the value stays
    // unset, and ResolveSettings relies on telling that apart from a request for the hierarchy.
    command
        .add_flag("--hierarchy,!--no-hierarchy", settings.useHierarchy,
                  "Use (or do not use) the network's hierarchy attribute to speed up the search "
                  "(default: the solver's choice for the network)")
        ->group("Solver");
    // The transformer replaces a name by its number during parsing, ignoring case, so "Dead-Ends"
    // is stored as 2. Any other word is a parsing error. The empty description keeps the
    // name-to-number table out of the help.
    const std::map<std::string, int> uturns = {
        {"none", 0}, {"allowed", 1}, {"dead-ends", 2}, {"dead-ends-and-intersections", 3}};
    command
        .add_option("--uturns", settings.uturns,
                    "Where paths may turn back: none, allowed (anywhere), dead-ends, or "
                    "dead-ends-and-intersections (default: the solver's)")
        ->transform(CLI::CheckedTransformer(uturns, CLI::ignore_case).description(""))
        ->type_name("POLICY")
        ->group("Solver");
    command
        .add_flag("--ignore-invalid-locations", settings.ignoreInvalidLocations,
                  "Leave out points that cannot be located on the network instead of failing the solve")
        ->group("Solver");
    command
        .add_option(
            "--time-of-day", settings.timeOfDay,
            "Start every path at this date and time, YYYY-MM-DD HH:MM[:SS] (local time of the network "
            "unless --time-of-day-utc), for networks whose costs vary over the day")
        ->type_name("DATETIME")
        ->group("Solver");
    command.add_flag("--time-of-day-utc", settings.timeOfDayIsUtc, "Read --time-of-day as UTC")
        ->group("Solver");
}

// The caller supplies the help texts, while the ranges are fixed here: a cutoff of 0 is accepted,
// but a target count must be at least 1.
void AddSearchLimitOptions(CLI::App& command,
                           SolverSettings& settings,
                           const std::string& cutoffHelp,
                           const std::string& targetCountHelp) {
    command.add_option("--default-cutoff", settings.defaultCutoff, cutoffHelp)
        ->type_name("COST")
        ->check(NumberAtLeast(0.0))
        ->group("Solver");
    command.add_option("--target-count", settings.targetCount, targetCountHelp)
        ->type_name("N")
        ->check(WholeNumberAtLeast(1))
        ->group("Solver");
}

void AddOutputLinesOption(CLI::App& command,
                          SolverSettings& settings,
                          const std::string& help,
                          bool trueShapes) {
    // Without trueShapes the map ends at "straight", so "true-shape" is refused during parsing and
    // never reaches a solver that does not offer it.
    std::map<std::string, int> lines = {{"none", 0}, {"straight", 1}};
    if (trueShapes) {
        lines.emplace("true-shape", 2);
        lines.emplace("true-shape-with-measure", 3);
    }
    command.add_option("--output-lines", settings.outputLines, help)
        ->transform(CLI::CheckedTransformer(lines, CLI::ignore_case).description(""))
        ->type_name("SHAPE")
        ->group("Solver");
}

void AddTraversalOption(CLI::App& command, bool& traversal) {
    command
        .add_flag("--traversal", traversal,
                  "Also write the traversed junctions, edges and turns (TraversalJunctions, TraversalEdges, "
                  "TraversalTurns)")
        ->group("Output");
}

// The options are copied whole, and the values that depend on the network are worked out next to
// them. The first problem found throws, so a returned result has passed every check here.
ResolvedSettings ResolveSettings(const SolverSettings& settings, const host::NetworkModel& network) {
    ResolvedSettings resolved;
    resolved.options = settings;
    if (!settings.impedance.empty()) {
        resolved.impedance =
            Attribute(network, settings.impedance, host::AttributeUsage::Cost, "--impedance");
    } else {
        // The network's order decides the default: with Oneway (a restriction), Length and Minutes
        // (both costs), the impedance becomes Length. A name still empty after the loop means that
        // no cost attribute was found.
        for (const host::NetworkAttribute& attribute : network.Attributes()) {
            if (attribute.usage == host::AttributeUsage::Cost) {
                resolved.impedance = attribute.name;
                break;
            }
        }
        if (resolved.impedance.empty()) {
            ThrowBadInput("the network has no cost attribute, so there is nothing to minimise");
        }
    }
    // Each name is checked as a cost attribute. The order is kept, and a repeated name stays
    // repeated.
    for (const std::string& name : settings.accumulate) {
        resolved.accumulate.push_back(Attribute(network, name, host::AttributeUsage::Cost, "--accumulate"));
    }
    // This is tested before the choice below, whose first branch would otherwise obey the named
    // restrictions and silently drop --no-restrictions.
    if (settings.noRestrictions && !settings.restrictions.empty()) {
        ThrowBadInput("--no-restrictions and --restriction exclude each other");
    }
    // Named restrictions replace the network's defaults and do not add to them. With
    // --no-restrictions neither branch runs, and the empty list stands for obeying none.
    if (!settings.restrictions.empty()) {
        for (const std::string& name : settings.restrictions) {
            resolved.restrictions.push_back(
                Attribute(network, name, host::AttributeUsage::Restriction, "--restriction"));
        }
    } else if (!settings.noRestrictions) {
        for (const host::NetworkAttribute& attribute : network.Attributes()) {
            if (attribute.usage == host::AttributeUsage::Restriction && attribute.useByDefault) {
                resolved.restrictions.push_back(attribute.name);
            }
        }
    }
    const auto& attributes = network.Attributes();
    const bool hasHierarchy = std::any_of(attributes.begin(), attributes.end(), [](const auto& attribute) {
        return attribute.usage == host::AttributeUsage::Hierarchy;
    });
    // An unset option counts as false here, so a network without a hierarchy is an error just when
    // --hierarchy was asked for. The user's choice itself travels on in resolved.options.
    if (settings.useHierarchy.value_or(false) && !hasHierarchy) {
        ThrowBadInput(
            "--hierarchy: the network has no hierarchy attribute to speed up the search with (leave the "
            "option out, or use --no-hierarchy)");
    }
    // The text is converted here and not during parsing, so a malformed date is reported as bad
    // input that names the option. The UTC flag alone has no time to apply to and is refused.
    if (!settings.timeOfDay.empty()) {
        resolved.timeOfDay = OleDateOf(settings.timeOfDay, "--time-of-day");
    } else if (settings.timeOfDayIsUtc) {
        ThrowBadInput("--time-of-day-utc needs --time-of-day");
    }
    return resolved;
}

}  // namespace meridane::tools
