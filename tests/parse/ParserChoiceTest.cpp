// The choice of parser build: how a head's kind is told, which build each kind gets, and how
// timings make the choice.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/parse/ParserChoice.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp::Internal;

struct LineEndCase {
    char const* title;
    std::vector<std::size_t> lineEnds; // where the line ends are in 256 bytes with one CR
    std::size_t kind;
};

// The kind is the number of LFs in the first SampledBytes bytes, capped at 5. The two cases around
// SampledBytes fix the border: an LF on the last sampled byte counts, one on the next byte does
// not.
TEST(LineEndKindOf, CountsTheLineEndsOfTheSampledBytesOnly) {
    std::vector<std::size_t> every;
    for (std::size_t at = 0; at < 256; ++at) {
        every.push_back(at);
    }
    std::vector<LineEndCase> const cases = {
        {"none, a CR is none", {}, 0},
        {"first byte", {0}, 1},
        {"last sampled byte", {SampledBytes - 1}, 1},
        {"just past the sample", {SampledBytes}, 0},
        {"four", {10, 20, 30, 40}, 4},
        {"five", {10, 20, 30, 40, 50}, 5},
        {"six, capped", {10, 20, 30, 40, 50, 60}, 5},
        {"every byte, capped", every, 5},
    };
    for (LineEndCase const& c : cases) {
        std::string bytes(256, 'a');
        // The CR stays in place unless a case puts an LF at position 5, so a count that took CRs
        // for line ends would come out one too high in the uncapped cases.
        bytes[5] = '\r';
        for (std::size_t at : c.lineEnds) {
            bytes[at] = '\n';
        }
        // LineEndKindOf gets a pointer without a size, so its caller must have at least
        // SampledBytes bytes there. The 256 bytes here exceed the sample.
        EXPECT_EQ(LineEndKindOf(bytes.data()), c.kind) << c.title;
    }
}

// A choice with a table of its own for every kind, so that the test sees which kind a head
// was taken for.
class BuildForKinds : public ::testing::Test {
protected:
    // Only the addresses of these tables are compared; the parse functions in them are not called.
    std::array<ParserTable, HeadKinds> tables{};
    ParserChoice choice{};

    void SetUp() override {
        choice.shortHeads = &tables[0];
        // The same numbering holds in all these tests: kind 0 is a short head, and kind 1 + n is a
        // longer head with n line ends in its sample.
        for (std::size_t ends = 0; ends < LineEndKinds; ++ends) {
            choice.byLineEnds[ends] = &tables[1 + ends];
        }
        choice.lineEndsMatter = true;
    }

    // Lines of `lineLength` bytes, `size` bytes in all.
    static std::string Head(std::size_t size, std::size_t lineLength) {
        std::string bytes(size, 'a');
        // The line length includes the LF: lines of 40 bytes have their LFs at 39, 79, 119 and so
        // on.
        for (std::size_t at = lineLength - 1; at < size; at += lineLength) {
            bytes[at] = '\n';
        }
        return bytes;
    }
};

TEST_F(BuildForKinds, ShortHeadsTakeTheShortHeadsBuild) {
    // Lines of 4 bytes put many LFs into the longest of these heads, so counting them would pick
    // another table. A head below SampledBytes must be told by its size, before its line ends are
    // read.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, SampledBytes - 1}) {
        std::string const bytes = Head(size, 4);
        EXPECT_EQ(&BuildFor(choice, bytes.data(), size), &tables[0]) << size;
    }
}

TEST_F(BuildForKinds, LongerHeadsTakeTheBuildOfTheirLineEnds) {
    struct Case {
        std::size_t size;
        std::size_t lineLength;
        std::size_t kind; // 1 + line ends, at most 5 of them
    };
    // The expected kinds fit a sample of 128 bytes. Lines of 64 end at 63 and 127, two ends, so
    // kind 3. Lines of 26 end at 25, 51, 77 and 103, with the next at 129, so kind 5. Lines of 21
    // have five ends up to 104, so kind 6, which lines of 8 reach only through the cap.
    for (Case c : {Case{SampledBytes, 200, 1}, Case{4000, 200, 1}, Case{SampledBytes, 64, 3},
                   Case{700, 40, 4}, Case{700, 26, 5}, Case{2000, 21, 6}, Case{2000, 8, 6}}) {
        std::string const bytes = Head(c.size, c.lineLength);
        EXPECT_EQ(&BuildFor(choice, bytes.data(), c.size), &tables[c.kind])
            << c.size << " bytes in lines of " << c.lineLength;
    }
}

