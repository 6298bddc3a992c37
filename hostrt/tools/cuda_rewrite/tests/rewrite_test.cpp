// The rewriting as text: launches, extern __shared__ declarations, what is
// left alone, and the errors with their positions.
#include "cuda_rewrite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zozerar::cuda_rewrite::rewrite_body;
using zozerar::cuda_rewrite::rewrite_source;

struct rewrite_case {
    const char* name;
    const char* source;
    const char* expected;
};

const rewrite_case rewrite_cases[] = {
    {"Plain", "k<<<g, b>>>(x, n);", "REZIRAVE2_CHEVRON((k), (g, b))(x, n);"},
    {"ThreeAndFourParts", "k<<<g, b, bytes>>>(); k<<<g, b, 0, s>>>(p);",
     "REZIRAVE2_CHEVRON((k), (g, b, bytes))(); REZIRAVE2_CHEVRON((k), (g, b, 0, s))(p);"},
    {"Qualified", "a::b::k<<<1, 1>>>(); ::k<<<1, 1>>>();",
     "REZIRAVE2_CHEVRON((a::b::k), (1, 1))(); REZIRAVE2_CHEVRON((::k), (1, 1))();"},
    {"TemplateId", "k<T, (N > 2)><<<1, 1>>>(p);", "REZIRAVE2_CHEVRON((k<T, (N > 2)>), (1, 1))(p);"},
    {"NestedTemplateClosedByTheChevrons", "ns::k<std::pair<int, v<2>>><<<1, 1>>>();",
     "REZIRAVE2_CHEVRON((ns::k<std::pair<int, v<2>>>), (1, 1))();"},
    {"TemplateOfAQualifiedTemplate", "a<int>::template k<float><<<1, 1>>>();",
     "REZIRAVE2_CHEVRON((a<int>::template k<float>), (1, 1))();"},
    {"PointerMemberAndSubscript", "(*fp)<<<1, 2>>>(); obj.fn<<<1, 2>>>(); p->fn<<<1, 2>>>(); table[i]<<<1, 2>>>();",
     "REZIRAVE2_CHEVRON(((*fp)), (1, 2))(); REZIRAVE2_CHEVRON((obj.fn), (1, 2))(); "
     "REZIRAVE2_CHEVRON((p->fn), (1, 2))(); REZIRAVE2_CHEVRON((table[i]), (1, 2))();"},
    {"ConfigWithCallsAndTemplates", "k<<<dim3(n / 256, 1), std::max<int>(1, m), f(a, b)>>>(x);",
     "REZIRAVE2_CHEVRON((k), (dim3(n / 256, 1), std::max<int>(1, m), f(a, b)))(x);"},
    {"ConfigEndingInATemplate", "k<<<g, v<int, w<2>>>>>(x);", "REZIRAVE2_CHEVRON((k), (g, v<int, w<2>>))(x);"},
    {"ConfigWithShiftsAndBraces", "k<<<n >> 8, dim3{32, 8}, 1 << 10>>>(x);",
     "REZIRAVE2_CHEVRON((k), (n >> 8, dim3{32, 8}, 1 << 10))(x);"},
    {"ArgumentsCopiedAsWritten", "k<<<1, 1>>>(f(a, (b)), v<int>{}, [=](int i) { return i > 0; }, \">>>)\", ')');",
     "REZIRAVE2_CHEVRON((k), (1, 1))(f(a, (b)), v<int>{}, [=](int i) { return i > 0; }, \">>>)\", ')');"},
    {"TwoLaunchesOnALineAndOneAfterAnAssignment", "r = k<<<1, 1>>>(); k2<<<2, 2>>>();",
     "r = REZIRAVE2_CHEVRON((k), (1, 1))(); REZIRAVE2_CHEVRON((k2), (2, 2))();"},
    {"MultiLineLaunchKeepsItsLines", "k\n<<<grid,  // blocks\n  block>>>(\n  x);\n",
     "REZIRAVE2_CHEVRON((k\n), (grid,  // blocks\n  block))(\n  x);\n"},
    {"LaunchInAMacroBody", "#define RUN(k, n) k<<<(n), 1>>>(out); \\\n  k<<<1, \\\n  (n)>>>(out)\nRUN(a, 2);",
     "#define RUN(k, n) REZIRAVE2_CHEVRON((k), ((n), 1))(out); \\\n  REZIRAVE2_CHEVRON((k), (1, \\\n  (n)))(out)\n"
     "RUN(a, 2);"},
    {"ParenthesisedKernelInAMacroBody", "#define RUN(k) (k)<<<1, 1>>>()",
     "#define RUN(k) REZIRAVE2_CHEVRON(((k)), (1, 1))()"},
    {"CommentsStringsAndCharactersUntouched",
     "// k<<<1, 1>>>();\n/* k<<<1,\n 1>>>() */ s = \"k<<<1, 1>>>()\"; c = '<'; w = L\"k<<<a, b>>>()\"; "
     "u = u8\"<<<\"; n = 1'000'000;",
     "// k<<<1, 1>>>();\n/* k<<<1,\n 1>>>() */ s = \"k<<<1, 1>>>()\"; c = '<'; w = L\"k<<<a, b>>>()\"; "
     "u = u8\"<<<\"; n = 1'000'000;"},
    {"RawStrings", "s = R\"d(k<<<1, 1>>>() )\" \n)d\"; t = uR\"(\"<<<\")\"; k<<<1, 1>>>();",
     "s = R\"d(k<<<1, 1>>>() )\" \n)d\"; t = uR\"(\"<<<\")\"; REZIRAVE2_CHEVRON((k), (1, 1))();"},
    {"IncludesAndOtherDirectivesUntouched",
     "#include <a<<<b>>>.h>\n#pragma message(\"k<<<1,1>>>()\")\n#error k<<<1>>>\nk<<<1, 1>>>();",
     "#include <a<<<b>>>.h>\n#pragma message(\"k<<<1,1>>>()\")\n#error k<<<1>>>\nREZIRAVE2_CHEVRON((k), (1, 1))();"},
    {"ExternSharedInAKernel", "__global__ void k() {\n    extern __shared__ float s[];\n}",
     "__global__ void k() {\n    REZIRAVE2_EXTERN_SHARED((float), s);\n}"},
    {"ExternSharedQualifiersAndAlignment",
     "void k() { extern __shared__ __align__(sizeof(T) * 2) volatile unsigned int a[]; "
     "alignas(16) const extern __shared__ T b[]; }",
     "void k() { REZIRAVE2_EXTERN_SHARED((volatile unsigned int), a); REZIRAVE2_EXTERN_SHARED((const T), b); }"},
    {"ExternSharedAtNamespaceScope",
     "extern __shared__ int g[];\nnamespace a::b { extern \"C\" { extern __shared__ double h[]; } }\n"
     "struct s { void f() { extern __shared__ char c[]; } };",
     "REZIRAVE2_EXTERN_SHARED_NAMESPACE((int), g);\nnamespace a::b { extern \"C\" { "
     "REZIRAVE2_EXTERN_SHARED_NAMESPACE((double), h); } }\nstruct s { void f() { REZIRAVE2_EXTERN_SHARED((char), c); } "
     "};"},
    {"ExternSharedOverLinesAndInAMacroBody",
     "void k() { extern __shared__\n  float s[]; }\n#define SMEM(T) extern __shared__ \\\n  T smem[]\n",
     "void k() { REZIRAVE2_EXTERN_SHARED((float), s);\n }\n#define SMEM(T) REZIRAVE2_EXTERN_SHARED((T), smem) \\\n\n"},
    {"StaticSharedUntouched", "void k() { __shared__ float s[256]; static __shared__ int t; }",
     "void k() { __shared__ float s[256]; static __shared__ int t; }"},
};

