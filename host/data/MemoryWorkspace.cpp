/*
 * Implements a workspace held entirely in memory: lists of tables, domains and class providers,
 * plus a few plain flags. Creation goes through AddTable, which refuses a taken name and links the
 * new table back to the workspace. Lookups try the workspace's own tables first and turn to the
 * registered providers only when no table has the name, so an own table hides a provided class of
 * the same name. Both lists are searched linearly, in insertion order. Interface methods clear
 * their output before work that can fail, and hand out objects with a reference for the caller.
 */
#include "host/data/MemoryWorkspace.h"

#include "host/collections/ObjectArray.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/NameParser.h"
#include "host/data/WorkspaceName.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"

namespace host {

// A table can outlive the workspace when somebody else still holds a reference to it. Clearing the
// back reference here keeps such a table from reaching a destroyed workspace.
MemoryWorkspace::~MemoryWorkspace() {
    for (const ComPtr<InMemoryTable>& table : tables_) {
        table->SetWorkspace(nullptr);
    }
}

// Answers null for a failed allocation and for a failed copy of the name alike, so callers have a
// single failure to test. The factory identity is kept for get_WorkspaceName.
ComPtr<MemoryWorkspace> MemoryWorkspace::Create(std::u16string_view name,
                                                bool scratch,
                                                REFCLSID factory) noexcept {
    ComPtr<MemoryWorkspace> made = Make();
    if (!made) {
        return made;
    }
    // Copying the name can throw while this function is noexcept, so the exception has to end
    // here. The half-made workspace is released and null is returned.
    try {
        made->name_.assign(name);
    } catch (...) {
        made.Reset();
        return made;
    }
    made->scratch_ = scratch;
    // An explicit factory wins over the scratch flag. With GUID_NULL the flag decides: scratch
    // true gives CLSID_ScratchWorkspaceFactory, false gives CLSID_MemoryWorkspaceFactoryA.
    made->factory_ = factory != GUID_NULL ? factory
                     : scratch            ? CLSID_ScratchWorkspaceFactory
                                          : CLSID_MemoryWorkspaceFactoryA;
    return made;
}

// Matches by pointer, not by name, and does nothing for a table that is not in the list. Erasing
// drops the workspace's reference, which may be the last one, so the caller needs its own
// reference to go on using the table.
void MemoryWorkspace::RemoveTable(InMemoryTable* table) noexcept {
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (it->Get() == table) {
            tables_.erase(it);
            return;
        }
    }
}

// The pointer is borrowed: no reference is added, and it stays valid only as long as something
// keeps the table. Null means that no table has exactly this name.
InMemoryTable* MemoryWorkspace::FindTable(std::u16string_view name) const noexcept {
    for (const ComPtr<InMemoryTable>& table : tables_) {
        if (table->Name() == name) {
            return table.Get();
        }
    }
    return nullptr;
}

// Shared by CreateFeatureClass and CreateTable. On success the workspace owns the table and made
// receives a borrowed pointer; on failure made is null and the list is unchanged.
HRESULT MemoryWorkspace::AddTable(std::u16string_view name,
                                  IFields* fields,
                                  REFCLSID rowClass,
                                  InMemoryTable** made) noexcept {
    *made = nullptr;
    // Only the workspace's own tables are checked. A name that a provider answers can still be
    // taken, and the new table then hides the provided class.
    if (FindTable(name)) {
        return Fail<IFeatureWorkspace>(E_INVALIDARG, u"The workspace has a class of that name already.");
    }
    ComPtr<InMemoryTable> table;
    if (const HRESULT hr = InMemoryTable::Create(name, fields, rowClass, &table); FAILED(hr)) {
        return hr;
    }
    // Growing the list can throw, so it runs inside the guard and comes before SetWorkspace. If it
    // fails, the table has no link to a workspace that does not keep it, and the local reference
    // releases it.
    return Guarded(IFeatureWorkspace::kIid, [&] {
        tables_.push_back(table);
        table->SetWorkspace(this);
        *made = table.Get();
        return S_OK;
    });
}

