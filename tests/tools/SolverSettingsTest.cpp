// Solver settings against the loaded network: the defaults a user expects (the first cost attribute, the
// restrictions the network uses by default, such as one-way streets) and names in the network's own spelling.

#include "tools/SolverSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"
#include "host/model/HnetParser.h"

#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Two costs and two restrictions, placed so that order, kind, default flag and spelling each
// decide a result: Meters stands before Minutes, only Oneway has default=1, and the names are in
// mixed case. The refusal messages list attributes in this order, so moving a line here changes
// the expected texts. The single edge just gives the parser a network to load.
constexpr char kNetwork[] =
    "network name=N kind=2 sr=projected:9\n"
    "attribute Meters cost units=9\n"
    "attribute Minutes cost units=21\n"
    "attribute Oneway restriction default=1\n"
    "attribute Trucks restriction default=0\n"
    "junction 1 0 0\njunction 2 1 0\nedge 1 1 2 Meters=1/1 Minutes=1/1\n";

TEST(SolverSettings, DefaultsAreTheFirstCostAndTheDefaultRestrictions) {
    const host::NetworkResult hnet = host::ParseHnet(kNetwork);
    ASSERT_TRUE(hnet.ok()) << hnet.error.message;
    // Empty settings leave the choice to the network. ElementsAre is exact, so Trucks, with
    // default=0, must be absent.
    const ResolvedSettings resolved = ResolveSettings({}, *hnet.network);
    EXPECT_EQ(resolved.impedance, "Meters");
    EXPECT_THAT(resolved.restrictions, ElementsAre("Oneway"));
    // A DIMACS graph's missing directions are closed by its restriction Oneway, used by default.
    const host::NetworkResult dimacs = host::ParseDimacs("p sp 2 1\na 1 2 5\n");
    ASSERT_TRUE(dimacs.ok()) << dimacs.error.message;
    const ResolvedSettings roads = ResolveSettings({}, *dimacs.network);
    EXPECT_EQ(roads.impedance, "Weight");
    EXPECT_THAT(roads.restrictions, ElementsAre("Oneway"));
}

TEST(SolverSettings, NamedAttributesTakeTheNetworksSpelling) {
    const host::NetworkResult hnet = host::ParseHnet(kNetwork);
    SolverSettings settings;
    settings.impedance = "minutes";
    settings.accumulate = {"METERS"};
    settings.restrictions = {"trucks", "oneway"};
    const ResolvedSettings resolved = ResolveSettings(settings, *hnet.network);
    EXPECT_EQ(resolved.impedance, "Minutes");
    EXPECT_THAT(resolved.accumulate, ElementsAre("Meters"));
    // The result follows the order of the settings, Trucks first, and not the network's order.
    // Trucks is used although it is off by default.
    EXPECT_THAT(resolved.restrictions, ElementsAre("Trucks", "Oneway"));
    // Restrictions named beside noRestrictions are refused, so the list is emptied first. The
    // empty list alone would bring back the default, Oneway.
    settings.restrictions.clear();
    settings.noRestrictions = true;
    EXPECT_THAT(ResolveSettings(settings, *hnet.network).restrictions, IsEmpty());
}

TEST(SolverSettings, RefusalsSayWhatTheNetworkHas) {
    const host::NetworkResult hnet = host::ParseHnet(kNetwork);

    struct Case {
        SolverSettings settings;
        std::string message;
    };

    SolverSettings unknownImpedance;
    // Oneway exists but is a restriction, so the lookup has to go by kind as well as by name;
    // Minutes as a restriction below is the reverse.
    unknownImpedance.impedance = "Oneway";
    SolverSettings unknownAccumulate;
    unknownAccumulate.accumulate = {"Seconds"};
    SolverSettings unknownRestriction;
    unknownRestriction.restrictions = {"Minutes"};
    SolverSettings both;
    both.restrictions = {"Oneway"};
    both.noRestrictions = true;
    SolverSettings badTime;
    badTime.timeOfDay = "27.12.2026 08:30";
    SolverSettings utcAlone;
    utcAlone.timeOfDayIsUtc = true;
    const Case cases[] = {
        {unknownImpedance,
         "--impedance: the network has no cost attribute 'Oneway' (its cost attributes: Meters, "
         "Minutes)"},
        {unknownAccumulate, "--accumulate: the network has no cost attribute 'Seconds'"},
        {unknownRestriction,
         "--restriction: the network has no restriction attribute 'Minutes' (its restriction "
         "attributes: Oneway, Trucks)"},
        {both, "--no-restrictions and --restriction exclude each other"},
        {badTime, "--time-of-day: '27.12.2026 08:30' is not a date and time"},
        {utcAlone, "--time-of-day-utc needs --time-of-day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ResolveSettings(c.settings, *hnet.network);
            // Reached only when ResolveSettings returns, so a missing exception is reported under
            // the case's message.
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.ExitCode(), kExitBadInput);
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

TEST(SolverSettings, TimeOfDayIsAnOleDate) {
    const host::NetworkResult hnet = host::ParseHnet(kNetwork);
    SolverSettings settings;
    settings.timeOfDay = "1970-01-02T06:00";
    // An OLE date counts days from 1899-12-30: 1970-01-02 is day 25570 and 06:00 adds 0.25. The
    // sum is exact in binary, so plain equality holds.
    EXPECT_EQ(ResolveSettings(settings, *hnet.network).timeOfDay, 25570.25);
    settings.timeOfDay = "1970-01-02 06:00:36";
    // A space may replace the T and seconds may follow: 36 s add 36 / 86400 of a day.
    EXPECT_EQ(ResolveSettings(settings, *hnet.network).timeOfDay, 25570.25 + 36.0 / 86400.0);
}

}  // namespace
}  // namespace meridane::tools::testing
