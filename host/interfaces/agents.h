#pragma once

// The host's street-directions agent and the interface through which a solver can provide one. The agent
// also implements the agent interfaces of host/interfaces/solver_contract.h (ITQAgent, ITQAgentDefinition)
// under the agent name "StreetDirectionsAgent", and persists through IPersistStream, IXMLSerialize and
// IJSONObjectSerialize.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

inline constexpr const char16_t* kStreetDirectionsAgentName = u"StreetDirectionsAgent";

}  // namespace host

struct IStreetDirectionsAgent : IUnknown {
    MERIDANE_INTERFACE(IStreetDirectionsAgent, "{50016E0C-8A16-46F6-8DF5-62125065639C}");
    virtual HRESULT put_DirectionsAttributeText(BSTR text) noexcept = 0;
    virtual HRESULT get_DirectionsAttributeText(BSTR* text) noexcept = 0;
};

// Answered by a solver that holds its own street-directions agent.
struct IDirectionsAgentProvider : IUnknown {
    MERIDANE_INTERFACE(IDirectionsAgentProvider, "{DCA173E0-26FB-494B-9494-51B9AEB0C8EA}");
    virtual HRESULT get_StreetDirectionsAgent(IStreetDirectionsAgent** agent) noexcept = 0;
};
