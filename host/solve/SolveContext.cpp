/*
 * Holds the state of one solve: the bound network dataset, the solver, the classes, the current
 * and traversal results and the settings for placing locations. FinalConstruct makes the members
 * that must exist from the start, while the context's own workspace, the locating object, the
 * class store and the anchor are made when first needed. Loading builds a second state aside,
 * swaps it in and swaps it back if the result refuses its context. Weak references reach the
 * context through the anchor, which the destructor empties before anything else.
 */
#include "host/solve/SolveContext.h"

#include <memory>
#include <string_view>
#include <utility>

#include "host/collections/NamedSet.h"
#include "host/collections/ObjectArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/MemoryWorkspace.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/traversal.h"
#include "host/network/Locator.h"
#include "host/solve/ClassFromDefinition.h"
#include "host/solve/ContextPersistence.h"
#include "host/solve/LocationSettings.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_SolveContext, &CreateInstance<SolveContext>});

// The barrier classes, which the first location class list holds and the second never does.
constexpr std::u16string_view kBarrierClassNames[] = {u"Barriers", u"PolylineBarriers", u"PolygonBarriers"};

// The comparison is exact and respects case, so a class named "barriers" does not count as a
// barrier class.
bool IsBarrierClassName(std::u16string_view name) noexcept {
    for (std::u16string_view barrier : kBarrierClassNames) {
        if (name == barrier) {
            return true;
        }
    }
    return false;
}

// The row class of a class (ITable::get_CLSID); *rowClass stays GUID_NULL for an object that is no class.
HRESULT RowClassOf(IUnknown* table, CLSID* rowClass) noexcept {
    *rowClass = GUID_NULL;
    ComPtr<IObjectClass> objectClass;
    if (FAILED(table->QueryInterface(IID_PPV_ARGS(objectClass.GetAddressOf()))) || !objectClass) {
        return S_OK;
    }
    ComPtr<IUID> uid;
    HRESULT hr = objectClass->get_CLSID(uid.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!uid) {
        return S_OK;
    }
    HxCore::BString text;
    hr = uid->get_Value(&text);
    if (FAILED(hr)) {
        return hr;
    }
    // Text that is no GUID leaves GUID_NULL, just like a class without a CLSID object. Such a
    // class is passed over when the second list is built instead of failing the whole list.
    if (const std::optional<GUID> value = platform::com::GuidFromString(text.View())) {
        *rowClass = *value;
    }
    return S_OK;
}

}  // namespace

SolveContext::~SolveContext() {
    // Emptied first, so a reference asked for the context while its members are released answers S_FALSE.
    if (anchor_) {
        anchor_->context = nullptr;
    }
    // A caller that got the locating object from get_Locating may hold it longer than the context
    // lives, so it is unbound here. The result is dropped because a destructor cannot report it.
    if (locator_) {
        (void)locator_->Bind(nullptr);
    }
}

// All three objects are made before a member is set, so a lack of memory leaves none of them half
// in place. Later methods such as get_Classes, ClearRows and SaveState use classes_ without a null
// check and depend on this having succeeded.
HRESULT SolveContext::FinalConstruct() noexcept {
    ComPtr<NamedSet> agents = NamedSet::Make();
    ComPtr<ClassContainer> classes = ClassContainer::Make();
    ComPtr<LocationSettings> settings = LocationSettings::Make();
    if (!agents || !classes || !settings) {
        return RaiseOutOfMemory(ISolveContext::kIid);
    }
    agents_ = ComPtr<INamedSet>(agents.Get());
    classes_ = std::move(classes);
    settings_ = ComPtr<ILocationSettings>(settings.Get());
    return S_OK;
}

// ISolveContext

HRESULT SolveContext::get_Name(BSTR* name) noexcept {
    return AnswerText<"ISolveContext.get_Name", ISolveContext>(name, View(name_));
}

HRESULT SolveContext::get_Solver(IUnknown** solver) noexcept {
    return AnswerHeldObject<"ISolveContext.get_Solver", ISolveContext>(solver, solver_);
}

