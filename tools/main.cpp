// meridane: the command-line host. Each solver is a sub-command; see `meridane --help` and
// `meridane <command> --help`. Exit codes: 0 success, 1 the solve failed, 2 usage errors and bad input.

#include <cstdio>
#include <exception>
#include <new>

#include "tools/AllocationPolygonsCommand.h"
#include "tools/ClosestFacilityCommand.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/LocationAllocationCommand.h"
#include "tools/ODCommand.h"
#include "tools/RouteCommand.h"
#include "tools/RouteIndexCommand.h"
#include "tools/ServiceAreaCommand.h"
#include "tools/ToolError.h"
#include "tools/VRPCommand.h"

#include <CLI/CLI.hpp>

// The options objects are locals of main that the callbacks capture by reference. The callbacks
// run inside app.parse, while those objects are still alive.
int main(int argc, char** argv) {
    using namespace meridane::tools;
    CLI::App app(
        "meridane: network analysis on your own road network, through libmeridane.so. "
        "Choose a solver command; `meridane <command> --help` lists its options.",
        "meridane");
    // A command line without a command fails to parse, and so ends with kExitBadInput.
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 success, 1 the solve failed (the solver's message is printed), 2 usage errors and "
        "bad input (the file and line are named). Progress and the solver's messages go to stderr.");
    // Ctrl-C cancels the solve at its next poll and leaves nothing written; a second one ends at once.
    InterruptibleCancelTracker::InstallHandler();
    // The same pattern repeats below: the Add function binds the command's options to the struct,
    // parsing fills it, and the callback then runs the solver with it.
    ODOptions od;
    AddODCommand(app, od)->callback([&od] { RunOD(od); });
    ClosestFacilityOptions closest;
    AddClosestFacilityCommand(app, closest)->callback([&closest] { RunClosestFacility(closest); });
    RouteOptions route;
    AddRouteCommand(app, route)->callback([&route] { RunRoute(route); });
    ServiceAreaOptions serviceArea;
    AddServiceAreaCommand(app, serviceArea)->callback([&serviceArea] { RunServiceArea(serviceArea); });
    AllocationPolygonsOptions allocationPolygons;
    AddAllocationPolygonsCommand(app, allocationPolygons)->callback([&allocationPolygons] {
        RunAllocationPolygons(allocationPolygons);
    });
    RouteIndexBuildOptions routeIndexBuild;
    // No callback is attached to this command here, unlike the others.
    AddRouteIndexCommand(app, routeIndexBuild);
    VRPOptions vrp;
    AddVRPCommand(app, vrp)->callback([&vrp] { RunVRP(vrp); });
    LocationAllocationOptions locationAllocation;
    AddLocationAllocationCommand(app, locationAllocation)->callback([&locationAllocation] {
        RunLocationAllocation(locationAllocation);
    });
    try {
        // Parsing also runs the chosen command, so the handlers below catch errors of the solve as
        // well as errors of usage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // Help requests are exceptions derived from ParseError, so they must be caught ahead of
        // it; otherwise asking for help would end with kExitBadInput. For them exit prints the
        // help text and returns 0.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // Called for printing the message; the library's own error number is dropped in favour of
        // the documented exit code 2.
        app.exit(error);
        return kExitBadInput;
    } catch (const ToolError& error) {
        std::fprintf(stderr, "meridane: %s\n", error.what());
        // The error brings its own exit code, where the two handlers below use a fixed one.
        return error.ExitCode();
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to stay before the general
        // one.
        std::fprintf(stderr, "meridane: out of memory\n");
        return kExitSolveFailed;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "meridane: %s\n", error.what());
        return kExitSolveFailed;
    }
    return kExitSuccess;
}