HRESULT MemoryWorkspace::get_PathName(BSTR* path) noexcept {
    return AnswerText<"IWorkspace.get_PathName", IWorkspace>(path, View(name_));
}

HRESULT MemoryWorkspace::get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept {
    return AnswerValue<"IWorkspace.get_IsFolderLike", IWorkspace>(folderLike, VARIANT_FALSE);
}

// Built from the stored factory identity and name at each call. A workspace made through factory B
// therefore names B here, not A.
HRESULT MemoryWorkspace::get_WorkspaceName(IWorkspaceName** name) noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspace.get_WorkspaceName">(); FAILED(hr)) {
        return hr;
    }
    return MakeWorkspaceName(factory_, View(name_), false, name);
}

HRESULT MemoryWorkspace::get_IsScratch(VARIANT_BOOL* scratch) noexcept {
    return AnswerValue<"IWorkspace.get_IsScratch", IWorkspace>(scratch,
                                                               scratch_ ? VARIANT_TRUE : VARIANT_FALSE);
}

// Adds the table first and checks its shape field afterwards, because the field positions are
// asked of the finished table's store. The extension class, feature type and keyword are ignored.
HRESULT MemoryWorkspace::CreateFeatureClass(BSTR name,
                                            IFields* fields,
                                            IUID* rowClass,
                                            IUID*,
                                            LONG,
                                            BSTR shapeField,
                                            BSTR,
                                            IFeatureClass** featureClass) noexcept {
    if (const HRESULT hr =
            EnterChecked<"IFeatureWorkspace.CreateFeatureClass", IFeatureWorkspace>(featureClass);
        FAILED(hr)) {
        return hr;
    }
    *featureClass = nullptr;
    // Without a row class the rows are of class CLSID_Feature. A given row class is read as text
    // and parsed, and text that is no GUID is refused before a table is made.
    CLSID clsid = CLSID_Feature;
    if (rowClass) {
        HxCore::BString text;
        if (const HRESULT hr = rowClass->get_Value(&text); FAILED(hr)) {
            return hr;
        }
        const std::optional<GUID> parsed = platform::com::GuidFromString(text.View());
        if (!parsed) {
            return Fail<IFeatureWorkspace>(E_INVALIDARG, u"The row class is not a class identity.");
        }
        clsid = *parsed;
    }
    InMemoryTable* table = nullptr;
    if (const HRESULT hr = AddTable(platform::com::BstrView(name), fields, clsid, &table); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view shape = platform::com::BstrView(shapeField);
    const LONG shapeIndex = table->Store().ShapeField();
    // A shape field has to exist, and a shape name, if given, has to be that very field. If
    // ShapeField answers 1 and FindField answers 2 for the given name, creation fails; an empty
    // name accepts whatever shape field there is.
    if (shapeIndex < 0 || (!shape.empty() && table->Store().FindField(shape) != shapeIndex)) {
        // AddTable appended the table just above and nothing was added since, so the last entry is
        // the rejected one. The borrowed pointer must not be used after this, as the list may have
        // held the last reference.
        tables_.pop_back();
        return Fail<IFeatureWorkspace>(E_INVALIDARG,
                                       u"A feature class needs its shape field among its fields.");
    }
    return table->QueryInterface(IFeatureClass::kIid, reinterpret_cast<void**>(featureClass));
}

// Differs from CreateFeatureClass in that the rows are of class CLSID_Row and no shape field is
// demanded.
HRESULT MemoryWorkspace::CreateTable(BSTR name, IFields* fields, ITable** table) noexcept {
    if (const HRESULT hr = EnterChecked<"IFeatureWorkspace.CreateTable", IFeatureWorkspace>(table);
        FAILED(hr)) {
        return hr;
    }
    *table = nullptr;
    InMemoryTable* made = nullptr;
    if (const HRESULT hr = AddTable(platform::com::BstrView(name), fields, CLSID_Row, &made); FAILED(hr)) {
        return hr;
    }
    return made->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table));
}