HRESULT SolveContext::putref_Solver(IUnknown* solver) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContext.putref_Solver">(); FAILED(hr)) {
        return hr;
    }
    // The swap puts the new solver in place before the old one is released at the end of the
    // function, so code run by that release already sees the changed context. Null simply clears
    // the solver. The setters further down swap in the same way.
    ComPtr<IUnknown> kept(solver);
    solver_.Swap(kept);
    return S_OK;
}

HRESULT SolveContext::get_Agents(INamedSet** agents) noexcept {
    return AnswerHeldObject<"ISolveContext.get_Agents", ISolveContext>(agents, agents_);
}

HRESULT SolveContext::get_Result(ITQResult** result) noexcept {
    return AnswerHeldObject<"ISolveContext.get_Result", ISolveContext>(result, result_);
}

// Hands out the live container: a class added through it shows up in the class lists, in ClearRows
// and in Save. Load puts another container in its place, so a pointer fetched before a load still
// refers to the old classes.
HRESULT SolveContext::get_Classes(IClassContainer** classes) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContext.get_Classes", ISolveContext>(classes); FAILED(hr)) {
        return hr;
    }
    *classes = classes_.Get();
    (*classes)->AddRef();
    return S_OK;
}

HRESULT SolveContext::get_Locating(ILocator** locator) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContext.get_Locating", ISolveContext>(locator); FAILED(hr)) {
        return hr;
    }
    *locator = nullptr;
    // The member is set only after both creation and binding have worked, so a failure is not
    // remembered and the next call tries again.
    if (!locator_) {
        ComPtr<ILocator> made;
        HRESULT hr = CreateLocatingObject(made.GetAddressOf());
        // Success without an object is turned into a failure, because the next step calls through
        // the pointer.
        if (SUCCEEDED(hr) && !made) {
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            hr = made->Bind(static_cast<ISolveContext*>(this));
        }
        if (FAILED(hr)) {
            return Fail(hr, u"The locating object cannot be made.");
        }
        locator_ = std::move(made);
    }
    return locator_.CopyTo(locator);
}

HRESULT SolveContext::get_NetworkDataset(INetworkDataset** dataset) noexcept {
    return AnswerHeldObject<"ISolveContext.get_NetworkDataset", ISolveContext>(dataset, dataset_);
}

HRESULT SolveContext::get_TraversalResult(ITraversalResult** result) noexcept {
    return AnswerHeldObject<"ISolveContext.get_TraversalResult", ISolveContext>(result, traversalResult_);
}

HRESULT SolveContext::get_SpatialReference(ISpatialReference** reference) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContext.get_SpatialReference", ISolveContext>(reference);
        FAILED(hr)) {
        return hr;
    }
    *reference = nullptr;
    // An unbound context is not an error and answers S_OK with null, so callers must check the
    // pointer as well as the result. Only a bound dataset without IGeoDataset fails.
    // get_DataElement follows the same pattern.
    if (!dataset_) {
        return S_OK;
    }
    ComPtr<IGeoDataset> geoDataset;
    if (FAILED(dataset_.As(&geoDataset)) || !geoDataset) {
        return Fail(E_NOINTERFACE, u"The network dataset has no spatial reference.");
    }
    return geoDataset->get_SpatialReference(reference);
}

// A workspace set through putref_Workspace comes first; otherwise the context makes a memory
// workspace once and keeps it. The pointer carries no reference of its own and is good only while
// the member holds it, which is why get_Workspace adds a reference before handing it out.
HRESULT SolveContext::CurrentWorkspace(IWorkspace** workspace) noexcept {
    *workspace = nullptr;
    if (workspace_) {
        *workspace = workspace_.Get();
        return S_OK;
    }
    if (!ownWorkspace_) {
        // Takes the name the context has at this moment. A later Initialize changes name_ but
        // keeps this workspace.
        ComPtr<MemoryWorkspace> made = MemoryWorkspace::Create(View(name_), false);
        if (!made) {
            return RaiseOutOfMemory(ISolveContext::kIid);
        }
        ownWorkspace_ = ComPtr<IWorkspace>(made.Get());
    }
    *workspace = ownWorkspace_.Get();
    return S_OK;
}

