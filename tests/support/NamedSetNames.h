#pragma once

// The names of a named set (the class definitions of a solver, the agents of a context), in the set's order.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"

namespace meridane::testing {

inline std::vector<std::u16string> NamesIn(INamedSet* set) {
    std::vector<std::u16string> names;
    LONG count = 0;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(set->GetItem(i, &name, nullptr), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

// The names of a solve context's agents.
inline std::vector<std::u16string> AgentNames(ISolveContext* context) {
    ComPtr<INamedSet> agents;
    EXPECT_EQ(context->get_Agents(agents.GetAddressOf()), S_OK);
    return agents ? NamesIn(agents.Get()) : std::vector<std::u16string>{};
}

}  // namespace meridane::testing
