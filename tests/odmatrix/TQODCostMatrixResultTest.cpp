/*
 * Exercises a cost matrix that holds, for each origin, destination and attribute, either a cost or
 * the attribute's default. The tests build their own results, edit them through the internal
 * interface ITQODCostMatrixResult2Impl and read them back through ITQODCostMatrix on the same
 * object, so the two views must agree after an edit. A result needs InitMatrix first, then
 * locations, then rows, since a row must have exactly one value per destination. Results from
 * NewInitialised have two attributes with defaults -1.0 and -2.0, and a cost equal to its
 * attribute's default counts as no cost. The last test repeats the edits while allocations fail.
 */
#include "odmatrix/TQODCostMatrixResult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/odmatrix/ResultFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::IdentityOf;

// Adds the rank reader to the shared fixture, which supplies the builders and readers used
// throughout, such as NewInitialised, AddPlaces, SetRow, GetRow and Costs.
class TQODCostMatrixResultTest : public testing::ResultTest {
protected:
    // Returns the destinations reached from an origin, cheapest first. It uses EXPECT rather than
    // ASSERT because a fatal assertion can't be used in a function that returns a value.
    static std::vector<LONG> Ranked(ITQODCostMatrix* matrix, LONG origin) {
        ComPtr<ILongArray> ranked;
        EXPECT_EQ(host::testing::CreateObject(CLSID_LongArray, &ranked), S_OK);
        // The stale 99 shows that the call replaces the array's contents: if it only appended, 99
        // would lead the returned list and the callers' comparisons would fail.
        EXPECT_EQ(ranked->Add(99), S_OK);
        EXPECT_EQ(matrix->GetRankedDestinations(origin, ranked.Get()), S_OK);
        LONG count = 0;
        EXPECT_EQ(ranked->get_Count(&count), S_OK);
        std::vector<LONG> destinations(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            EXPECT_EQ(ranked->get_Element(i, &destinations[static_cast<size_t>(i)]), S_OK);
        }
        return destinations;
    }
};

