#pragma once

// What the view tests share: parsed records over bytes that stay in place, records built by
// hand, a walk that collects (name, value) pairs, and one description per message kind so
// that each behaviour is tested once for requests and responses alike.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/utility/string_view.hpp>
#include <gtest/gtest.h>

#include <core/Message.hpp>
#include <picohttp/HeaderRange.hpp>
#include <picohttp/HttpMessage.hpp>
#include <picohttp/PhrParse.hpp>

#include "support/OuterTypes.hpp"

namespace Kelo::Test {

using namespace Kelo::Transport::PicoHttp;

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::string Text(boost::string_view view) {
    return view.empty() ? std::string() : std::string(view.data(), view.size());
}

// Walks `range` from where it stands to its end, calling front() on every element.
inline Pairs Walk(Kelo::Transport::HeaderRange& range) {
    Pairs pairs;
    for (; !range.empty(); range.popFront()) {
        auto const& header = range.front();
        pairs.emplace_back(Text(header.name()), Text(header.value()));
    }
    return pairs;
}

// A record parsed from bytes that this object keeps in place for as long as it lives.
template <typename Outer>
struct Parsed {
    std::shared_ptr<std::string> bytes;
    std::shared_ptr<Outer> outer;

    bool viewsInto(boost::string_view view) const {
        auto const* first = bytes->data();
        return view.data() >= first && view.data() + view.size() <= first + bytes->size();
    }
};

template <typename Outer>
Parsed<Outer> Parse(std::string head) {
    Parsed<Outer> parsed{std::make_shared<std::string>(std::move(head)), std::make_shared<Outer>()};
    if (PhrParse(boost::asio::buffer(*parsed.bytes), RecordOf(*parsed.outer), 0) <= 0) {
        throw std::invalid_argument("head does not parse: " + *parsed.bytes);
    }
    return parsed;
}

// A header entry given by hand; a null name makes a continuation line.
struct Entry {
    char const* name;
    char const* value;
};

inline void Fill(PhrHeaders& headers, std::vector<Entry> const& entries) {
    headers.count = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& [name, value] = entries[i];
        headers.entries[i] = {name, name == nullptr ? 0 : std::char_traits<char>::length(name),
                              value, std::char_traits<char>::length(value)};
    }
}

// A record built by hand: `startLine` fills the start-line fields, `entries` the headers.
template <typename Outer, typename StartLine>
std::shared_ptr<Outer> HandBuilt(std::vector<Entry> const& entries, StartLine startLine) {
    auto outer = std::make_shared<Outer>();
    auto& record = RecordOf(*outer);
    startLine(record);
    Fill(record.headers, entries);
    return outer;
}

// The request side.
struct RequestKind {
    using Outer = ServerDetail::Request;
    using Range = HeaderRequestRange;
    using Message = HttpRequest;
    using FrameworkMessage = Kelo::Transport::Http::HttpRequest;
    static constexpr char const* FirstName = ":method";
    static constexpr char const* SecondName = ":path";
    static constexpr char const* Head = "GET /index HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n";
    static Pairs HeadPairs() {
        return {{":method", "GET"}, {":path", "/index"}, {"Host", "h"}, {"Accept", "*/*"}};
    }
    // Start-line fields of a record built by hand.
    static std::shared_ptr<Outer> Record(std::vector<Entry> const& entries) {
        return HandBuilt<Outer>(entries, [](PhrRequest& record) {
            record.method = "PUT";
            record.methodLen = 3;
            record.path = "/x";
            record.pathLen = 2;
        });
    }
};

// The response side.
struct ResponseKind {
    using Outer = ClientDetail::Response;
    using Range = HeaderResponseRange;
    using Message = HttpResponse;
    using FrameworkMessage = Kelo::Transport::Http::HttpResponse;
    static constexpr char const* FirstName = ":status";
    static constexpr char const* SecondName = ":reason";
    static constexpr char const* Head = "HTTP/1.1 200 OK\r\nHost: h\r\nAccept: */*\r\n\r\n";
    static Pairs HeadPairs() {
        return {{":status", "200"}, {":reason", "OK"}, {"Host", "h"}, {"Accept", "*/*"}};
    }
    static std::shared_ptr<Outer> Record(std::vector<Entry> const& entries) {
        return HandBuilt<Outer>(entries, [](PhrResponse& record) {
            record.status = 201;
            record.reason = "Created";
            record.reasonLen = 7;
        });
    }
};

// Both kinds, for typed test suites, named by their side.
using Kinds = testing::Types<RequestKind, ResponseKind>;
struct KindNames {
    template <typename Kind>
    static std::string GetName(int) {
        return std::is_same_v<Kind, RequestKind> ? "Request" : "Response";
    }
};

} // namespace Kelo::Test
