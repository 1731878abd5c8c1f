#pragma once

// The small platform libraries: bit maps and topology statistics, the grid index, unit codes and
// variable-length integers.

#include "platform/libs/keston.h"
#include "platform/libs/ravel.h"
#include "platform/libs/stratum.h"
#include "platform/libs/tesselcore.h"
