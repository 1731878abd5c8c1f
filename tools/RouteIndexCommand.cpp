/*
 * Builds a contracted route index for one travel mode and puts it in the folder beside the network
 * file. Parsing fills a RouteIndexBuildOptions, and the callback of the build sub-command hands it
 * to RunRouteIndexBuild. That function loads the network, turns the options into a travel mode,
 * builds the index in memory, writes it to a staging folder and commits the folder last. While the
 * index is built, ReportBuild is called back to move the progress bar and to let an interrupt stop
 * the work.
 */
#include "tools/RouteIndexCommand.h"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/network/AttributeParameterObject.h"
#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tools/CommandOptions.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/OutputFolder.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

namespace {

// The length of the progress bar. Begin and ReportBuild must use the same figure, since
// ReportBuild scales its fraction to it.
constexpr LONG kProgressSteps = 1000;

// Tells whether a cost can fill the time weight in MakeModeOf. A cost that fails both this test
// and IsDistanceUnits fills neither weight, though it may still be the impedance.
bool IsTimeUnits(host::Units units) {
    return units == host::Units::Seconds || units == host::Units::Minutes || units == host::Units::Hours ||
           units == host::Units::Days;
}

bool IsDistanceUnits(host::Units units) {
    switch (units) {
        case host::Units::Inches:
        case host::Units::Feet:
        case host::Units::Yards:
        case host::Units::Miles:
        case host::Units::NauticalMiles:
        case host::Units::Millimeters:
        case host::Units::Centimeters:
        case host::Units::Meters:
        case host::Units::Kilometers:
        case host::Units::Decimeters:
            return true;
        default:
            return false;
    }
}

// Converts UTF-8 option and attribute text to the string type the travel mode's setters take.
HxCore::BString Text(const std::string& text) {
    HxCore::BString value;
    CheckCall(value.Assign(platform::text::FromUtf8(text)), "make a text");
    return value;
}

// The travel mode the index is built for: the impedance, the first time and distance attributes among the
// impedance and the accumulated ones (the index's weights 1 and 2), the restrictions and the U-turn policy.
ComPtr<ITravelMode> MakeModeOf(const RouteIndexBuildOptions& options, const host::NetworkModel& network) {
    const ResolvedSettings resolved = ResolveSettings(options.settings, network);
    std::string time;
    std::string distance;
    // The impedance goes first, so it claims the weight of its own kind before an accumulated
    // attribute can. With impedance Minutes in minutes and accumulated Length in meters and Hours
    // in hours, time becomes Minutes, distance becomes Length and Hours is passed over.
    std::vector<std::string> costs = {resolved.impedance};
    costs.insert(costs.end(), resolved.accumulate.begin(), resolved.accumulate.end());
    for (const std::string& name : costs) {
        const host::Units units = network.Attribute(network.FindAttribute(name)).units;
        // An empty name marks a weight that is still open, so the first match wins. A second time
        // attribute fails this test and then fails the distance test too, which leaves both names
        // as they are.
        if (time.empty() && IsTimeUnits(units)) {
            time = name;
        } else if (distance.empty() && IsDistanceUnits(units)) {
            distance = name;
        }
    }
    ComPtr<ITravelMode> mode;
    CheckCall(platform::com::CreateRunning(CLSID_TravelMode, &mode), "make the travel mode");
    CheckCall(mode->put_Name(Text(options.travelModeName)), "name the travel mode");
    CheckCall(mode->put_ImpedanceAttributeName(Text(resolved.impedance)), "set the impedance");
    // Either name can still be empty here, when no cost has units of that kind; the empty name is
    // then set as it is.
    CheckCall(mode->put_TimeAttributeName(Text(time)), "set the time attribute");
    CheckCall(mode->put_DistanceAttributeName(Text(distance)), "set the distance attribute");
    // The list is set even when it holds no names, so the mode gets an explicit empty list when no
    // restriction applies.
    ComPtr<IStringArray> restrictions;
    CheckCall(platform::com::CreateRunning(CLSID_StringArray, &restrictions), "make the restriction list");
    for (const std::string& name : resolved.restrictions) {
        CheckCall(restrictions->Add(Text(name)), "add a restriction");
    }
    CheckCall(mode->putref_RestrictionAttributeNames(restrictions.Get()), "set the restrictions");
    // The solvers compare their parameter values with the index's: the network's values are theirs.
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        // Goes through every attribute of the network, not just the costs and restrictions chosen
        // above, so the mode carries the parameter values of attributes it does not name as well.
        const host::NetworkAttribute& attribute = network.Attribute(a);
        for (const host::AttributeParameter& parameter : attribute.parameters) {
            HxCore::Variant value;
            CheckCall(host::ParameterValueToVariant(parameter.value, &value), "read a parameter value");
            CheckCall(mode->SetAttributeParameterValue(Text(attribute.name), Text(parameter.name), value),
                      "set a parameter value");
        }
    }
    // The solvers' own default when --uturns is not given.
    CheckCall(mode->put_UTurnPolicy(options.settings.uturns.value_or(host::UTurnPolicy::kAlways)),
              "set the U-turn policy");
    return mode;
}

