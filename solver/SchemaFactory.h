#pragma once

// Turning the schema tables into the platform's objects: the domains a request selects, the fields of the
// rows, and the comparison and naming of domains when a field's domain is stored in a class's workspace.
// Every operation clears the thread's solver error first and raises one with a numbered message when it
// fails, except where it says otherwise. A domain is handed out as IDomain.

#include <cstdint>

#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "platform/com/unknown.h"

#include "containers/SimpleArray.h"
#include "solver/SchemaTables.h"

namespace meridane {

// The domains of one request; holds a reference to each and releases them last to first.
using DomainList = SimpleArray<IDomain*, 16>;

// Creates every domain of the descriptor that the version selects and appends it to domains: the network's
// "SourceID" domain first when network is given, then the coded-value domains and the range domains in
// table order. A version below the descriptor's minimum is E_UNEXPECTED. The first failure ends it; what
// was appended stays in the list.
HRESULT CollectSchemaDomains(const SchemaDescriptor& descriptor,
                             int32_t version,
                             INetworkDataset* network,
                             DomainList* domains) noexcept;

// A bit-mask domain when the definition's flag is set (its entries are its bits in order), else the host's
// coded-value domain of integers; the codes the version selects, named by their messages.
HRESULT CreateCodedValueDomain(const CodedValueDomainDefinition& definition,
                               int32_t version,
                               IDomain** domain) noexcept;
HRESULT CreateRangeDomain(const RangeDomainDefinition& definition, IDomain** domain) noexcept;
// "SourceID": -1 "<None>", then the id and name of every locatable source that is not a turn source.
HRESULT CreateSourceIdDomain(INetworkDataset* network, IDomain** domain) noexcept;
// The range domain of a numeric field that names no domain (null for other field types).
HRESULT CreateDefaultRangeDomain(const OLECHAR* fieldName, LONG fieldType, IDomain** domain) noexcept;

// The first domain named exactly name, else the first whose name contains it; S_OK with null when none.
HRESULT FindDomainByName(const DomainList& domains, const OLECHAR* name, IDomain** domain) noexcept;

// The field of a row with its domain from domains. A row naming a domain that is not there is E_UNEXPECTED,
// except "SourceID", which then gets the default range domain like a row without a domain name.
HRESULT CreateFieldFromDefinition(const FieldDefinition& definition,
                                  const DomainList& domains,
                                  IField** field) noexcept;
HRESULT CreateField(const OLECHAR* name,
                    LONG fieldType,
                    const VARIANT& defaultValue,
                    int32_t length,
                    IDomain* domain,
                    IField** field) noexcept;

// Coded-value domains are equal with the same codes (value and case-sensitive name, in any order); bit-mask
// domains by their bit count and bit names, so that 2^31 combinations are never walked. Range domains are
// equal with equal bounds. Anything else, and any domain that cannot be read, is not equal.
bool DomainsEqual(IDomain* first, IDomain* second) noexcept;

// The last domain of the workspace, of the same domain type, equal to domain; null when there is none or
// the workspace holds no domains. E_INVALIDARG for a null workspace or domain, E_POINTER for a null out
// pointer; neither raises an error.
HRESULT FindEqualWorkspaceDomain(IWorkspaceDomains* workspace, IDomain* domain, IDomain** equal) noexcept;

// Renames domain to the first name the workspace does not hold: its own, then its name followed by 1, 2 ...
// S_FALSE for a null argument or a workspace without domains.
HRESULT MakeDomainNameUnique(IWorkspaceDomains* workspace, IDomain* domain) noexcept;

}  // namespace meridane
