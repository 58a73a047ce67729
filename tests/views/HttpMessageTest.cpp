// The request and response messages: the embedded range, the ranges from headersPtr(), the
// owners of the record, allocations, and deletion through every interface base.

#include <new>

#include <gtest/gtest.h>

#include "support/AllocationCounter.hpp"
#include "views/ViewFixtures.hpp"

namespace Kelo::Test {
namespace {

// Typed tests that run each message behaviour once for requests and once for responses, over a
// record parsed from the kind's fixed head. The fixture supplies that record and the pairs a full
// walk must give; the tests build a message on it, move its embedded range or ranges from
// headersPtr(), and compare the walks. Owner counts of the shared record show who keeps it alive.
// Most of those figures assume that parsed_ is the single owner at the start.
template <typename Kind>
class Message : public testing::Test {
protected:
    using Outer = typename Kind::Outer;
    using Msg = typename Kind::Message;

    // GoogleTest builds a new fixture for each test, so no owner or moved range carries over from
    // one test to the next.
    Parsed<Outer> parsed_ = Parse<Outer>(Kind::Head);
    Pairs const expected_ = Kind::HeadPairs();

    // Steps `range` to its second element and returns what front() shows there.
    static std::string AtSecond(Kelo::Transport::HeaderRange& range) {
        // The range must stand at its first element. It is left on the second, so a later Walk()
        // starts there: for a request it gives :path, Host and Accept, without :method.
        range.popFront();
        return Text(range.front().name());
    }
};

TYPED_TEST_SUITE(Message, Kinds, KindNames);

TYPED_TEST(Message, HeadersReturnsItsOwnRangeRewound) {
    // Members of the fixture need this-> because the base class depends on the type parameter.
    typename TestFixture::Msg const message(this->parsed_.outer);
    auto& range = message.headers();
    EXPECT_EQ(&message.headers(), &range);
    EXPECT_EQ(this->AtSecond(range), TypeParam::SecondName);
    // Each headers() call rewinds the one embedded range. Without that, the first walk would miss
    // the first pair and the second would find nothing left.
    EXPECT_EQ(Walk(message.headers()), this->expected_);
    EXPECT_EQ(Walk(message.headers()), this->expected_);
}

TYPED_TEST(Message, HeadersPtrMakesAnIndependentRangeFromTheStart) {
    typename TestFixture::Msg const message(this->parsed_.outer);
    auto& own = message.headers();
    ASSERT_EQ(this->AtSecond(own), TypeParam::SecondName);

    // Both ranges are made while the embedded one stands at its second element, so a copied
    // position would show up as a missing first pair in the walk of `one`.
    auto const one = message.headersPtr();
    auto const two = message.headersPtr();
    EXPECT_NE(one.get(), two.get());
    EXPECT_NE(one.get(), &own);
    ASSERT_EQ(this->AtSecond(*two), TypeParam::SecondName);
    EXPECT_EQ(Walk(*one), this->expected_);
    // Neither the other new range nor the embedded one has moved.
    Pairs rest(this->expected_.begin() + 1, this->expected_.end());
    EXPECT_EQ(Walk(*two), rest);
    EXPECT_EQ(Walk(own), rest);
}

TYPED_TEST(Message, CountsTwoOwnersPerMessageAndOnePerRangeFromHeadersPtr) {
    auto& record = this->parsed_.outer;
    // A weak_ptr does not add to use_count(), so it can watch the record without changing the
    // figures below.
    std::weak_ptr<typename TestFixture::Outer> const watch = record;
    ASSERT_EQ(record.use_count(), 1);
    std::shared_ptr<Kelo::Transport::HeaderRange> kept;
    {
        typename TestFixture::Msg const message(record);
        // Three owners: the fixture's pointer, the message and its embedded range. The two ranges
        // from headersPtr() make it five; when the block ends, the fixture's pointer and `kept`
        // remain.
        EXPECT_EQ(record.use_count(), 3);
        auto const extra = message.headersPtr();
        kept = message.headersPtr();
        EXPECT_EQ(kept.use_count(), 1);
        EXPECT_EQ(record.use_count(), 5);
    }
    EXPECT_EQ(record.use_count(), 2);

    // The range outlives its message and keeps the record alive.
    record.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(Walk(*kept), this->expected_);
    kept.reset();
    EXPECT_TRUE(watch.expired());
}

TYPED_TEST(Message, OnlyHeadersPtrAllocatesAndOnceAtThat) {
    typename TestFixture::Msg const message(this->parsed_.outer);
    std::vector<boost::string_view> views;
    // Reserved before counting starts, so that push_back() cannot allocate inside the scope. Five
    // views are stored, four names and one value, and there is room for eight.
    views.reserve(2 * this->expected_.size());
    {
        AllocationScope scope;
        auto& range = message.headers();
        for (; !range.empty(); range.popFront()) {
            views.push_back(range.front().name());
        }
        range.reset();
        views.push_back(range.front().value()); // the status element of a response
        range.popFront();
        EXPECT_EQ(scope.count(), 0u);
    }
    // Texts are compared only after the scope has closed, since building strings for the
    // comparison may allocate.
    ASSERT_EQ(views.size(), this->expected_.size() + 1);
    EXPECT_EQ(Text(views.back()), this->expected_.front().second);

    AllocationScope scope;
    auto const range = message.headersPtr();
    EXPECT_EQ(scope.count(), 1u);
}

TYPED_TEST(Message, HeadersPtrThrowsBadAllocAndLeavesTheMessageUnchanged) {
    typename TestFixture::Msg const message(this->parsed_.outer);
    auto& own = message.headers();
    ASSERT_EQ(this->AtSecond(own), TypeParam::SecondName);
    bool threw = false;
    {
        // Only the call under test runs while allocations fail; the checks wait until the scope
        // ends because they may need memory themselves.
        FailingAllocations failing;
        try {
            auto const range = message.headersPtr();
        } catch (std::bad_alloc const&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    // Still three owners, so the failed call left no reference to the record behind, and the
    // embedded range is still on its second element.
    EXPECT_EQ(this->parsed_.outer.use_count(), 3);
    EXPECT_EQ(Walk(own), Pairs(this->expected_.begin() + 1, this->expected_.end()));
}

TYPED_TEST(Message, RecordWithoutHeadersYieldsThePseudoHeadersOnly) {
    auto const outer = TypeParam::Record({});
    typename TestFixture::Msg const message(outer);
    EXPECT_EQ(Walk(message.headers()).size(), 2u);
    EXPECT_EQ(Walk(*message.headersPtr()).size(), 2u);
}

// Deletes `object` through a pointer to `Base`; the record must lose the object's owners.
template <typename Base, typename Object, typename Outer>
void DeleteThrough(Object* object, std::shared_ptr<Outer> const& record) {
    // Takes ownership of `object`, which must already hold the record. A message takes the count
    // from 3 back to 1 and a range from 2 to 1; if the derived destructor did not run through
    // `Base`, the count would not fall.
    long const before = record.use_count();
    Base* const base = object;
    delete base;
    EXPECT_LT(record.use_count(), before) << typeid(Base).name();
}

TYPED_TEST(Message, DeletesThroughEveryInterfaceBase) {
    using Msg = typename TestFixture::Msg;
    using Range = typename TypeParam::Range;
    using Element = Kelo::Transport::Header const&;
    auto const& record = this->parsed_.outer;

    DeleteThrough<Kelo::Transport::TransportMessage>(new Msg(record), record);
    DeleteThrough<Kelo::Transport::Http::HttpMessage>(new Msg(record), record);
    DeleteThrough<typename TypeParam::FrameworkMessage>(new Msg(record), record);
    DeleteThrough<Kelo::Range<Element>>(new Range(record), record);
    DeleteThrough<Kelo::ForwardRange<Element>>(new Range(record), record);
    // The helper checks only that the count fell; this catches an owner left over from any of the
    // deletions above.
    EXPECT_EQ(record.use_count(), 1);

    // A range that has formatted its status text frees it too.
    auto* const walked = new Range(record);
    Walk(*walked);
    DeleteThrough<Kelo::ForwardRange<Element>>(walked, record);

    Kelo::Transport::Header* const header = new Header("n", "v");
    EXPECT_EQ(Text(header->value()), "v");
    delete header;
}

} // namespace
} // namespace Kelo::Test
