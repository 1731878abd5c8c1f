// The service-area writer on its own, on a context of the host: the FacilityID field it makes, the class
// each element type's stamp goes to, and the rows it refuses to continue or cannot remember.

#include <memory>

#include <gtest/gtest.h>

#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using TQServiceAreaOutputTest = LineTraversalTest;

TEST_F(TQServiceAreaOutputTest, FacilityIdFieldsAndStamps) {
    EXPECT_EQ(TQServiceAreaOutput::CreateFacilityIdFields(nullptr), E_POINTER);
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    ComPtr<IFields> fields;
    ASSERT_EQ(TQServiceAreaOutput::CreateFacilityIdFields(fields.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(fields->get_FieldCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IField> field;
    ASSERT_EQ(fields->get_Field(0, field.GetAddressOf()), S_OK);
    HxCore::BString name;
    LONG type = -1;
    ASSERT_EQ(field->get_Name(&name), S_OK);
    ASSERT_EQ(field->get_Type(&type), S_OK);
    EXPECT_EQ(name.View(), u"FacilityID");
    EXPECT_EQ(type, host::FieldType::kInteger);

    ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
    const solver::SearchLocation facility = AtJunction(5);
    ASSERT_EQ(writer_->BeginFacility(facility), S_OK);

    // Element type 1 stamps the junction class, 2 the edge class, any other value the turn class.
    struct Case {
        LONG elementType;
        IFeatureClass* featureClass;
    };

    const Case kCases[] = {{1, writer_->JunctionClass()},
                           {2, writer_->EdgeClass()},
                           {3, writer_->TurnClass()},
                           {7, writer_->TurnClass()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.elementType);
        const auto table = QueryAs<ITable>(c.featureClass);
        LONG index = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(u"FacilityID"), &index), S_OK);
        ASSERT_GE(index, 0);
        ComPtr<IRowBuffer> buffer;
        ASSERT_EQ(table->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
        ASSERT_EQ(writer_->StampTraversalRow(c.elementType, buffer.Get()), S_OK);
        HxCore::Variant value;
        ASSERT_EQ(buffer->get_Value(index, &value), S_OK);
        ASSERT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, facility.Index);
    }
    // A row can only continue a row handed out for this facility.
    ServiceAreaLineLabel label;
    label.edgeId = 1;
    label.endJunctionId = grid_->Model()->EdgeAt(1).toJunction;
    int32_t row = -1;
    EXPECT_EQ(writer_->AppendEdgeRow(label, 0, &row), E_INVALIDARG);
    EXPECT_EQ(writer_->AppendEdgeRow(label, -1, nullptr), E_POINTER);
    ASSERT_EQ(writer_->AppendEdgeRow(label, -1, &row), S_OK);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(writer_->RowCount(), 1u);
    writer_->ClearFacilityRows();
    EXPECT_EQ(writer_->RowCount(), 0u);
    EXPECT_EQ(writer_->AppendEdgeRow(label, 0, &row), E_INVALIDARG);
}

// A row whose values cannot be remembered fails with "Out of memory." and leaves the remembered rows as
// they were: the later rows would otherwise read their values from another row's place.
TEST_F(TQServiceAreaOutputTest, RowsThatCannotBeRememberedFail) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 2}, PlainGrid(0.0)));
    const solver::SearchLocation facility = AtJunction(1);
    ServiceAreaLineLabel label;
    label.edgeId = 1;
    label.endJunctionId = grid_->Model()->EdgeAt(1).toJunction;
    int32_t row = -1;
    // A new writer with a full first page of rows, so that the next row needs new pages.
    const auto setup = [&] {
        ASSERT_NO_FATAL_FAILURE(BeginWriter(true));
        ASSERT_EQ(writer_->BeginFacility(facility), S_OK);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(writer_->AppendEdgeRow(label, -1, &row), S_OK);
        }
    };
    int32_t outOfMemory = 0;
    HRESULT hr = S_OK;
    testsupport::SweepAllocations(
        setup, [&] { hr = writer_->AppendEdgeRow(label, -1, &row); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                return;
            }
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(writer_->RowCount(), 1024u);
            const auto error = platform::testing::TakeThreadError();
            if (hr == E_OUTOFMEMORY && error.description == u"Out of memory.") {
                ++outOfMemory;
            }
        });
    EXPECT_GT(outOfMemory, 0);
}

}  // namespace
}  // namespace meridane::testing
