// The dissolve-path agent as a COM class: its identity, its interfaces and the agent role that does no work.

#include <gtest/gtest.h>

#include "host/interfaces/solver_contract.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "solver/interfaces/dissolve_path_agent.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Goes through class creation by CLSID, so the tests below see the agent as a client does. The
// check is an EXPECT because gtest's ASSERT macros need a function returning void; a caller that
// must not go on with a null agent asserts it itself.
ComPtr<ITQDissolvePathAgent> NewAgent() {
    ComPtr<ITQDissolvePathAgent> agent;
    EXPECT_EQ(
        HxCreateInstance(CLSID_TQDissolvePathAgent, nullptr, CLSCTX_ALL, IID_PPV_ARGS(agent.GetAddressOf())),
        S_OK);
    return agent;
}

TEST(TQDissolvePathAgentTest, AnswersItsInterfacesAndItsClassButNoErrorInfo) {
    const ComPtr<ITQDissolvePathAgent> agent = NewAgent();
    ASSERT_TRUE(agent);
    EXPECT_TRUE(QueryAs<ITQAgent>(agent.Get()));
    EXPECT_TRUE(QueryAs<ITQAgentDefinition>(agent.Get()));
    ComPtr<ISupportErrorInfo> errorInfo;
    EXPECT_EQ(agent->QueryInterface(IID_PPV_ARGS(errorInfo.GetAddressOf())), E_NOINTERFACE);
    const ComPtr<IClassID> classId = QueryAs<IClassID>(agent.Get());
    ASSERT_TRUE(classId);
    CLSID clsid{};
    EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQDissolvePathAgent);
    EXPECT_EQ(agent->Reserved(), E_NOTIMPL);
}

TEST(TQDissolvePathAgentTest, TheAgentRoleChecksItsPointersAndDoesNothing) {
    const ComPtr<ITQDissolvePathAgent> agent = NewAgent();
    const ComPtr<ITQAgentDefinition> definition = QueryAs<ITQAgentDefinition>(agent.Get());
    EXPECT_EQ(definition->get_Name(nullptr), E_POINTER);
    HxCore::BString name;
    ASSERT_EQ(definition->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"DissolvePath");

    const ComPtr<ITQAgent> role = QueryAs<ITQAgent>(agent.Get());
    // The agent's own address serves as a non-null dataset and context reference. The casts do not
    // make it either of those, so the calls below hold only while AppliesTo and Bind test these
    // pointers without calling through them.
    IUnknown* any = agent.Get();
    auto* dataset = reinterpret_cast<INetworkDataset*>(any);
    auto* reference = reinterpret_cast<IContextReference*>(any);
    // Starts as VARIANT_TRUE so that the three refused calls can be seen to leave it alone and the
    // accepted one to write VARIANT_FALSE.
    VARIANT_BOOL applies = VARIANT_TRUE;
    EXPECT_EQ(role->AppliesTo(nullptr, dataset, &applies), E_POINTER);
    EXPECT_EQ(role->AppliesTo(any, nullptr, &applies), E_POINTER);
    EXPECT_EQ(role->AppliesTo(any, dataset, nullptr), E_POINTER);
    EXPECT_EQ(applies, VARIANT_TRUE);
    EXPECT_EQ(role->AppliesTo(any, dataset, &applies), S_OK);
    EXPECT_EQ(applies, VARIANT_FALSE);
    EXPECT_EQ(role->Bind(nullptr, reference), E_POINTER);
    EXPECT_EQ(role->Bind(dataset, nullptr), E_POINTER);
    EXPECT_EQ(role->Bind(dataset, reference), S_OK);
    // Unlike Bind, Initialize accepts a null argument.
    EXPECT_EQ(role->Initialize(nullptr), S_OK);
    EXPECT_EQ(role->Detach(), S_OK);
}

TEST(TQDissolvePathAgentTest, AnUndrivenAgentHasNoLineAndNoDissolvedPath) {
    const ComPtr<ITQDissolvePathAgent> agent = NewAgent();
    EXPECT_EQ(agent->GetLineCount(nullptr), E_POINTER);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    LONG count = -1;
    ASSERT_EQ(agent->GetLineCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    HxCore::Variant key;
    ComPtr<IGeometry> line;
    // With no lines, index 0 is out of range too, yet a null key or line gives E_POINTER: the
    // pointers are judged before the index.
    EXPECT_EQ(agent->GetLine(0, nullptr, line.GetAddressOf()), E_POINTER);
    EXPECT_EQ(agent->GetLine(0, &key, nullptr), E_POINTER);
    EXPECT_EQ(agent->GetLine(0, &key, line.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(agent->GetLine(-1, &key, line.GetAddressOf()), E_INVALIDARG);
    // The first argument is null as well, but the answer is E_UNEXPECTED, not E_POINTER.
    EXPECT_EQ(agent->GetNextDissolvedPath(nullptr, &key, line.GetAddressOf()), E_UNEXPECTED);
}

}  // namespace
}  // namespace meridane::testing