HRESULT SolveContext::get_Workspace(IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContext.get_Workspace", ISolveContext>(workspace);
        FAILED(hr)) {
        return hr;
    }
    IWorkspace* current = nullptr;
    if (const HRESULT hr = CurrentWorkspace(&current); FAILED(hr)) {
        *workspace = nullptr;
        return hr;
    }
    *workspace = current;
    current->AddRef();
    return S_OK;
}

HRESULT SolveContext::get_ClassStore(IPerClassStore** store) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContext.get_ClassStore", ISolveContext>(store); FAILED(hr)) {
        return hr;
    }
    *store = nullptr;
    if (!classStore_) {
        ComPtr<IPerClassStore> made;
        const HRESULT hr = HxCreateInstance(CLSID_PerClassStore, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(made.GetAddressOf()));
        if (FAILED(hr)) {
            return Fail(hr, u"The per-class store cannot be made.");
        }
        // Kept only once creation has worked; later calls then answer the same store object.
        classStore_ = std::move(made);
    }
    return classStore_.CopyTo(store);
}

HRESULT SolveContext::get_LocationSettings(ILocationSettings** settings) noexcept {
    return AnswerHeldObject<"ISolveContext.get_LocationSettings", ISolveContext>(settings, settings_);
}

// ISolveContextSetup

HRESULT SolveContext::Initialize(BSTR name, INetworkDataset* dataset) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextSetup.Initialize">(); FAILED(hr)) {
        return hr;
    }
    // Copying the name may throw, so it is done before either member changes: when memory runs
    // out, the old name and the old dataset stay together. The classes, the solver and the results
    // are not touched.
    return Guarded(ISolveContextSetup::kIid, [&] {
        const std::u16string_view text = platform::com::BstrView(name);
        String copy(text.begin(), text.end());
        name_.swap(copy);
        ComPtr<INetworkDataset> kept(dataset);
        dataset_.Swap(kept);
        return S_OK;
    });
}

HRESULT SolveContext::putref_Workspace(IWorkspace* workspace) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextSetup.putref_Workspace">(); FAILED(hr)) {
        return hr;
    }
    // Null drops the given workspace, and CurrentWorkspace falls back to the context's own.
    // Classes already in the container are not moved.
    ComPtr<IWorkspace> kept(workspace);
    workspace_.Swap(kept);
    return S_OK;
}

HRESULT SolveContext::CreateInMemoryClass(IClassDefinition* definition, ITable** table) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContextSetup.CreateInMemoryClass", ISolveContextSetup>(table);
        FAILED(hr)) {
        return hr;
    }
    *table = nullptr;
    if (!definition) {
        return NullPointer<ISolveContextSetup>();
    }
    IWorkspace* workspace = nullptr;
    if (const HRESULT hr = CurrentWorkspace(&workspace); FAILED(hr)) {
        return hr;
    }
    // The class goes into whatever workspace CurrentWorkspace answers, which is the one set
    // through putref_Workspace if there is one. It is not added to classes_ here, so until the
    // caller adds it, it is neither listed nor saved with the context.
    return CreateClassFromDefinition(definition, workspace, table);
}

// ISolveContextNetwork

HRESULT SolveContext::get_DataElement(IDataElement** element) noexcept {
    if (const HRESULT hr =
            EnterChecked<"ISolveContextNetwork.get_DataElement", ISolveContextNetwork>(element);
        FAILED(hr)) {
        return hr;
    }
    *element = nullptr;
    if (!dataset_) {
        return S_OK;
    }
    ComPtr<IDatasetComponent> component;
    if (FAILED(dataset_.As(&component)) || !component) {
        return Fail<ISolveContextNetwork>(E_NOINTERFACE, u"The network dataset has no data element.");
    }
    return component->get_DataElement(element);
}

// ISolveContextEdit