// Asks the providers in the order they were added and stops at the first class or the first
// failure. A failing provider thus ends the search even if a later one has the class, and callers
// pass that error on instead of reporting a missing name.
HRESULT MemoryWorkspace::ProvidedClass(std::u16string_view name,
                                       ComPtr<IFeatureClass>* featureClass) const noexcept {
    featureClass->Reset();
    for (ClassProvider* provider : providers_) {
        const HRESULT hr = provider->ProvideClass(name, featureClass->ReleaseAndGetAddressOf());
        if (FAILED(hr) || *featureClass) {
            return hr;
        }
    }
    return S_FALSE;
}

HRESULT MemoryWorkspace::OpenFeatureClass(BSTR name, IFeatureClass** featureClass) noexcept {
    if (const HRESULT hr =
            EnterChecked<"IFeatureWorkspace.OpenFeatureClass", IFeatureWorkspace>(featureClass);
        FAILED(hr)) {
        return hr;
    }
    *featureClass = nullptr;
    // Providers are asked only if no table has the name. An own table that does not offer
    // IFeatureClass is not replaced by a provided class; it ends in the same error as an unknown
    // name.
    InMemoryTable* table = FindTable(platform::com::BstrView(name));
    if (!table) {
        ComPtr<IFeatureClass> provided;
        if (const HRESULT hr = ProvidedClass(platform::com::BstrView(name), &provided); FAILED(hr)) {
            return hr;
        }
        if (provided) {
            *featureClass = provided.Detach();
            return S_OK;
        }
    }
    if (!table ||
        FAILED(table->QueryInterface(IFeatureClass::kIid, reinterpret_cast<void**>(featureClass)))) {
        return Fail<IFeatureWorkspace>(E_FAIL, u"Feature class not found.");
    }
    return S_OK;
}

HRESULT MemoryWorkspace::OpenTable(BSTR name, ITable** table) noexcept {
    if (const HRESULT hr = EnterChecked<"IFeatureWorkspace.OpenTable", IFeatureWorkspace>(table);
        FAILED(hr)) {
        return hr;
    }
    *table = nullptr;
    InMemoryTable* found = FindTable(platform::com::BstrView(name));
    if (!found) {
        ComPtr<IFeatureClass> provided;
        if (const HRESULT hr = ProvidedClass(platform::com::BstrView(name), &provided); FAILED(hr)) {
            return hr;
        }
        if (provided) {
            *table = ComPtr<ITable>(provided.Get()).Detach();
            return S_OK;
        }
        return Fail<IFeatureWorkspace>(E_FAIL, u"Table not found.");
    }
    return found->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table));
}

// Answers whether the name exists as the requested kind. An own table with a shape field gives
// VARIANT_TRUE for kFeatureClass and VARIANT_FALSE for kTable, although the name is taken in both
// cases.
HRESULT MemoryWorkspace::NameExists(LONG datasetType, BSTR name, VARIANT_BOOL* exists) noexcept {
    if (const HRESULT hr = EnterChecked<"IFeatureWorkspace.NameExists", IFeatureWorkspace>(exists);
        FAILED(hr)) {
        return hr;
    }
    const InMemoryTable* table = FindTable(platform::com::BstrView(name));
    bool feature = table && table->Store().ShapeField() >= 0;
    bool found = table != nullptr;
    if (!table) {
        ComPtr<IFeatureClass> provided;
        if (const HRESULT hr = ProvidedClass(platform::com::BstrView(name), &provided); FAILED(hr)) {
            return hr;
        }
        LONG shapeType = ShapeType::kNull;
        // A provided class whose shape type cannot be read counts as not found. One whose type is
        // kNull has no geometry and so matches kTable.
        found = provided && SUCCEEDED(provided->get_ShapeType(&shapeType));
        feature = found && shapeType != ShapeType::kNull;
    }
    *exists = found && ((datasetType == DatasetType::kTable && !feature) ||
                        (datasetType == DatasetType::kFeatureClass && feature))
                  ? VARIANT_TRUE
                  : VARIANT_FALSE;
    return S_OK;
}

