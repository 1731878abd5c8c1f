#pragma once

// Structural comparison of two network models, field by field, for round-trip tests: the writers and readers
// must keep everything, so numbers compare exactly (NaN equal to NaN). The build hash and time are not
// compared.

#include <string>

#include "host/model/NetworkModel.h"

namespace host::oracle {

// The first difference found, as "edge 3: geometry vertex 1: x 10 != 10.5"; empty when the models agree.
std::string DescribeDifference(const NetworkModel& a, const NetworkModel& b);

}  // namespace host::oracle