TEST_F(TQODCostMatrixResultTest, AnswersItsInterfacesAsOneObject) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewResult();
    // COM identity is defined by the IUnknown pointer alone. Pointers to different interfaces of
    // one object may differ, so the checks below compare what IdentityOf returns and not the
    // interface pointers themselves.
    const ComPtr<IUnknown> identity = IdentityOf(result.Get());
    EXPECT_EQ(IdentityOf(As<ITQODCostMatrix>(result.Get()).Get()), identity);
    EXPECT_EQ(IdentityOf(As<ITQODCostMatrixResult>(result.Get()).Get()), identity);
    EXPECT_EQ(IdentityOf(As<IPersistStream>(result.Get()).Get()), identity);
    EXPECT_EQ(IdentityOf(As<IDocumentVersionSupport>(result.Get()).Get()), identity);
    // The internal interfaces share one pointer, and so do the two result interfaces.
    EXPECT_EQ(static_cast<ITQODCostMatrixResultImpl*>(result.Get()),
              As<ITQODCostMatrixResultImpl>(result.Get()).Get());
    EXPECT_EQ(static_cast<ITQResult*>(As<ITQResult2>(result.Get()).Get()), As<ITQResult>(result.Get()).Get());
    CLSID clsid{};
    EXPECT_EQ(As<IPersistStream>(result.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQODCostMatrixResult);

    ComPtr<IDocumentVersionSupport> versions = As<IDocumentVersionSupport>(result.Get());
    // Support starts at version 3, so 2 and 3 stand on either side of the boundary.
    for (const auto& [version, supported] :
         {std::pair{2, VARIANT_FALSE}, {3, VARIANT_TRUE}, {11, VARIANT_TRUE}}) {
        // Starts as true so that the unsupported version passes only if the method really writes
        // VARIANT_FALSE.
        VARIANT_BOOL answer = VARIANT_TRUE;
        EXPECT_EQ(versions->IsSupportedAtVersion(version, &answer), S_OK);
        EXPECT_EQ(answer, supported) << version;
    }
    // The flag starts opposite to the first expected answer, and the first answer is opposite to
    // the second, so both getters must write it. The matrix reports itself as sparse even though
    // rows with a cost for every destination are accepted too.
    VARIANT_BOOL flag = VARIANT_TRUE;
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    EXPECT_EQ(matrix->get_IsDense(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(matrix->get_IsSparse(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST_F(TQODCostMatrixResultTest, InitMatrixChecksItsArgumentsAndTakesTheHoldersDataset) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewResult();
    const HxCore::BString name(u"OD");
    ComPtr<IStringArray> two = Names({u"Minutes", u"Meters"});
    ComPtr<IDoubleArray> twoDefaults = Doubles({-1.0, -1.0});
    ComPtr<IDoubleArray> oneDefault = Doubles({-1.0});
    ComPtr<IStringArray> noNames = Names({});
    ComPtr<IDoubleArray> noDefaults = Doubles({});

    // Holds raw pointers only. The ComPtr locals declared above keep the arrays alive while the
    // table is in use.
    struct Case {
        const char* name;
        IContextReference* holder;
        IStringArray* names;
        LONG impedance;
        IDoubleArray* defaults;
    };

    // Each row breaks one rule: the three objects must be present, names and defaults must have
    // equal counts, and the impedance index must lie in 0 to count - 1. With two names, -1 and 2
    // are therefore the nearest refused values. Two empty lists agree in count but are refused as
    // well, since they leave no attribute for the impedance to point at.
    const Case refused[] = {
        {"no holder", nullptr, two.Get(), 0, twoDefaults.Get()},
        {"no names", holder_.Get(), nullptr, 0, twoDefaults.Get()},
        {"no defaults", holder_.Get(), two.Get(), 0, nullptr},
        {"counts differ", holder_.Get(), two.Get(), 0, oneDefault.Get()},
        {"impedance negative", holder_.Get(), two.Get(), -1, twoDefaults.Get()},
        {"impedance past the names", holder_.Get(), two.Get(), 2, twoDefaults.Get()},
        {"no attributes", holder_.Get(), noNames.Get(), 0, noDefaults.Get()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result->InitMatrix(name, c.holder, c.names, c.impedance, c.defaults), E_INVALIDARG);
    }
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    ComPtr<IStringArray> names;
    // The out pointer is valid here, so E_POINTER reports that there are no names to give: the
    // refused calls above left the result uninitialised.
    EXPECT_EQ(matrix->get_AttributeNames(names.GetAddressOf()), E_POINTER);

    // The refused attempts don't stop a later valid one. Impedance 1 and the unequal defaults make
    // sure that the getters below return what was passed and not the first entry.
    ASSERT_EQ(result->InitMatrix(name, holder_.Get(), two.Get(), 1, Doubles({-1.0, -3.5}).Get()), S_OK);
    // The names are copied: a later change of the caller's array does not reach the result.
    EXPECT_EQ(two->Add(HxCore::BString(u"Extra")), S_OK);
    ASSERT_EQ(matrix->get_AttributeNames(names.GetAddressOf()), S_OK);
    LONG count = 0;
    EXPECT_EQ(names->get_Count(&count), S_OK);
    // Still 2, although the caller's array now has three names.
    EXPECT_EQ(count, 2);
    LONG impedance = -1;
    EXPECT_EQ(matrix->get_ImpedanceIndex(&impedance), S_OK);
    EXPECT_EQ(impedance, 1);
    double cost = 0.0;
    EXPECT_EQ(matrix->GetDefaultCost(1, &cost), S_OK);
    EXPECT_EQ(cost, -3.5);
    EXPECT_EQ(matrix->GetDefaultCost(2, &cost), E_INVALIDARG);
    ComPtr<INetworkDataset> dataset;
    EXPECT_EQ(matrix->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
    // InitMatrix is given no dataset; the result reaches it through the context holder.
    EXPECT_EQ(IdentityOf(dataset.Get()), IdentityOf(fixture_->Dataset()));
    ComPtr<ITQResult2> asResult = As<ITQResult2>(result.Get());
    HxCore::BString contextName;
    EXPECT_EQ(asResult->get_ContextName(&contextName), S_OK);
    EXPECT_EQ(contextName.View(), u"OD");
}

TEST_F(TQODCostMatrixResultTest, LocationsAreFoundByIdentityUnlessLookupIsOff) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    // This place is the base for the table below, whose entries mostly change one field of it.
    const testing::Place first{.sourceId = 3, .sourceOid = 7, .position = 0.25, .side = 1, .curbApproach = 0};
    EXPECT_EQ(AddOrigin(result.Get(), first), 0);

    struct Case {
        const char* name;
        testing::Place place;
        LONG index;
    };

    // clang-format off
    const Case cases[] = {
        // Each field of the identity tells locations apart.
        {"same place", first, 0},
        {"other source", {4, 7, 0.25, 1, 0}, 1},
        {"other feature", {3, 8, 0.25, 1, 0}, 2},
        {"other position", {3, 7, 0.5, 1, 0}, 3},
        {"other side", {3, 7, 0.25, 2, 0}, 4},
        {"other curb approach", {3, 7, 0.25, 1, 3}, 5},
        {"a signed order", {-1, 7, 0.25, 1, 0}, 6},
        {"the other side again", {3, 7, 0.25, 2, 0}, 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding a known place returns its existing index and doesn't grow the list. The eight
        // entries therefore yield only indices 0 to 6: the first repeats the place added above,
        // and the last finds index 4 again.
        EXPECT_EQ(AddOrigin(result.Get(), c.place), c.index);
    }
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    // A second pass, after all the additions, shows that later places didn't disturb the indices
    // of earlier ones. The curb approach goes in as a separate argument because it is part of the
    // identity but not read from the location here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither a valid index nor the -1 that stands for not found, so a call that leaves it
        // unwritten is noticed.
        LONG index = -2;
        EXPECT_EQ(matrix->GetOriginIndex(Location(c.place).Get(), c.place.curbApproach, &index), S_OK);
        EXPECT_EQ(index, c.index);
    }
    LONG index = 0;
    // A place that isn't in the list is no error: the call answers S_FALSE, which still passes a
    // SUCCEEDED test, and sets the index to -1. Callers must look at one of the two.
    EXPECT_EQ(matrix->GetOriginIndex(Location({9, 9, 0.0, 1, 0}).Get(), 0, &index), S_FALSE);
    EXPECT_EQ(index, -1);
    // Origins and destinations are separate lists, so a place known only as an origin isn't found
    // here.
    EXPECT_EQ(matrix->GetDestinationIndex(Location(first).Get(), 0, &index), S_FALSE);

    EXPECT_EQ(result->put_NoLookup(VARIANT_TRUE), S_OK);
    // With lookup off, the same place is appended again as a duplicate at index 7, the next free
    // one. Finding by place is then refused with E_FAIL rather than answered with S_FALSE.
    EXPECT_EQ(AddOrigin(result.Get(), first), 7);
    EXPECT_EQ(matrix->GetOriginIndex(Location(first).Get(), 0, &index), E_FAIL);
    EXPECT_EQ(matrix->GetDestinationIndex(Location(first).Get(), 0, &index), E_FAIL);
    // Only VARIANT_TRUE sets the flag.
    EXPECT_EQ(result->put_NoLookup(1), S_OK);
    EXPECT_EQ(matrix->GetOriginIndex(Location(first).Get(), 0, &index), S_OK);
    // The place is now stored at both 0 and 7, and lookup gives the first of them.
    EXPECT_EQ(index, 0);
    LONG count = 0;
    EXPECT_EQ(matrix->get_OriginCount(&count), S_OK);
    // Seven distinct places plus the one duplicate.
    EXPECT_EQ(count, 8);
    EXPECT_EQ(result->AddOrigin(nullptr, 0, &index), E_INVALIDARG);
    EXPECT_EQ(result->AddOrigin(Location(first).Get(), 0, nullptr), E_INVALIDARG);
}

TEST_F(TQODCostMatrixResultTest, OriginsEqualDestinationsComparesListsPositionByPosition) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    auto equal = [&] {
        VARIANT_BOOL answer = VARIANT_FALSE;
        EXPECT_EQ(matrix->get_OriginsEqualDestinations(&answer), S_OK);
        return answer == VARIANT_TRUE;
    };
    // Two empty lists count as equal.
    EXPECT_TRUE(equal());
    AddOrigin(result.Get(), {1, 1});
    AddOrigin(result.Get(), {1, 2});
    EXPECT_FALSE(equal());
    AddDestination(result.Get(), {1, 2});
    AddDestination(result.Get(), {1, 1});
    // Both lists now hold the same two places, but in opposite order, which isn't enough.
    EXPECT_FALSE(equal());
    // Removing index 0 moves {1, 1} to the front; adding {1, 2} behind it then gives the order of
    // the origins.
    EXPECT_EQ(result->RemoveDestination(0), S_OK);
    AddDestination(result.Get(), {1, 2});
    EXPECT_TRUE(equal());
}

// Rows with many costs and rows with few must read back alike, whichever way they are stored.
TEST_F(TQODCostMatrixResultTest, RowsRoundTripDenseAndSparse) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 6);

    struct Case {
        const char* name;
        std::vector<double> row;
    };

    // clang-format off
    const Case cases[] = {
        {"dense", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}},
        {"sparse, defaults between", {-1.0, 7.0, -1.0, -1.0, -1.0, 8.0}},
        {"zero and negative costs are costs", {0.0, -0.5, -1.0, -1.0, -1.0, -1.0}},
        {"only defaults", {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0}},
        {"the last destination alone", {-1.0, -1.0, -1.0, -1.0, -1.0, 9.0}},
    };
    // clang-format on
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases write to the same row one after another, so each also has to remove what the
        // one before it left. After the dense case, for example, the sparse row must read -1.0 at
        // destination 0 and not the old 1.0.
        SetRow(result.Get(), 1, 0, c.row);
        EXPECT_EQ(GetRow(result.Get(), 1, 0), c.row);
        for (LONG d = 0; d < 6; ++d) {
            VARIANT_BOOL has = VARIANT_FALSE;
            EXPECT_EQ(matrix->HasCost(1, d, &has), S_OK);
            // Presence is decided by comparison with the default and not by sign or by zero: in
            // the third case 0.0 and -0.5 are costs, while -1.0 is none.
            EXPECT_EQ(has == VARIANT_TRUE, c.row[static_cast<size_t>(d)] != -1.0) << d;
        }
        // The other origin and the other attribute stay at their defaults.
        EXPECT_EQ(GetRow(result.Get(), 0, 0), std::vector<double>(6, -1.0));
        EXPECT_EQ(GetRow(result.Get(), 1, 1), std::vector<double>(6, -2.0));
    }
}