// Stores the bare pointer without checking for duplicates. A provider added twice is listed twice
// and needs two removals before it may go away.
HRESULT MemoryWorkspace::AddClassProvider(ClassProvider* provider) noexcept {
    if (!provider) {
        return E_POINTER;
    }
    try {
        providers_.push_back(provider);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Takes out the first matching entry and keeps the order of the rest, which is the order
// ProvidedClass asks them in. An unknown provider is ignored.
void MemoryWorkspace::RemoveClassProvider(ClassProvider* provider) noexcept {
    for (auto it = providers_.begin(); it != providers_.end(); ++it) {
        if (*it == provider) {
            providers_.erase(it);
            return;
        }
    }
}

HRESULT MemoryWorkspace::get_SupportsDomains(VARIANT_BOOL* supported) noexcept {
    return AnswerValue<"IWorkspaceDomains.get_SupportsDomains", IWorkspaceDomains>(supported, VARIANT_TRUE);
}

// Answers S_OK with a new reference when found, and S_FALSE with null when not. Both are success
// codes, so callers must compare with S_OK or look at the pointer; FAILED alone does not tell them
// apart.
HRESULT MemoryWorkspace::get_DomainByName(BSTR name, IDomain** domain) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspaceDomains.get_DomainByName", IWorkspaceDomains>(domain);
        FAILED(hr)) {
        return hr;
    }
    *domain = nullptr;
    for (const ComPtr<IDomain>& known : domains_) {
        HxCore::BString knownName;
        // A name that cannot be read is not a different one: "none" would let a caller add the same twice.
        if (const HRESULT hr = known->get_Name(&knownName); FAILED(hr)) {
            return hr;
        }
        if (knownName.View() == platform::com::BstrView(name)) {
            *domain = known.Get();
            (*domain)->AddRef();
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT MemoryWorkspace::get_Domains(LONG domainType, IObjectArray** domains) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspaceDomains.get_Domains", IWorkspaceDomains>(domains);
        FAILED(hr)) {
        return hr;
    }
    *domains = nullptr;
    // The array is filled locally and handed over only when complete, so a failed Add leaves the
    // output null. No match gives an empty array, not null.
    ComPtr<ObjectArray> array = ObjectArray::Make();
    if (!array) {
        return RaiseOutOfMemory(IWorkspaceDomains::kIid);
    }
    for (const ComPtr<IDomain>& known : domains_) {
        LONG type = 0;
        // A domain whose type cannot be read is left out and does not fail the call.
        if (SUCCEEDED(known->get_Type(&type)) && type == domainType) {
            if (const HRESULT hr = array->Add(known.Get()); FAILED(hr)) {
                return hr;
            }
        }
    }
    *domains = static_cast<IObjectArray*>(array.Detach());
    return S_OK;
}

// Refuses an empty or taken name, then gives the domain its id and keeps it. The id output is
// optional.
HRESULT MemoryWorkspace::AddDomain(IDomain* domain, LONG* id) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspaceDomains.AddDomain", IWorkspaceDomains>(domain);
        FAILED(hr)) {
        return hr;
    }
    HxCore::BString name;
    if (const HRESULT hr = domain->get_Name(&name); FAILED(hr)) {
        return hr;
    }
    if (name.View().empty()) {
        return Fail<IWorkspaceDomains>(E_INVALIDARG, u"A domain needs a name.");
    }
    ComPtr<IDomain> existing;
    // Three outcomes are told apart: a failure is passed on, S_OK means the name is taken, and
    // S_FALSE lets the domain in.
    if (const HRESULT hr = get_DomainByName(name.Get(), existing.GetAddressOf()); FAILED(hr)) {
        return hr;
    } else if (hr == S_OK) {
        return Fail<IWorkspaceDomains>(E_INVALIDARG, u"The workspace has a domain of that name already.");
    }
    return Guarded(IWorkspaceDomains::kIid, [&] {
        // Room is reserved before the domain is given its id, so the later emplace_back does not
        // have to allocate. Otherwise a domain could carry an id without being in the list.
        domains_.reserve(domains_.size() + 1);
        // If the domain refuses the id, it is not stored and the counter stays put. With
        // nextDomainId_ at 3, a failure here means the next domain added gets 3.
        if (const HRESULT hr = domain->put_DomainID(nextDomainId_); FAILED(hr)) {
            return hr;
        }
        domains_.emplace_back(domain);
        if (id) {
            *id = nextDomainId_;
        }
        ++nextDomainId_;
        return S_OK;
    });
}

