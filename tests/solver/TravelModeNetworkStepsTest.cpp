// Travel modes applied with a network: without a mode the network's defaults, a mode named like one of the
// network's replaced by it, attribute values the network lacks dropped, and the mode read back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/solver/SolverNetworks.h"

namespace meridane::testing {
namespace {

using Names16 = std::vector<std::u16string>;

// The network's own mode. Its impedance, Miles, differs from the network default, Minutes, so a
// test can tell which of the two was applied. Ghost is named as a restriction and with a parameter
// value although the network has no such attribute.
constexpr const char* kDriving = R"({"name": "Driving", "impedanceAttributeName": "Miles",
    "restrictionAttributeNames": ["Avoid", "Ghost"],
    "attributeParameterValues": [{"attributeName": "Avoid", "parameterName": "RestrictionUsage", "value": 5.0},
                                 {"attributeName": "Ghost", "parameterName": "Factor", "value": 1.0}],
    "useHierarchy": true, "uTurnPolicy": 0})";

class TravelModeNetworkStepsTest : public SolverNetworkTest {
protected:
    // The base fixture is set up first, then the network is published with the Driving mode in it.
    // A failure here keeps the test body from running.
    void SetUp() override {
        SolverNetworkTest::SetUp();
        roads_ = PublishRoads({.travelModes = {kDriving}});
        ASSERT_TRUE(roads_);
    }

    ITQSolverTravelModeDefinition* TravelModes() const { return solver_; }

    static ComPtr<ITravelMode> Mode(const char16_t* json) {
        ComPtr<ITravelMode> mode;
        EXPECT_EQ(host::testing::CreateObject(CLSID_TravelMode, &mode), S_OK);
        // A mode that fails to load is still returned; the recorded failure marks the test.
        EXPECT_EQ(mode->LoadFromJSON(HxCore::BString(json)), S_OK);
        return mode;
    }

    double ParameterValue(std::u16string_view attribute) const {
        HxCore::Variant value;
        EXPECT_EQ(solver_->get_AttributeParameterValue(HxCore::BString(attribute),
                                                       HxCore::BString(u"RestrictionUsage"), &value),
                  S_OK);
        // The value -99.0 stands for a result that is not a double. It equals none of the expected
        // values, so a missing number cannot pass as 0.0.
        return value.vt == VT_R8 ? value.dblVal : -99.0;
    }

    // Owns the context that the tests pass to ApplyTravelMode, and keeps it for the whole test.
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

TEST_F(TravelModeNetworkStepsTest, WithoutAModeTheNetworksDefaultsApply) {
    // These three settings are first moved away from the network's defaults. Finding Minutes,
    // policy 1 and no hierarchy afterwards therefore shows that the defaults were applied, not
    // that nothing happened.
    ASSERT_EQ(solver_->put_ImpedanceAttributeName(HxCore::BString(u"Miles")), S_OK);
    ASSERT_EQ(solver_->put_RestrictUTurns(3), S_OK);
    ASSERT_EQ(solver_->put_UseHierarchy(VARIANT_TRUE), S_OK);
    ASSERT_EQ(TravelModes()->ApplyTravelMode(roads_->Context(), nullptr), S_OK);
    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Minutes");
    EXPECT_EQ(NamesOf(solver_->restrictionAttributeNames_.Get()), Names16{u"Oneway"});
    EXPECT_EQ(solver_->hierarchyAttributeName_.View(), u"RoadClass");
    EXPECT_EQ(solver_->hierarchyLevelCount_, 3);
    EXPECT_EQ(solver_->useHierarchy_, VARIANT_FALSE);
    LONG policy = -1;
    EXPECT_EQ(solver_->get_RestrictUTurns(&policy), S_OK);
    EXPECT_EQ(policy, 1);
    // The network's parameters with their defaults.
    EXPECT_EQ(ParameterValue(u"Avoid"), 2.0);
    ComPtr<ITravelMode> applied;
    // S_FALSE with a null pointer is the answer when no mode is applied; the defaults are not
    // presented as a mode.
    EXPECT_EQ(TravelModes()->get_AppliedTravelMode(applied.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(applied);
}

TEST_F(TravelModeNetworkStepsTest, AModeNamedLikeANetworkModeIsReplacedByIt) {
    // The name differs from the network's Driving in case, so the match must ignore case. The
    // given mode asks for Minutes; Miles in the solver shows that the network's definition took
    // its place.
    const ComPtr<ITravelMode> given = Mode(uR"({"name": "dRIVING", "impedanceAttributeName": "Minutes"})");
    ASSERT_EQ(TravelModes()->ApplyTravelMode(roads_->Context(), given.Get()), S_OK);
    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Miles");
    // The network lacks Ghost: its restriction and its value are dropped.
    EXPECT_EQ(NamesOf(solver_->restrictionAttributeNames_.Get()), Names16{u"Avoid"});
    EXPECT_EQ(ParameterValue(u"Avoid"), 5.0);
    // Driving has no value for Zero, so this one comes from the network, while the 5.0 for Avoid
    // comes from the mode.
    EXPECT_EQ(ParameterValue(u"Zero"), 0.0);
    LONG count = 0;
    ASSERT_EQ(solver_->attributeParameterValues_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 5);  // the usage factor of each restriction of the network
    EXPECT_EQ(solver_->useHierarchy_, VARIANT_TRUE);

    // The mode read back is the network's: its name is spelled Driving, not dRIVING, and its
    // U-turn policy is the 0 of kDriving.
    ComPtr<ITravelMode> applied;
    ASSERT_EQ(TravelModes()->get_AppliedTravelMode(applied.GetAddressOf()), S_OK);
    HxCore::BString name;
    HxCore::BString impedance;
    LONG policy = -1;
    ASSERT_EQ(applied->get_Name(&name), S_OK);
    ASSERT_EQ(applied->get_ImpedanceAttributeName(&impedance), S_OK);
    ASSERT_EQ(applied->get_UTurnPolicy(&policy), S_OK);
    EXPECT_EQ(name.View(), u"Driving");
    EXPECT_EQ(impedance.View(), u"Miles");
    EXPECT_EQ(policy, 0);
}

TEST_F(TravelModeNetworkStepsTest, AModeOfAnotherNameIsKept) {
    // No network mode is called Walking, so the given definition is used as it stands.
    const ComPtr<ITravelMode> given =
        Mode(uR"({"name": "Walking", "impedanceAttributeName": "Minutes", "restrictionAttributeNames": []})");
    ASSERT_EQ(TravelModes()->ApplyTravelMode(roads_->Context(), given.Get()), S_OK);
    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Minutes");
    // An empty list in the mode means no restrictions; the network's default, Oneway, is not put
    // in its place.
    EXPECT_TRUE(NamesOf(solver_->restrictionAttributeNames_.Get()).empty());
    // The mode carries no parameter values, so Avoid has the network's default of 2.0 and not the
    // 5.0 of Driving.
    EXPECT_EQ(ParameterValue(u"Avoid"), 2.0);
    ComPtr<ITravelMode> applied;
    ASSERT_EQ(TravelModes()->get_AppliedTravelMode(applied.GetAddressOf()), S_OK);
    HxCore::BString name;
    ASSERT_EQ(applied->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Walking");
}

}  // namespace
}  // namespace meridane::testing
