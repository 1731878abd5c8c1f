#pragma once

// The geometry library: points, envelopes, reference-counted polylines and polygons, the local operator
// factory and the shape-buffer import, over the geometry kernel.

#include "platform/geometry/vertexa/vertexa.h"
