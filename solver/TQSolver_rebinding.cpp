// TQSolver: keeping an existing solve context in step with the solver and a network dataset: the template
// fields expanded per cost attribute, and the rebinding of a context to another network with the repair of
// its classes, fields, domains and usage flags.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/SchemaFactory.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/attribute_lookup.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace {

// BindContextToNetwork treats this code as final: an early step that returns it ends the bind, and
// AsNotBound turns the failures of the last steps into it.
constexpr HRESULT kNotBoundCode = static_cast<HRESULT>(0x80045021);
constexpr HRESULT kBind3DTo2DCode = static_cast<HRESULT>(0x80045102);
constexpr HRESULT kBind2DTo3DCode = static_cast<HRESULT>(0x80045103);

// The usage flags of the fields a template row adds: an input template's fields start hidden.
constexpr LONG kHiddenInputUsage = 5;

HRESULT Unexpected() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
}

HRESULT InvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

// A row without the kInput bit gets the not-editable flag on top of its own flags, and a row with
// the bit keeps its flags as they are. RepairClass compares this result with the stored usage, so
// a change here rewrites the definitions of existing classes on the next bind.
LONG RowUsage(uint32_t usage) noexcept {
    const LONG flags = static_cast<LONG>(usage);
    return (usage & FieldUsage::kInput) == 0 ? flags | host::FieldUsage::kNotEditable : flags;
}

// The field name of a template row for one attribute.
HRESULT TemplateFieldName(std::u16string_view prefix,
                          std::u16string_view attribute,
                          HxCore::BString* name) noexcept {
    // Prefix and attribute are joined with nothing between them: "Total_" and "Length" give
    // "Total_Length". RemoveStaleTemplateFields takes names apart by the same rule, so a separator
    // added in one place would make the other see current fields as stale.
    HxCore::String joined;
    if (!joined.Assign(prefix) || !joined.Append(attribute)) {
        return E_OUTOFMEMORY;
    }
    return name->Assign(joined.View());
}

// The names of a string array, or none for a null one.
HRESULT ReadNames(IStringArray* array, std::vector<std::u16string>* names) noexcept {
    // A null array keeps the count at 0 and succeeds with no names. If an element fails to read,
    // the names read before it stay in the vector, so callers must look at the result before using
    // them.
    LONG count = 0;
    HRESULT hr = array != nullptr ? array->get_Count(&count) : S_OK;
    // The function is noexcept, so an allocation failure while the vector grows would end the
    // process if it left this block; it becomes an out-of-memory result instead.
    try {
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            HxCore::BString name;
            hr = array->get_Element(i, &name);
            if (SUCCEEDED(hr)) {
                names->emplace_back(name.View());
            }
        }
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return hr;
}

// The index must come from FindField on the same class with no field added or removed in between,
// because positions shift when the collection changes.
HRESULT FieldAt(IClass* table, LONG index, ComPtr<IField>* field) noexcept {
    ComPtr<IFields> fields;
    HRESULT hr = table->get_Fields(fields.GetAddressOf());
    return FAILED(hr) ? hr : fields->get_Field(index, field->ReleaseAndGetAddressOf());
}

// Gives the definition the class's present field collection, so that writing it back adds and removes
// nothing the class has not already got.
HRESULT TakeClassFields(IClass* table, IClassDefinition* definition) noexcept {
    ComPtr<IFields> fields;
    const HRESULT hr = table->get_Fields(fields.GetAddressOf());
    return FAILED(hr) ? hr : definition->putref_Fields(fields.Get());
}

// The workspace domains of the class's workspace, when it supports domains.
ComPtr<IWorkspaceDomains> WorkspaceDomainsOf(IWorkspace* workspace) noexcept {
    ComPtr<IWorkspaceDomains> domains;
    VARIANT_BOOL supported = VARIANT_FALSE;
    // The tests run in order, so the domains pointer is used only after the query has filled it. A
    // workspace that has the interface but reports no support is reset as well, which leaves
    // callers a single test: null means that domains stay with the fields and are not shared
    // through the workspace.
    if (workspace == nullptr || FAILED(workspace->QueryInterface(IID_PPV_ARGS(domains.GetAddressOf()))) ||
        FAILED(domains->get_SupportsDomains(&supported)) || supported == VARIANT_FALSE) {
        domains.Reset();
    }
    return domains;
}