// Moves the bar as elements are eliminated; an interrupt ends the build there.
void ReportBuild(void* context, uint64_t done, uint64_t total) {
    // Comes before the test for a progressor, so a build without a bar can be interrupted too.
    InterruptibleCancelTracker::ThrowIfInterrupted();
    // The context is the StderrProgressor pointer that RunRouteIndexBuild passes, and it is null
    // when there is no bar. The cast from void* does no adjustment, so the caller must pass
    // exactly that pointer type. A total of 0 is skipped because it would be the divisor.
    if (auto* progress = static_cast<StderrProgressor*>(context); progress && total > 0) {
        // Converting to double first keeps the fraction, which integer division would cut to 0
        // until the end: 500 of 2000 gives 0.25 and position 250.
        progress->put_Position(static_cast<LONG>(static_cast<double>(done) / total * kProgressSteps));
    }
}

// Binds the options to fields of the caller's struct by reference, so the struct must outlive the
// parse.
void AddTravelModeOptions(CLI::App& command, RouteIndexBuildOptions& options) {
    command
        .add_option("--impedance", options.settings.impedance,
                    "The cost attribute the index minimises (default: the network's first cost attribute, "
                    "as for the solve commands)")
        ->type_name("ATTRIBUTE")
        ->group("Travel mode");
    command
        .add_option("--accumulate", options.settings.accumulate,
                    "Further cost attributes; the first in time units and the first in distance units "
                    "become the index's time and distance weights (repeat it or separate names by commas)")
        ->type_name("ATTRIBUTE")
        ->delimiter(',')
        ->group("Travel mode");
    command
        .add_option("--restriction", options.settings.restrictions,
                    "A restriction attribute the index obeys (repeat it or separate names by commas; "
                    "default: every restriction the network uses by default, such as one-way streets)")
        ->type_name("ATTRIBUTE")
        ->delimiter(',')
        ->group("Travel mode");
    // CheckedTransformer swaps the name for its number before the value is stored in
    // settings.uturns, so these numbers must stay in step with host::UTurnPolicy. The empty
    // description keeps the name-to-number table out of the help text.
    const std::map<std::string, int> uturns = {
        {"none", 0}, {"allowed", 1}, {"dead-ends", 2}, {"dead-ends-and-intersections", 3}};
    command
        .add_option("--uturns", options.settings.uturns,
                    "Where paths may turn back: none, allowed (anywhere, the default), dead-ends, or "
                    "dead-ends-and-intersections")
        ->transform(CLI::CheckedTransformer(uturns, CLI::ignore_case).description(""))
        ->type_name("POLICY")
        ->group("Travel mode");
    command
        .add_option("--travel-mode-name", options.travelModeName,
                    "The name the index gives its travel mode (default: Default)")
        ->type_name("NAME")
        ->group("Travel mode");
}

}  // namespace