HRESULT SolveContext::putref_Result(ITQResult* result) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.putref_Result">(); FAILED(hr)) {
        return hr;
    }
    // The result is not called: its valid flag is the library's to keep.
    ComPtr<ITQResult> kept(result);
    result_.Swap(kept);
    return S_OK;
}

HRESULT SolveContext::putref_TraversalResult(ITraversalResult* result) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.putref_TraversalResult">(); FAILED(hr)) {
        return hr;
    }
    ComPtr<ITraversalResult> kept(result);
    traversalResult_.Swap(kept);
    return S_OK;
}

HRESULT SolveContext::Count(LONG notification) noexcept {
    // Notification n is counted in element n - 1, so notification 1 uses element 0. There is no
    // range check, because the Notify methods pass fixed constants; a new caller must stay within
    // the range that get_NotificationCount accepts.
    LONG& count = notifications_[notification - 1];
    // The count stops at 0x7FFFFFFF (2147483647), since one more would overflow a LONG.
    if (count < 0x7FFFFFFF) {
        ++count;
    }
    return S_OK;
}

HRESULT SolveContext::NotifyTraversalResultChanged() noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.NotifyTraversalResultChanged">(); FAILED(hr)) {
        return hr;
    }
    return Count(ContextNotification::kTraversalResultChanged);
}

HRESULT SolveContext::Bind(INetworkDataset* dataset, IGPMessages* messages) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.Bind">(); FAILED(hr)) {
        return hr;
    }
    // Both are replaced together, and null clears either one. A locating object that exists
    // already is not bound again, because it is bound to the context and not to the dataset.
    ComPtr<INetworkDataset> keptDataset(dataset);
    ComPtr<IGPMessages> keptMessages(messages);
    dataset_.Swap(keptDataset);
    messages_.Swap(keptMessages);
    return S_OK;
}

HRESULT SolveContext::ClearRows() noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.ClearRows">(); FAILED(hr)) {
        return hr;
    }
    for (size_t i = 0; i < classes_->Size(); ++i) {
        IUnknown* table = classes_->ClassAt(i);
        // A class that can clear rows itself is asked to do so, and others are truncated through
        // ITable. An object that answers neither interface is skipped without an error. The first
        // failure ends the loop, and the classes before it stay cleared.
        ComPtr<IRowClearing> clearing;
        if (SUCCEEDED(table->QueryInterface(IID_PPV_ARGS(clearing.GetAddressOf()))) && clearing) {
            if (const HRESULT hr = clearing->DeleteRows(nullptr, 0, 0); FAILED(hr)) {
                return hr;
            }
            // Keeps a class that was cleared this way from being truncated as well.
            continue;
        }
        ComPtr<ITable> plain;
        if (SUCCEEDED(table->QueryInterface(IID_PPV_ARGS(plain.GetAddressOf()))) && plain) {
            if (const HRESULT hr = plain->Truncate(); FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT SolveContext::ClearTraversalResult() noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.ClearTraversalResult">(); FAILED(hr)) {
        return hr;
    }
    // Having no traversal result counts as cleared. The object stays in place, so pointers handed
    // out earlier still refer to the context's current one.
    return traversalResult_ ? traversalResult_->Clear() : S_OK;
}

HRESULT SolveContext::NotifyPostSolve1() noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.NotifyPostSolve1">(); FAILED(hr)) {
        return hr;
    }
    return Count(ContextNotification::kPostSolve1);
}

HRESULT SolveContext::NotifyPostSolve2() noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.NotifyPostSolve2">(); FAILED(hr)) {
        return hr;
    }
    return Count(ContextNotification::kPostSolve2);
}

HRESULT SolveContext::putref_LocationSettings(ILocationSettings* settings) noexcept {
    if (const HRESULT hr = EnterOperation<"ISolveContextEdit.putref_LocationSettings">(); FAILED(hr)) {
        return hr;
    }
    // get_LocationSettings never answers null, so inner contexts always have settings to copy.
    if (!settings) {
        return NullPointer<ISolveContextEdit>();
    }
    ComPtr<ILocationSettings> kept(settings);
    settings_.Swap(kept);
    return S_OK;
}

