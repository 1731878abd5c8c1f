// Publishes the library's solver agents for the whole run of a test program, as loading libmeridane.so does,
// so that every context the framework builds takes them as it does in the library.

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"

#include "closestfacility/TQDissolvePathAgent.h"
#include "com/ClassObjectMap.h"
#include "com/clsids.h"

namespace meridane::testing {
namespace {

const ClassObjectMapEntry kAgentEntries[] = {
    ClassEntry<TQDissolvePathAgent>(CLSID_TQDissolvePathAgent, u"TQDissolvePathAgent", &CATID_SolverAgents),
    {},
};

class AgentEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(map_.Publish(), S_OK); }

    void TearDown() override { map_.Revoke(); }

private:
    ClassObjectMap map_{kAgentEntries};
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AgentEnvironment());

}  // namespace
}  // namespace meridane::testing
