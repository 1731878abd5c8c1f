// The binding of a VRP solve to its context's classes: the classes by name, their fields' indexes, the
// output reset of the input rows, and the name references between the classes that a context binding
// registers.

#include <iterator>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "solver/LocationUtilities.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPInputBinding.h"

namespace meridane {

namespace {

// Orders and routes excluded from the solve keep their outputs.
constexpr const char16_t* kIncludedRowsClause = u"%s <> %d";
// Formatted into the clause above with the value 0, this gives "AssignmentRule <> 0", so rows
// whose rule is 0 do not match and their outputs stay as they are.
constexpr const char16_t* kAssignmentRuleField = u"AssignmentRule";

// One link between two classes: childField of the child holds names found in parentField of the
// parent. Classes are given by enum value and turned into names only when the row is registered,
// through kVRPClassFields.
struct ClassReference {
    VRPClass parent;
    const char16_t* parentField;
    VRPClass child;
    const char16_t* childField;
    LONG kind;
};

// Kind 2: the child field holds one parent name; kind 3: a list of names separated by spaces.
constexpr ClassReference kClassReferences[] = {
    {VRPClass::kDepots, u"Name", VRPClass::kRoutes, u"StartDepotName", host::ReferenceKind::kComposite},
    {VRPClass::kDepots, u"Name", VRPClass::kRoutes, u"EndDepotName", host::ReferenceKind::kComposite},
    {VRPClass::kDepots, u"Name", VRPClass::kDepotVisits, u"DepotName", host::ReferenceKind::kComposite},
    {VRPClass::kDepots, u"Name", VRPClass::kRouteRenewals, u"DepotName", host::ReferenceKind::kComposite},
    {VRPClass::kSpecialties, u"Name", VRPClass::kOrders, u"SpecialtyNames", host::ReferenceKind::kSimple},
    {VRPClass::kSpecialties, u"Name", VRPClass::kRoutes, u"SpecialtyNames", host::ReferenceKind::kSimple},
    {VRPClass::kRoutes, u"Name", VRPClass::kOrders, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kRoutes, u"Name", VRPClass::kDepotVisits, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kRoutes, u"Name", VRPClass::kRouteZones, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kRoutes, u"Name", VRPClass::kRouteSeedPoints, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kRoutes, u"Name", VRPClass::kBreaks, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kRoutes, u"Name", VRPClass::kRouteRenewals, u"RouteName", host::ReferenceKind::kComposite},
    {VRPClass::kOrders, u"Name", VRPClass::kOrderPairs, u"FirstOrderName", host::ReferenceKind::kComposite},
    {VRPClass::kOrders, u"Name", VRPClass::kOrderPairs, u"SecondOrderName", host::ReferenceKind::kComposite},
};

// The enum value is used directly as an index into kVRPClassFields, with no range check, so the
// order of the enum and the order of the table must stay the same.
std::u16string_view ClassNameOf(VRPClass vrpClass) noexcept {
    return kVRPClassFields[static_cast<size_t>(vrpClass)].name;
}

HRESULT RaiseInvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
}

// The class entered in the set under its name, through its reference interface; null when it is missing
// or cannot register.
ComPtr<ITableReferences> ReferencesOf(INamedSet* classes, std::u16string_view name, ComPtr<ITable>* table) {
    HxCore::BString key;
    ComPtr<IUnknown> item;
    ComPtr<ITableReferences> references;
    // A success code with no item also counts as missing. The table is filled before the reference
    // interface is asked for, so the caller can get a table together with a null result and has to
    // test the result, not the table.
    if (FAILED(key.Assign(name)) || FAILED(classes->get_ItemByName(key, item.GetAddressOf())) || !item ||
        FAILED(item->QueryInterface(IID_PPV_ARGS(table->ReleaseAndGetAddressOf())))) {
        return references;
    }
    (void)item->QueryInterface(IID_PPV_ARGS(references.GetAddressOf()));
    return references;
}

// One row of the reference table, registered on the parent and then on the child.
HRESULT RegisterClassReference(INamedSet* classes, const ClassReference& row) noexcept {
    const std::u16string_view parentName = ClassNameOf(row.parent);
    const std::u16string_view childName = ClassNameOf(row.child);
    // A class cannot refer to itself: equal names are refused even when they differ only in case,
    // as are classes that have no name in the field table.
    if (parentName.empty() || childName.empty() || HxCore::String(parentName).EqualsNoCase(childName)) {
        return RaiseInvalidArgument();
    }
    ComPtr<ITable> parent;
    ComPtr<ITable> child;
    const ComPtr<ITableReferences> parentReferences = ReferencesOf(classes, parentName, &parent);
    const ComPtr<ITableReferences> childReferences = ReferencesOf(classes, childName, &child);
    // This is where a class missing from the set ends the registration, so each class named in
    // kClassReferences must have been entered by RegisterClassReferences beforehand.
    if (!parentReferences || !childReferences) {
        return RaiseInvalidArgument();
    }
    const HxCore::BString parentField(row.parentField);
    const HxCore::BString childField(row.childField);
    // The constructors cannot return an error; a failed allocation shows only as a null string,
    // which must be caught before it is passed on as a field name.
    if (parentField.IsNull() || childField.IsNull()) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // Both sides receive the same five arguments, parent first, so each class knows the link from
    // its own end. The child is called only once the parent has accepted it.
    HRESULT hr =
        parentReferences->RegisterReference(parent.Get(), parentField, child.Get(), childField, row.kind);
    if (SUCCEEDED(hr)) {
        hr = childReferences->RegisterReference(parent.Get(), parentField, child.Get(), childField, row.kind);
    }
    return hr;
}

}  // namespace