TEST_F(TQODCostMatrixResultTest, GetRowOverwritesAppendsAndTrimsTheCallersArray) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 1, 3);
    // The middle value equals the default of attribute 1, so GetRow has to fill it in and can't
    // just skip it; otherwise an old 9.0 would stay in the caller's array.
    SetRow(result.Get(), 0, 1, {4.0, -2.0, 6.0});
    // With three destinations, the starting lengths 0, 1, 3 and 5 cover appending everything,
    // overwriting one and appending two, overwriting all, and overwriting three and trimming two.
    for (const std::vector<double>& before :
         {std::vector<double>{}, {9.0}, {9.0, 9.0, 9.0}, {9.0, 9.0, 9.0, 9.0, 9.0}}) {
        SCOPED_TRACE(before.size());
        ComPtr<IDoubleArray> row = Doubles(before);
        EXPECT_EQ(result->GetRow(0, 1, row.Get()), S_OK);
        EXPECT_EQ(Values(row.Get()), (std::vector<double>{4.0, -2.0, 6.0}));
    }
}

TEST_F(TQODCostMatrixResultTest, RowAndPairOperationsRefuseBadArguments) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 3);
    ComPtr<IDoubleArray> row = Doubles({1.0, 2.0, 3.0});
    ComPtr<IDoubleArray> pair = Doubles({1.0, 2.0});

    struct Case {
        const char* name;
        HRESULT hr;
    };

    // The calls run while this table is being built, from top to bottom; the loop below only
    // checks the stored codes. There are two origins, three destinations and two attributes, so 2,
    // 3 and 2 are the first indices past the end. SetPair takes one value per attribute, so the
    // three-value row that suits SetRow is refused there.
    const Case cases[] = {
        {"SetRow origin past the end", result->SetRow(2, 0, row.Get())},
        {"SetRow negative origin", result->SetRow(-1, 0, row.Get())},
        {"SetRow attribute past the end", result->SetRow(0, 2, row.Get())},
        {"SetRow without a row", result->SetRow(0, 0, nullptr)},
        {"SetRow short row", result->SetRow(0, 0, Doubles({1.0, 2.0}).Get())},
        {"SetRow long row", result->SetRow(0, 0, Doubles({1.0, 2.0, 3.0, 4.0}).Get())},
        {"GetRow origin past the end", result->GetRow(2, 0, row.Get())},
        {"GetRow attribute past the end", result->GetRow(0, 2, row.Get())},
        {"GetRow without a row", result->GetRow(0, 0, nullptr)},
        {"SetPair destination past the end", result->SetPair(0, 3, pair.Get())},
        {"SetPair one value per attribute", result->SetPair(0, 0, row.Get())},
        {"ClearPair origin past the end", result->ClearPair(2, 0)},
        {"RemoveOrigin past the end", result->RemoveOrigin(2)},
        {"RemoveDestination negative", result->RemoveDestination(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, E_INVALIDARG);
    }
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    double cost = 0.0;
    EXPECT_EQ(matrix->GetCost(0, 3, 0, &cost), E_INVALIDARG);
    // The readers answer E_POINTER for a null out pointer, whereas a bad index gives E_INVALIDARG.
    EXPECT_EQ(matrix->GetCost(0, 0, 0, nullptr), E_POINTER);
    LONG count = 0;
    EXPECT_EQ(matrix->GetReachableCount(2, &count), E_INVALIDARG);
}

