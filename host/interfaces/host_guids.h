#pragma once

// Minimal set of the host's fixed class identifiers that the library needs so far. The full host contract
// replaces this header and keeps these values.

#include "platform/com/guid.h"

// The message object the library creates for every message it adds to a message list.
inline constexpr CLSID CLSID_GPMessage = platform::com::MakeGuid("{881A8C4F-C463-4F39-9B77-93A60B95584B}");

// The component category of solver agents: the host's own agents and the library's dissolve-path agent.
inline constexpr CATID CATID_SolverAgents = platform::com::MakeGuid("{41622183-D0AF-4EAC-A3DC-818BBB8F3ABD}");