TEST_F(BuildForKinds, LineEndsAreNotLookedAtWhenTheyDoNotMatter) {
    choice.lineEndsMatter = false;
    std::string const bytes = Head(700, 40);
    // The entry for no line ends then serves all longer heads. With the flag set, this head would
    // take tables[4] for its three line ends.
    EXPECT_EQ(&BuildFor(choice, bytes.data(), bytes.size()), &tables[1]);
}

// Times of one round of samples: for each kind, the baseline's and the SSE4.2 build's.
using Round = std::array<std::array<std::int64_t, CandidateCount>, HeadKinds>;

Round Uniform(std::int64_t baseline, std::int64_t sse42) {
    Round round{};
    for (auto& kind : round) {
        kind = {baseline, sse42};
    }
    return round;
}

// Each round adds one sample for each pair of kind and build, so the number of rounds is the
// number of samples each pair has.
BuildTimes TimesOf(std::vector<Round> const& rounds) {
    BuildTimes times;
    for (Round const& round : rounds) {
        for (std::size_t kind = 0; kind < HeadKinds; ++kind) {
            for (std::size_t build = 0; build < CandidateCount; ++build) {
                times.Add(kind, build, round[kind][build]);
            }
        }
    }
    return times;
}

// Which candidate each kind got: 0 for the baseline, 1 for SSE4.2.
std::array<std::size_t, HeadKinds> BuildsOf(ParserChoice const& choice) {
    auto const index = [](ParserTable const* build) {
        // 99 stands for a pointer to neither candidate. It matches no expected entry and also
        // fails the check against CandidateCount.
        return build == Candidates[0] ? std::size_t{0} : build == Candidates[1] ? 1 : 99;
    };
    std::array<std::size_t, HeadKinds> builds{};
    builds[0] = index(choice.shortHeads);
    for (std::size_t ends = 0; ends < LineEndKinds; ++ends) {
        builds[1 + ends] = index(choice.byLineEnds[ends]);
    }
    return builds;
}

struct TimesCase {
    char const* title;
    std::vector<Round> rounds;
    std::array<std::size_t, HeadKinds> builds;
    bool lineEndsMatter;
};