// Reaches the workspace through the class itself. A failure on the way is not passed on as an
// error; it gives the same null result as a workspace without domains.
ComPtr<IWorkspaceDomains> WorkspaceDomainsOf(IClass* table) noexcept {
    ComPtr<IObjectClass> objectClass;
    ComPtr<IWorkspace> workspace;
    if (FAILED(table->QueryInterface(IID_PPV_ARGS(objectClass.GetAddressOf()))) ||
        FAILED(objectClass->get_Workspace(workspace.GetAddressOf()))) {
        return {};
    }
    return WorkspaceDomainsOf(workspace.Get());
}

// Fields of the class named prefix + a name no longer in names are removed.
HRESULT RemoveStaleTemplateFields(IClass* table,
                                  std::u16string_view prefix,
                                  const std::vector<std::u16string>& names,
                                  bool* changed) noexcept {
    ComPtr<IFields> fields;
    HRESULT hr = table->get_Fields(fields.GetAddressOf());
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = fields->get_FieldCount(&count);
    }
    // The index moves on only past a field that stays, since after a deletion the next field takes
    // the freed position. With fields Name, Total_Length, Total_Time, prefix "Total_" and the one
    // name "Time", index 1 is deleted, the count drops from 3 to 2, and index 1 is looked at
    // again, now holding Total_Time, which stays.
    for (LONG i = 0; SUCCEEDED(hr) && i < count;) {
        ComPtr<IField> field;
        HxCore::BString name;
        hr = fields->get_Field(i, field.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = field->get_Name(&name);
        }
        if (FAILED(hr)) {
            break;
        }
        const std::u16string_view text = name.View();
        // Whatever follows the prefix is taken as an attribute name and compared exactly,
        // including case. A fixed field of the class must therefore not begin with a template
        // prefix, or it would be removed here as a leftover.
        const bool stale = text.starts_with(prefix) &&
                           std::find(names.begin(), names.end(), text.substr(prefix.size())) == names.end();
        if (!stale) {
            ++i;
            continue;
        }
        hr = field->put_Editable(VARIANT_FALSE);
        if (SUCCEEDED(hr)) {
            hr = table->DeleteField(field.Get());
        }
        if (SUCCEEDED(hr)) {
            *changed = true;
            // The count is read from the collection fetched before the loop, so the loop depends
            // on that collection reflecting the deletion.
            hr = fields->get_FieldCount(&count);
        }
    }
    return hr;
}