TEST_F(TQODCostMatrixResultTest, PairsAreSetInEveryAttributeAndClearedToTheDefaults) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 3);
    SetRow(result.Get(), 0, 0, {1.0, 2.0, 3.0});
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    // The array is indexed by attribute: 20.0 goes to attribute 0 and 200.0 to attribute 1, both
    // for origin 0 and destination 1. Attribute 1 has no row for this origin yet, so the pair has
    // to create one.
    EXPECT_EQ(result->SetPair(0, 1, Doubles({20.0, 200.0}).Get()), S_OK);
    EXPECT_EQ(result->SetPair(1, 2, Doubles({30.0, 300.0}).Get()), S_OK);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{1.0, 20.0, 3.0}));
    EXPECT_EQ(GetRow(result.Get(), 0, 1), (std::vector<double>{-2.0, 200.0, -2.0}));
    // Starts with one old value, so GetCosts must both overwrite and extend the array to one value
    // per attribute.
    ComPtr<IDoubleArray> costs = Doubles({7.0});
    EXPECT_EQ(matrix->GetCosts(1, 2, costs.Get()), S_OK);
    EXPECT_EQ(Values(costs.Get()), (std::vector<double>{30.0, 300.0}));

    // Clearing restores each attribute's own default, -1.0 in one and -2.0 in the other, and
    // leaves the neighbours alone.
    EXPECT_EQ(result->ClearPair(0, 1), S_OK);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{1.0, -1.0, 3.0}));
    EXPECT_EQ(GetRow(result.Get(), 0, 1), (std::vector<double>(3, -2.0)));
    // A pair no store holds clears quietly.
    EXPECT_EQ(result->ClearPair(1, 0), S_OK);

    // Later destinations move down by one in all rows and attributes: {1.0, -1.0, 3.0} becomes
    // {-1.0, 3.0}, and the 300.0 at destination 2 is now at 1.
    EXPECT_EQ(result->RemoveDestination(0), S_OK);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{-1.0, 3.0}));
    EXPECT_EQ(GetRow(result.Get(), 1, 1), (std::vector<double>{-2.0, 300.0}));
}

