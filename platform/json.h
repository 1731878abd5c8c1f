#pragma once

// JSON: the writers and readers of JSON documents, the quoting and number texts of the diagnostics, and the
// nested serialisable objects (OLM).

#include "platform/json/json.h"
#include "platform/json/olm.h"
