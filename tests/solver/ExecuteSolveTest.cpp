/*
 * Runs whole solves on a small network with a test solver whose body is set by the fixture. Each
 * solve first locates the rows of the Stops class and then calls that body, which goes through the
 * shared solver steps and polls for cancelling before each. The tests steer a solve through the
 * Status values, the failure code, the cancel tracker and a rebuilt network, and then read back
 * rows, messages and the network hash. Rows, hash and messages carry over from one solve to the
 * next within a test, so the order of the calls matters.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/HnetParser.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/TQNavigator.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/navigator.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::ContextFixture;
using host::testing::MessageRecord;
using platform::testing::TakeThreadError;
using solver::SearchLocation;

// The hand network with edge 12 slower, so that its build differs.
std::shared_ptr<const host::NetworkModel> RebuiltHandNetwork() {
    std::string text = host::testing::kHandNetworkText;
    // This text must occur in the network exactly as written. If it does not, find returns npos
    // and replace throws.
    const std::string from = "edge 12 7 10 Minutes=1";
    text.replace(text.find(from), from.size(), "edge 12 7 10 Minutes=3");
    host::NetworkResult result = host::ParseHnet(text);
    EXPECT_TRUE(result.ok()) << result.error.message;
    return result.network;
}

// Owns the network, the context and the Stops table, and supplies the solver body. The solver and
// the message list come from the base class.
class ExecuteSolveTest : public SolverNetworkTest {
protected:
    ExecuteSolveTest()
        : transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        SolverNetworkTest::SetUp();
        // The classes are registered in the constructor, but a fatal assertion cannot be used
        // there, so the results are checked here, before anything needs the classes.
        ASSERT_EQ(transaction_.Result(), S_OK);
        ASSERT_EQ(navigator_.Result(), S_OK);
        ASSERT_EQ(ContextFixture::Create(host::testing::BuildHandNetwork().network, u"Hand", u"Hand", &hand_),
                  S_OK);
        ASSERT_EQ(static_cast<ITQSolverImpl*>(solver_)->BuildContext(
                      hand_->Dataset(), HxCore::BString(u"Plan"), TQSolver::kCurrentSchemaVersion,
                      VARIANT_FALSE, context_.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(solver_->GetContextClass(context_.Get(), u"Stops", stops_.GetAddressOf()), S_OK);
        // Near edge 5, near junction 10, and far from everything.
        const host::testing::NamedPoint points[] = {
            {u"A", 150.0, 103.0}, {u"B", 203.0, 201.0}, {u"Far", 5000.0, 5000.0}};
        // The tests count on the rows getting the object ids 1, 2 and 3 in this order.
        ASSERT_EQ(ContextFixture::InsertPoints(stops_.Get(), points, nullptr), S_OK);
        tracker_ = NewTracker();
        // The body: the shared steps with a cancel poll before each.
        solver_->SetBody([this](ISolveContext* context, IGPMessages* messages, ITrackCancel* tracker,
                                VARIANT_BOOL* /*partial*/) noexcept {
            // Counted before the first poll, so a body that is cancelled at once still counts as
            // having run.
            ++bodies_;
            HRESULT hr = Poll(tracker);
            if (SUCCEEDED(hr)) {
                hr = solver_->BeginSolve(context, messages, tracker);
            }
            VARIANT_BOOL valid = VARIANT_TRUE;
            // Each step follows this pattern: an earlier failure skips both the poll and the step,
            // and a cancel becomes the result. The first error is therefore the one returned.
            if (SUCCEEDED(hr) && SUCCEEDED(hr = Poll(tracker))) {
                hr = solver_->ValidateNetworkAttributes(context, &valid);
            }
            // The array outlives the body so that a test can look at what was loaded. It is
            // emptied first, so that no records of an earlier solve remain in it.
            loaded_.remove(loaded_.count(), 0);
            LocationValueFields fields;
            if (SUCCEEDED(hr) && SUCCEEDED(hr = Poll(tracker))) {
                hr = solver_->LoadLocations(stops_.Get(), &loaded_, &fields, LocationDefaults{}, nullptr);
            }
            if (SUCCEEDED(hr) && SUCCEEDED(hr = Poll(tracker))) {
                hr = solver_->RebuildForwardStar(context, 1);
            }
            if (SUCCEEDED(hr) && SUCCEEDED(hr = Poll(tracker))) {
                hr = solver_->RequireOneValidLocation(u"Stops", loaded_, &valid);
            }
            // The requested failure comes last and only when all the steps went well, so it cannot
            // hide a cancel or a real error.
            if (SUCCEEDED(hr) && failWith_ != S_OK) {
                hr = RaiseSolverError(failWith_, u"The body failed.", &IID_ITQSolver);
            }
            // A cancel, a failed step and a requested failure all pass through here. The solver is
            // reset before the error is returned.
            if (FAILED(hr)) {
                solver_->ResetAfterFailedSolve(context);
            }
            return hr;
        });
    }

    // Only a clear answer of VARIANT_FALSE cancels. A null tracker or a failing Continue lets the
    // solve go on.
    static HRESULT Poll(ITrackCancel* tracker) noexcept {
        VARIANT_BOOL keepGoing = VARIANT_TRUE;
        if (tracker && SUCCEEDED(tracker->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
            return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver);
        }
        return S_OK;
    }

    static ComPtr<ITrackCancel> NewTracker() {
        ComPtr<ITrackCancel> tracker;
        EXPECT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
        return tracker;
    }

    HRESULT Solve() {
        // Starts as true so that the check below proves the call wrote the flag. This is expected
        // of failed solves too.
        VARIANT_BOOL partial = VARIANT_TRUE;
        const HRESULT hr = solverObject_->Solve(context_.Get(), messages_.Get(), tracker_.Get(), &partial);
        EXPECT_EQ(partial, VARIANT_FALSE);
        return hr;
    }

    // The hash the solver remembers. It is compared with DatasetHash, the hash of the network as
    // it is now, to tell whether a solve took over a rebuild.
    ULONG SolverHash() const {
        ULONG hash = 0;
        EXPECT_EQ(static_cast<ITQSolverDefinition*>(solver_)->get_NetworkBuildHash(&hash), S_OK);
        return hash;
    }

    ULONG DatasetHash() const {
        ULONG hash = 0;
        ComPtr<INetworkBuild> build;
        EXPECT_EQ(hand_->Dataset()->QueryInterface(IID_PPV_ARGS(build.GetAddressOf())), S_OK);
        EXPECT_EQ(build->get_BuildHash(&hash), S_OK);
        return hash;
    }

    LONG Field(const char16_t* name) const {
        LONG index = -1;
        EXPECT_EQ(stops_->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    HxCore::Variant Value(LONG oid, const char16_t* field) const {
        ComPtr<IRow> row;
        HxCore::Variant value;
        EXPECT_EQ(stops_->GetRow(oid, row.GetAddressOf()), S_OK);
        EXPECT_EQ(row->get_Value(Field(field), &value), S_OK);
        return value;
    }

    // A failed assertion here leaves only this function and not the test that called it.
    void SetValue(LONG oid, const char16_t* field, const HxCore::Variant& value) {
        ComPtr<IRow> row;
        ASSERT_EQ(stops_->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(Field(field), value), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // An empty Status gives -1, which keeps it apart from 0, the value of a located row.
    int32_t Status(LONG oid) const {
        const HxCore::Variant value = Value(oid, u"Status");
        return value.IsEmptyOrNull() ? -1 : value.ToLong();
    }

    // Compares whole texts, so it suits only messages into which no values are filled.
    size_t CountMessages(uint16_t id) const {
        const std::u16string text(LoadMessageText(id));
        size_t count = 0;
        for (const MessageRecord& message : Messages()) {
            count += message.text == text ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the table, the context and the network go before
    // the class registrations and the install folder. Keep these three first.
    ScopedInstallFolder install_{kTestSolverConfiguration};
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
    std::unique_ptr<ContextFixture> hand_;
    ComPtr<ISolveContext> context_;
    ComPtr<ITable> stops_;
    ComPtr<ITrackCancel> tracker_;
    HeapArray<SearchLocation> loaded_;
    HRESULT failWith_ = S_OK;
    int bodies_ = 0;
};

TEST_F(ExecuteSolveTest, ArgumentsAreCheckedInTheirOrder) {
    ITQSolverImpl* impl = solver_;
    VARIANT_BOOL partial = VARIANT_TRUE;

    struct Case {
        const char* name;
        ISolveContext* context;
        IGPMessages* messages;
        VARIANT_BOOL* partial;
        HRESULT expected;
        std::u16string text;
    };

    // Each row supplies one more argument than the row before, so the expected code shows which
    // null is noticed first. With everything null it is the context.
    const Case cases[] = {
        {"all null", nullptr, nullptr, nullptr, static_cast<HRESULT>(0x80045046),
         u"Invalid argument.  TQContext cannot be null."},
        {"no messages", context_.Get(), nullptr, nullptr, static_cast<HRESULT>(0x80045047),
         u"Invalid argument.  GPMessages cannot be null."},
        {"no flag", context_.Get(), messages_.Get(), nullptr, static_cast<HRESULT>(0x80045048),
         u"Invalid argument.  IsPartialSolution cannot be null."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(impl->ExecuteSolve(c.context, c.messages, nullptr, c.partial), c.expected);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
    // Bad arguments must be refused before the body is reached.
    EXPECT_EQ(bodies_, 0);
    // The cancel tracker may be null.
    EXPECT_EQ(impl->ExecuteSolve(context_.Get(), messages_.Get(), nullptr, &partial), S_OK);
    EXPECT_EQ(bodies_, 1);
}

TEST_F(ExecuteSolveTest, RowsAreLocatedBeforeTheBodyWithTheirStatusAndSnapFields) {
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(bodies_, 1);
    EXPECT_EQ(TakeThreadError().description, u"") << "a successful solve leaves no error";
    // A successful solve takes over the hash of the network. This first one must not report a
    // relocation.
    EXPECT_EQ(SolverHash(), DatasetHash());
    EXPECT_EQ(CountMessages(kMsgLocationsRecalculated), 0u);

    EXPECT_EQ(Status(1), 0);
    EXPECT_EQ(Status(2), 0);
    EXPECT_EQ(Status(3), 1);
    // A lies at (150, 103) and snaps straight down to (150, 100), which is the middle of edge 5.
    // This is also where the position 0.5 below comes from.
    EXPECT_NEAR(Value(1, u"SnapX").dblVal, 150.0, 1e-9);
    EXPECT_NEAR(Value(1, u"SnapY").dblVal, 100.0, 1e-9);
    EXPECT_GE(Value(1, u"DistanceToNetworkInMeters").dblVal, 0.0);
    // Not located: the snap fields are cleared.
    EXPECT_EQ(Value(3, u"SnapX").dblVal, 0.0);
    EXPECT_EQ(Value(3, u"DistanceToNetworkInMeters").dblVal, 0.0);
    // The body saw the located rows: A on edge 5, B at junction 10's edge end.
    ASSERT_EQ(loaded_.count(), 2);
    EXPECT_EQ(loaded_[0].ElementEID, 5);
    EXPECT_EQ(loaded_[0].ElementType, SearchLocation::kEdge);
    EXPECT_NEAR(loaded_[0].Position, 0.5, 1e-9);

    // A row whose Status says it was not reached is located again, one with a usable position is kept.
    SetValue(1, u"Status", HxCore::Variant(int32_t{5}));
    // The 4 also serves as a marker: locating the row again would replace it with 0.
    SetValue(2, u"Status", HxCore::Variant(int32_t{4}));
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(Status(1), 0);
    EXPECT_EQ(Status(2), 4) << "kept rows are not written";
}

TEST_F(ExecuteSolveTest, ARebuiltNetworkRelocatesEveryRowWithOneMessage) {
    ASSERT_EQ(Solve(), S_OK);
    const ULONG before = SolverHash();
    ASSERT_NE(before, 0u);
    // Without a rebuild a row with Status 4 is kept, so a 0 at the end shows that the new network
    // forced it to be located again.
    SetValue(2, u"Status", HxCore::Variant(int32_t{4}));
    ASSERT_EQ(hand_->Rebuild(RebuiltHandNetwork()), S_OK);
    // Makes sure that the changed edge cost gives another hash; otherwise the rest of the test
    // would prove nothing.
    ASSERT_NE(DatasetHash(), before);

    // A failing body puts the old hash back and keeps its own error.
    failWith_ = static_cast<HRESULT>(0x80045999);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045999));
    EXPECT_EQ(TakeThreadError().description, u"The body failed.");
    EXPECT_EQ(SolverHash(), before);
    EXPECT_EQ(CountMessages(kMsgLocationsRecalculated), 1u);

    failWith_ = S_OK;
    // The list is emptied so that the count below covers only the next solve. That solve has to
    // report again, because the failed one put the old hash back and the network still looks
    // rebuilt.
    ASSERT_EQ(messages_->RemoveAll(), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(CountMessages(kMsgLocationsRecalculated), 1u);
    EXPECT_EQ(SolverHash(), DatasetHash());
    EXPECT_EQ(Status(2), 0) << "every row is relocated after a rebuild";

    ASSERT_EQ(messages_->RemoveAll(), S_OK);
    // The hashes now agree, so nothing is relocated and no message is added.
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(CountMessages(kMsgLocationsRecalculated), 0u);
}

TEST_F(ExecuteSolveTest, CancellingAtEachPollEndsTheSolveWithAbort) {
    // A full solve comes first, so that there are statuses and a hash for the cancelled solves to
    // leave alone.
    ASSERT_EQ(Solve(), S_OK);
    const ULONG hash = SolverHash();
    int polls = 0;
    for (;; ++polls) {
        SCOPED_TRACE(polls);
        // The tracker is used for all rounds, so it is reset before each one.
        ASSERT_EQ(tracker_->Reset(), S_OK);
        host::CancelTracker::StopAfter(polls);
        const HRESULT hr = Solve();
        // The limit is set through a static function and not on this tracker, so it is lifted
        // before any assertion can leave the test.
        host::CancelTracker::StopAfter(-1);
        if (hr == S_OK) {
            break;
        }
        ASSERT_EQ(hr, E_ABORT);
        EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");
        EXPECT_EQ(SolverHash(), hash);
        // Nothing of the locations was rewritten by the cancelled solve.
        EXPECT_EQ(Status(1), 0);
        EXPECT_EQ(Status(3), 1);
        // Ends the loop if the solve never gets through.
        ASSERT_LT(polls, 20);
    }
    // The body polls five times. The limits 0 to 4 each stop it at a later poll, and 5 lets it
    // finish.
    EXPECT_EQ(polls, 5);
}

TEST_F(ExecuteSolveTest, ACurbApproachOnTheClosedSideRelocatesTheRow) {
    // Above the bend of the one-way edge 13, on its left: right side of vehicle leaves only the closed
    // direction against the edge, left side of vehicle the open one along it.
    const host::testing::NamedPoint points[] = {{u"Right", 150.0, 255.0}, {u"Left", 150.0, 255.0}};
    // Both rows share one point, so only the curb approach can make them differ. They get the ids
    // 4 and 5, after the three rows from SetUp.
    ASSERT_EQ(ContextFixture::InsertPoints(stops_.Get(), points, nullptr), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    // The first solve has to put the row on the left side of the edge, as the curb approaches set
    // below are judged against that side.
    ASSERT_EQ(Value(4, u"SideOfEdge").ToLong(), 2);
    SetValue(4, u"CurbApproach", HxCore::Variant(int32_t{1}));
    SetValue(5, u"CurbApproach", HxCore::Variant(int32_t{2}));
    for (const LONG oid : {4, 5}) {
        // Status 4 marks both rows as usable, so that only the curb approach can cause a
        // relocation.
        SetValue(oid, u"Status", HxCore::Variant(int32_t{4}));
    }
    ASSERT_EQ(Solve(), S_OK);
    // Only the change is checked; where the row ends up is left open.
    EXPECT_NE(Status(4), 4) << "relocated";
    EXPECT_EQ(Status(5), 4) << "kept";
}

TEST_F(ExecuteSolveTest, TheNavigatorIsBoundToAForwardStarWithTheBarriers) {
    ComPtr<IUnknown> navigator;
    ASSERT_EQ(solver_->CreateNavigator(context_.Get(), navigator.GetAddressOf()), S_OK);
    ASSERT_TRUE(navigator);
    ComPtr<ITQNavigator> typed;
    EXPECT_EQ(navigator->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf())), S_OK);
    // A null result pointer and a null context give different codes. The last call releases the
    // navigator held so far before its pointer is passed again.
    EXPECT_EQ(solver_->CreateNavigator(context_.Get(), nullptr), E_POINTER);
    EXPECT_EQ(solver_->CreateNavigator(nullptr, navigator.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

}  // namespace
}  // namespace meridane::testing
