// Applying a travel mode to the solver's own settings and reading it back, on contexts without a network
// dataset (the network's part of the application has tests of its own).

#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/agents.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverSettings.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// A mode is loaded from JSON, handed to ApplyTravelMode, and its effect read back through
// ReadSettings, get_AppliedTravelMode or a directions agent. The two arguments decide what
// happens: a mode changes the settings, a context without a mode puts defaults back, both together
// also reach the context's agent, and neither is refused. Settings are written one after another
// and stay written when a later one fails. This mode's values differ from the solver's defaults,
// for example U-turn policy 3 against 1, so each applied setting can be seen.
constexpr char16_t kWalkingTime[] =
    uR"({"name": "Walking Time", "impedanceAttributeName": "Minutes", "timeAttributeName": "Minutes",
        "distanceAttributeName": "Meters", "restrictionAttributeNames": ["Oneway", "Stairs"],
        "attributeParameterValues": [{"attributeName": "Oneway", "parameterName": "Restriction Usage",
                                      "value": 5.0}],
        "useHierarchy": true, "uTurnPolicy": 3, "outputGeometryPrecision": 10,
        "outputGeometryPrecisionUnits": 9, "directionsAttributeText": "Meters"})";

class TQSolverTravelModeTest : public AttributeParameterTest {
protected:
    // The base fixture is set up before the solver is created. A failed assertion here makes
    // GoogleTest skip the test body, which is why the tests use solver_ without checking it.
    void SetUp() override {
        AttributeParameterTest::SetUp();
        solver_ = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(solver_);
        // A second interface on the same object, so what is applied through travelModes_ shows up
        // when solver_ is read.
        travelModes_ = QueryAs<ITQSolverTravelModeDefinition>(solver_.Get());
    }

