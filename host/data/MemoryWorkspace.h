#pragma once

// An in-memory workspace: its tables and feature classes (by exact name, in creation order), its domains
// (unique exact names, ids from 1 in insertion order), the transaction flag and the isolation level. The
// workspace keeps its classes; a class refers back to it without keeping it, and loses the reference when
// the workspace goes. Names are unqualified.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/ClassProvider.h"
#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"

namespace host {

class MemoryWorkspace final : public HostObject<MemoryWorkspace,
                                                IWorkspace,
                                                IFeatureWorkspace,
                                                IWorkspaceDomains,
                                                IWorkspaceIsolation,
                                                IWorkspaceTransactions,
                                                INameParser,
                                                IHostClassProviders> {
public:
    MemoryWorkspace() noexcept = default;
    ~MemoryWorkspace();

    // A new workspace of that name; scratch marks the scratch workspaces. factory is the identity of the
    // factory its name answers (GUID_NULL: the memory factory A, or the scratch factory for scratch ones).
    static ComPtr<MemoryWorkspace> Create(std::u16string_view name,
                                          bool scratch,
                                          REFCLSID factory = GUID_NULL) noexcept;

    // Lets go of the class (its IDataset::Delete).
    void RemoveTable(InMemoryTable* table) noexcept;

    // IWorkspace
    HRESULT get_PathName(BSTR* path) noexcept override;
    HRESULT get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept override;
    // The factory that made the workspace, its name as path, not folder-like.
    HRESULT get_WorkspaceName(IWorkspaceName** name) noexcept override;
    HRESULT get_IsScratch(VARIANT_BOOL* scratch) noexcept override;

    // IFeatureWorkspace: a taken name is E_INVALIDARG.
    HRESULT CreateFeatureClass(BSTR name,
                               IFields* fields,
                               IUID* rowClass,
                               IUID* extensionClass,
                               LONG featureType,
                               BSTR shapeField,
                               BSTR keyword,
                               IFeatureClass** featureClass) noexcept override;
    HRESULT CreateTable(BSTR name, IFields* fields, ITable** table) noexcept override;
    // A name the workspace has no class of is answered by its class providers.
    HRESULT OpenFeatureClass(BSTR name, IFeatureClass** featureClass) noexcept override;
    HRESULT OpenTable(BSTR name, ITable** table) noexcept override;
    // kTable matches classes without geometry, kFeatureClass those with (the providers' classes included);
    // other types match nothing.
    HRESULT NameExists(LONG datasetType, BSTR name, VARIANT_BOOL* exists) noexcept override;

    // IWorkspaceDomains
    HRESULT get_SupportsDomains(VARIANT_BOOL* supported) noexcept override;
    HRESULT get_DomainByName(BSTR name, IDomain** domain) noexcept override;
    HRESULT get_Domains(LONG domainType, IObjectArray** domains) noexcept override;
    HRESULT AddDomain(IDomain* domain, LONG* id) noexcept override;
    HRESULT RefreshDomains() noexcept override;

    // IWorkspaceIsolation: the default and snapshot levels are supported.
    HRESULT IsLevelSupported(LONG level, VARIANT_BOOL* supported) noexcept override;
    HRESULT get_Level(LONG* level) noexcept override;
    HRESULT put_Level(LONG level) noexcept override;

    // IWorkspaceTransactions
    HRESULT IsInTransaction(VARIANT_BOOL* inTransaction) noexcept override;
    HRESULT StartTransaction() noexcept override;
    HRESULT CommitTransaction() noexcept override;

    // INameParser
    HRESULT Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept override;
    HRESULT Qualify(BSTR qualifier1, BSTR qualifier2, BSTR table, BSTR* qualified) noexcept override;

    // IHostClassProviders
    HRESULT AddClassProvider(ClassProvider* provider) noexcept override;
    void RemoveClassProvider(ClassProvider* provider) noexcept override;

private:
    InMemoryTable* FindTable(std::u16string_view name) const noexcept;
    // The first provider's class of that name; S_FALSE with null when none has one.
    HRESULT ProvidedClass(std::u16string_view name, ComPtr<IFeatureClass>* featureClass) const noexcept;
    HRESULT AddTable(std::u16string_view name,
                     IFields* fields,
                     REFCLSID rowClass,
                     InMemoryTable** made) noexcept;

    String name_;
    bool scratch_ = false;
    CLSID factory_ = GUID_NULL;
    Vector<ComPtr<InMemoryTable>> tables_;
    Vector<ComPtr<IDomain>> domains_;
    // Not owned: each provider removes itself before it goes.
    Vector<ClassProvider*> providers_;
    LONG nextDomainId_ = 1;
    LONG level_ = IsolationLevel::kDefault;
    bool inTransaction_ = false;
};

}  // namespace host
