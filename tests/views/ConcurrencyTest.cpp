// Several threads walk their own ranges over one record at once, and ranges from
// headersPtr() are released on other threads than their message's. Meant for the tsan build.

#include <thread>

#include <gtest/gtest.h>

#include "views/ViewFixtures.hpp"

namespace Kelo::Test {
namespace {

constexpr int Threads = 8;
constexpr int Walks = 200;

template <typename Kind>
class Concurrency : public testing::Test {};
TYPED_TEST_SUITE(Concurrency, Kinds, KindNames);

TYPED_TEST(Concurrency, ThreadsWalkOwnRangesOverOneRecord) {
    using Kind = TypeParam;
    auto parsed = Parse<typename Kind::Outer>(Kind::Head);
    Pairs const expected = Kind::HeadPairs();
    typename Kind::Message const message(parsed.outer);

    std::vector<std::shared_ptr<Kelo::Transport::HeaderRange>> handedOver;
    for (int i = 0; i < Threads; ++i) {
        handedOver.push_back(message.headersPtr());
    }
    std::vector<int> failures(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t, range = std::move(handedOver[t])]() mutable {
            typename Kind::Range own(parsed.outer);
            for (int i = 0; i < Walks; ++i) {
                own.reset();
                failures[t] += Walk(own) != expected;
                failures[t] += Walk(*message.headersPtr()) != expected;
            }
            failures[t] += Walk(*range) != expected;
            range.reset(); // released on this thread, made on the message's
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    EXPECT_EQ(parsed.outer.use_count(), 3);
}

} // namespace
} // namespace Kelo::Test
