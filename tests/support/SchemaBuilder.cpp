/*
 * Builds fields, field collections, UIDs and class definitions through the host's COM interfaces.
 * Each Create form runs its steps inside HandOut, which passes the finished object to the caller
 * only when every step succeeded, and the definition form builds on the field and UID forms. The
 * Make forms wrap a Create form in Expect, which turns a failing HRESULT into a failed expectation
 * of the running test. The last two functions read a schema back for checking.
 */
#include "tests/support/SchemaBuilder.h"

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "tests/support/CreateObject.h"

namespace host::testing {
namespace {

// Builds an object into a held pointer and hands it out on success; *out is null on failure.
template <typename T, typename Build>
HRESULT HandOut(T** out, Build build) noexcept {
    // Checked before build runs, so a null out pointer costs no object creation.
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // The object is held here while it is built, so one that fails halfway is released on return
    // and the caller never sees it. Detach gives the single reference to the caller, who must
    // release it.
    ComPtr<T> made;
    const HRESULT hr = build(&made);
    if (SUCCEEDED(hr)) {
        *out = made.Detach();
    }
    return hr;
}

// What a Create form hands out, or a test failure and an empty pointer.
template <typename T, typename Create>
ComPtr<T> Expect(Create create) {
    ComPtr<T> made;
    // Only S_OK passes, so another success code fails the test too. EXPECT does not stop the test,
    // so the caller still gets the pointer and may have to check it.
    EXPECT_EQ(create(made.GetAddressOf()), S_OK);
    return made;
}

// Adds in the order given and stops at the first failure. Fields added before it stay in the
// collection, which the Create forms then drop as a whole. An empty span answers S_OK.
HRESULT AddFields(IFields* fields, std::span<const FieldDescription> descriptions) noexcept {
    HRESULT hr = S_OK;
    for (const FieldDescription& description : descriptions) {
        ComPtr<IField> field;
        hr = CreateField(description, field.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = fields->AddField(field.Get());
        }
        if (FAILED(hr)) {
            break;
        }
    }
    return hr;
}

}  // namespace

HRESULT CreateField(const FieldDescription& description, IField** out) noexcept {
    // Each step runs only while hr is still a success, so the first failure skips the rest and is
    // the code returned.
    return HandOut(out, [&](ComPtr<IField>* field) noexcept {
        HRESULT hr = CreateObject(CLSID_Field, field);
        HxCore::BString text;
        if (SUCCEEDED(hr)) {
            hr = text.Assign(description.name);
        }
        if (SUCCEEDED(hr)) {
            hr = (*field)->put_Name(text);
        }
        if (SUCCEEDED(hr)) {
            hr = (*field)->put_Type(description.type);
        }
        // Set only for a field that must not be null; otherwise the new object keeps the setting
        // it was created with.
        if (SUCCEEDED(hr) && !description.nullable) {
            hr = (*field)->put_IsNullable(VARIANT_FALSE);
        }
        // The geometry type sits on a separate definition object, which is filled before it is
        // attached to the field. For other field types geometryType is ignored.
        if (SUCCEEDED(hr) && description.type == FieldType::kGeometry) {
            ComPtr<IGeometryDef> geometry;
            hr = CreateObject(CLSID_GeometryDef, &geometry);
            if (SUCCEEDED(hr)) {
                hr = geometry->put_GeometryType(description.geometryType);
            }
            if (SUCCEEDED(hr)) {
                hr = (*field)->putref_GeometryDef(geometry.Get());
            }
        }
        return hr;
    });
}

HRESULT CreateFields(std::span<const FieldDescription> descriptions, IFields** out) noexcept {
    return HandOut(out, [&](ComPtr<IFields>* fields) noexcept {
        const HRESULT hr = CreateObject(CLSID_Fields, fields);
        return SUCCEEDED(hr) ? AddFields(fields->Get(), descriptions) : hr;
    });
}

HRESULT CreateUid(REFCLSID clsid, IUID** out) noexcept {
    return HandOut(out, [&](ComPtr<IUID>* uid) noexcept {
        HRESULT hr = CreateObject(CLSID_UID, uid);
        HxCore::BString text;
        if (SUCCEEDED(hr)) {
            // The UID takes its value as text, so the class id is first written out as a string.
            hr = text.Assign(platform::com::GuidToWideString(clsid));
        }
        return SUCCEEDED(hr) ? (*uid)->put_Value(text) : hr;
    });
}

HRESULT CreateClassDefinition(std::u16string_view name,
                              REFCLSID rowClass,
                              LONG geometryType,
                              std::span<const FieldDescription> wantedFields,
                              bool input,
                              IClassDefinition** out) noexcept {
    // Every part is made and checked before putref_Fields, the last step, so the definition
    // receives its field collection complete.
    return HandOut(out, [&](ComPtr<IClassDefinition>* definition) noexcept {
        HRESULT hr = CreateObject(CLSID_ClassDefinition, definition);
        HxCore::BString text;
        if (SUCCEEDED(hr)) {
            hr = text.Assign(name);
        }
        if (SUCCEEDED(hr)) {
            hr = (*definition)->put_Name(text);
        }
        ComPtr<IUID> uid;
        if (SUCCEEDED(hr)) {
            hr = CreateUid(rowClass, uid.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = (*definition)->putref_ClassID(uid.Get());
        }
        // Written only for an input class; otherwise the property is left as the new object has
        // it.
        if (SUCCEEDED(hr) && input) {
            hr = (*definition)->put_IsInput(VARIANT_TRUE);
        }
        // Both descriptions are locals handed on as spans of one element, which is enough because
        // AddFields reads them only during the call.
        const FieldDescription objectId{kObjectIdFieldName, FieldType::kOID};
        const FieldDescription shape{kShapeFieldName, FieldType::kGeometry, geometryType};
        ComPtr<IFields> fields;
        if (SUCCEEDED(hr)) {
            hr = CreateFields({&objectId, 1}, fields.GetAddressOf());
        }
        // The order is ObjectID, Shape, then the wanted fields. A class of ShapeType::kNull has no
        // Shape, so its wanted fields come straight after ObjectID.
        if (SUCCEEDED(hr) && geometryType != ShapeType::kNull) {
            hr = AddFields(fields.Get(), {&shape, 1});
        }
        if (SUCCEEDED(hr)) {
            hr = AddFields(fields.Get(), wantedFields);
        }
        return SUCCEEDED(hr) ? (*definition)->putref_Fields(fields.Get()) : hr;
    });
}

ComPtr<IField> MakeField(const FieldDescription& description) {
    return Expect<IField>([&](IField** out) { return CreateField(description, out); });
}

ComPtr<IField> MakeField(std::u16string_view name, LONG type) {
    // The rest keeps the defaults of FieldDescription: nullable, and a point geometry if the type
    // is kGeometry.
    return MakeField(FieldDescription{name, type});
}

ComPtr<IFields> MakeFields(std::initializer_list<FieldDescription> descriptions) {
    return Expect<IFields>([&](IFields** out) { return CreateFields(descriptions, out); });
}

ComPtr<IUID> MakeUid(REFCLSID clsid) {
    return Expect<IUID>([&](IUID** out) { return CreateUid(clsid, out); });
}

ComPtr<IClassDefinition> MakeDefinition(std::u16string_view name,
                                        REFCLSID rowClass,
                                        LONG geometryType,
                                        std::initializer_list<FieldDescription> fields) {
    return Expect<IClassDefinition>([&](IClassDefinition** out) {
        return CreateClassDefinition(name, rowClass, geometryType, fields, false, out);
    });
}

ComPtr<IClassDefinition> MakePointLocationDefinition(std::u16string_view name) {
    // Name and geometry aside, the layout is fixed by kPointLocationFields; a caller that needs
    // other fields uses MakeDefinition.
    return Expect<IClassDefinition>([&](IClassDefinition** out) {
        return CreateClassDefinition(name, CLSID_PointLocationFeature, ShapeType::kPoint,
                                     kPointLocationFields, false, out);
    });
}

ComPtr<IClassDefinition> MakeLineAndPolygonDefinition(std::u16string_view name, LONG geometryType) {
    return Expect<IClassDefinition>([&](IClassDefinition** out) {
        return CreateClassDefinition(name, CLSID_LineAndPolygonLocationFeature, geometryType,
                                     kLineAndPolygonFields, false, out);
    });
}

std::vector<std::u16string> FieldNames(IFields* fields) {
    std::vector<std::u16string> names;
    LONG count = 0;
    // If the count cannot be read the test fails and, with count still 0, the result is an empty
    // list.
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

ComPtr<IField> DefinitionField(IClassDefinition* definition, std::u16string_view name) {
    ComPtr<IFields> fields;
    EXPECT_EQ(definition->get_Fields(fields.GetAddressOf()), S_OK);
    // Stays -1 when the definition has no field collection, so that case ends in the same "no
    // field" message as an unknown name. An index of 0 or more also means that fields is not null,
    // which the last read relies on.
    LONG index = -1;
    if (fields) {
        EXPECT_EQ(fields->FindField(HxCore::BString(name), &index), S_OK);
    }
    ComPtr<IField> field;
    EXPECT_GE(index, 0) << "no field " << platform::text::ToUtf8(name);
    if (index >= 0) {
        EXPECT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
    }
    return field;
}

}  // namespace host::testing
