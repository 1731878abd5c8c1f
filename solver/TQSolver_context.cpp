// TQSolver: the class definitions of a solver's schema and the solve context built from them on a network
// dataset, and the check that a context belongs to the solver it is used with.

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/SchemaFactory.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/attribute_lookup.h"
#include "solver/class_definitions.h"

namespace meridane {

namespace {

// Builds a solve context for a network dataset and ties it to the solver that made it. Attribute
// settings are first refreshed from the network's data element; class definitions are then turned
// into in-memory tables inside a new context, which goes through a schema update, gets its agents
// and has a configuration applied. The refresh writes to the solver's own members, so those
// changes outlast a build that fails later, while the half-built context is released. The solver
// stored in the context during the build is what the ownership check later compares against.
constexpr HRESULT kContextOfAnotherSolverCode = static_cast<HRESULT>(0x80045073);

HRESULT InvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

// A network that doesn't offer IGeoDataset is reported as an invalid argument, not with the raw
// QueryInterface code. Any reference the pointer already holds is released before the new one is
// written.
HRESULT SpatialReferenceOf(INetworkDataset* network, ComPtr<ISpatialReference>* reference) noexcept {
    ComPtr<IGeoDataset> geoDataset;
    if (FAILED(network->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf())))) {
        return InvalidArgument();
    }
    return geoDataset->get_SpatialReference(reference->ReleaseAndGetAddressOf());
}

}  // namespace

HRESULT TQSolver::CreateClassDefinitions(const SchemaDescriptor& descriptor,
                                         LONG version,
                                         ISpatialReference* spatialReference,
                                         INetworkDataset* network,
                                         IClassContainer* existing,
                                         INamedSet** definitions) noexcept {
    return CreateClassDefinitionSet(descriptor, version, spatialReference, network, existing, definitions);
}

// Each step runs only while hr is still a success code, so the first failure is the one returned.
// Members set before that point keep their new values.
HRESULT TQSolver::RefreshAttributeSettings(INetworkDataset* network, VARIANT_BOOL hierarchyFlag) noexcept {
    ComPtr<IDataElement> dataElement;
    HRESULT hr = GetDataElement(network, dataElement.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = SyncAttributeParameterValues(dataElement.Get());
    }
    ComPtr<IStringArray> costNames;
    if (SUCCEEDED(hr)) {
        hr = CollectCostAttributeNames(dataElement.Get(), costNames.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // The member is replaced only once the whole list has been collected, so a failed
        // collection leaves the previous names in place.
        networkCostAttributeNames_ = std::move(costNames);
        hr = InitHierarchyFromNetwork(dataElement.Get(), hierarchyFlag);
    }
    // Stays 0 both when no impedance name is set and when the network has no attribute of that
    // name; either case leads to a fresh choice below. A name the network does have is kept.
    uint8_t found = 0;
    if (SUCCEEDED(hr) && !impedanceAttributeName_.View().empty()) {
        hr = IsNetworkAttributeName(dataElement.Get(), impedanceAttributeName_, &found);
    }
    if (SUCCEEDED(hr) && found == 0) {
        hr = ChooseImpedanceAttribute(dataElement.Get(), nullptr);
    }
    // Defaults are collected only when there is no array at all. An array that exists but is empty
    // counts as a setting and is kept. The local array is filled first, so after a failure the
    // member stays null and the next refresh tries again.
    if (SUCCEEDED(hr) && !restrictionAttributeNames_) {
        ComPtr<IStringArray> restrictions;
        hr = CreateRunningInstance(CLSID_StringArray, &restrictions);
        if (SUCCEEDED(hr)) {
            hr = CollectDefaultRestrictions(dataElement.Get(), restrictions.Get());
        }
        if (SUCCEEDED(hr)) {
            restrictionAttributeNames_ = std::move(restrictions);
        }
    }
    return hr;
}

HRESULT TQSolver::BuildContext(const SchemaDescriptor& descriptor,
                               LONG version,
                               INetworkDataset* network,
                               BSTR contextName,
                               IWorkspace* workspace,
                               VARIANT_BOOL hierarchyFlag,
                               ISolveContext* existing,
                               ISolveContext** context) noexcept {
    if (network == nullptr || !IsSelected(descriptor.minimumVersion, version)) {
        return InvalidArgument();
    }
    if (context == nullptr) {
        return RaiseInvalidPointer();
    }
    // SysStringLen gives 0 for a null BSTR as well as for an empty one, so both are refused here.
    if (SysStringLen(contextName) == 0) {
        return InvalidArgument();
    }
    *context = nullptr;

    HRESULT hr = RefreshAttributeSettings(network, hierarchyFlag);
    ComPtr<ISpatialReference> reference;
    if (SUCCEEDED(hr)) {
        hr = SpatialReferenceOf(network, &reference);
    }
    ComPtr<IClassContainer> existingClasses;
    // Without an existing context this container stays null, and the definitions are created with
    // no earlier classes passed in.
    if (SUCCEEDED(hr) && existing != nullptr) {
        hr = existing->get_Classes(existingClasses.GetAddressOf());
    }
    ComPtr<INamedSet> definitions;
    if (SUCCEEDED(hr)) {
        hr = CreateClassDefinitions(descriptor, version, reference.Get(), network, existingClasses.Get(),
                                    definitions.GetAddressOf());
    }

    ComPtr<ISolveContext> created;
    ComPtr<ISolveContextSetup> setup;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_SolveContext, &created);
    }
    if (SUCCEEDED(hr)) {
        hr = created->QueryInterface(IID_PPV_ARGS(setup.GetAddressOf()));
    }
    if (SUCCEEDED(hr) && workspace != nullptr) {
        hr = setup->putref_Workspace(workspace);
    }
    if (SUCCEEDED(hr)) {
        hr = setup->Initialize(contextName, network);
    }
    if (SUCCEEDED(hr)) {
        // The controlling unknown is stored, not one of the solver's other interfaces;
        // ValidateContextOwner compares it with the same pointer.
        hr = created->putref_Solver(ControllingUnknown());
    }
    ComPtr<IWorkspaceDomains> workspaceDomains;
    // Domains are optional: with no workspace, or one without IWorkspaceDomains, the block is
    // skipped and hr stays a success. The null test must come first because the workspace is
    // dereferenced next.
    if (SUCCEEDED(hr) && workspace != nullptr &&
        SUCCEEDED(workspace->QueryInterface(IID_PPV_ARGS(workspaceDomains.GetAddressOf())))) {
        DomainList domains;
        hr = CollectSchemaDomains(descriptor, kCurrentSchemaVersion, nullptr, &domains);
        if (SUCCEEDED(hr)) {
            hr = AddDomainsToWorkspace(domains, workspaceDomains.Get(), false);
        }
    }

    HxCore::BString solverName;
    if (SUCCEEDED(hr)) {
        hr = static_cast<ITQSolver*>(this)->get_Name(&solverName);
    }
    ComPtr<IClassContainer> classes;
    if (SUCCEEDED(hr)) {
        hr = created->get_Classes(classes.GetAddressOf());
    }
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = definitions->get_Count(&count);
    }
    // Stops at the first failure. With three definitions and a failure at i = 1, class 0 is
    // already in the new context, but the caller never sees it because the context is released on
    // return.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        ComPtr<IUnknown> object;
        ComPtr<IClassDefinition> definition;
        ComPtr<ITable> table;
        hr = definitions->GetItem(i, &name, object.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = object->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = setup->CreateInMemoryClass(definition.Get(), table.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = SetClassDisplayName(table.Get(), name.View(), solverName.View());
        }
        if (SUCCEEDED(hr)) {
            // The definition's name in the set becomes the class's key in the container, the kind
            // of key SetOutputClassStorage looks up.
            hr = classes->Add(name, table.Get());
        }
    }

    if (SUCCEEDED(hr)) {
        hr = static_cast<ITQSolverImpl*>(this)->UpdateContextSchema(created.Get(), network, version, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = AddContextAgents(ControllingUnknown(), created.Get());
    }
    ComPtr<INamedSet> contextDefinitions;
    if (SUCCEEDED(hr)) {
        // Read back from the context after the schema update and the agents, so the configuration
        // gets the definitions as they stand now rather than the set built earlier.
        hr = GetContextClassDefinitions(created.Get(), classStore_.Get(), contextDefinitions.GetAddressOf());
    }
    ComPtr<ITQSolverConfiguration> configuration;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_TQSolverConfiguration, &configuration);
    }
    if (SUCCEEDED(hr)) {
        const HxCore::Variant noPath;
        hr = configuration->ApplyConfiguration(solverName, contextDefinitions.Get(), noPath);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *context = created.Detach();
    return S_OK;
}

