#pragma once

// Hand-made schemas: fields by name and type, field collections, and class definitions of a row class with
// ObjectID, a Shape unless the class has none, and then the given fields, among them the two location
// layouts the solvers use. The Create forms answer an HRESULT, for code that reports failures itself (the
// context fixture); the Make forms report a failure to the running test and then return an empty pointer.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/com/unknown.h"

namespace host::testing {

// One field. geometryType is used by geometry fields only.
struct FieldDescription {
    std::u16string_view name;
    LONG type = FieldType::kString;
    LONG geometryType = ShapeType::kPoint;
    bool nullable = true;
};

// The fields of a point-location class ("Stops", "Facilities") after ObjectID and Shape.
inline constexpr FieldDescription kPointLocationFields[] = {
    {u"Name", FieldType::kString},
    {u"SourceID", FieldType::kInteger},
    {u"SourceOID", FieldType::kInteger},
    {u"PosAlong", FieldType::kDouble},
    {u"SideOfEdge", FieldType::kInteger},
    {u"SnapX", FieldType::kDouble},
    {u"SnapY", FieldType::kDouble},
    {u"SnapZ", FieldType::kDouble},
    {u"DistanceToNetworkInMeters", FieldType::kDouble},
};

// The fields of a line-and-polygon class ("PolylineBarriers") after ObjectID and Shape: its "Locations" blob.
inline constexpr FieldDescription kLineAndPolygonFields[] = {
    {u"Name", FieldType::kString},
    {u"Locations", FieldType::kBlob},
};

HRESULT CreateField(const FieldDescription& description, IField** field) noexcept;
HRESULT CreateFields(std::span<const FieldDescription> descriptions, IFields** fields) noexcept;
HRESULT CreateUid(REFCLSID clsid, IUID** uid) noexcept;

// A definition named name of the row class rowClass: ObjectID, a Shape of geometryType unless that is
// ShapeType::kNull, then the fields; an input class when input is set.
HRESULT CreateClassDefinition(std::u16string_view name,
                              REFCLSID rowClass,
                              LONG geometryType,
                              std::span<const FieldDescription> fields,
                              bool input,
                              IClassDefinition** definition) noexcept;

ComPtr<IField> MakeField(const FieldDescription& description);
ComPtr<IField> MakeField(std::u16string_view name, LONG type);
ComPtr<IFields> MakeFields(std::initializer_list<FieldDescription> descriptions);
ComPtr<IUID> MakeUid(REFCLSID clsid);
// The Make forms of definitions are not input classes.
ComPtr<IClassDefinition> MakeDefinition(std::u16string_view name,
                                        REFCLSID rowClass,
                                        LONG geometryType,
                                        std::initializer_list<FieldDescription> fields);
ComPtr<IClassDefinition> MakePointLocationDefinition(std::u16string_view name = u"Stops");
ComPtr<IClassDefinition> MakeLineAndPolygonDefinition(std::u16string_view name = u"PolylineBarriers",
                                                      LONG geometryType = ShapeType::kPolyline);

// The names of the fields of a collection, in order.
std::vector<std::u16string> FieldNames(IFields* fields);
// The field of a definition by name; a missing one fails the running test and gives an empty pointer.
ComPtr<IField> DefinitionField(IClassDefinition* definition, std::u16string_view name);

}  // namespace host::testing