// Looks up the entries in order and stops at the first that fails. A count of zero succeeds
// without touching the table.
HRESULT FindFieldIndexes(ITable* table, size_t count, const FieldIndexEntry* entries) noexcept {
    if (!table || !entries) {
        return RaiseInvalidArgument();
    }
    for (size_t i = 0; i < count; ++i) {
        LONG index = -1;
        const HRESULT hr = FindFieldIndex(table, entries[i].name, &index);
        if (FAILED(hr)) {
            return hr;
        }
        *entries[i].index = index;
        // A field that is absent comes back as a negative index with a success code, so it needs
        // its own test. The negative index has already been written to the caller's slot at this
        // point.
        if (index < 0) {
            return RaiseInvalidArgument();
        }
    }
    return S_OK;
}

// Clears the links of all the container's classes so that RegisterClassReferences can start from
// none. Only a null container or an unreadable count is an error.
HRESULT ResetClassReferences(IClassContainer* classes) noexcept {
    if (!classes) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    LONG count = 0;
    const HRESULT hr = classes->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        ComPtr<ITableReferences> references;
        // Objects that cannot be read or have no reference interface are passed over, since they
        // hold no links that could be dropped here.
        if (SUCCEEDED(classes->get_Class(i, item.GetAddressOf())) && item &&
            SUCCEEDED(item->QueryInterface(IID_PPV_ARGS(references.GetAddressOf())))) {
            (void)references->DropAllReferences();
        }
    }
    return S_OK;
}

// Copies state between two objects of the same class by saving the source to a memory stream and
// loading the target from it. Both must support IPersistStream.
HRESULT CopyObjectState(IUnknown* source, IUnknown* target) noexcept {
    ComPtr<IPersistStream> from;
    ComPtr<IPersistStream> to;
    if (!source || !target || FAILED(source->QueryInterface(IID_PPV_ARGS(from.GetAddressOf()))) ||
        FAILED(target->QueryInterface(IID_PPV_ARGS(to.GetAddressOf())))) {
        return E_INVALIDARG;
    }
    ComPtr<IObjectStream> stream;
    HRESULT hr = CreateMemoryStream(nullptr, stream.GetAddressOf(), 0);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = SaveObject(from.Get(), stream.Get(), FALSE))) {
        return hr;
    }
    // Saving leaves the stream position behind the written data, so it has to go back to the start
    // before anything can be read.
    LARGE_INTEGER start{};
    if (FAILED(hr = stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        return hr;
    }
    CLSID saved{};
    if (FAILED(hr = HxStreamRead(stream.Get(), &saved))) {
        return hr;
    }
    CLSID targetClass{};
    if (FAILED(hr = to->GetClassID(&targetClass))) {
        return hr;
    }
    // The saved class id is compared before Load is called, so a target of another class is
    // refused with its state unchanged.
    if (saved != targetClass) {
        return E_INVALIDARG;
    }
    // Four bytes sit between the class id and the object's own data. They are read only to move
    // the stream to the place where Load has to begin.
    uint32_t skipped = 0;
    if (FAILED(hr = HxStreamRead(stream.Get(), &skipped))) {
        return hr;
    }
    return to->Load(stream.Get());
}

// ---- TQVRPSolver

HRESULT TQVRPSolver::Bind(ISolveContext* context, INetworkDataset* network, IGPMessages* messages) noexcept {
    // The base binding runs first and its success code is kept, because it is what the caller gets
    // back when the later steps succeed, even if those return a different success code such as
    // S_FALSE.
    const HRESULT bound = TQSolverClass::Bind(context, network, messages);
    if (FAILED(bound)) {
        return bound;
    }
    // Without a network the directions agent is left out, but the class references are still
    // registered.
    HRESULT hr = network ? AttachStreetDirectionsAgent(network, context) : S_OK;
    if (SUCCEEDED(hr)) {
        hr = RegisterClassReferences(context);
    }
    return FAILED(hr) ? hr : bound;
}

