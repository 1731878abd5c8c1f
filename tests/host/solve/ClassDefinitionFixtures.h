#pragma once

// Hand-made class definitions for the tests of class definitions, classes made from them and location rows:
// fields by name and type, the row class by CLSID, and the three location layouts the solvers use.

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"

namespace host::testing {

struct FieldSpec {
    const char16_t* name;
    LONG type;
};

inline ComPtr<IField> MakeField(const char16_t* name, LONG type, LONG geometryType = ShapeType::kPoint) {
    ComPtr<IField> field = Create<IField>(CLSID_Field);
    EXPECT_EQ(field->put_Name(HxCore::BString(name)), S_OK);
    EXPECT_EQ(field->put_Type(type), S_OK);
    if (type == FieldType::kGeometry) {
        ComPtr<IGeometryDef> geometry = Create<IGeometryDef>(CLSID_GeometryDef);
        EXPECT_EQ(geometry->put_GeometryType(geometryType), S_OK);
        EXPECT_EQ(field->putref_GeometryDef(geometry.Get()), S_OK);
    }
    return field;
}

inline ComPtr<IUID> MakeUid(REFCLSID clsid) {
    ComPtr<IUID> uid = Create<IUID>(CLSID_UID);
    EXPECT_EQ(uid->put_Value(HxCore::BString(platform::com::GuidToWideString(clsid))), S_OK);
    return uid;
}

// A definition named name of row class rowClass with "ObjectID", a "Shape" of geometryType unless it is
// ShapeType::kNull, and then the given fields.
inline ComPtr<IClassDefinition> MakeDefinition(const char16_t* name,
                                               REFCLSID rowClass,
                                               LONG geometryType,
                                               std::initializer_list<FieldSpec> wantedFields) {
    ComPtr<IClassDefinition> definition = Create<IClassDefinition>(CLSID_ClassDefinition);
    EXPECT_EQ(definition->put_Name(HxCore::BString(name)), S_OK);
    EXPECT_EQ(definition->putref_ClassID(MakeUid(rowClass).Get()), S_OK);
    ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
    EXPECT_EQ(fields->AddField(MakeField(kObjectIdFieldName, FieldType::kOID).Get()), S_OK);
    if (geometryType != ShapeType::kNull) {
        EXPECT_EQ(fields->AddField(MakeField(kShapeFieldName, FieldType::kGeometry, geometryType).Get()),
                  S_OK);
    }
    for (const FieldSpec& wanted : wantedFields) {
        EXPECT_EQ(fields->AddField(MakeField(wanted.name, wanted.type).Get()), S_OK);
    }
    EXPECT_EQ(definition->putref_Fields(fields.Get()), S_OK);
    return definition;
}

// Stops-like point locations with their snap fields.
inline ComPtr<IClassDefinition> MakePointLocationDefinition(const char16_t* name = u"Stops") {
    return MakeDefinition(name, CLSID_PointLocationFeature, ShapeType::kPoint,
                          {{u"Name", FieldType::kString},
                           {u"SourceID", FieldType::kInteger},
                           {u"SourceOID", FieldType::kInteger},
                           {u"PosAlong", FieldType::kDouble},
                           {u"SideOfEdge", FieldType::kInteger},
                           {u"SnapX", FieldType::kDouble},
                           {u"SnapY", FieldType::kDouble},
                           {u"SnapZ", FieldType::kDouble},
                           {u"DistanceToNetworkInMeters", FieldType::kDouble}});
}

// Line barriers: a polyline class with its "Locations" BLOB.
inline ComPtr<IClassDefinition> MakeRangesDefinition(const char16_t* name = u"PolylineBarriers") {
    return MakeDefinition(name, CLSID_LineAndPolygonLocationFeature, ShapeType::kPolyline,
                          {{u"Name", FieldType::kString}, {u"Locations", FieldType::kBlob}});
}

// The names of the fields of a collection, in order.
inline std::vector<std::u16string> FieldNames(IFields* fields) {
    std::vector<std::u16string> names;
    LONG count = 0;
    EXPECT_EQ(fields->get_FieldCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        EXPECT_EQ(fields->get_Field(i, field.GetAddressOf()), S_OK);
        HxCore::BString name;
        EXPECT_EQ(field->get_Name(&name), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

template <typename T>
ComPtr<T> QueryAs(IUnknown* object) {
    ComPtr<T> result;
    EXPECT_EQ(object->QueryInterface(T::kIid, reinterpret_cast<void**>(result.GetAddressOf())), S_OK);
    return result;
}

}  // namespace host::testing
