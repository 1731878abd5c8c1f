#pragma once

// Interfaces the host calls on library objects: results, agents and the table-sort comparer. The library
// implements them; the host declares them here so that it never includes a library header. The feature
// class, cursor, buffer and field layouts the host's TIN extraction writes through, and the domain layout a
// workspace uses, are those of host/interfaces/data.h. Slot numbers follow host/interfaces/messages.h.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IContextReference;
struct INetworkDataset;
struct IPropertySet;
struct ISolveContext;

// A solver's result. Setting a result on a context calls none of these; on loading a context the host calls
// SetContextHolder, then SetContext, then put_IsValid with the flag read before when SetContext changed it.
struct ITQResult : IUnknown {
    MERIDANE_INTERFACE(ITQResult, "{DFA82FCA-3F64-4FB2-B72B-09104FA7572E}");
    // Deprecated: E_NOTIMPL.
    virtual HRESULT Initialize(IUnknown* context) noexcept = 0;  // slot 3
    // A new, empty property set.
    virtual HRESULT CreateEmptyObject(IPropertySet** properties) noexcept = 0;  // slot 4
    virtual HRESULT get_IsValid(VARIANT_BOOL* valid) noexcept = 0;              // slot 5
    virtual HRESULT put_IsValid(VARIANT_BOOL valid) noexcept = 0;               // slot 6
    virtual HRESULT Clear() noexcept = 0;                                       // slot 7
    virtual HRESULT get_ContextName(BSTR* name) noexcept = 0;                   // slot 8
    // S_OK with null when the result holds no context reference.
    virtual HRESULT get_Context(ISolveContext** context) noexcept = 0;  // slot 9
};

struct ITQResult2 : ITQResult {
    MERIDANE_INTERFACE(ITQResult2, "{0CAA5284-CAE9-4242-BA7F-93F0F19D7D97}");
    virtual HRESULT Create(BSTR name, IContextReference* reference) noexcept = 0;  // slot 10
    // Attaches the result to the context the holder refers to.
    virtual HRESULT SetContextHolder(IContextReference* holder) noexcept = 0;  // slot 11
    // Re-points the held reference at the context and sets the valid flag.
    virtual HRESULT SetContext(ISolveContext* context) noexcept = 0;  // slot 12
};

// A solver agent. solver is the solver's controlling IUnknown.
struct ITQAgent : IUnknown {
    MERIDANE_INTERFACE(ITQAgent, "{20D4806F-57D3-47CC-AB15-96B1849B7D5C}");
    virtual HRESULT AppliesTo(IUnknown* solver,
                              INetworkDataset* dataset,
                              VARIANT_BOOL* applies) noexcept = 0;                              // 3
    virtual HRESULT Bind(INetworkDataset* dataset, IContextReference* reference) noexcept = 0;  // slot 4
    virtual HRESULT Initialize(IUnknown* solver) noexcept = 0;                                  // slot 5
    virtual HRESULT Detach() noexcept = 0;                                                      // slot 6
};

struct ITQAgentDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQAgentDefinition, "{59E993A5-8DAD-4068-BEB4-EB2B8069DFCC}");
    // The agent's name, its key in a context's agents collection.
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;  // slot (3)
};

// A comparison the table sort asks for every sort field. S_FALSE declines, and the default order applies.
struct ITableSortComparer : IUnknown {
    MERIDANE_INTERFACE(ITableSortComparer, "{8F3746BC-D05F-40AB-80C2-92676861DB6D}");
    // result: -1, 0 or 1. fieldIndex is the field's index in the table, sortFieldPosition its place in the
    // sort's field list.
    virtual HRESULT Compare(
        VARIANT a, VARIANT b, LONG fieldIndex, LONG sortFieldPosition, LONG* result) noexcept = 0;
};
