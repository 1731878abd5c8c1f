#pragma once

// The COM runtime on Linux: types, HRESULT, GUID, IUnknown and ComPtr, BSTR, VARIANT, SAFEARRAY, OLE dates,
// error information, the class registry, streams and the standard interfaces.

#include "platform/com/bstr.h"
#include "platform/com/catregister.h"
#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/oledate.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
