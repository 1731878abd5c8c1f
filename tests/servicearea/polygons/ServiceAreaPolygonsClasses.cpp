// Publishes the service-area index class to the test program, so that it is created by CLSID as hosts create
// it, and starts the run with the in-memory host's failure plans clear (which also keeps the host library,
// whose classes the tests create, in the program).

#include <gtest/gtest.h>

#include "host/core/testing.h"

#include "com/ClassObjectMap.h"
#include "com/clsids.h"
#include "servicearea/polygons/ServiceAreaIndex.h"

namespace meridane::testing {
namespace {

const ClassObjectMapEntry kEntries[] = {
    ClassEntry<ServiceAreaIndex>(CLSID_ServiceAreaIndex, u"ServiceAreaIndex"),
    {},
};

class ServiceAreaPolygonsClasses final : public ::testing::Environment {
public:
    void SetUp() override {
        host::testing::Reset();
        ASSERT_EQ(map_.Publish(), S_OK);
    }

    void TearDown() override { map_.Revoke(); }

private:
    ClassObjectMap map_{kEntries};
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceAreaPolygonsClasses);

}  // namespace
}  // namespace meridane::testing