std::vector<TimesCase> TimesCases() {
    // The kinds not overridden below stay at 100 against 120 and so keep the baseline. Two of the
    // longer kinds go to SSE4.2, which is what makes lineEndsMatter true in this case.
    Round mixed = Uniform(100, 120);
    mixed[0] = {100, 130}; // short heads: the baseline
    mixed[1] = {300, 200}; // no line end in the sample: SSE4.2
    mixed[3] = {200, 160}; // two line ends: SSE4.2
    // Two rounds of five carry the 5000, so three samples of 80 remain for that kind. An average
    // would come to 2048 and wrongly favour the baseline at 100.
    Round disturbedSse = Uniform(100, 80);
    disturbedSse[5][1] = 5000;
    Round disturbedBaseline = Uniform(100, 110);
    disturbedBaseline[2][0] = 5000;
    // Used in three rounds of five, among rounds where the baseline takes 200. The baseline wins
    // through its 92s against a constant 150.
    Round fastBaseline = Uniform(92, 150);
    // The margin cases bracket the switch: against a baseline of 100, a time of 90 is not enough
    // and 86 is. In the last case the baseline's single 90 beats 120, yet its other samples are
    // 200, so the smallest sample alone must not decide.
    return {
        {"the baseline everywhere while it is faster",
         {Uniform(100, 150), Uniform(101, 149), Uniform(99, 151)},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"SSE4.2 everywhere while it is faster",
         {Uniform(100, 50), Uniform(100, 50), Uniform(100, 50)},
         {1, 1, 1, 1, 1, 1, 1},
         false},
        {"each kind its faster build", {mixed, mixed, mixed}, {0, 1, 0, 1, 0, 0, 0}, true},
        {"a tie keeps the baseline",
         {Uniform(100, 100), Uniform(100, 100), Uniform(100, 100)},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"SSE4.2 faster by less than the margin keeps the baseline",
         {Uniform(100, 90), Uniform(100, 90), Uniform(100, 90)},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"SSE4.2 faster by more than the margin takes over",
         {Uniform(100, 86), Uniform(100, 86), Uniform(100, 86)},
         {1, 1, 1, 1, 1, 1, 1},
         false},
        {"too few samples keep the baseline",
         {Uniform(100, 50), Uniform(100, 50)},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"disturbed samples of the faster build do not decide",
         {Uniform(100, 80), disturbedSse, Uniform(100, 80), disturbedSse, Uniform(100, 80)},
         {1, 1, 1, 1, 1, 1, 1},
         false},
        {"disturbed samples of the slower build do not decide",
         {disturbedBaseline, Uniform(100, 110), disturbedBaseline, Uniform(100, 110),
          Uniform(100, 110)},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"the fastest samples count, wherever they fall",
         {Uniform(200, 150), fastBaseline, Uniform(200, 150), fastBaseline, fastBaseline},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        {"one fast sample alone does not decide",
         {Uniform(200, 120), Uniform(90, 120), Uniform(200, 120), Uniform(200, 120)},
         {1, 1, 1, 1, 1, 1, 1},
         false},
    };
}

TEST(BuildTimes, ChoosesTheFastestBuildOfEachKind) {
    for (TimesCase const& c : TimesCases()) {
        ParserChoice const choice = TimesOf(c.rounds).Choice();
        EXPECT_EQ(BuildsOf(choice), c.builds) << c.title;
        EXPECT_EQ(choice.lineEndsMatter, c.lineEndsMatter) << c.title;
    }
}

// Measuring may stop before every kind is measured: those keep the baseline, the others get
// their faster build.
TEST(BuildTimes, KindsNotMeasuredKeepTheBaseline) {
    BuildTimes times;
    // FastestCounted samples for each build are just enough for a kind to be decided. Kinds 0 to 2
    // get them, and kinds 3 to 6 get none.
    for (std::size_t sample = 0; sample < BuildTimes::FastestCounted; ++sample) {
        for (std::size_t kind = 0; kind < 3; ++kind) {
            times.Add(kind, 0, 100);
            times.Add(kind, 1, 50);
        }
    }
    ParserChoice const choice = times.Choice();
    EXPECT_EQ(BuildsOf(choice), (std::array<std::size_t, HeadKinds>{1, 1, 1, 0, 0, 0, 0}));
    // The longer kinds 1 and 2 have SSE4.2 while 3 to 6 kept the baseline, so the line ends must
    // be looked at.
    EXPECT_TRUE(choice.lineEndsMatter);
}

TEST(SampleHeads, EveryHeadIsOfTheKindItStandsFor) {
    SampleHeads const samples;
    ASSERT_EQ(samples.end(0) - samples.begin(0), static_cast<long>(SampleHeads::ShortHeads));
    for (auto const* head = samples.begin(0); head != samples.end(0); ++head) {
        EXPECT_LT(head->size, SampledBytes) << std::string(head->bytes, head->size);
    }
    for (std::size_t ends = 0; ends < LineEndKinds; ++ends) {
        ASSERT_EQ(samples.end(1 + ends) - samples.begin(1 + ends), 1) << ends;
        SampleHeads::Head const& head = *samples.begin(1 + ends);
        // This has to be an assertion that stops the test, because LineEndKindOf on the next line
        // reads SampledBytes bytes whatever the head's size is.
        ASSERT_GE(head.size, SampledBytes) << ends;
        EXPECT_EQ(LineEndKindOf(head.bytes), ends) << std::string(head.bytes, head.size);
    }
}

// The measured choice gives every kind one of the candidates, and says truly whether the
// kinds of longer heads differ; where the SSE4.2 build cannot run, it is the baseline
// everywhere.
TEST(MeasureParserChoice, GivesEveryKindACandidateThatRunsHere) {
    // These are real timings, so the test cannot expect a particular build. It checks only what
    // must hold whichever build turns out faster.
    ParserChoice const choice = MeasureParserChoice();
    std::array<std::size_t, HeadKinds> const builds = BuildsOf(choice);
    bool differ = false;
    for (std::size_t kind = 0; kind < HeadKinds; ++kind) {
        EXPECT_LT(builds[kind], CandidateCount) << kind;
        if (!CanRunSse42Build()) {
            EXPECT_EQ(builds[kind], 0u) << kind;
        }
        // Short heads are left out, since they are told by size alone. Builds {0, 1, 1, 1, 1, 1,
        // 1} therefore count as not differing.
        differ = differ || (kind > 1 && builds[kind] != builds[1]);
    }
    EXPECT_EQ(choice.lineEndsMatter, differ);
}

} // namespace