class Rewrite : public ::testing::TestWithParam<rewrite_case> {};

TEST_P(Rewrite, GivesTheExpectedTextAndKeepsTheLineCount)
{
    const rewrite_case& c = GetParam();
    const auto r = rewrite_body(c.source);
    ASSERT_TRUE(r.ok) << r.error.line << ":" << r.error.column << ": " << r.error.message;
    EXPECT_EQ(r.text, c.expected);
    const std::string source = c.source;
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), std::count(source.begin(), source.end(), '\n'));
}

INSTANTIATE_TEST_SUITE_P(Cases, Rewrite, ::testing::ValuesIn(rewrite_cases),
                         [](const ::testing::TestParamInfo<rewrite_case>& info) { return info.param.name; });

struct error_case {
    const char* name;
    const char* source;
    int line, column;
    const char* message;  // a part of the message
};

const error_case error_cases[] = {
    {"NoKernel", "x = 1;\n  <<<1, 1>>>();", 2, 3, "cannot find the kernel"},
    {"KeywordIsNoKernel", "return <<<1, 1>>>();", 1, 8, "cannot find the kernel"},
    {"NoClosingChevrons", "k<<<1, 1>>(x);\nint y;", 1, 2, "no '>>>' closes this '<<<'"},
    {"UnclosedAtTheEnd", "\n\nk<<<1, (2", 3, 2, "no '>>>' closes this '<<<'"},
    {"UnbalancedInTheConfig", "k<<<1, 2)>>>();", 1, 9, "unbalanced ')'"},
    {"OnePart", "k<<<n>>>();", 1, 2, "has 1 part; it takes 2 to 4"},
    {"FiveParts", "k<<<1, 2, 3, 4, 5>>>();", 1, 2, "has 5 parts"},
    {"EmptyPart", "k<<<1, , 2>>>();", 1, 8, "empty part"},
    {"NoArgumentList", "k<<<1, 1>>>;", 1, 9, "needs an argument list"},
    {"UnbalancedArguments", "k<<<1, 1>>>(f(x);", 1, 12, "unbalanced '('"},
    {"MacroBodyWithoutItsEnd", "#define L(k) k<<<1, 1\nL(a)>>>();", 1, 15, "no '>>>' closes"},
    {"SeveralSharedArrays", "void k() { extern __shared__ float a[], b[]; }", 1, 19, "one array per declaration"},
    {"SharedArrayWithASize", "void k() { extern __shared__ float a[4]; }", 1, 19, "one array per declaration"},
};

class RewriteError : public ::testing::TestWithParam<error_case> {};

TEST_P(RewriteError, NamesTheLineAndColumn)
{
    const error_case& c = GetParam();
    const auto r = rewrite_body(c.source);
    ASSERT_FALSE(r.ok) << r.text;
    EXPECT_EQ(r.error.line, c.line);
    EXPECT_EQ(r.error.column, c.column);
    EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteError, ::testing::ValuesIn(error_cases),
                         [](const ::testing::TestParamInfo<error_case>& info) { return info.param.name; });

TEST(RewriteSource, StartsWithTheRuntimeAndALineDirectiveNamingTheOriginal)
{
    const auto r = rewrite_source("\xEF\xBB\xBFk<<<1, 1>>>();\n", "dir \"q\"\\a\tb.cu");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "#include <cuda_runtime.h>\n#line 1 \"dir \\\"q\\\"\\\\a\\011b.cu\"\n"
                      "REZIRAVE2_CHEVRON((k), (1, 1))();\n");
}

}  // namespace
