/*
 * Turns a class definition into a new table or feature class that carries a definition of its own.
 * The name, row class and fields are read through IClassDefinition, so other implementations work
 * too. Everything that can be checked or copied beforehand is done before MakeClass, so a refusal
 * up to that point leaves no class behind in the workspace. Once the class exists, the kept
 * definition is recorded on it, and a failure there deletes the class again. The caller's pointer
 * is set only when all steps have succeeded.
 */
#include "host/solve/ClassFromDefinition.h"

#include <optional>

#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/MemoryWorkspace.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "host/solve/ClassDefinition.h"
#include "host/solve/PerClassStore.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

// Refusals made here share E_INVALIDARG and differ only in their text. A failing getter or copy
// step instead hands its own code back unchanged.
HRESULT Refuse(std::u16string_view description) noexcept {
    return RaiseError(E_INVALIDARG, IClassDefinition::kIid, description);
}

// Decides between CreateFeatureClass and CreateTable in MakeClass. A row class that is neither
// listed here nor CLSID_Row is refused by CreateClassFromDefinition, so a new feature row class
// has to be added here first.
bool IsFeatureRowClass(REFCLSID rowClass) noexcept {
    return rowClass == CLSID_Feature || rowClass == CLSID_PointLocationFeature ||
           rowClass == CLSID_LineAndPolygonLocationFeature;
}

// The copy of definition the class keeps: a deep copy of the host's own definitions; any other
// implementation is kept as given, since only the host's can be copied with every per-field entry.
HRESULT KeptDefinition(IClassDefinition* definition, ComPtr<IClassDefinition>* kept) noexcept {
    const ClassDefinition* own = ClassDefinition::From(definition);
    if (!own) {
        *kept = definition;
        return S_OK;
    }
    ComPtr<ClassDefinition> copy;
    if (const HRESULT hr = own->CopyTo(&copy); FAILED(hr)) {
        return hr;
    }
    *kept = ComPtr<IClassDefinition>(copy.Get());
    return S_OK;
}