// Gives callers outside this file access to MakeModeOf, which is local to it.
ComPtr<ITravelMode> MakeIndexTravelMode(const RouteIndexBuildOptions& options,
                                        const host::NetworkModel& network) {
    return MakeModeOf(options, network);
}

// Works on a copy and swaps only the last extension: roads.v2.gr gives roads.v2.rix, and a name
// without an extension just gains .rix.
std::filesystem::path RouteIndexFolderOf(const std::filesystem::path& network) {
    std::filesystem::path folder = network;
    return folder.replace_extension(".rix");
}

CLI::App* AddRouteIndexCommand(CLI::App& app, RouteIndexBuildOptions& build) {
    CLI::App* command = app.add_subcommand(
        "route-index",
        "Route index: a prebuilt search graph of a network under one travel mode, in the folder beside the "
        "network file named after it with the extension .rix (roads.rix for roads.gr)");
    // Exactly one sub-command must follow, so route-index alone is a parse error.
    command->require_subcommand(1);
    CLI::App* buildCommand = command->add_subcommand(
        "build",
        "Builds the route index of the network for one travel mode and writes its folder whole, replacing "
        "an index built before (the travel mode takes the solve commands' defaults)");
    AddNetworkOptions(*buildCommand, build.network);
    AddTravelModeOptions(*buildCommand, build);
    buildCommand->add_flag("--overwrite", build.overwrite,
                           "Replace the index folder even when it holds files meridane did not write");
    buildCommand->add_flag("--quiet", build.quiet, "No progress on stderr");
    // Captures the struct by reference and reads it only when the callback runs, after parsing has
    // filled it.
    buildCommand->callback([&build] { RunRouteIndexBuild(build); });
    return command;
}

void RunRouteIndexBuild(const RouteIndexBuildOptions& options) {
    StartHost();
    ComPtr<StderrProgressor> progress = MakeProgressor(options.quiet);
    std::shared_ptr<const host::NetworkModel> network = LoadNetwork(options.network, progress.Get());
    ComPtr<ITravelMode> mode = MakeIndexTravelMode(options, *network);
    OutputFolderOptions folderOptions;
    folderOptions.inputs = {options.network.network, options.network.coordinates};
    folderOptions.overwrite = options.overwrite;
    folderOptions.label = "the route index";
    OutputFolder folder(RouteIndexFolderOf(options.network.network), folderOptions);
    // Catches an interrupt that came during loading before the long build starts.
    InterruptibleCancelTracker::ThrowIfInterrupted();

    if (progress.Get()) {
        progress->Begin("Building the route index", kProgressSteps);
    }
    host::routeindex::RouteIndexDescription index;
    // Only invalid_argument, the build's refusal of the network, is turned into a bad-input error
    // that names the network file. An interrupt thrown from ReportBuild passes through and ends
    // the command with its own exit code.
    try {
        index = host::routeindex::BuildContractedRouteIndex(network, mode.Get(), network->BuildTime(),
                                                            &ReportBuild, progress.Get());
    } catch (const std::invalid_argument& refused) {
        ThrowBadInput(options.network.network.string() + ": " + refused.what());
    }
    if (progress.Get()) {
        progress->End();
    }
    // The files take the name the solvers give the network's dataset: the file's stem.
    const std::filesystem::path basePath = folder.Staging() / options.network.network.stem();
    // The files go to the staging folder, but a failure is reported with the target folder, the
    // path the user knows.
    try {
        host::routeindex::WriteRouteIndexFiles(index, basePath.string());
    } catch (const std::runtime_error& error) {
        ThrowBadInput(folder.Target().string() + ": " + error.what());
    }
    // Reached only after every file is written; an exception earlier skips it, so the target does
    // not receive a partial index.
    folder.Commit();
    // Printed with --quiet as well, which turns off only the progress bar.
    std::fprintf(stderr, "route index of %s written to %s\n", options.network.network.string().c_str(),
                 folder.Target().string().c_str());
}

}  // namespace meridane::tools
