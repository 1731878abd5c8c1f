#pragma once

// Operating-system services: the allocation hook, heaps, clocks, the registry, file owners and file mapping,
// module, paths, the C runtime wrappers and the scope guard.

#include "platform/os/clock.h"
#include "platform/os/crt.h"
#include "platform/os/file.h"
#include "platform/os/filemap.h"
#include "platform/os/heaps.h"
#include "platform/os/memory.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "platform/os/scope_guard.h"