    // Creates a separate object on each call, so two modes from the same JSON share no state.
    static ComPtr<ITravelMode> Mode(std::u16string_view json) {
        ComPtr<ITravelMode> mode;
        EXPECT_EQ(HxCreateInstance(CLSID_TravelMode, nullptr, CLSCTX_ALL, IID_PPV_ARGS(mode.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(mode->LoadFromJSON(HxCore::BString(json)), S_OK);
        return mode;
    }

    // A context bound to no network dataset.
    static ComPtr<ISolveContext> UnboundContext() {
        ComPtr<ISolveContext> context;
        EXPECT_EQ(
            HxCreateInstance(CLSID_SolveContext, nullptr, CLSCTX_ALL, IID_PPV_ARGS(context.GetAddressOf())),
            S_OK);
        // Creation and setup are separate steps on separate interfaces. The null passed here is
        // what leaves the context without a dataset.
        EXPECT_EQ(
            QueryAs<ISolveContextSetup>(context.Get())->Initialize(HxCore::BString(u"Unbound"), nullptr),
            S_OK);
        return context;
    }

    ComPtr<ITQSolver> solver_;
    ComPtr<ITQSolverTravelModeDefinition> travelModes_;
};

TEST_F(TQSolverTravelModeTest, AModeSetsTheSolversSettingsAndReadsBack) {
    const ComPtr<ITravelMode> mode = Mode(kWalkingTime);
    // No context is needed to apply a mode: the solver's own settings are set without one.
    ASSERT_EQ(travelModes_->ApplyTravelMode(nullptr, mode.Get()), S_OK);

    const SolverSettings s = ReadSettings(solver_.Get());
    EXPECT_EQ(s.impedance, u"Minutes");
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(s.restrictions, (std::vector<std::u16string>{u"Oneway", u"Stairs"}));
    EXPECT_EQ(s.useHierarchy, VARIANT_TRUE);
    EXPECT_EQ(s.restrictUTurns, 3);
    // The JSON holds the whole number 10, but the solver stores the precision as a double, so the
    // variant's type is VT_R8.
    EXPECT_EQ(s.precisionType, VT_R8);
    EXPECT_EQ(s.precision, 10.0);
    EXPECT_EQ(s.precisionUnits, 9);
    // Must be an assertion that ends the test, because the next lines index the first element.
    ASSERT_EQ(s.parameterValues.size(), 1u);
    EXPECT_EQ(s.parameterValues[0].attribute, u"Oneway");
    // The value 5.0 of the JSON reads back as the text "5", without a decimal part.
    EXPECT_EQ(s.parameterValues[0].text, u"5");

    // The applied mode comes back as a new object with the same content.
    ComPtr<ITravelMode> applied;
    ASSERT_EQ(travelModes_->get_AppliedTravelMode(applied.GetAddressOf()), S_OK);
    ASSERT_TRUE(applied);
    EXPECT_NE(applied.Get(), mode.Get());
    HxCore::BString appliedJson;
    HxCore::BString givenJson;
    ASSERT_EQ(applied->ToJSON(&appliedJson), S_OK);
    ASSERT_EQ(mode->ToJSON(&givenJson), S_OK);
    // Both sides go through ToJSON, so spacing and number format in the literal above do not
    // affect the comparison.
    EXPECT_EQ(appliedJson.View(), givenJson.View());
    EXPECT_EQ(s.appliedTravelMode, givenJson.View());
}

TEST_F(TQSolverTravelModeTest, AContextAloneRestoresTheDefaults) {
    // Gives the next call something to undo. The temporary mode is released at the end of this
    // statement, so the solver cannot count on the caller to keep it alive.
    ASSERT_EQ(travelModes_->ApplyTravelMode(nullptr, Mode(kWalkingTime).Get()), S_OK);
    ASSERT_EQ(travelModes_->ApplyTravelMode(UnboundContext().Get(), nullptr), S_OK);

    const SolverSettings s = ReadSettings(solver_.Get());
    EXPECT_EQ(s.useHierarchy, VARIANT_FALSE);
    EXPECT_EQ(s.restrictUTurns, 1);
    // An empty variant means that no precision is set, which differs from a precision of zero.
    EXPECT_EQ(s.precisionType, VT_EMPTY);
    EXPECT_EQ(s.precisionUnits, 0);
    EXPECT_TRUE(s.parameterValues.empty());
    EXPECT_TRUE(s.appliedTravelMode.empty());
    ComPtr<ITravelMode> applied;
    // The remembered mode is dropped along with its settings, so the solver answers as a fresh one
    // does.
    EXPECT_EQ(travelModes_->get_AppliedTravelMode(applied.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(applied);

    // With neither a mode to apply nor a context to restore from, the call has nothing to do and
    // is refused as a bad argument.
    EXPECT_EQ(travelModes_->ApplyTravelMode(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(travelModes_->get_AppliedTravelMode(nullptr), E_POINTER);
}

TEST_F(TQSolverTravelModeTest, AModeWithoutRestrictionsRestrictsNothing) {
    // Puts an old restriction in place first. The empty list at the end then proves that a mode
    // replaces the restrictions even when its JSON does not mention them; the names are neither
    // merged nor left alone.
    ASSERT_EQ(
        QueryAs<ITQSolverDefinition>(solver_.Get())->put_RestrictionAttributeNames(MakeNames({u"Old"}).Get()),
        S_OK);
    ASSERT_EQ(travelModes_->ApplyTravelMode(
                  nullptr, Mode(uR"({"name": "Plain", "impedanceAttributeName": "Meters"})").Get()),
              S_OK);
    const SolverSettings s = ReadSettings(solver_.Get());
    EXPECT_EQ(s.impedance, u"Meters");
    EXPECT_TRUE(s.restrictions.empty());
}

TEST_F(TQSolverTravelModeTest, DirectionsTextGoesToTheContextsDirectionsAgent) {
    // Held in a variable because the agent has to be added to the same context that is later
    // passed to ApplyTravelMode.
    const ComPtr<ISolveContext> context = UnboundContext();
    ComPtr<IStreetDirectionsAgent> agent;
    ASSERT_EQ(HxCreateInstance(CLSID_StreetDirectionsAgent, nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(agent.GetAddressOf())),
              S_OK);
    ComPtr<INamedSet> agents;
    ASSERT_EQ(context->get_Agents(agents.GetAddressOf()), S_OK);
    // The agent must be in the context, under the host's own name for it, before the mode is
    // applied.
    ASSERT_EQ(agents->Add(HxCore::BString(host::kStreetDirectionsAgentName), agent.Get()), S_OK);

    ASSERT_EQ(travelModes_->ApplyTravelMode(context.Get(), Mode(kWalkingTime).Get()), S_OK);
    HxCore::BString text;
    // Read from the agent and not from the solver: "Meters" is the directionsAttributeText of the
    // mode, which travels through the context to this object.
    ASSERT_EQ(agent->get_DirectionsAttributeText(&text), S_OK);
    EXPECT_EQ(text.View(), u"Meters");
}

TEST_F(TQSolverTravelModeTest, ARefusedSettingEndsTheApplication) {
    // The solver refuses hierarchy, so the mode's UseHierarchy fails after its names were applied.
    TestSolver::From(solver_.Get())->SetSupportsHierarchy(false);
    EXPECT_EQ(travelModes_->ApplyTravelMode(nullptr, Mode(kWalkingTime).Get()),
              static_cast<HRESULT>(0x8004506F));
    const SolverSettings s = ReadSettings(solver_.Get());
    EXPECT_EQ(s.impedance, u"Minutes");
    // Still the default 1 and not the mode's 3, so here the U-turn policy comes after
    // UseHierarchy. CopyDefinitionTo uses the opposite order, and a refused hierarchy therefore
    // leaves different settings behind in the two operations.
    EXPECT_EQ(s.restrictUTurns, 1);
}

}  // namespace
}  // namespace meridane::testing
