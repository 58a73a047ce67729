#pragma once

// One parse of a head by each parser the benchmarks compare, each doing the same work: parse
// the start line and the header lines, and collect every header name and value as a view
// into the input. Each returns a value that depends on the whole parse, for the benchmarks
// to keep.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>
#include <http_parser.h>

#include <picohttp/PhrParse.hpp>

#include "src/parse/ParserBuilds.hpp"
#include "src/parse/ParserHeaders.hpp"

namespace Kelo::Bench {

namespace beast = boost::beast;

struct View {
    char const* data;
    std::size_t size;
};

// What the peers fill: the start line's views and up to 64 header names and values.
struct Views {
    View first{};
    View second{};
    std::array<View, 64> names{};
    std::array<View, 64> values{};
    std::size_t count = 0;
};

inline int PhrParseOnce(std::string const& bytes, bool isRequest,
                        Transport::PicoHttp::PhrRequest& request,
                        Transport::PicoHttp::PhrResponse& response) {
    auto const buffer = boost::asio::buffer(bytes);
    return isRequest ? Transport::PicoHttp::PhrParse(buffer, request, 0)
                     : Transport::PicoHttp::PhrParse(buffer, response, 0);
}

// The parser's functions called directly, through the table of one of its builds (or the
// table of the library's exported functions), into the records' own arrays.
inline int TableParseOnce(Transport::PicoHttp::Internal::ParserTable const& parser,
                          std::string const& bytes, bool isRequest,
                          Transport::PicoHttp::PhrRequest& request,
                          Transport::PicoHttp::PhrResponse& response) {
    if (isRequest) {
        phr_header* const headers =
            Transport::PicoHttp::Internal::PrepareParserHeaders(request.headers);
        return parser.parseRequest(bytes.data(), bytes.size(), &request.method, &request.methodLen,
                                   &request.path, &request.pathLen, &request.minorVersion, headers,
                                   &request.headers.count, 0);
    }
    phr_header* const headers =
        Transport::PicoHttp::Internal::PrepareParserHeaders(response.headers);
    return parser.parseResponse(bytes.data(), bytes.size(), &response.minorVersion,
                                &response.status, &response.reason, &response.reasonLen, headers,
                                &response.headers.count, 0);
}

inline constexpr Transport::PicoHttp::Internal::ParserTable ExportedParser{
    &phr_parse_request, &phr_parse_response, &phr_parse_headers, &phr_decode_chunked,
    &phr_decode_chunked_is_in_data};

// Node's http-parser through its callbacks. With the whole head in one buffer each name and
// value arrives in one piece.
class NodeParser {
public:
    static std::size_t ParseOnce(std::string const& bytes, bool isRequest, Views& views) {
        http_parser parser;
        http_parser_init(&parser, isRequest ? HTTP_REQUEST : HTTP_RESPONSE);
        views.count = 0;
        parser.data = &views;
        std::size_t const parsed =
            http_parser_execute(&parser, &Settings(), bytes.data(), bytes.size());
        return parsed + views.count;
    }

private:
    static Views& Of(http_parser* parser) { return *static_cast<Views*>(parser->data); }

    static http_parser_settings const& Settings() {
        static http_parser_settings const settings = [] {
            http_parser_settings s{};
            s.on_url = [](http_parser* p, char const* at, std::size_t n) {
                Of(p).second = {at, n};
                return 0;
            };
            s.on_status = [](http_parser* p, char const* at, std::size_t n) {
                Of(p).second = {at, n};
                return 0;
            };
            s.on_header_field = [](http_parser* p, char const* at, std::size_t n) {
                Views& v = Of(p);
                v.names[v.count] = {at, n};
                return 0;
            };
            s.on_header_value = [](http_parser* p, char const* at, std::size_t n) {
                Views& v = Of(p);
                v.values[v.count] = {at, n};
                return ++v.count < v.names.size() ? 0 : 1;
            };
            return s;
        }();
        return settings;
    }
};

// Beast's message parsers, which build a message with its own field container; the views are
// then taken from the fields.
template <bool IsRequest>
std::size_t BeastMessageParseOnce(std::string const& bytes, Views& views) {
    beast::http::parser<IsRequest, beast::http::empty_body> parser;
    beast::error_code error;
    std::size_t const parsed = parser.put(boost::asio::buffer(bytes), error);
    views.count = 0;
    for (auto const& field : parser.get()) {
        views.names[views.count] = {field.name_string().data(), field.name_string().size()};
        views.values[views.count] = {field.value().data(), field.value().size()};
        ++views.count;
    }
    return parsed + views.count + (error ? 1 : 0);
}

// Beast's basic_parser through its callbacks, which collect views without Beast's message.
template <bool IsRequest>
class BeastCallbackParser final : public beast::http::basic_parser<IsRequest> {
public:
    explicit BeastCallbackParser(Views& views) : views_(views) { views_.count = 0; }

    static std::size_t ParseOnce(std::string const& bytes, Views& views) {
        BeastCallbackParser parser(views);
        beast::error_code error;
        std::size_t const parsed = parser.put(boost::asio::buffer(bytes), error);
        return parsed + views.count + (error ? 1 : 0);
    }

private:
    using string_view = beast::string_view;

    void on_request_impl(beast::http::verb /*method*/, string_view method, string_view target,
                         int /*version*/, beast::error_code& /*ec*/) override {
        views_.first = {method.data(), method.size()};
        views_.second = {target.data(), target.size()};
    }
    void on_response_impl(int /*code*/, string_view reason, int /*version*/,
                          beast::error_code& /*ec*/) override {
        views_.second = {reason.data(), reason.size()};
    }
    void on_field_impl(beast::http::field /*name*/, string_view name, string_view value,
                       beast::error_code& /*ec*/) override {
        if (views_.count < views_.names.size()) {
            views_.names[views_.count] = {name.data(), name.size()};
            views_.values[views_.count] = {value.data(), value.size()};
            ++views_.count;
        }
    }
    void on_header_impl(beast::error_code& /*ec*/) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const& /*length*/,
                           beast::error_code& /*ec*/) override {}
    std::size_t on_body_impl(string_view body, beast::error_code& /*ec*/) override {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t /*size*/, string_view /*extensions*/,
                              beast::error_code& /*ec*/) override {}
    std::size_t on_chunk_body_impl(std::uint64_t /*remain*/, string_view body,
                                   beast::error_code& /*ec*/) override {
        return body.size();
    }
    void on_finish_impl(beast::error_code& /*ec*/) override {}

    Views& views_;
};

} // namespace Kelo::Bench