// Makes the class in workspace; the caller removes it again when a later step fails.
HRESULT MakeClass(IFeatureWorkspace* workspace,
                  const HxCore::BString& name,
                  IFields* fields,
                  IUID* rowClassId,
                  bool feature,
                  ComPtr<ITable>* table) noexcept {
    // A plain table is made without rowClassId, because the caller lets only CLSID_Row through as
    // the non-feature case.
    if (!feature) {
        return workspace->CreateTable(name, fields, table->ReleaseAndGetAddressOf());
    }
    ComPtr<IFeatureClass> featureClass;
    HxCore::BString shape(kShapeFieldName);
    HxCore::BString keyword(u"");
    // The string constructors return no status, so a null string is taken as a failed allocation
    // and reported before the workspace is called.
    if (!shape.Get() || !keyword.Get()) {
        return RaiseOutOfMemory(IClassDefinition::kIid);
    }
    if (const HRESULT hr =
            workspace->CreateFeatureClass(name, fields, rowClassId, nullptr, FeatureType::kSimple, shape,
                                          keyword, featureClass.GetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    *table = ComPtr<ITable>(static_cast<ITable*>(featureClass.Get()));
    return S_OK;
}

}  // namespace

HRESULT CreateClassFromDefinition(IClassDefinition* definition,
                                  IWorkspace* workspace,
                                  ITable** table) noexcept {
    // Checked first because the next step writes through the pointer. From then on the caller
    // finds null after any failure.
    if (!table) {
        return RaiseError(E_POINTER, IClassDefinition::kIid, u"Null pointer.");
    }
    *table = nullptr;
    if (const HRESULT hr = EnterOperation<"ClassFromDefinition.Create">(); FAILED(hr)) {
        return hr;
    }
    if (!definition) {
        return Refuse(u"No class definition given.");
    }
    HxCore::BString name;
    if (const HRESULT hr = definition->get_Name(&name); FAILED(hr)) {
        return hr;
    }
    if (name.View().empty()) {
        return Refuse(u"The class definition has no name.");
    }
    ComPtr<IUID> rowClassId;
    if (const HRESULT hr = definition->get_ClassID(rowClassId.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // get_ClassID can succeed and still give null when the identifier was cleared, so the HRESULT
    // alone does not show that there is one.
    if (!rowClassId) {
        return Refuse(u"The class definition has no class identifier.");
    }
    HxCore::BString rowClassText;
    if (const HRESULT hr = rowClassId->get_Value(&rowClassText); FAILED(hr)) {
        return hr;
    }
    // Text that does not parse as a GUID gives an empty optional and is refused like an unknown
    // class. After this check, a row class that is not a feature class must be CLSID_Row.
    const std::optional<GUID> rowClass = platform::com::GuidFromString(rowClassText.View());
    if (!rowClass || (*rowClass != CLSID_Row && !IsFeatureRowClass(*rowClass))) {
        return Refuse(u"The class identifier of the class definition is not a row class of this host.");
    }
    ComPtr<IFields> given;
    if (const HRESULT hr = definition->get_Fields(given.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (!given) {
        return Refuse(u"The class definition has no fields.");
    }
    // The class gets fields of its own, so later changes to the definition's fields leave it alone.
    ComPtr<IFields> fields;
    if (const HRESULT hr = CopyFields(given.Get(), &fields); FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassDefinition> kept;
    // Copied before the class is made, so that a failing copy leaves nothing to delete.
    if (const HRESULT hr = KeptDefinition(definition, &kept); FAILED(hr)) {
        return hr;
    }
    ComPtr<IWorkspace> home(workspace);
    // A workspace made here goes when the call returns: the class cannot keep it alive without a cycle,
    // so such a class belongs to no workspace afterwards.
    if (!home) {
        ComPtr<MemoryWorkspace> own = MemoryWorkspace::Create(name.View(), false);
        if (!own) {
            return RaiseOutOfMemory(IClassDefinition::kIid);
        }
        // home takes its own reference here, since own releases its reference at the end of this
        // block.
        home = ComPtr<IWorkspace>(static_cast<IWorkspace*>(own.Get()));
    }
    ComPtr<IFeatureWorkspace> classes;
    if (FAILED(home.As(&classes))) {
        return Refuse(u"The workspace cannot make classes.");
    }
    const bool feature = IsFeatureRowClass(*rowClass);
    // Plain rows only: a geometry field is looked for in the copied fields before anything is
    // made. With three fields and the geometry at index 1, the loop refuses at i = 1 and MakeClass
    // never runs.
    if (!feature) {
        LONG count = 0;
        if (const HRESULT hr = fields->get_FieldCount(&count); FAILED(hr)) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IField> field;
            LONG type = 0;
            if (FAILED(fields->get_Field(i, field.GetAddressOf())) || FAILED(field->get_Type(&type))) {
                return Refuse(u"The fields of the class definition cannot be read.");
            }
            if (type == FieldType::kGeometry) {
                return Refuse(u"A class of plain rows cannot have a shape field.");
            }
        }
    }
    ComPtr<ITable> made;
    if (const HRESULT hr = MakeClass(classes.Get(), name, fields.Get(), rowClassId.Get(), feature, &made);
        FAILED(hr)) {
        return hr;
    }
    ComPtr<IDefinedClass> defined;
    // Not returned at once on failure: a missing interface and a failed RecordDefinition both have
    // to reach the clean-up below.
    HRESULT hr = made.As(&defined);
    if (FAILED(hr)) {
        hr = Refuse(u"The workspace's classes cannot keep a class definition.");
    } else {
        hr = RecordDefinition(defined.Get(), kept.Get());
    }
    if (FAILED(hr)) {
        ComPtr<IDataset> dataset;
        // The result of Delete is dropped, so the caller gets the failure that led here and not
        // one from the clean-up.
        if (SUCCEEDED(made.As(&dataset))) {
            (void)dataset->Delete();
        }
        return hr;
    }
    *table = made.Detach();
    return S_OK;
}

}  // namespace host
