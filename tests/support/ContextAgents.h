#pragma once

// The names of a solve context's agents, in the order the context holds them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"

namespace meridane::testing {

inline std::vector<std::u16string> AgentNames(ISolveContext* context) {
    std::vector<std::u16string> names;
    ComPtr<INamedSet> agents;
    EXPECT_EQ(context->get_Agents(agents.GetAddressOf()), S_OK);
    LONG count = 0;
    EXPECT_EQ(agents->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(agents->GetItem(i, &name, nullptr), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

}  // namespace meridane::testing
