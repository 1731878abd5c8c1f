#pragma once

// A configuration object as the class factory makes it: one reference, handed out through a query.

#include <gtest/gtest.h>

#include "solver/TQSolverConfiguration.h"

namespace meridane::testing {

inline ComPtr<ITQSolverConfiguration> NewSolverConfiguration() {
    auto* object = new TQSolverConfiguration(nullptr);
    ComPtr<ITQSolverConfiguration> configuration;
    EXPECT_EQ(
        object->InnerUnknown()->QueryInterface(
            ITQSolverConfiguration::kIid, reinterpret_cast<void**>(configuration.ReleaseAndGetAddressOf())),
        S_OK);
    object->InnerUnknown()->Release();
    return configuration;
}

}  // namespace meridane::testing
