#pragma once

// The foundation library: strings, variants, streams and object records, registry access, resources, random
// generators, bit sets, lists, units, folders, the server log and locks.

#include "platform/hxcore/bitset.h"
#include "platform/hxcore/categorymgr.h"
#include "platform/hxcore/delimited.h"
#include "platform/hxcore/envelope.h"
#include "platform/hxcore/errorobject.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/random.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/resources.h"
#include "platform/hxcore/safearray_holder.h"
#include "platform/hxcore/serverlog.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/stringarray.h"
#include "platform/hxcore/sxs.h"
#include "platform/hxcore/sync.h"
#include "platform/hxcore/units.h"
#include "platform/hxcore/variant.h"
