// The solver's network attributes on a host network: the default impedance by unit order, restriction
// classification with its messages, the hierarchy checks, the accumulate attributes, parameter values kept
// in step with the network and pushed onto it, and the cost-attribute names carried to another network.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/utilities.h"
#include "solver/attribute_lookup.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::MessageRecord;

// The message type expected in each record here. It is the first field of a MessageRecord, ahead
// of the code and the text.
constexpr LONG kWarning = 50;

// Message codes are written as unsigned hex with the top bit set, which does not fit a LONG:
// 0x80045003 becomes -2147201021. Without the cast, brace-initialising a record from the literal
// would be a narrowing error.
LONG Code(uint32_t code) {
    return static_cast<LONG>(code);
}

// The tests set names and switches on the solver, run one of its steps against a published
// network, then read back the solver's own members and the messages it left. Members are read
// directly because the classification results are plain id and factor lists.
class NetworkAttributesTest : public SolverNetworkTest {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests use roads_ without
    // checking it again.
    void SetUp() override {
        SolverNetworkTest::SetUp();
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
    }

    // Validates against the roads context with the given impedance and restrictions.
    VARIANT_BOOL Validate(std::u16string_view impedance,
                          std::initializer_list<std::u16string_view> restrictions) {
        // EXPECT is used rather than ASSERT because ASSERT returns without a value and cannot be
        // used in a function that returns one. Impedance and restrictions are overwritten on each
        // call, while hierarchy, accumulate names and switches keep whatever the test set earlier.
        EXPECT_EQ(solver_->put_ImpedanceAttributeName(HxCore::BString(impedance)), S_OK);
        EXPECT_EQ(solver_->put_RestrictionAttributeNames(Names(restrictions).Get()), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        // Bad attributes are not a failed call: the step still answers S_OK, and the verdict is in
        // the flag and the messages.
        EXPECT_EQ(solver_->ValidateNetworkAttributes(roads_->Context(), &valid), S_OK);
        return valid;
    }

    // Copies the solver's list into a vector so it can be compared whole; the order of the ids
    // counts as well as their values.
    std::vector<int32_t> Prohibited() const {
        return {solver_->prohibitedRestrictionIds_.begin(), solver_->prohibitedRestrictionIds_.end()};
    }

    // Joins the two parallel lists, in which entry i of the factors belongs to entry i of the ids.
    // The count check reports a mismatch that the pairs alone would not explain.
    std::vector<std::pair<int32_t, double>> Scaled() const {
        std::vector<std::pair<int32_t, double>> scaled;
        EXPECT_EQ(solver_->scaledRestrictionIds_.count(), solver_->scaledRestrictionFactors_.count());
        for (int32_t i = 0; i < solver_->scaledRestrictionIds_.count(); ++i) {
            scaled.emplace_back(solver_->scaledRestrictionIds_[i], solver_->scaledRestrictionFactors_[i]);
        }
        return scaled;
    }

    // Published anew for each test, since gtest builds a fresh fixture object every time.
    // Parameter values pushed onto this network in one test are therefore not seen by another.
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

// The first cost attribute used by default, else the unit order: minutes, seconds, hours, days, then the
// lengths, unknown units last.
TEST_F(NetworkAttributesTest, DefaultImpedanceFollowsTheUnitOrder) {
    struct Cost {
        const char* name;
        host::Units units;
        bool byDefault;
    };

    // The costs are added to the network in the order listed; units is the code the solver must
    // report for the chosen attribute.
    struct Case {
        const char* name;
        std::vector<Cost> costs;
        const char16_t* expected;
        LONG units;
    };

    // In the first four rows the expected attribute is listed last, so a choice that simply took
    // the first cost attribute would fail. With Miles, Km and Meters, for example, the result must
    // be Meters with code 9.
    const Case cases[] = {
        {"a default wins over the order",
         {{"Minutes", host::Units::Minutes, false}, {"Miles", host::Units::Miles, true}},
         u"Miles",
         5},
        {"minutes before meters",
         {{"Meters", host::Units::Meters, false}, {"Minutes", host::Units::Minutes, false}},
         u"Minutes",
         21},
        {"seconds before hours",
         {{"Hours", host::Units::Hours, false}, {"Seconds", host::Units::Seconds, false}},
         u"Seconds",
         20},
        {"meters before kilometers and miles",
         {{"Miles", host::Units::Miles, false},
          {"Km", host::Units::Kilometers, false},
          {"Meters", host::Units::Meters, false}},
         u"Meters",
         9},
        {"unknown units last", {{"Cost", host::Units::Unknown, false}}, u"Cost", 0},
        {"no cost attribute leaves no impedance", {}, u"", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        host::NetworkBuilder b("Costs");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        // A restriction in every network keeps the last row from being a network without
        // attributes: it has one, but none that is a cost.
        b.AddRestriction("Oneway");
        for (const Cost& cost : row.costs) {
            b.AddCostAttribute(cost.name, cost.units, cost.byDefault);
        }
        const auto fixture = PublishNetwork(b);
        ASSERT_TRUE(fixture);
        // A name left from before must be replaced, or cleared when there is no cost attribute:
        // the last row expects an empty name, not "Previous".
        solver_->impedanceAttributeName_.Assign(u"Previous");
        // Starts at -1 because 0 is a real answer, for unknown units and for no attribute. A call
        // that left the output alone would be noticed.
        LONG units = -1;
        EXPECT_EQ(solver_->ChooseImpedanceAttribute(DataElementOf(fixture->Dataset()).Get(), &units), S_OK);
        EXPECT_EQ(solver_->impedanceAttributeName_.View(), std::u16string_view(row.expected));
        EXPECT_EQ(units, row.units);
    }
}

TEST_F(NetworkAttributesTest, RestrictionsAreSplitIntoProhibitionsAndScaledRestrictions) {
    const int32_t oneway = AttributeId(*roads_, u"Oneway");
    const int32_t avoid = AttributeId(*roads_, u"Avoid");
    const int32_t zero = AttributeId(*roads_, u"Zero");
    const int32_t neutral = AttributeId(*roads_, u"Neutral");
    const int32_t timed = AttributeId(*roads_, u"TimedBan");
    // The full text is compared, including the quoted attribute and parameter names, so rewording
    // a message in the solver means changing it here too.
    const MessageRecord zeroMessage{kWarning, Code(0x8004511E),
                                    u"The restriction attribute \"Zero\" has an attribute parameter "
                                    u"\"RestrictionUsage\" with an invalid value of zero."};
    const MessageRecord neutralMessage{kWarning, Code(0x8004510E),
                                       u"The restriction attribute \"Neutral\" has an attribute parameter "
                                       u"\"RestrictionUsage\" with a neutral value of one.  The solver will "
                                       u"ignore this attribute."};

    // The two switches and the names go in; the flag, both id lists and the messages must come
    // out.
    struct Case {
        const char* name;
        const char16_t* impedance;
        // The array behind an initializer_list member lives as long as the table row it was braced
        // into. Copying a row into storage that outlives the table would leave this list dangling.
        std::initializer_list<std::u16string_view> restrictions;
        bool timeOfDay;
        bool scaledSupported;
        bool valid;
        std::vector<int32_t> prohibited;
        std::vector<std::pair<int32_t, double>> scaled;
        std::vector<MessageRecord> messages;
    };

    // Avoid with factor 2.0 is scaled and Oneway is prohibited. TimedBan, factor -1.0, shows the
    // exception: with Minutes and the time of day it joins the scaled list despite its negative
    // factor, and if either condition is missing it is an ordinary prohibition. Without scaled
    // support Avoid and Neutral vanish from the lists, yet the run stays valid and Neutral's
    // message is still given.
    const Case cases[] = {
        {"a negative factor prohibits, a positive one scales",
         u"Minutes",
         {u"Oneway", u"Avoid"},
         false,
         true,
         true,
         {oneway},
         {{avoid, 2.0}},
         {}},
        // Both messages leave the flag alone; the attributes are classified as any other.
        {"zero and one are reported and still scale",
         u"Minutes",
         {u"Zero", u"Neutral"},
         false,
         true,
         true,
         {},
         {{zero, 0.0}, {neutral, 1.0}},
         {zeroMessage, neutralMessage}},
        {"a solver without scaled restrictions drops them",
         u"Minutes",
         {u"Avoid", u"Neutral"},
         false,
         false,
         true,
         {},
         {},
         {neutralMessage}},
        {"time-dependent with a time impedance and the time of day",
         u"Minutes",
         {u"TimedBan"},
         true,
         true,
         true,
         {},
         {{timed, -1.0}},
         {}},
        {"time-dependent restrictions are plain with a distance impedance",
         u"Miles",
         {u"TimedBan"},
         true,
         true,
         true,
         {timed},
         {},
         {}},
        {"and without the time of day", u"Minutes", {u"TimedBan"}, false, true, true, {timed}, {}, {}},
        {"a missing name is skipped",
         u"Minutes",
         {u"Ghost", u"Oneway"},
         false,
         true,
         false,
         {oneway},
         {},
         {{kWarning, Code(0x80045003), u"Unable to find attribute Ghost."}}},
        {"a cost attribute is no restriction",
         u"Minutes",
         {u"Miles"},
         false,
         true,
         false,
         {},
         {},
         {{kWarning, Code(0x80045004), u"Invalid attribute usage type for Miles."}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The message list is shared by all rows, so without this a row would also see the
        // messages of the rows before it.
        ASSERT_EQ(messages_->RemoveAll(), S_OK);
        // Both switches stay on the solver between rows and must be set for each, before
        // validation reads them.
        solver_->SetUsesTimeOfDay(row.timeOfDay);
        solver_->SetSupportsScaledRestrictions(row.scaledSupported);
        EXPECT_EQ(Validate(row.impedance, row.restrictions), row.valid ? VARIANT_TRUE : VARIANT_FALSE);
        // The lists must be rebuilt by each validation, not added to: the second row expects no
        // prohibitions although the first one left Oneway there.
        EXPECT_EQ(Prohibited(), row.prohibited);
        EXPECT_EQ(Scaled(), row.scaled);
        EXPECT_EQ(Messages(), row.messages);
    }
}

TEST_F(NetworkAttributesTest, HierarchyChecksReportEveryLevelAndGoOn) {
    // Builds the level number as a single character from '0', which works for levels 0 to 9 only;
    // the rows here go no higher than 3.
    const auto maxMessage = [](LONG level) {
        return MessageRecord{
            kWarning, Code(0x8004503C),
            u"Max value for hierarchy level " + std::u16string(1, u'0' + level) + u" is less than one."};
    };
    // Names the level and the one below it: for level 2 the text says that its maximum is not
    // above that of level 1.
    const auto orderMessage = [](LONG level) {
        return MessageRecord{kWarning, Code(0x8004503E),
                             u"Max value for hierarchy level " + std::u16string(1, u'0' + level) +
                                 u" is smaller than or equal to max value for hierarchy level " +
                                 std::u16string(1, u'0' + level - 1) + u"."};
    };

    // With count levels there are count - 1 maxima, as the last level has no upper bound to set. A
    // count of 3 therefore takes two values.
    struct Case {
        const char* name;
        const char16_t* attribute;
        LONG count;
        std::vector<LONG> maxima;  // levels 1 .. count - 1; empty keeps the defaults
        bool valid;
        std::vector<MessageRecord> messages;
    };

    // A level whose maximum is below one gets that message alone: the row with defaults expects
    // one for level 1 and one for level 2, and no order message. In {5, 5} level 1 passes and
    // level 2 is reported for not being larger.
    const Case cases[] = {
        {"increasing maxima", u"RoadClass", 3, {2, 5}, true, {}},
        {"a level count of zero",
         u"RoadClass",
         0,
         {},
         false,
         {{kWarning, Code(0x80045039), u"Cannot use hierarchy when the hierarchy level count is zero."}}},
        {"one level has nothing to check", u"RoadClass", 1, {}, true, {}},
        {"the defaults are below one", u"RoadClass", 3, {}, false, {maxMessage(1), maxMessage(2)}},
        {"equal maxima", u"RoadClass", 3, {5, 5}, false, {orderMessage(2)}},
        // Each level is compared with the one just read, not with the largest so far.
        {"a dip is reported once", u"RoadClass", 4, {3, 2, 4}, false, {orderMessage(2)}},
        {"a missing hierarchy attribute",
         u"Ghost",
         3,
         {2, 5},
         false,
         {{kWarning, Code(0x80045003), u"Unable to find attribute Ghost."}}},
        {"an attribute of another usage",
         u"Minutes",
         3,
         {2, 5},
         false,
         {{kWarning, Code(0x80045004), u"Invalid attribute usage type for Minutes."}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(messages_->RemoveAll(), S_OK);
        ASSERT_EQ(solver_->put_UseHierarchy(VARIANT_TRUE), S_OK);
        ASSERT_EQ(solver_->put_HierarchyAttributeName(HxCore::BString(row.attribute)), S_OK);
        // The count goes in before the maxima, which are set per level. The row that relies on the
        // defaults also relies on the count having passed through 0 and 1 since the first row,
        // which must have dropped that row's 2 and 5.
        ASSERT_EQ(solver_->put_HierarchyLevelCount(row.count), S_OK);
        for (size_t i = 0; i < row.maxima.size(); ++i) {
            // Levels are numbered from one, so maxima[0] belongs to level 1.
            ASSERT_EQ(solver_->put_HierarchyMaxValue(static_cast<LONG>(i + 1), row.maxima[i]), S_OK);
        }
        // Minutes without restrictions raises nothing by itself, so the flag and the messages come
        // from the hierarchy checks alone.
        EXPECT_EQ(Validate(u"Minutes", {}), row.valid ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(Messages(), row.messages);
    }
}

// A document can leave the per-level lists shorter than the level count, or hold values the setters
// refuse: every level is still checked, and none is read past its list.
TEST_F(NetworkAttributesTest, HierarchyChecksOfALoadedLevelCountStayInsideTheLists) {
    ASSERT_EQ(solver_->put_UseHierarchy(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver_->put_HierarchyAttributeName(HxCore::BString(u"RoadClass")), S_OK);
    // Writes the member directly, because the setter would not leave the count at odds with the
    // lists. Three levels call for two entries per list, and each list below gets only one.
    solver_->hierarchyLevelCount_ = 3;
    solver_->hierarchyMaxValues_.release();
    ASSERT_TRUE(solver_->hierarchyMaxValues_.append(2));
    solver_->hierarchyNumTransitions_.release();
    ASSERT_TRUE(solver_->hierarchyNumTransitions_.append(0));
    EXPECT_EQ(Validate(u"Minutes", {}), VARIANT_FALSE);
    // Level 1's maximum of 2 passes, and level 2, which has no entry, counts as less than one. For
    // the transitions only the stored 0 of level 1 is reported; the absent entry of level 2 gives
    // no message. The order also shows that all maxima are checked before any transitions.
    const std::vector<MessageRecord> expected = {
        {kWarning, Code(0x8004503C), u"Max value for hierarchy level 2 is less than one."},
        {kWarning, Code(0x8004503D), u"Num transitions to hierarchy level 1 is less than one."},
    };
    EXPECT_EQ(Messages(), expected);
}

TEST_F(NetworkAttributesTest, ValidationResolvesTheImpedanceAndTheAccumulateAttributes) {
    // Mixes two usable names, one of them in another case, with one the network lacks and one that
    // is a restriction. The usable two must survive in the order given.
    ASSERT_EQ(solver_->put_AccumulateAttributeNames(Names({u"Miles", u"Ghost", u"Oneway", u"minutes"}).Get()),
              S_OK);
    // The two bad accumulate names make the result invalid, but do not stop the impedance from
    // being resolved, here by a name in lower case.
    EXPECT_EQ(Validate(u"minutes", {}), VARIANT_FALSE);
    EXPECT_EQ(solver_->impedanceAttributeId_, AttributeId(*roads_, u"Minutes"));
    ASSERT_EQ(solver_->accumulateAttributes_.count(), 2);
    LONG id = 0;
    EXPECT_EQ(solver_->accumulateAttributes_[0]->get_ID(&id), S_OK);
    EXPECT_EQ(id, AttributeId(*roads_, u"Miles"));
    EXPECT_EQ(solver_->accumulateAttributes_[1]->get_ID(&id), S_OK);
    EXPECT_EQ(id, AttributeId(*roads_, u"Minutes"));
    const std::vector<MessageRecord> expected = {
        {kWarning, Code(0x80045003), u"Unable to find attribute Ghost."},
        {kWarning, Code(0x80045004), u"Invalid attribute usage type for Oneway."},
    };
    EXPECT_EQ(Messages(), expected);

    // An absent accumulate list is an empty one.
    ASSERT_EQ(messages_->RemoveAll(), S_OK);
    ASSERT_EQ(solver_->put_AccumulateAttributeNames(nullptr), S_OK);
    EXPECT_EQ(Validate(u"Minutes", {u"Oneway"}), VARIANT_TRUE);
    EXPECT_EQ(solver_->accumulateAttributes_.count(), 0);
    EXPECT_TRUE(Messages().empty());

    ASSERT_EQ(messages_->RemoveAll(), S_OK);
    // This network has no Hours attribute. The id must fall back to -1 and the attribute pointer
    // must be empty, rather than keep the Minutes found by the previous validation.
    EXPECT_EQ(Validate(u"Hours", {}), VARIANT_FALSE);
    EXPECT_EQ(solver_->impedanceAttributeId_, -1);
    EXPECT_FALSE(solver_->impedanceAttribute_);
}

TEST_F(NetworkAttributesTest, ValidationWithoutANetworkReportsIt) {
    // A solve context that is created but never bound to a network.
    ComPtr<ISolveContext> unbound;
    ASSERT_EQ(host::testing::CreateObject(CLSID_SolveContext, &unbound), S_OK);
    // Starts as true, the opposite of the expected answer, so the step has to write the flag
    // itself.
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(solver_->ValidateNetworkAttributes(unbound.Get(), &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    const std::vector<MessageRecord> expected = {{kWarning, Code(0x80045018), u"There is no network."}};
    EXPECT_EQ(Messages(), expected);
}

// The values follow the network: entries of other parameters go, the network's get one with its default,
// types follow the network's, and the names the solver holds take the network's spelling.
TEST_F(NetworkAttributesTest, ParameterValuesAreKeptInStepWithTheNetwork) {
    // A borrowed pointer: the solver keeps the reference. It is read again after the sync, so the
    // sync must edit this array in place and not swap in another.
    ITQAttributeParameterValueArray* const values = solver_->attributeParameterValues_.Get();
    // Both names differ in case from the network's and the value is text, so this entry tests the
    // match and the change of type together. S_FALSE is the expected answer for a pair the array
    // did not hold yet.
    ASSERT_EQ(values->PutValue(HxCore::BString(u"avoid"), HxCore::BString(u"restrictionusage"),
                               HxCore::Variant(u"3")),
              S_FALSE);
    ASSERT_EQ(values->PutValue(HxCore::BString(u"Gone"), HxCore::BString(u"Factor"), HxCore::Variant(1.0)),
              S_FALSE);
    solver_->impedanceAttributeName_.Assign(u"MINUTES");
    // Ghost is not on the network. The sync corrects the spelling of names it can match and leaves
    // this one in the list as it is.
    ASSERT_EQ(solver_->put_RestrictionAttributeNames(Names({u"oneway", u"Ghost"}).Get()), S_OK);
    ASSERT_EQ(solver_->put_AccumulateAttributeNames(Names({u"miles"}).Get()), S_OK);

    ASSERT_EQ(solver_->SyncAttributeParameterValues(DataElementOf(roads_->Dataset()).Get()), S_OK);

    struct Entry {
        std::u16string attribute;
        std::u16string parameter;
        VARTYPE type;
    };

    std::vector<Entry> entries;
    LONG count = 0;
    ASSERT_EQ(values->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<ITQAttributeParameterValue> value;
        ASSERT_EQ(values->get_Element(i, value.GetAddressOf()), S_OK);
        HxCore::BString attribute;
        HxCore::BString parameter;
        VARTYPE type = VT_EMPTY;
        ASSERT_EQ(value->get_AttributeName(&attribute), S_OK);
        ASSERT_EQ(value->get_ParameterName(&parameter), S_OK);
        ASSERT_EQ(value->get_VarType(&type), S_OK);
        entries.push_back({std::u16string(attribute.View()), std::u16string(parameter.View()), type});
    }
    // The matched entry keeps its place and spelling; the network's other parameters follow in order.
    const std::vector<std::u16string> expected = {u"avoid", u"Oneway", u"Zero", u"Neutral", u"TimedBan"};
    // Fatal, because the loop below indexes both vectors by the same position.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].attribute, expected[i]);
        // Covers the first entry too, which went in as the text "3" and must come out typed as a
        // double.
        EXPECT_EQ(entries[i].type, VT_R8);
    }
    // Zero had no entry before the sync, so its value can only be the default taken from the
    // network.
    HxCore::Variant value;
    ASSERT_EQ(values->GetValue(HxCore::BString(u"Zero"), HxCore::BString(u"RestrictionUsage"), &value), S_OK);
    EXPECT_TRUE(value == HxCore::Variant(0.0));

    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Minutes");
    EXPECT_EQ(NamesOf(solver_->restrictionAttributeNames_.Get()),
              (std::vector<std::u16string>{u"Oneway", u"Ghost"}));
    EXPECT_EQ(NamesOf(solver_->accumulateAttributeNames_.Get()), std::vector<std::u16string>{u"Miles"});
}

TEST_F(NetworkAttributesTest, ParameterValuesArePushedOntoTheNetwork) {
    EXPECT_EQ(solver_->ApplyParameterValuesToNetwork(), S_FALSE);  // no network bound yet
    // Validation is what ties the solver to the roads network; the same call that answered S_FALSE
    // above succeeds after it.
    EXPECT_EQ(Validate(u"Minutes", {}), VARIANT_TRUE);

    ITQAttributeParameterValueArray* const values = solver_->attributeParameterValues_.Get();
    // Written in capitals to show that the push finds the network's Avoid whatever the case.
    ASSERT_EQ(values->PutValue(HxCore::BString(u"AVOID"), HxCore::BString(u"RestrictionUsage"),
                               HxCore::Variant(3.5)),
              S_FALSE);
    ASSERT_EQ(solver_->ApplyParameterValuesToNetwork(), S_OK);
    ComPtr<INetworkAttribute> avoid;
    ASSERT_EQ(roads_->Attribute(u"Avoid", avoid.GetAddressOf()), S_OK);
    BSTR name = nullptr;
    double factor = 0.0;
    // Reads the factor back from the network's own attribute, not from the solver's array. The
    // published factor is 2.0, so 3.5 proves that the value was pushed.
    ASSERT_EQ(FindParameterValueByUsage(avoid.Get(), &name, &factor), S_OK);
    // The name comes back as a BSTR that the caller owns; only the factor matters here.
    SysFreeString(name);
    EXPECT_EQ(factor, 3.5);

    // A value the parameter refuses stops the step with the attribute and parameter named.
    ASSERT_EQ(values->PutValue(HxCore::BString(u"Zero"), HxCore::BString(u"RestrictionUsage"),
                               HxCore::Variant(u"not a number")),
              S_FALSE);
    EXPECT_EQ(solver_->ApplyParameterValuesToNetwork(), static_cast<HRESULT>(0x80045072));
    EXPECT_EQ(platform::testing::TakeThreadError().description,
              u"Unable to set the attribute parameter value on the network dataset for \"Zero : "
              u"RestrictionUsage\"");
}

TEST_F(NetworkAttributesTest, HierarchyDefaultsComeFromTheNetwork) {
    // The first fields describe the network, the solver and the call; useHierarchy, levelCount and
    // maxima are the state expected afterwards.
    struct Case {
        const char* name;
        const OLECHAR* solverName;
        bool supportsHierarchy;
        bool hierarchyByDefault;
        VARIANT_BOOL turnOn;
        // Zero lets the network supply the count and the maxima. A count already set is kept, and
        // the network's maxima are then not copied: with a preset of 2, level 1 still reads -1.
        LONG presetCount;
        VARIANT_BOOL useHierarchy;
        LONG levelCount;
        std::vector<LONG> maxima;
    };

    // clang-format off
    const Case cases[] = {
        // name, solver, supports, by default, turn on, preset count, then UseHierarchy, count, maxima
        {"a default hierarchy is turned on", TestSolver::kName, true, true, VARIANT_TRUE, 0, VARIANT_TRUE, 3,
         {2, 5}},
        {"one that is not stays off", TestSolver::kName, true, false, VARIANT_TRUE, 0, VARIANT_FALSE, 3, {2, 5}},
        {"without the switch nothing is turned on", TestSolver::kName, true, true, VARIANT_FALSE, 0, VARIANT_FALSE,
         3, {2, 5}},
        {"the service area never turns it on", u"Service Area Solver", true, true, VARIANT_TRUE, 0, VARIANT_FALSE,
         3, {2, 5}},
        // Turning it on would fail: the settings are taken and the hierarchy stays off.
        {"a solver without hierarchy support", TestSolver::kName, false, true, VARIANT_TRUE, 0, VARIANT_FALSE, 3,
         {2, 5}},
        {"a level count of the solver is kept", TestSolver::kName, true, true, VARIANT_TRUE, 2, VARIANT_TRUE, 2,
         {-1}},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row needs its own network, because whether the hierarchy is on by default is fixed
        // when the network is built.
        const auto fixture = PublishRoads({.hierarchyByDefault = row.hierarchyByDefault});
        ASSERT_TRUE(fixture);
        solver_->SetName(row.solverName);
        solver_->SetSupportsHierarchy(row.supportsHierarchy);
        // The solver is shared by the rows, so the hierarchy that the first row turned on has to
        // be switched off again before the next one.
        ASSERT_EQ(solver_->put_UseHierarchy(VARIANT_FALSE), S_OK);
        ASSERT_EQ(solver_->put_HierarchyLevelCount(row.presetCount), S_OK);
        ASSERT_EQ(solver_->InitHierarchyFromNetwork(DataElementOf(fixture->Dataset()).Get(), row.turnOn),
                  S_OK);
        EXPECT_EQ(solver_->useHierarchy_, row.useHierarchy);
        EXPECT_EQ(solver_->hierarchyAttributeName_.View(), u"RoadClass");
        EXPECT_EQ(solver_->hierarchyLevelCount_, row.levelCount);
        std::vector<LONG> maxima;
        // Stops below the level count because the last level has no maximum: a count of 3 reads
        // levels 1 and 2.
        for (LONG level = 1; level < row.levelCount; ++level) {
            LONG value = 0;
            EXPECT_EQ(solver_->get_HierarchyMaxValue(level, &value), S_OK);
            maxima.push_back(value);
        }
        EXPECT_EQ(maxima, row.maxima);
    }
}

// Cost names carried to another network: present names stay (and stay accumulated), a lost impedance is
// replaced by the new network's default, and the new network's other cost attributes follow.
TEST_F(NetworkAttributesTest, CostAttributeNamesAreCarriedToAnotherNetwork) {
    // Stands for the names taken from an earlier network. Of the three, only Miles exists on the
    // roads network.
    solver_->networkCostAttributeNames_ = Names({u"Miles", u"Hours", u"Gone"});
    ASSERT_EQ(solver_->put_AccumulateAttributeNames(Names({u"Miles", u"Gone"}).Get()), S_OK);
    solver_->impedanceAttributeName_.Assign(u"Hours");
    // Miles stays first, Hours and Gone are dropped, and Minutes is added behind it, although the
    // network itself lists Minutes before Miles. Minutes also replaces the lost Hours as
    // impedance, and the call reports this with S_FALSE.
    EXPECT_EQ(solver_->RebindCostAttributes(roads_->Context(), DataElementOf(roads_->Dataset()).Get()),
              S_FALSE);
    EXPECT_EQ(NamesOf(solver_->networkCostAttributeNames_.Get()),
              (std::vector<std::u16string>{u"Miles", u"Minutes"}));
    EXPECT_EQ(NamesOf(solver_->accumulateAttributeNames_.Get()), std::vector<std::u16string>{u"Miles"});
    EXPECT_EQ(solver_->impedanceAttributeName_.View(), u"Minutes");

    // A network without cost attributes cannot take the impedance.
    host::NetworkBuilder b("Bare");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddRestriction("Oneway");
    const auto bare = PublishNetwork(b, u"Bare");
    ASSERT_TRUE(bare);
    // Clears the accumulate names so that the impedance, by now Minutes, is the only name left
    // that the bare network cannot supply.
    ASSERT_EQ(solver_->put_AccumulateAttributeNames(nullptr), S_OK);
    EXPECT_EQ(solver_->RebindCostAttributes(bare->Context(), DataElementOf(bare->Dataset()).Get()),
              static_cast<HRESULT>(0x80045021));
    // The list is emptied even though the call failed, so a caller must not expect the old names
    // after an error.
    EXPECT_TRUE(NamesOf(solver_->networkCostAttributeNames_.Get()).empty());
    // A null data element is accepted: the call that just failed for this context now answers
    // S_OK.
    EXPECT_EQ(solver_->RebindCostAttributes(bare->Context(), nullptr), S_OK);
}

TEST_F(NetworkAttributesTest, LookUpsByUsageDefaultAndName) {
    const ComPtr<IDataElement> element = DataElementOf(roads_->Dataset());
    HxCore::BString name;
    LONG index = 0;
    // The scan starts after start; below -1 it starts at the first attribute.
    EXPECT_EQ(FindDefaultAttribute(element.Get(), host::AttributeUsageCode::kRestriction, name, -5, &index),
              S_OK);
    EXPECT_EQ(name.View(), u"Oneway");
    EXPECT_EQ(
        FindDefaultAttribute(element.Get(), host::AttributeUsageCode::kRestriction, name, index, &index),
        S_FALSE);
    EXPECT_TRUE(name.View().empty());
    EXPECT_EQ(index, -1);

    // The stale entry shows that the array is cleared before it is filled, not appended to.
    ComPtr<IStringArray> restrictions = Names({u"Stale"});
    EXPECT_EQ(CollectDefaultRestrictions(element.Get(), restrictions.Get()), S_OK);
    EXPECT_EQ(NamesOf(restrictions.Get()), std::vector<std::u16string>{u"Oneway"});

    ComPtr<IStringArray> costs;
    EXPECT_EQ(CollectCostAttributeNames(element.Get(), costs.GetAddressOf()), S_OK);
    EXPECT_EQ(NamesOf(costs.Get()), (std::vector<std::u16string>{u"Minutes", u"Miles"}));

    // Names of the network compare exactly here, ignoring case there.
    uint8_t found = 9;
    EXPECT_EQ(IsNetworkAttributeName(element.Get(), HxCore::BString(u"minutes"), &found), S_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(IsNetworkAttributeName(element.Get(), HxCore::BString(u"Minutes"), &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(NetworkHasAttribute(u"minutes", element.Get()));
    // An empty name is simply not found here, whereas IsNetworkAttributeName rejects it as an
    // invalid argument.
    EXPECT_FALSE(NetworkHasAttribute(u"", element.Get()));

    EXPECT_EQ(IsNetworkAttributeName(element.Get(), HxCore::BString(u""), &found), E_INVALIDARG);
    // The error text is taken right after each failing call, before the next failure can replace
    // it.
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid argument.");
    // The array from the earlier call is released before its pointer is reused as an output;
    // otherwise that reference would leak.
    EXPECT_EQ(CollectCostAttributeNames(nullptr, costs.ReleaseAndGetAddressOf()), E_POINTER);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Invalid pointer.");
}

}  // namespace
}  // namespace meridane::testing