HRESULT SolveContext::get_NotificationCount(LONG notification, LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"ISolveContextEdit.get_NotificationCount", ISolveContextEdit>(count);
        FAILED(hr)) {
        return hr;
    }
    *count = 0;
    // The number comes from the caller and becomes an array index below, so it has to be checked
    // first. A refused number leaves *count at 0.
    if (notification < ContextNotification::kTraversalResultChanged ||
        notification > ContextNotification::kPostSolve2) {
        return Fail<ISolveContextEdit>(E_INVALIDARG, u"Unknown notification.");
    }
    *count = notifications_[notification - 1];
    return S_OK;
}

// ILocationClasses

template <typename Keep>
HRESULT SolveContext::CollectClasses(REFIID iid, Keep&& keep, IObjectArray** classes) noexcept {
    // Both list methods enter without checking their out pointer, so it is checked here, before
    // the first write through it.
    if (!classes) {
        return RaiseError(E_POINTER, iid, u"Null pointer.");
    }
    *classes = nullptr;
    // Built aside and handed out only when complete: a failure drops the list and leaves *classes
    // null. When no class is wanted, the caller gets an empty array, not null.
    ComPtr<ObjectArray> list = ObjectArray::Make();
    if (!list) {
        return RaiseOutOfMemory(iid);
    }
    for (size_t i = 0; i < classes_->Size(); ++i) {
        // Reset for each class, so keep may return S_OK without touching it to pass a class over.
        bool wanted = false;
        HRESULT hr = keep(classes_->NameAt(i), classes_->ClassAt(i), &wanted);
        if (SUCCEEDED(hr) && wanted) {
            hr = list->Add(classes_->ClassAt(i));
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    *classes = static_cast<IObjectArray*>(list.Detach());
    return S_OK;
}

HRESULT SolveContext::get_SecondClassList(IObjectArray** classes) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationClasses.get_SecondClassList">(); FAILED(hr)) {
        return hr;
    }
    return CollectClasses(
        ILocationClasses::kIid,
        [](std::u16string_view name, IUnknown* table, bool* wanted) noexcept {
            // Tested before the row class is read, so a barrier class stays out of this list even
            // if its rows are point location features, and no class ends up in both lists.
            if (IsBarrierClassName(name)) {
                return S_OK;
            }
            CLSID rowClass = GUID_NULL;
            const HRESULT hr = RowClassOf(table, &rowClass);
            *wanted = SUCCEEDED(hr) && rowClass == CLSID_PointLocationFeature;
            return hr;
        },
        classes);
}

HRESULT SolveContext::get_FirstClassList(IObjectArray** classes) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationClasses.get_FirstClassList">(); FAILED(hr)) {
        return hr;
    }
    // Chosen by name alone, whatever the row class. The result follows container order, not the
    // order of kBarrierClassNames.
    return CollectClasses(
        ILocationClasses::kIid,
        [](std::u16string_view name, IUnknown*, bool* wanted) noexcept {
            *wanted = IsBarrierClassName(name);
            return S_OK;
        },
        classes);
}

// IContextAnchorSource

HRESULT SolveContext::GetAnchor(ContextAnchorPtr* anchor) noexcept {
    if (!anchor) {
        return E_POINTER;
    }
    // One anchor serves the context for its whole life, so emptying it once in the destructor
    // reaches every reference that shares it.
    if (!anchor_) {
        // The allocation can throw and this method is noexcept, so an exception that got out would
        // end the process.
        try {
            anchor_ = std::allocate_shared<ContextAnchor>(platform::mem::Allocator<ContextAnchor>());
        } catch (...) {
            return RaiseOutOfMemory(IContextReferenceEdit::kIid);
        }
        // Stored without a reference, since a counted pointer held through the context's own
        // member would keep the context alive for good.
        anchor_->context = static_cast<ISolveContext*>(this);
    }
    *anchor = anchor_;
    return S_OK;
}

