// The rule that chooses the parser build: a pure function of the CPU's features.

#include <vector>

#include <gtest/gtest.h>

#include "src/parse/BuildChoice.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp::Internal;

// One row of the rule's table: what the CPU and process report, and the build that must be chosen;
// cpu only labels a failure.
struct RuleCase {
    char const* cpu;
    CpuFeatures features;
    ParserBuild build;
};

// Avx2 needs avx2, bmi1 and bmi2 together; with one missing the choice falls back to Sse42.
// Valgrind rules out Sse42 but not Avx2, so the last row, lacking bmi2 under valgrind, drops to
// Baseline.
TEST(ChooseParserBuild, TakesTheWidestBuildTheCpuAndTheProcessCanRun) {
    // sse42, avx2, bmi1, bmi2, underValgrind
    std::vector<RuleCase> const cases = {
        {"x86-64 baseline", {false, false, false, false, false}, ParserBuild::Baseline},
        {"SSE4.2, no AVX2", {true, false, false, false, false}, ParserBuild::Sse42},
        {"SSE4.2, no AVX2, under valgrind",
         {true, false, false, false, true},
         ParserBuild::Baseline},
        {"SSE4.2 and BMI, no AVX2", {true, false, true, true, false}, ParserBuild::Sse42},
        {"AVX2 and BMI1/2", {true, true, true, true, false}, ParserBuild::Avx2},
        {"AVX2 and BMI1/2, under valgrind", {true, true, true, true, true}, ParserBuild::Avx2},
        {"AVX2 without BMI2", {true, true, true, false, false}, ParserBuild::Sse42},
        {"AVX2 without BMI1", {true, true, false, true, false}, ParserBuild::Sse42},
        {"AVX2 without BMI2, under valgrind",
         {true, true, true, false, true},
         ParserBuild::Baseline},
    };
    for (RuleCase const& c : cases) {
        EXPECT_EQ(ChooseParserBuild(c.features), c.build) << c.cpu;
        // CanRun is asked about the expected build, so the two functions must agree on every row.
        EXPECT_TRUE(CanRun(c.build, c.features)) << c.cpu;
    }
}

} // namespace
