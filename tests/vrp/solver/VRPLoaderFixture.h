#pragma once

// The fixture of the VRP class-loader suites: a bound solver with valid settings on the real host, rows
// added to its context's classes, the input driver run over them into a folder of its own, and the
// messages read back by class.

#include <cfloat>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "tests/support/CreateObject.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {

inline constexpr HRESULT kInvalidInput = static_cast<HRESULT>(0x800450D2);

class VRPClassLoadersTest : public VRPContextTest {
protected:
    using Variant = HxCore::Variant;

    void SetUp() override {
        VRPContextTest::SetUp();
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE);
        ASSERT_EQ(solver_->SetSpatialUnitFactor(context_.Get()), S_OK);
        ASSERT_EQ(solver_->PrepareInternalContexts(context_.Get()), S_OK);
        // The rows' times are read as UTC: the loaders under test give no depot or order its time zone.
        ASSERT_EQ(platform::testing::QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                      ->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE),
                  S_OK);
        (void)messages_->RemoveAll();
    }

    HRESULT Process() {
        FillMandatoryClasses();
        return solver_->ProcessTQClasses(&folder_, &ordersLeftOut_, &calculators_);
    }

    // The messages about rows of one class.
    std::vector<std::u16string> RowMessages(std::u16string_view className) const {
        std::vector<std::u16string> texts;
        for (const std::u16string& text : MessageTexts()) {
            if (text.starts_with(std::u16string(className) + u" (")) {
                texts.push_back(text);
            }
        }
        return texts;
    }

    // A row in each class the driver requires, that adds no message of its own: an excluded route and
    // an excluded order; the depot is unlocated.
    void FillMandatoryClasses() {
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders"}) {
            LONG count = 0;
            ASSERT_EQ(Class(name)->RowCount(nullptr, &count), S_OK);
            if (count > 0) {
                continue;
            }
            if (name != std::u16string_view(u"Depots")) {
                Insert(name, {{u"Name", Variant(u"Filler")}, {u"AssignmentRule", Variant(int32_t{0})}});
            } else {
                Insert(name, {{u"Name", Variant(u"Filler")}});
            }
        }
    }

    static Variant Point(double x, double y) {
        ComPtr<IPoint> point;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
        EXPECT_EQ(point->PutCoords(x, y), S_OK);
        Variant value;
        value.vt = VT_UNKNOWN;
        value.punkVal = point.Detach();
        return value;
    }

    // A depot located on edge oid of source 1 at (x, y), with more values.
    LONG LocatedDepot(std::u16string_view name,
                      LONG edge,
                      std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(u"Depots", {{u"Name", Variant(name)},
                                            {u"Shape", Point(100.0 * edge, 20.0)},
                                            {u"SourceID", Variant(int32_t{1})},
                                            {u"SourceOID", Variant(int32_t(edge))},
                                            {u"PosAlong", Variant(0.5)},
                                            {u"SideOfEdge", Variant(int32_t{1})}});
        Update(u"Depots", oid, more);
        return oid;
    }

    // An order located on edge oid of source 1 at (x, y).
    LONG LocatedOrder(std::u16string_view name,
                      LONG edge,
                      std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(u"Orders", {{u"Name", Variant(name)},
                                            {u"Shape", Point(10.0 * edge, 5.0)},
                                            {u"SourceID", Variant(int32_t{1})},
                                            {u"SourceOID", Variant(int32_t(edge))},
                                            {u"PosAlong", Variant(0.5)},
                                            {u"SideOfEdge", Variant(int32_t{1})}});
        Update(u"Orders", oid, more);
        return oid;
    }

    void Update(std::u16string_view className,
                LONG oid,
                std::initializer_list<std::pair<std::u16string_view, Variant>> values) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            const HRESULT hr = row->put_Value(Field(table.Get(), field), value);
            const std::u16string why = hr == S_OK ? u"" : platform::testing::TakeThreadError().description;
            ASSERT_EQ(hr, S_OK) << std::string(field.begin(), field.end()) << ": "
                                << std::string(why.begin(), why.end());
        }
        ASSERT_EQ(row->Store(), S_OK);
    }

    void UseExternalMatrix(size_t nodes) {
        const std::vector<std::vector<double>> zero(nodes, std::vector<double>(nodes, 0.0));
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes"}, {zero});
        ASSERT_EQ(platform::testing::QueryAs<ITQVRPSolver>(solverObject_.Get())
                      ->putref_ExternalODCostMatrix(matrix_.Get()),
                  S_OK);
    }

    // A new, empty folder of that many quantity dimensions in place of the one filled before.
    void NewFolder(int32_t dimensions = 1) {
        folder_.~Folder();
        new (&folder_) VRP::Folder(VRP::Folder::kPlanar, dimensions, 0, nullptr);
        calculators_.clear();
    }

    // The calculators outlive the folder whose routes refer to them.
    TQVRPSolver::RouteCalculators calculators_;
    VRP::Folder folder_{VRP::Folder::kPlanar, 1, 0, nullptr};
    bool ordersLeftOut_ = false;
    ComPtr<ITQODCostMatrix> matrix_;
};

}  // namespace meridane::testing
