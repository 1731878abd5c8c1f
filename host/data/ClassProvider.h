#pragma once

// Classes that a workspace answers by name without keeping them: a network dataset lends its sources'
// feature classes to the workspace it lives in, so that they open there by their source names, as tools
// that know only the workspace expect.

#include <string_view>

#include "host/interfaces/data.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace host {

// Internal to the host. A provider outlives its registration with every workspace it is registered with.
class ClassProvider {
public:
    // The class of that exact name with a new reference, or S_FALSE with null when the provider has none.
    virtual HRESULT ProvideClass(std::u16string_view name, IFeatureClass** featureClass) noexcept = 0;

protected:
    ~ClassProvider() = default;
};

}  // namespace host

// Internal to the host: answered by the memory workspaces.
struct IHostClassProviders : IUnknown {
    MERIDANE_INTERFACE(IHostClassProviders, "{34BA9605-BED4-4092-9E0C-D8500A6D8E72}");
    // Consulted, in registration order, for a name the workspace has no class of.
    virtual HRESULT AddClassProvider(host::ClassProvider* provider) noexcept = 0;
    virtual void RemoveClassProvider(host::ClassProvider* provider) noexcept = 0;
};