TEST_F(TQODCostMatrixResultTest, SetRowReplacesTheWholeRow) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 1, 4);
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    SetRow(result.Get(), 0, 0, {1.0, 2.0, 3.0, 4.0});
    // Defaults in the new row erase old costs. If they were skipped as having nothing to store,
    // 1.0, 2.0 and 4.0 would survive.
    SetRow(result.Get(), 0, 0, {-1.0, -1.0, 5.0, -1.0});
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{-1.0, -1.0, 5.0, -1.0}));
    // A row of defaults empties it: nothing stays reachable.
    SetRow(result.Get(), 0, 0, std::vector<double>(4, -1.0));
    LONG reachable = -1;
    EXPECT_EQ(matrix->GetReachableCount(0, &reachable), S_OK);
    EXPECT_EQ(reachable, 0);
    // Removing a destination no row holds any more succeeds and keeps the rest.
    EXPECT_EQ(result->RemoveDestination(2), S_OK);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), std::vector<double>(3, -1.0));
}

TEST_F(TQODCostMatrixResultTest, RanksByImpedanceThenIndexAndFollowsChanges) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 5);
    // Ties (2.0 at 1 and 3) rank by index; the default is not reached.
    SetRow(result.Get(), 0, 0, {5.0, 2.0, -1.0, 2.0, 0.5});
    // The other attribute has no part in the rank.
    SetRow(result.Get(), 0, 1, {1.0, 1.0, 1.0, 1.0, 1.0});
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    // By cost the order is 0.5 at 4, 2.0 at 1 and 3, then 5.0 at 0; destination 2 holds the
    // default and is left out. This read also fills the ranks that the later edits must
    // invalidate.
    EXPECT_EQ(Ranked(matrix.Get(), 0), (std::vector<LONG>{4, 1, 3, 0}));
    EXPECT_EQ(Ranked(matrix.Get(), 1), std::vector<LONG>{});
    LONG count = 0;
    EXPECT_EQ(matrix->GetReachableCount(0, &count), S_OK);
    EXPECT_EQ(count, 4);
    LONG destination = -1;
    // Ranks count from 1, unlike the indices. Origin 0 reaches four destinations, so ranks 1 to 4
    // are valid and 0 and 5 are refused; origin 1 reaches none, so even rank 1 is refused.
    EXPECT_EQ(matrix->GetRankedDestination(0, 1, &destination), S_OK);
    EXPECT_EQ(destination, 4);
    EXPECT_EQ(matrix->GetRankedDestination(0, 4, &destination), S_OK);
    EXPECT_EQ(destination, 0);
    EXPECT_EQ(matrix->GetRankedDestination(0, 0, &destination), E_INVALIDARG);
    EXPECT_EQ(matrix->GetRankedDestination(0, 5, &destination), E_INVALIDARG);
    EXPECT_EQ(matrix->GetRankedDestination(1, 1, &destination), E_INVALIDARG);

    // Every change drops the cached ranks.
    EXPECT_EQ(result->SetPair(0, 2, Doubles({0.1, 1.0}).Get()), S_OK);
    EXPECT_EQ(Ranked(matrix.Get(), 0), (std::vector<LONG>{2, 4, 1, 3, 0}));
    // Destination 4 is the last index, so the remaining ones keep their numbers and only the 4
    // drops out of the ranking.
    EXPECT_EQ(result->RemoveDestination(4), S_OK);
    EXPECT_EQ(Ranked(matrix.Get(), 0), (std::vector<LONG>{2, 1, 3, 0}));
    // The new origin gets index 2 and must be countable at once, with nothing reachable, although
    // the ranks were last read when there were only two origins.
    AddOrigin(result.Get(), {9, 9});
    EXPECT_EQ(matrix->GetReachableCount(2, &count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<ILongArray> list;
    EXPECT_EQ(host::testing::CreateObject(CLSID_LongArray, &list), S_OK);
    EXPECT_EQ(matrix->GetRankedDestinationList(0, list.Get()), S_OK);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
}

TEST_F(TQODCostMatrixResultTest, RemovingTheLastOriginGivesItsKeyToTheNextOneWithAnEmptyRow) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 3, 2);
    SetRow(result.Get(), 1, 0, {1.0, 2.0});
    SetRow(result.Get(), 2, 0, {3.0, 4.0});
    // The next origin takes over index 2. If the removed row stayed behind, the new origin would
    // inherit 3.0 and 4.0.
    EXPECT_EQ(result->RemoveOrigin(2), S_OK);
    EXPECT_EQ(AddOrigin(result.Get(), {7, 7}), 2);
    EXPECT_EQ(GetRow(result.Get(), 2, 0), (std::vector<double>{-1.0, -1.0}));

    // Removing a middle origin renumbers the ones after it and keeps their rows.
    EXPECT_EQ(result->RemoveOrigin(0), S_OK);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{1.0, 2.0}));
    LONG index = -1;
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    EXPECT_EQ(matrix->GetOriginIndex(Location({7, 7}).Get(), 0, &index), S_OK);
    // The place {7, 7} was at 2 and has moved to 1, so the lookup by place has to be renumbered
    // together with the rows.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(matrix->GetOriginIndex(Location({1, 1}).Get(), 0, &index), S_FALSE);
}

