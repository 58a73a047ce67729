// The message identifiers are internal to the library, so this test builds their source in.

#include "views/MessageIds.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Kelo::Transport::PicoHttp;

TEST(MessageIds, HoldTheirTexts) {
    EXPECT_EQ(InvalidContentTypeId, "kelo.invalid.content.type");
    EXPECT_EQ(RequestExceedsMaxSizeId, "kelo.request.exceeds.max.size");
    EXPECT_EQ(InvalidRequestId, "kelo.invalid.request");
}

} // namespace
