#pragma once

// What the VRP solver suites share: a new solver as the library's class factory makes it, with the
// library classes its settings and contexts create registered, on the solver suite's network fixture.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/classregistry.h"
#include "platform/com/testing.h"
#include "platform/hxcore/variant.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "route/TQRouteSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveContext.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane::testing {

// ctest points the install folder at the build's staged configuration file, which context building reads.
class VRPSolverTest : public AttributeParameterTest {
protected:
    VRPSolverTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>),
          vrpResult_(CLSID_TQVRPResult,
                     CreateLibraryObject<TQVRPResult>,
                     {CLSID_TQVRPResult, u"zantMeridane.TQVRPResult.1", {}, u"TQVRPResult", {}}),
          odResult_(CLSID_TQODCostMatrixResult,
                    CreateLibraryObject<TQODCostMatrixResult>,
                    {CLSID_TQODCostMatrixResult,
                     u"zantMeridane.TQODCostMatrixResult.1",
                     {},
                     u"TQODCostMatrixResult",
                     {}}),
          odSolver_(CLSID_TQODCostMatrixSolver, CreateLibraryObject<TQODCostMatrixSolver>),
          routeSolver_(CLSID_TQRouteSolver, CreateLibraryObject<TQRouteSolver>),
          transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        for (const auto* registration : {&configuration_, &vrpResult_, &odResult_, &odSolver_, &routeSolver_,
                                         &transaction_, &navigator_}) {
            ASSERT_EQ(registration->Result(), S_OK);
        }
    }

    template <typename I = ITQVRPSolver>
    static ComPtr<I> NewVRPSolver() {
        ComPtr<I> solver;
        EXPECT_EQ(CreateLibraryObject<TQVRPSolver>(nullptr, I::kIid,
                                                   reinterpret_cast<void**>(solver.GetAddressOf())),
                  S_OK);
        return solver;
    }

    static TQVRPSolver* Of(IUnknown* solver) {
        return TQVRPSolver::From(platform::testing::QueryAs<ITQSolver>(solver).Get());
    }

private:
    platform::com::testing::ScopedClassRegistration configuration_;
    platform::com::testing::ScopedClassRegistration vrpResult_;
    platform::com::testing::ScopedClassRegistration odResult_;
    // The inner solvers a solve with the internal matrix creates, and what their solves create.
    platform::com::testing::ScopedClassRegistration odSolver_;
    platform::com::testing::ScopedClassRegistration routeSolver_;
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
};

// A VRP solver and a context it built on the network "Fleet": cost attributes Minutes (the default
// impedance), Seconds, Hours and Days, Meters, Miles, Feet and Degrees (decimal degrees), and the time zones
// 1 (UTC) and 2 (UTC-5 with daylight time from the second Sunday in March to the first Sunday in November,
// as New York keeps it); nine edges of 1000 m in a row. The solver is bound to it for a solve (BeginSolve)
// with a message list.
class VRPContextTest : public VRPSolverTest {
protected:
    static constexpr LONG kUtcZone = 1;
    static constexpr LONG kNewYorkZone = 2;

    void SetUp() override {
        VRPSolverTest::SetUp();
        host::NetworkBuilder b("Fleet");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        b.AddCostAttribute("Minutes", host::Units::Minutes, true);
        b.AddCostAttribute("Seconds", host::Units::Seconds, false);
        b.AddCostAttribute("Hours", host::Units::Hours, false);
        b.AddCostAttribute("Days", host::Units::Days, false);
        b.AddCostAttribute("Meters", host::Units::Meters, false);
        b.AddCostAttribute("Miles", host::Units::Miles, false);
        b.AddCostAttribute("Feet", host::Units::Feet, false);
        b.AddCostAttribute("Degrees", host::Units::DecimalDegrees, false);
        // The host's rule reads its times in standard time: daylight time ends at 02:00 EDT, 01:00 EST.
        host::DaylightRule newYork;
        newYork.endMinute = 60;
        b.AddTimeZones("TimeZone", {host::TimeZoneRule{0, {}}, host::TimeZoneRule{-300, newYork}});
        // Edges 1 to 9 along a line of junctions 1000 m apart, where the suites place their rows.
        for (int32_t j = 0; j < 10; ++j) {
            b.AddJunction(1000.0 * j, 0.0);
        }
        for (int32_t e = 1; e <= 9; ++e) {
            b.AddEdge(e, e + 1);
        }
        fleet_ = BuildAndPublish(b, u"Fleet");
        ASSERT_TRUE(fleet_);
        solverObject_ = NewVRPSolver<ITQSolverImpl>();
        solver_ = Of(solverObject_.Get());
        context_ = testsupport::BuildSolverContext(solverObject_.Get(), fleet_->Dataset(), u"VRP", 202);
        ASSERT_TRUE(context_);
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(solver_->BeginSolve(context_.Get(), messages_.Get(), nullptr), S_OK);
    }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    static LONG Field(ITable* table, std::u16string_view name) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        EXPECT_GE(index, 0) << std::string(name.begin(), name.end());
        return index;
    }

    // A new row of the class with the values given; its object id.
    LONG Insert(std::u16string_view className,
                std::initializer_list<std::pair<std::u16string_view, HxCore::Variant>> values) const {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        EXPECT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            EXPECT_EQ(row->put_Value(Field(table.Get(), field), value), S_OK);
        }
        EXPECT_EQ(row->Store(), S_OK);
        LONG oid = -1;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        return oid;
    }

    HxCore::Variant Value(std::u16string_view className, LONG oid, std::u16string_view field) const {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        HxCore::Variant value;
        EXPECT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        if (row) {
            EXPECT_EQ(row->get_Value(Field(table.Get(), field), &value), S_OK);
        }
        return value;
    }

    std::vector<host::testing::MessageRecord> Messages() const {
        return host::testing::ReadMessages(messages_.Get());
    }

    // The texts of the messages, in order.
    std::vector<std::u16string> MessageTexts() const {
        std::vector<std::u16string> texts;
        for (const host::testing::MessageRecord& message : Messages()) {
            texts.push_back(message.text);
        }
        return texts;
    }

    std::unique_ptr<host::testing::ContextFixture> fleet_;
    ComPtr<ITQSolverImpl> solverObject_;
    TQVRPSolver* solver_ = nullptr;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
};

}  // namespace meridane::testing