TEST_F(TQODCostMatrixResultTest, TransposeExchangesOriginsAndDestinations) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 3);
    SetRow(result.Get(), 0, 0, {1.0, -1.0, 3.0});
    SetRow(result.Get(), 1, 0, {4.0, 5.0, 6.0});
    // A cost in the second attribute as well, so that transposing only the impedance attribute
    // would be noticed.
    SetRow(result.Get(), 1, 1, {-2.0, 50.0, -2.0});
    const auto before = Costs(result.Get());
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());

    ASSERT_EQ(result->Transpose(), S_OK);
    LONG origins = 0;
    EXPECT_EQ(matrix->get_OriginCount(&origins), S_OK);
    EXPECT_EQ(origins, 3);
    for (LONG a = 0; a < 2; ++a) {
        for (LONG o = 0; o < 2; ++o) {
            for (LONG d = 0; d < 3; ++d) {
                double cost = 0.0;
                EXPECT_EQ(matrix->GetCost(d, o, a, &cost), S_OK);
                // The snapshot lists the rows by attribute and then by origin, with two origins
                // per attribute: attribute 1, origin 0 is row 1 * 2 + 0 = 2. The indices in
                // GetCost are swapped because the old destination is now the origin.
                EXPECT_EQ(cost, before[static_cast<size_t>(a * 2 + o)][static_cast<size_t>(d)])
                    << a << o << d;
            }
        }
    }
    LONG index = -1;
    EXPECT_EQ(matrix->GetOriginIndex(Location({2, 3}).Get(), 0, &index), S_OK);
    // The third destination is now found as the third origin, so the lookup by place changes sides
    // along with the lists.
    EXPECT_EQ(index, 2);
    // New origin 2 holds the old column {3.0, 6.0}, so the ranks must come from the transposed
    // costs.
    EXPECT_EQ(Ranked(matrix.Get(), 2), (std::vector<LONG>{0, 1}));

    ASSERT_EQ(result->Transpose(), S_OK);
    EXPECT_EQ(Costs(result.Get()), before);
    // A location added after transposing takes the next key of its new list.
    EXPECT_EQ(AddDestination(result.Get(), {8, 8}), 3);
    EXPECT_EQ(GetRow(result.Get(), 1, 0), (std::vector<double>{4.0, 5.0, 6.0, -1.0}));
}

