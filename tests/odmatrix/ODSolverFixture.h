#pragma once

// What the OD solver suites share: the library classes a solve creates registered, an OD cost matrix solver
// with a context built on a network dataset, and the ODLines rows read back.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveContext.h"

namespace meridane::testing {

// One ODLines row as read back.
struct ODLine {
    std::u16string name;  // empty for a null name
    LONG originId = 0;
    LONG destinationId = 0;
    LONG rank = 0;
    double total = 0.0;  // the Total_ field of the impedance
    bool hasShape = false;

    bool operator==(const ODLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ODLine& line) {
    return out << "{" << line.originId << "->" << line.destinationId << " rank " << line.rank << " total "
               << line.total << (line.hasShape ? " shape" : "") << "}";
}

// ctest points the install folder at the build's staged configuration file, which context building reads.
class ODSolverTest : public AttributeParameterTest {
public:
    static ComPtr<ITQSolver> NewSolver() {
        ComPtr<ITQSolver> solver;
        EXPECT_EQ(CreateLibraryObject<TQODCostMatrixSolver>(nullptr, ITQSolver::kIid,
                                                            reinterpret_cast<void**>(solver.GetAddressOf())),
                  S_OK);
        return solver;
    }

protected:
    ODSolverTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>),
          result_(CLSID_TQODCostMatrixResult,
                  CreateLibraryObject<TQODCostMatrixResult>,
                  {CLSID_TQODCostMatrixResult,
                   u"zantMeridane.TQODCostMatrixResult.1",
                   {},
                   u"TQODCostMatrixResult",
                   {}}) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        ASSERT_EQ(result_.Result(), S_OK);
    }

    // A new solver in solver_ with its context "OD" built on the dataset in context_.
    void BuildOn(INetworkDataset* dataset) {
        solver_ = NewSolver();
        ASSERT_TRUE(solver_);
        context_ =
            testsupport::BuildSolverContext(solver_.Get(), dataset, u"OD", TQSolver::kCurrentSchemaVersion);
        ASSERT_TRUE(context_);
    }

    ComPtr<ITable> Class(std::u16string_view name) const {
        return testsupport::ContextClass(context_.Get(), name);
    }

    // Every ODLines row, in object-id order.
    std::vector<ODLine> Lines() const {
        const ComPtr<ITable> table = Class(u"ODLines");
        LONG fields[5] = {-1, -1, -1, -1, -1};
        const std::u16string total = u"Total_" + impedance_;
        const char16_t* names[5] = {u"Name", u"OriginID", u"DestinationID", u"DestinationRank",
                                    total.c_str()};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(table->FindField(HxCore::BString(names[i]), &fields[i]), S_OK);
        }
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        std::vector<ODLine> lines;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            ODLine line;
            HxCore::Variant value;
            // Each read takes a cleared value.
            EXPECT_EQ(row->get_Value(fields[0], &value), S_OK);
            if (value.vt == VT_BSTR) {
                line.name = platform::com::BstrView(value.bstrVal);
            }
            value.Clear();
            EXPECT_EQ(row->get_Value(fields[1], &value), S_OK);
            line.originId = value.lVal;
            value.Clear();
            EXPECT_EQ(row->get_Value(fields[2], &value), S_OK);
            line.destinationId = value.lVal;
            value.Clear();
            EXPECT_EQ(row->get_Value(fields[3], &value), S_OK);
            line.rank = value.lVal;
            value.Clear();
            EXPECT_EQ(row->get_Value(fields[4], &value), S_OK);
            line.total = value.dblVal;
            ComPtr<IGeometry> shape;
            EXPECT_EQ(platform::testing::QueryAs<IFeature>(row.Get())->get_Shape(shape.GetAddressOf()), S_OK);
            VARIANT_BOOL empty = VARIANT_TRUE;
            line.hasShape = shape && SUCCEEDED(shape->get_IsEmpty(&empty)) && empty == VARIANT_FALSE;
            lines.push_back(line);
        }
        return lines;
    }

    ComPtr<ITQSolver> solver_;
    ComPtr<ISolveContext> context_;
    // The impedance attribute the network gives the solver.
    std::u16string impedance_ = u"Minutes";

private:
    platform::com::testing::ScopedClassRegistration configuration_;
    platform::com::testing::ScopedClassRegistration result_;
};

}  // namespace meridane::testing