// With AlwaysUseMemory nonzero, a call outside binding changes nothing, and one on binding sets
// KeepInMemory true and WriteThrough false. With it zero or absent, both kinds of call set false
// and true. The context must not be null.
HRESULT TQSolver::SetOutputClassStorage(ISolveContext* context, BSTR className, bool onBind) noexcept {
    const bool memory = GetRegInt(kMeridaneSettingsKey, u"AlwaysUseMemory", 0) != 0;
    if (!onBind && memory) {
        return S_OK;
    }
    ComPtr<IClassContainer> classes;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!classes) {
        return InvalidArgument();
    }
    ComPtr<IUnknown> outputClass;
    hr = classes->get_ClassByName(className, outputClass.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IStorageSwitches> switches;
    // A null class, or one without storage switches, has nothing to set and counts as success.
    if (!outputClass || FAILED(outputClass->QueryInterface(IID_PPV_ARGS(switches.GetAddressOf())))) {
        return S_OK;
    }
    hr = switches->put_KeepInMemory(memory ? VARIANT_TRUE : VARIANT_FALSE);
    if (SUCCEEDED(hr)) {
        hr = switches->put_WriteThrough(memory ? VARIANT_FALSE : VARIANT_TRUE);
    }
    return hr;
}

HRESULT TQSolver::ValidateContextOwner(ISolveContext* context) noexcept {
    if (context == nullptr) {
        return InvalidArgument();
    }
    ComPtr<IUnknown> owner;
    const HRESULT hr = context->get_Solver(owner.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // COM identity is compared because two interface pointers to one object may differ in value. A
    // context with no solver is refused with the same error as one belonging to another solver.
    if (!owner || !IsSameComObject(owner.Get(), ControllingUnknown())) {
        return RaiseSolverErrorById(kContextOfAnotherSolverCode, kMsgContextOfAnotherSolver, &IID_ITQSolver);
    }
    return S_OK;
}

}  // namespace meridane