// The field of a template row for one attribute, with its domain; a row without a domain takes the
// workspace's range domain of the field's domain name, or stores its own in the workspace.
HRESULT CreateTemplateField(const FieldDefinition& row,
                            std::u16string_view fieldName,
                            const DomainList& domains,
                            IWorkspaceDomains* workspace,
                            ComPtr<IField>* field) noexcept {
    ComPtr<IDomain> domain;
    // A row that names a domain must find it among the collected ones. A missing domain is an
    // error in the schema description, not a reason to create the field without one.
    if (row.domainName != nullptr) {
        HRESULT hr = FindDomainByName(domains, row.domainName, domain.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!domain) {
            return Unexpected();
        }
    }
    // CreateField takes a plain character pointer, and a string view does not promise a
    // terminating zero, so the name is copied first.
    std::u16string name;
    try {
        name = fieldName;
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // The default may hold a text: taken over, so that it is freed with the Variant.
    HxCore::Variant defaultValue;
    VARIANT made = row.defaultValue.ToVariant();
    (void)defaultValue.Attach(&made);
    HRESULT hr = CreateField(name.c_str(), row.type, defaultValue, row.length, domain.Get(),
                             field->ReleaseAndGetAddressOf());
    // A domain named by the row needs no further work here, and without workspace domains the
    // field keeps whatever CreateField gave it.
    if (FAILED(hr) || row.domainName != nullptr || workspace == nullptr) {
        return hr;
    }
    ComPtr<IDomain> own;
    // CreateField was given no domain on this path, but the field may still carry one of its own;
    // a field without one is finished.
    hr = (*field)->get_Domain(own.GetAddressOf());
    if (FAILED(hr) || !own) {
        return hr;
    }
    HxCore::BString domainName;
    hr = own->get_Name(&domainName);
    ComPtr<IDomain> stored;
    if (SUCCEEDED(hr)) {
        hr = workspace->get_DomainByName(domainName, stored.GetAddressOf());
    }
    LONG storedType = 0;
    if (SUCCEEDED(hr) && stored) {
        hr = stored->get_Type(&storedType);
        // Sharing the stored range domain keeps fields of the same domain name on one workspace
        // domain. When nothing is stored under the name, the field's own domain is added, so the
        // next field with that domain name finds it.
        if (SUCCEEDED(hr) && storedType == host::DomainType::kRange) {
            return (*field)->putref_Domain(stored.Get());
        }
    }
    LONG id = 0;
    return FAILED(hr) ? hr : workspace->AddDomain(own.Get(), &id);
}

// Expands one template row of a class into a field per attribute name and removes the fields of names
// that are gone; a changed class's definition is written back to the store.
HRESULT UpdateTemplateFields(IPerClassStore* store,
                             INetworkDataset* network,
                             IUnknown* table,
                             const FieldDefinition& row,
                             const std::vector<std::u16string>& names,
                             const DomainList& domains) noexcept {
    ComPtr<IClass> schema;
    // A null table ends up here when the context has no class of the record's name, and it is
    // refused before the store is asked for a definition.
    if (table == nullptr || FAILED(table->QueryInterface(IID_PPV_ARGS(schema.GetAddressOf())))) {
        return InvalidArgument();
    }
    ComPtr<IClassDefinition> definition;
    HRESULT hr = store->get_ClassDefinition(table, definition.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!definition) {
        return Unexpected();
    }
    const std::u16string_view prefix(row.name);
    bool changed = false;
    // Stale fields go first, judged against the full list of names. If this fails, the loop below
    // stops at its first check and nothing is written back.
    hr = RemoveStaleTemplateFields(schema.Get(), prefix, names, &changed);
    // A row whose usage is exactly kInput starts with the hidden usage, and UpdateContextSchema
    // later takes the hidden flag off. Other rows get their flags from RowUsage.
    const LONG usage = row.usage == FieldUsage::kInput ? kHiddenInputUsage : RowUsage(row.usage);
    const ComPtr<IWorkspaceDomains> workspace = WorkspaceDomainsOf(schema.Get());
    for (const std::u16string& attributeName : names) {
        if (FAILED(hr)) {
            break;
        }
        // An attribute the network lacks gets no new field from such a row. A field it already has
        // stays, because the removal above goes by the names and not by the network.
        if (row.networkAttributesOnly && !NetworkHasAttribute(attributeName.c_str(), network)) {
            continue;
        }
        HxCore::BString fieldName;
        hr = TemplateFieldName(prefix, attributeName, std::addressof(fieldName));
        LONG index = -1;
        if (SUCCEEDED(hr)) {
            hr = schema->FindField(fieldName, &index);
        }
        // An existing field is left as it is, with its domain and usage, so running the update
        // again with the same names adds nothing. A failure also continues, and the check at the
        // top of the loop then ends it.
        if (FAILED(hr) || index >= 0) {
            continue;
        }
        ComPtr<IField> field;
        hr = CreateTemplateField(row, fieldName.View(), domains, workspace.Get(), &field);
        if (SUCCEEDED(hr)) {
            hr = field->put_IsNullable(VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            hr = schema->AddField(field.Get());
        }
        if (SUCCEEDED(hr)) {
            // The definition must hold the new field before a usage is set under its name, so the
            // collection is handed over after each added field and not once at the end.
            hr = TakeClassFields(schema.Get(), definition.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = definition->put_FieldUsage(fieldName, usage);
        }
        changed = changed || SUCCEEDED(hr);
    }
    // The collection is taken again because a run that only removed fields never reached the
    // hand-over in the loop, and the definition would still list the removed ones. An unchanged
    // class is not written back.
    if (SUCCEEDED(hr) && changed) {
        hr = TakeClassFields(schema.Get(), definition.Get());
        if (SUCCEEDED(hr)) {
            hr = store->putref_ClassDefinition(table, definition.Get());
        }
    }
    return hr;
}

// Brings the domain of an existing field in line with its row. *keepUsage is set when the field's usage
// flags are to be left as they are.
HRESULT RefreshFieldDomain(
    IField* field, IDomain* domain, IWorkspaceDomains* workspace, bool* changed, bool* keepUsage) noexcept {
    // With workspace domains the field should point to a domain held by the workspace: an equal
    // one if found, otherwise the new one, stored under a name that does not clash. The field is
    // assigned only when it holds a different domain object, so a repeated bind leaves it alone.
    if (workspace != nullptr) {
        ComPtr<IDomain> equal;
        HRESULT hr = FindEqualWorkspaceDomain(workspace, domain, equal.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!equal) {
            LONG id = 0;
            hr = MakeDomainNameUnique(workspace, domain);
            if (SUCCEEDED(hr)) {
                hr = workspace->AddDomain(domain, &id);
            }
            if (FAILED(hr)) {
                return hr;
            }
            equal = domain;
            *keepUsage = true;
        }
        ComPtr<IDomain> present;
        hr = field->get_Domain(present.GetAddressOf());
        if (FAILED(hr) || present.Get() == equal.Get()) {
            return hr;
        }
        *changed = true;
        return field->putref_Domain(equal.Get());
    }
    ComPtr<IDomain> present;
    HRESULT hr = field->get_Domain(present.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!present) {
        return Unexpected();
    }
    ComPtr<ICodedValueDomain> presentCodes;
    // Without workspace domains only coded value domains are replaced, and if either domain is of
    // another kind the field keeps what it has.
    ComPtr<ICodedValueDomain> newCodes;
    if (FAILED(present->QueryInterface(IID_PPV_ARGS(presentCodes.GetAddressOf()))) ||
        FAILED(domain->QueryInterface(IID_PPV_ARGS(newCodes.GetAddressOf())))) {
        return S_OK;
    }
    LONG presentCount = 0;
    LONG newCount = 0;
    hr = presentCodes->get_CodeCount(&presentCount);
    if (SUCCEEDED(hr)) {
        hr = newCodes->get_CodeCount(&newCount);
    }
    // The number of codes decides, not their content: a field with 5 codes takes a new domain of
    // 7, while one with 7 or 9 keeps its own. A domain that has gained codes in the field is thus
    // not cut back to the schema's shorter list.
    if (FAILED(hr) || presentCount >= newCount) {
        return hr;
    }
    *changed = true;
    return field->putref_Domain(domain);
}

// Repairs one existing class: missing fixed fields are added, domains refreshed, usage flags set.
HRESULT RepairClass(IPerClassStore* store,
                    IUnknown* table,
                    const ClassDefinitionRecord& record,
                    const DomainList& domains,
                    IWorkspaceDomains* workspace) noexcept {
    ComPtr<IClass> schema;
    ComPtr<ITable> rows;
    ComPtr<IClassDefinition> definition;
    HRESULT hr = table->QueryInterface(IID_PPV_ARGS(schema.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = table->QueryInterface(IID_PPV_ARGS(rows.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = store->get_ClassDefinition(table, definition.GetAddressOf());
    }
    if (SUCCEEDED(hr) && !definition) {
        hr = Unexpected();
    }
    LONG rowCount = 0;
    if (SUCCEEDED(hr)) {
        // The row count matters only for fields added below: rows already in the table have no
        // value for a new field, so it must accept null when there are any.
        hr = rows->RowCount(nullptr, &rowCount);
    }
    bool changed = false;
    for (const FieldDefinition* row : record.fields) {
        if (FAILED(hr)) {
            break;
        }
        // Fields are chosen by the current schema version and not by the version the context was
        // made with, which is how an older class gains the newer fields.
        if (!IsSelected(row->minimumVersion, TQSolver::kCurrentSchemaVersion)) {
            continue;
        }
        const HxCore::BString name{std::u16string_view(row->name)};
        LONG index = -1;
        // Wrapping the name in a BString allocates, so a null string here means that memory ran
        // out, not that the row has no name.
        hr = name.IsNull() ? E_OUTOFMEMORY : schema->FindField(name, &index);
        bool keepUsage = false;
        // A missing field is created, added and handed to the definition, then falls through to
        // the usage step below like an existing one. The order matters, since the usage is set by
        // name on the definition.
        if (SUCCEEDED(hr) && index < 0) {
            ComPtr<IField> field;
            hr = CreateFieldFromDefinition(*row, domains, field.GetAddressOf());
            if (SUCCEEDED(hr) && rowCount > 0) {
                hr = field->put_IsNullable(VARIANT_TRUE);
            }
            if (SUCCEEDED(hr)) {
                hr = schema->AddField(field.Get());
            }
            if (SUCCEEDED(hr)) {
                hr = TakeClassFields(schema.Get(), definition.Get());
            }
            changed = true;
        } else if (SUCCEEDED(hr) && row->domainName != nullptr) {
            ComPtr<IDomain> domain;
            ComPtr<IField> field;
            hr = FindDomainByName(domains, row->domainName, domain.GetAddressOf());
            if (SUCCEEDED(hr) && !domain) {
                hr = Unexpected();
            }
            if (SUCCEEDED(hr)) {
                hr = FieldAt(schema.Get(), index, &field);
            }
            if (SUCCEEDED(hr)) {
                hr = RefreshFieldDomain(field.Get(), domain.Get(), workspace, &changed, &keepUsage);
            }
        }
        // A field whose domain was just stored in the workspace keeps its usage flags. On failure
        // the check at the top of the loop ends the repair.
        if (FAILED(hr) || keepUsage) {
            continue;
        }
        const LONG usage = RowUsage(row->usage);
        LONG held = 0;
        hr = definition->get_FieldUsage(name, &held);
        // The usage is written only when it differs, so a class that already matches its record is
        // not marked as changed and its definition is not stored again.
        if (SUCCEEDED(hr) && held != usage) {
            hr = definition->put_FieldUsage(name, usage);
            changed = true;
        }
    }
    if (SUCCEEDED(hr) && changed) {
        hr = store->putref_ClassDefinition(table, definition.Get());
    }
    return hr;
}

// Runs a step whose failure Bind reports as "not bound", keeping the step's own error text.
HRESULT AsNotBound(HRESULT hr) noexcept {
    // Success codes pass through unchanged, S_FALSE included. The error text must still be that of
    // the failed step, so no other call that could replace it may come between the step and this
    // one.
    return SUCCEEDED(hr) ? hr : ReraiseErrorInfo(kNotBoundCode);
}

}  // namespace

// Brings the template fields of the context's classes in line with the solver's cost attribute
// names. For each selected class, every selected template row is expanded by UpdateTemplateFields,
// and the fields of input rows are then shown. It works through classStore_, which
// BindContextToNetwork sets to the context's own store beforehand.
HRESULT TQSolver::UpdateContextSchema(ISolveContext* context,
                                      const SchemaDescriptor& descriptor,
                                      LONG version,
                                      INetworkDataset* network) noexcept {
    if (context == nullptr) {
        return InvalidArgument();
    }
    if (!IsSelected(descriptor.minimumVersion, version)) {
        return Unexpected();
    }
    HRESULT hr = S_OK;
    // The parameter values are brought in line with the network before any class is touched.
    // Without a network this step is skipped and the template update still runs.
    if (network != nullptr) {
        ComPtr<IDataElement> dataElement;
        hr = GetDataElement(network, dataElement.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = SyncAttributeParameterValues(dataElement.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    std::vector<std::u16string> names;
    hr = ReadNames(networkCostAttributeNames_.Get(), &names);
    // With no cost attribute names the method succeeds here and leaves the classes as they are,
    // including template fields they already have.
    if (FAILED(hr) || names.empty()) {
        return hr;
    }
    // The per-class store is made with the solver; a solver made while memory ran out has none.
    if (!classStore_) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    DomainList domains;
    // The domains are gathered once for the whole descriptor, so rows that name the same domain
    // look it up in one list.
    hr = CollectSchemaDomains(descriptor, kCurrentSchemaVersion, nullptr, &domains);
    ComPtr<IClassContainer> classes;
    if (SUCCEEDED(hr)) {
        hr = context->get_Classes(classes.GetAddressOf());
    }
    for (const ClassDefinitionRecord& record : descriptor.classes) {
        if (FAILED(hr)) {
            break;
        }
        if (!IsSelected(record.minimumVersion, version)) {
            continue;
        }
        const HxCore::BString className{std::u16string_view(record.name)};
        ComPtr<IUnknown> table;
        hr = className.IsNull() ? E_OUTOFMEMORY : classes->get_ClassByName(className, table.GetAddressOf());
        for (const FieldDefinition* row : record.templates) {
            if (FAILED(hr)) {
                break;
            }
            if (!IsSelected(row->minimumVersion, version)) {
                continue;
            }
            // The usage must equal one of the two values; a combination of flags is refused, since
            // the choice between hidden input and plain output rests on this comparison.
            if (row->usage != FieldUsage::kInput && row->usage != FieldUsage::kOutput) {
                hr = Unexpected();
                break;
            }
            hr = UpdateTemplateFields(classStore_.Get(), network, table.Get(), *row, names, domains);
            if (FAILED(hr) || row->usage != FieldUsage::kInput) {
                continue;
            }
            // The input template's fields of the network's attributes are shown.
            ComPtr<IClassDefinition> definition;
            hr = classStore_->get_ClassDefinition(table.Get(), definition.GetAddressOf());
            for (size_t i = 0; SUCCEEDED(hr) && definition && i < names.size(); ++i) {
                HxCore::BString fieldName;
                LONG usage = 0;
                hr = TemplateFieldName(row->name, names[i], std::addressof(fieldName));
                if (SUCCEEDED(hr)) {
                    hr = definition->get_FieldUsage(fieldName, &usage);
                }
                if (SUCCEEDED(hr) && (usage & host::FieldUsage::kHidden) != 0) {
                    // Only the hidden flag is cleared and the other flags stay. Fields that are
                    // already shown are not written.
                    hr = definition->put_FieldUsage(fieldName, usage & ~host::FieldUsage::kHidden);
                }
            }
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Binds first and sets the output class storage only once that has succeeded. Both success codes
// of the bind lead on to the storage step, and success is reported as S_FALSE in either case.
HRESULT TQSolver::BindContextWithOutputClass(ISolveContext* context,
                                             const SchemaDescriptor& descriptor,
                                             INetworkDataset* network,
                                             IGPMessages* messages,
                                             BSTR outputClass) noexcept {
    HRESULT hr = BindContextToNetwork(context, descriptor, network, messages);
    if (FAILED(hr) || !context) {
        return hr;
    }
    hr = SetOutputClassStorage(context, outputClass, true);
    return FAILED(hr) ? hr : S_FALSE;
}

// Rebinds in a fixed order: class store, dimension check, parameter values, hierarchy and
// restrictions, cost attributes, classes, template fields, configuration. The dimension check
// comes before the solver's own settings are changed, so a mismatched network leaves them alone. A
// completed bind returns S_FALSE.
HRESULT TQSolver::BindContextToNetwork(ISolveContext* context,
                                       const SchemaDescriptor& descriptor,
                                       INetworkDataset* network,
                                       IGPMessages* messages) noexcept {
    ClearSolverError();
    if (context == nullptr) {
        return RaiseInvalidPointer();
    }
    ComPtr<IPerClassStore> store;
    HRESULT hr = context->get_ClassStore(store.GetAddressOf());
    // The later steps read and write class definitions through classStore_, so it must be the
    // context's own store. If the context gives none, the present store stays in use.
    if (SUCCEEDED(hr) && store && store.Get() != classStore_.Get()) {
        classStore_ = store;
    }
    ComPtr<IDataElement> dataElement;
    if (network != nullptr) {
        LONG dimensionality = 0;
        bool threeDimensionalContext = false;
        hr = network->get_Dimensionality(&dimensionality);
        if (SUCCEEDED(hr)) {
            hr = IsThreeDimensionalContext(context, &threeDimensionalContext);
        }
        if (FAILED(hr)) {
            return hr;
        }
        const bool threeDimensionalNetwork = dimensionality == host::NetworkDimensionality::kThreeDimensional;
        // Context and network must agree in dimension, and each direction has its own error code
        // and message, so the caller can tell which of the two is three-dimensional.
        if (threeDimensionalContext && !threeDimensionalNetwork) {
            return RaiseSolverErrorById(kBind3DTo2DCode, kMsgCannotBind3DTo2D, &IID_ITQSolver);
        }
        if (!threeDimensionalContext && threeDimensionalNetwork) {
            return RaiseSolverErrorById(kBind2DTo3DCode, kMsgCannotBind2DTo3D, &IID_ITQSolver);
        }
        hr = GetDataElement(network, dataElement.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = SyncAttributeParameterValues(dataElement.Get());
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = ApplyNetworkHierarchyAndRestrictions(network);
    // S_FALSE from a step means that the next one is to run. S_OK or the not-bound code ends the
    // bind here with that result, and the same holds after the cost attributes.
    if (hr == S_OK || hr == kNotBoundCode) {
        return hr;
    }
    hr = RebindCostAttributes(context, dataElement.Get());
    if (hr == S_OK || hr == kNotBoundCode) {
        return hr;
    }
    // This step refuses a null network, so a bind without one gets no further than this. Its
    // failures go back under their own codes, unlike those of the steps below.
    hr = RebindContextClasses(context, descriptor, network);
    if (FAILED(hr)) {
        return hr;
    }
    // From here on each step runs only if the one before succeeded, and a failure is reported as
    // not bound with the step's own text.
    hr = AsNotBound(static_cast<ITQSolverImpl*>(this)->UpdateContextSchema(context, network,
                                                                           kCurrentSchemaVersion, messages));
    HxCore::BString solverName;
    if (SUCCEEDED(hr)) {
        hr = AsNotBound(static_cast<ITQSolver*>(this)->get_Name(&solverName));
    }
    ComPtr<INamedSet> definitions;
    if (SUCCEEDED(hr)) {
        hr = AsNotBound(GetContextClassDefinitions(context, classStore_.Get(), definitions.GetAddressOf()));
    }
    ComPtr<ITQSolverConfiguration> configuration;
    if (SUCCEEDED(hr)) {
        hr = AsNotBound(CreateRunningInstance(CLSID_TQSolverConfiguration, &configuration));
    }
    if (SUCCEEDED(hr)) {
        const HxCore::Variant noPath;
        hr =
            AsNotBound(configuration->ApplyConfigurationKeepingValues(solverName, definitions.Get(), noPath));
    }
    return FAILED(hr) ? hr : S_FALSE;
}

// Adapts the solver's hierarchy setting and restriction names to the network. S_FALSE is its
// success result, also when there is nothing to do, because S_OK would make BindContextToNetwork
// stop.
HRESULT TQSolver::ApplyNetworkHierarchyAndRestrictions(INetworkDataset* network) noexcept {
    if (network == nullptr) {
        return S_FALSE;
    }
    LONG restrictionCount = 0;
    HRESULT hr = restrictionAttributeNames_ ? restrictionAttributeNames_->get_Count(&restrictionCount) : S_OK;
    if (FAILED(hr)) {
        return hr;
    }
    if (restrictionCount == 0 && useHierarchy_ == VARIANT_FALSE) {
        return S_FALSE;
    }
    ComPtr<IDataElement> dataElement;
    hr = GetDataElement(network, dataElement.GetAddressOf());
    ComPtr<INetworkAttribute> hierarchy;
    if (SUCCEEDED(hr)) {
        hr = FindHierarchyAttribute(dataElement.Get(), hierarchy.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A network without a hierarchy attribute cannot be solved with one, so the setting is turned
    // off and the old name is dropped.
    if (!hierarchy) {
        useHierarchy_ = VARIANT_FALSE;
        hierarchyAttributeName_.Clear();
    } else if (useHierarchy_ != VARIANT_FALSE) {
        HxCore::BString name;
        hr = hierarchy->get_Name(&name);
        if (FAILED(hr)) {
            return hr;
        }
        // The levels are copied from the network when the hierarchy attribute has another name or
        // a reset is asked for. Names are compared without case, so "Hierarchy" and "HIERARCHY"
        // count as the same attribute and the present ranges stay.
        if (CompareBStrNoCase(name, hierarchyAttributeName_) != 0 ||
            resetHierarchyRangesOnBind_ != VARIANT_FALSE) {
            hierarchyAttributeName_ = std::move(name);
            resetHierarchyRangesOnBind_ = VARIANT_TRUE;
            hr = CopyNetworkHierarchyLevels(dataElement.Get(), this);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Restriction names the network holds under no restriction attribute of exactly that name are dropped.
    std::vector<std::u16string> names;
    // The loop runs over a copy because Remove shifts the positions in the array itself. A null
    // array gives no names, so the array is not touched below.
    hr = ReadNames(restrictionAttributeNames_.Get(), &names);
    for (size_t i = 0; SUCCEEDED(hr) && i < names.size(); ++i) {
        bool kept = false;
        LONG count = 0;
        hr = dataElement->get_AttributeCount(&count);
        for (LONG a = 0; SUCCEEDED(hr) && a < count && !kept; ++a) {
            ComPtr<INetworkAttribute> attribute;
            HxCore::BString name;
            LONG usage = -1;
            hr = dataElement->get_Attribute(a, attribute.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = attribute->get_Name(&name);
            }
            if (SUCCEEDED(hr)) {
                hr = attribute->get_UsageType(&usage);
            }
            // Name and usage must both match: a cost attribute with the same name does not keep a
            // restriction. The comparison is exact, unlike the one for the hierarchy name.
            kept =
                SUCCEEDED(hr) && usage == host::AttributeUsageCode::kRestriction && name.View() == names[i];
        }
        if (FAILED(hr) || kept) {
            continue;
        }
        LONG present = 0;
        hr = restrictionAttributeNames_->get_Count(&present);
        // The position is searched afresh for each dropped name, as earlier removals have moved
        // the elements. One entry goes per pass, so a name listed twice is removed in two passes.
        for (LONG e = 0; SUCCEEDED(hr) && e < present; ++e) {
            HxCore::BString element;
            hr = restrictionAttributeNames_->get_Element(e, &element);
            if (SUCCEEDED(hr) && element.View() == names[i]) {
                hr = restrictionAttributeNames_->Remove(e);
                break;
            }
        }
    }
    return FAILED(hr) ? hr : S_FALSE;
}

// Walks the classes of the descriptor: one the context already has is repaired in place by
// RepairClass, and a missing one is created in memory and added under the record's name. It stops
// at the first failure, and classes handled before that keep their changes.
HRESULT TQSolver::RebindContextClasses(ISolveContext* context,
                                       const SchemaDescriptor& descriptor,
                                       INetworkDataset* network) noexcept {
    if (context == nullptr || network == nullptr) {
        return RaiseInvalidPointer();
    }
    LONG dimensionality = 0;
    // A failed read is not an error here; the dimensionality falls back to 0 for the classes
    // created below.
    if (FAILED(network->get_Dimensionality(&dimensionality))) {
        dimensionality = 0;
    }
    ComPtr<IGeoDataset> geoDataset;
    ComPtr<ISpatialReference> reference;
    HRESULT hr = network->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = geoDataset->get_SpatialReference(reference.GetAddressOf());
    }
    ComPtr<IClassContainer> classes;
    ComPtr<IWorkspace> workspace;
    ComPtr<ISolveContextSetup> setup;
    if (SUCCEEDED(hr)) {
        hr = context->get_Classes(classes.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = context->get_Workspace(workspace.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = context->QueryInterface(IID_PPV_ARGS(setup.GetAddressOf()));
    }
    if (FAILED(hr)) {
        return hr;
    }
    const ComPtr<IWorkspaceDomains> workspaceDomains = WorkspaceDomainsOf(workspace.Get());
    // The network's "SourceID" domain is among them.
    DomainList domains;
    hr = CollectSchemaDomains(descriptor, kCurrentSchemaVersion, network, &domains);
    if (SUCCEEDED(hr) && workspaceDomains) {
        // The workspace gets the domains before any class is handled, because RepairClass looks
        // for an equal domain there and would otherwise store one itself.
        hr = AddDomainsToWorkspace(domains, workspaceDomains.Get(), true);
    }
    const GridSizes noGrid{0.0, 0.0, 0.0};
    for (const ClassDefinitionRecord& record : descriptor.classes) {
        if (FAILED(hr)) {
            break;
        }
        const HxCore::BString name{std::u16string_view(record.name)};
        ComPtr<IUnknown> table;
        hr = name.IsNull() ? E_OUTOFMEMORY : classes->get_ClassByName(name, table.GetAddressOf());
        if (FAILED(hr)) {
            break;
        }
        if (table) {
            hr = RepairClass(classStore_.Get(), table.Get(), record, domains, workspaceDomains.Get());
            continue;
        }
        ComPtr<IClassDefinition> definition;
        ComPtr<ITable> created;
        // A new class takes its spatial reference from the network and its domains from the same
        // list that serves the repaired classes, so both kinds end up with matching fields.
        hr = CreateClassDefinition(record, kCurrentSchemaVersion, dimensionality, noGrid, reference.Get(),
                                   domains, nullptr, definition.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = setup->CreateInMemoryClass(definition.Get(), created.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = classes->Add(name, created.Get());
        }
    }
    return hr;
}

}  // namespace meridane