TEST_F(TQODCostMatrixResultTest, ActsAsASolverResultOnItsContext) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
    AddPlaces(result.Get(), 2, 2);
    SetRow(result.Get(), 0, 0, {1.0, 2.0});
    ComPtr<ITQResult2> asResult = As<ITQResult2>(result.Get());

    EXPECT_EQ(asResult->Initialize(nullptr), E_NOTIMPL);
    // Taken straight after the failing call, before another call could replace the error kept for
    // the thread.
    const platform::testing::ThreadError error = platform::testing::TakeThreadError();
    EXPECT_EQ(error.description,
              u"ITQResult.Initialize has been deprecated and should not be called.  Use ITQResult2.Create "
              u"instead.");
    EXPECT_EQ(error.source, u"\"zantMeridane.TQODCostMatrixResult\"");
    EXPECT_EQ(asResult->Create(HxCore::BString(u"x"), holder_.Get()), E_NOTIMPL);

    ComPtr<IPropertySet> properties;
    EXPECT_EQ(asResult->CreateEmptyObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(asResult->CreateEmptyObject(properties.GetAddressOf()), S_OK);
    ASSERT_TRUE(properties);

    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(asResult->get_IsValid(&valid), S_OK);
    // Costs alone don't make a result valid; it stays invalid until SetContext or put_IsValid says
    // otherwise.
    EXPECT_EQ(valid, VARIANT_FALSE);
    ComPtr<ISolveContext> context;
    EXPECT_EQ(asResult->get_Context(context.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(context.Get()), IdentityOf(fixture_->Context()));

    // SetContext re-points the holder and marks the result valid.
    std::unique_ptr<host::testing::ContextFixture> other;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 2, .cols = 3}, {}, u"Other", &other),
              S_OK);
    EXPECT_EQ(asResult->SetContext(other->Context()), S_OK);
    EXPECT_EQ(asResult->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    // Lets go of the first context before the pointer is filled again, so that its reference isn't
    // lost.
    EXPECT_EQ(asResult->get_Context(context.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(context.Get()), IdentityOf(other->Context()));
    EXPECT_EQ(asResult->put_IsValid(VARIANT_FALSE), S_OK);
    EXPECT_EQ(asResult->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);

    EXPECT_EQ(asResult->SetContextHolder(nullptr), E_INVALIDARG);
    ComPtr<IContextReference> otherHolder;
    ASSERT_EQ(host::CreateContextReference(other->Context(), otherHolder.GetAddressOf()), S_OK);
    EXPECT_EQ(asResult->SetContextHolder(otherHolder.Get()), S_OK);
    ComPtr<INetworkDataset> dataset;
    EXPECT_EQ(As<ITQODCostMatrix>(result.Get())->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
    // The dataset isn't fixed by InitMatrix: it follows the holder that is set now.
    EXPECT_EQ(IdentityOf(dataset.Get()), IdentityOf(other->Dataset()));

    // Clear empties the locations and the rows; the attributes and their defaults stay.
    EXPECT_EQ(asResult->Clear(), S_OK);
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result.Get());
    LONG count = -1;
    EXPECT_EQ(matrix->get_OriginCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(matrix->get_DestinationCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Adding the places again reuses the indices from before Clear, so a row left over would show
    // up here as {1.0, 2.0}.
    AddPlaces(result.Get(), 1, 2);
    EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{-1.0, -1.0}));
    double cost = 0.0;
    EXPECT_EQ(matrix->GetDefaultCost(1, &cost), S_OK);
    EXPECT_EQ(cost, -2.0);
}

TEST_F(TQODCostMatrixResultTest, AnEditThatRunsOutOfMemoryLeavesTheMatrixAsItWas) {
    // Declared outside the sweep because its setup step replaces the result and the snapshot on
    // each run. The lambdas below capture by reference and so act on the current object.
    ComPtr<ITQODCostMatrixResult2Impl> result;
    std::vector<std::vector<double>> before;
    // The inputs are built once, up front, so that their own allocations aren't part of the writes
    // under test.
    ComPtr<IDoubleArray> dense = Doubles({1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    ComPtr<IDoubleArray> sparse = Doubles({-1.0, 9.0, -1.0, -1.0, -1.0, -1.0});
    ComPtr<IDoubleArray> pair = Doubles({7.0, 8.0});

    // Pairs an edit with the check that holds once it has succeeded.
    struct Write {
        const char* name;
        std::function<HRESULT()> write;
        std::function<void()> check;
    };

    // All edits start from the matrix that the sweep's setup builds: attribute 0 has {-1, 2, -1,
    // 4, -1, -1} for origin 0, attribute 1 has {6, 5, 4, 3, 2, 1} for origin 1, and the other rows
    // are empty.
    const Write writes[] = {
        {"dense row", [&] { return result->SetRow(0, 0, dense.Get()); },
         [&] {
             EXPECT_EQ(GetRow(result.Get(), 0, 0), Values(dense.Get()));
         }},
        {"sparse row", [&] { return result->SetRow(0, 0, sparse.Get()); },
         [&] {
             EXPECT_EQ(GetRow(result.Get(), 0, 0), Values(sparse.Get()));
         }},
        {"removing a destination both attributes hold", [&] { return result->RemoveDestination(3); },
         [&] {
             // Destination 3 held 4.0 in one attribute and 3.0 in the other. Both rows must lose
             // it together; a failure between the two would leave them with different lengths or
             // shifted columns.
             EXPECT_EQ(GetRow(result.Get(), 0, 0), (std::vector<double>{-1.0, 2.0, -1.0, -1.0, -1.0}));
             EXPECT_EQ(GetRow(result.Get(), 1, 1), (std::vector<double>{6.0, 5.0, 4.0, 2.0, 1.0}));
         }},
        {"clearing a pair of dense rows", [&] { return result->ClearPair(1, 2); },
         [&] {
             EXPECT_EQ(GetRow(result.Get(), 1, 1)[2], -2.0);
         }},
        {"transposing", [&] { return result->Transpose(); },
         [&] {
             // Old destination 3 becomes origin 3: attribute 0 has 4.0 from old origin 0 and
             // nothing from old origin 1, and attribute 1 has nothing and then 3.0.
             EXPECT_EQ(GetRow(result.Get(), 3, 0), (std::vector<double>{4.0, -1.0}));
             EXPECT_EQ(GetRow(result.Get(), 3, 1), (std::vector<double>{-2.0, 3.0}));
         }},
        {"pair in a dense row", [&] { return result->SetPair(1, 2, pair.Get()); },
         [&] {
             // Origin 1 has no row in attribute 0 but a full one in attribute 1, so this edit
             // creates a row in one and changes a value in the other, and must undo both if it
             // fails.
             EXPECT_EQ(GetRow(result.Get(), 1, 0)[2], 7.0);
             EXPECT_EQ(GetRow(result.Get(), 1, 1)[2], 8.0);
         }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        HRESULT hr = S_OK;
        const uint64_t failures = testsupport::SweepAllocations(
            [&] {
                // Each run starts from a fresh matrix, so an edit that succeeded before can't hide
                // a failure.
                result = NewInitialised();
                AddPlaces(result.Get(), 2, 6);
                SetRow(result.Get(), 0, 0, {-1.0, 2.0, -1.0, 4.0, -1.0, -1.0});
                SetRow(result.Get(), 1, 1, {6.0, 5.0, 4.0, 3.0, 2.0, 1.0});
                before = Costs(result.Get());
            },
            [&] { hr = w.write(); },
            [&](bool triggered) {
                // A failed allocation may still end in success if the edit can do without it. In
                // that case the full result is required; a partly applied edit passes neither
                // branch.
                if (triggered && FAILED(hr)) {
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_EQ(Costs(result.Get()), before);
                } else {
                    EXPECT_EQ(hr, S_OK);
                    w.check();
                }
            });
        // Without at least one failure, the rollback branch would never have run and the test
        // would pass without showing anything about it.
        EXPECT_GT(failures, 0u);
    }
}

}  // namespace
}  // namespace meridane
