#include <gtest/gtest.h>

#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/TestSolver.h"

namespace meridane::testing {
namespace {

class TQSolverDefinition : public AttributeParameterTest {};

TEST_F(TQSolverDefinition, FreshSolverAnswersItsInterfaces) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
}

}  // namespace
}  // namespace meridane::testing
