#pragma once

// The solve context: the name, the network dataset it is bound to, the owning solver, the classes (a class
// container), the per-class store, the agents (a named set), the workspace in-memory classes are made in,
// the current result, the traversal result, the locating object and the location settings.
//
// Lifetime: the context keeps its solver, classes, agents, results, workspace and settings strongly and
// hands each back as given. Nothing inside the host keeps a context strongly: context references share the
// context's anchor, which the destructor empties, and the locating object is bound with a plain pointer that
// the destructor unbinds, so none of them can dangle or keep the context alive. One thread at a time.
//
// The header declares the interfaces it stores only, so it can be included beside the network model.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/context.h"
#include "host/solve/ClassContainer.h"
#include "host/solve/ContextPersistence.h"
#include "host/solve/ContextReference.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

class SolveContext final : public HostObject<SolveContext,
                                             ISolveContext,
                                             ISolveContextSetup,
                                             ISolveContextNetwork,
                                             ISolveContextEdit,
                                             ILocationClasses,
                                             IContextAnchorSource,
                                             IPersistStream> {
public:
    SolveContext() noexcept = default;
    ~SolveContext();

    // Makes the agents collection, the class container and the default location settings.
    HRESULT FinalConstruct() noexcept;

    // ISolveContext
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_Solver(IUnknown** solver) noexcept override;
    HRESULT putref_Solver(IUnknown* solver) noexcept override;
    HRESULT get_Agents(INamedSet** agents) noexcept override;
    HRESULT get_Result(ITQResult** result) noexcept override;
    HRESULT get_Classes(IClassContainer** classes) noexcept override;
    // Made on first use and bound to this context.
    HRESULT get_Locating(ILocator** locator) noexcept override;
    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override;
    HRESULT get_TraversalResult(ITraversalResult** result) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;
    // The workspace set with putref_Workspace, else the context's own memory workspace, made on first use.
    HRESULT get_Workspace(IWorkspace** workspace) noexcept override;
    // Made on first use by its class identity.
    HRESULT get_ClassStore(IPerClassStore** store) noexcept override;
    HRESULT get_LocationSettings(ILocationSettings** settings) noexcept override;

    // ISolveContextSetup
    HRESULT Initialize(BSTR name, INetworkDataset* dataset) noexcept override;
    HRESULT putref_Workspace(IWorkspace* workspace) noexcept override;
    HRESULT CreateInMemoryClass(IClassDefinition* definition, ITable** table) noexcept override;

    // ISolveContextNetwork
    HRESULT get_DataElement(IDataElement** element) noexcept override;

    // ISolveContextEdit
    HRESULT putref_Result(ITQResult* result) noexcept override;
    HRESULT putref_TraversalResult(ITraversalResult* result) noexcept override;
    HRESULT NotifyTraversalResultChanged() noexcept override;
    // A null dataset unbinds the context.
    HRESULT Bind(INetworkDataset* dataset, IGPMessages* messages) noexcept override;
    // Classes answering IRowClearing are cleared with DeleteRows("", 0, 0), other tables truncated; objects
    // that are not tables have no rows. The first failure ends the walk.
    HRESULT ClearRows() noexcept override;
    // S_OK when no traversal result is attached.
    HRESULT ClearTraversalResult() noexcept override;
    HRESULT NotifyPostSolve1() noexcept override;
    HRESULT NotifyPostSolve2() noexcept override;
    HRESULT putref_LocationSettings(ILocationSettings* settings) noexcept override;
    // E_INVALIDARG for a notification that is not one of host::ContextNotification.
    HRESULT get_NotificationCount(LONG notification, LONG* count) noexcept override;

    // ILocationClasses
    HRESULT get_SecondClassList(IObjectArray** classes) noexcept override;
    HRESULT get_FirstClassList(IObjectArray** classes) noexcept override;

    // IContextAnchorSource
    HRESULT GetAnchor(ContextAnchorPtr* anchor) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream: the name, the dataset's name, the classes with their rows, the solver and the
    // current result (host/solve/ContextPersistence.h). Load replaces them only when the whole stream is
    // read and the result is attached again; the loaded classes live in a new memory workspace, which
    // becomes the context's workspace, and the traversal result and the message list are dropped. IsDirty
    // is always S_OK; GetSizeMax is E_NOTIMPL.
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // The message list given to Bind (null when none), for the host's own checks.
    IGPMessages* Messages() const noexcept { return messages_.Get(); }

private:
    // The list of classes for which keep(name, class, &wanted) says so, in container order.
    template <typename Keep>
    HRESULT CollectClasses(REFIID iid, Keep&& keep, IObjectArray** classes) noexcept;

    // The workspace of get_Workspace, not AddRef'ed.
    HRESULT CurrentWorkspace(IWorkspace** workspace) noexcept;

    HRESULT Count(LONG notification) noexcept;

    // Exchanges the persisted members with loaded (Load takes them, and gives them back on failure).
    void SwapPersisted(PersistedContext& loaded, ComPtr<ClassContainer>& classes) noexcept;

    HRESULT SaveState(IStream* stream, BOOL clearDirty) noexcept;

    String name_;
    ComPtr<IUnknown> solver_;
    ComPtr<INamedSet> agents_;
    ComPtr<ClassContainer> classes_;
    ComPtr<IPerClassStore> classStore_;
    ComPtr<ITQResult> result_;
    ComPtr<ITraversalResult> traversalResult_;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<IGPMessages> messages_;
    ComPtr<IWorkspace> workspace_;     // set by putref_Workspace
    ComPtr<IWorkspace> ownWorkspace_;  // made on first use
    ComPtr<ILocator> locator_;
    ComPtr<ILocationSettings> settings_;
    ContextAnchorPtr anchor_;
    LONG notifications_[3] = {0, 0, 0};
    bool saving_ = false;  // set while Save runs, so an object that saves this context again is refused
};

}  // namespace host