// The domains live only in this object, so there is nothing to reload and the entry check is the
// whole work.
HRESULT MemoryWorkspace::RefreshDomains() noexcept {
    return EnterOperation<"IWorkspaceDomains.RefreshDomains">();
}

HRESULT MemoryWorkspace::IsLevelSupported(LONG level, VARIANT_BOOL* supported) noexcept {
    return AnswerValue<"IWorkspaceIsolation.IsLevelSupported", IWorkspaceIsolation>(
        supported, level == IsolationLevel::kDefault || level == IsolationLevel::kSnapshot ? VARIANT_TRUE
                                                                                           : VARIANT_FALSE);
}

HRESULT MemoryWorkspace::get_Level(LONG* level) noexcept {
    return AnswerValue<"IWorkspaceIsolation.get_Level", IWorkspaceIsolation>(level, level_);
}

// Accepts the same two levels as IsLevelSupported; a change to one has to be made in both. A
// refused level leaves the current one in place.
HRESULT MemoryWorkspace::put_Level(LONG level) noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspaceIsolation.put_Level">(); FAILED(hr)) {
        return hr;
    }
    if (level != IsolationLevel::kDefault && level != IsolationLevel::kSnapshot) {
        return Fail<IWorkspaceIsolation>(E_INVALIDARG, u"The isolation level is not supported.");
    }
    level_ = level;
    return S_OK;
}

HRESULT MemoryWorkspace::IsInTransaction(VARIANT_BOOL* inTransaction) noexcept {
    return AnswerValue<"IWorkspaceTransactions.IsInTransaction", IWorkspaceTransactions>(
        inTransaction, inTransaction_ ? VARIANT_TRUE : VARIANT_FALSE);
}

// A transaction is only a flag here: no table or domain state is recorded. Transactions do not
// nest, so a second start fails until the first is committed.
HRESULT MemoryWorkspace::StartTransaction() noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspaceTransactions.StartTransaction">(); FAILED(hr)) {
        return hr;
    }
    if (inTransaction_) {
        return Fail<IWorkspaceTransactions>(E_FAIL, u"A transaction is open already.");
    }
    inTransaction_ = true;
    return S_OK;
}

// Clears the flag and nothing else, as changes took effect when they were made. Committing without
// an open transaction is an error.
HRESULT MemoryWorkspace::CommitTransaction() noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspaceTransactions.CommitTransaction">(); FAILED(hr)) {
        return hr;
    }
    if (!inTransaction_) {
        return Fail<IWorkspaceTransactions>(E_FAIL, u"No transaction is open.");
    }
    inTransaction_ = false;
    return S_OK;
}

HRESULT MemoryWorkspace::Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept {
    return SplitUnqualifiedName(qualified, qualifier1, qualifier2, table);
}

HRESULT MemoryWorkspace::Qualify(BSTR, BSTR, BSTR table, BSTR* qualified) noexcept {
    return QualifyUnqualifiedName(table, qualified);
}

}  // namespace host
