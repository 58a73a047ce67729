// The library reads a record through a pointer to its outer type, which it never completes.
// This holds for both layouts the transport may choose (built once with the record as the
// first member and once as the first base class).

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <picohttp/PhrParse.hpp>

#include "support/OuterTypes.hpp"

namespace {

using namespace Kelo::Transport::PicoHttp;

TEST(OuterRecord, PointerToTheOuterObjectIsAPointerToItsRecord) {
    auto request = std::make_shared<ServerDetail::Request>();
    auto response = std::make_shared<ClientDetail::Response>();
    EXPECT_EQ(static_cast<void*>(request.get()), static_cast<void*>(&RecordOf(*request)));
    EXPECT_EQ(static_cast<void*>(response.get()), static_cast<void*>(&RecordOf(*response)));

    std::string const head = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_GT(PhrParse(boost::asio::buffer(head), RecordOf(*request), 0), 0);
    auto const* viaOuter = reinterpret_cast<PhrRequest const*>(request.get());
    EXPECT_EQ(viaOuter->headers.count, 1u);
    EXPECT_EQ(std::string(viaOuter->path, viaOuter->pathLen), "/a");
}

} // namespace
