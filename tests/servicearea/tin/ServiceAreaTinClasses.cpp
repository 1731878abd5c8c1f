// Publishes the service-area TIN classes to the test program, so that they are created by CLSID as the
// library's own code creates them, and starts the run with the in-memory host's failure plans clear (which
// also keeps the host library, whose classes the tests create, in the program).

#include <gtest/gtest.h>

#include "host/core/testing.h"

#include "com/ClassObjectMap.h"
#include "com/clsids.h"
#include "servicearea/tin/AllocationPolygon.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/PartitionAccumulationRanges.h"
#include "servicearea/tin/TinInMemoryFeatureClass.h"

namespace meridane::testing {
namespace {

const ClassObjectMapEntry kEntries[] = {
    ClassEntry<AllocationPolygon>(CLSID_AllocationPolygon, u"AllocationPolygon"),
    ClassEntry<EnumAllocationPolygon>(CLSID_EnumAllocationPolygon, u"EnumAllocationPolygon"),
    ClassEntry<AllocationPolygonGenerator>(CLSID_AllocationPolygonGenerator, u"AllocationPolygonGenerator"),
    ClassEntry<PartitionAccumulationRanges>(CLSID_PartitionAccumulationRanges,
                                            u"PartitionAccumulationRanges"),
    ClassEntry<TinInMemoryFeatureClass>(CLSID_TinInMemoryFeatureClass, u"TinInMemoryFeatureClass"),
    {},
};

class ServiceAreaTinClasses final : public ::testing::Environment {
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
    ::testing::AddGlobalTestEnvironment(new ServiceAreaTinClasses());

}  // namespace
}  // namespace meridane::testing
