// Fields, field collections and geometry definitions: the values they keep, their VARIANT types and what
// they refuse.

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

// The fixture adds no members of its own; each test creates the objects it needs from their class
// ids.
class FieldTest : public testing::HostTest {};

TEST_F(FieldTest, TypeFixesTheVariantTypeOfValues) {
    ComPtr<IField> field = Create<IField>(CLSID_Field);

    // The mapping is not one to one: kOID shares VT_I4 with kInteger, and kBlob shares VT_UNKNOWN
    // with kGeometry, so a VARIANT type alone does not tell the field type.
    const struct {
        LONG type;
        LONG varType;
    } kCases[] = {
        {FieldType::kSmallInteger, VT_I2}, {FieldType::kInteger, VT_I4},       {FieldType::kSingle, VT_R4},
        {FieldType::kDouble, VT_R8},       {FieldType::kString, VT_BSTR},      {FieldType::kDate, VT_DATE},
        {FieldType::kOID, VT_I4},          {FieldType::kGeometry, VT_UNKNOWN}, {FieldType::kBlob, VT_UNKNOWN},
    };

    // One field passes through every type in turn, so a type can be replaced after it was set. The
    // last entry, kBlob, is what the check after the refusals expects to find.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(field->put_Type(c.type), S_OK);
        LONG varType = 0;
        ASSERT_EQ(field->get_VarType(&varType), S_OK);
        EXPECT_EQ(varType, c.varType);
    }
    EXPECT_EQ(field->put_Type(9), E_INVALIDARG);
    EXPECT_EQ(field->put_Type(-1), E_INVALIDARG);
    EXPECT_EQ(field->put_Length(-1), E_INVALIDARG);
    LONG type = 0;
    ASSERT_EQ(field->get_Type(&type), S_OK);
    EXPECT_EQ(type, FieldType::kBlob);  // a refused type leaves the last one

    // Without a default the field answers null.
    HxCore::Variant value;
    ASSERT_EQ(field->get_DefaultValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(field->get_Name(nullptr), E_POINTER);
}

TEST_F(FieldTest, CollectionFindsIgnoringCaseAndClonesItsList) {
    ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
    // The order of adding gives the indexes used below: ObjectID is 0, Name is 1 and Cost is 2.
    for (const char16_t* name : {u"ObjectID", u"Name", u"Cost"}) {
        ComPtr<IField> field = Create<IField>(CLSID_Field);
        ASSERT_EQ(field->put_Name(HxCore::BString(name)), S_OK);
        ASSERT_EQ(fields->AddField(field.Get()), S_OK);
    }
    ComPtr<IField> unnamed = Create<IField>(CLSID_Field);
    EXPECT_EQ(fields->AddField(unnamed.Get()), E_INVALIDARG);
    // No field has the index -2, so a FindField that succeeds without writing its output fails the
    // comparison.
    LONG index = -2;
    ASSERT_EQ(fields->FindField(HxCore::BString(u"COST"), &index), S_OK);
    EXPECT_EQ(index, 2);
    ComPtr<IField> field;
    // Three fields have the indexes 0 to 2, so 3 is one past the end. It also shows that the
    // refused unnamed field was not added.
    EXPECT_EQ(fields->get_Field(3, field.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(field);

    ComPtr<IClone> source;
    // The collection itself answers for IClone, so "source" and "fields" are one object and a
    // deletion through "fields" shows up in "source".
    ASSERT_EQ(fields->QueryInterface(IClone::kIid, reinterpret_cast<void**>(source.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IClone> clone;
    ASSERT_EQ(source->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(source->IsEqual(clone.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    // Equality compares contents, identity compares objects. The flag still holds VARIANT_TRUE
    // here, so the call has to write its answer.
    ASSERT_EQ(source->IsIdentical(clone.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);

    // Deleting from the original leaves the clone's list alone.
    ASSERT_EQ(fields->get_Field(1, field.ReleaseAndGetAddressOf()), S_OK);
    // DeleteField takes the field, not its index. The second call finds nothing to remove and says
    // so with S_FALSE, which is still a success code, so a SUCCEEDED test would not tell the two
    // apart.
    ASSERT_EQ(fields->DeleteField(field.Get()), S_OK);
    EXPECT_EQ(fields->DeleteField(field.Get()), S_FALSE);
    ComPtr<IFields> cloned;
    ASSERT_EQ(clone->QueryInterface(IFields::kIid, reinterpret_cast<void**>(cloned.ReleaseAndGetAddressOf())),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(cloned->get_FieldCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    // The original is down to two fields while the clone has three.
    ASSERT_EQ(source->IsEqual(clone.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST_F(FieldTest, GeometryDefinitionKeepsAtMostThreeGrids) {
    ComPtr<IGeometryDef> definition = Create<IGeometryDef>(CLSID_GeometryDef);
    EXPECT_EQ(definition->put_GridSize(0, 10.0), E_INVALIDARG);  // no grids yet
    // The count comes first because grid sizes are checked against it: three grids allow the
    // indexes 0 to 2.
    ASSERT_EQ(definition->put_GridCount(3), S_OK);
    EXPECT_EQ(definition->put_GridCount(4), E_INVALIDARG);
    // Index 2 is accepted after the count of 4 was refused, so the refusal left the three grids in
    // place.
    ASSERT_EQ(definition->put_GridSize(2, 250.0), S_OK);
    EXPECT_EQ(definition->put_GridSize(3, 1.0), E_INVALIDARG);
    // Index 0 is valid here, so only the negative size can be the reason for the refusal.
    EXPECT_EQ(definition->put_GridSize(0, -1.0), E_INVALIDARG);
    double size = 0.0;
    ASSERT_EQ(definition->get_GridSize(2, &size), S_OK);
    EXPECT_EQ(size, 250.0);
    EXPECT_EQ(definition->put_GeometryType(2), E_INVALIDARG);
    ASSERT_EQ(definition->put_HasM(VARIANT_TRUE), S_OK);
    VARIANT_BOOL hasM = VARIANT_FALSE;
    ASSERT_EQ(definition->get_HasM(&hasM), S_OK);
    EXPECT_EQ(hasM, VARIANT_TRUE);
}

}  // namespace
}  // namespace host
