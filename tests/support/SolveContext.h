#pragma once

// What the solve suites ask of a solve context on the in-memory host: the context a solver builds on a
// dataset, its classes by name, the traversal result's element classes, and the messages a solve left.

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/result.h"
#include "platform/hxcore/string.h"

#include "solver/interfaces/solver.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"

namespace testsupport {

// The context of that name the solver builds on the dataset; a test failure (and a null context) when the
// build fails.
inline ComPtr<ISolveContext> BuildSolverContext(IUnknown* solver,
                                                INetworkDataset* dataset,
                                                std::u16string_view name,
                                                LONG schemaVersion,
                                                VARIANT_BOOL current = VARIANT_TRUE) {
    ComPtr<ISolveContext> context;
    EXPECT_EQ(platform::testing::QueryAs<ITQSolverImpl>(solver)->BuildContext(
                  dataset, HxCore::BString(name), schemaVersion, current, context.GetAddressOf()),
              S_OK);
    return context;
}

// The context's class of that name as a table; null when the context has none.
inline ComPtr<ITable> ContextClass(ISolveContext* context, std::u16string_view name) {
    ComPtr<IClassContainer> classes;
    EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> found;
    EXPECT_EQ(classes->get_ClassByName(HxCore::BString(name), found.GetAddressOf()), S_OK);
    return QueryOrNull<ITable>(found.Get());
}

// The traversal result's class of that element type (1 junctions, 2 edges, 3 turns); null without a result.
inline ComPtr<ITable> TraversalClass(ISolveContext* context, LONG elementType) {
    ComPtr<ITraversalResult> result;
    EXPECT_EQ(context->get_TraversalResult(result.GetAddressOf()), S_OK);
    if (!result) {
        return nullptr;
    }
    ComPtr<IFeatureClass> elements;
    EXPECT_EQ(result->get_ElementClass(elementType, elements.GetAddressOf()), S_OK);
    return QueryOrNull<ITable>(elements.Get());
}

// Whether the list holds a message of that text (and that code, when one is given).
inline bool HasMessage(IGPMessages* messages,
                       std::u16string_view text,
                       std::optional<LONG> code = std::nullopt) {
    for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages)) {
        if (message.text == text && (!code || message.code == *code)) {
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