// IPersist

HRESULT SolveContext::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_SolveContext, clsid);
}

// IPersistStream

HRESULT SolveContext::IsDirty() noexcept {
    return AnswerDirty(true);
}

// Calling this twice with the same arguments restores both sides, which is how Load backs out. The
// context's own workspace is swapped along because the loaded classes live in the one that came
// with them. A member added to the stream form must be added here too, or a refused load would not
// restore it.
void SolveContext::SwapPersisted(PersistedContext& loaded, ComPtr<ClassContainer>& classes) noexcept {
    name_.swap(loaded.name);
    dataset_.Swap(loaded.dataset);
    classes_.Swap(classes);
    solver_.Swap(loaded.solver);
    result_.Swap(loaded.result);
    ownWorkspace_.Swap(loaded.workspace);
}

HRESULT SolveContext::Load(IStream* stream) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    PersistedContext loaded;
    if (const HRESULT hr = ReadContext(stream, &loaded); FAILED(hr)) {
        return hr;
    }
    ComPtr<ClassContainer> classes = ClassContainer::Make();
    if (!classes) {
        return RaiseOutOfMemory(IPersistStream::kIid);
    }
    // The new container is filled in stream order while the context still has its old one, so a
    // class that cannot be added ends the load with nothing changed.
    for (const PersistedContext::Class& entry : loaded.classes) {
        HxCore::BString name;
        if (FAILED(name.Assign(View(entry.name)))) {
            return RaiseOutOfMemory(IPersistStream::kIid);
        }
        if (const HRESULT hr = classes->Add(name, entry.table.Get()); FAILED(hr)) {
            return hr;
        }
    }
    // From here loaded and classes hold the previous state. If the load succeeds, they release it
    // on return.
    SwapPersisted(loaded, classes);
    // The result is attached to the loaded state; when it refuses, the context goes back to what it was.
    if (const HRESULT hr = ReattachResult(result_.Get(), static_cast<ISolveContext*>(this)); FAILED(hr)) {
        SwapPersisted(loaded, classes);
        return hr;
    }
    // What the stream does not hold belongs to the state just replaced.
    workspace_.Reset();
    // With workspace_ empty, CurrentWorkspace falls back to ownWorkspace_, which the swap has set
    // to the workspace of the loaded classes. The agents, the location settings, the locating
    // object and the notification counts stay as they were.
    traversalResult_.Reset();
    messages_.Reset();
    return S_OK;
}

HRESULT SolveContext::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    // A result or solver that saved this context again would recurse without end.
    if (saving_) {
        return Fail<IPersistStream>(E_FAIL, u"The solve context is already being saved.");
    }
    // SaveState is noexcept and returns its failures, so the flag is cleared after a failed save
    // as well and a later save is not refused.
    saving_ = true;
    const HRESULT saved = SaveState(stream, clearDirty);
    saving_ = false;
    return saved;
}

HRESULT SolveContext::SaveState(IStream* stream, BOOL clearDirty) noexcept {
    return Guarded(IPersistStream::kIid, [&] {
        // The writer gets a snapshot with its own references, so a change to the container while
        // the solver or the result saves itself does not disturb what is being written. Its
        // workspace stays null, as only loading uses that field.
        PersistedContext saved;
        saved.name = name_;
        saved.dataset = dataset_;
        saved.solver = solver_;
        saved.result = ComPtr<ITQResult>(result_);
        saved.classes.reserve(classes_->Size());
        for (size_t i = 0; i < classes_->Size(); ++i) {
            PersistedContext::Class entry;
            entry.name.assign(classes_->NameAt(i));
            entry.table = ComPtr<IUnknown>(classes_->ClassAt(i));
            saved.classes.push_back(std::move(entry));
        }
        return WriteContext(saved, stream, clearDirty);
    });
}

HRESULT SolveContext::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
        return hr;
    }
    // Set even though the call fails, so the caller does not read an unset size.
    size->QuadPart = 0;
    return E_NOTIMPL;
}

}  // namespace host
