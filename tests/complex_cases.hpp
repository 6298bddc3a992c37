// Cases shared by the tests of cucomp128 and cucomp64, which promise the same
// operations, formulas and special results in their own precision. Each test
// file specialises ComplexTraits for its type and instantiates the suites.
// The cases are grouped by concern in complex_value_cases.hpp,
// complex_function_cases.hpp and complex_kernel_cases.hpp; this header adds
// the self-test and registers the suite.
#pragma once

#include "complex_fixture.hpp"
#include "complex_function_cases.hpp"
#include "complex_kernel_cases.hpp"
#include "complex_value_cases.hpp"
#include "test_support.hpp"

#include <string>
#include <vector>

namespace complex_cases {

// ---- self-test ------------------------------------------------------------------

TYPED_TEST_P(ComplexType, SelfTestPrintsItsLines)
{
    std::vector<std::string> want = ComplexTraits<TypeParam>::size_lines();
    for (const char* line :
         {"a=1.0000 + 1.0000i", "b=1.0000 + -1.0000i", "c=a+b: c=2.0000 + 0.0000i", "c=a-b: c=0.0000 + 2.0000i",
          "c=a*b: c=2.0000 + 0.0000i", "c=a/b: c=0.0000 + 1.0000i", "abs(a)=1.4142", "abs(a)=0.2500 pi"})
        want.push_back(line);
    std::string text;
    for (const std::string& line : want) text += line + "\n";
    EXPECT_EQ(capture_stdout([] { ComplexTraits<TypeParam>::selftest(); }), text);
}

REGISTER_TYPED_TEST_SUITE_P(ComplexType, IsAPlainPairWithZeroDefault,
                            IndexZeroSelectsTheRealPartAndEveryOtherTheImaginary, ArithmeticFollowsTheDirectFormulas,
                            UnaryMinusFlipsBothSigns, ComparisonsAreLexicographicWithIeeeEquality,
                            PredicatesHaveNoTolerance, MagnitudeAndAngleAreDirectAndInZeroToTwoPi,
                            ConjugateAndPartsAsFreeFunctions, ElementaryFunctionsSpecialValues,
                            ElementaryFunctionsAgreeWithTheExactValues, HostAndKernelResultsAgree,
                            KernelTolerancesRejectWrongFormulas, SelfTestPrintsItsLines);

}  // namespace complex_cases
