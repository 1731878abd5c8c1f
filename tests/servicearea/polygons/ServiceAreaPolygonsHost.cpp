// Starts the run with the in-memory host's failure plans clear (which also keeps the host library, whose
// classes the tests create, in the program). The index class itself comes from libmeridane.so's exports.

#include <gtest/gtest.h>

#include "host/core/testing.h"

namespace meridane::testing {
namespace {

class ServiceAreaPolygonsHost final : public ::testing::Environment {
public:
    void SetUp() override { host::testing::Reset(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceAreaPolygonsHost);

}  // namespace
}  // namespace meridane::testing
