#pragma once

// A header block as the parser leaves it, for tests and benchmarks of header normalisation:
// names and values in one writable buffer and a record of views into it, random header
// lines, and a comparison of two blocks.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <picohttp/PhrRecords.hpp>

namespace Kelo::Test {

// One header line. A null name is a continuation line as the parser gives it (null pointer,
// length 0); an empty name that is not null becomes an entry of length 0 whose pointer points
// into the buffer.
struct HeaderLine {
    char const* name;
    char const* value;
};

class HeaderBlock {
public:
    using PhrHeader = Transport::PicoHttp::PhrHeader;
    using PhrHeaders = Transport::PicoHttp::PhrHeaders;

    // The lines fill the first entries; `count` (all lines by default) is written as it is,
    // so entries behind it hold real lines too.
    HeaderBlock(std::vector<HeaderLine> const& lines, std::size_t count) : headers_{} {
        // The buffer is sized once and never grows, so the views stay valid.
        std::size_t total = 0;
        for (HeaderLine const& line : lines) {
            total += (line.name == nullptr ? 0 : std::strlen(line.name)) + std::strlen(line.value);
        }
        buffer_.reserve(total);
        std::size_t i = 0;
        for (HeaderLine const& line : lines) {
            PhrHeader& entry = headers_.entries.at(i++);
            entry.name = line.name == nullptr ? nullptr : Append(line.name);
            entry.nameLen = line.name == nullptr ? 0 : std::strlen(line.name);
            entry.value = Append(line.value);
            entry.valueLen = std::strlen(line.value);
        }
        headers_.count = count;
    }
    explicit HeaderBlock(std::vector<HeaderLine> const& lines) : HeaderBlock(lines, lines.size()) {}

    // A copy over its own buffer; every view points to the same offset in the new buffer.
    HeaderBlock(HeaderBlock const& other) : headers_(other.headers_), buffer_(other.buffer_) {
        for (PhrHeader& entry : headers_.entries) {
            entry.name = Rebase(other, entry.name);
            entry.value = Rebase(other, entry.value);
        }
    }
    HeaderBlock& operator=(HeaderBlock const&) = delete;

    PhrHeaders& headers() noexcept { return headers_; }
    PhrHeaders const& headers() const noexcept { return headers_; }
    std::string const& buffer() const noexcept { return buffer_; }

    // Where `text` points in the buffer; -1 for null.
    std::ptrdiff_t Offset(char const* text) const noexcept {
        return text == nullptr ? -1 : text - buffer_.data();
    }

private:
    char const* Append(char const* text) {
        char const* start = buffer_.data() + buffer_.size();
        buffer_ += text;
        return start;
    }
    char const* Rebase(HeaderBlock const& other, char const* text) const noexcept {
        return text == nullptr ? nullptr : buffer_.data() + other.Offset(text);
    }

    PhrHeaders headers_;
    std::string buffer_;
};

// `count` header lines as a client might send them, in random order: names drawn from common
// headers in their usual mixed case, so that some repeat, and about one line in eight after
// the first a continuation line.
inline std::vector<HeaderLine> RandomHeaderLines(std::size_t count, std::mt19937& random) {
    static char const* const names[] = {"Host",
                                        "User-Agent",
                                        "Accept",
                                        "Accept-Language",
                                        "Accept-Encoding",
                                        "Referer",
                                        "Connection",
                                        "Cookie",
                                        "Upgrade-Insecure-Requests",
                                        "Sec-Fetch-Dest",
                                        "Sec-Fetch-Mode",
                                        "If-Modified-Since",
                                        "Cache-Control",
                                        "Content-Type",
                                        "Content-Length",
                                        "Authorization",
                                        "X-Forwarded-For",
                                        "X-Request-Id",
                                        "Via",
                                        "TE",
                                        "Origin",
                                        "Pragma",
                                        "DNT",
                                        "If-None-Match"};
    static char const* const values[] = {"1", "keep-alive", "text/html", "gzip, br", "\tfolded"};
    std::uniform_int_distribution<std::size_t> pickName(0, std::size(names) - 1);
    std::uniform_int_distribution<std::size_t> pickValue(0, std::size(values) - 1);
    std::uniform_int_distribution<int> eighth(0, 7);
    std::vector<HeaderLine> lines;
    for (std::size_t i = 0; i < count; ++i) {
        bool const continuation = i > 0 && eighth(random) == 0;
        lines.push_back(
            {continuation ? nullptr : names[pickName(random)], values[pickValue(random)]});
    }
    return lines;
}

// Empty when both blocks hold the same bytes and the same record, every view at the same
// offset (all 64 entries and the count); otherwise what differs first.
inline std::string DifferenceBetween(HeaderBlock const& actual, HeaderBlock const& expected) {
    if (actual.headers().count != expected.headers().count) {
        return "count " + std::to_string(actual.headers().count) + " instead of " +
               std::to_string(expected.headers().count);
    }
    if (actual.buffer() != expected.buffer()) {
        return "buffer \"" + actual.buffer() + "\" instead of \"" + expected.buffer() + "\"";
    }
    for (std::size_t i = 0; i < Transport::PicoHttp::PhrHeaderCapacity; ++i) {
        auto const& a = actual.headers().entries.at(i);
        auto const& e = expected.headers().entries.at(i);
        if (actual.Offset(a.name) != expected.Offset(e.name) || a.nameLen != e.nameLen ||
            actual.Offset(a.value) != expected.Offset(e.value) || a.valueLen != e.valueLen) {
            return "entry " + std::to_string(i) + ": name at " +
                   std::to_string(actual.Offset(a.name)) + "+" + std::to_string(a.nameLen) +
                   ", value at " + std::to_string(actual.Offset(a.value)) + " instead of name at " +
                   std::to_string(expected.Offset(e.name)) + "+" + std::to_string(e.nameLen) +
                   ", value at " + std::to_string(expected.Offset(e.value));
        }
    }
    return {};
}

} // namespace Kelo::Test