HRESULT TQVRPSolver::BindVRPClasses(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseInvalidArgument();
    }
    ComPtr<ITQResult> result;
    HRESULT hr = context->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The result is marked invalid before any other step can fail, so a binding that breaks off
    // later does not leave an old result marked as valid. A context without a result is accepted.
    if (result && FAILED(hr = result->put_IsValid(VARIANT_FALSE))) {
        return hr;
    }
    // This fills classes_, classNames_ and fieldIndexes_ for the new context, so it has to come
    // before the steps below that work on the class tables.
    if (FAILED(hr = FindVRPClassesAndFields(context))) {
        return hr;
    }
    if (FAILED(hr = RemoveLocationStore(VRPClassTable(VRPClass::kDepotVisits)))) {
        return hr;
    }
    // The stores array below borrows the raw pointer of included, so the string must stay alive
    // and unchanged until the loop has finished.
    HxCore::String clause;
    HxCore::BString included;
    if (!clause.Format(kIncludedRowsClause, kAssignmentRuleField, 0) ||
        FAILED(included.Assign(clause.View()))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }

    const struct {
        VRPClass vrpClass;
        BSTR where;
    } stores[] = {
        {VRPClass::kBarriers, nullptr},      {VRPClass::kDepots, nullptr},
        {VRPClass::kOrders, included.Get()}, {VRPClass::kRoutes, included.Get()},
        {VRPClass::kBreaks, nullptr},
    };

    // The first failure ends the loop; classes earlier in the list have been reset by then and
    // stay so.
    for (const auto& store : stores) {
        if (FAILED(hr = ResetClassOutputsByClass(VRPClassTable(store.vrpClass), store.where))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQVRPSolver::FindVRPClassesAndFields(ISolveContext* context) noexcept {
    ComPtr<IClassContainer> container;
    HRESULT hr = context->get_Classes(container.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!container) {
        return RaiseInvalidArgument();
    }
    // The same index c addresses kVRPClassFields, classes_ and classNames_, which keeps a class's
    // table, dataset name and field list together.
    for (size_t c = 0; c < kVRPClassCount; ++c) {
        const VRPClassFields& fields = kVRPClassFields[c];
        HxCore::BString name;
        ComPtr<IUnknown> item;
        ComPtr<ITable> table;
        if (FAILED(hr = name.Assign(fields.name))) {
            return hr;
        }
        hr = container->get_ClassByName(name, item.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        // The collection answers S_FALSE without the class (a context of another solver): refused as an
        // argument the solve cannot use.
        if (!item) {
            return RaiseInvalidArgument();
        }
        if (FAILED(hr = item->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())))) {
            return hr;
        }
        classes_[c] = table;
        if (FAILED(hr = GetClassTableName(table.Get(), &classNames_[c]))) {
            return hr;
        }
        // Sized by the field count of the whole model, so the list of any single class fits. Each
        // class owns one run of the flat index array: with first 10 and count 3 it fills slots 10,
        // 11 and 12.
        FieldIndexEntry entries[kVRPFieldCount];
        for (size_t f = 0; f < fields.count; ++f) {
            entries[f] = {kVRPFieldNames[fields.first + f], &fieldIndexes_[fields.first + f]};
        }
        if (FAILED(hr = FindFieldIndexes(table.Get(), fields.count, entries))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT TQVRPSolver::RegisterClassReferences(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    // A temporary index from dataset name to class object, which lets the reference rows find
    // their classes by name. It is needed only for the length of this call.
    ComPtr<INamedSet> set;
    HRESULT hr = CreateRunningInstance(CLSID_NamedSet, &set);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IClassContainer> container;
    if (FAILED(hr = context->get_Classes(container.GetAddressOf()))) {
        return hr;
    }
    // A context without classes has nothing to link. S_FALSE is a success code, so Bind carries
    // on.
    if (!container) {
        return S_FALSE;
    }
    LONG count = 0;
    if (FAILED(hr = container->get_Count(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        ComPtr<ITable> table;
        HxCore::String name;
        HxCore::BString key;
        if (FAILED(hr = container->get_Class(i, item.GetAddressOf())) || !item) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        // Classes are found under their dataset names; an object that is no class is not entered.
        if (FAILED(item->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())))) {
            continue;
        }
        if (FAILED(hr = GetClassTableName(table.Get(), &name)) || FAILED(hr = key.Assign(name.View())) ||
            FAILED(hr = set->Add(key, item.Get()))) {
            return hr;
        }
    }
    // Old references are dropped only after every class has been named and entered, so a failure
    // up to here leaves them in place. It must also come before the loop below, or it would remove
    // the new ones.
    if (FAILED(hr = ResetClassReferences(container.Get()))) {
        return hr;
    }
    for (const ClassReference& row : kClassReferences) {
        if (FAILED(hr = RegisterClassReference(set.Get(), row))) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace meridane
